// The registry of open chat windows, user and team windows alike, in creation order: how the
// rest of the program finds, opens and reaches them all, and the routing seam the main window
// binds the client's chat events to (the faces waiting for their files: WaitingFaces.h).
// Main thread only.
#pragma once
#include "ui/conversation/logic/ChatFaces.h"
#include "ui/conversation/logic/MessageRouter.h"

#include "ui/controls/TalvaneColors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talvane {
class TTalvaneClient;
class TTalvaneTeam;
class TTalvaneUser;
}

namespace talvane::conversation {

class TTalkingForm;

// The open windows in creation order (not owning: each window frees itself when closed).
const std::vector<TTalkingForm*>& TalkingForms();
int GetTalkingFormCount();
// Frees every window without asking (logout, quit).
void CloseAllTalkingForms();
// Asks every window to close as its close button does: a window may ask the user first and
// stay open.
void CloseTalkingForms();
// Login names compared without regard to case; user and team windows never match each other.
TTalkingForm* FindTalkingForm(const std::string& loginName);
TTalkingForm* FindTeamTalkingForm(int32_t teamID);
// Finds or makes the window; a new one is placed cascaded at once and shows on the next turn,
// minimised unless activate, its view starting then (messages for it wait in the unread queue
// until its view is ready). None while another open is under way.
TTalkingForm* OpenTalkingForm(const std::string& loginName, bool activate);
TTalkingForm* OpenTeamTalkingForm(int32_t teamID, bool activate);
// The spare window: one window built ahead of need, on a turn of its own once the loop is
// quiet, so that a window an incoming message opens is not built in the turn that opens it.
// The next new window is the spare (given its peer or team, owner and looks then); another is
// asked for as it is taken. It is none of the open windows: finders and counts never see it.
// A spare built under other looks (owner, host, skin, colour, language) is freed, not used.
// Asked for at login; freed at logout, when the host goes, and when the skin or colour
// changes (another built once quiet again). Zero or one at any time.
void RequestSpareTalkingForm();
// Frees the spare and asks for none until the next request.
void DropSpareTalkingForm();
// The spare while there is one.
TTalkingForm* SpareTalkingForm();
// Moves a window not yet shown beside previous.
void PlaceTalkingFormCascaded(TTalkingForm* previous, TTalkingForm* form);
// Windows of another account are freed; the others redraw their header and hint bar and are
// enabled while connected. Cut off with a reconnection on its way (comingBack), the spare
// stays for the session that comes back.
void SetTalkingFormsConnected(bool connected, bool comingBack = false);
// A user's facts or presence changed: every window showing the user (as its peer, its own
// user or a team member) shows the change. Asks the server for nothing, so the client's
// answers may come back here.
void UpdateTalkingFormsUser(const TTalvaneUser& user);
void UpdateTeamTalkingForm(const TTalvaneTeam& team);
void ReloadTalkingFormsGifHeadImages();
void ApplySendKeyToTalkingForms();
// Keeps every chat window on top (or not), stores the choice and checks each window's item.
void SetTalkingFormsAlwaysOnTop(bool on);
// The main window's temporary team with users chosen there: the window of the first of them
// (other than me) invites them all.
void InviteToTempTeam(const std::vector<std::string>& logins);
void ApplyTalkingFormsSkinColor(ui::TColor color);
void SetTalkingFormsSkinName(const std::string& skinName);
void ReloadTalkingFormsAdvertisement();

class IChatHost;
// The registry as routing sees it: the windows of one host.
std::unique_ptr<IRoutedChatWindows> MakeRoutedChatWindows(IChatHost& host);

// Binds the client's chat events (messages, sent and failed ones, team messages, typing
// notices, shakes, team face files) to the router, a peer's file offers and their withdrawal
// to the sender's window, talk and remote-control steps to the peer's window, and folder
// offers and their withdrawal to the receive-folder window (one offer at a time, the others
// wait). The main window calls it once.
void BindChatEvents(TTalvaneClient& client, TMessageRouter& router);

// Used by the windows themselves.
void RegisterTalkingForm(TTalkingForm* form);
void UnregisterTalkingForm(TTalkingForm* form);
// A window's close was accepted: one still waiting to show never shows and is freed instead.
void TalkingFormClosed(TTalkingForm* form);

} // namespace talvane::conversation

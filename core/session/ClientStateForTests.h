// The session state set by hand, for tests, fuzz targets and the gallery that put a client
// into the state a login or a registration would leave, without a server, and the way a
// direct link hands chat frames over. Windows never use it: they read the session through
// the client's getters.
#pragma once
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/teams/TalvaneClientTeams.h"

namespace talvane {

struct TClientStateForTests {
    static void SetCurrentLoginState(TTalvaneClient& c, uint8_t v) { c.FSession->FCurrentLoginState = v; }
    static void SetIsLogging(TTalvaneClient& c, bool v) { c.FSession->FIsLogging = v; }
    static void SetIsRegistering(TTalvaneClient& c, bool v) { c.FSession->FIsRegistering = v; }
    static void SetLogined(TTalvaneClient& c, bool v) { c.FSession->FLogined = v; }
    static void SetIsReLogin(TTalvaneClient& c, bool v) { c.FSession->FIsReLogin = v; }
    static void SetFirstLogin(TTalvaneClient& c, bool v) { c.FSession->FFirstLogin = v; }
    static void SetConnectMode(TTalvaneClient& c, uint8_t v) { c.FSession->FConnectMode = v; }
    // The server kind, as a connection\'s hello sets it.
    static void SetServerKind(TTalvaneClient& c, uint8_t v) { c.FSession->FServerKind = v; }
    // The login whose user folder the client uses, as a login result sets it.
    static void SetCurrentLoginName(TTalvaneClient& c, const std::string& v) { c.FSettings->FCurrentLoginName = v; }
    // The session's login name, password, away text and rights, as a login leaves them;
    // Rights also lets a test take a single right away.
    static void SetLoginName(TTalvaneClient& c, const std::string& v) { c.FSession->SetLoginName(v); }
    static void SetPassword(TTalvaneClient& c, const std::string& v) { c.FSession->FPassword = v; }
    static void SetCurrentLeaveMessage(TTalvaneClient& c, const std::string& v) { c.FSession->FCurrentLeaveMessage = v; }
    static std::string& Rights(TTalvaneClient& c) { return c.FSession->FRights; }
    // The lock a login's connect thread takes around each connect: a test that holds it keeps
    // the thread at its next connect.
    static std::mutex& ConnectLock(TTalvaneClient& c) { return c.FSession->FLoginShared->ConnectLock; }
    // A hello came before the password was in hand: the login waits for the worker.
    static bool WaitsForSavedPassword(TTalvaneClient& c) { return c.FSession->FLoginWaitsForPassword; }
    // The lists, as the session's list frames fill them.
    static TOwnedList<TTalvaneBranchInfo>& Branches(TTalvaneClient& c) { return c.FContacts->FBranches; }
    static TOwnedList<TTalvaneUser>& Friends(TTalvaneClient& c) { return c.FContacts->FFriends; }
    static TOwnedList<TTalvaneUser>& Strangers(TTalvaneClient& c) { return c.FContacts->FStrangers; }
    static TOwnedList<TTalvaneUser>& Blacklists(TTalvaneClient& c) { return c.FContacts->FBlacklists; }
    static TOwnedList<TTalvaneUser>& TemporaryUsers(TTalvaneClient& c) { return c.FContacts->FTemporaryUsers; }
    static TNameList& MovingToStrangers(TTalvaneClient& c) { return c.FContacts->FMovingToStrangers; }
    // The session ends as a closed link ends it, also where no link was ever opened (a login
    // result handled without one): the upkeep and connect threads are told to stop (the pump
    // joins them) and the clean-up frees what the session's frames made. No reconnection.
    static void EndSession(TTalvaneClient& c)
    {
        c.FSession->FLogined = false;
        c.FSession->FIsLogging = false;
        StopSessionThreads(c);
        c.FSession->ClientDisconnected();
    }
    static void StopSessionThreads(TTalvaneClient& c)
    {
        c.FSession->StopUpkeepThreads();
        c.FSession->StopConnectThread();
    }
    // Drops the contact state, as the session clean-up does.
    static void ClearContactSession(TTalvaneClient& c) { c.FContacts->ClearContactSession(); }
    static TOwnedList<TTalvaneTeam>& Teams(TTalvaneClient& c) { return c.FTeamService->FTeams; }
    // A chat frame (58, 70, 160) as the direct link of linkPeer hands it over; the server's
    // frames go through c.Dispatcher.Handle.
    static void HandleLinkChatFrame(TTalvaneClient& c, const TFrame& f, const std::string& linkPeer)
    {
        if (f.Type == mtMessage)
            c.Chat().HandleMessage(f, linkPeer);
        else if (f.Type == mtInputting)
            c.Chat().HandleInputting(f, linkPeer);
        else if (f.Type == mtShakeWindow)
            c.Chat().HandleShakeWindow(f, linkPeer);
    }
};

} // namespace talvane

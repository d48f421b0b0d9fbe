// What a chat window needs of the main window: the client, the unread queue, the history,
// the settings it reads and writes, the faces, the texts and colours, and the few calls back
// (stop a contact's flashing, the recent-messages list). The main window implements it and
// sets it with SetChatHost; tests and the gallery use TStandaloneChatHost.
// Main thread only.
#pragma once
#include "ui/conversation/logic/ChatBlocks.h"
#include "ui/conversation/logic/ChatFaces.h"
#include "ui/conversation/logic/ChatPlacement.h"
#include "ui/conversation/logic/MessageRouter.h"

#include "ui/controls/TalvaneColors.h"

#include <string>
#include <vector>

class QAction;

namespace talvane {
class TTalvaneClient;
}

namespace talvane::history {
class TTalvaneDBHistory;
}

namespace talvane::conversation {

// The main window's settings a chat window reads.
struct TChatSettings {
    bool AutoSaveMessage = true;
    bool ShowHistoryInNewWindow = true;
    bool AllowURL = true;
    bool CtrlEnterSendMessage = false;
    bool TalkingFormAlwaysOnTop = false;
    bool ShowGIFInTalkingForm = true;
    bool PlaySoundOnGetMessage = true;
    std::string GetMessageSoundFile;      // full path
    bool FlashImageOnGetMessage = true;
    bool ShowShakeWindow = true;
    TBlockFont InputFont;
    // Files from peers: where they land, the cache they are written in first, and which
    // offers are refused at once (0 every one, 1 programs, 2 none).
    std::string RecvFileDir;
    bool UseCacheDir = false;
    std::string CacheDir;
    bool DontUseCacheFileOnBigFile = true;
    int BigFileSize = 20;   // megabytes
    int RecvFileSafeLevel = 1;
    // The virus scanner run on every received file: its program, maybe with arguments.
    bool ScanVirus = false;
    std::string ScanVirusProgram;
    // The chat window's stored place and size (DefaultConfig.XML).
    TRect Geometry {100, 100, 100 + 719, 100 + 468};
};

class IChatHost {
public:
    virtual ~IChatHost() = default;

    virtual TTalvaneClient& Client() = 0;
    virtual TUnreadQueue& UnreadQueue() = 0;
    virtual TUnreadQueue& SilentTeamMessages() = 0;
    // Null while no history is open.
    virtual history::TTalvaneDBHistory* History() = 0;
    virtual TChatSettings& ChatSettings() = 0;
    // The send key, the input font or the chat geometry changed: save them.
    virtual void SaveChatSettings() = 0;

    // Faces: what the view shows, and what a picture in the input is sent as (a built-in
    // face's shortcut or a face tag; "" for an index that names nothing) and its file.
    virtual const IFaceSource& Faces() = 0;
    virtual std::string FaceText(int faceIndex) = 0;
    // Built-in and custom faces with a shortcut, in list order, with their indexes (typed
    // shortcuts become pictures in the input).
    struct TInputFace {
        int Index = 0;
        std::string ShortCut;
        std::string FileName;
    };
    virtual std::vector<TInputFace> InputFaces() = 0;

    virtual std::string LanguageFile() = 0;
    virtual ui::TColor UIMainColor() = 0;
    // The skin name as dialogs take it (no "MainForm").
    virtual std::string SkinName() = 0;
    // A text of the main window's section (StrHint, StrMoreTalk, StrFile...).
    virtual std::string MainText(const std::string& key) = 0;

    virtual void StopUserItemFlash(const std::string& login) = 0;
    virtual void StopTeamItemFlash(int32_t teamID) = 0;
    // A team's silent messages were shown: its item drops the count.
    virtual void TeamInfoReady(int32_t teamID) = 0;
    virtual void AddRecentMessageItem(bool outgoing, const std::string& login, const std::string& text,
        const std::string& name, TDateTime sendTime) = 0;
    virtual void HideDockedMainForm() = 0;
    // The main window's presence actions (online, busy, ... offline): my option menu offers
    // the same actions, so both show the same check.
    virtual std::vector<QAction*> PresenceActions() { return {}; }
};

// The host of every chat window; null until the main window sets it.
IChatHost* ChatHost();
void SetChatHost(IChatHost* host);

} // namespace talvane::conversation

// Console driver: runs the client object without any window, for end-to-end tests of the
// whole program and for trying a server by hand.
//
//   talvane-console [--home DIR] [--media auto|synthetic|devices] [--verbose]
//
// "help" lists the commands. Commands that talk to the server answer "error not logged in"
// without a session.
//
// --home selects the program folder (settings files, Languages/, Users/); without it, the
// folder of the program. --media: what video and audio talks capture and play: the machine's
// devices, the synthetic picture and tone with a null sink, or (auto, the default) the
// synthetic ones on a machine with neither a camera nor a microphone. Reads one command per line on standard input; prints every client
// event as one line "EVENT-NAME key=value ..." (values with blanks quoted) and every
// refusal or failure of a command as "error TEXT", each flushed at once. --verbose prints
// the log among them, every level, as lines "log LEVEL area: text".
//
// It is a thin shell over the client's public operations and events. A later area adds its
// commands as one function each plus a row in Commands(), and its events in AssignEvents().
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files/TalvaneClientFiles.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/talks/AudioTransmitter.h"
#include "platform/Devices.h"
#include "platform/Http.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "core/talks/MediaLibrary.h"
#include "platform/SyntheticMedia.h"
#include "core/files/PtoPFileTransmitter.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/streams/TalvaneClientStreams.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/talks/TalvaneClientTalks.h"
#include "core/files/TalvaneFolderTransmitter.h"
#include "core/net/TalvaneSocket.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/users/TalvaneClientUsers.h"

using namespace talvane;

namespace {
// File offers received and not yet answered, by the sender's transfer ID.
std::map<uint32_t, talvane::TSendFileRequestInfo> gFileOffers;
// Folder offers received and not yet answered, by folder ID: item count and sender.
std::map<uint32_t, std::pair<uint32_t, std::string>> gFolderOffers;


// ---------------------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------------------

std::mutex g_outputLock;   // the wave-out level may be reported from a link's own thread

// A value as it appears after "key=": quoted when empty or holding blanks, quotes, "=" or
// backslashes; line breaks written as \n.
std::string Quote(const std::string& value)
{
    // An empty value does not count as plain, so it prints as a pair of quotes and a reader still
    // finds something after the equals sign.
    bool plain = !value.empty();
    for (char ch : value)
        if (ch == ' ' || ch == '\t' || ch == '"' || ch == '\\' || ch == '=' || ch == '\n' || ch == '\r') plain = false;
    if (plain) return value;
    // Builds the quoted form one character at a time. The value see "it" comes out as "see
    // \"it\"", and a value with a line break stays on one output line because the break is written
    // as a backslash and an n.
    std::string out = "\"";
    for (char ch : value) {
        switch (ch) {
        case '"': out += "\\\""; break;
        // The backslash itself is doubled, so that a backslash followed by an n in the value can
        // be told apart from a line break, which is written with a single backslash.
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += ch;
        }
    }
    return out + "\"";
}

// Collects one output line and prints it from the destructor. A temporary such as
// Line("ShakeWindow").Add("login", "ann") prints at the end of its statement as ShakeWindow
// login=ann; a named Line prints when its scope ends, which lets a handler add fields under a
// condition first. Each Add returns the same object, so calls can be chained and the fields keep
// the order of the calls.
class Line {
public:
    // The name goes out as it stands, without Quote, so it must be a single word; the callers pass
    // fixed event names.
    explicit Line(const std::string& name) : text_(name) { }
    Line& Add(const char* key, const std::string& value)
    {
        text_ += ' ';
        text_ += key;
        text_ += '=';
        text_ += Quote(value);
        return *this;
    }
    // Needed beside the bool overload: a string literal would otherwise convert to bool, a
    // built-in conversion that C++ prefers over building a std::string, and the field would print
    // as 1.
    Line& Add(const char* key, const char* value) { return Add(key, std::string(value)); }
    Line& Add(const char* key, long long value) { return Add(key, std::to_string(value)); }
    Line& Add(const char* key, bool value) { return Add(key, std::string(value ? "1" : "0")); }
    // Takes the integral types other than bool. Without it an int argument would be ambiguous,
    // because its conversions to long long and to bool rank the same. The cast also makes a
    // uint8_t print as a number and not as a character.
    template <class T, class = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    Line& Add(const char* key, T value) { return Add(key, static_cast<long long>(value)); }
    // The lock covers the text and its line break together, so lines printed by different threads
    // do not mix. std::endl flushes, which lets a program reading through a pipe see the event at
    // once. The mutex is not recursive: a Line must not end while the same thread already holds
    // g_outputLock.
    ~Line()
    {
        std::lock_guard<std::mutex> lock(g_outputLock);
        std::cout << text_ << std::endl;
    }

private:
    std::string text_;
};

// Prints a refusal or failure as a single line: line breaks in the text become blanks, and the
// text is not quoted as event values are. It takes g_outputLock itself, so a caller must not hold
// that lock.
void PrintError(const std::string& text)
{
    std::string oneLine;
    for (char ch : text) oneLine += (ch == '\n' || ch == '\r') ? ' ' : ch;
    std::lock_guard<std::mutex> lock(g_outputLock);
    std::cout << "error " << oneLine << std::endl;
}

// Turns a login result into its name by using the number as an index, so the array must keep the
// order of the enumeration's values. For example 2 gives rtMustUpdate, and a number outside 0 to 5
// gives "unknown" instead of reading past the array.
const char* ResultName(int type)
{
    static const char* names[] = { "rtLoginOK", "rtCanUpdate", "rtMustUpdate", "rtVersionError",
        "rtAuthorizationError", "rtOther" };
    return type >= 0 && type <= 5 ? names[type] : "unknown";
}

// ---------------------------------------------------------------------------------------
// Events: every event of the client, assigned in this one place
// ---------------------------------------------------------------------------------------

void AssignEvents(TTalvaneClient& c)
{
    using S = const std::string&;
    // This and the next few lambdas are factories: each takes an event name and returns a handler
    // that prints it with the fields of that event shape. The returned handler keeps the name as a
    // bare pointer, which outlives this function because the callers pass string literals. The
    // factories themselves may go when the function returns, as the handlers hold no reference to
    // them.
    auto state = [](const char* name) {
        return [name](TTalvaneClient& s) {
            Line(name).Add("logging", bool(s.Session().IsLogging())).Add("logined", bool(s.Session().Logined())).Add("connected", s.Connected());
        };
    };
    // The braces matter: Line(name); as a statement would declare a variable called name instead
    // of making a temporary that prints.
    auto notify = [](const char* name) { return [name](TTalvaneClient&) { Line{name}; }; };
    auto byLogin = [](const char* name) { return [name](TTalvaneClient&, S login) { Line(name).Add("login", login); }; };
    // The accepted flag is printed as 1 or 0. The audio, video and remote assistance responses
    // share this shape, so a script can read the three in the same way.
    auto answered = [](const char* name) {
        return [name](TTalvaneClient&, S login, bool accepted) { Line(name).Add("login", login).Add("accepted", accepted); };
    };
    auto stopped = [](const char* name) {
        return [name](TTalvaneClient&, S login, bool stopper) { Line(name).Add("login", login).Add("stopper", stopper); };
    };
    auto user = [](const char* name) {
        return [name](TTalvaneClient&, TTalvaneUser& u) {
            Line(name).Add("login", u.LoginName).Add("state", u.LoginState).Add("name", u.DisplayName);
        };
    };
    auto team = [](const char* name) {
        return [name](TTalvaneClient&, TTalvaneTeam& t) { Line(name).Add("team", t.TeamID).Add("caption", t.TeamCaption); };
    };
    auto volume = [](const char* name) {
        return [name](TTalvaneClient&, S login, int level) { Line(name).Add("login", login).Add("volume", level); };
    };
    // Prints just the size of the picture; the pixels are left out, so a talk yields one short
    // line per picture.
    auto picture = [](const char* name) {
        return [name](TTalvaneClient&, S login, const TBitmap& b) {
            Line(name).Add("login", login).Add("width", b.Width).Add("height", b.Height);
        };
    };

    // Session
    c.Session().OnLoginResult = [](TTalvaneClient& s, TTalvaneLoginResultType type, S message) {
        // The login is read from the session, since the event itself brings just the result type
        // and the message.
        Line("LoginResult").Add("type", ResultName(type)).Add("message", message).Add("login", s.Session().LoginName());
    };
    c.Session().OnLoginFailed = [](TTalvaneClient&, const std::exception& e) { Line("LoginFailed").Add("error", e.what()); };
    c.Session().OnLoginStateChanged = state("LoginStateChanged");
    c.Session().OnDisconnected = notify("Disconnected");
    c.Session().OnBeDropped = [](TTalvaneClient&, S excuse) { Line("BeDropped").Add("excuse", excuse); };
    c.Session().OnReConnectExecute = [](TTalvaneClient&, int seconds) { Line("ReConnectExecute").Add("seconds", seconds); };
    c.Session().OnRegResult = [](TTalvaneClient&, S login, TTalvaneRegResultType type, S message) {
        Line("RegResult").Add("login", login).Add("type", static_cast<int>(type)).Add("message", message);
    };
    c.Session().OnRegFailed = [](TTalvaneClient&, const std::exception& e) { Line("RegFailed").Add("error", e.what()); };
    c.Session().OnGettedRegisterCodeImage = [](TTalvaneClient& s) {
        // A named Line, because the fields depend on the kind of registration: byurl=1 is followed
        // by url, byurl=0 by numberassigned and imagebytes. The line prints when the handler
        // returns, after whichever branch has added its fields. The code image is reported by its
        // size alone.
        Line l("GettedRegisterCodeImage");
        l.Add("byurl", s.Session().RegisterByURL);
        if (s.Session().RegisterByURL)
            l.Add("url", s.Session().RegisterURL);
        else
            l.Add("numberassigned", s.Session().RegisterNumberAssigned).Add("imagebytes", s.Session().RegisterCodeImage.size());
    };
    // The text that comes with the result is left unnamed and is not printed; a reader learns just
    // whether the password changed.
    c.Session().OnChangePasswordResult = [](TTalvaneClient&, bool changed, S) { Line("ChangePasswordResult").Add("changed", changed); };
    // Users and presence
    c.Users().OnUserInformationReady = user("UserInformationReady");
    c.Users().OnChangedBaseInformation = user("ChangedBaseInformation");
    c.Users().OnUserExInformationReady = user("UserExInformationReady");
    c.Users().OnUserExInformationChanged = user("UserExInformationChanged");
    c.Users().OnHeadImageReady = [](TTalvaneClient&, TTalvaneUser& u) {
        const std::string file = u.GetHeadImageFileName();
        // The error_code form of exists is used so that a file system error gives cached=0 instead
        // of throwing out of the handler. cached=1 therefore means that the user has a file name
        // and that a file stood there at this moment.
        std::error_code ec;
        Line("HeadImageReady").Add("login", u.LoginName).Add("hash", u.HeadImageHashValue)
            .Add("kind", u.HeadImageFileType).Add("cached", !file.empty() && std::filesystem::exists(file, ec));
    };
    c.Users().OnHeadImageUploaded = [](TTalvaneClient&, S file, bool ok, S error) {
        Line("HeadImageUploaded").Add("file", file).Add("succeeded", ok).Add("error", error);
    };
    c.Users().OnHeadImageDownloadFailed = [](TTalvaneClient&, S login, S error) {
        Line("HeadImageDownloadFailed").Add("login", login).Add("error", error);
    };
    // Contact lists
    c.Contacts().OnUsersBranchReady = notify("UsersBranchReady");
    c.Contacts().OnGettedFriendList = notify("GettedFriendList");
    c.Contacts().OnGettedBlacklists = notify("GettedBlacklists");
    c.Contacts().OnSearchResult = [](TTalvaneClient&, int records, int pages, int page, const std::vector<TSearchResultRecord>& found) {
        Line l("SearchResult");
        l.Add("records", records).Add("pages", pages).Add("page", page);
        // The logins found are joined with commas into one value. A comma does not make Quote add
        // quotes, so two plain hits print as logins=ann,bob, while a search without hits prints
        // logins="".
        std::string logins;
        for (const auto& r : found) logins += (logins.empty() ? "" : ",") + r.LoginName;
        l.Add("logins", logins);
    };
    c.Contacts().OnAddFriendRequest = [](TTalvaneClient&, S login, S tag) { Line("AddFriendRequest").Add("login", login).Add("tag", tag); };
    c.Contacts().OnAddFriendResponse = [](TTalvaneClient&, S login, S tag, bool accepted) {
        Line("AddFriendResponse").Add("login", login).Add("tag", tag).Add("accepted", accepted);
    };
    c.Contacts().OnListIncomplete = [](TTalvaneClient&, S list, int expected, int received) {
        Line("ListIncomplete").Add("list", list).Add("expected", expected).Add("received", received);
    };
    c.Contacts().OnFriendListUnfinished = [](TTalvaneClient&, S text) { Line("FriendListUnfinished").Add("text", text); };
    c.Contacts().OnRemovedUser = byLogin("RemovedUser");
    c.Contacts().OnAddedBlacklists = byLogin("AddedBlacklists");
    // Chat messages
    c.Chat().OnReceivedMessage = [](TTalvaneClient&, std::unique_ptr<TTalvaneMessage> m) {
        // The handler receives the message as a unique_ptr by value and so owns it. The message is
        // destroyed when the handler returns, which is why everything wanted from it is printed
        // here and no pointer to it may be kept.
        Line("ReceivedMessage").Add("from", m->Sender).Add("id", m->MessageID).Add("text", m->MessageStr);
    };
    c.Chat().OnSendedMessage = [](TTalvaneClient&, TTalvaneMessage& m) {
        // Here the message comes by reference and stays with the client, unlike the received and
        // failed messages, which are handed over.
        Line("SendedMessage").Add("to", m.Receiver).Add("id", m.MessageID).Add("text", m.MessageStr);
    };
    c.Chat().OnSendMessageFailed = [](TTalvaneClient&, std::unique_ptr<TTalvaneMessage> m) {
        Line("SendMessageFailed").Add("to", m->Receiver).Add("id", m->MessageID).Add("text", m->MessageStr);
    };
    c.Chat().OnInputting = [](TTalvaneClient&, S login, bool typing) { Line("Inputting").Add("login", login).Add("inputting", typing); };
    c.Chat().OnShakeWindow = byLogin("ShakeWindow");
    // Teams
    c.Teams().OnCreateTeamResult = [](TTalvaneClient&, S caption, bool created, int id, S cause) {
        Line("CreateTeamResult").Add("caption", caption).Add("created", created).Add("team", id).Add("cause", cause);
    };
    c.Teams().OnTeamInfoReady = team("TeamInfoReady");
    c.Teams().OnJoinedTeam = team("JoinedTeam");
    c.Teams().OnTeamDisbanded = team("TeamDisbanded");
    c.Teams().OnTeamQuitted = [](TTalvaneClient&, TTalvaneTeam& t, S login) { Line("TeamQuitted").Add("team", t.TeamID).Add("login", login); };
    c.Teams().OnSearchTeamResult = [](TTalvaneClient&, int records, int pages, int page, const std::vector<TSearchTeamResultRecord>& found) {
        Line l("SearchTeamResult");
        l.Add("records", records).Add("pages", pages).Add("page", page);
        std::string ids;
        for (const auto& r : found) ids += (ids.empty() ? "" : ",") + r.TeamID;
        l.Add("teams", ids);
    };
    c.Teams().OnJoinTeamRequest = [](TTalvaneClient&, TTalvaneTeam& t, S login, S tag) {
        Line("JoinTeamRequest").Add("team", t.TeamID).Add("login", login).Add("tag", tag);
    };
    c.Teams().OnJoinTeamResponse = [](TTalvaneClient&, int id, S login, S tag, bool accepted) {
        Line("JoinTeamResponse").Add("team", id).Add("login", login).Add("tag", tag).Add("accepted", accepted);
    };
    c.Teams().OnSendedTeamMessage = [](TTalvaneClient&, TTalvaneTeamMessage& m) {
        Line("SendedTeamMessage").Add("team", m.TeamID).Add("id", m.MessageID).Add("text", m.MessageStr);
    };
    c.Teams().OnReceivedTeamMessage = [](TTalvaneClient&, std::unique_ptr<TTalvaneTeamMessage> m) {
        Line("ReceivedTeamMessage").Add("team", m->TeamID).Add("from", m->Sender).Add("text", m->MessageStr);
    };
    c.Teams().OnSendTeamMessageFailed = [](TTalvaneClient&, std::unique_ptr<TTalvaneTeamMessage> m) {
        Line("SendTeamMessageFailed").Add("team", m->TeamID).Add("id", m->MessageID).Add("text", m->MessageStr);
    };
    // The unnamed string reference is left as it came: the console prints the request for the face
    // and supplies nothing in reply.
    c.Teams().OnPleaseUploadTeamFace = [](TTalvaneClient&, S md5, std::string&) { Line("PleaseUploadTeamFace").Add("md5", md5); };
    c.Teams().OnDownloadTeamFace = [](TTalvaneClient&, S file) { Line("DownloadTeamFace").Add("file", file); };
    // Server services
    c.Services().OnGetWebTabs = [](TTalvaneClient&, int count, std::vector<TWebTabRecord> tabs) {
        std::string names;
        for (const auto& t : tabs) names += (names.empty() ? "" : ",") + t.Name;
        // The count is the number the event reports, and the names come from the records that
        // arrived with it. Both are printed, so a difference between the two would show.
        Line("GetWebTabs").Add("count", count).Add("names", names);
    };
    c.Services().OnDownloadFile = [](TTalvaneClient&, S file) { Line("DownloadFile").Add("file", file); };
    c.Services().OnPleaseSendFaceToMe = [](TTalvaneClient&, S login, S md5) { Line("PleaseSendFaceToMe").Add("login", login).Add("md5", md5); };
    c.Services().OnReceivedAdversement = notify("ReceivedAdversement");
    c.Services().OnReceivedSystemMessage = [](TTalvaneClient&, std::unique_ptr<TTalvaneSystemMessage> m) {
        Line("ReceivedSystemMessage").Add("id", m->MessageID).Add("title", m->Title).Add("content", m->Content);
    };
    c.Services().OnReceivedCustomMessage = [](TTalvaneClient&, S content) { Line("ReceivedCustomMessage").Add("content", content); };
    c.Services().OnGetDBProcedureResult = [](TTalvaneClient&, S name, S in, S out) {
        Line("GetDBProcedureResult").Add("name", name).Add("in", in).Add("out", out);
    };
    c.Services().OnSMSResult = [](TTalvaneClient&, uint32_t id, int result) { Line("SMSResult").Add("id", id).Add("result", result); };
    c.Services().OnReceivedSMS = [](TTalvaneClient&, S from, S content, TDateTime) {
        Line("ReceivedSMS").Add("from", from).Add("content", content);
    };
    c.Services().OnReceivedOfflineAutoResponseSet = [](TTalvaneClient&, bool enabled, S text) {
        Line("ReceivedOfflineAutoResponseSet").Add("enabled", enabled).Add("text", text);
    };
    // Files and folders
    c.Files().OnGettedSendFileRequest = [](TTalvaneClient&, const TSendFileRequestInfo& r) {
        // Keeps the offer so that accept or decline can find it later by this ID. The limit of 256
        // stops the map from growing without end when offers go unanswered. An offer that arrives
        // while the map is full still prints its event, but accept then answers "no such offer".
        if (gFileOffers.size() < 256)
            gFileOffers[r.TransmitterId] = r;
        Line("GettedSendFileRequest").Add("login", r.LoginName).Add("id", r.TransmitterId).Add("file", r.FileName).Add("size", r.FileSize);
    };
    c.Files().OnSendedSendFileRequest = [](TTalvaneClient&, TPtoPFileTransmitter&) { Line{"SendedSendFileRequest"}; };
    c.Files().OnCancelSendFile = [](TTalvaneClient&, S login, uint32_t id) { Line("CancelSendFile").Add("login", login).Add("id", id); };
    c.Files().OnGettedSendFolderRequest = [](TTalvaneClient&, uint32_t id, uint32_t count, S login, std::istream& listing) {
        // Keeps the item count and the sender, the two things that accepting the folder needs
        // later besides the ID. The same limit of 256 applies as for file offers.
        if (gFolderOffers.size() < 256)
            gFolderOffers[id] = { count, login };
        // Reads the whole listing before printing it; Quote then writes its line breaks as \n, so
        // even a long listing stays one event line. The extra parentheses around the first
        // iterator keep the statement from being read as a function declaration.
        std::string text((std::istreambuf_iterator<char>(listing)), std::istreambuf_iterator<char>());
        Line("GettedSendFolderRequest").Add("id", id).Add("count", count).Add("login", login).Add("listing", text);
    };
    c.Files().OnCanceledSendFolder = [](TTalvaneClient& client, uint32_t id, S login) {
        Line("CanceledSendFolder").Add("id", id).Add("login", login);
        // Forgets the offer, so a later accept of this ID no longer finds a folder. Erasing does
        // nothing when the offer was already accepted or declined, and the lookup that follows
        // deals with that case.
        gFolderOffers.erase(id);
        // The offer went: a transfer of it under way stops here too.
        if (auto f = client.Files().Folders().FindReceiving(id, login))
            f->Free();
    };
    // Audio talks
    c.Talks().OnSendedAudioTransmiteRequest = byLogin("SendedAudioTransmiteRequest");
    c.Talks().OnGettedAudioTransmiteRequest = byLogin("GettedAudioTransmiteRequest");
    c.Talks().OnGettedAudioTransmiteResponse = answered("GettedAudioTransmiteResponse");
    c.Talks().OnGettedCancelAudioTransmite = byLogin("GettedCancelAudioTransmite");
    c.Talks().OnGettedStopAudioTransmite = stopped("GettedStopAudioTransmite");
    c.Talks().OnGettedAudioTransmiteConnectted = byLogin("GettedAudioTransmiteConnectted");
    c.Talks().OnCalculatedWaveInVolume = volume("CalculatedWaveInVolume");
    c.Talks().OnCalculatedWaveOutVolume = volume("CalculatedWaveOutVolume");
    // Video talks
    c.Talks().OnSendedVideoTransmiteRequest = byLogin("SendedVideoTransmiteRequest");
    c.Talks().OnGettedVideoTransmiteRequest = byLogin("GettedVideoTransmiteRequest");
    c.Talks().OnGettedVideoTransmiteResponse = answered("GettedVideoTransmiteResponse");
    c.Talks().OnGettedCancelVideoTransmite = byLogin("GettedCancelVideoTransmite");
    c.Talks().OnGettedStopVideoTransmite = stopped("GettedStopVideoTransmite");
    c.Talks().OnGettedVideoTransmiteConnectted = [](TTalvaneClient&, S login, bool sendBig, bool recvBig) {
        Line("GettedVideoTransmiteConnectted").Add("login", login).Add("sendbig", sendBig).Add("recvbig", recvBig);
    };
    c.Talks().OnReceivedVideoImage = picture("ReceivedVideoImage");
    c.Talks().OnCapturedVideoImage = picture("CapturedVideoImage");
    c.Talks().OnVideoCameraUnavailable = byLogin("VideoCameraUnavailable");
    // Remote assistance
    c.Talks().OnSendedRemoteControlTransmiteRequest = byLogin("SendedRemoteControlTransmiteRequest");
    c.Talks().OnGettedRemoteControlTransmiteRequest = byLogin("GettedRemoteControlTransmiteRequest");
    c.Talks().OnGettedRemoteControlTransmiteResponse = answered("GettedRemoteControlTransmiteResponse");
    c.Talks().OnGettedCancelRemoteControlTransmite = byLogin("GettedCancelRemoteControlTransmite");
    c.Talks().OnGettedStopRemoteControlTransmite = stopped("GettedStopRemoteControlTransmite");
    c.Talks().OnGettedRemoteControlTransmiteConnectted = byLogin("GettedRemoteControlTransmiteConnectted");
    c.Talks().OnGettedRemoteControlTransmiteScreenSize = [](TTalvaneClient&, S login, int w, int h) {
        Line("GettedRemoteControlTransmiteScreenSize").Add("login", login).Add("width", w).Add("height", h);
    };
    // The cursor point and the bitmap are left unnamed: the line tells which part of the screen
    // changed, not what it shows.
    c.Talks().OnGettedRemoteControlTransmiteScreenImage = [](TTalvaneClient&, S login, int left, int top, int w, int h, const TPoint&, const TBitmap&) {
        Line("GettedRemoteControlTransmiteScreenImage").Add("login", login).Add("left", left).Add("top", top).Add("width", w).Add("height", h);
    };
    c.Talks().OnGettedRemoteControlTransmiteCursorPos = [](TTalvaneClient&, S login, const TPoint& p) {
        Line("GettedRemoteControlTransmiteCursorPos").Add("login", login).Add("x", p.X).Add("y", p.Y);
    };
    c.Talks().OnSendedRemoteControlTransmiteControlRequest = byLogin("SendedRemoteControlTransmiteControlRequest");
    c.Talks().OnGettedRemoteControlTransmiteControlRequest = byLogin("GettedRemoteControlTransmiteControlRequest");
    c.Talks().OnGettedRemoteControlTransmiteControlResponse = answered("GettedRemoteControlTransmiteControlResponse");
    c.Talks().OnCancelControlRemoteControlTransmite = byLogin("CancelControlRemoteControlTransmite");
    c.Talks().OnGettedRemoteControlTransmiteBeControlResponse = answered("GettedRemoteControlTransmiteBeControlResponse");
}

// ---------------------------------------------------------------------------------------
// Commands: one function each, listed in Commands()
// ---------------------------------------------------------------------------------------

struct TConsole {
    // What a command works on. The client is a reference to the object that main owns, so a
    // TConsole must not be used after main has destroyed the client.
    TTalvaneClient& Client;
    // Set by the quit command. The message loop in main ends on it, and lines that were queued
    // after quit are then dropped.
    bool Quit = false;
};

using TArgs = std::vector<std::string>;

// One row of the command table. RunLine checks the argument count and the session against the row
// before it calls Run, so the command functions can read their required arguments without a check
// of their own.
struct TCommand {
    const char* Name;
    const char* Usage;
    // Counted without the command's name. A function that reads a[1] unconditionally needs at
    // least 2 here; with less, it would read past the end of the arguments.
    size_t MinArgs;
    // Rows that end in free text or in a list of members use 1000, because each blank-separated
    // word counts as an argument until Rest joins them again.
    size_t MaxArgs;
    // A plain function pointer, so a command keeps its state in TConsole or in the file's globals.
    // It reports a refusal by throwing a std::exception, which RunLine prints as an error line.
    void (*Run)(TConsole&, const TArgs&);
    bool NeedsSession;      // refused with "not logged in" unless logged in and connected
    const char* Help;       // what it does, in one line
};

// Declared ahead because CmdHelp walks the table while the table itself names CmdHelp; the
// definition follows after the last command.
const std::vector<TCommand>& Commands();

TTalvaneLoginState ParseState(const std::string& text)
{
    // The position of a word is the numeric value of its state, so the order must follow the
    // enumeration. Both "2" and "away" match at i = 2; a text that matches neither form falls
    // through to the throw. The comparison is exact, so "Away" is refused.
    static const char* words[] = { "offline", "online", "away", "hidden" };
    for (int i = 0; i < 4; ++i)
        if (text == std::to_string(i) || text == words[i]) return static_cast<TTalvaneLoginState>(i);
    throw ETalvaneError("unknown state: " + text + " (0-3 or offline, online, away, hidden)");
}

// login NAME PASSWORD [STATE]: refused while a session runs (connected or reconnecting),
// which a second login would otherwise end without a word.
void CmdLogin(TConsole& con, const TArgs& a)
{
    // The state is parsed before the session is looked at, so a mistyped state is reported first
    // and nothing has been started by then. Without a third argument the login is made as online.
    const TTalvaneLoginState state = a.size() > 2 ? ParseState(a[2]) : stOnline;
    if (con.Client.Session().Logined())
        throw ETalvaneError("a session runs as " + con.Client.Session().LoginName() + ": logout first");
    con.Client.Session().Login(a[0], a[1], state, "", false);
}

// help: every command with its arguments and what it does.
void CmdHelp(TConsole&, const TArgs&)
{
    // Two passes over the table: the first finds the longest usage text, the second pads each
    // usage to that width plus two blanks, so the help texts line up. With a longest usage of 49
    // characters, the four letters of "help" are followed by 47 blanks.
    size_t width = 0;
    for (const TCommand& cmd : Commands()) width = std::max(width, std::strlen(cmd.Usage));
    // Held over the whole listing, so that no event line lands in the middle of it. The rows are
    // therefore written straight to the stream; using Line or PrintError in the loop would try to
    // take the same lock again.
    std::lock_guard<std::mutex> lock(g_outputLock);
    for (const TCommand& cmd : Commands())
        std::cout << cmd.Usage << std::string(width + 2 - std::strlen(cmd.Usage), ' ') << cmd.Help << '\n';
    // The rows end in '\n', which does not flush by itself, so the listing is flushed once here.
    std::cout << std::flush;
}

// logout: ends the session, or the login that is still running.
void CmdLogout(TConsole& con, const TArgs&)
{
    // A login that is still running is cancelled; otherwise the session is ended. The two are
    // separate operations of the session, so the choice has to be made first.
    if (con.Client.Session().IsLogging())
        con.Client.Session().CancelLogin();
    else
        con.Client.Session().Logout();
}

// Sets the flag and does nothing else. The logout takes place in main once the message loop has
// seen the flag.
void CmdQuit(TConsole& con, const TArgs&) { con.Quit = true; }

// ---- teams ----

int32_t ParseTeam(const std::string& text)
{
    // Strict on purpose in what it accepts: std::stoll stops at the first character that is not
    // part of a number, so comparing used with the length refuses "12x". The range test refuses a
    // number such as 5000000000, which would not fit into 32 bits. What std::stoll throws is
    // swallowed, so that each bad input ends in the same message below.
    try {
        size_t used = 0;
        long long id = std::stoll(text, &used);
        if (used == text.size() && id >= INT32_MIN && id <= INT32_MAX) return static_cast<int32_t>(id);
    } catch (const std::exception&) {
    }
    throw ETalvaneError("not a team number: " + text);
}

bool ParseYesNo(const std::string& text)
{
    // The words are compared exactly, in small letters. A text that is in neither list is an error
    // and not a quiet "no", so a typing mistake cannot decline a request.
    if (text == "1" || text == "yes" || text == "on") return true;
    if (text == "0" || text == "no" || text == "off") return false;
    throw ETalvaneError("expected yes or no: " + text);
}

// Words after the first n joined by blanks (a text given without quotes).
std::string Rest(const TArgs& a, size_t n)
{
    // For "send ann see you" the arguments are ann, see, you, and Rest(a, 1) gives "see you".
    // Several blanks between words shrink to one unless the text was quoted. When there are no
    // words from n on, the result is empty, which is how commands with an optional text pass none.
    std::string text;
    for (size_t i = n; i < a.size(); ++i) text += (i > n ? " " : "") + a[i];
    return text;
}

// team ID TEXT: a team message; the echo of the server ends its wait (no event), a lost
// echo is reported as SendTeamMessageFailed after 60 s.
void CmdTeam(TConsole& con, const TArgs& a) { con.Client.Teams().SendTeamMessage(ParseTeam(a[0]), "", Rest(a, 1)); }
void CmdTeams(TConsole& con, const TArgs&) { con.Client.Teams().GetMyTeams(); }
void CmdTeamInfo(TConsole& con, const TArgs& a) { con.Client.Teams().GetTeamInformation(ParseTeam(a[0])); }
// teamlist: the teams as the client keeps them, one line each.
void CmdTeamList(TConsole& con, const TArgs&)
{
    for (const auto& e : con.Client.Teams().List()) {
        const TTalvaneTeam& t = *e.Object;
        // The manager field tells whether the logged-in user manages the team: it compares against
        // the session's own login name. Members are printed as a count, not by name.
        Line("Team").Add("team", t.TeamID).Add("caption", t.TeamCaption).Add("members", ListNameCount(t.Members))
            .Add("manager", t.IsManager(con.Client.Session().LoginName())).Add("alert", t.AlertType);
    }
}
void CmdCreateTeam(TConsole& con, const TArgs& a)
{
    // The first argument is the caption and each further one a member, so a caption with blanks
    // must be quoted: createteam "Night shift" ann bob makes a caption of two words and two
    // members. With a caption alone the member list is empty.
    con.Client.Teams().CreateTeam(a[0], "", "", TArgs(a.begin() + 1, a.end()), false, 0);
}
void CmdJoinTeam(TConsole& con, const TArgs& a) { con.Client.Teams().SendJoinTeamRequest(ParseTeam(a[0]), Rest(a, 1)); }
// answerjoin ID LOGIN yes|no [TEXT]
void CmdAnswerJoin(TConsole& con, const TArgs& a)
{
    // The answer stands in a[2] and the text begins at a[3], while the call takes the text before
    // the answer. If the answer is neither yes nor no, ParseYesNo throws and no response is sent.
    con.Client.Teams().SendJoinTeamResponse(ParseTeam(a[0]), a[1], Rest(a, 3), ParseYesNo(a[2]));
}
void CmdQuitTeam(TConsole& con, const TArgs& a) { con.Client.Teams().QuitTeam(ParseTeam(a[0])); }
void CmdDisbandTeam(TConsole& con, const TArgs& a) { con.Client.Teams().DisbandTeam(ParseTeam(a[0])); }
// searchteam KIND KEYWORD [PAGE]: kind 0 number, 1 caption, 2 introduction, 3 creator.
void CmdSearchTeam(TConsole& con, const TArgs& a)
{
    const int kind = std::stoi(a[0]);
    // Checked before the cast to uint8_t, which would otherwise turn 256 into 0 and search by
    // another kind than the one typed. A text without a leading number has already made std::stoi
    // throw, and RunLine prints that.
    if (kind < 0 || kind > 3) throw ETalvaneError("kind is 0 to 3");
    // Without a third argument the first page is asked for; pages are counted from 1 here.
    con.Client.Teams().SearchTeam(static_cast<uint8_t>(kind), a[1], true, a.size() > 2 ? static_cast<uint32_t>(std::stoul(a[2])) : 1);
}
void CmdTeamAlert(TConsole& con, const TArgs& a)
{
    // Looks in the list the client holds and asks the server nothing. A team that is not in that
    // list gives null and is refused before the pointer is used.
    TTalvaneTeam* t = con.Client.Teams().FindTeam(ParseTeam(a[0]));
    if (!t) throw ETalvaneError("not in the team list: " + a[0]);
    t->SetAlertType(static_cast<uint8_t>(std::stoi(a[1])));
}
// checkteam: the state checker's team-message step, now.
void CmdCheckTeam(TConsole& con, const TArgs&) { con.Client.Teams().CheckPendingTeamMessages(); }

// ---- server services ----

void CmdSystemMessages(TConsole& con, const TArgs&) { con.Client.Services().GetSystemMessages(); }
// sms MOBILE ID TEXT
void CmdSMS(TConsole& con, const TArgs& a) { con.Client.Services().SendSMS(a[0], Rest(a, 2), static_cast<uint32_t>(std::stoul(a[1]))); }
// proc NAME [ARGUMENT]
void CmdProcedure(TConsole& con, const TArgs& a) { con.Client.Services().ExecuteDBProcedure(a[0], Rest(a, 1)); }
// autoreply on|off [TEXT]
void CmdAutoReply(TConsole& con, const TArgs& a) { con.Client.Services().SetOfflineAutoResponse(ParseYesNo(a[0]), Rest(a, 1)); }
void CmdGetAutoReply(TConsole& con, const TArgs& a) { con.Client.Services().GetOfflineAutoResponse(a[0]); }
void CmdWebTabs(TConsole& con, const TArgs&) { con.Client.Services().GetWebTabs(); }
void CmdFaceFile(TConsole& con, const TArgs& a) { con.Client.Services().RequestFaceFile(a[0]); }
void CmdAskFace(TConsole& con, const TArgs& a) { con.Client.Services().RequestFace(a[0], a[1]); }
void CmdAutomationTalk(TConsole& con, const TArgs& a) { con.Client.Services().SendAutomationTalk(a[0]); }

// ---- contact lists, search, friend requests ----

void PrintUser(const char* name, const TTalvaneUser& u)
{
    // Shared by the friend list, the blacklist and the strangers, so their lines carry the same
    // fields in the same order and differ in the first word alone.
    Line(name).Add("login", u.LoginName).Add("state", u.LoginState).Add("name", u.DisplayName).Add("branch", u.BranchID);
}
// friends / blacklist / strangers: the lists as the client keeps them, one line each.
void CmdFriends(TConsole& con, const TArgs&)
{
    for (const auto& e : con.Client.Contacts().Friends()) PrintUser("Friend", *e.Object);
}
void CmdBlacklist(TConsole& con, const TArgs&)
{
    for (const auto& e : con.Client.Contacts().Blacklists()) PrintUser("Blacklisted", *e.Object);
}
void CmdStrangers(TConsole& con, const TArgs&)
{
    for (const auto& e : con.Client.Contacts().Strangers()) PrintUser("Stranger", *e.Object);
}
// branches: the organisation tree as branch lines (ID, parent, caption, users held).
void CmdBranches(TConsole& con, const TArgs&)
{
    // Counts the users of each branch in one pass over the friends, so the second loop needs no
    // search of its own. Just the users held directly by a branch are counted: with two users in
    // branch 7 below branch 3, branch 7 prints users=2 and branch 3 users=0. The map gives 0 for a
    // branch without an entry.
    std::map<std::string, int> users;
    for (const auto& e : con.Client.Contacts().Friends()) ++users[e.Object->BranchID];
    for (const auto& e : con.Client.Contacts().Branches())
        Line("Branch").Add("id", e.Object->ID).Add("parent", e.Object->ParentID).Add("caption", e.Object->Caption)
            .Add("users", users[e.Object->ID]);
}
void CmdBranchUsers(TConsole& con, const TArgs& a) { con.Client.Contacts().GetBranchUsers(a[0]); }
void CmdBlock(TConsole& con, const TArgs& a) { con.Client.Contacts().AddToBlacklist(a[0]); }
void CmdUnblock(TConsole& con, const TArgs& a) { con.Client.Contacts().RemoveFromBlacklist(a[0]); }
void CmdDeleteFriend(TConsole& con, const TArgs& a) { con.Client.Contacts().DeleteFriend(a[0]); }
void CmdToStranger(TConsole& con, const TArgs& a) { con.Client.Contacts().MoveToStrangers(a[0]); }
void CmdRemoveStranger(TConsole& con, const TArgs& a) { con.Client.Contacts().RemoveStranger(a[0]); }
// search KIND KEYWORD [PAGE] [SEX]: kind 0 online now, 1 login name, 2 display name; the
// keyword "%" finds everybody; sex 0 male, 1 female, 2 any.
void CmdSearch(TConsole& con, const TArgs& a)
{
    const int kind = std::stoi(a[0]);
    if (kind < 0 || kind > 2) throw ETalvaneError("kind is 0 to 2");
    // The optional arguments go by position, so a sex can be given only together with a page:
    // search 1 ann 1 0 asks for the first page and men.
    const uint32_t page = a.size() > 2 ? static_cast<uint32_t>(std::stoul(a[2])) : 1;
    // Without a fourth argument the search takes either sex, the value 2.
    const int sex = a.size() > 3 ? std::stoi(a[3]) : 2;
    if (sex < 0 || sex > 2) throw ETalvaneError("sex is 0 to 2");
    // Kind 0 sends an empty keyword whatever was typed, but the table still requires two
    // arguments, so a keyword has to stand there as a filler: search 0 % 2 asks for the second
    // page of the users online.
    con.Client.Contacts().SearchUser(static_cast<uint8_t>(kind), kind == 0 ? std::string() : a[1], true, page, static_cast<uint8_t>(sex));
}
// addfriend LOGIN [TEXT]; answerfriend LOGIN yes|no [TEXT]; addback LOGIN [TEXT]
void CmdAddFriend(TConsole& con, const TArgs& a) { con.Client.Contacts().SendAddFriendRequest(a[0], Rest(a, 1), false); }
// Differs from addfriend in the last argument alone, which marks the request as adding back a
// user.
void CmdAddBack(TConsole& con, const TArgs& a) { con.Client.Contacts().SendAddFriendRequest(a[0], Rest(a, 1), true); }
void CmdAnswerFriend(TConsole& con, const TArgs& a)
{
    // The text begins after the answer, at a[2], and may be missing; the answer itself must be one
    // of the words ParseYesNo knows.
    con.Client.Contacts().SendAddFriendResponse(a[0], Rest(a, 2), ParseYesNo(a[1]));
}
// addmode MODE [QUESTION ANSWER]: 0 anyone, 1 asks me, 2 nobody, 3 by question.
void CmdAddMode(TConsole& con, const TArgs& a)
{
    const int mode = std::stoi(a[0]);
    if (mode < 0 || mode > 3) throw ETalvaneError("mode is 0 to 3");
    // The command line allows one to three arguments, as the other modes need no question. This
    // test adds the rule for mode 3: "addmode 3 colour" has two arguments and is refused, because
    // the answer is missing.
    if (mode == amByQuestion && a.size() < 3) throw ETalvaneError("mode 3 needs a question and its answer");
    // A missing question or answer goes out as an empty text. For the modes below 3 a question
    // that was typed is still passed on.
    con.Client.Contacts().SetAddFriendMode(static_cast<TTalvaneAddFriendMode>(mode), a.size() > 1 ? a[1] : "", a.size() > 2 ? a[2] : "");
}
void CmdShowAddMode(TConsole& con, const TArgs&)
{
    // Prints the values the client holds at this moment and sends no request, so it also runs
    // without a session.
    Line("AddFriendMode").Add("mode", con.Client.Contacts().AddFriendMode).Add("question", con.Client.Contacts().AddFriendQuestion)
        .Add("answer", con.Client.Contacts().AddFriendAnswer);
}

// ---- registration and password ----

// regconnect: a registration connect; the code image (or page address) prints as
// GettedRegisterCodeImage.
void CmdRegConnect(TConsole& con, const TArgs&) { con.Client.Session().ConnectForRegistration(); }
void CmdCancelReg(TConsole& con, const TArgs&) { con.Client.Session().CancelRegistration(); }
// register USER PASSWORD CODE [DISPLAYNAME [EMAIL]]
void CmdRegister(TConsole& con, const TArgs& a)
{
    // The arguments are reordered for the call: login, display name, password, e-mail, and the
    // code from a[2] near the end. "register ann pw 1234" has no fourth argument, so the login
    // name serves as the display name and the e-mail is empty. To give an e-mail, the display name
    // must be given too.
    con.Client.Session().Register(a[0], a.size() > 3 ? a[3] : a[0], a[1], a.size() > 4 ? a[4] : "", "", "", "", "", a[2], 2, 0);
}
// passwd OLD NEW
void CmdPassword(TConsole& con, const TArgs& a) { con.Client.Session().ChangePassword(a[0], a[1]); }
// relogin: the automatic re-login with the session's password.
void CmdReLogin(TConsole& con, const TArgs&) { con.Client.Session().ReLogin(); }

// ---- peer-to-peer boxes ----

const char* BoxModeName(TTalvanePtoPBoxMode mode)
{
    // The mode is the index, so the names must follow the order of the enumeration, with bmUDP
    // last. A mode above it prints as "?" and does not read past the array.
    static const char* names[] = { "server", "tcpin", "tcpout", "udp" };
    return mode <= bmUDP ? names[mode] : "?";
}

void PrintBox(const char* name, TTalvanePtoPBox& b)
{
    // One format for a new box, a changed one and a listed one, so the lines can be compared field
    // by field. The mode and address are read as the line is built and may differ at the next
    // change.
    Line(name).Add("box", b.BoxID).Add("peer", b.PeerLogin).Add("peerbox", b.PeerBoxID.load())
        .Add("mode", BoxModeName(b.Mode())).Add("address", b.PeerAddress()).Add("port", b.PeerPort());
}

TPtoPBoxPtr ParseBox(TConsole& con, const std::string& text)
{
    // As with team numbers, the whole text must be a number that fits the ID type. "-1" is refused
    // as well, since std::stoull wraps it to a value far above UINT32_MAX. A malformed text and an
    // unknown ID both reach the throw below and give the same error.
    try {
        size_t used = 0;
        const unsigned long long id = std::stoull(text, &used);
        if (used == text.size() && id <= UINT32_MAX)
            if (auto box = con.Client.Streams().BoxList().ByID(static_cast<uint32_t>(id))) return box;
    } catch (const std::exception&) {
    }
    throw ETalvaneError("no such box: " + text);
}

// box LOGIN: a box of its own towards LOGIN; its mode changes print as BoxChanged.
void CmdBox(TConsole& con, const TArgs& a)
{
    con.Client.Session().RequireLogin();
    // Gives no box when the list takes no more, which is reported as an error; the pointer must be
    // tested before the handler is set.
    auto box = con.Client.Streams().BoxList().CreateBox(a[0], false, true);
    if (!box) throw ETalvaneError("too many boxes");
    // The handler captures nothing and prints from the box it is given. Capturing the box pointer
    // here would tie the box to its own handler.
    box->OnChange = [](TTalvanePtoPBox& b) { PrintBox("BoxChanged", b); };
    PrintBox("Box", *box);
}
// boxes: every box, with the ones peers opened towards this client.
void CmdBoxes(TConsole& con, const TArgs&)
{
    // The boxes that peers opened do not get the BoxChanged handler that the box command sets, so
    // this list is how their present mode is seen.
    for (const auto& box : con.Client.Streams().BoxList().Boxes()) PrintBox("Box", *box);
}
// Prints a file transfer's progress and its end.
void WatchFile(const std::shared_ptr<TPtoPFileTransmitter>& t)
{
    // The handlers copy the ID and do not capture t: a shared pointer stored in a handler of its
    // own object would keep the transfer alive for good. The ID in each line lets a reader tell
    // transfers apart when several run at once.
    const uint32_t id = t->Id;
    t->OnProgress = [id](TFastStreamTransmitter& x, int speed) {
        Line("FileProgress").Add("id", id).Add("transferred", x.Transferred()).Add("size", x.Size()).Add("speed", speed);
    };
    t->OnError = [id](TFastStreamTransmitter&, const std::string& e) { Line("FileError").Add("id", id).Add("error", e); };
    t->OnAccepted = [id](TPtoPFileTransmitter&) { Line("FileAccepted").Add("id", id); };
    t->OnRefused = [id](TPtoPFileTransmitter&) { Line("FileRefused").Add("id", id); };
    t->OnCanceled = [id](TPtoPFileTransmitter&) { Line("FileCanceled").Add("id", id); };
    t->OnMovingFile = [id](TPtoPFileTransmitter&) { Line("FileMoving").Add("id", id); };
    // The sender's figure of data messages shows how much of the file this transfer carried.
    t->OnCompleted = [id](TPtoPFileTransmitter& x) {
        // Named so that a field can be added under a condition. The blocks field appears on the
        // sending side alone, because it counts what was sent; the receiving side prints the ID
        // and the file name.
        Line l("FileCompleted");
        l.Add("id", id).Add("file", x.FileName);
        if (x.Direction == tdSend)
            l.Add("blocks", x.BlocksSent.load());
    };
}
void CmdSendFile(TConsole& con, const TArgs& a)
{
    // The path is put together from the remaining words, so a file name with single blanks works
    // without quotes. When no transfer comes back, the command ends here and prints no line of its
    // own.
    auto t = con.Client.Files().SendFileRequest(false, "", a[0], Rest(a, 1), 0);
    if (!t)
        return;
    WatchFile(t);
    // This ID is the one to give to cancelfile, and the one that stands in the File lines of this
    // transfer.
    Line("FileOffered").Add("id", t->Id).Add("login", a[0]).Add("size", t->Size());
}
// Prints a folder transfer's steps, on either side. Existing items are received into their
// data files and replace the target once whole (the default answer).
void WatchFolder(const std::shared_ptr<TTalvaneFolderTransmitter>& f)
{
    // The ID is copied into the handlers, for the same reason as in WatchFile: a handler that held
    // f would keep the folder transfer alive through itself. Many lines also carry the login,
    // since an offer is created with a list of receivers.
    const uint32_t id = f->FolderId;
    // Like the factory of that name in AssignEvents, but its lines also carry the folder ID.
    auto byLogin = [id](const char* name) {
        return [id, name](TTalvaneFolderTransmitter&, const std::string& login) { Line(name).Add("id", id).Add("login", login); };
    };
    f->OnListingSent = [id](TTalvaneFolderTransmitter&) { Line("FolderListingSent").Add("id", id); };
    f->OnAllCanceled = [id](TTalvaneFolderTransmitter&) { Line("FolderAllCanceled").Add("id", id); };
    f->OnAccepted = byLogin("FolderAccepted");
    f->OnRefused = byLogin("FolderRefused");
    f->OnReceiverCanceled = byLogin("FolderReceiverCanceled");
    f->OnConnected = byLogin("FolderConnected");
    f->OnSendingDirectory = [id](TTalvaneFolderTransmitter&, const std::string& login, const std::string& path) {
        Line("FolderSendingDirectory").Add("id", id).Add("login", login).Add("path", path);
    };
    f->OnDirectoryCreated = [id](TTalvaneFolderTransmitter&, const std::string& path) {
        Line("FolderDirectoryCreated").Add("id", id).Add("path", path);
    };
    f->OnFileStarted = [id](TTalvaneFolderTransmitter&, const std::string& login, const std::string& path) {
        Line("FolderFileStarted").Add("id", id).Add("login", login).Add("path", path);
    };
    f->OnFileProgress = [id](TTalvaneFolderTransmitter&, const std::string& login, const std::string& path, int64_t done,
                            int64_t size, int speed) {
        Line("FolderFileProgress").Add("id", id).Add("login", login).Add("path", path).Add("transferred", done).Add("size", size).Add("speed", speed);
    };
    f->OnFileFinished = [id](TTalvaneFolderTransmitter&, const std::string& login, const std::string& path, int64_t size) {
        Line("FolderFileFinished").Add("id", id).Add("login", login).Add("path", path).Add("size", size);
    };
    // For events that ask what to do about an item. The action comes in by reference with a preset
    // value; these handlers print it and leave it as it is, so the preset answer stands and the
    // transfer does not wait for input.
    auto ask = [id](const char* name) {
        return [id, name](TTalvaneFolderTransmitter&, const std::string& path, uint8_t& action) {
            Line(name).Add("id", id).Add("path", path).Add("action", action);
        };
    };
    f->OnFileExists = ask("FolderFileExists");
    f->OnDeleteFileFailed = ask("FolderDeleteFileFailed");
    f->OnDiskFull = ask("FolderDiskFull");
    f->OnOpenFileFailed = [id](TTalvaneFolderTransmitter&, const std::string& path, uint8_t& action) {
        // Here the preset answer is replaced, through the reference, before the line is printed.
        action = faSkip;   // counted as failed
        Line("FolderOpenFileFailed").Add("id", id).Add("path", path);
    };
    f->OnItemRefused = [id](TTalvaneFolderTransmitter&, const std::string& path, const std::string& why) {
        Line("FolderItemRefused").Add("id", id).Add("path", path).Add("why", why);
    };
    f->OnFinished = [id](TTalvaneFolderTransmitter&, const std::string& login, int failed) {
        Line("FolderFinished").Add("id", id).Add("login", login).Add("failed", failed);
    };
}
// sendfolder LOGIN PATH: a folder (with everything below it) or a file, as one folder offer.
void CmdSendFolder(TConsole& con, const TArgs& a)
{
    con.Client.Session().RequireLogin();
    // The tree is built completely before a transfer exists, so a path that cannot be read ends in
    // an error with nothing offered to the peer.
    TFolderTree tree;
    const std::string path = Rest(a, 1);
    if (!AddFolderTreeItem(tree, path))
        throw std::runtime_error("no such folder or file: " + path);
    // Creates the sending side: the item count comes from the tree, the ID argument is 0 and the
    // flag is true. CmdAcceptFile calls the same function with the offer's ID and false to create
    // the receiving side.
    auto f = con.Client.Files().Folders().Create(static_cast<uint32_t>(tree.size()), 0, true, { a[0] }, BuildFolderListing(tree));
    // The tree is moved here, after its size and its listing have been taken in the call above.
    // Moving it earlier would leave nothing reliable to count or list.
    f->TreeView = std::move(tree);
    WatchFolder(f);
    Line("FolderOffered").Add("id", f->FolderId).Add("login", a[0]).Add("items", static_cast<long long>(f->ItemCount));
    // Sent last, once the tree is in place and the handlers are set, so that FolderListingSent and
    // the answers that follow are printed.
    f->SendListingToAll();
}
// stopfolder ID: ends an own folder offer or a folder being received (the peer is told).
void CmdStopFolder(TConsole& con, const TArgs& a)
{
    const auto id = static_cast<uint32_t>(std::stoul(a[0]));
    for (const auto& f : con.Client.Files().Folders().Folders())
        if (f->FolderId == id) {
            // The function returns straight after Free, so the loop does not step on through a
            // list that freeing the transfer may have changed.
            f->Free();
            return;
        }
    throw std::runtime_error("no such folder transfer");
}
// accept ID FOLDER: the file offer of that sender transfer ID, received under its own name in
// FOLDER; or the folder offer of that ID, whose items are created under FOLDER.
void CmdAcceptFile(TConsole& con, const TArgs& a)
{
    const auto offerId = static_cast<uint32_t>(std::stoul(a[0]));
    // File and folder offers are kept in two maps, and one number can stand in both. The file
    // offer then goes first: with an offer 7 of each kind, the first "accept 7" takes the file and
    // a second one the folder. CmdDeclineFile uses the same rule, and the two must stay alike.
    if (const auto folder = gFolderOffers.find(offerId); folder != gFolderOffers.end() && !gFileOffers.count(offerId)) {
        // Copies the count and the sender out of the entry. The erase on the next line destroys
        // the entry, so references into it would be left dangling.
        const auto [count, sender] = folder->second;
        // The offer is taken out before the transfer is created, so it can be answered once; if a
        // later step throws, it does not come back.
        gFolderOffers.erase(folder);
        auto f = con.Client.Files().Folders().Create(count, offerId, false, { sender }, "");
        // The target folder and the handlers are set before Accept, as the first items may be
        // created as soon as the offer is accepted.
        f->RootFolder = Rest(a, 1);
        WatchFolder(f);
        f->Accept();
        return;
    }
    const auto it = gFileOffers.find(offerId);
    if (it == gFileOffers.end())
        throw std::runtime_error("no such offer");
    // A copy and not a reference, because the entry is erased next while its fields are still
    // needed for the response and for the lines below.
    const TSendFileRequestInfo o = it->second;
    gFileOffers.erase(it);
    const std::string folder = Rest(a, 1);
    // The last argument is the answer: true accepts, while CmdDeclineFile makes the same call with
    // false and an empty path. The peer's transfer ID goes along to name the offer being answered.
    auto t = con.Client.Files().PtoPFiles().SendResponse(false, "", o.Kind, o.LoginName, folder + "/" + o.FileName, o.FileKey,
        o.FileSize, o.TransmitterId, true);
    if (!t)
        return;
    WatchFile(t);
    const uint32_t id = t->Id;
    // Ties the two IDs together: "offer" is the sender's number from the request, "id" the number
    // of the transfer on this side. The lines that follow, and cancelfile, use the latter.
    Line("FileReceiving").Add("id", id).Add("offer", o.TransmitterId).Add("size", o.FileSize);
    // Started after the handlers are set and FileReceiving is printed, so that line comes before
    // the progress lines. The resume offset is read after this call, not before it.
    t->StartReceive();
    // Where the data starts: above 0 when an earlier transfer of the same file left its part.
    Line("FileStarted").Add("id", id).Add("resume", t->ResumeOffset());
}
// cancelfile ID: stops an own transfer (its peer hears it) or withdraws an offer not yet
// answered, and frees it.
void CmdCancelFile(TConsole& con, const TArgs& a)
{
    // Find looks among block streams of different kinds. The cast gives null for a stream that is
    // not a file transfer, just as for an unknown ID, so both cases end in the one error below.
    auto t = std::dynamic_pointer_cast<TPtoPFileTransmitter>(
        con.Client.Streams().BlockStreams().Find(static_cast<uint32_t>(std::stoul(a[0]))));
    if (!t)
        throw std::runtime_error("no such transfer");
    // The local pointer keeps the object alive during the call, even when freeing takes it off the
    // client's list.
    t->Free();
    Line("FileFreed").Add("id", a[0]);
}
void CmdDeclineFile(TConsole& con, const TArgs& a)
{
    // Follows the order of CmdAcceptFile: a folder offer is declined under this ID just when no
    // file offer has the same number.
    const auto id = static_cast<uint32_t>(std::stoul(a[0]));
    if (const auto folder = gFolderOffers.find(id); folder != gFolderOffers.end() && !gFileOffers.count(id)) {
        // Copied before the erase, since Refuse needs the sender after the entry is gone.
        const std::string sender = folder->second.second;
        gFolderOffers.erase(folder);
        con.Client.Files().Folders().Refuse(id, sender);
        return;
    }
    const auto it = gFileOffers.find(id);
    if (it == gFileOffers.end())
        throw std::runtime_error("no such offer");
    const TSendFileRequestInfo o = it->second;
    gFileOffers.erase(it);
    // The same response as for accepting, but with false and without a target path. The transfer
    // it may return is not used, so no handlers are attached and nothing is printed.
    con.Client.Files().PtoPFiles().SendResponse(false, "", o.Kind, o.LoginName, "", o.FileKey, o.FileSize, o.TransmitterId, false);
}
void CmdBoxReset(TConsole& con, const TArgs& a) { ParseBox(con, a[0])->ResetToServer(); }
void CmdBoxFree(TConsole& con, const TArgs& a) { con.Client.Streams().BoxList().FreeBox(ParseBox(con, a[0])); }

// ---- users and chat ----

// send LOGIN TEXT: a chat message; SendedMessage now, ReceivedMessage at the peer.
void CmdSend(TConsole& con, const TArgs& a) { con.Client.Chat().SendMessage(a[0], "", Rest(a, 1)); }
// state N [TEXT]: presence (0-3 or a word); the away text only for state 2.
void CmdState(TConsole& con, const TArgs& a) { con.Client.Session().ChangeLoginState(ParseState(a[0]), Rest(a, 1)); }
// "typing ann" means yes: with a single argument the left side is already true and ParseYesNo is
// not called. "typing ann no" reports that the typing stopped.
void CmdTyping(TConsole& con, const TArgs& a) { con.Client.Chat().SendInputting(a[0], a.size() < 2 || ParseYesNo(a[1])); }
void CmdShake(TConsole& con, const TArgs& a) { con.Client.Chat().SendShakeWindow(a[0]); }
void CmdInfo(TConsole& con, const TArgs& a) { con.Client.Users().GetUserInformation(a[0], true); }
void CmdExInfo(TConsole& con, const TArgs& a) { con.Client.Users().GetUserExInformation(a[0]); }
// "remark ann" without a text passes an empty remark.
void CmdRemark(TConsole& con, const TArgs& a) { con.Client.Users().ModifyRemark(a[0], Rest(a, 1)); }
// The first word is the display name and the rest the watchword, so a display name with blanks
// must be quoted. Without further words an empty watchword is passed.
void CmdNick(TConsole& con, const TArgs& a) { con.Client.Users().SetDisplayNameAndWatchword(a[0], Rest(a, 1)); }
// headimage PATH: sends a picture as the own head image; HeadImageUploaded when it ends,
// HeadImageReady once the server announced it and the file is here.
void CmdHeadImage(TConsole& con, const TArgs& a) { con.Client.Users().UploadHeadImage(Rest(a, 0)); }
void CmdClearHeadImage(TConsole& con, const TArgs&) { con.Client.Users().ClearHeadImage(); }
// pending: runs the resend step once and lists what still waits for its acknowledgement.
void CmdPending(TConsole& con, const TArgs&)
{
    // The resend step comes first, so the count tells what is still waiting after it and not
    // before.
    con.Client.Chat().CheckPendingMessages();
    Line("Pending").Add("count", static_cast<uint64_t>(con.Client.Chat().PendingMessages.Count()));
}

// ---- video and audio talks ----

// video LOGIN: invites to a video talk (SendedVideoTransmiteRequest; the peer sees
// GettedVideoTransmiteRequest). The answering side: videoaccept / videodecline; the inviting
// side: videocancel before the answer; either side: videostop. Once connected both print
// CapturedVideoImage and ReceivedVideoImage for each picture. The audio commands are the
// same with "audio", printing CalculatedWaveInVolume / CalculatedWaveOutVolume.
void CmdVideo(TConsole& con, const TArgs& a) { con.Client.Talks().RequestVideo(a[0]); }
void CmdVideoAccept(TConsole& con, const TArgs& a) { con.Client.Talks().AcceptVideo(a[0]); }
void CmdVideoDecline(TConsole& con, const TArgs& a) { con.Client.Talks().DeclineVideo(a[0]); }
void CmdVideoCancel(TConsole& con, const TArgs& a) { con.Client.Talks().CancelVideo(a[0]); }
void CmdVideoStop(TConsole& con, const TArgs& a) { con.Client.Talks().StopVideo(a[0]); }
void CmdAudio(TConsole& con, const TArgs& a) { con.Client.Talks().RequestAudio(a[0]); }
void CmdAudioAccept(TConsole& con, const TArgs& a) { con.Client.Talks().AcceptAudio(a[0]); }
void CmdAudioDecline(TConsole& con, const TArgs& a) { con.Client.Talks().DeclineAudio(a[0]); }
void CmdAudioCancel(TConsole& con, const TArgs& a) { con.Client.Talks().CancelAudio(a[0]); }
void CmdAudioStop(TConsole& con, const TArgs& a) { con.Client.Talks().StopAudio(a[0]); }
// mic on|off, speaker on|off: the audio talk's two switches.
void CmdMicrophone(TConsole& con, const TArgs& a) { AudioTalks(con.Client.Talks()).MicrophoneEnabled = ParseYesNo(a[0]); }
// Sets a switch in the talks object and sends no command of its own. The table does not require a
// session for it, so it can be set before a talk begins.
void CmdSpeaker(TConsole& con, const TArgs& a) { AudioTalks(con.Client.Talks()).SpeakerEnabled = ParseYesNo(a[0]); }

// The table is built on the first call and lives until the program ends, so the references handed
// out stay valid. RunLine takes the first row whose name matches, so names must differ. The order
// of the rows is the order in which help prints them, and the usage text serves both help and the
// error for a wrong number of arguments.
const std::vector<TCommand>& Commands()
{
    static const std::vector<TCommand> table = {
        { "help", "help", 0, 0, CmdHelp, false, "lists the commands, one line each" },
        { "login", "login NAME PASSWORD [STATE]", 2, 3, CmdLogin, false, "logs in (state online, away, hidden or 0-3); refused while a session runs" },
        { "logout", "logout", 0, 0, CmdLogout, false, "ends the session, or the login still running" },
        { "send", "send LOGIN TEXT", 2, 1000, CmdSend, true, "sends a chat message" },
        { "state", "state N [TEXT]", 1, 1000, CmdState, true, "changes the presence; the text goes with away (2)" },
        { "typing", "typing LOGIN [yes|no]", 1, 2, CmdTyping, true, "tells a peer that you are typing (or not)" },
        { "shake", "shake LOGIN", 1, 1, CmdShake, true, "shakes the peer's chat window" },
        { "info", "info LOGIN", 1, 1, CmdInfo, true, "asks for a user's information" },
        { "exinfo", "exinfo LOGIN", 1, 1, CmdExInfo, true, "asks for a user's extended information" },
        { "remark", "remark LOGIN [TEXT]", 1, 1000, CmdRemark, true, "sets your remark on a user" },
        { "nick", "nick NAME [WATCHWORD]", 1, 1000, CmdNick, true, "sets your display name and watchword" },
        { "pending", "pending", 0, 0, CmdPending, true, "runs the resend step once; prints how many messages wait" },
        { "headimage", "headimage PATH", 1, 1000, CmdHeadImage, true, "sends a BMP, GIF or JPG (at most 51,200 bytes) as your head image" },
        { "clearheadimage", "clearheadimage", 0, 0, CmdClearHeadImage, true, "removes your head image" },
        { "quit", "quit", 0, 0, CmdQuit, false, "logs out and ends the program" },
        { "team", "team ID TEXT", 2, 1000, CmdTeam, true, "sends a team message" },
        { "teams", "teams", 0, 0, CmdTeams, true, "asks for your teams" },
        { "sendfile", "sendfile LOGIN PATH", 2, 1000, CmdSendFile, true, "offers a file to a peer" },
        { "sendfolder", "sendfolder LOGIN PATH", 2, 1000, CmdSendFolder, true, "offers a folder (or a file) to a peer" },
        { "stopfolder", "stopfolder ID", 1, 1, CmdStopFolder, true, "ends a folder transfer, yours or one being received" },
        { "accept", "accept OFFERID FOLDER", 2, 1000, CmdAcceptFile, true, "accepts a file or folder offer into FOLDER" },
        { "decline", "decline OFFERID", 1, 1, CmdDeclineFile, true, "declines a file or folder offer" },
        { "cancelfile", "cancelfile ID", 1, 1, CmdCancelFile, true, "stops a file transfer or withdraws your offer" },
        { "teaminfo", "teaminfo ID", 1, 1, CmdTeamInfo, true, "asks for a team's information" },
        { "teamlist", "teamlist", 0, 0, CmdTeamList, false, "prints the teams as the client keeps them" },
        { "createteam", "createteam CAPTION [MEMBER]...", 1, 1000, CmdCreateTeam, true, "creates a team with these members" },
        { "jointeam", "jointeam ID [TEXT]", 1, 1000, CmdJoinTeam, true, "asks to join a team" },
        { "answerjoin", "answerjoin ID LOGIN yes|no [TEXT]", 3, 1000, CmdAnswerJoin, true, "answers a request to join your team" },
        { "quitteam", "quitteam ID", 1, 1, CmdQuitTeam, true, "leaves a team" },
        { "disbandteam", "disbandteam ID", 1, 1, CmdDisbandTeam, true, "disbands a team you created" },
        { "searchteam", "searchteam KIND KEYWORD [PAGE]", 2, 3, CmdSearchTeam, true, "searches teams: kind 0 number, 1 caption, 2 introduction, 3 creator" },
        { "teamalert", "teamalert ID TYPE", 2, 2, CmdTeamAlert, true, "sets how a team's messages alert you" },
        { "checkteam", "checkteam", 0, 0, CmdCheckTeam, true, "runs the team-message step once (echoes lost for 60 s fail)" },
        { "sysmsgs", "sysmsgs", 0, 0, CmdSystemMessages, true, "asks for the system messages" },
        { "sms", "sms MOBILE ID TEXT", 3, 1000, CmdSMS, true, "sends a short message to a mobile number" },
        { "proc", "proc NAME [ARGUMENT]", 1, 1000, CmdProcedure, false, "runs a server database procedure" },
        { "autoreply", "autoreply on|off [TEXT]", 1, 1000, CmdAutoReply, true, "sets your automatic reply while offline" },
        { "getautoreply", "getautoreply LOGIN", 1, 1, CmdGetAutoReply, true, "asks for a user's automatic reply" },
        { "webtabs", "webtabs", 0, 0, CmdWebTabs, true, "asks for the server's web tabs" },
        { "facefile", "facefile NAME", 1, 1, CmdFaceFile, true, "asks the server for a face file" },
        { "askface", "askface LOGIN MD5", 2, 2, CmdAskFace, true, "asks a peer for one of its faces" },
        { "automation", "automation LOGIN", 1, 1, CmdAutomationTalk, true, "starts an automation talk with a user" },
        { "friends", "friends", 0, 0, CmdFriends, false, "prints the friend list as the client keeps it" },
        { "blacklist", "blacklist", 0, 0, CmdBlacklist, false, "prints the blacklist" },
        { "strangers", "strangers", 0, 0, CmdStrangers, false, "prints the strangers" },
        { "branches", "branches", 0, 0, CmdBranches, false, "prints the organisation's branches with their users" },
        { "branchusers", "branchusers BRANCHID", 1, 1, CmdBranchUsers, true, "asks for the users of a branch" },
        { "block", "block LOGIN", 1, 1, CmdBlock, true, "adds a user to the blacklist" },
        { "unblock", "unblock LOGIN", 1, 1, CmdUnblock, true, "takes a user off the blacklist" },
        { "delfriend", "delfriend LOGIN", 1, 1, CmdDeleteFriend, true, "deletes a friend" },
        { "tostranger", "tostranger LOGIN", 1, 1, CmdToStranger, true, "moves a friend to the strangers" },
        { "rmstranger", "rmstranger LOGIN", 1, 1, CmdRemoveStranger, true, "removes a stranger" },
        { "search", "search KIND KEYWORD [PAGE] [SEX]", 2, 4, CmdSearch, true, "searches users: kind 0 online now, 1 login name, 2 display name; \"%\" finds all" },
        { "addfriend", "addfriend LOGIN [TEXT]", 1, 1000, CmdAddFriend, true, "asks a user to be your friend" },
        { "addback", "addback LOGIN [TEXT]", 1, 1000, CmdAddBack, true, "adds back a user who added you" },
        { "answerfriend", "answerfriend LOGIN yes|no [TEXT]", 2, 1000, CmdAnswerFriend, true, "answers a friend request" },
        { "addmode", "addmode MODE [QUESTION ANSWER]", 1, 3, CmdAddMode, true, "who may add you: 0 anyone, 1 asks me, 2 nobody, 3 by question" },
        { "showaddmode", "showaddmode", 0, 0, CmdShowAddMode, false, "prints your add-friend mode as the server last said" },
        { "regconnect", "regconnect", 0, 0, CmdRegConnect, false, "connects to register a new account" },
        { "cancelreg", "cancelreg", 0, 0, CmdCancelReg, false, "ends a registration connect" },
        { "register", "register USER PASSWORD CODE [DISPLAYNAME [EMAIL]]", 3, 5, CmdRegister, false, "sends the registration form on the registration link" },
        { "passwd", "passwd OLD NEW", 2, 2, CmdPassword, true, "changes your password" },
        { "relogin", "relogin", 0, 0, CmdReLogin, false, "logs in again with the session's password" },
        { "box", "box LOGIN", 1, 1, CmdBox, true, "opens a peer-to-peer box towards a user" },
        { "boxes", "boxes", 0, 0, CmdBoxes, false, "prints every peer-to-peer box" },
        { "boxreset", "boxreset ID", 1, 1, CmdBoxReset, true, "sends a box back through the server" },
        { "boxfree", "boxfree ID", 1, 1, CmdBoxFree, false, "frees a box" },
        { "video", "video LOGIN", 1, 1, CmdVideo, true, "invites a user to a video talk" },
        { "videoaccept", "videoaccept LOGIN", 1, 1, CmdVideoAccept, true, "accepts a video invitation" },
        { "videodecline", "videodecline LOGIN", 1, 1, CmdVideoDecline, true, "declines a video invitation" },
        { "videocancel", "videocancel LOGIN", 1, 1, CmdVideoCancel, true, "withdraws your video invitation" },
        { "videostop", "videostop LOGIN", 1, 1, CmdVideoStop, true, "ends a video talk" },
        { "audio", "audio LOGIN", 1, 1, CmdAudio, true, "invites a user to an audio talk" },
        { "audioaccept", "audioaccept LOGIN", 1, 1, CmdAudioAccept, true, "accepts an audio invitation" },
        { "audiodecline", "audiodecline LOGIN", 1, 1, CmdAudioDecline, true, "declines an audio invitation" },
        { "audiocancel", "audiocancel LOGIN", 1, 1, CmdAudioCancel, true, "withdraws your audio invitation" },
        { "audiostop", "audiostop LOGIN", 1, 1, CmdAudioStop, true, "ends an audio talk" },
        { "mic", "mic on|off", 1, 1, CmdMicrophone, false, "turns the microphone of audio talks on or off" },
        { "speaker", "speaker on|off", 1, 1, CmdSpeaker, false, "turns the speaker of audio talks on or off" },
    };
    return table;
}

// Words separated by blanks; "double quotes" hold blanks, \" and \\ inside them.
TArgs SplitWords(const std::string& line)
{
    // Cuts a line into words. The line send ann "say \"hi\" now" gives three words, the last being
    // say "hi" now. Nothing is reported as malformed: a missing closing quote simply lets the word
    // run to the end of the line.
    TArgs words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Blanks at the end of the line lead here, and the break keeps them from adding an empty
        // word.
        if (i >= line.size()) break;
        std::string word;
        // A quote opens a quoted word just at the word's beginning. In ab"c d" it is an ordinary
        // character, and the line splits into ab"c and d".
        if (line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') {
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                word += line[i++];
            }
            // Steps over the closing quote. When it is missing, i ends one past the length, which
            // the outer loop's test still handles. A character right after the closing quote
            // begins a new word.
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
        }
        // Runs for an empty quoted word too, so "" passes an empty argument and counts towards the
        // number of arguments.
        words.push_back(word);
    }
    return words;
}

void RunLine(TConsole& con, std::string line)
{
    // Input with Windows line ends leaves a carriage return after the split at '\n'; without this
    // it would stick to the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    TArgs words = SplitWords(line);
    // Empty lines and lines that begin with # are skipped without a word, so a script can hold
    // comments. If the first word is an empty quoted one, index 0 reads the string's terminating
    // zero, which C++ allows.
    if (words.empty() || words[0][0] == '#') return;
    // Copied before the erase below removes it from the list. From there on a[0] is the first
    // argument and no longer the command's name, which is what the limits in the table count.
    const std::string name = words[0];
    words.erase(words.begin());
    for (const TCommand& cmd : Commands()) {
        if (name != cmd.Name) continue;
        // This test is what lets the command functions index their required arguments freely. The
        // usage error comes before the session test, so a wrong call is explained even when logged
        // out.
        if (words.size() < cmd.MinArgs || words.size() > cmd.MaxArgs) {
            PrintError(std::string("usage: ") + cmd.Usage);
            return;
        }
        // Said plainly rather than by whatever refusal the operation would meet first.
        if (cmd.NeedsSession && !(con.Client.Session().Logined() && con.Client.Connected())) {
            // Both conditions are needed: a session can exist while its link is down and being
            // connected again, and then a command would have nothing to send through.
            PrintError("not logged in");
            return;
        }
        // A command that fails ends in an error line and the console reads on. This covers
        // refusals thrown by the commands as well as what std::stoi and std::stoul throw for a
        // text that is no number.
        try {
            cmd.Run(con, words);
        } catch (const std::exception& e) {
            PrintError(e.what());
        }
        return;
    }
    // Reached when no row matched, since the loop returns as soon as it has dealt with the
    // matching row, whether that succeeded or not.
    PrintError("unknown command: " + name);
}

// ---------------------------------------------------------------------------------------
// Main loop: standard input polled between rounds of the main thread's hand-off queue
// ---------------------------------------------------------------------------------------

// Standard input, line by line, handed to the main thread's loop as queued calls; its end as
// one more call. A thread of its own: a blocking read keeps nothing else waiting.
void ReadStdinLines(std::function<void(std::string)> line, std::function<void()> ended)
{
    // The thread owns its two callbacks, because this function returns at once and its parameters
    // go with it. It is detached since it may sit in a read that nothing ends; main therefore
    // cannot wait for it and guards against late calls with its own flag.
    std::thread([line = std::move(line), ended = std::move(ended)] {
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // A signal interrupted the read before any data came; that is not the end of the
            // input.
            if (n < 0 && errno == EINTR)
                continue;
            // Zero is the end of the input. Other read errors are treated the same way, so the
            // program still finishes instead of waiting for lines that cannot come.
            if (n <= 0)
                break;
            // A read may bring part of a line or several lines, so bytes are gathered until a line
            // break shows up. If "help\nlog" comes first and "out\n" after it, the queued lines
            // are "help" and then "logout".
            pending.append(buffer, static_cast<size_t>(n));
            size_t eol;
            while ((eol = pending.find('\n')) != std::string::npos) {
                // Each queued call carries its own copy of the line, because the text is cut out
                // of pending right afterwards and the call runs later on another thread.
                platform::Queue([line, text = pending.substr(0, eol)] { line(text); });
                pending.erase(0, eol + 1);
            }
        }
        // The last line may lack its line break.
        if (!pending.empty())
            platform::Queue([line, text = pending] { line(text); });
        // Queued after the last line, including one without a line break, so the end of the input
        // is not announced ahead of it.
        platform::Queue(ended);
    }).detach();
}

// Prints the usage and returns the exit code for main: 0 on standard output when help was asked
// for, 2 on standard error for a wrong command line, which keeps the message out of the event
// stream.
int Usage(bool help = false)
{
    (help ? std::cout : std::cerr) << "usage: talvane-console [--home DIR] [--media auto|synthetic|devices] [--verbose]\n";
    if (help)
        std::cout << "Reads one command per line (\"help\" lists them) and prints every client event as one\n"
                     "line. --home: the program folder (default: the program's own); --media: what talks\n"
                     "capture and play (devices, or a synthetic picture and tone; auto: synthetic on a\n"
                     "machine without camera and microphone); --verbose: the program's log as well (without\n"
                     "it, only its warnings and errors, on standard error).\n";
    return help ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: the client downloads faces and head images over HTTP.
    platform::SetUpHttpLibrary();
    std::string home, media = "auto";
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        // The options that take a value match just when another argument follows, so a trailing
        // "--home" reaches Usage. The value of --media is checked here too: "--media tape" ends
        // the program with code 2 before anything is set up for it.
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return Usage(true);
        if (arg == "--verbose")
            verbose = true;
        else if (arg == "--home" && i + 1 < argc)
            home = argv[++i];
        else if (arg == "--media" && i + 1 < argc && (std::string(argv[i + 1]) == "auto"
                     || std::string(argv[i + 1]) == "synthetic" || std::string(argv[i + 1]) == "devices"))
            media = argv[++i];
        else
            return Usage();
    }
    talvane::UseMediaLibrary();
    // Talks need something to capture: a machine with no camera and no microphone gets the
    // moving picture and the test tone (and plays into the null sink).
    if (media == "synthetic"
        || (media == "auto" && platform::VideoCaptureDevices().empty() && platform::AudioCaptureDevices().empty())) {
        // Reached for "synthetic", or for "auto" when both device lists are empty; a microphone
        // alone is enough to stay with the devices. The present options are read and written back,
        // so that just the two fields changed here differ.
        platform::SyntheticMediaOptions options = platform::GetSyntheticMediaOptions();
        options.force = true;
        options.toneSyllableHz = 3.0;   // a level meter that moves as with speech
        platform::SetSyntheticMediaOptions(options);
    }
    if (verbose) {
        // In the same stream as the events, so a line shows where in the run it happened.
        platform::AddLogSink(
            [](platform::LogLevel level, std::string_view area, std::string_view text) {
                // Takes the same lock as the event lines, so a log line cannot split one. It also
                // means that code holding g_outputLock must not write to the log, or it would wait
                // for itself.
                std::lock_guard<std::mutex> lock(g_outputLock);
                std::cout << "log " << platform::FormatLogLine(level, area, text) << std::endl;
            },
            platform::LogLevel::Debug);
    } else {
        // Warnings and errors still show, apart from the events (a link closed, and why).
        platform::AddLogSink(
            [](platform::LogLevel level, std::string_view area, std::string_view text) {
                // Goes to standard error, so a program that reads events from standard output does
                // not meet log lines there without --verbose.
                std::fprintf(stderr, "log %s\n", platform::FormatLogLine(level, area, text).c_str());
            },
            platform::LogLevel::Warning);
    }
    // Marks this thread as the main one before the input thread exists and begins to queue its
    // calls for it.
    platform::SetMainThread();
    // Comes before the language file and the client: the path of the language file on the next
    // lines is built from this folder.
    SetProgramFolder(home);

    try {
        LoadClientLanguage(GetProgramFolder() + "Languages/CHT.ini");
    } catch (const std::exception& e) {
        // A language file that cannot be loaded is reported and the program goes on, unlike a
        // client that cannot be created, which ends it with code 1.
        PrintError(std::string("language file: ") + e.what());
    }
    // Held by pointer so that it can be created inside the try block and destroyed at a chosen
    // point below, ahead of the wait for the threads.
    std::unique_ptr<TTalvaneClient> client;
    try {
        client = std::make_unique<TTalvaneClient>();
    } catch (const std::exception& e) {
        PrintError(e.what());
        return 1;
    }
    client->InternalVersion = kProgramInternalVersion;
    // Done before the input is read, so that events caused by the very first command already have
    // their handlers.
    AssignEvents(*client);

    TConsole console { *client };
    // The two callbacks below capture these by reference. ended is set when the input runs out,
    // stopped once the loop is over.
    bool ended = false, stopped = false;
    // A script may send more lines after quit in the same read, and they are queued already. The
    // test drops them, and it also drops lines that are delivered after the loop, when the client
    // is being taken down.
    ReadStdinLines([&](const std::string& line) {
        if (!stopped && !console.Quit) RunLine(console, line);
    }, [&] { ended = true; });
    // At the end of the input a login still running is seen to its result by this same loop
    // (its own time-outs bound it).
    platform::RunMessageLoop([&] { return console.Quit || (ended && !client->Session().IsLogging()); });
    // From here on a line that still arrives must not reach the client, which is logged out and
    // destroyed below.
    stopped = true;

    try {
        // A running login is cancelled first. The second test is made afresh and is not an else,
        // so a session or a link that is still there after the cancelling is closed as well.
        if (client->Session().IsLogging()) client->Session().CancelLogin();
        if (client->Session().Logined() || client->Connected()) client->Session().Logout();
    } catch (const std::exception& e) {
        // A failed logout is printed but does not stop the shutdown; the client is still destroyed
        // and the threads are still waited for.
        PrintError(e.what());
    }
    // Destroyed explicitly while the objects that its handlers print through still exist, and
    // before the wait for the remaining threads. The console's reference to the client is invalid
    // from here on.
    client.reset();
    platform::JoinThreadsAtExit(2000);
    // The exit code tells that the console ran, not that its commands succeeded: a script has to
    // look for the "error" lines to learn that.
    return 0;
}

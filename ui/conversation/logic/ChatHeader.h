// The header line above a chat (whom the messages go to, with the peer's state or the team's
// introduction) and the hint bar under it (why messages may not arrive), and cutting the
// header to the label's width. Both are plain text: the window shows them as such.
// Any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::conversation {

// The window's texts the rules use (language file, section TTalkingForm).
struct THeaderTexts {
    std::string StrSendTo = "发送至";
    std::string StrTeamTalk = "群组对话";
    std::string StrMoreTalk = "多人对话";
    std::string StrEvection = "出差";
    std::string StrYouCannotMsgBeState = "您不能发送任何消息，因为您当前的状态为";
    std::string StrReverNotReMsgBeAtBlack = "对方将无法收到您的任何消息，因为其在您的黑名单列表中";
    std::string StrReverCanNotRestoreBeState = "对方也许无法回复，因为其状态为";
    std::string StrYouCannotSeReMsgBeYouNotIs = "您不能发送和接收任何消息，因为您已不再是 %s 的成员";
    std::string StrYouCuStateIs = "您当前的状态为";
};

// The fixed state names by state number: 0 离线, 1 在线, 2 离开, 3 隐身.
const std::string& StateName(uint8_t state);
// What a state reads as to others: the away text when away (the fixed name when it is
// blank), else the fixed name of state modulo 3, so a hidden user reads offline.
std::string ShownStateText(uint8_t state, std::string_view leaveMessage);

struct TPeerFacts {
    bool Known = false;          // the client has a record
    std::string ShownName;       // remark or display name
    std::string LoginName;
    uint8_t State = 0;
    std::string LeaveMessage;
    std::string Watchword;       // the signature
    bool AutoReply = false;      // an offline automatic reply is set
    std::string AutoReplyText;
    bool Blacklisted = false;    // on my blacklist
};

struct TTeamFacts {
    bool Known = false;          // in my team list
    int32_t TeamID = 0;
    std::string Name;
    bool Temporary = false;
    std::string Intro;
};

struct THeaderFacts {
    bool TeamWindow = false;
    TPeerFacts Peer;
    TTeamFacts Team;
    bool MyRecord = false;       // the client has my own record (logged in)
    uint8_t MyState = 0;
    std::string MyLeaveMessage;
    std::string WindowCaption;
};

struct THeaderResult {
    std::optional<std::string> Header;   // nothing: the previous header stays
    std::string Hint;                    // empty: the bar is hidden
    bool ClientEnabled = true;
};

THeaderResult BuildHeader(const THeaderFacts& facts, const THeaderTexts& texts);

// The caption of a chat window: the peer's shown name (login when blank) + " - " + StrTalk;
// a team's name (its number when blank) + " - " + StrTeamTalk; StrMoreTalk for a temporary
// team.
std::string UserWindowCaption(std::string_view shownName, std::string_view login, std::string_view strTalk);
std::string TeamWindowCaption(const TTeamFacts& team, std::string_view strTeamTalk, std::string_view strMoreTalk);

// The first "%s" (or "%d") of a language text replaced by value.
std::string FormatText(std::string_view text, std::string_view value);

// The header cut to fit: while fits(text) is false and the text has at least 4 characters, a
// trailing "..." is taken off, the last character dropped and "..." put on. Cut is set when
// anything was cut (the full text then shows as the label's hint).
struct TFittedText {
    std::string Text;
    bool Cut = false;
};
TFittedText FitText(std::string_view text, const std::function<bool(const std::string&)>& fits);

} // namespace talvane::conversation

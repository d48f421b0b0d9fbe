/*
 * Turns facts about a peer or a team, together with the language texts, into the header, the hint
 * bar, the window captions and the flag that enables the client panel. BuildHeader leads: it
 * writes the header first, then one hint, and looks at my own state last because that fills only a
 * hint still empty. ShownStateText gives the state as others may see it, StateName the plain name.
 * FitText works apart from this on any text, with the caller's callback measuring each try.
 * Nothing is kept between calls but the fixed state names.
 */
#include "ui/conversation/logic/ChatHeader.h"

#include "ui/conversation/logic/ChatLimits.h"
#include "core/common/TalvaneTypes.h"

namespace talvane::conversation {

namespace {

// Only the pair CR LF becomes a blank, one for both bytes: "a\r\nb" gives "a b". A lone CR or LF
// is copied as it is.
std::string CrLfToBlanks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Hidden counts as offline here, so neither the header nor the hint tells a hidden peer from an
// offline one.
bool Absent(uint8_t state) { return state == stOffline || state == stHidden; }

// The flag alone is not enough: a reply text of nothing but blanks counts as no reply, and the
// peer's state is shown instead.
bool HasAutoReply(const TPeerFacts& peer) { return peer.AutoReply && !TrimBlanks(peer.AutoReplyText).empty(); }

std::string TeamLabel(const TTeamFacts& team) { return team.Name.empty() ? std::to_string(team.TeamID) : team.Name; }

// Bytes of the last UTF-8 character of text.
size_t LastCharLength(std::string_view text)
{
    // Steps back over continuation bytes (10xxxxxx), four bytes at most: for 离 (E7 A6 BB) n goes
    // 1, 2, 3 and stops at E7. The result is 1 even for an empty text, so the caller must hold at
    // least one byte.
    size_t n = 1;
    while (n < text.size() && n < 4 && (static_cast<unsigned char>(text[text.size() - n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

size_t CharCount(std::string_view text)
{
    // Each byte that is not a continuation byte starts a character: "离线..." has 9 bytes but counts
    // 5.
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace

const std::string& StateName(uint8_t state)
{
    // The index is the state number, so the order is fixed. Being static, the names outlive the
    // call and the returned reference stays valid.
    static const std::string kNames[] = {"离线", "在线", "离开", "隐身"};
    return kNames[state < 4 ? state : 0];
}

std::string ShownStateText(uint8_t state, std::string_view leaveMessage)
{
    if (state == stLeave && !TrimBlanks(leaveMessage).empty())
        return std::string(leaveMessage);
    // 3 % 3 is 0, so hidden reads 离线, while 1 and 2 keep their own names. An away state with a
    // blank message also ends here, as 离开.
    return StateName(static_cast<uint8_t>(state % 3));
}

std::string FormatText(std::string_view text, std::string_view value)
{
    // Stops at the first placeholder, and the inserted value is not searched, so a "%s" inside a
    // caption stays as text. Without a placeholder the value is dropped. Testing i + 1 keeps the
    // pair within the text, an empty one included.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '%' && (text[i + 1] == 's' || text[i + 1] == 'd'))
            return std::string(text.substr(0, i)) + std::string(value) + std::string(text.substr(i + 2));
    }
    return std::string(text);
}

std::string UserWindowCaption(std::string_view shownName, std::string_view login, std::string_view strTalk)
{
    return std::string(shownName.empty() ? login : shownName) + " - " + std::string(strTalk);
}

std::string TeamWindowCaption(const TTeamFacts& team, std::string_view strTeamTalk, std::string_view strMoreTalk)
{
    // Temporary and Name count only for a known team; an unknown one is captioned by its number.
    if (team.Known && team.Temporary)
        return std::string(strMoreTalk);
    return (team.Known ? TeamLabel(team) : std::to_string(team.TeamID)) + " - " + std::string(strTeamTalk);
}

THeaderResult BuildHeader(const THeaderFacts& facts, const THeaderTexts& texts)
{
    THeaderResult r;
    // 1. The header.
    if (facts.TeamWindow) {
        if (facts.Team.Known) {
            // A temporary team shows its fixed text alone. Otherwise the label names the team and
            // the kind of talk: team 12 without a name reads "12(群组对话)".
            const std::string label
                = facts.Team.Temporary ? texts.StrMoreTalk : TeamLabel(facts.Team) + "(" + texts.StrTeamTalk + ")";
            std::string header = texts.StrSendTo + ": " + label;
            if (!facts.Team.Intro.empty())
                header += " - " + CrLfToBlanks(facts.Team.Intro);
            r.Header = std::move(header);
        }
    } else if (facts.Peer.Known) {
        const TPeerFacts& peer = facts.Peer;
        const std::string state = ShownStateText(peer.State, peer.LeaveMessage);
        std::string header = texts.StrSendTo + ": " + (peer.ShownName.empty() ? peer.LoginName : peer.ShownName);
        // An absent peer's automatic reply takes the place of both the state and the watchword;
        // the reply's own text appears in the hint.
        if (Absent(peer.State) && HasAutoReply(peer))
            header += "(" + texts.StrEvection + ")";
        else if (!peer.Watchword.empty())
            header += "(" + state + ") - " + peer.Watchword;
        else
            header += "(" + state + ")";
        r.Header = std::move(header);
    }
    // 2, 3. The client panel and the hint bar.
    r.ClientEnabled = true;
    // Comes before the checks of team and peer, since without my own record nothing can be sent to
    // either. The header built above is still returned.
    if (!facts.MyRecord) {
        r.Hint = texts.StrYouCannotMsgBeState + "(" + StateName(stOffline) + ")";
        r.ClientEnabled = false;
        return r;
    }
    if (facts.TeamWindow) {
        if (!facts.Team.Known) {
            r.Hint = FormatText(texts.StrYouCannotSeReMsgBeYouNotIs, facts.WindowCaption);
            r.ClientEnabled = false;
        }
    } else if (facts.Peer.Known) {
        const TPeerFacts& peer = facts.Peer;
        // The blacklist is asked before the state, so its hint shows even when the peer is online.
        if (peer.Blacklisted)
            r.Hint = texts.StrReverNotReMsgBeAtBlack;
        else if (peer.State == stOnline)
            r.Hint.clear();
        else if (Absent(peer.State) && HasAutoReply(peer))
            r.Hint = texts.StrReverCanNotRestoreBeState + "(" + texts.StrEvection + ") - " + peer.AutoReplyText;
        else
            r.Hint = texts.StrReverCanNotRestoreBeState + "(" + ShownStateText(peer.State, peer.LeaveMessage) + ")";
    }
    // 4. My own state when nothing else needs saying.
    // (My own hidden state reads as hidden: it is told to me, not to others.)
    if (r.Hint.empty() && facts.MyState != stOnline) {
        const std::string mine = facts.MyState == stLeave && !TrimBlanks(facts.MyLeaveMessage).empty()
            ? facts.MyLeaveMessage
            : StateName(facts.MyState);
        r.Hint = texts.StrYouCuStateIs + "(" + mine + ")";
    }
    return r;
}

TFittedText FitText(std::string_view text, const std::function<bool(const std::string&)>& fits)
{
    static constexpr std::string_view kEllipsis = "...";
    TFittedText r {std::string(text), false};
    // A round swaps the old ellipsis for a new one and loses one character: "abcdef" becomes
    // "abcde...", then "abcd...". Four characters leave at least one once "..." is off, so
    // LastCharLength gets a text that is not empty. The loop ends at "..." even if that does not
    // fit.
    while (!fits(r.Text) && CharCount(r.Text) >= 4) {
        if (r.Text.size() >= kEllipsis.size() && r.Text.compare(r.Text.size() - kEllipsis.size(), kEllipsis.size(), kEllipsis) == 0)
            r.Text.resize(r.Text.size() - kEllipsis.size());
        r.Text.resize(r.Text.size() - LastCharLength(r.Text));
        r.Text += kEllipsis;
        r.Cut = true;
    }
    return r;
}

} // namespace talvane::conversation

/*
 * Holds the rules of the chat input: how text with pictures is weighed and converted, whether it
 * may be sent, and when typing notices and shakes are due. DecideSend weighs the input, turns its
 * pictures into text, trims that and tries it in GBK, stopping at the first check that fails. The
 * caller owns the time gates. DecideSend only reads its gate, so marking it after a send is left
 * to the caller; the typing and shake functions mark theirs, and only after their checks pass, so
 * a refusal does not restart the wait.
 */
#include "ui/conversation/logic/ChatLimits.h"

#include "platform/Encoding.h"
#include "platform/Tick.h"
#include "core/common/TalvaneTypes.h"

#include <algorithm>

namespace talvane::conversation {

namespace {

std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Two surrogates join into one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600, written below as F0 9F 98 80. The bound on i + 1 leaves a high surrogate at the
        // end to the next branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            continue;   // a lone surrogate has no UTF-8 form
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The pictures sorted by position, each position once.
std::vector<TInputPicture> Ordered(const std::vector<TInputPicture>& pictures)
{
    std::vector<TInputPicture> out = pictures;
    // The sort is stable and unique keeps the first of equals, so of two pictures at one position
    // the one earlier in the caller's list stays.
    std::stable_sort(out.begin(), out.end(),
        [](const TInputPicture& a, const TInputPicture& b) { return a.Position < b.Position; });
    out.erase(std::unique(out.begin(), out.end(),
                  [](const TInputPicture& a, const TInputPicture& b) { return a.Position == b.Position; }),
        out.end());
    return out;
}

} // namespace

bool TTickGate::Elapsed(platform::Tick now, uint64_t ms) const
{
    // A wait of exactly ms counts as elapsed; callers that need "more than" pass one more.
    return !last_ || platform::TickDiff(now, *last_) >= ms;
}

std::string_view TrimBlanks(std::string_view text)
{
    // The bytes are compared unsigned: where char is signed, UTF-8 bytes from 0x80 up would be
    // negative and be trimmed as blanks. The result is a view into text and must not outlive it.
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return text.substr(b, e - b);
}

size_t WeightedTextLength(std::string_view text) { return platform::Utf8ToGbkLenient(text).size(); }

size_t WeightedInputLength(std::u16string_view plainText, const std::vector<TInputPicture>& pictures,
    const TPictureText& pictureText)
{
    // Pictures are taken out before trimming, so blanks that stood between a picture and the
    // input's end do not count. A blank, a picture of weight 38 and "hi" give 38 + 2 = 40.
    std::u16string text;
    text.reserve(plainText.size());
    size_t weight = 0;
    const std::vector<TInputPicture> ordered = Ordered(pictures);
    auto next = ordered.begin();
    for (size_t i = 0; i < plainText.size(); ++i) {
        // With the pictures sorted and their positions unique, one walk meets each of them. A
        // position past the end is never reached and weighs nothing. The picture's own unit is
        // skipped, as its text is counted instead.
        if (next != ordered.end() && next->Position == i) {
            weight += pictureText ? pictureText(next->FaceIndex).size() : 0;
            ++next;
            continue;
        }
        text += plainText[i];
    }
    return weight + WeightedTextLength(TrimBlanks(ToUtf8(text)));
}

std::string PicturesToText(std::u16string_view plainText, const std::vector<TInputPicture>& pictures,
    const TPictureText& pictureText)
{
    const std::vector<TInputPicture> ordered = Ordered(pictures);
    auto next = ordered.begin();
    std::string out;
    size_t from = 0;
    for (; next != ordered.end() && next->Position < plainText.size(); ++next) {
        // Relies on unique positions: from is one past the last picture, so a second one at the
        // same place would make the subtraction wrap. "aXb" with a picture at 1 that reads "/s"
        // gives "a/sb".
        out += ToUtf8(plainText.substr(from, next->Position - from));
        if (pictureText)
            out += pictureText(next->FaceIndex);
        from = next->Position + 1;
    }
    if (from < plainText.size())
        out += ToUtf8(plainText.substr(from));
    return out;
}

TSendDecision DecideSend(const TTickGate& lastSend, const TSendRequest& request, const TPictureText& pictureText)
{
    TSendDecision d;
    // The gate is asked first, so a press that comes too soon does nothing else, whatever the
    // input holds.
    if (!lastSend.Elapsed(request.Now, kSendIntervalMs)) {
        d.Verdict = TSendVerdict::TooFast;
        return d;
    }
    if (!request.TeamWindow) {
        if (!request.PeerKnown) {
            d.Verdict = TSendVerdict::NoPeer;
            return d;
        }
        // Asked before the length and only in a user window without pictures; in a team window the
        // same words are ordinary text.
        if (request.Pictures.empty() && IsLinkKindCommand(request.PlainText)) {
            d.Verdict = TSendVerdict::LinkKind;
            return d;
        }
    }
    // A weight of exactly kMessageSendLimit still passes.
    if (WeightedInputLength(request.PlainText, request.Pictures, pictureText) > kMessageSendLimit) {
        d.Verdict = TSendVerdict::TooLong;
        return d;
    }
    std::string converted = PicturesToText(request.PlainText, request.Pictures, pictureText);
    // A view into converted, which therefore must stay unmoved until trimmed has been used for the
    // last time.
    std::string_view trimmed = TrimBlanks(converted);
    if (trimmed.empty()) {
        d.Verdict = TSendVerdict::Empty;
        d.Text = std::move(converted);
        return d;
    }
    d.Text = CrLfLineBreaks(trimmed);
    // Only a trial: the GBK bytes are thrown away and the exception is the answer. The lenient
    // conversion used for weighing would not report such a character.
    try {
        (void)platform::Utf8ToGbk(d.Text);
    } catch (const platform::EncodingError&) {
        // The wire carries GBK: refused here, with the window's own text, before the core.
        d.Verdict = TSendVerdict::NotGbk;
        return d;
    }
    d.Verdict = TSendVerdict::Send;
    return d;
}

std::string CrLfLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            // Skips the LF of a CR LF pair, which would otherwise become two breaks. LF followed
            // by CR does count as two.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

size_t InputMaxLength(size_t trimmedLength, size_t weightedLength)
{
    // With 10 trimmed and 20 weighted the limit is 10 + 3780 = 3790. From a weight of 3800 on,
    // nothing is added, which leaves no room to type and keeps the unsigned subtraction from
    // wrapping.
    return trimmedLength + (weightedLength < kMessageMaxLength ? kMessageMaxLength - weightedLength : 0);
}

// Elapsed counts an exact match as passed, so the interval plus one makes it "more than": 5000 ms
// is refused, 5001 is due. A stop notice marks the gate too, so typing resumed right after it
// waits.
std::optional<bool> TypingNoticeDue(TTickGate& lastNotice, const TTypingFacts& facts)
{
    if (facts.TeamWindow)
        return std::nullopt;
    // "More than" five seconds while typing; a notice that typing stopped goes at once.
    if (!facts.InputEmpty && !lastNotice.Elapsed(facts.Now, kTypingNoticeIntervalMs + 1))
        return std::nullopt;
    // Stands before Mark, so a notice withheld here does not use up the interval.
    if (!facts.MyRecord || facts.MeHidden || !facts.PeerKnown)
        return std::nullopt;
    lastNotice.Mark(facts.Now);
    return !facts.InputEmpty;
}

TShakeVerdict DecideShake(TTickGate& lastShake, platform::Tick now, bool peerKnown, uint8_t peerState)
{
    // The wait is asked before the peer, so TooSoon wins even when the peer is absent.
    if (!lastShake.Elapsed(now, kShakeIntervalMs))
        return TShakeVerdict::TooSoon;
    if (!peerKnown)
        return TShakeVerdict::NoPeer;
    if (peerState == stOffline || peerState == stHidden)
        return TShakeVerdict::PeerAbsent;
    lastShake.Mark(now);
    return TShakeVerdict::Shake;
}

bool ReceivedShakeDue(TTickGate& lastReceived, platform::Tick now)
{
    // A shake that is not shown leaves the mark alone, so a steady stream of them still shows one
    // every five minutes.
    if (!lastReceived.Elapsed(now, kShakeIntervalMs))
        return false;
    lastReceived.Mark(now);
    return true;
}

bool IsLinkKindCommand(std::u16string_view plainText)
{
    static constexpr std::u16string_view kCommand = u"/p2ptype";
    // The whole input must be the command, since nothing is trimmed: a blank before or after it
    // makes it ordinary text. Only A to Z are folded below.
    if (plainText.size() != kCommand.size())
        return false;
    for (size_t i = 0; i < kCommand.size(); ++i) {
        char16_t c = plainText[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kCommand[i])
            return false;
    }
    return true;
}

} // namespace talvane::conversation

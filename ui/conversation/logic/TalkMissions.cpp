#include "ui/conversation/logic/TalkMissions.h"

#include "core/chat/HtmlEscape.h"

namespace talvane::conversation {

namespace {

const TTalkKindTraits kAudio { TLinkWord::AHCancel, TLinkWord::AHAccept, TLinkWord::AHDecline, TLinkWord::AHStop,
    "Audio.png", "AudioClose.png", "StrInviteUserAudioTalkWait", "StrInviteYouVAudioTalk", "StrBasedingUserAudioTalk",
    "StrAtUserToAudioTalk", "StrAcceptedAudioTalk", "StrEndAudioTalk", "StrEndAudioTalk", "StrCancelAudioTalk" };
const TTalkKindTraits kVideo { TLinkWord::VHCancel, TLinkWord::VHAccept, TLinkWord::VHDecline, TLinkWord::VHStop,
    "Video.png", "VideoClose.png", "StrInviteUserVideoTalkWait", "StrInviteYouVideoTalk", "StrBasedingUserVideoTalk",
    "StrAtUserToVideoTalk", "StrAcceptedVideoTalk", "StrRefuseVideoTalk", "StrEndVideoTalk", "StrCancelVideoTalk" };

} // namespace

const TTalkKindTraits& TraitsOf(TTalkKind kind) { return kind == TTalkKind::Audio ? kAudio : kVideo; }

std::string FormatPieces(std::string_view text, const std::vector<std::string>& pieces)
{
    std::string out;
    size_t piece = 0, from = 0;
    for (size_t at; (at = text.find("%s", from)) != std::string_view::npos; from = at + 2) {
        out += HtmlText(text.substr(from, at - from));
        if (piece < pieces.size())
            out += pieces[piece];
        ++piece;
    }
    out += HtmlText(text.substr(from));
    return out;
}

std::vector<std::string> LinkPieces(TLinkWord word, std::string_view missionId)
{
    return { "<a href=\"" + HtmlAttribute(MissionHref(word, missionId)) + "\" title=\"", "\">", "</a> " };
}

TTalkMission::TTalkMission(TTalkKind kind, std::string missionId, bool bySelf, std::string peerName,
    IMissionView& view, const TMissionTexts& texts, std::string imagesFolder)
    : kind_(kind)
    , traits_(TraitsOf(kind))
    , id_(std::move(missionId))
    , bySelf_(bySelf)
    , peerName_(std::move(peerName))
    , view_(view)
    , texts_(texts)
    , images_(std::move(imagesFolder))
{
    std::string html = MissionBlockOpen(Icon(false), ImageIdOf(id_), 12, "texttop");
    html += "<span id=\"" + HtmlAttribute(ActionIdOf(id_)) + "\">";
    if (bySelf_) {
        std::vector<std::string> pieces { HtmlText(peerName_) };
        for (std::string& p : LinkPieces(traits_.Cancel, id_))
            pieces.push_back(std::move(p));
        html += FormatPieces(texts_[traits_.InviterText], pieces);
    } else {
        std::vector<std::string> pieces = LinkPieces(traits_.Accept, id_);
        for (std::string& p : LinkPieces(traits_.Decline, id_))
            pieces.push_back(std::move(p));
        html += HtmlText(peerName_) + " " + FormatPieces(texts_[traits_.InviteeText], pieces);
    }
    html += "</span>" + MissionBlockClose();
    view_.AppendHtml(html);
}

std::string TTalkMission::Icon(bool closed) const { return images_ + (closed ? traits_.ClosedIcon : traits_.Icon); }

void TTalkMission::Notice(const char* color, bool closedIcon, const char* textKey)
{
    view_.AppendHtml(MissionNoticeHtml(color, Icon(closedIcon), "texttop", peerName_, HtmlText(texts_[textKey]) + "."));
}

void TTalkMission::ShowAccepted()
{
    if (Ended())
        return;
    accepted_ = true;
    state_ = TState::Accepted;
    std::vector<std::string> pieces { HtmlText(peerName_) };
    for (std::string& p : LinkPieces(traits_.Stop, id_))
        pieces.push_back(std::move(p));
    pieces.pop_back();
    view_.SetInnerHtml(ActionIdOf(id_), FormatPieces(texts_[traits_.ConnectingText], pieces) + "</a> .");
    if (bySelf_)
        Notice("#888888", false, traits_.AcceptedNotice);
    view_.Attention();
}

void TTalkMission::ShowNoCamera()
{
    if (kind_ != TTalkKind::Video || Ended())
        return;
    view_.AppendHtml(MissionNoticeHtml("#888888", Icon(false), "texttop", "", HtmlText(texts_["StrNoCameraForVideoTalk"]) + "."));
    view_.Attention();
}

void TTalkMission::ShowTalking()
{
    if (Ended())
        return;
    accepted_ = true;
    state_ = TState::Talking;
    std::vector<std::string> pieces { HtmlText(peerName_) };
    for (std::string& p : LinkPieces(traits_.Stop, id_))
        pieces.push_back(std::move(p));
    pieces.pop_back();
    view_.SetInnerHtml(ActionIdOf(id_), FormatPieces(texts_[traits_.TalkingText], pieces) + "</a> .");
}

void TTalkMission::ShowDeclined()
{
    if (Ended())
        return;
    state_ = TState::Declined;
    view_.SetPicture(ImageIdOf(id_), Icon(true));
    if (bySelf_) {
        view_.EndBlock(ActionIdOf(id_), texts_["StrRefuseAfterwards"]);
        Notice("#990000", true, traits_.DeclinedNotice);
    } else {
        view_.EndBlock(ActionIdOf(id_), texts_["StrRefuse"]);
    }
    view_.Attention();
}

void TTalkMission::ShowEnded(bool bySelf)
{
    if (Ended())
        return;
    state_ = TState::Ended;
    if (!bySelf)
        Notice("#888888", true, traits_.EndedNotice);
    view_.EndBlock(ActionIdOf(id_), texts_["StrEnd"]);
    view_.Attention();
}

void TTalkMission::ShowCancelled()
{
    if (Ended())
        return;
    state_ = TState::Cancelled;
    view_.SetPicture(ImageIdOf(id_), Icon(true));
    view_.EndBlock(ActionIdOf(id_), texts_.StrCancel);
    if (!bySelf_)
        Notice("#990000", true, traits_.CancelledNotice);
    view_.Attention();
}

void TTalkMission::CloseForNewInvitation()
{
    if (accepted_)
        ShowEnded(true);
    else if (bySelf_)
        ShowCancelled();
    else
        ShowDeclined();
}

} // namespace talvane::conversation

// The set-up video and audio talks share.
#include "core/talks/TalkSetup.h"
#include "platform/Log.h"

#include "platform/MainThread.h"

namespace talvane {

TTalk::TTalk(TTalkFamily& family, std::string loginName, bool isRequester)
    : Kind(family.Kind())
    , LoginName(std::move(loginName))
    , Family(family)
    , IsRequester(isRequester)
{
}

void TTalk::Send(std::vector<uint8_t> frame) { Family.Host().Send(std::move(frame)); }

void TTalk::SendRequest()
{
    // For a blacklisted peer neither the frame nor the event goes out, and the caller gets no sign
    // of it.
    if (Family.Host().IsBlacklisted(LoginName)) return;
    Send(TFrameWriter(Kind.Request).ShortString(LoginName).Finish());
    FireTalkEvent(Family.Events().SendedRequest, LoginName);
}

bool TTalk::SendAnswer(bool accept)
{
    // The other talks end before the acceptance is sent. If ending them throws, that is only
    // logged and the peer still gets its answer.
    if (accept) {
        try {
            Family.EndTalksExcept(LoginName);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "talk", "ending the other talks before an acceptance");
        }
    }
    Send(TFrameWriter(Kind.Response).ShortString(LoginName).Byte(accept ? 1 : 0).Finish());
    Accepted = accept;
    Refused = !accept;
    try {
        FireTalkEvent(Family.Events().GettedResponse, LoginName, accept);
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "talk", "response event of a talk");
    }
    // Freed is read after the event has run, so if the talk was freed meanwhile, even an
    // acceptance returns false and the caller must not go on with the set-up.
    return accept && !Freed;
}

void TTalk::Cancel()
{
    Send(TFrameWriter(Kind.Cancel).ShortString(LoginName).Finish());
    // Set before the event fires, so a handler already sees the talk as cancelled; an exception
    // from the handler reaches the caller, unlike in SendAnswer.
    Cancelled = true;
    FireTalkEvent(Family.Events().GettedCancel, LoginName);
}

void TTalk::Stop()
{
    Send(TFrameWriter(Kind.Stop).ShortString(LoginName).Finish());
    Stopped = true;
    FireTalkEvent(Family.Events().GettedStop, LoginName, true);
}

void TTalk::OpenBoxThen(uint32_t waitMs, std::function<void()> then)
{
    OpeningBox = true;
    Box = Family.Boxes().CreateBox(LoginName, false, true);
    if (!Box) {
        // Without a box the continuation runs at once, inside this call, with OpeningBox still
        // true; BoxOpened then returns false because Box is null.
        then();
        return;
    }
    Box->WhenDirectOrAfter(waitMs, std::move(then));
}

// True at most once per OpenBoxThen: the first success clears OpeningBox, so a repeated call
// returns false.
bool TTalk::BoxOpened()
{
    if (!OpeningBox || !Box || Freed) return false;
    OpeningBox = false;
    try {
        if (Box->Mode() != bmServer) Box->SetNoDelay(1);
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "talk", "direct-link options of a talk box");
    }
    return true;
}

void TTalk::BindBox(uint32_t boxID)
{
    Box = Family.Boxes().FindBox(boxID, LoginName);
    try {
        if (Box && Box->Mode() != bmServer) Box->SetNoDelay(1);
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "talk", "direct-link options of a talk box");
    }
}

void TTalk::SendConnectedNotice()
{
    if (Box) Send(TFrameWriter(Kind.Connected).ShortString(LoginName).U32(Box->BoxID).Finish());
}

void TTalk::ReleaseBox()
{
    // Cleared first, so a continuation that arrives late gets false from BoxOpened.
    OpeningBox = false;
    try {
        // The local copy keeps the box alive through FreeBox, even if Box is reset during that
        // call.
        if (TPtoPBoxPtr box = Box) Family.Boxes().FreeBox(box);
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "talk", "freeing the box of a talk");
    }
    Box.reset();
}

} // namespace talvane

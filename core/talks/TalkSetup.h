// What video and audio talks share: the talk's identity and flags, the set-up messages over
// the server connection (request, response, cancel, stop, connected), the peer box one side
// opens and the other binds, and the registry of one family with its rules for a second
// invitation to the same peer, for answers, and for ending the talks with other peers.
//
// Threads: everything here runs on the main thread; the registry's changes and handlers
// assert it in debug builds.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/net/ServerDispatcher.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "core/streams/TalvanePtoPBox.h"
#include "core/contacts/TalvaneLists.h"

namespace talvane {

// What the talks of one client need of its session. The client fills these in; tests may
// give a session of their own. Empty functions count as "nothing there". Main thread unless
// said otherwise.
struct TTalkHost {
    // Sends a complete frame on the server connection (nothing without one).
    std::function<void(std::vector<uint8_t> Frame)> SendToServer;
    // The server connection is up.
    std::function<bool()> Connected;
    // The login is on the session's blacklist.
    std::function<bool(const std::string& Login)> Blacklisted;
    // The devices chosen in the media settings, read afresh each time a talk opens them
    // (problems give index 0).
    struct TDevices {
        int Video = 0, Microphone = 0, Speaker = 0;
    };
    std::function<TDevices()> Devices;
    // A camera is there to capture from. Any thread.
    std::function<bool()> CameraPresent;

    void Send(std::vector<uint8_t> frame) const
    {
        if (SendToServer) SendToServer(std::move(frame));
    }
    bool IsConnected() const { return Connected && Connected(); }
    bool IsBlacklisted(const std::string& login) const { return Blacklisted && Blacklisted(login); }
    TDevices ReadDevices() const { return Devices ? Devices() : TDevices {}; }
    bool HasCamera() const { return CameraPresent && CameraPresent(); }
};

// The events every family of talks fires (the client's events of that family). Main
// thread; an empty one fires nothing.
struct TTalkEvents {
    std::function<void(const std::string& Login)> SendedRequest;
    std::function<void(const std::string& Login)> GettedRequest;
    std::function<void(const std::string& Login, bool Accepted)> GettedResponse;
    std::function<void(const std::string& Login)> GettedCancel;
    std::function<void(const std::string& Login, bool IsStopper)> GettedStop;
};

// Fires an event of a talk when it is set.
template <class TEvent, class... Args>
void FireTalkEvent(const TEvent& event, Args&&... args)
{
    if (event) event(std::forward<Args>(args)...);
}

// One family of talks: its message types.
struct TTalkKind {
    uint8_t Request, Response, Cancel, Stop, Connected;
};

// What a talk needs of its registry: the session, the boxes, the family's frames and events,
// and the rule of one talk of a family at a time. The registries derive from it.
class TTalkFamily {
public:
    TTalkFamily(TPtoPBoxList& boxes, TTalkHost host, const TTalkKind& kind)
        : boxes_(boxes)
        , host_(std::move(host))
        , kind_(kind)
    {
    }
    TTalkFamily(const TTalkFamily&) = delete;
    TTalkFamily& operator=(const TTalkFamily&) = delete;

    TPtoPBoxList& Boxes() const { return boxes_; }
    const TTalkHost& Host() const { return host_; }
    const TTalkKind& Kind() const { return kind_; }
    virtual const TTalkEvents& Events() const = 0;
    // Ends every talk of this family but the one with keepLoginName.
    virtual void EndTalksExcept(const std::string& keepLoginName) = 0;

protected:
    ~TTalkFamily() = default;

private:
    TPtoPBoxList& boxes_;
    TTalkHost host_;
    const TTalkKind& kind_;
};

class TTalk {
public:
    TTalk(TTalkFamily& family, std::string loginName, bool isRequester);
    virtual ~TTalk() = default;
    TTalk(const TTalk&) = delete;
    TTalk& operator=(const TTalk&) = delete;

    const TTalkKind& Kind;
    const std::string LoginName;
    TPtoPBoxPtr Box;
    TTalkFamily& Family;
    const bool IsRequester;
    bool Cancelled = false, Accepted = false, Refused = false, Stopped = false;
    bool OpeningBox = false;   // this side waits for its new box to go direct
    bool Freed = false;        // left the registry; kept alive only by running calls

    // A complete frame on the server connection.
    void Send(std::vector<uint8_t> frame);
    // The invitation: nothing at all to a blacklisted peer.
    void SendRequest();
    // Sends the answer and records it, then fires the response event (a raising handler is
    // ignored). An acceptance first ends the other talks of its kind, so their stops leave
    // before it. True when the talk goes on: accepted and not freed by the handler.
    bool SendAnswer(bool accept);
    void Cancel();
    void Stop();
    // The answering side: makes this side's box and runs then on the main thread once it
    // went direct or waitMs passed (at once without a box); then calls BoxOpened.
    void OpenBoxThen(uint32_t waitMs, std::function<void()> then);
    // True when the talk goes on with its box (not freed or ended meanwhile); a direct link
    // then sends without delay.
    bool BoxOpened();
    // The inviting side: the peer's box by its ID (null when there is none).
    void BindBox(uint32_t boxID);
    // The connected notice with this side's box ID.
    void SendConnectedNotice();
    // Frees the talk's box (a peer box is the talk's own) and forgets it. Never throws.
    void ReleaseBox();
};

// The registry of one family: TFamily (the derived class) provides Free(talk), which takes the
// talk out with Unregister and releases what it holds, and AnswerAccepted(talk), what the
// inviting side does when the peer accepts; TTalkT is made with the TFamily.
template <class TFamily, class TTalkT>
class TTalkRegistry : public TTalkFamily {
public:
    // Boxes: the client's box list (outlives the registry).
    TTalkRegistry(TPtoPBoxList& boxes, TTalkHost host, const TTalkKind& kind)
        : TTalkFamily(boxes, std::move(host), kind)
    {
    }

    std::shared_ptr<TTalkT> Find(const std::string& loginName) const
    {
        for (const auto& t : talks_)
            if (SameText(t->LoginName, loginName)) return t;
        return nullptr;
    }
    std::vector<std::shared_ptr<TTalkT>> Talks() const { return talks_; }

    // Frees an older talk with the same peer (firing its cancel event, or its stop event once
    // accepted, when it was the inviting side), registers the new one and, inviting, sends
    // the request.
    std::shared_ptr<TTalkT> Create(const std::string& loginName, bool isRequester)
    {
        platform::AssertMainThread();
        if (auto old = Find(loginName)) {
            const bool wasRequester = old->IsRequester, accepted = old->Accepted;
            Family().Free(old);
            if (wasRequester) {
                if (accepted)
                    FireTalkEvent(Events().GettedStop, loginName, true);
                else
                    FireTalkEvent(Events().GettedCancel, loginName);
            }
        }
        auto talk = std::make_shared<TTalkT>(Family(), loginName, isRequester);
        talks_.push_back(talk);
        if (isRequester) talk->SendRequest();
        return talk;
    }

    void FreeAll()
    {
        platform::AssertMainThread();
        // Free takes the talk out of talks_: it gets its own reference, not one into the
        // vector it erases from.
        while (!talks_.empty()) {
            const std::shared_ptr<TTalkT> last = talks_.back();
            Family().Free(last);
        }
    }

    // Every talk with another peer, last registered first: accepted ones are stopped,
    // invitations cancelled or refused, each with a word to the peer while the link is up.
    void EndTalksExcept(const std::string& keepLoginName) override
    {
        platform::AssertMainThread();
        auto talks = talks_;
        for (auto it = talks.rbegin(); it != talks.rend(); ++it) {
            auto t = *it;
            if (SameText(t->LoginName, keepLoginName) || t->Freed) continue;
            try {
                if (!Host().IsConnected())
                    ;   // the link is gone: the peer's server tells it
                else if (t->Accepted)
                    t->Stop();
                else if (t->IsRequester)
                    t->Cancel();
                else
                    t->Send(TFrameWriter(Kind().Response).ShortString(t->LoginName).Byte(0).Finish());
            } catch (...) {
                platform::LogCaught(platform::LogLevel::Warning, "talk", "declining a talk that was replaced");
            }
            Family().Free(t);
        }
    }

    // ---- the set-up handlers on the server connection ----
    void HandleRequest(const TFrame& f)
    {
        platform::AssertMainThread();
        auto r = f.Reader();
        std::string login = r.ShortString();
        if (Host().IsBlacklisted(login)) return;
        Create(login, false);
        FireTalkEvent(Events().GettedRequest, login);
    }
    // The answer to this side's invitation: recorded and reported; a refusal frees the talk.
    void HandleResponse(const TFrame& f)
    {
        platform::AssertMainThread();
        auto r = f.Reader();
        std::string login = r.ShortString();
        const bool accepted = r.Byte() == 1;
        auto t = Find(login);
        if (!t || !t->IsRequester) return;
        t->Accepted = accepted;
        t->Refused = !accepted;
        try {
            FireTalkEvent(Events().GettedResponse, login, accepted);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "talk", "response event of a talk");
        }
        if (t->Freed) return;   // the event's handler ended it
        if (accepted)
            Family().AnswerAccepted(t);
        else
            Family().Free(t);
    }
    // The accepted talk a connected notice is for (null when there is none), and the box ID
    // it names.
    std::shared_ptr<TTalkT> ConnectedTalk(const TFrame& f, uint32_t& boxID) const
    {
        auto r = f.Reader();
        std::string login = r.ShortString();
        boxID = r.U32();
        auto t = Find(login);
        return t && t->Accepted ? t : nullptr;
    }
    void HandleCancel(const TFrame& f)
    {
        platform::AssertMainThread();
        auto r = f.Reader();
        std::string login = r.ShortString();
        auto t = Find(login);
        if (!t) return;
        t->Cancelled = true;
        Family().Free(t);
        FireTalkEvent(Events().GettedCancel, login);
    }
    void HandleStop(const TFrame& f)
    {
        platform::AssertMainThread();
        auto r = f.Reader();
        std::string login = r.ShortString();
        auto t = Find(login);
        if (!t) return;
        Family().Free(t);
        FireTalkEvent(Events().GettedStop, login, false);
    }

protected:
    ~TTalkRegistry() = default;
    // Takes the talk out of the registry; false when it was out already. Free's first step.
    bool Unregister(const std::shared_ptr<TTalkT>& talk)
    {
        platform::AssertMainThread();
        if (!talk || talk->Freed) return false;
        talk->Freed = true;
        std::erase(talks_, talk);
        return true;
    }
    std::vector<std::shared_ptr<TTalkT>> talks_;

private:
    TFamily& Family() { return static_cast<TFamily&>(*this); }
};

} // namespace talvane

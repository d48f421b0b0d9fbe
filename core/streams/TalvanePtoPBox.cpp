/*
 * Carries frames to a peer through the server until a direct TCP link is accepted, and through the
 * server again when that link ends. Offers exchanged over the server tell each side the other's
 * box ID, addresses and ports; a connect thread then tries them, and a hello answered by an
 * acceptance makes the link the box's path. Each box guards its mode and links with its own lock,
 * while the list guards membership with another. Frames from direct links are cut from the receive
 * buffer and passed to the handler of their type. A freed box leaves the list first and is torn
 * down once no send holds it.
 */
#include "core/streams/TalvanePtoPBox.h"

#include "core/contacts/TalvaneLists.h"
#include "core/users/TalvaneUser.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Tick.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <sys/random.h>

namespace talvane {

namespace {

// Splits at commas, trims blanks and tabs, and leaves out empty items: "a, ,b" gives "a" and "b",
// and an empty text gives an empty list.
std::vector<std::string> SplitAddresses(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // The last item ends at text.size(), which puts start one past it and ends the loop. For "a,b"
    // (size 3), start goes 0, 2, 4.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string item = text.substr(start, comma - start);
        // An item of blanks alone finds no other character, so this erases all of it. The next
        // line then computes npos + 1, which is 0, and erases nothing more.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty())
            out.push_back(item);
        start = comma + 1;
    }
    return out;
}

std::string JoinAddresses(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += ',';
        out += item;
    }
    return out;
}

// The caller has checked that length is valid and that the whole frame is buffered. The body gets
// length minus the header size, which may be 0.
TFrame TakeFrame(TSocketReceiveBuffer& buffer, int length)
{
    TFrame frame;
    uint8_t header[kFrameHeaderSize];
    buffer.PeekData(header, 0, kFrameHeaderSize);
    frame.Type = header[0];
    frame.Body.resize(static_cast<size_t>(length - kFrameHeaderSize));
    // A null destination drops the bytes: the header was read by the peek above and must leave the
    // buffer before the body is taken.
    buffer.ReadData(nullptr, 0, kFrameHeaderSize);
    if (!frame.Body.empty())
        buffer.ReadData(frame.Body.data(), 0, static_cast<int>(frame.Body.size()));
    return frame;
}

void LogDropped(const std::string& why)
{
    platform::Log(platform::LogLevel::Warning, "box", "link frame dropped: " + why);
}

std::string TypeText(uint8_t type) { return "type " + std::to_string(type); }

// Types that only the box itself handles on a direct link.
bool IsBoxLinkType(uint8_t type)
{
    return type == mtBoxTCPHello || type == mtBoxTCPAccepted || type == mtBoxKeepAlive;
}

} // namespace

// Returns a random ID that is not 0, since 0 in PeerBoxID means that the peer's box is not known
// yet. The pool belongs to the calling thread, so no lock is needed.
uint32_t RandomId32()
{
    // Drawn from the system's random source 64 at a time: a folder transfer takes one per
    // file.
    static thread_local uint32_t pool[64];
    static thread_local size_t left = 0;
    for (;;) {
        if (left == 0) {
            // One call fills 64 values of 4 bytes, 256 bytes in all. A failed or short read leaves
            // the pool unused and yields a single value from the generator below.
            if (::getrandom(pool, sizeof pool, 0) == static_cast<ssize_t>(sizeof pool)) {
                left = std::size(pool);
            } else {
                static thread_local std::mt19937 fallback(std::random_device {}());
                pool[0] = static_cast<uint32_t>(fallback());
                left = 1;
            }
        }
        const uint32_t value = pool[--left];
        // The slot is wiped as soon as its value is taken, so an ID in use does not linger in the
        // pool.
        pool[left] = 0;
        if (value != 0)
            return value;
    }
}

// The receiver reads the two IDs from its own side: PeerBoxID names the box it must find in its
// list, and OwnBoxID is compared with the peer's box that it learnt from the offer.
std::vector<uint8_t> BuildBoxTCPHello(const std::string& OwnLogin, uint32_t PeerBoxID, uint32_t OwnBoxID)
{
    return TFrameWriter(mtBoxTCPHello).ShortString(OwnLogin).U32(PeerBoxID).U32(OwnBoxID).Finish();
}

// Carries the accepting side's box ID, which the connecting side checks against the box it asked
// for.
std::vector<uint8_t> BuildBoxTCPAccepted(uint32_t OwnBoxID)
{
    return TFrameWriter(mtBoxTCPAccepted).U32(OwnBoxID).Finish();
}

std::vector<uint8_t> BuildBoxKeepAlive(uint32_t PeerBoxID, uint32_t OwnBoxID)
{
    return TFrameWriter(mtBoxKeepAlive).U32(PeerBoxID).U32(OwnBoxID).Finish();
}

// ---- the connect thread -------------------------------------------------------------

// The connect thread of one box, owned by the box: freeing the box stops it (a connect still
// waiting for the peer is cancelled). The thread holds the box, this state, its connection
// and a copy of the proxy settings, and reaches the box list only through its hand-off: the
// box's owner goes without waiting for it, and the pump joins it.
struct TTalvanePtoPBox::TConnectState {
    std::atomic<bool> stop { false };
    std::atomic<bool> again { false };   // a later offer asked for one more round
    std::atomic<bool> done { false };
    // Given to each Connect of the thread, so one Cancel from TearDown ends whichever attempt is
    // waiting.
    TConnectCancellerPtr cancel = std::make_shared<TConnectCanceller>();
    platform::OwnedThread thread;

    // The peer accepted the thread's connection. Kept once set: the box's mode may go back to
    // the server at once (a reset), and the link it got stays the box's all the same.
    bool Accepted()
    {
        std::lock_guard lock(mutex);
        return accepted;
    }
    void Accept()
    {
        {
            // Set under the mutex, so the waiting thread cannot test the flag, miss the change and
            // then go to sleep past the notification.
            std::lock_guard lock(mutex);
            accepted = true;
        }
        changed.notify_all();
    }
    // Wakes the thread's wait for an acceptance (a stop, a closed connection).
    void Wake()
    {
        { std::lock_guard lock(mutex); }
        // Passing through the mutex first means that the waiter either has yet to test its
        // condition and will see the change, or is already waiting and gets this notification.
        changed.notify_all();
    }

    // Guards accepted and serves the wait on changed. The other flags are atomic and may be set
    // without it.
    std::mutex mutex;
    std::condition_variable changed;
    bool accepted = false;
};

class TTryConnectThread {
public:
    static void Run(TPtoPBoxPtr box, std::shared_ptr<TTalvanePtoPBox::TConnectState> st,
        std::shared_ptr<TBlockingTCPClient> client, std::shared_ptr<const TProxy> proxy, std::string addresses,
        std::vector<uint16_t> ports, const platform::HandOffChannel& channel);
};

// Tries each address with each port until the peer accepts, the box goes or a stop is asked for.
// With a proxy set, a pair that fails is tried once more without it, so 2 addresses and 2 ports
// make 4 pairs and at most 8 connects a round. The arguments come by value, so the thread holds
// whatever it uses.
void TTryConnectThread::Run(TPtoPBoxPtr box, std::shared_ptr<TTalvanePtoPBox::TConnectState> st,
    std::shared_ptr<TBlockingTCPClient> client, std::shared_ptr<const TProxy> proxy, std::string addresses,
    std::vector<uint16_t> ports, const platform::HandOffChannel& channel)
{
    auto finished = [&] { return st->stop.load() || box->Destroying() || st->Accepted(); };
    try {
        bool round = true;
        while (round && !finished()) {
            // Cleared before the addresses are tried, not after: an offer that arrives during the
            // round sets it again and is seen at the round's end.
            st->again = false;
            for (const auto& address : SplitAddresses(addresses)) {
                for (uint16_t port : ports) {
                    if (finished())
                        goto done;
                    client->SetServerAddress(address);
                    client->SetServerPort(port);
                    // Assigned anew for each pair, because an earlier pair may have switched this
                    // connection to no proxy.
                    client->Proxy().Assign(*proxy);
                    bool connected = false;
                    try {
                        client->Connect(true, st->cancel);
                        connected = true;
                    } catch (...) {
                        platform::LogCaught(platform::LogLevel::Debug, "box",
                            "connect to " + box->PeerLogin + " at " + address + ":" + std::to_string(port));
                        // A proxy that cannot reach the peer may not be needed on a LAN.
                        if (client->Proxy().ProxyType() != ptNone) {
                            client->Proxy().SetProxyType(ptNone);
                            try {
                                client->Connect(true, st->cancel);
                                connected = true;
                            } catch (...) {
                                platform::LogCaught(platform::LogLevel::Debug, "box", "connect without the proxy");
                            }
                        }
                    }
                    if (!connected) {
                        // The failed connection is closed before the next pair sets another
                        // address on the same client.
                        client->Disconnect();
                        continue;
                    }
                    // Wait for the acceptance, a stop or the end of the connection. The time
                    // limit is read from the tick clock, which may be a test clock that wakes
                    // no one: it is looked at every 10 ms.
                    const platform::Tick start = platform::GetTickCount64();
                    {
                        std::unique_lock lock(st->mutex);
                        // A connection that the peer closes also counts as settled, so the thread
                        // moves to the next pair without using up the time limit. The condition
                        // runs with st->mutex held, which is why it reads accepted directly and
                        // does not call Accepted, which would lock again.
                        auto settled = [&] {
                            return st->accepted || st->stop.load() || box->Destroying() || !client->Connected();
                        };
                        while (!settled() && !platform::TickElapsed(platform::GetTickCount64(), start, TPtoPBoxList::kConnectWaitMs))
                            st->changed.wait_for(lock, std::chrono::milliseconds(10), settled);
                    }
                    if (finished())
                        goto done;
                    // No acceptance came for this pair. While the box still runs over the server,
                    // the connection is of no use and is closed before the next attempt.
                    if (box->Mode() == bmServer)
                        client->Disconnect();
                }
            }
            round = st->again.load();
            if (round) {
                // The offer that asked for another round has replaced the peer's addresses and
                // ports; both are copied under one hold so that they belong together.
                auto lock = box->Hold();
                addresses = box->peerAddresses_;
                ports = box->peerPorts_;
            }
        }
    done:;
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "box", "connect thread of a box to " + box->PeerLogin);
    }
    // Clean-up on the main thread: the box forgets this thread, and an outgoing connection
    // that did not become the box's link is closed and freed there.
    auto finish = [&] {
        {
            auto lock = box->Hold();
            // Compared with this thread's own state, so that a later connect thread's entry is not
            // cleared by an earlier one.
            if (box->connect_ == st)
                box->connect_.reset();
            // An accepted client stays even if the mode has already gone back to the server, and a
            // client that the box has since replaced is not touched.
            if (!st->Accepted() && box->mode_ != bmTCPOut && box->tcpClient_ == client)
                box->tcpClient_.reset();
        }
        client.reset();
        st->done = true;
        platform::WakeMainThread();
    };
    // When the main thread no longer takes the call, the clean-up runs here. The box's lock covers
    // the fields it changes either way.
    if (!channel.Synchronize(finish))
        finish();
    // Released after the clean-up, which still uses the box.
    box.reset();
}

// ---- TTalvanePtoPBox ----------------------------------------------------------------

TTalvanePtoPBox::TTalvanePtoPBox(TPtoPBoxList& List, uint32_t Id, std::string PeerLogin, bool IsUserBox, bool Initiator)
    : BoxID(Id)
    , Initiator(Initiator)
    , IsUserBox(IsUserBox)
    , PeerLogin(std::move(PeerLogin))
    , list_(List)
{
    // Counted from the creation, so the first keep-alive is due one full interval later and not at
    // the first check.
    lastKeepAliveTick_ = platform::GetTickCount64();
}

TTalvanePtoPBox::~TTalvanePtoPBox() = default;

// This and the getters below return copies made under the box's lock, so a caller on another
// thread never holds a reference into changing data. The lock is recursive, so they may also be
// called while the box is held.
TTalvanePtoPBoxMode TTalvanePtoPBox::Mode() const
{
    auto lock = Hold();
    return mode_;
}

std::string TTalvanePtoPBox::PeerAddress() const
{
    auto lock = Hold();
    return peerAddress_;
}

int TTalvanePtoPBox::PeerPort() const
{
    auto lock = Hold();
    return peerPort_;
}

std::string TTalvanePtoPBox::PeerAddresses() const
{
    auto lock = Hold();
    return peerAddresses_;
}

std::vector<uint16_t> TTalvanePtoPBox::PeerPorts() const
{
    auto lock = Hold();
    return peerPorts_;
}

// Stays true until the thread's clean-up has run, so it can still be true for a moment after the
// peer accepted.
bool TTalvanePtoPBox::TryConnectRunning() const
{
    auto lock = Hold();
    return connect_ != nullptr;
}

// The mode changes under the lock, but OnChange runs after its release, so this call does not hold
// the box while the handler works. OnChange runs on each call, even when the value is the same as
// before, and on the caller's thread.
void TTalvanePtoPBox::SetMode(TTalvanePtoPBoxMode Value)
{
    {
        auto lock = Hold();
        mode_ = Value;
    }
    // Called through a copy, so a handler that replaces or clears OnChange does not destroy the
    // function it is running in.
    auto handler = OnChange;
    if (handler)
        handler(*this);
    // Going back to the server wakes no one: those waiters go on until a direct link or their time
    // limit.
    if (Value != bmServer)
        WakeWaiters();
}

// One pending call of WhenDirectOrAfter. Both the timer and a mode change can end it, and Done
// makes sure that Then runs once.
struct TTalvanePtoPBox::TModeWaiter {
    std::function<void()> Then;
    platform::MainThreadTimer Timer;
    bool Done = false;
};

// Runs Then once, on the main thread: when the box gets a direct link, or after WaitMs at the
// latest. It may run before this returns, so the caller must be ready for it. Then is not told
// which of the two happened and has to look at the mode itself.
void TTalvanePtoPBox::WhenDirectOrAfter(uint32_t WaitMs, std::function<void()> Then)
{
    platform::AssertMainThread();
    auto w = std::make_shared<TModeWaiter>();
    w->Then = std::move(Then);
    // The timer sits inside the waiter and holds this function, so a strong pointer to the waiter
    // would keep it alive for good. The box is held weakly too, so a wait does not prolong its
    // life.
    std::weak_ptr<TTalvanePtoPBox> weak = weak_from_this();
    std::weak_ptr<TModeWaiter> weakWaiter = w;
    auto fire = [weak, weakWaiter] {
        auto w = weakWaiter.lock();
        if (!w || w->Done)
            return;
        // Marked before Then runs, so a wake-up that Then itself causes finds the waiter finished.
        w->Done = true;
        w->Timer.Stop();
        if (auto box = weak.lock()) {
            auto& list = box->waiters_;
            list.erase(std::remove(list.begin(), list.end(), w), list.end());
        }
        if (w->Then)
            w->Then();
    };
    // Nothing to wait for: Then runs at once, as a wait that ends at its first check did.
    if (destroying_ || Mode() != bmServer || WaitMs == 0) {
        w->Done = true;
        if (w->Then)
            w->Then();
        return;
    }
    w->Timer.Start(WaitMs, fire);
    // The box's list holds the lasting reference to the waiter, and with it the running timer.
    waiters_.push_back(std::move(w));
}

void TTalvanePtoPBox::WakeWaiters()
{
    // Any thread: the waiters run on the main thread.
    std::weak_ptr<TTalvanePtoPBox> weak = weak_from_this();
    platform::Queue([weak] {
        auto box = weak.lock();
        if (!box)
            return;
        // Goes through a copy, because Then may add waiters or end others. One added meanwhile is
        // not called in this pass, and one ended meanwhile is skipped by its Done flag.
        for (auto& w : std::vector<std::shared_ptr<TModeWaiter>>(box->waiters_)) {
            if (w->Done)
                continue;
            w->Done = true;
            w->Timer.Stop();
            auto& list = box->waiters_;
            list.erase(std::remove(list.begin(), list.end(), w), list.end());
            if (w->Then)
                w->Then();
        }
    });
}

// Leaves the caller's bytes as they were, whatever path they take.
void TTalvanePtoPBox::SendData(const void* Data, int Len)
{
    SendBytes(static_cast<const uint8_t*>(Data), Len, nullptr);
}

// Saves the copy on the server path by giving up the buffer: its content may be changed on return
// and must not be sent again.
void TTalvanePtoPBox::SendOwnData(std::vector<uint8_t>& Frames)
{
    SendBytes(Frames.data(), static_cast<int>(Frames.size()), Frames.data());
}

// Picks the path by the mode and holds the box for the whole send, so frames from several threads
// do not mix and the link cannot be taken away in the middle. Empty input, a box to oneself and a
// box being freed drop the bytes without a report.
void TTalvanePtoPBox::SendBytes(const uint8_t* bytes, int Len, uint8_t* own)
{
    if (!bytes || Len <= 0 || inert_ || destroying_)
        return;
    auto lock = Hold();
    // Looked at again under the lock: Destroy sets it and then looks whether a send holds the
    // lock, so a send thread that holds the box never reaches the list (and the session behind
    // it) once the box's teardown has begun.
    if (destroying_)
        return;
    // A peer that stopped reading never keeps the windows' thread: its sends wait for room
    // only briefly, and any send gives up when the windows' thread needs the box.
    TSendBoundScope bound(platform::IsMainThread() ? kUiWaitMs : -1, &abandonSends_);
    // The server's send enciphers in place: the caller's own bytes serve when it gave them up.
    if (own && mode_ == bmServer) {
        if (list_.Host().SendToServer)
            list_.Host().SendToServer(own, Len);
        return;
    }
    // A link that fails hands the bytes to the server as they were: it works on a copy.
    std::vector<uint8_t> copy(bytes, bytes + Len);
    // The mode alone is not enough: the link may just have been cleared while the mode still names
    // it, and then the bytes go on to the server below.
    if (mode_ == bmTCPIn && inboundLink_) {
        if (inboundLink_->Send(copy.data(), Len))
            return;
        copy.assign(bytes, bytes + Len);   // a hook may have changed it in place
    } else if (mode_ == bmTCPOut && tcpClient_ && tcpClient_->Connected()) {
        if (tcpClient_->Send(copy.data(), Len))
            return;
        copy.assign(bytes, bytes + Len);
    }
    // bmServer, a direct link that was just cleared, or one that failed (it closes; the box
    // falls back once its end is reported): the server carries it, unless the box is going.
    if (destroying_)
        return;
    if (list_.Host().SendToServer)
        list_.Host().SendToServer(copy.data(), Len);
}

// Takes the box's lock. A worker thread waits as long as it takes. The main thread waits
// kUiWaitMs, then tells the send in progress to give up and waits for it to let go.
std::unique_lock<std::recursive_timed_mutex> TTalvanePtoPBox::Hold() const
{
    std::unique_lock lock(Lock, std::defer_lock);
    if (!platform::IsMainThread() || lock.try_lock_for(std::chrono::milliseconds(kUiWaitMs))) {
        // A worker thread passed the test above without trying the lock and takes it here; the
        // main thread already has it.
        if (!lock.owns_lock())
            lock.lock();
        return lock;
    }
    // A worker thread's send holds the box while its peer takes nothing: it gives up (its
    // link closes) rather than keep this thread.
    abandonSends_ = true;
    platform::Log(platform::LogLevel::Warning, "box", "a send to " + PeerLogin + " held the box past "
        + std::to_string(kUiWaitMs) + " ms: its direct link is given up");
    lock.lock();
    // The request was meant for the send that was in the way, so later sends must not see it. On a
    // box being freed it stays set, so that each remaining send gives up.
    if (!destroying_)
        abandonSends_ = false;
    return lock;
}

void TTalvanePtoPBox::SendKeepAlive()
{
    if (inert_ || destroying_ || Mode() == bmServer)
        return;
    const platform::Tick now = platform::GetTickCount64();
    // At or below the interval, nothing is sent. The server path needs no keep-alive from the box
    // and was ruled out above.
    if (platform::TickDiff(now, lastKeepAliveTick_) <= TPtoPBoxList::kKeepAliveIntervalMs)
        return;
    SendData(BuildBoxKeepAlive(PeerBoxID, BoxID));
    lastKeepAliveTick_ = now;
}

// Goes back to the server first and then tells the peer, so this side's own frames no longer
// depend on the link when the peer hears of it. The peer finds its box by the PeerBoxID in the
// frame.
void TTalvanePtoPBox::ResetToServer()
{
    SetMode(bmServer);
    if (inert_ || destroying_ || !list_.Host().SendToServer)
        return;
    auto frame = TFrameWriter(mtBoxReset).ShortString(PeerLogin).U32(PeerBoxID).U32(BoxID).Finish();
    list_.Host().SendToServer(frame.data(), static_cast<int>(frame.size()));
}

// Sends this side's addresses and listening ports to the peer through the server. With no open
// port the peer could not connect, so no offer leaves; none goes to the own login either.
void TTalvanePtoPBox::SendBoxTCPOffer()
{
    if (inert_ || destroying_ || !list_.Host().SendToServer)
        return;
    std::vector<uint16_t> ports;
    if (list_.Host().ListenPorts)
        ports = list_.Host().ListenPorts();
    if (ports.empty())
        return;
    // The number of ports travels in one byte, so those past the 255th are left out.
    if (ports.size() > 255)
        ports.resize(255);
    const std::string own = list_.Host().OwnLoginName ? list_.Host().OwnLoginName() : std::string();
    if (SameText(PeerLogin, own))
        return;
    auto addresses = SplitAddresses(list_.Host().LocalAddresses ? list_.Host().LocalAddresses() : GetLocalIPAddresses());
    const std::string serverLocal = list_.Host().ServerLocalAddress ? list_.Host().ServerLocalAddress() : std::string();
    // The interface that reaches the server is the one most likely to reach the peer.
    if (!serverLocal.empty()) {
        // Moved to the front if it is in the list, and not added if it is missing: a, b, c with b
        // facing the server becomes b, a, c.
        auto it = std::find(addresses.begin(), addresses.end(), serverLocal);
        if (it != addresses.end() && it != addresses.begin()) {
            addresses.erase(std::remove(addresses.begin(), addresses.end(), serverLocal), addresses.end());
            addresses.insert(addresses.begin(), serverLocal);
        }
    }
    std::string list = JoinAddresses(addresses);
    // The length of a short string is limited, so addresses are dropped from the end, where the
    // less likely ones stand. An empty list fits, so the loop ends.
    while (list.size() > kMaxShortString) {
        addresses.pop_back();
        list = JoinAddresses(addresses);
    }
    TFrameWriter w(mtBoxTCPOffer);
    w.ShortString(PeerLogin).U32(BoxID);
    // 1 marks the first offer, which cannot name the peer's box yet. 0 marks an answer and is
    // followed by the ID of the box it answers; HandleBoxTCPOffer reads that field only then.
    if (Initiator)
        w.Byte(1);
    else
        w.Byte(0).U32(PeerBoxID);
    w.ShortStringRaw(list).Byte(static_cast<uint8_t>(ports.size()));
    for (uint16_t port : ports)
        w.U16(port);
    w.Bool(IsUserBox);
    auto frame = w.Finish();
    list_.Host().SendToServer(frame.data(), static_cast<int>(frame.size()));
}

// Gives the box's one outgoing connection and makes it when there is none, so repeated offers
// reuse the same client.
std::shared_ptr<TBlockingTCPClient> TTalvanePtoPBox::EnsureTCPClient()
{
    auto lock = Hold();
    if (tcpClient_)
        return tcpClient_;
    auto client = std::make_shared<TBlockingTCPClient>();
    client->SetSyncEvents(IsUserBox);
    client->SetSendStallLimit(kDirectSendStallMs);
    // The box owns the client and the client owns these handlers; a strong pointer here would
    // close the circle and neither would be freed.
    std::weak_ptr<TTalvanePtoPBox> weak = weak_from_this();
    client->OnConnected = [weak](TBlockingTCPClient* Sender) {
        if (auto box = weak.lock())
            box->TCPConnected(Sender);
    };
    client->OnDisconnected = [weak](TBlockingTCPClient* Sender) {
        if (auto box = weak.lock())
            box->TCPDisconnected(Sender);
    };
    client->OnRead = [weak](TBlockingTCPClient* Sender, TBlockingTCPClientRecvThread* Thread, int Count) {
        if (auto box = weak.lock())
            box->TCPRead(Sender, Thread, Count);
    };
    tcpClient_ = client;
    return client;
}

// Starts the connect thread from the addresses of the latest offer. A box that already has an
// accepted outgoing link needs none, and a running thread is asked for another round instead of
// getting a second one beside it.
void TTalvanePtoPBox::StartTryConnect()
{
    if (inert_ || destroying_)
        return;
    std::shared_ptr<TBlockingTCPClient> client;
    std::string addresses;
    std::vector<uint16_t> ports;
    std::shared_ptr<TConnectState> st;
    {
        auto lock = Hold();
        if (mode_ == bmTCPOut)
            return;
        if (connect_) {
            // One thread per outgoing connection: the running one takes the new addresses.
            connect_->again = true;
            return;
        }
        addresses = peerAddresses_;
        ports = peerPorts_;
    }
    client = EnsureTCPClient();
    // A working address of another box to the same peer goes first.
    for (const auto& other : list_.Boxes()) {
        if (other.get() == this || !SameText(other->PeerLogin, PeerLogin) || other->Mode() != bmTCPOut)
            continue;
        // The own box is not held at this point, so no thread waits for one box's lock here while
        // it holds another's.
        auto lock = other->Hold();
        if (other->tcpClient_) {
            const std::string address = other->tcpClient_->ServerAddress();
            // Address and port both go to the front. Run tries the first address with the first
            // port first, so the pair known to work is the first attempt.
            addresses = addresses.empty() ? address : address + "," + addresses;
            ports.insert(ports.begin(), static_cast<uint16_t>(other->tcpClient_->ServerPort()));
        }
        break;
    }
    {
        auto lock = Hold();
        // Stored before the thread starts: its clean-up compares connect_ with its own state, and
        // offers that arrive meanwhile must find it.
        connect_ = st = std::make_shared<TConnectState>();
    }
    // The session's proxy as it stands now: the thread never reads the session's settings.
    auto proxy = std::make_shared<TProxy>();
    if (list_.Host().CopyProxy)
        list_.Host().CopyProxy(*proxy);
    else
        proxy->SetProxyType(ptNone);
    try {
        st->thread.Start(
            [box = shared_from_this(), st, client, proxy = std::shared_ptr<const TProxy>(proxy), addresses, ports](
                const platform::HandOffChannel& channel) {
                TTryConnectThread::Run(box, st, client, proxy, addresses, ports, channel);
            },
            platform::TThreadHolds::Itself);
    } catch (const std::system_error&) {
        platform::LogCaught(platform::LogLevel::Error, "box", "starting the connect thread of a box");
        auto lock = Hold();
        // Cleared so that the next offer can start a thread; otherwise it would just set again on
        // one that does not run.
        connect_.reset();
    }
}

// Reaches the connections that exist now. A link accepted later gets its setting from IsUserBox.
void TTalvanePtoPBox::SetSyncEvents(bool Value)
{
    auto lock = Hold();
    if (tcpClient_)
        tcpClient_->SetSyncEvents(Value);
    if (inboundLink_)
        inboundLink_->SetSyncEvents(Value);
}

void TTalvanePtoPBox::SetNoDelay(uint8_t Value)
{
    auto lock = Hold();
    if (tcpClient_)
        tcpClient_->SetNoDelay(Value);
    if (inboundLink_)
        inboundLink_->SetNoDelay(Value);
}

// Answers for the link that the mode names, and 0 when frames go through the server or that link
// is gone.
uint8_t TTalvanePtoPBox::NoDelay() const
{
    auto lock = Hold();
    if (mode_ == bmTCPOut && tcpClient_)
        return tcpClient_->NoDelay();
    if (mode_ == bmTCPIn && inboundLink_)
        return inboundLink_->NoDelay();
    return 0;
}

void TTalvanePtoPBox::TCPConnected(TBlockingTCPClient* Sender)
{
    if (destroying_)
        return;
    {
        auto lock = Hold();
        if (Sender != tcpClient_.get())
            return;
        // A reconnected client starts unaccepted, so frames on the new connection are dropped
        // until the peer has accepted it.
        outAccepted_ = false;
    }
    // A direct link sends each frame at once, as the server connection does; set before the
    // hello, so the link is never in use with Nagle's delay.
    Sender->SetNoDelay(1);
    const std::string own = list_.Host().OwnLoginName ? list_.Host().OwnLoginName() : std::string();
    auto hello = BuildBoxTCPHello(own, PeerBoxID, BoxID);
    Sender->Send(hello.data(), static_cast<int>(hello.size()));
}

void TTalvanePtoPBox::TCPDisconnected(TBlockingTCPClient* Sender)
{
    bool fallBack = false;
    std::shared_ptr<TConnectState> st;
    {
        auto lock = Hold();
        // An event of a connection that the box no longer holds must not change its mode.
        if (Sender != tcpClient_.get())
            return;
        outAccepted_ = false;
        // Just the end of the link in use sends the box back to the server. A failed attempt, or
        // an outgoing connection beside an accepted incoming one, leaves the mode alone.
        fallBack = mode_ == bmTCPOut;
        st = connect_;
    }
    // The connect thread may be waiting for an acceptance on this very connection; woken, it goes
    // on to the next pair at once.
    if (st)
        st->Wake();
    if (fallBack)
        SetMode(bmServer);
}

// Makes the outgoing connection the box's path, once the peer's answer names the expected box.
void TTalvanePtoPBox::HandleBoxTCPAccepted(TBlockingTCPClient* Sender, const TFrame& Frame)
{
    auto r = Frame.Reader();
    const uint32_t id = r.U32();
    std::shared_ptr<TConnectState> st;
    {
        auto lock = Hold();
        if (Sender != tcpClient_.get())
            return;
        // The far end must be the box our hello named.
        const uint32_t known = PeerBoxID;
        // 0 means that no ID is known yet and any is taken. With 7 known, an acceptance from box 9
        // is counted and ignored; the connection stays unaccepted, and the connect thread closes
        // it when its wait runs out if the box is still on the server.
        if (known != 0 && known != id) {
            ++list_.HellosRefused;
            platform::Log(platform::LogLevel::Warning, "box", "acceptance refused: it names box " + std::to_string(id)
                + ", not the peer's box " + std::to_string(known) + " of " + PeerLogin);
            return;
        }
        Sender->SetSyncEvents(IsUserBox);
        peerAddress_ = Sender->ServerAddress();
        peerPort_ = Sender->ServerPort();
        outAccepted_ = true;
        st = connect_;
    }
    // The connect thread ends on this; its clean-up keeps an accepted connection.
    if (st)
        st->Accept();
    SetMode(bmTCPOut);
    PeerBoxID = id;
}

void TTalvanePtoPBox::TCPRead(TBlockingTCPClient* Sender, TBlockingTCPClientRecvThread* Thread, int Count)
{
    if (destroying_) {
        // Empties the buffer without parsing, since no handler may run for a box being freed.
        Thread->ReadData(nullptr, 0, Thread->DataLength());
        return;
    }
    // A handler may free this box; the pointer keeps it alive until the whole read is done.
    auto self = shared_from_this();
    const bool ok = list_.ParseLink(*Thread, [&](const TFrame& frame) {
        // Looked at for each frame, because one read can hold several and an earlier one may have
        // led to the box being freed.
        if (destroying_) {
            ++list_.LinkFramesDropped;
            LogDropped(TypeText(frame.Type) + " for a box being freed");
            return;
        }
        if (frame.Type == mtBoxTCPAccepted) {
            HandleBoxTCPAccepted(Sender, frame);
            return;
        }
        bool accepted;
        {
            auto lock = Hold();
            // Tested for each frame as well: the acceptance and the first frames after it can come
            // in one read, and those frames are then delivered.
            accepted = Sender == tcpClient_.get() && outAccepted_;
        }
        if (!accepted) {
            ++list_.LinkFramesDropped;
            LogDropped(TypeText(frame.Type) + (accepted ? " (a hello on an outgoing link)" : " before the link was accepted"));
            return;
        }
        list_.DeliverLinkFrame(*this, frame, TBoxLinkKind::Outbound);
    });
    // A bad frame length loses the frame boundaries, so the connection cannot be read any further.
    if (!ok)
        Sender->Disconnect();
}

// Ends the box after FreeBox has taken it off the list. It tears down at once when the lock is
// free and otherwise leaves that to the list's timer, so the main thread does not wait here.
void TTalvanePtoPBox::Destroy()
{
    // Set before the lock is probed. A send looks at it again once it has the lock, so either the
    // probe finds that send or the send finds the flag.
    destroying_ = true;
    // A send stuck on a peer that stopped reading ends at its next look, so the teardown
    // below (or the one deferred) never waits on it for long.
    abandonSends_ = true;
    {
        // A send that looked at the flag before it was set may still hold the lock (a worker
        // thread on a slow link): the teardown waits for it, the main thread does not.
        std::unique_lock probe(Lock, std::try_to_lock);
        if (!probe) {
            list_.DeferTearDown(shared_from_this());
            return;
        }
    }
    TearDown();
}

// Clears the path, stops the connect thread and closes the outgoing connection. It takes the box's
// lock for short steps and calls the client and the thread without it, because their events may
// need the box.
void TTalvanePtoPBox::TearDown()
{
    SetMode(bmServer);
    // SetMode wakes no one for bmServer, but this box will not become direct any more, so the
    // waiters run now instead of at their time limit.
    WakeWaiters();
    std::shared_ptr<TConnectState> st;
    std::shared_ptr<TBlockingTCPClient> client;
    {
        auto lock = Hold();
        inboundLink_ = nullptr; // the connection itself stays open
        st = connect_;
        client = tcpClient_;
    }
    if (st) {
        // The thread can be in three places: between attempts it sees stop, inside a connect the
        // canceller ends it, and in its wait for an acceptance Wake does.
        st->stop = true;
        st->cancel->Cancel();
        st->Wake();
    }
    if (client)
        client->Disconnect();
    // Never waited for: the connect thread sees the stop within one pass, and the pump joins
    // it.
    if (st)
        st->thread.Stop();
    {
        auto lock = Hold();
        client = std::move(tcpClient_);
        tcpClient_.reset();
    }
    // Freed on the main thread after the current event: this may run inside one of the
    // connection's own events.
    if (client)
        platform::Queue([client = std::move(client)]() mutable { client.reset(); });
}

// ---- TPtoPBoxList -------------------------------------------------------------------

TPtoPBoxList::TPtoPBoxList(TPtoPBoxHost Host, TTalvaneClient* Client)
    : host_(std::move(Host))
    , client_(Client)
{
}

TPtoPBoxList::~TPtoPBoxList()
{
    FreeAll();
}

// Expects mutex_ to be held by the caller and does not take it. The check covers the boxes in the
// list.
uint32_t TPtoPBoxList::NewBoxID() const
{
    for (;;) {
        const uint32_t id = RandomId32();
        bool used = false;
        for (const auto& box : boxes_)
            used = used || box->BoxID == id;
        if (!used)
            return id;
    }
}

// Returns null when the list is full or the peer has its share of boxes, so callers must test the
// result. The hooks are called after mutex_ is released, because they lead into the session.
TPtoPBoxPtr TPtoPBoxList::CreateBox(const std::string& PeerLogin, bool IsUserBox, bool Initiator)
{
    platform::AssertMainThread();
    TPtoPBoxPtr box;
    {
        std::lock_guard lock(mutex_);
        if (boxes_.size() >= kMaxBoxes)
            return nullptr;
        size_t perPeer = 0;
        for (const auto& b : boxes_)
            perPeer += SameText(b->PeerLogin, PeerLogin) ? 1 : 0;
        if (perPeer >= kMaxBoxesPerPeer)
            return nullptr;
        box = std::make_shared<TTalvanePtoPBox>(*this, NewBoxID(), PeerLogin, IsUserBox, Initiator);
        // Listed before the login is compared, so a box to oneself also has an ID that ByID finds
        // and counts towards the limits.
        boxes_.push_back(box);
    }
    const std::string own = host_.OwnLoginName ? host_.OwnLoginName() : std::string();
    if (SameText(PeerLogin, own)) {
        // An inert box exists for its owner but sends nothing, gets no Client and does not become
        // the user's box.
        box->inert_ = true;
        return box;
    }
    box->Client = client_;
    if (IsUserBox)
        AdoptAsUserBox(box);
    // The answering side sends no offer here, because its peer's box ID is not set yet;
    // HandleBoxTCPOffer sends it afterwards.
    if (Initiator)
        box->SendBoxTCPOffer();
    return box;
}

void TPtoPBoxList::AdoptAsUserBox(const TPtoPBoxPtr& Box)
{
    if (!host_.FindUser)
        return;
    TTalvaneUser* user = host_.FindUser(Box->PeerLogin);
    if (!user)
        return;
    TTalvanePtoPBox* old = user->PtoPBox;
    if (old && old != Box.get()) {
        // The handler moves over to the new box. The old one loses it, so a late mode change there
        // no longer reaches the user's view.
        Box->OnChange = old->OnChange;
        old->OnChange = nullptr;
    }
    user->PtoPBox = Box.get();
}

void TPtoPBoxList::FreeBox(const TPtoPBoxPtr& Box)
{
    platform::AssertMainThread();
    // A second call for the same box does nothing, which allows a handler run during the teardown
    // to free it again.
    if (!Box || Box->destroying_)
        return;
    {
        std::lock_guard lock(mutex_);
        // Off the list before the teardown, so no offer, hello or lookup finds a box that is going
        // away.
        boxes_.erase(std::remove(boxes_.begin(), boxes_.end(), Box), boxes_.end());
        for (auto it = inbound_.begin(); it != inbound_.end();) {
            auto held = it->second.lock();
            // Entries whose box has already gone are cleared in the same pass.
            if (!held || held == Box)
                it = inbound_.erase(it);
            else
                ++it;
        }
    }
    if (host_.FindUser && !Box->inert_) {
        // A newer box may have become the user's box since; its pointer stays.
        if (TTalvaneUser* user = host_.FindUser(Box->PeerLogin); user && user->PtoPBox == Box.get())
            user->PtoPBox = nullptr;
    }
    Box->Destroy();
}

// Takes the last box each time instead of looping over the list: FreeBox locks mutex_ itself, and
// the handlers it runs may free or add boxes. The deferred teardowns are completed before this
// returns.
void TPtoPBoxList::FreeAll()
{
    platform::AssertMainThread();
    for (;;) {
        TPtoPBoxPtr last;
        {
            std::lock_guard lock(mutex_);
            if (boxes_.empty())
                break;
            last = boxes_.back();
        }
        FreeBox(last);
    }
    FinishTearDowns();
}

// Keeps the box alive until its teardown. One timer serves all waiting boxes, with a look every 10
// ms.
void TPtoPBoxList::DeferTearDown(const TPtoPBoxPtr& Box)
{
    tearDowns_.push_back(Box);
    if (!tearDownTimer_.Pending())
        tearDownTimer_.Start(10, [this] { RetryTearDowns(); });
}

void TPtoPBoxList::RetryTearDowns()
{
    std::vector<TPtoPBoxPtr> ready;
    for (auto it = tearDowns_.begin(); it != tearDowns_.end();) {
        // Tests whether the send has let go. The lock is released at the end of this pass, before
        // the teardown takes it again.
        std::unique_lock probe((*it)->Lock, std::try_to_lock);
        if (probe) {
            ready.push_back(std::move(*it));
            it = tearDowns_.erase(it);
        } else {
            ++it;
        }
    }
    // Boxes that are still busy get another look in 10 ms, and a single timer covers all of them.
    if (!tearDowns_.empty())
        tearDownTimer_.Start(10, [this] { RetryTearDowns(); });
    // Run after the loop, because a teardown calls handlers that may defer further boxes and so
    // change tearDowns_.
    for (auto& box : ready)
        box->TearDown();
}

// Unlike the timer, this waits for each box's send to end. Destroy has already told those sends to
// give up.
void TPtoPBoxList::FinishTearDowns()
{
    tearDownTimer_.Stop();
    auto boxes = std::move(tearDowns_);
    tearDowns_.clear();
    for (auto& box : boxes) {
        // The session ends: the send under way ends before the session behind the host goes.
        { auto wait = box->Hold(); }
        box->TearDown();
    }
}

TPtoPBoxPtr TPtoPBoxList::ByID(uint32_t BoxID) const
{
    std::lock_guard lock(mutex_);
    for (const auto& box : boxes_)
        if (box->BoxID == BoxID)
            return box;
    return nullptr;
}

// Needs the login as well as the ID: each peer picks its own box IDs, so two peers can use the
// same number.
TPtoPBoxPtr TPtoPBoxList::FindBox(uint32_t PeerBoxID, const std::string& PeerLogin) const
{
    std::lock_guard lock(mutex_);
    for (const auto& box : boxes_)
        if (box->PeerBoxID == PeerBoxID && SameText(box->PeerLogin, PeerLogin))
            return box;
    return nullptr;
}

// A copy, so callers can loop without mutex_ and free boxes on the way. A box in it may be freed
// meanwhile; the pointer stays good, and Destroying tells.
std::vector<TPtoPBoxPtr> TPtoPBoxList::Boxes() const
{
    std::lock_guard lock(mutex_);
    return boxes_;
}

size_t TPtoPBoxList::Count() const
{
    std::lock_guard lock(mutex_);
    return boxes_.size();
}

void TPtoPBoxList::KeepBoxesAlive()
{
    platform::AssertMainThread();
    auto boxes = Boxes();
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
        (*it)->SendKeepAlive();
}

// Finds or makes the box that an offer is about, records where the peer can be reached, answers a
// first offer and starts connecting. The whole frame is read before a box is touched.
void TPtoPBoxList::HandleBoxTCPOffer(const TFrame& Frame)
{
    platform::AssertMainThread();
    auto r = Frame.Reader();
    const std::string sender = r.ShortString();
    const uint32_t senderBox = r.U32();
    const bool fromInitiator = r.Byte() == 1;
    const uint32_t answeredBox = fromInitiator ? 0 : r.U32();
    const std::string addresses = r.ShortStringRaw();
    const uint8_t portCount = r.Byte();
    std::vector<uint16_t> ports;
    for (int i = 0; i < portCount; ++i)
        ports.push_back(r.U16());
    const bool userBox = r.Byte() == 1;

    TPtoPBoxPtr box;
    for (const auto& b : Boxes()) {
        if (!SameText(b->PeerLogin, sender))
            continue;
        // A first offer is matched by the sender's box ID, so a repeated one finds the box made
        // for it. An answer names our own box: if we offered box 5, the answer carries 5.
        if (fromInitiator ? b->PeerBoxID == senderBox : b->BoxID == answeredBox) {
            box = b;
            break;
        }
    }
    if (!box)
        box = CreateBox(sender, userBox, false);
    if (!box || box->Inert())
        return;
    // Set before the answer below is sent, since that answer names the peer's box.
    box->PeerBoxID = senderBox;
    {
        auto lock = box->Hold();
        box->peerAddresses_ = addresses;
        box->peerPorts_ = ports;
    }
    if (userBox)
        AdoptAsUserBox(box);
    // An answer gets no answer, or the two sides would send offers back and forth without end.
    if (fromInitiator)
        box->SendBoxTCPOffer();
    // Both sides connect, since perhaps only one of them can be reached from outside.
    box->StartTryConnect();
}

void TPtoPBoxList::HandleBoxReset(const TFrame& Frame)
{
    platform::AssertMainThread();
    auto r = Frame.Reader();
    const std::string sender = r.ShortString();
    const uint32_t own = r.U32();
    auto box = ByID(own);
    // Uses SetMode and not ResetToServer, which would send a reset back to the peer. The login
    // must match too, so a peer can reset just its own boxes.
    if (box && !box->Inert() && SameText(box->PeerLogin, sender))
        box->SetMode(bmServer);
}

// Opens no UDP path. The offer serves to pair the two box IDs and to set the user's box; frames go
// on over the path they had.
void TPtoPBoxList::HandleBoxUDPOffer(const TFrame& Frame)
{
    platform::AssertMainThread();
    auto r = Frame.Reader();
    const std::string sender = r.ShortString();
    const uint32_t senderBox = r.U32();
    const bool fromInitiator = r.Byte() == 1;
    const uint32_t answeredBox = fromInitiator ? 0 : r.U32();
    // These fields are read and dropped to reach the user box flag that ends the frame.
    r.ShortStringRaw();
    r.U16();
    r.Skip(4);
    r.U16();
    const bool userBox = r.Byte() == 1;
    TPtoPBoxPtr box;
    for (const auto& b : Boxes()) {
        if (SameText(b->PeerLogin, sender) && (fromInitiator ? b->PeerBoxID == senderBox : b->BoxID == answeredBox)) {
            box = b;
            break;
        }
    }
    if (!box)
        box = CreateBox(sender, userBox, false);
    if (!box || box->Inert())
        return;
    box->PeerBoxID = senderBox;
    if (userBox && host_.FindUser) {
        if (TTalvaneUser* user = host_.FindUser(sender)) {
            // The previous box keeps its handler here; the new one gets a copy.
            if (user->PtoPBox && user->PtoPBox != box.get())
                box->OnChange = user->PtoPBox->OnChange;
            user->PtoPBox = box.get();
        }
    }
}

// Takes just the sender's box ID from the probe, and only for a box that belongs to that sender.
void TPtoPBoxList::HandleBoxUDPProbeRequest(const TFrame& Frame)
{
    platform::AssertMainThread();
    auto r = Frame.Reader();
    const std::string sender = r.ShortString();
    const uint32_t own = r.U32();
    const uint32_t senderBox = r.U32();
    auto box = ByID(own);
    if (box && !box->Inert() && SameText(box->PeerLogin, sender))
        box->PeerBoxID = senderBox;
}

void TPtoPBoxList::HandleBoxUDPReady(const TFrame&)
{
}

void TPtoPBoxList::RegisterServerHandlers(TServerDispatcher& Dispatcher)
{
    Dispatcher.Register(mtBoxTCPOffer, [this](const TFrame& f) { HandleBoxTCPOffer(f); });
    Dispatcher.Register(mtBoxReset, [this](const TFrame& f) { HandleBoxReset(f); });
    Dispatcher.Register(mtBoxUDPOffer, [this](const TFrame& f) { HandleBoxUDPOffer(f); });
    Dispatcher.Register(mtBoxUDPProbeRequest, [this](const TFrame& f) { HandleBoxUDPProbeRequest(f); });
    Dispatcher.Register(mtBoxUDPReady, [this](const TFrame& f) { HandleBoxUDPReady(f); });
}

void TPtoPBoxList::SetListenerEvents(TBlockingTCPServer& Server)
{
    platform::AssertMainThread();
    Server.OnClientRead = [this](TBlockingTCPServer* s, TRecvThread* t, int c) { BoxListenerClientRead(s, t, c); };
    Server.OnClientConnect = [this](TBlockingTCPServer* s, TRecvThread* t) { BoxListenerClientConnect(s, t); };
    Server.OnClientDisconnect = [this](TBlockingTCPServer* s, TRecvThread* t) { BoxListenerClientDisconnect(s, t); };
}

// Treats each connection of the listener as ended, so no box keeps a pointer to a receive thread
// that goes away with it.
void TPtoPBoxList::DetachListener(TBlockingTCPServer& Server)
{
    platform::AssertMainThread();
    for (TRecvThread* thread : Server.Connections())
        BoxListenerClientDisconnect(&Server, thread);
}

// The thread's Box slot holds a number, not an address, and must not be dereferenced. 0 means that
// no hello was accepted; a tag whose box has been freed gives null.
TPtoPBoxPtr TPtoPBoxList::InboundBox(TRecvThread* Thread) const
{
    const auto tag = reinterpret_cast<uintptr_t>(Thread->Box());
    if (tag == 0)
        return nullptr;
    std::lock_guard lock(mutex_);
    auto it = inbound_.find(tag);
    return it == inbound_.end() ? nullptr : it->second.lock();
}

void TPtoPBoxList::BoxListenerClientConnect(TBlockingTCPServer* Sender, TRecvThread* Thread)
{
    // Anyone may connect; only so many links may wait for their hello, the oldest go first.
    if (!Sender)
        return;
    if (Thread) {
        Thread->SetNoDelay(1);
        Thread->SetSendStallLimit(TTalvanePtoPBox::kDirectSendStallMs);
    }
    std::vector<TRecvThread*> waiting;
    // Counts the links that are still open and have no tag yet; the new one is left out.
    for (TRecvThread* c : Sender->Connections())
        if (c != Thread && c->Box() == nullptr && c->Socket() >= 0)
            waiting.push_back(c);
    // Makes room for the new link. If the limit were 4 and 4 links waited, i = 0 closes the first
    // and i = 1 stops the loop, which leaves 3 and the new one.
    for (size_t i = 0; i + kMaxLinksWithoutHello <= waiting.size(); ++i)
        waiting[i]->Close();
}

void TPtoPBoxList::BoxListenerClientDisconnect(TBlockingTCPServer*, TRecvThread* Thread)
{
    const auto tag = reinterpret_cast<uintptr_t>(Thread->Box());
    if (tag != 0) {
        std::lock_guard lock(mutex_);
        inbound_.erase(tag);
    }
    for (const auto& box : Boxes()) {
        bool fallBack = false;
        {
            auto lock = box->Hold();
            if (box->inboundLink_ != Thread)
                continue;
            box->inboundLink_ = nullptr;
            // A box that has moved to another path loses the pointer and keeps its mode.
            fallBack = box->mode_ == bmTCPIn;
        }
        if (fallBack)
            box->SetMode(bmServer);
    }
}

// Ties an incoming link to the box that its hello names. The first ID in the frame is ours and the
// second the sender's, the reverse of how the sender sees them.
void TPtoPBoxList::HandleBoxTCPHello(TRecvThread* Thread, const TFrame& Frame)
{
    auto r = Frame.Reader();
    const std::string login = r.ShortString();
    const uint32_t own = r.U32();
    const uint32_t peer = r.U32();
    auto box = ByID(own);
    // A box that already has an accepted outgoing link refuses the hello, so an incoming link does
    // not displace it.
    bool ok = box && !box->Inert() && !box->Destroying() && SameText(box->PeerLogin, login) && box->Mode() != bmTCPOut;
    // A hello must also name the peer's box we learnt from its offer.
    if (ok && box->PeerBoxID != 0 && box->PeerBoxID != peer)
        ok = false;
    if (!ok) {
        ++HellosRefused;
        platform::Log(platform::LogLevel::Warning, "box",
            "hello refused from " + Thread->RemoteAddress() + ": no box " + std::to_string(own) + " waits for " + login
                + " there");
        Thread->Disconnect();
        return;
    }
    uintptr_t tag = reinterpret_cast<uintptr_t>(Thread->Box());
    {
        std::lock_guard lock(mutex_);
        // A link that says hello again keeps its tag, and the entry then points to the newly named
        // box.
        if (tag == 0)
            tag = nextTag_++;
        // Held weakly, so an open link does not keep a freed box alive.
        inbound_[tag] = box;
    }
    Thread->SetBox(reinterpret_cast<void*>(tag));
    Thread->SetSyncEvents(box->IsUserBox);
    {
        auto lock = box->Hold();
        box->inboundLink_ = Thread;
        box->peerAddress_ = Thread->RemoteAddress();
        box->peerPort_ = Thread->RemotePort();
    }
    box->SetMode(bmTCPIn);
    box->PeerBoxID = peer;
    auto accepted = BuildBoxTCPAccepted(box->BoxID);
    Thread->Send(accepted.data(), static_cast<int>(accepted.size()));
}

void TPtoPBoxList::BoxListenerClientRead(TBlockingTCPServer*, TRecvThread* Thread, int)
{
    bool closed = false;
    const bool ok = ParseLink(*Thread, [&](const TFrame& frame) {
        if (closed) {
            ++LinkFramesDropped;
            LogDropped(TypeText(frame.Type) + " behind a refused hello");
            return;
        }
        if (frame.Type == mtBoxTCPHello) {
            HandleBoxTCPHello(Thread, frame);
            // A refused hello has closed the socket. Frames that came in the same read are then
            // counted and dropped instead of being handled.
            closed = Thread->Socket() < 0;
            return;
        }
        // Looked up for each frame, because the hello that ties the link to its box can stand in
        // the same read as the frames after it.
        auto box = InboundBox(Thread);
        if (!box || box->Destroying()) {
            ++LinkFramesDropped;
            LogDropped(TypeText(frame.Type) + (box ? " on an incoming link" : " before a hello"));
            return;
        }
        DeliverLinkFrame(*box, frame, TBoxLinkKind::Inbound);
    });
    if (!ok)
        Thread->Close();
}

// Cuts whole frames from the buffer and hands each to Dispatch. It returns false just for a length
// that cannot be right, and the caller then closes the link.
bool TPtoPBoxList::ParseLink(TSocketReceiveBuffer& Buffer, const std::function<void(const TFrame&)>& Dispatch)
{
    TReadBatch batch;
    while (Buffer.DataLength() >= kFrameHeaderSize) {
        uint8_t header[kFrameHeaderSize];
        Buffer.PeekData(header, 0, kFrameHeaderSize);
        const int length = FrameLength(header);
        // A length that can never be right would block the link for good: close it.
        if (!IsValidFrameLength(length)) {
            platform::Log(platform::LogLevel::Warning, "box",
                "link closed: frame type " + std::to_string(header[0]) + " has bad length " + std::to_string(length));
            return false;
        }
        // The frame is not complete yet. The header was only peeked at, so all of it stays in the
        // buffer for the next read.
        if (length > Buffer.DataLength())
            break;
        // The frame leaves the buffer before its handler runs, so a handler that throws costs that
        // frame alone and the next one starts at the right place.
        TFrame frame = TakeFrame(Buffer, length);
        try {
            Dispatch(frame);
        } catch (...) {
            // A malformed body ends the handling of that one frame.
            ++LinkFramesDropped;
            platform::LogCaught(platform::LogLevel::Warning, "box", "handler of link frame " + TypeText(frame.Type));
        }
    }
    return true;
}

void TPtoPBoxList::DeliverLinkFrame(TTalvanePtoPBox& Box, const TFrame& Frame, TBoxLinkKind Kind)
{
    // A hello or an acceptance past the link's opening is out of place.
    if (Frame.Type == mtBoxTCPHello || Frame.Type == mtBoxTCPAccepted) {
        ++LinkFramesDropped;
        return;
    }
    // A keep-alive has done its work by crossing the link, so it needs no handler and is not
    // counted as dropped.
    if (Frame.Type == mtBoxKeepAlive)
        return; // consumed
    DispatchLinkFrame(Box, Frame, Kind);
}

// Feeds frames from a buffer into a box that the caller already knows. The caller must keep the
// box alive, since it comes by reference.
bool TPtoPBoxList::TakeLinkFrames(TTalvanePtoPBox& Box, TSocketReceiveBuffer& Buffer, TBoxLinkKind Kind)
{
    return ParseLink(Buffer, [&](const TFrame& frame) {
        if (Box.Destroying()) {
            ++LinkFramesDropped;
            return;
        }
        DeliverLinkFrame(Box, frame, Kind);
    });
}

void TPtoPBoxList::RegisterLinkHandler(uint8_t Type, TBoxLinkHandler Handler)
{
    // The box's own types are refused without a report: a handler for them would not be called.
    // For other types, a new handler replaces the one before.
    if (IsBoxLinkType(Type))
        return;
    std::lock_guard lock(handlersMutex_);
    handlers_[Type] = std::move(Handler);
}

void TPtoPBoxList::UnregisterLinkHandler(uint8_t Type)
{
    std::lock_guard lock(handlersMutex_);
    handlers_[Type] = nullptr;
}

// Returns a copy, so the handler runs without handlersMutex_ and may register or remove handlers
// itself. One that is removed meanwhile may still finish its call.
TBoxLinkHandler TPtoPBoxList::LinkHandler(uint8_t Type) const
{
    std::lock_guard lock(handlersMutex_);
    return handlers_[Type];
}

void TPtoPBoxList::DispatchLinkFrame(TTalvanePtoPBox& Box, const TFrame& Frame, TBoxLinkKind Kind)
{
    auto handler = LinkHandler(Frame.Type);
    // A type without a handler is counted and logged, and the link stays open, so a peer may send
    // types that are not known here.
    if (!handler) {
        ++LinkFramesDropped;
        LogDropped("unknown " + TypeText(Frame.Type) + " from " + Box.PeerLogin);
        return;
    }
    handler(Box, Frame, Kind);
}

} // namespace talvane

// The block streams' registry: the transmitters by ID, and the link handlers that reach them.
#include "core/streams/FastStreamTransmitter.h"
#include "core/streams/FastStreamWire.h"
#include "platform/Log.h"

#include "platform/Encoding.h"
#include "platform/MainThread.h"
#include "core/contacts/TalvaneLists.h"
#include "platform/Tick.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <shared_mutex>
#include <sys/stat.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
namespace talvane {

// =========================================================================================
// Registry
// =========================================================================================

namespace {
// Link handlers outlive nothing: they reach the registry through this, which the registry
// clears (waiting for running handlers) when it goes.
struct TRegistryToken {
    // Handlers hold this shared for as long as they use the registry; the destructor takes it
    // exclusively, which makes it wait for them.
    std::shared_mutex Mutex;
    // Null once the registry is gone; whoever holds a token must check this under Mutex before
    // using it.
    TFastStreamRegistry* Registry = nullptr;
};
// Guards gTokens only. It is taken by handlers that already hold a token's Mutex, so nobody may
// wait for a token's Mutex while holding it.
std::mutex gTokensMutex;
// Keyed by the registry's address. The entry has to go with its registry, or a later one built at
// the same address would be given a token whose pointer is already null.
std::vector<std::pair<const TFastStreamRegistry*, std::shared_ptr<TRegistryToken>>> gTokens;

// Finds the token of a registry, or makes it on first use when Create is set; without Create, an
// unknown registry gives null. Repeated calls give the same token, so all handlers of one registry
// are cut off together.
std::shared_ptr<TRegistryToken> TokenOf(const TFastStreamRegistry* Registry, bool Create)
{
    std::lock_guard lock(gTokensMutex);
    for (auto& [r, t] : gTokens)
        if (r == Registry)
            return t;
    if (!Create)
        return nullptr;
    auto t = std::make_shared<TRegistryToken>();
    t->Registry = const_cast<TFastStreamRegistry*>(Registry);
    gTokens.emplace_back(Registry, t);
    return t;
}
} // namespace

TFastStreamRegistry::TFastStreamRegistry(TPtoPBoxList& Boxes, TFastStreamHost Host, TTalvaneClient* Client, TFastStreamOptions Options)
    : boxes_(Boxes)
    , host_(std::move(Host))
    , client_(Client)
    , options_(Options)
{
}

// FreeAll runs first, while handlers can still reach the registry through the token; only then is
// the token cleared.
TFastStreamRegistry::~TFastStreamRegistry()
{
    FreeAll();
    if (auto token = TokenOf(this, false)) {
        {
            // Waits until no handler is inside the registry. gTokensMutex is not held here: a
            // handler on the read thread may be calling TokenOf through ToMainThreadInOrder, and
            // the two would then wait for each other.
            std::unique_lock lock(token->Mutex);
            token->Registry = nullptr;
        }
        std::lock_guard lock(gTokensMutex);
        gTokens.erase(std::remove_if(gTokens.begin(), gTokens.end(), [&](auto& e) { return e.first == this; }), gTokens.end());
    }
}

// Draws random IDs until one is free. The caller holds mutex_. IDs still expected in late ends or
// late acknowledgements count as used, so that a straggler of an old stream can't be taken for a
// frame of a new one.
uint32_t TFastStreamRegistry::NewId() const
{
    for (;;) {
        const uint32_t id = RandomId32();
        bool used = false;
        for (auto& t : list_)
            if (t->Id == id)
                used = true;
        for (auto& e : lateEnds_)
            if (e.Id == id)
                used = true;
        for (auto& e : lateAcks_)
            if (e.Id == id)
                used = true;
        if (!used)
            return id;
    }
}

void TFastStreamRegistry::Register(const TFastStreamPtr& Transmitter)
{
    platform::AssertMainThread();
    std::lock_guard lock(mutex_);
    if (list_.size() >= kMaxTransmitters)
        throw std::runtime_error("too many block streams");
    // Set under mutex_, because Find compares IDs on the read threads. A refused transmitter keeps
    // the ID it came with, as the limit is checked first.
    Transmitter->Id = NewId();
    list_.push_back(Transmitter);
}

// Does nothing for a transmitter that is not in the list, which FreeAll relies on.
void TFastStreamRegistry::Unregister(const TFastStreamTransmitter* Transmitter)
{
    std::lock_guard lock(mutex_);
    list_.erase(std::remove_if(list_.begin(), list_.end(), [&](auto& t) { return t.get() == Transmitter; }), list_.end());
}

// Frames that carry the old ID no longer find this transmitter. While it is in the list its
// current ID counts as used, so the new one differs from it.
void TFastStreamRegistry::RenewId(TFastStreamTransmitter& Transmitter)
{
    platform::AssertMainThread();
    std::lock_guard lock(mutex_);
    Transmitter.Id = NewId();
}

// Remembers that an end for this stream may still come and is to be dropped quietly rather than
// counted as refused. The queue is bounded: when full, the oldest entry makes room.
void TFastStreamRegistry::ExpectLateEnd(const std::string& Login, uint32_t Id)
{
    platform::AssertMainThread();
    std::lock_guard lock(mutex_);
    if (lateEnds_.size() >= kMaxLateEnds)
        lateEnds_.pop_front();
    lateEnds_.push_back({ Login, Id });
}

// Uses the entry up: one expected end swallows one frame, and a second end with the same ID goes
// on to the usual checks.
bool TFastStreamRegistry::TakeLateEnd(const std::string& Login, uint32_t Id)
{
    std::lock_guard lock(mutex_);
    auto late = std::find_if(lateEnds_.begin(), lateEnds_.end(), [&](const TLateEnd& e) { return e.Id == Id && SameText(e.Login, Login); });
    if (late == lateEnds_.end())
        return false;
    lateEnds_.erase(late);
    ++LateEnds;
    return true;
}

// The caller holds mutex_, unlike for ExpectLateEnd, which locks it itself. The login is kept as
// wire bytes, so LateAck can compare it with a frame's raw login without converting.
void TFastStreamRegistry::ExpectLateAcks(const std::string& Login, uint32_t Id)
{
    if (lateAcks_.size() >= kMaxLateEnds)
        lateAcks_.pop_front();
    lateAcks_.push_back({ LoginBytes(Login), Id });
}

// The entry stays after a match, since several blocks of one stream may each be acknowledged late.
bool TFastStreamRegistry::LateAck(const std::string& LoginGbk, uint32_t Id) const
{
    std::lock_guard lock(mutex_);
    return std::any_of(lateAcks_.begin(), lateAcks_.end(), [&](const TLateEnd& e) { return e.Id == Id && e.Login == LoginGbk; });
}

// Gives a shared pointer, so the transmitter stays alive for the caller after mutex_ is released,
// even if it is unregistered meanwhile.
TFastStreamPtr TFastStreamRegistry::Find(uint32_t Id) const
{
    std::lock_guard lock(mutex_);
    for (auto& t : list_)
        if (t->Id == Id)
            return t;
    return nullptr;
}

std::vector<TFastStreamPtr> TFastStreamRegistry::GetTransmitters() const
{
    std::lock_guard lock(mutex_);
    return list_;
}

size_t TFastStreamRegistry::Count() const
{
    std::lock_guard lock(mutex_);
    return list_.size();
}

void TFastStreamRegistry::Free(const TFastStreamPtr& Transmitter)
{
    platform::AssertMainThread();
    if (Transmitter)
        Transmitter->Destroy();
}

void TFastStreamRegistry::FreeAll()
{
    platform::AssertMainThread();
    for (;;) {
        TFastStreamPtr last;
        {
            std::lock_guard lock(mutex_);
            if (list_.empty())
                return;
            // The copy keeps the transmitter alive through Destroy and the Unregister after it.
            // Both run outside this block because Unregister locks mutex_ itself.
            last = list_.back();
        }
        last->Destroy();
        Unregister(last.get());   // in case Destroy found it gone already
    }
}

void TFastStreamRegistry::CheckTimeOuts()
{
    platform::AssertMainThread();
    // Walks a copy of the list, so a transmitter may leave the registry during its check, and a
    // throw from one does not keep the others from being checked.
    for (auto& t : GetTransmitters()) {
        try {
            t->CheckTimeOut();
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "stream", "trimming the received file to what is held");
        }
    }
}

void TFastStreamRegistry::HandleBlockData(const TFrame& Frame)
{
    DataArrived(Frame, nullptr);
}

void TFastStreamRegistry::HandleBlockAck(const TFrame& Frame)
{
    AckArrived(Frame, nullptr);
}

void TFastStreamRegistry::HandleLinkFrame(TTalvanePtoPBox& Box, const TFrame& Frame)
{
    if (Frame.Type == mtFastStreamData)
        DataArrived(Frame, &Box);
    else if (Frame.Type == mtFastStreamAck)
        AckArrived(Frame, &Box);
}

// ViaBox is the direct link's box, or null for a frame relayed by the server.
void TFastStreamRegistry::DataArrived(const TFrame& Frame, TTalvanePtoPBox* ViaBox)
{
    // The login stays in the frame's bytes: it is converted only when it is not the peer's.
    auto r = Frame.Reader();
    const std::string login = r.ShortStringRaw();
    TFastStreamData data;
    data.Id = r.U32();
    data.Block = r.U32();
    // Points into the frame's body without copying, so it is valid only as long as Frame is.
    data.Data = Frame.Body.data() + r.Position();
    data.Count = r.Remaining();
    auto t = Find(data.Id);
    // The ID alone is not enough: the stream must be a receiving one, and the frame must come from
    // its own peer and box.
    if (!t || t->Direction != tdReceive || !t->FromOwnBoxRaw(ViaBox, login)) {
        ++Refused;
        LogRefusedFrame("stream", Frame.Type,
            "block data for no receiving stream of " + platform::GbkToUtf8Lenient(login) + " on its box");
        return;
    }
    t->OnBlockData(data);
}

void TFastStreamRegistry::AckArrived(const TFrame& Frame, TTalvanePtoPBox* ViaBox)
{
    auto r = Frame.Reader();
    const std::string login = r.ShortStringRaw();
    const uint32_t id = r.U32();
    const uint32_t block = r.U32();
    // Looked up before the late entries, so a stream still registered takes its acknowledgements
    // itself.
    auto t = Find(id);
    // On a direct link the peer names this side in the frame: its box says who sent it.
    if (!t && LateAck(ViaBox ? LoginBytes(ViaBox->PeerLogin) : login, id))
        return;
    if (!t || t->Direction != tdSend || !t->FromOwnBoxRaw(ViaBox, login)) {
        ++Refused;
        LogRefusedFrame("stream", Frame.Type,
            "acknowledgement for no sending stream of " + platform::GbkToUtf8Lenient(login) + " on its box");
        return;
    }
    t->OnBlockAck(id, block, ViaBox != nullptr);
}

void TFastStreamRegistry::HandleStartRequest(const TFrame& Frame)
{
    platform::AssertMainThread();
    const TFastStreamStart start = ParseFastStreamStart(Frame);
    auto t = Find(start.Id);
    if (!t || t->Direction != tdSend || !SameText(t->PeerLogin, start.Login)) {
        ++Refused;
        LogRefusedFrame("stream", Frame.Type, "start for no sending stream of " + start.Login);
        return;
    }
    // Only the two known block sizes are taken. The offset may equal the size: for a file of 1000
    // bytes, 0 to 1000 pass and 1001 is refused.
    if ((start.BlockSize != TFastStreamTransmitter::kDefaultBlockSize && start.BlockSize != TFastStreamTransmitter::kDirectBlockSize)
        || start.ResumeOffset < 0 || start.ResumeOffset > t->Size()) {
        ++Refused;
        LogRefusedFrame("stream", Frame.Type, "start with block size " + std::to_string(start.BlockSize) + " or resume offset " + std::to_string(start.ResumeOffset) + " out of range");
        return;
    }
    t->OnStartRequest(start, boxes_.FindBox(start.BoxID, t->PeerLogin));
}

// Tries to serve the start without the main thread. Whatever does not fit, such as the default
// block size, a box that is not direct TCP, or a bad offset, is not refused here but handed on;
// HandleStartRequest checks it anew and does the counting and logging.
void TFastStreamRegistry::HandleStartOnReadThread(const TFrame& Frame)
{
    const TFastStreamStart start = ParseFastStreamStart(Frame);
    if (auto t = Find(start.Id); t && t->Direction == tdSend && SameText(t->PeerLogin, start.Login)
        && start.BlockSize == TFastStreamTransmitter::kDirectBlockSize && start.ResumeOffset >= 0 && start.ResumeOffset <= t->Size()) {
        auto box = boxes_.FindBox(start.BoxID, t->PeerLogin);
        if (box && (box->Mode() == bmTCPIn || box->Mode() == bmTCPOut) && t->StartAtOnceHere(start, box))
            return;
    }
    ToMainThreadInOrder(Frame, &TFastStreamRegistry::HandleStartRequest);
}

void TFastStreamRegistry::HandleFinishedOnReadThread(const TFrame& Frame)
{
    std::string login;
    uint32_t id = 0;
    ParseFastStreamFinished(Frame, login, id);
    // Looked up here so that an expected end costs the main thread nothing.
    if (TakeLateEnd(login, id))
        return;
    ToMainThreadInOrder(Frame, &TFastStreamRegistry::HandleFinished);
}

void TFastStreamRegistry::ToMainThreadInOrder(const TFrame& Frame, void (TFastStreamRegistry::*Handler)(const TFrame&))
{
    // Called on the main thread (a frame handed to the dispatcher there), the handler runs at
    // once; otherwise it is queued behind the frames the link handed over before.
    if (platform::IsMainThread()) {
        (this->*Handler)(Frame);
        return;
    }
    // The frame is captured by value, as the caller's may be gone when this runs. The token keeps
    // its mutex alive even if the registry is destroyed first.
    platform::Queue([token = TokenOf(this, true), Frame, Handler] {
        TFastStreamRegistry* registry;
        {
            std::shared_lock lock(token->Mutex);
            registry = token->Registry;
        }
        // Main thread: the registry goes only on this thread, so it stays for the call.
        if (!registry)
            return;
        // An exception from the handler is logged here and does not leave the queued call.
        try {
            (registry->*Handler)(Frame);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "stream", "a start or end of a block stream");
        }
    });
}

void TFastStreamRegistry::HandleFinished(const TFrame& Frame)
{
    platform::AssertMainThread();
    std::string login;
    uint32_t id = 0;
    ParseFastStreamFinished(Frame, login, id);
    // Looked up again: the entry may have been added on the main thread after the read thread
    // queued this frame.
    if (TakeLateEnd(login, id))
        return;
    auto t = Find(id);
    if (!t || t->Direction != tdSend || !SameText(t->PeerLogin, login)) {
        ++Refused;
        LogRefusedFrame("stream", Frame.Type, "end for no sending stream of " + login);
        return;
    }
    // The peer may report the end before its last acknowledgements arrive, as the two can travel
    // by different ways. With 10 blocks and a base of 7, acknowledgements for blocks 7 to 9 may
    // still come.
    bool acksAhead;
    {
        // The stream's lock is released before the registry's is taken below, so the two are never
        // nested here.
        std::lock_guard lock(t->mutex_);
        acksAhead = t->tableBuilt_ && t->table_.Base() < t->table_.Count() && !t->finished_;
    }
    if (acksAhead) {
        std::lock_guard lock(mutex_);
        // Recorded before the stream completes, so that acknowledgements which no longer find it
        // already meet the entry.
        ExpectLateAcks(t->PeerLogin, id);
    }
    t->DoCompletedOnce();
}

void TFastStreamRegistry::RegisterHandlers(TServerDispatcher& Dispatcher)
{
    // Data and acknowledgements of relayed boxes are taken on the thread that reads the
    // server connection, as a direct link's are on its own: the main thread carries only
    // the starts, the ends and the events.
    auto token = TokenOf(this, true);
    // Each handler keeps the shared lock for its whole call, so the registry can't be destroyed
    // under it. Handlers must therefore never destroy the registry themselves.
    Dispatcher.RegisterOnReadThread(mtFastStreamData, [token](const TFrame& f) {
        std::shared_lock lock(token->Mutex);
        if (token->Registry)
            token->Registry->HandleBlockData(f);
    });
    Dispatcher.RegisterOnReadThread(mtFastStreamAck, [token](const TFrame& f) {
        std::shared_lock lock(token->Mutex);
        if (token->Registry)
            token->Registry->HandleBlockAck(f);
    });
    // A start a direct box's file fits in the window for is served on the read thread, and a
    // late end is dropped there: neither waits for the main thread, which takes the rest.
    Dispatcher.RegisterOnReadThread(mtFastStreamStart, [token](const TFrame& f) {
        std::shared_lock lock(token->Mutex);
        if (token->Registry)
            token->Registry->HandleStartOnReadThread(f);
    });
    Dispatcher.RegisterOnReadThread(mtFastStreamFinished, [token](const TFrame& f) {
        std::shared_lock lock(token->Mutex);
        if (token->Registry)
            token->Registry->HandleFinishedOnReadThread(f);
    });
    // One handler serves both link types; HandleLinkFrame tells them apart by frame type. Starts
    // and ends are registered with the dispatcher only.
    auto onLink = [token](TTalvanePtoPBox& Box, const TFrame& Frame, TBoxLinkKind) {
        std::shared_lock lock(token->Mutex);
        if (token->Registry)
            token->Registry->HandleLinkFrame(Box, Frame);
    };
    boxes_.RegisterLinkHandler(mtFastStreamData, onLink);
    boxes_.RegisterLinkHandler(mtFastStreamAck, onLink);
}

} // namespace talvane

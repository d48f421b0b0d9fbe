#include "core/net/ServerDispatcher.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>

#include "platform/Log.h"

namespace talvane {

namespace {
// The longest stretch one hand-over of frames keeps the main thread.
constexpr std::chrono::milliseconds kFramesSliceOnMain { 8 };

// Handed-over batches a reader keeps, so that it frees them itself.
constexpr size_t kBatchesKeptForFreeing = 16;

// Room that done batches leave to this thread's next reads: one frame list with its
// capacity, and bodies for frames that go to the main thread, so that a read of many frames
// neither grows a list from nothing nor allocates a body per frame (each growth of a long
// list asked malloc for a large block, which first merged every small block freed since).
// Bounded: one list of at most kSpareFrames frames, kSpareBodies bodies of kSpareBodyBytes.
class TBatchRoom {
public:
    static constexpr size_t kSpareFrames = 4096;
    static constexpr size_t kSpareBodies = 512;
    static constexpr size_t kSpareBodyBytes = 512;

    // Takes a done batch apart: its frames' values are freed, their bodies and the list kept.
    void Reclaim(std::vector<TFrame>& frames)
    {
        for (TFrame& f : frames) {
            if (bodies_.size() >= kSpareBodies)
                break;
            if (f.Body.capacity() == 0 || f.Body.capacity() > kSpareBodyBytes)
                continue;
            f.Body.clear();
            bodies_.push_back(std::move(f.Body));
        }
        frames.clear();
        if (frames.capacity() > list_.capacity() && frames.capacity() <= kSpareFrames)
            list_.swap(frames);
    }
    // An empty list for a read, with the room a done batch left.
    void TakeList(std::vector<TFrame>& list)
    {
        if (list.empty() && list_.capacity() > list.capacity())
            list.swap(list_);
    }
    // An empty body for the next frame, with room when a done batch left one.
    std::vector<uint8_t> TakeBody()
    {
        if (bodies_.empty())
            return {};
        std::vector<uint8_t> body = std::move(bodies_.back());
        bodies_.pop_back();
        return body;
    }

private:
    std::vector<TFrame> list_;
    std::vector<std::vector<uint8_t>> bodies_;
};
thread_local TBatchRoom batchRoom;

// Keeps a batch just handed to the main thread, and frees the ones the main thread is done
// with (this thread's reference is the last): their bodies and prepared values were allocated
// here, and freeing them here spares the main thread a free or more per frame. A reader that
// has more batches on their way drops its hold on the oldest, which the main thread then
// frees. What is kept at most: that many batches until the next read or the thread's end.
// Prepared values are plain data, so freeing them off the main thread is safe. A done batch's
// frame list and bodies go to the thread's room for the next reads (TBatchRoom).
void KeepForFreeing(std::shared_ptr<std::vector<TFrame>> batch)
{
    thread_local std::deque<std::shared_ptr<std::vector<TFrame>>> kept;
    std::erase_if(kept, [](const auto& b) {
        if (b.use_count() != 1)
            return false;
        // use_count reads relaxed: what the main thread did to the frames before letting go
        // must be seen before they are taken apart here.
        std::atomic_thread_fence(std::memory_order_acquire);
        batchRoom.Reclaim(*b);
        return true;
    });
    if (kept.size() >= kBatchesKeptForFreeing)
        kept.pop_front();
    kept.push_back(std::move(batch));
}

// The body a thread's reads take their frames into, lent to each read and given back with
// the room it has then (at most a frame's), so that a read allocates none.
class TLentBody {
public:
    explicit TLentBody(TFrame& frame)
        : frame_(frame)
    {
        frame_.Body.swap(spare_);
    }
    ~TLentBody()
    {
        // A frame handed to the main thread left an empty body behind; a read inside a
        // read's handler found none spare and gave back its own.
        if (frame_.Body.capacity() > spare_.capacity())
            frame_.Body.swap(spare_);
    }
    TLentBody(const TLentBody&) = delete;
    TLentBody& operator=(const TLentBody&) = delete;

private:
    TFrame& frame_;
    static thread_local std::vector<uint8_t> spare_;
};
thread_local std::vector<uint8_t> TLentBody::spare_;
} // namespace

// ---- TFrameBuffer ----

bool TFrameBuffer::Append(const void* data, size_t count)
{
    if (count > capacity_ - static_cast<size_t>(DataLength()))
        return false;
    if (count > 0) {
        std::memcpy(Room(), data, count);
        Commit(count);
    }
    return true;
}

uint8_t* TFrameBuffer::Room()
{
    if (!data_)
        data_.reset(new uint8_t[capacity_]);
    // What is left is at most one frame's start: moved once per receive, not per frame.
    if (head_ > 0) {
        std::memmove(data_.get(), data_.get() + head_, tail_ - head_);
        tail_ -= head_;
        head_ = 0;
    }
    return data_.get() + tail_;
}

void TFrameBuffer::Commit(size_t count)
{
    if (count > capacity_ - tail_)
        throw TProtocolError("receive buffer committed past its room");
    tail_ += count;
}

void TFrameBuffer::Check(int Offset, int Count) const
{
    if (Offset < 0 || Count < 0 || Offset + Count > DataLength())
        throw TProtocolError("receive buffer read out of range");
}

void TFrameBuffer::PeekData(void* Dest, int Offset, int Count) const
{
    Check(Offset, Count);
    if (Dest && Count > 0)
        std::memcpy(Dest, data_.get() + head_ + Offset, static_cast<size_t>(Count));
}

const uint8_t* TFrameBuffer::View(int Offset, int Count) const
{
    Check(Offset, Count);
    return data_ ? data_.get() + head_ + Offset : nullptr;
}

void TFrameBuffer::ReadData(void* Dest, int Offset, int Count)
{
    PeekData(Dest, Offset, Count);
    head_ += static_cast<size_t>(Offset + Count);
    if (head_ == tail_)
        Clear();
}

// ---- TServerDispatcher ----

namespace {
// A hook of the owner: what it raises is logged and goes no further.
void CallHook(const std::function<void()>& hook, const std::string& area, const char* what)
{
    if (!hook)
        return;
    try {
        hook();
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Error, area, what);
    }
}
} // namespace

TServerDispatcher::TServerDispatcher(TCipherRule rule)
    : rule_(rule)
{
}

void TServerDispatcher::Register(uint8_t type, TMessageHandler handler)
{
    handlers_[type] = std::move(handler);
    onReadThread_[type] = false;
}

void TServerDispatcher::RegisterOnReadThread(uint8_t type, TMessageHandler handler)
{
    handlers_[type] = std::move(handler);
    onReadThread_[type] = static_cast<bool>(handlers_[type]);
}

void TServerDispatcher::Unregister(uint8_t type)
{
    handlers_[type] = nullptr;
    onReadThread_[type] = false;
}

bool TServerDispatcher::Handle(const TFrame& frame)
{
    if (rule_ == TCipherRule::FromServer && !IsServerDispatched(frame.Type))
        return false;
    const TMessageHandler* handler = handlers_[frame.Type] ? &handlers_[frame.Type] : (defaultHandler_ ? &defaultHandler_ : nullptr);
    if (!handler)
        return false;
    TMessageHandler call = *handler;
    call(frame);
    ++framesHandled_;
    return true;
}

bool TServerDispatcher::Enciphered(uint8_t type) const
{
    switch (rule_) {
    case TCipherRule::Plain: return false;
    case TCipherRule::FromServer: return type > mtHello;
    case TCipherRule::FromClient: return true;
    }
    return false;
}

void TServerDispatcher::ReportBadLength(uint8_t type, int length)
{
    platform::Log(platform::LogLevel::Warning, logArea_,
        "link closed: frame type " + std::to_string(type) + " has bad length " + std::to_string(length));
    if (OnBadLength) {
        try {
            OnBadLength(length);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Error, logArea_, "bad-length hook");
        }
    }
}

TServerDispatcher::TTake TServerDispatcher::TakeFrame(IFrameSource& source, TFrame& frame, TDispatchResult& result, TBotEncrypty* cipher)
{
    if (source.DataLength() < kFrameHeaderSize)
        return TTake::Incomplete;
    uint8_t header[kFrameHeaderSize];
    source.PeekData(header, 0, kFrameHeaderSize);
    const int length = FrameLength(header);
    if (!IsValidFrameLength(length)) {
        // Nothing behind a broken header can be framed again: the link is useless.
        result.Status = TDispatchStatus::BadLength;
        result.BadLength = length;
        frame.Type = header[0];
        return TTake::BadLength;
    }
    if (length > source.DataLength())
        return TTake::Incomplete;
    frame.Type = header[0];
    const int bodyLength = length - kFrameHeaderSize;
    frame.Body.resize(static_cast<size_t>(bodyLength));
    const uint8_t* held = nullptr;
    if (cipher && Enciphered(frame.Type))
        held = source.View(kFrameHeaderSize, bodyLength);
    if (held) {
        cipher->DecryptTo(held, frame.Body.data(), bodyLength);
        source.ReadData(nullptr, length, 0);
    } else {
        source.ReadData(frame.Body.data(), kFrameHeaderSize, bodyLength);
        if (cipher && Enciphered(frame.Type))
            cipher->Decrypt(frame.Body.data(), 0, bodyLength);
    }
    ++result.Frames;
    return TTake::Frame;
}

namespace {
// Bodies a peer wrote that the server only passes on: what fails in them may be the peer's
// fault, not the link's; what reads in them shows the link still reads.
bool RelayedFromPeer(uint8_t type)
{
    switch (ServerMessageArea(type)) {
    case TMessageArea::Box:
    case TMessageArea::Chat:
    case TMessageArea::AckStream:
    case TMessageArea::BlockStream:
    case TMessageArea::PtoPFile:
    case TMessageArea::Folder:
    case TMessageArea::RemoteControl:
    case TMessageArea::Video:
    case TMessageArea::Audio: return true;
    default: return type == mtCustomMessage;
    }
}

// What leads a relayed body, put there or checked by the server whatever the peer wrote
// behind it.
enum class THead : uint8_t {
    // The login the server delivered it to (the addressee, or for an acknowledgement the
    // author of the message it acknowledges): the own one.
    OwnLogin,
    // A login the server wrote or routed by (the sender's, or the addressee's).
    Login,
    // Nothing the server vouches for (the acknowledged streams lead with a transfer ID).
    Unchecked,
};

THead RelayedHead(uint8_t type)
{
    if (type == mtMessage || type == mtMessageAck || type == mtInputting || type == mtShakeWindow)
        return THead::OwnLogin;
    switch (ServerMessageArea(type)) {
    case TMessageArea::Box:
    case TMessageArea::BlockStream:
    case TMessageArea::PtoPFile:
    case TMessageArea::Folder:
    case TMessageArea::RemoteControl:
    case TMessageArea::Video:
    case TMessageArea::Audio: return THead::Login;
    default: return THead::Unchecked;
    }
}

// A login as a server writes one: not empty, and no control bytes. Garbage mostly fails it.
bool LooksLikeLogin(std::string_view login)
{
    if (login.empty())
        return false;
    for (const char ch : login) {
        const auto byte = static_cast<uint8_t>(ch);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

// The handler found the body not laid out as its type says (cut short, a count out of
// range), as every body is once the link's cipher is out of step. Other failures are the
// handler's own.
bool BodyDidNotRead(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TProtocolError&) {
        // Only sorted here: the dispatcher has already logged the handler's failure.
        return true;
    } catch (...) {
        // Sorted only, as above.
        return false;
    }
}
} // namespace

TServerDispatcher::TFailure TServerDispatcher::JudgeFailure(const TFrame& frame) const
{
    if (!RelayedFromPeer(frame.Type))
        return TFailure::LinkFails;
    const THead head = RelayedHead(frame.Type);
    if (head == THead::Unchecked || (head == THead::OwnLogin && !IsOwnLogin))
        return TFailure::Unsure;
    // A head that does not read as what the server put there was deciphered wrong: the
    // server never relays a body without it.
    const size_t length = frame.Body[0];
    if (length == 0 || 1 + length > frame.Body.size())
        return TFailure::LinkFails;
    const std::string_view login(reinterpret_cast<const char*>(frame.Body.data()) + 1, length);
    if (head == THead::Login) {
        // Garbage may pass for a login now and then: what failed behind one proves nothing.
        return LooksLikeLogin(login) ? TFailure::Unsure : TFailure::LinkFails;
    }
    // Led by the own login, it came through in step, and what fails behind that login is the
    // peer's doing.
    bool own = false;
    try {
        own = IsOwnLogin(login);
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Error, logArea_, "own-login hook");
        return TFailure::Unsure;
    }
    return own ? TFailure::LinkReads : TFailure::LinkFails;
}

TServerDispatcher::TRow TServerDispatcher::CountUnreadable(const TFrame& frame, bool unreadable)
{
    // A frame without a body reads fine on a deaf link too: it tells nothing.
    if (!OnUnreadable || rule_ != TCipherRule::FromServer || frame.Body.empty())
        return TRow::Goes;
    const TFailure failure = unreadable ? JudgeFailure(frame) : TFailure::LinkReads;
    if (!RelayedFromPeer(frame.Type))
        doubtAsked_ = false;
    switch (failure) {
    case TFailure::LinkReads:
        // It came through the link's cipher whole (all of it, or the login the server
        // routed it by).
        unreadableInRow_ = 0;
        return TRow::Goes;
    case TFailure::LinkFails:
        if (++unreadableInRow_ >= kUnreadableInRow)
            return TRow::Complete;
        return TRow::Goes;
    case TFailure::Unsure: break;
    }
    // The server's answer to the question settles it; one question at a time.
    if (!OnDoubt || doubtAsked_.exchange(true))
        return TRow::Goes;
    return TRow::Doubt;
}

void TServerDispatcher::ReportUnreadable(uint8_t type)
{
    unreadableInRow_ = 0;
    doubtAsked_ = false;
    platform::Log(platform::LogLevel::Warning, logArea_,
        std::to_string(kUnreadableInRow) + " frames from the server in a row could not be read (the last "
            + MessageTypeName(type) + "): the link is out of step");
    try {
        OnUnreadable(type);
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Error, logArea_, "unreadable-link hook");
    }
}

void TServerDispatcher::ReportDoubt()
{
    platform::Log(platform::LogLevel::Debug, logArea_, "a frame did not read: asking the server for one of its own");
    try {
        OnDoubt();
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Error, logArea_, "unreadable-frame hook");
    }
}

bool TServerDispatcher::HandleFrame(const TFrame& frame)
{
    // On the client's server connection a type outside the table is unknown: it was
    // deciphered, so the key stays in step, and is skipped by its length.
    const bool unknown = rule_ == TCipherRule::FromServer && !IsServerDispatched(frame.Type);
    const TMessageHandler* handler = nullptr;
    if (!unknown)
        handler = handlers_[frame.Type] ? &handlers_[frame.Type] : (defaultHandler_ ? &defaultHandler_ : nullptr);
    if (!handler) {
        ++framesSkipped_;
        const int length = static_cast<int>(frame.Body.size()) + kFrameHeaderSize;
        if (unknown)
            platform::Log(platform::LogLevel::Warning, logArea_,
                "unknown frame type " + std::to_string(frame.Type) + " (" + std::to_string(length) + " bytes) skipped");
        if (unknown && OnUnknownFrame) {
            try {
                OnUnknownFrame(frame.Type, length);
            } catch (...) {
                platform::LogCaught(platform::LogLevel::Error, logArea_, "unknown-frame hook");
            }
        }
        // Deciphered and skipped, the key still in step: it neither counts as unreadable
        // nor shows that the link reads well.
        return true;
    }
    // Copy: the handler may register another one for its own type.
    TMessageHandler call = *handler;
    bool unreadable = false;
    try {
        call(frame);
        ++framesHandled_;
    } catch (...) {
        ++handlerErrors_;
        unreadable = BodyDidNotRead(std::current_exception());
        platform::LogCaught(platform::LogLevel::Error, logArea_, "handler of frame type " + std::to_string(frame.Type));
        if (OnHandlerError) {
            try {
                OnHandlerError(frame.Type, std::current_exception());
            } catch (...) {
                platform::LogCaught(platform::LogLevel::Error, logArea_, "handler-error hook");
            }
        }
    }
    switch (CountUnreadable(frame, unreadable)) {
    case TRow::Goes: return true;
    case TRow::Doubt: ReportDoubt(); return true;
    case TRow::Complete: break;
    }
    ReportUnreadable(frame.Type);
    return false;
}

void TServerDispatcher::HandleQueued(const std::shared_ptr<std::vector<TFrame>>& frames, size_t next)
{
    using TRecv = TBlockingTCPClientRecvThread;
    // What the handlers leave for the end of the batch (acknowledgements) goes when this
    // part of the read's frames is done, inside its turn.
    TReadBatch batch;
    while (next < frames->size()) {
        // A link given up as unreadable, or closed by a handler, takes nothing more.
        if (aborted_ || TRecv::CallLinkGone())
            return;
        if (!HandleFrame((*frames)[next++])) {
            aborted_ = true;
            return;
        }
        if (next == frames->size())
            return;
        // A handler that left part of its work for later goes on before the next frame.
        if (TRecv::RestLeft()) {
            TRecv::AfterRest([this, frames, next] { HandleQueued(frames, next); });
            return;
        }
        if (TRecv::TurnOver() && TRecv::ContinueLater([this, frames, next] { HandleQueued(frames, next); }))
            return;
    }
}

TDispatchResult TServerDispatcher::Dispatch(IFrameSource& source)
{
    TDispatchResult result;
    aborted_ = false;
    CallHook(OnDataArrived, logArea_, "data-arrived hook");
    try {
        // One frame for the whole read: its body keeps its room from frame to frame instead
        // of being allocated and zeroed for each one, and from read to read.
        TFrame frame;
        TLentBody lent(frame);
        for (;;) {
            frame.Prepared.reset();
            const TTake take = TakeFrame(source, frame, result, cipher_);
            if (take == TTake::Incomplete)
                break;
            if (take == TTake::BadLength) {
                ReportBadLength(frame.Type, result.BadLength);
                return result;
            }
            if (Enciphered(frame.Type) && !cipher_) {
                result.Status = TDispatchStatus::Aborted;
                return result;
            }
            if (!HandleFrame(frame) || aborted_) {
                result.Status = TDispatchStatus::Aborted;
                return result;
            }
        }
    } catch (...) {
        // The buffer itself failed (out of memory, a source out of range).
        result.Status = TDispatchStatus::Failed;
        platform::LogCaught(platform::LogLevel::Error, logArea_, "receive buffer");
    }
    return result;
}

TDispatchResult TServerDispatcher::DispatchOnReadThread(IFrameSource& source, TBotEncrypty* cipher, const TToMainThread& toMain)
{
    return DispatchOnReadThread(source, cipher, TMainHandOff { toMain, nullptr, nullptr });
}

TDispatchResult TServerDispatcher::DispatchOnReadThread(IFrameSource& source, TBotEncrypty* cipher, const TMainHandOff& handOff)
{
    const TToMainThread& toMain = handOff.Wait;
    const bool queued = static_cast<bool>(handOff.Queue);
    TReadBatch batch;
    TDispatchResult result;
    aborted_ = false;
    CallHook(OnDataArrived, logArea_, "data-arrived hook");
    // Frames for the main thread, in the order they came; handed over as one batch.
    std::vector<TFrame> pending;
    if (queued)
        batchRoom.TakeList(pending);
    auto flush = [&]() -> bool {
        if (pending.empty())
            return true;
        if (queued) {
            // The read's frames go over as one call: the main thread takes them in one go
            // instead of one queue entry each, and still leaves the rest for a later turn when
            // its turn is over.
            size_t bytes = 0;
            for (const TFrame& f : pending)
                bytes += f.Body.size() + kFrameHeaderSize + sizeof(TFrame);
            auto frames = std::make_shared<std::vector<TFrame>>(std::move(pending));
            pending.clear();
            std::vector<TBlockingTCPClientRecvThread::TMainCall> calls;
            calls.push_back({ [this, frames] { HandleQueued(frames, 0); }, bytes });
            if (!handOff.Queue(std::move(calls))) {
                result.Status = TDispatchStatus::Aborted;
                return false;
            }
            KeepForFreeing(std::move(frames));
            return true;
        }
        std::vector<TFrame> batch;
        batch.swap(pending);
        bool gaveUp = false;
        size_t next = 0;
        // A long read goes to the main thread in slices of a few milliseconds, so that its
        // other work (drawing, timers) runs between them.
        while (next < batch.size()) {
            const bool ran = toMain([&] {
                const auto start = std::chrono::steady_clock::now();
                while (next < batch.size()) {
                    if (!HandleFrame(batch[next++])) {
                        gaveUp = true;
                        return;
                    }
                    if (aborted_ || std::chrono::steady_clock::now() - start >= kFramesSliceOnMain)
                        return;
                }
            });
            if (!ran || gaveUp || aborted_) {
                result.Status = TDispatchStatus::Aborted;
                return false;
            }
        }
        return true;
    };
    try {
        // Frames handled here reuse one body's room, from read to read too; a frame for the
        // main thread takes its body with it (the next one starts empty).
        TFrame frame;
        TLentBody lent(frame);
        for (;;) {
            frame.Prepared.reset();
            const TTake take = TakeFrame(source, frame, result, cipher);
            if (take == TTake::Incomplete)
                break;
            if (take == TTake::BadLength) {
                if (flush()) {
                    result.Status = TDispatchStatus::BadLength;
                    const uint8_t type = frame.Type;
                    const int length = result.BadLength;
                    toMain([&] { ReportBadLength(type, length); });
                }
                return result;
            }
            const bool enciphered = Enciphered(frame.Type);
            if (enciphered) {
                if (!cipher) {
                    flush();
                    result.Status = TDispatchStatus::Aborted;
                    return result;
                }
            }
            const bool known = rule_ != TCipherRule::FromServer || IsServerDispatched(frame.Type);
            if (known && onReadThread_[frame.Type] && handlers_[frame.Type]) {
                // Frames for the main thread that came before it come first, those of this
                // read too (a box's offer before the stream start that names the box, a
                // stream's start before its blocks).
                if (!flush() || (queued && !handOff.Idle() && !toMain([] { }))) {
                    result.Status = TDispatchStatus::Aborted;
                    return result;
                }
                bool unreadable = false;
                try {
                    handlers_[frame.Type](frame);
                    ++framesHandled_;
                } catch (...) {
                    unreadable = BodyDidNotRead(std::current_exception());
                    ++handlerErrors_;
                    platform::LogCaught(platform::LogLevel::Error, logArea_,
                        "handler of frame type " + std::to_string(frame.Type));
                    if (OnHandlerError) {
                        const uint8_t type = frame.Type;
                        const std::exception_ptr error = std::current_exception();
                        if (!flush())
                            return result;
                        toMain([&] {
                            try {
                                OnHandlerError(type, error);
                            } catch (...) {
                                platform::LogCaught(platform::LogLevel::Error, logArea_, "handler-error hook");
                            }
                        });
                    }
                }
                const TRow row = CountUnreadable(frame, unreadable);
                if (row == TRow::Doubt && flush())
                    toMain([&] { ReportDoubt(); });
                if (row == TRow::Complete) {
                    if (flush()) {
                        const uint8_t type = frame.Type;
                        toMain([&] { ReportUnreadable(type); });
                    }
                    result.Status = TDispatchStatus::Aborted;
                    return result;
                }
                if (aborted_) {
                    result.Status = TDispatchStatus::Aborted;
                    return result;
                }
                continue;
            }
            if (known && prepare_[frame.Type]) {
                try {
                    frame.Prepared = prepare_[frame.Type](frame);
                } catch (...) {
                    // The handler reads the body again on the main thread and reports it there.
                    frame.Prepared.reset();
                }
            }
            pending.push_back(std::move(frame));
            frame.Body = queued ? batchRoom.TakeBody() : std::vector<uint8_t> {};
            // A plain frame may set the cipher the next one is deciphered with: the main thread
            // handles it before the next one is deciphered.
            if (!enciphered && (!flush() || (queued && !toMain([] { })))) {
                result.Status = TDispatchStatus::Aborted;
                return result;
            }
        }
        flush();
    } catch (...) {
        result.Status = TDispatchStatus::Failed;
        platform::LogCaught(platform::LogLevel::Error, logArea_, "receive buffer");
    }
    return result;
}

// ---- TReadBatch ----

namespace {
struct TBatchState {
    int depth = 0;
    std::vector<std::pair<const void*, std::function<void()>>> steps;
};
thread_local TBatchState tBatch;

void RunStep(const std::function<void()>& step)
{
    try {
        step();
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "link", "step at the end of a read");
    }
}
} // namespace

TReadBatch::TReadBatch() { ++tBatch.depth; }

TReadBatch::~TReadBatch()
{
    if (--tBatch.depth > 0)
        return;
    // A step that asks for another one runs it at once: no batch is open any more.
    std::vector<std::pair<const void*, std::function<void()>>> steps;
    steps.swap(tBatch.steps);
    for (const auto& step : steps)
        RunStep(step.second);
    // The list keeps its room for the thread's next read (a step's own batch left it empty).
    steps.clear();
    if (tBatch.steps.empty())
        tBatch.steps.swap(steps);
}

bool TReadBatch::Open() { return tBatch.depth > 0; }

bool TReadBatch::Asked(const void* Key)
{
    if (tBatch.depth == 0)
        return false;
    for (const auto& step : tBatch.steps)
        if (step.first == Key)
            return true;
    return false;
}

void TReadBatch::AtEnd(const void* Key, std::function<void()> Step)
{
    if (tBatch.depth == 0) {
        RunStep(Step);
        return;
    }
    for (const auto& step : tBatch.steps)
        if (step.first == Key)
            return;
    tBatch.steps.emplace_back(Key, std::move(Step));
}

bool EncipherOutgoing(TBotEncrypty* cipher, uint8_t* Data, int Len)
{
    if (!cipher)
        return false;
    if (Len <= kFrameHeaderSize)
        return true;
    // Frames joined into one write are enciphered body by body, as the far end deciphers
    // them; bytes that are not whole frames go as one body.
    int end = 0;
    while (end + kFrameHeaderSize <= Len) {
        const int length = FrameLength(Data + end);
        if (!IsValidFrameLength(length) || end + length > Len)
            break;
        end += length;
    }
    if (end != Len) {
        cipher->Encrypt(Data, kFrameHeaderSize, Len - kFrameHeaderSize);
        return true;
    }
    for (int at = 0; at < Len;) {
        const int length = FrameLength(Data + at);
        cipher->Encrypt(Data, at + kFrameHeaderSize, length - kFrameHeaderSize);
        at += length;
    }
    return true;
}

} // namespace talvane

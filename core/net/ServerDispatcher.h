// Taking frames out of a connection's receive buffer, deciphering their bodies and handing
// them to the handler registered for their type; and the send hook that enciphers a frame
// body just before it goes on the wire.
//
// Each area registers the handlers of its own types (Register(type, handler)) from its own
// file; a type without a handler is still deciphered, so the key stays in step, and skipped.
#pragma once
#include "core/net/BlockingTCPClient.h"
#include "core/net/BotEncrypty.h"
#include "core/net/TalvaneProtocol.h"
#include "core/net/TalvaneSocket.h"

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvane {

// A receive buffer as the sockets' receive threads offer it to their read handlers.
class IFrameSource {
public:
    virtual ~IFrameSource() = default;
    virtual int DataLength() const = 0;
    // Copies Count bytes from Offset; the buffer is unchanged.
    virtual void PeekData(void* Dest, int Offset, int Count) const = 0;
    // Copies as PeekData (Dest may be null to drop the bytes), then removes everything up
    // to Offset + Count from the front.
    virtual void ReadData(void* Dest, int Offset, int Count) = 0;
    // The Count bytes from Offset where they lie in the buffer, good until it next changes;
    // null where the source cannot show them in one run. An enciphered body is then
    // deciphered straight out of the buffer instead of copied first.
    virtual const uint8_t* View(int Offset, int Count) const
    {
        (void)Offset;
        (void)Count;
        return nullptr;
    }
};

// Wraps any object with DataLength(), PeekData() and ReadData() of that shape.
template <class TSource>
class TFrameSourceAdapter final : public IFrameSource {
public:
    explicit TFrameSourceAdapter(TSource& source)
        : source_(source)
    {
    }
    int DataLength() const override { return source_.DataLength(); }
    void PeekData(void* Dest, int Offset, int Count) const override { source_.PeekData(Dest, Offset, Count); }
    void ReadData(void* Dest, int Offset, int Count) override { source_.ReadData(Dest, Offset, Count); }
    const uint8_t* View(int Offset, int Count) const override
    {
        if constexpr (requires { source_.Data(); }) {
            if (Offset >= 0 && Count >= 0 && Offset <= source_.DataLength() && Count <= source_.DataLength() - Offset)
                return source_.Data() + Offset;
        }
        return nullptr;
    }

private:
    TSource& source_;
};

// A bounded receive buffer of our own (scripted servers, benches, fuzzing). Append refuses
// what would grow it past its capacity, as a socket's fixed buffer does; a reader may also
// receive straight into Room and keep what came with Commit, without a copy between.
// Threads: one thread at a time.
class TFrameBuffer final : public IFrameSource {
public:
    explicit TFrameBuffer(size_t capacity = 65535)
        : capacity_(capacity)
    {
    }
    bool Append(const void* data, size_t count);
    // The free end, Capacity() - DataLength() bytes long, the held bytes moved to the front
    // first. Good until the buffer next changes.
    uint8_t* Room();
    // Keeps the first count bytes written into Room (at most its length).
    void Commit(size_t count);
    int DataLength() const override { return static_cast<int>(tail_ - head_); }
    void PeekData(void* Dest, int Offset, int Count) const override;
    void ReadData(void* Dest, int Offset, int Count) override;
    const uint8_t* View(int Offset, int Count) const override;
    void Clear() { head_ = tail_ = 0; }
    size_t Capacity() const { return capacity_; }

private:
    void Check(int Offset, int Count) const;
    size_t capacity_;
    // Allocated at the first bytes, never zeroed: only what was written is ever read.
    std::unique_ptr<uint8_t[]> data_;
    size_t head_ = 0, tail_ = 0;
};

// Which bodies arrive enciphered on a link.
enum class TCipherRule : uint8_t {
    Plain, // direct peer links and the network-disk link
    FromServer, // client side of the server connection: all but types 0 and 1
    FromClient, // server side of that connection: every body
};

// One arriving frame: its type and the deciphered body without the header.
struct TFrame {
    TFrame() = default;
    TFrame(uint8_t type, std::vector<uint8_t> body)
        : Type(type)
        , Body(std::move(body))
    {
    }
    uint8_t Type = 0;
    std::vector<uint8_t> Body;
    // What the reading thread already made of the body for the handler on the main thread
    // (TServerDispatcher::RegisterPrepare); empty when nothing was, or it failed there.
    std::any Prepared;
    int LastIndex() const { return static_cast<int>(Body.size()) - 1; }
    TFrameReader Reader() const { return TFrameReader(Body); }
};

using TMessageHandler = std::function<void(const TFrame& frame)>;

enum class TDispatchStatus : uint8_t {
    Ok, // every complete frame was taken; an incomplete tail may stay buffered
    BadLength, // a header with a length below 3 or above 32,767: the owner closes the link
    Aborted, // Abort() was called (the link closed under a handler) or the cipher is gone
    Failed, // the buffer itself failed; take nothing more from this link
};

struct TDispatchResult {
    TDispatchStatus Status = TDispatchStatus::Ok;
    int Frames = 0; // frames taken in this call, skipped and failed ones included
    int BadLength = 0; // the offending length field for BadLength
};

// Threads: Register, Dispatch, SetCipher and the hooks belong to one thread (the main thread
// for the server connection); handlers run on it. DispatchOnReadThread runs on the thread
// that reads the connection instead: there only the handlers registered with
// RegisterOnReadThread run, every other frame is handed to the main thread in order. Abort
// may be called from any thread.
class TServerDispatcher {
public:
    explicit TServerDispatcher(TCipherRule rule = TCipherRule::FromServer);
    TServerDispatcher(const TServerDispatcher&) = delete;
    TServerDispatcher& operator=(const TServerDispatcher&) = delete;

    // The handler of one type, replacing an earlier one. With TCipherRule::FromServer only
    // the types of the server connection's table are ever dispatched; other rules dispatch
    // any number (the server side of tests handles what the client sends).
    void Register(uint8_t type, TMessageHandler handler);
    // A handler that may run on the thread that reads the connection (DispatchOnReadThread):
    // it must be safe there, and its frames may be taken before frames of the same read
    // that went to the main thread.
    void RegisterOnReadThread(uint8_t type, TMessageHandler handler);
    void Unregister(uint8_t type);
    // Work on a frame that may be done before the main thread takes it (reading the body,
    // building the answer): DispatchOnReadThread runs prepare on the reading thread and
    // hands its result to the main thread's handler in TFrame::Prepared. It must be safe
    // there and touch nothing but the frame; what it raises is dropped (the handler then
    // reads the body itself). Register before the link runs. Frames handed over by other
    // paths arrive without it.
    using TPrepare = std::function<std::any(const TFrame& frame)>;
    void RegisterPrepare(uint8_t type, TPrepare prepare) { prepare_[type] = std::move(prepare); }
    bool HasHandler(uint8_t type) const { return static_cast<bool>(handlers_[type]); }
    // Called for frames whose type has no handler (after they were deciphered).
    void SetDefaultHandler(TMessageHandler handler) { defaultHandler_ = std::move(handler); }

    // The session cipher, not owned. Whoever frees it during a dispatch calls Abort() too.
    // A link that closes or starts afresh starts a new row of unreadable frames.
    void SetCipher(TBotEncrypty* cipher)
    {
        cipher_ = cipher;
        unreadableInRow_ = 0;
        doubtAsked_ = false;
    }
    TBotEncrypty* Cipher() const { return cipher_; }
    TCipherRule Rule() const { return rule_; }
    // The area its log lines carry ("server", "disk", ...).
    void SetLogArea(std::string area) { logArea_ = std::move(area); }

    // Once per read event, before any frame is taken (the watchdog's last-receive tick).
    // What it raises is ignored.
    std::function<void()> OnDataArrived;
    // A frame of a type outside the server connection's table was deciphered and skipped.
    std::function<void(uint8_t type, int length)> OnUnknownFrame;
    // A handler raised; the frames behind it are dispatched all the same.
    std::function<void(uint8_t type, const std::exception_ptr& error)> OnHandlerError;
    // A header with a length out of range; the owner must close the link.
    std::function<void(int length)> OnBadLength;
    // A link out of step reads nothing: every frame with a body, whatever its type, fails to
    // read as its type's layout (its handler raised TProtocolError), with no frame between
    // that reads. A peer writes the bodies of the types the server relays, but not their
    // leading login: the server delivers relayed chat by it, so on a link in step it is the
    // own one (IsOwnLogin), and writes or routes by the login that leads the other relayed
    // types. So a frame counts as unreadable when the server wrote it, or when it is relayed
    // and its leading login does not read as such (another login for chat; cut short or no
    // login at all for the others). A relayed chat frame led by the own login shows the link
    // reads, and breaks the row like any frame that reads. Any other failure of a relayed
    // frame (behind a plausible login, or in a type that leads with nothing the server
    // vouches for) neither counts nor breaks the row, and OnDoubt asks the server for a frame
    // of its own, whose answer does count.
    // kUnreadableInRow counted frames in a row: logged, OnUnreadable runs, the owner closes the
    // link. Frames without a body (a heartbeat reply reads on a deaf link too) and skipped
    // unknown types neither count nor break the row. Runs on the main thread; the dispatch
    // stops behind it. Only on the client's server connection.
    static constexpr int kUnreadableInRow = 3;
    std::function<void(uint8_t lastType)> OnUnreadable;
    // Whether a login as it came on the wire is the own one (compared as logins are). Any
    // thread. Unset: relayed chat is judged as the other relayed types.
    std::function<bool(std::string_view wireLogin)> IsOwnLogin;
    // A frame failed to read, proving nothing about the link, and the row is not complete:
    // the owner asks the server for a frame it writes itself. Main thread; not again until a
    // frame the server wrote itself has come (a peer's frames cannot make it ask on and on).
    std::function<void()> OnDoubt;

    // The read hook: takes every complete frame from source, deciphers and dispatches it.
    // Leaves an incomplete tail buffered. Raises nothing.
    TDispatchResult Dispatch(IFrameSource& source);

    // The read hook run on the reading thread itself: deciphers with cipher (which only
    // this thread touches while it runs), runs the read-thread handlers at once and hands
    // the other frames to toMain, which runs what it is given on the main thread and waits
    // (false: the connection is gone, take nothing more). A frame that may change the
    // cipher (a plain one: hello, redirect) is handled before the next one is deciphered.
    // OnDataArrived runs on the reading thread; OnBadLength and the frame hooks on the main
    // thread.
    using TToMainThread = std::function<bool(const std::function<void()>& fn)>;
    TDispatchResult DispatchOnReadThread(IFrameSource& source, TBotEncrypty* cipher, const TToMainThread& toMain);

    // How a reading thread reaches the main thread: Wait runs a call there after everything
    // queued and waits for it; Queue hands calls over in order without waiting (false: the
    // connection is gone); Idle: nothing queued is left to run.
    struct TMainHandOff {
        TToMainThread Wait;
        std::function<bool(std::vector<TBlockingTCPClientRecvThread::TMainCall> calls)> Queue;
        std::function<bool()> Idle;
    };
    // As above, the frames for the main thread queued without waiting for them. Only a frame
    // that may change the cipher (a plain one) and the reports of a failing link wait for the
    // main thread; a read-thread handler waits for the frames for the main thread that came
    // before it, of its own read and of earlier ones, so the order stays the connection's.
    TDispatchResult DispatchOnReadThread(IFrameSource& source, TBotEncrypty* cipher, const TMainHandOff& handOff);

    // Runs the handler of one frame that arrived already plain, as Dispatch would after
    // deciphering it (tests and fuzz targets feed a session this way). What the handler raises
    // reaches the caller. False when no handler takes the type.
    bool Handle(const TFrame& frame);

    // Stops the running Dispatch after the current handler; the rest stays buffered.
    void Abort() { aborted_ = true; }

    // Totals since creation, for diagnostics and tests.
    uint64_t FramesHandled() const { return framesHandled_; }
    uint64_t FramesSkipped() const { return framesSkipped_; }
    uint64_t HandlerErrors() const { return handlerErrors_; }

private:
    bool Enciphered(uint8_t type) const;
    enum class TTake : uint8_t { Frame, Incomplete, BadLength };
    // Takes the next complete frame out of source (body still as it came).
    // An enciphered body comes out deciphered when cipher is given (left as it came when
    // not: the caller gives up on the link then).
    TTake TakeFrame(IFrameSource& source, TFrame& frame, TDispatchResult& result, TBotEncrypty* cipher);
    // Hands a deciphered frame to its handler (or skips it), with the hooks. False when the
    // link was given up as unreadable (OnUnreadable ran).
    bool HandleFrame(const TFrame& frame);
    // Main thread: a read's frames from next on, queued as one call.
    void HandleQueued(const std::shared_ptr<std::vector<TFrame>>& frames, size_t next);
    void ReportBadLength(uint8_t type, int length);
    // Counts a handled frame into the row of unreadable ones (see OnUnreadable).
    enum class TRow : uint8_t { Goes, Doubt, Complete };
    TRow CountUnreadable(const TFrame& frame, bool unreadable);
    // What a frame whose handler raised TProtocolError tells about the link's cipher.
    enum class TFailure : uint8_t { LinkFails, LinkReads, Unsure };
    TFailure JudgeFailure(const TFrame& frame) const;
    void ReportUnreadable(uint8_t type);
    void ReportDoubt();

    TCipherRule rule_;
    std::string logArea_ = "server";
    TBotEncrypty* cipher_ = nullptr;
    std::array<TMessageHandler, 256> handlers_ {};
    TMessageHandler defaultHandler_;
    std::array<bool, 256> onReadThread_ {};
    std::array<TPrepare, 256> prepare_ {};
    std::atomic<bool> aborted_ { false };
    std::atomic<int> unreadableInRow_ { 0 };
    std::atomic<bool> doubtAsked_ { false };
    std::atomic<uint64_t> framesHandled_ { 0 };
    std::atomic<uint64_t> framesSkipped_ { 0 };
    std::atomic<uint64_t> handlerErrors_ { 0 };
};

// The frames of one read of a link are handled as a batch: a handler that would send after
// each frame (an acknowledgement, the blocks one frees) asks for a step at the batch's end
// instead, so what the read's frames call for leaves in one write, not one per frame. The
// read loops of links open one around their frames; a step runs on the reading thread
// before its read event ends.
// A batch is also a join of the thread's sends (TSendJoin): off the main thread, the frames
// its handlers and steps send leave together when it ends.
// Threads: a batch belongs to the thread that opens it.
class TReadBatch {
public:
    TReadBatch();
    // The outermost batch runs the steps, in the order first asked.
    ~TReadBatch();
    TReadBatch(const TReadBatch&) = delete;
    TReadBatch& operator=(const TReadBatch&) = delete;
    // Runs Step at the end of this thread's open batch, once per Key (a later ask with the
    // same Key is dropped), or at once when none is open. What a step raises is logged.
    static void AtEnd(const void* Key, std::function<void()> Step);
    // A step with Key waits for the end of this thread's open batch: a caller asking once per
    // frame skips building a step that would be dropped.
    static bool Asked(const void* Key);
    // A batch is open on the calling thread: a step asked for now waits for its end.
    static bool Open();

private:
    TSendJoin join_;   // ends after the steps, which send too
};

// The send hook of the server connection: enciphers the body of each frame of Data (whole
// frames joined; bytes 3 .. Len - 1 when the lengths do not tile Len) in place, leaving the
// headers plain. Call it inside the socket's send lock, with the send call in the same
// locked step, so cipher order is wire order. Returns false, changing nothing, when there is
// no session cipher: the caller must then not send the frame (it would leave in clear).
// Threads: any thread holding the socket's send lock.
bool EncipherOutgoing(TBotEncrypty* cipher, uint8_t* Data, int Len);

} // namespace talvane

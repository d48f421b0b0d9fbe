/*
 * Collects received bytes and cuts them into frames, deciphers each body where the rule asks for
 * it, and hands the frame to the handler of its type. Dispatch drives this: it peeks at a header,
 * waits until the whole frame is there, takes it out, deciphers it and then calls a copy of the
 * handler. Hooks and handlers that throw are logged and do not stop the loop. Because the key
 * moves with each deciphered body, frames have to be taken in arrival order.
 */
#include "ServerDispatcher.h"

#include <cstring>

#include "Log.h"

namespace talvane {

// ---- TFrameBuffer ----

bool TFrameBuffer::Append(const void* data, size_t count)
{
    // The limit counts unread bytes only. A block that does not fit is refused whole, so no part
    // of it is stored.
    if (count > capacity_ - static_cast<size_t>(DataLength()))
        return false;
    // Move the unread tail to the front only when the taken part dominates.
    if (head_ > 0 && head_ >= data_.size() / 2) {
        // With 1000 bytes held this happens once 500 are taken, not at 499, so the cost of moving
        // stays in proportion to what was consumed.
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    data_.insert(data_.end(), p, p + count);
    return true;
}

void TFrameBuffer::Check(int Offset, int Count) const
{
    if (Offset < 0 || Count < 0 || Offset + Count > DataLength())
        throw TProtocolError("receive buffer read out of range");
}

void TFrameBuffer::PeekData(void* Dest, int Offset, int Count) const
{
    Check(Offset, Count);
    if (Count > 0)
        std::memcpy(Dest, data_.data() + head_ + Offset, static_cast<size_t>(Count));
}

void TFrameBuffer::ReadData(void* Dest, int Offset, int Count)
{
    PeekData(Dest, Offset, Count);
    // The bytes before Offset are dropped too. Dispatch relies on this: reading the body at the
    // header size removes header and body in one step.
    head_ += static_cast<size_t>(Offset + Count);
    if (head_ == data_.size())
        Clear();
}

// ---- TServerDispatcher ----

TServerDispatcher::TServerDispatcher(TCipherRule rule)
    : rule_(rule)
{
}

void TServerDispatcher::Register(uint8_t type, TMessageHandler handler) { handlers_[type] = std::move(handler); }

void TServerDispatcher::Unregister(uint8_t type) { handlers_[type] = nullptr; }

// For a frame that is already in plain form: nothing is deciphered here. Unlike Dispatch it lets a
// handler's exception reach the caller, and such a frame is not counted as handled.
bool TServerDispatcher::Handle(const TFrame& frame)
{
    if (rule_ == TCipherRule::FromServer && !IsServerDispatched(frame.Type))
        return false;
    // A handler registered for the type wins over the default one.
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
    // mtHello and the types below it stay plain; the first type above it is enciphered.
    case TCipherRule::FromServer: return type > mtHello;
    // Mirrors EncipherOutgoing, which enciphers bodies without looking at the type.
    case TCipherRule::FromClient: return true;
    }
    return false;
}

TDispatchResult TServerDispatcher::Dispatch(IFrameSource& source)
{
    TDispatchResult result;
    // Clears a request left from an earlier run, so only an abort raised during this call can end
    // it.
    aborted_ = false;
    if (OnDataArrived) {
        try {
            OnDataArrived();
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Error, logArea_, "data-arrived hook");
        }
    }
    try {
        while (source.DataLength() >= kFrameHeaderSize) {
            uint8_t header[kFrameHeaderSize];
            // Peeking leaves the header in the source, so a frame that is still incomplete can be
            // tried again from its first byte on the next call.
            source.PeekData(header, 0, kFrameHeaderSize);
            const int length = FrameLength(header);
            if (!IsValidFrameLength(length)) {
                // Nothing behind a broken header can be framed again: the link is useless.
                result.Status = TDispatchStatus::BadLength;
                result.BadLength = length;
                platform::Log(platform::LogLevel::Warning, logArea_,
                    "link closed: frame type " + std::to_string(header[0]) + " has bad length " + std::to_string(length));
                if (OnBadLength) {
                    try {
                        OnBadLength(length);
                    } catch (...) {
                        platform::LogCaught(platform::LogLevel::Error, logArea_, "bad-length hook");
                    }
                }
                // The bad header has not been taken out; the caller has to close the link, as
                // calling again would meet the same bytes.
                return result;
            }
            if (length > source.DataLength())
                break;

            TFrame frame;
            frame.Type = header[0];
            frame.Body.resize(static_cast<size_t>(length - kFrameHeaderSize));
            source.ReadData(frame.Body.data(), kFrameHeaderSize, length - kFrameHeaderSize);
            ++result.Frames;

            if (Enciphered(frame.Type)) {
                // The frame is already taken from the source here, but without a cipher its body
                // cannot be read, so the run ends.
                if (!cipher_) {
                    result.Status = TDispatchStatus::Aborted;
                    return result;
                }
                // Done before the handler lookup, so the key also advances for a known type nobody
                // registered. An empty body leaves the key as it is, matching the sender.
                cipher_->Decrypt(frame.Body.data(), 0, static_cast<int>(frame.Body.size()));
            }

            // On the client's server connection a type outside the table is unknown: it was
            // deciphered above, so the key stays in step, and is skipped by its length.
            const bool unknown = rule_ == TCipherRule::FromServer && !IsServerDispatched(frame.Type);
            const TMessageHandler* handler = nullptr;
            if (!unknown)
                handler = handlers_[frame.Type] ? &handlers_[frame.Type] : (defaultHandler_ ? &defaultHandler_ : nullptr);
            if (!handler) {
                // A known type without a handler is only counted; the log entry and the hook are
                // for unknown types.
                ++framesSkipped_;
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
            } else {
                // Copy: the handler may register another one for its own type.
                TMessageHandler call = *handler;
                try {
                    call(frame);
                    ++framesHandled_;
                } catch (...) {
                    // The failure stays with this frame, and the frames behind it are still
                    // dispatched.
                    ++handlerErrors_;
                    platform::LogCaught(platform::LogLevel::Error, logArea_, "handler of frame type " + std::to_string(frame.Type));
                    if (OnHandlerError) {
                        try {
                            OnHandlerError(frame.Type, std::current_exception());
                        } catch (...) {
                            platform::LogCaught(platform::LogLevel::Error, logArea_, "handler-error hook");
                        }
                    }
                }
            }
            // Tested after each frame, because a handler may have dropped the link. Frames still
            // in the source are then left there.
            if (aborted_) {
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

// The header stays in clear, since the receiver needs type and length before it can decipher.
// False means there was no cipher and the data is unchanged; a frame with only a header returns
// true, also unchanged.
bool EncipherOutgoing(TBotEncrypty* cipher, uint8_t* Data, int Len)
{
    if (!cipher)
        return false;
    if (Len > kFrameHeaderSize)
        cipher->Encrypt(Data, kFrameHeaderSize, Len - kFrameHeaderSize);
    return true;
}

} // namespace talvane

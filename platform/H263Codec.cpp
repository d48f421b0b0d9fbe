/*
 * Turns packed 24-bit pictures into H.263 frames and back through the FFmpeg function table.
 * Encoding converts a picture to planar YUV 4:2:0, sends it to the codec and takes one packet;
 * decoding sends one packet, takes one frame and scales it to the caller's size and layout. Each
 * object keeps its codec context and reusable buffers in an Impl, whose presence is what IsOpen
 * reports. The contexts carry reference pictures from call to call, so frames must reach the
 * decoder in the order they were encoded.
 */
#include "platform/H263Codec.h"

#include "platform/FfmpegLibraries.h"

#include <algorithm>
#include <mutex>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace platform {

namespace {

// A damaged frame from a peer is an ordinary event here; keep the library from writing
// about it on stderr.
void QuietLibrary() {
    static std::once_flag once;
    // The log level is global to libavutil, so setting it once serves all encoders and decoders.
    std::call_once(once, [] {
        if (Ffmpeg().Loaded)
            Ffmpeg().av_log_set_level(AV_LOG_QUIET);
    });
}

AVPixelFormat PackedFormat(PictureLayout layout) {
    return layout == PictureLayout::BottomUpBgr24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_RGB24;
}

// Offset of the top row and the stride of a packed picture; a bottom-up picture is walked
// from its last row with a negative stride so the scaler sees it top first.
struct PackedPlane {
    size_t topRow;
    int stride;
};
PackedPlane PackedGeometry(PictureLayout layout, int width, int height) {
    const int row = static_cast<int>(PictureRowSize(width));
    // For 176 x 144 a row is 528 bytes, so the top row starts at 528 * 143 = 75,504 and the stride
    // is -528.
    if (layout == PictureLayout::BottomUpBgr24) return {static_cast<size_t>(row) * (height - 1), -row};
    return {0, row};
}

// The library's free functions take a pointer to the pointer and null it; here that is the
// deleter's own parameter. unique_ptr skips the deleter for null, so an empty holder never calls
// through the table.
struct CodecContextDeleter { void operator()(AVCodecContext* c) const { Ffmpeg().avcodec_free_context(&c); } };
struct FrameDeleter { void operator()(AVFrame* f) const { Ffmpeg().av_frame_free(&f); } };
struct PacketDeleter { void operator()(AVPacket* p) const { Ffmpeg().av_packet_free(&p); } };
struct SwsDeleter { void operator()(SwsContext* s) const { Ffmpeg().sws_freeContext(s); } };
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

} // namespace

bool IsH263Size(int width, int height) {
    static const int sizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    for (const auto& s : sizes)
        if (s[0] == width && s[1] == height) return true;
    return false;
}

// ---------------------------------------------------------------------------------------
// Encoder

struct H263Encoder::Impl {
    CodecContextPtr ctx;
    FramePtr frame;
    PacketPtr packet;
    SwsPtr sws;
};

H263Encoder::H263Encoder(int width, int height, PictureLayout layout, const H263Settings& settings)
    : width_(width), height_(height), layout_(layout), settings_(settings) {
    QuietLibrary();
    if (!Ffmpeg().Loaded || !IsH263Size(width, height)) return;
    const AVCodec* codec = Ffmpeg().avcodec_find_encoder(AV_CODEC_ID_H263);
    if (!codec) return;
    // Built locally and moved into impl_ as the last step: any early return frees what exists so
    // far and leaves the encoder closed.
    auto impl = std::make_unique<Impl>();
    impl->ctx.reset(Ffmpeg().avcodec_alloc_context3(codec));
    if (!impl->ctx) return;
    AVCodecContext* c = impl->ctx.get();
    const int fps = std::max(1, settings.framesPerSecond);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->gop_size = std::max(1, settings.keyInterval);
    // B-frames would make the codec hold pictures back, while Encode expects each picture's packet
    // straight after sending it.
    c->max_b_frames = 0;
    c->thread_count = 1;
    c->bit_rate = std::max(8000, settings.dataRate);
    c->bit_rate_tolerance = static_cast<int>(c->bit_rate); // one second's worth of slack
    // Quality 10000 lets the rate control go down to the finest quantiser, 0 keeps it coarse.
    const int quality = std::clamp(settings.quality, 0, 10000);
    // A higher quality lowers the smallest quantiser allowed: 10000 gives 2, 6000 gives 2 + 3 = 5,
    // and 0 gives 10.
    c->qmin = 2 + (10000 - quality) * 8 / 10000;
    c->qmax = 31;
    // A video buffer of one maximal frame: the rate control raises the quantiser and codes a
    // frame again when it would come out larger than the receiver's frame record allows.
    if (settings.maxFrameBytes > 0) {
        // The buffer is counted in bits: 8180 bytes make 65,440. The cap of 1 MiB keeps the
        // product within int.
        c->rc_buffer_size = static_cast<int>(std::min<size_t>(settings.maxFrameBytes, 1 << 20) * 8);
        // Half a buffer per frame time: 65,440 * 8 / 2 = 261,760 bits per second at 8 frames. The
        // max keeps this ceiling from falling below the target rate.
        c->rc_max_rate = std::max<int64_t>(c->bit_rate, static_cast<int64_t>(c->rc_buffer_size) * fps / 2);
        c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
    }
    if (Ffmpeg().avcodec_open2(c, codec, nullptr) < 0) return;

    impl->frame.reset(Ffmpeg().av_frame_alloc());
    impl->packet.reset(Ffmpeg().av_packet_alloc());
    if (!impl->frame || !impl->packet) return;
    // av_frame_get_buffer sizes the planes from format, width and height, so these must be set
    // first.
    impl->frame->format = c->pix_fmt;
    impl->frame->width = width;
    impl->frame->height = height;
    if (Ffmpeg().av_frame_get_buffer(impl->frame.get(), 0) < 0) return;
    impl->sws.reset(Ffmpeg().sws_getContext(width, height, PackedFormat(layout), width, height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!impl->sws) return;
    impl_ = std::move(impl);
}

H263Encoder::~H263Encoder() = default;

bool H263Encoder::IsOpen() const { return impl_ != nullptr; }

bool H263Encoder::Encode(const uint8_t* bits, size_t len, EncodedFrame& out) {
    out.data.clear();
    out.key = false;
    // A longer buffer is accepted and its extra bytes are ignored.
    if (!impl_ || !bits || len < InputSize()) return false;
    AVFrame* f = impl_->frame.get();
    // The codec may still hold a reference to the last picture's buffers; this gives the frame its
    // own before the scaler overwrites them.
    if (Ffmpeg().av_frame_make_writable(f) < 0) return false;
    const PackedPlane g = PackedGeometry(layout_, width_, height_);
    const uint8_t* planes[4] = {bits + g.topRow, nullptr, nullptr, nullptr};
    const int strides[4] = {g.stride, 0, 0, 0};
    Ffmpeg().sws_scale(impl_->sws.get(), planes, strides, 0, height_, f->data, f->linesize);
    // Timestamps count in units of time_base, one per frame. frames_ advances only after a packet
    // came out, so if the first picture fails the next one is still forced to be a key frame.
    f->pts = frames_;
    // The first picture after opening is always a key frame; later ones follow gop_size.
    f->pict_type = frames_ == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

    if (Ffmpeg().avcodec_send_frame(impl_->ctx.get(), f) < 0) return false;
    AVPacket* p = impl_->packet.get();
    const int rc = Ffmpeg().avcodec_receive_packet(impl_->ctx.get(), p);
    if (rc < 0) return false;
    // Copied out first, because the unref below releases the packet's data.
    out.data.assign(p->data, p->data + p->size);
    out.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    Ffmpeg().av_packet_unref(p);
    ++frames_;
    return true;
}

// ---------------------------------------------------------------------------------------
// Decoder

struct H263Decoder::Impl {
    CodecContextPtr ctx;
    FramePtr frame;
    PacketPtr packet;
    SwsPtr sws;
    // What the cached scaler was built for; Decode rebuilds it when any of these differ.
    int swsFromW = 0, swsFromH = 0, swsFromFmt = -1, swsToW = 0, swsToH = 0;
};

namespace {
CodecContextPtr OpenDecoderContext() {
    if (!Ffmpeg().Loaded) return nullptr;
    const AVCodec* codec = Ffmpeg().avcodec_find_decoder(AV_CODEC_ID_H263);
    if (!codec) return nullptr;
    CodecContextPtr ctx(Ffmpeg().avcodec_alloc_context3(codec));
    if (!ctx) return nullptr;
    ctx->thread_count = 1;
    // Asks the decoder to hand out each picture without delay, since Decode takes the frame right
    // after sending its packet.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (Ffmpeg().avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
}
} // namespace

H263Decoder::H263Decoder(PictureLayout layout) : layout_(layout) {
    QuietLibrary();
    auto impl = std::make_unique<Impl>();
    impl->ctx = OpenDecoderContext();
    impl->frame.reset(Ffmpeg().av_frame_alloc());
    impl->packet.reset(Ffmpeg().av_packet_alloc());
    if (!impl->ctx || !impl->frame || !impl->packet) return;
    impl_ = std::move(impl);
}

H263Decoder::~H263Decoder() = default;

bool H263Decoder::IsOpen() const { return impl_ != nullptr; }

void H263Decoder::Reset() {
    if (!impl_) return;
    // The reference pictures live in the codec context, so a fresh one forgets them. The frame,
    // packet and scaler hold no stream state and stay.
    if (auto ctx = OpenDecoderContext()) impl_->ctx = std::move(ctx);
}

bool H263Decoder::Decode(const uint8_t* data, size_t len, int width, int height, std::vector<uint8_t>& out) {
    // The limit of 16 MiB also keeps the length within the int that av_new_packet takes.
    if (!impl_ || !data || len == 0 || len > (1u << 24)) return false;
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return false;
    AVPacket* p = impl_->packet.get();
    // The parser reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the end: give it a padded copy.
    if (Ffmpeg().av_new_packet(p, static_cast<int>(len)) < 0) return false;
    std::copy(data, data + len, p->data);
    const int sent = Ffmpeg().avcodec_send_packet(impl_->ctx.get(), p);
    // The codec keeps its own reference to what it accepted, so the packet can be released at
    // once, on failure too.
    Ffmpeg().av_packet_unref(p);
    if (sent < 0) return false;
    AVFrame* f = impl_->frame.get();
    if (Ffmpeg().avcodec_receive_frame(impl_->ctx.get(), f) < 0) return false;
    // A frame the decoder had to conceal (lost reference, damaged slices) is still shown by the
    // library; refuse it so the caller asks for a fresh sequence instead.
    const bool damaged = (f->decode_error_flags != 0) || (f->flags & AV_FRAME_FLAG_CORRUPT);
    if (damaged || f->width <= 0 || f->height <= 0) {
        Ffmpeg().av_frame_unref(f);
        return false;
    }

    Impl& d = *impl_;
    if (!d.sws || d.swsFromW != f->width || d.swsFromH != f->height || d.swsFromFmt != f->format ||
        d.swsToW != width || d.swsToH != height) {
        // If this fails, sws stays empty and the next call tries again, even with the same sizes.
        d.sws.reset(Ffmpeg().sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), width,
                                   height, PackedFormat(layout_), SWS_BILINEAR, nullptr, nullptr, nullptr));
        d.swsFromW = f->width;
        d.swsFromH = f->height;
        d.swsFromFmt = f->format;
        d.swsToW = width;
        d.swsToH = height;
    }
    if (!d.sws) {
        Ffmpeg().av_frame_unref(f);
        return false;
    }
    // First write to out: the refusals above return before it, which keeps the caller's last
    // picture intact. The zero fill gives row padding a defined value; a width of 175 has 525
    // pixel bytes in a 528-byte row.
    out.assign(PictureSize(width, height), 0);
    const PackedPlane g = PackedGeometry(layout_, width, height);
    uint8_t* planes[4] = {out.data() + g.topRow, nullptr, nullptr, nullptr};
    const int strides[4] = {g.stride, 0, 0, 0};
    // The slice height is the coded picture's, not the requested one; the scaler derives the
    // output rows from its context.
    Ffmpeg().sws_scale(d.sws.get(), f->data, f->linesize, 0, f->height, planes, strides);
    Ffmpeg().av_frame_unref(f);
    return true;
}

} // namespace platform

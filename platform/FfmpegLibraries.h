// FFmpeg's codec and scaling libraries, opened on first use rather than linked: with the
// encoders they pull in (some seventy libraries) they cost the program's start a tenth of a
// second, and only video talks use them.
// Any thread; the first call opens them, once.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavutil/version.h>
#include <libswscale/version.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace platform {

struct TFfmpeg {
#define TALVANE_FFMPEG_FUNCTIONS(X)                                                                                    \
    X(avcodec_find_encoder) X(avcodec_find_decoder) X(avcodec_alloc_context3) X(avcodec_open2) X(avcodec_free_context) \
    X(avcodec_send_frame) X(avcodec_receive_packet) X(avcodec_send_packet) X(avcodec_receive_frame)                    \
    X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_new_packet)                                           \
    X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_frame_get_buffer) X(av_frame_make_writable)             \
    X(av_log_set_level)                                                                                                \
    X(sws_getContext) X(sws_scale) X(sws_freeContext)
#define TALVANE_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
    TALVANE_FFMPEG_FUNCTIONS(TALVANE_FFMPEG_MEMBER)
#undef TALVANE_FFMPEG_MEMBER
    // All of them found (a missing library leaves every codec and scaler closed).
    bool Loaded = false;
};

// The libraries' functions, loaded on the first call.
const TFfmpeg& Ffmpeg();

} // namespace platform

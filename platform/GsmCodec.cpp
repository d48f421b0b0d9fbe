#include "platform/GsmCodec.h"

#include <algorithm>

#if __has_include(<gsm.h>)
#include <gsm.h>
#else
#include <gsm/gsm.h>
#endif

namespace platform {

namespace {

// libgsm's WAV49 mode packs two frames into 65 bytes: the first call handles the first 32.5
// bytes (its odd nibble carried in the state), the second the rest. Each block starts from the
// first half again so a lost or damaged block never shifts the halves of the next one.
gsm NewWav49State() {
    gsm g = gsm_create();
    if (!g) return nullptr;
    int one = 1;
    gsm_option(g, GSM_OPT_WAV49, &one);
    return g;
}

void StartBlock(gsm g) {
    int first = 0;
    gsm_option(g, GSM_OPT_FRAME_INDEX, &first);
}

struct GsmDeleter {
    void operator()(gsm g) const { gsm_destroy(g); }
};

} // namespace

struct GsmEncoder::Impl {
    std::unique_ptr<gsm_state, GsmDeleter> state;
};

GsmEncoder::GsmEncoder() {
    if (gsm g = NewWav49State()) {
        impl_ = std::make_unique<Impl>();
        impl_->state.reset(g);
    }
}

GsmEncoder::~GsmEncoder() = default;

bool GsmEncoder::IsOpen() const { return impl_ != nullptr; }

bool GsmEncoder::Encode(const int16_t* samples, size_t count, std::vector<uint8_t>& out) {
    if (!impl_ || !samples || count == 0 || count % kGsmBlockSamples != 0) return false;
    gsm g = impl_->state.get();
    const size_t blocks = count / kGsmBlockSamples;
    const size_t base = out.size();
    out.resize(base + blocks * kGsmBlockBytes);
    gsm_signal frame[160];
    for (size_t b = 0; b < blocks; ++b) {
        const int16_t* in = samples + b * kGsmBlockSamples;
        uint8_t* block = out.data() + base + b * kGsmBlockBytes;
        StartBlock(g);
        // libgsm takes its input as non-const; hand it a copy.
        std::copy(in, in + 160, frame);
        gsm_encode(g, frame, block);
        std::copy(in + 160, in + 320, frame);
        gsm_encode(g, frame, block + 32);
    }
    return true;
}

struct GsmDecoder::Impl {
    std::unique_ptr<gsm_state, GsmDeleter> state;
};

GsmDecoder::GsmDecoder() {
    if (gsm g = NewWav49State()) {
        impl_ = std::make_unique<Impl>();
        impl_->state.reset(g);
    }
}

GsmDecoder::~GsmDecoder() = default;

bool GsmDecoder::IsOpen() const { return impl_ != nullptr; }

size_t GsmDecoder::Decode(const uint8_t* data, size_t len, int16_t* samples, size_t capacity) {
    if (!impl_ || !data || !samples) return 0;
    gsm g = impl_->state.get();
    size_t written = 0;
    gsm_byte block[kGsmBlockBytes];
    for (size_t off = 0; off + kGsmBlockBytes <= len && written + kGsmBlockSamples <= capacity;
         off += kGsmBlockBytes) {
        std::copy(data + off, data + off + kGsmBlockBytes, block);
        StartBlock(g);
        gsm_decode(g, block, samples + written);
        gsm_decode(g, block + 33, samples + written + 160);
        written += kGsmBlockSamples;
    }
    return written;
}

void Pcm16ToPcm8(const int16_t* in, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>((static_cast<int>(in[i]) >> 8) + 128);
}

} // namespace platform

// Throughput of our MD5 and DES-ECB against OpenSSL's on the same buffers, taken in turns
// (ours, OpenSSL, ours, ...: the median of the per-round ratios), ours/OpenSSL printed.
// Usage: md5_des_bench [--small]
#include "bench/Baselines.h"
#include "core/net/WNDES.h"
#include "core/net/Wmd5.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace talvane;
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double MBps(size_t bytes, int repeats, F&& f)
{
    auto t0 = Clock::now();
    for (int i = 0; i < repeats; ++i)
        f();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return double(bytes) * repeats / s / 1e6;
}

// Ours and the baseline in turns, each warmed up first; the baseline may be missing.
template <class F, class G>
void Compare(const char* what, size_t bytes, int rounds, int repeats, F&& ours, G* theirs)
{
    ours();
    if (theirs)
        (*theirs)();
    const benchsupport::TInterleaved r = benchsupport::Interleave(
        rounds, [&] { return MBps(bytes, repeats, ours); }, [&] { return theirs ? MBps(bytes, repeats, *theirs) : 0.0; });
    if (theirs)
        std::printf("%-8s ours %8.1f MB/s  OpenSSL %8.1f MB/s  ours/OpenSSL %.2f (%d rounds in turn)\n", what, r.figure,
            r.baseline, r.ratio, rounds);
    else
        std::printf("%-8s ours %8.1f MB/s  OpenSSL baseline unavailable\n", what, r.figure);
}

volatile uint8_t g_sink;

} // namespace

int main(int argc, char** argv)
{
    bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const size_t size = small ? (1 << 16) : (16 << 20);
    const int rounds = small ? 3 : 9;
    const int repeats = small ? 2 : 3;
    std::vector<uint8_t> buf(size);
    std::mt19937 rng(1);
    for (auto& b : buf)
        b = uint8_t(rng() | 1);  // no NUL: the last byte must not be one for the string form

    // MD5
    auto oursMd5 = [&] {
        MD5Context ctx;
        MD5Init(ctx);
        MD5Update(ctx, buf.data(), buf.size());
        MD5Digest d;
        MD5Final(ctx, d);
        g_sink = d[0];
    };
    auto theirMd5 = [&] {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_Digest(buf.data(), buf.size(), md, &len, EVP_md5(), nullptr);
        g_sink = md[0];
    };
    Compare("MD5", size, rounds, repeats, oursMd5, &theirMd5);

    // DES-ECB with one key over the whole buffer.
    const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    std::vector<uint8_t> out(size + 16);
    auto oursDes = [&] {
        DesKeySchedule ks;
        DesSetKey(key, ks);
        for (size_t i = 0; i < size; i += 8)
            DesEncryptBlock(ks, buf.data() + i, out.data() + i);
        g_sink = out[0];
    };
    std::string text(reinterpret_cast<const char*>(buf.data()), size);
    auto oursString = [&] { g_sink = uint8_t(DesEncryptString(text, "LinkCipherKy7")[0]); };

    EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    if (!des && OSSL_PROVIDER_load(nullptr, "legacy")) {
        OSSL_PROVIDER_load(nullptr, "default");
        des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    }
    EVP_CIPHER_CTX* ctx = des ? EVP_CIPHER_CTX_new() : nullptr;
    std::vector<uint8_t> theirOut(size + 16);
    auto theirDes = [&] {
        int len = 0;
        EVP_EncryptInit_ex(ctx, des, nullptr, key, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, theirOut.data(), &len, buf.data(), int(size));
        g_sink = theirOut[0];
    };
    if (ctx) {
        // Both must produce the same cipher text before the figures count.
        oursDes();
        theirDes();
        if (std::memcmp(out.data(), theirOut.data(), size) != 0) {
            std::printf("DES cipher text differs from OpenSSL's\n");
            return 1;
        }
    }
    Compare("DES-ECB", size, rounds, repeats, oursDes, ctx ? &theirDes : nullptr);
    Compare("DES-str", size, rounds, repeats, oursString, ctx ? &theirDes : nullptr);
    if (ctx) {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(des);
    }
    return 0;
}

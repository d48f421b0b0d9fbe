// Throughput of our MD5 and DES-ECB against OpenSSL's at block sizes from 16 B to 16 KiB,
// taken in turns (ours, OpenSSL, ours, ...: the median of the per-round ratios), ours/OpenSSL
// printed with its goal (MD5 at least 0.95, DES at least 0.9, at every size). Each side works
// as a program that owns its key or context would: the DES key schedule and OpenSSL's cipher
// context made once, MD5 from a fresh state per block. Before any figure counts, both give the
// same digest of every size and the same cipher text.
// Usage: md5_des_bench [--small]
#define OPENSSL_SUPPRESS_DEPRECATED
#include "bench/Baselines.h"
#include "core/net/WNDES.h"
#include "core/net/Wmd5.h"

#include <openssl/evp.h>
#include <openssl/md5.h>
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

volatile uint8_t g_sink;

// MB/s of f run over every block of `block` bytes in buf, passes times.
template <class F>
double MBps(const std::vector<uint8_t>& buf, size_t block, int passes, F&& f)
{
    const auto t0 = Clock::now();
    for (int p = 0; p < passes; ++p)
        for (size_t at = 0; at + block <= buf.size(); at += block)
            f(buf.data() + at, block);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return double(buf.size() / block * block) * passes / s / 1e6;
}

// Ours and OpenSSL in turns at one block size, each warmed up first; prints the line and the
// goal, returns whether it was met.
template <class F, class G>
bool Compare(const char* what, const std::vector<uint8_t>& buf, size_t block, int rounds, int passes, double goal,
    F&& ours, G&& theirs)
{
    MBps(buf, block, 1, ours);
    MBps(buf, block, 1, theirs);
    const benchsupport::TInterleaved r = benchsupport::Interleave(
        rounds, [&] { return MBps(buf, block, passes, ours); }, [&] { return MBps(buf, block, passes, theirs); });
    std::printf("%-8s %6zu B  ours %8.1f MB/s  OpenSSL %8.1f MB/s  ours/OpenSSL %.2f (%d rounds in turn)\n", what, block,
        r.figure, r.baseline, r.ratio, rounds);
    return benchsupport::Goal(std::string(what) + " at " + std::to_string(block) + " B, ours/OpenSSL", r.ratio, false, goal);
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    // Each measure runs over the whole buffer: large enough to take milliseconds, small
    // enough to stay in the second-level cache, as a message being hashed would be.
    const size_t size = small ? (64 << 10) : (256 << 10);
    const int rounds = small ? 3 : 11;
    const int passes = small ? 2 : 40;
    const std::vector<size_t> blocks = { 16, 64, 256, 1024, 4096, 16384 };
    std::vector<uint8_t> buf(size);
    std::mt19937 rng(1);
    for (auto& b : buf)
        b = uint8_t(rng() | 1);  // no NUL: the last byte must not be one for the string form

    auto oursMd5 = [](const uint8_t* p, size_t n) {
        MD5Context ctx;
        MD5Init(ctx);
        MD5Update(ctx, p, n);
        MD5Digest d;
        MD5Final(ctx, d);
        g_sink = d[0];
    };
    auto theirMd5 = [](const uint8_t* p, size_t n) {
        unsigned char md[MD5_DIGEST_LENGTH];
        MD5(p, n, md);
        g_sink = md[0];
    };
    // The same digest at every size, odd lengths and a whole buffer included.
    for (size_t n : { size_t(0), size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65), size_t(1000), size }) {
        MD5Context ctx;
        MD5Init(ctx);
        MD5Update(ctx, buf.data(), n);
        MD5Digest d;
        MD5Final(ctx, d);
        unsigned char md[MD5_DIGEST_LENGTH];
        MD5(buf.data(), n, md);
        if (std::memcmp(d.data(), md, sizeof md) != 0) {
            std::printf("MD5 of %zu bytes differs from OpenSSL's\n", n);
            return 1;
        }
    }
    bool met = true;
    for (size_t block : blocks)
        met &= Compare("MD5", buf, block, rounds, passes, 0.95, oursMd5, theirMd5);

    // DES-ECB under one key.
    const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    if (!des && OSSL_PROVIDER_load(nullptr, "legacy")) {
        OSSL_PROVIDER_load(nullptr, "default");
        des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    }
    if (!des) {
        std::printf("DES: OpenSSL has no DES-ECB here; no baseline\n");
        return 0;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, des, nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    DesKeySchedule ks;
    DesSetKey(key, ks);
    std::vector<uint8_t> out(size + 16), theirOut(size + 16);
    auto oursDes = [&](const uint8_t* p, size_t n) {
        uint8_t* o = out.data() + (p - buf.data());
        for (size_t i = 0; i < n; i += 8)
            DesEncryptBlock(ks, p + i, o + i);
        g_sink = o[0];
    };
    auto theirDes = [&](const uint8_t* p, size_t n) {
        int len = 0;
        EVP_EncryptUpdate(ctx, theirOut.data() + (p - buf.data()), &len, p, int(n));
        g_sink = theirOut[0];
    };
    // Both must produce the same cipher text before the figures count.
    oursDes(buf.data(), size);
    theirDes(buf.data(), size);
    if (std::memcmp(out.data(), theirOut.data(), size) != 0) {
        std::printf("DES cipher text differs from OpenSSL's\n");
        return 1;
    }
    for (size_t block : blocks)
        met &= Compare("DES-ECB", buf, block, rounds, passes, 0.9, oursDes, theirDes);
    // The string form the client calls (its key made and its output allocated per call), for
    // what that adds; no goal.
    std::string text(reinterpret_cast<const char*>(buf.data()), 4096);
    auto oursString = [&](const uint8_t*, size_t) { g_sink = uint8_t(DesEncryptString(text, "LinkCipherKy7")[0]); };
    const benchsupport::TInterleaved r = benchsupport::Interleave(
        rounds, [&] { return MBps(buf, 4096, passes, oursString); }, [&] { return MBps(buf, 4096, passes, theirDes); });
    std::printf("DES-str    4096 B  ours %8.1f MB/s  OpenSSL %8.1f MB/s  ours/OpenSSL %.2f (key and output made per call)\n",
        r.figure, r.baseline, r.ratio);
    std::printf("every goal: %s\n", met ? "met" : "not met");
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(des);
    return 0;
}

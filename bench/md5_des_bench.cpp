// Throughput of our MD5 and DES-ECB against OpenSSL's on the same buffers.
// Usage: md5_des_bench [--small]
#include "WNDES.h"
#include "Wmd5.h"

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
double MBps(size_t bytes, int rounds, F&& f)
{
    f();  // warm up
    auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i)
        f();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return double(bytes) * rounds / s / 1e6;
}

void Report(const char* what, double ours, double theirs)
{
    if (theirs > 0)
        std::printf("%-8s ours %8.1f MB/s  OpenSSL %8.1f MB/s  ratio (OpenSSL/ours) %.2fx\n", what, ours,
                    theirs, theirs / ours);
    else
        std::printf("%-8s ours %8.1f MB/s  OpenSSL baseline unavailable\n", what, ours);
}

volatile uint8_t g_sink;

} // namespace

int main(int argc, char** argv)
{
    bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const size_t size = small ? (1 << 16) : (16 << 20);
    const int rounds = small ? 3 : 10;
    std::vector<uint8_t> buf(size);
    std::mt19937 rng(1);
    for (auto& b : buf)
        b = uint8_t(rng() | 1);  // no NUL: the last byte must not be one for the string form

    // MD5
    double ours = MBps(size, rounds, [&] {
        MD5Context ctx;
        MD5Init(ctx);
        MD5Update(ctx, buf.data(), buf.size());
        MD5Digest d;
        MD5Final(ctx, d);
        g_sink = d[0];
    });
    double theirs = MBps(size, rounds, [&] {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_Digest(buf.data(), buf.size(), md, &len, EVP_md5(), nullptr);
        g_sink = md[0];
    });
    Report("MD5", ours, theirs);

    // DES-ECB with one key over the whole buffer.
    const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    std::vector<uint8_t> out(size + 16);
    ours = MBps(size, rounds, [&] {
        DesKeySchedule ks;
        DesSetKey(key, ks);
        for (size_t i = 0; i < size; i += 8)
            DesEncryptBlock(ks, buf.data() + i, out.data() + i);
        g_sink = out[0];
    });
    std::string text(reinterpret_cast<const char*>(buf.data()), size);
    double oursString = MBps(size, rounds, [&] {
        g_sink = uint8_t(DesEncryptString(text, "LinkCipherKy7")[0]);
    });

    EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    if (!des && OSSL_PROVIDER_load(nullptr, "legacy")) {
        OSSL_PROVIDER_load(nullptr, "default");
        des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    }
    theirs = 0;
    if (des) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        theirs = MBps(size, rounds, [&] {
            int len = 0;
            EVP_EncryptInit_ex(ctx, des, nullptr, key, nullptr);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            EVP_EncryptUpdate(ctx, out.data(), &len, buf.data(), int(size));
            g_sink = out[0];
        });
        // Check both produce the same cipher text before trusting the figures.
        std::vector<uint8_t> mine(16);
        DesEncryptBlock(key, buf.data(), mine.data());
        int len = 0;
        EVP_EncryptInit_ex(ctx, des, nullptr, key, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &len, buf.data(), 8);
        if (std::memcmp(mine.data(), out.data(), 8) != 0) {
            std::printf("DES cipher text differs from OpenSSL's\n");
            return 1;
        }
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(des);
    }
    Report("DES-ECB", ours, theirs);
    Report("DES-str", oursString, theirs);
    return 0;
}

/*
 * Tests the MD5 functions in three ways: against fixed vectors, against OpenSSL's digest as an
 * independent reference, and on files created for the purpose. In-memory input goes through both
 * the one-shot calls and the init, update, final sequence, and the two must agree with the
 * reference however the data is split. File tests write into a temporary directory that is removed
 * when the test's scope ends.
 */
#include "core/net/Wmd5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace talvane;
namespace fs = std::filesystem;

namespace {

struct Known {
    const char* text;
    const char* hex;
};

// The test suite of RFC 1321, appendix A.5.
const Known kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Emits the high nibble of each byte first, in lower case, so 0xd4 becomes "d4" and the result
// compares directly with MD5Hex.
std::string OpenSslMd5Hex(const std::string& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
        s += d[md[i] >> 4];
        s += d[md[i] & 15];
    }
    return s;
}

class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/md5testXXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string File(const std::string& name, const std::string& content) const
    {
        std::string p = path_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller gets its path.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace

TEST(Md5, Rfc1321Suite)
{
    for (const auto& k : kRfc1321) {
        EXPECT_EQ(MD5Hex(k.text), k.hex) << '"' << k.text << '"';
        EXPECT_EQ(MD5DigestToHex(MD5OfString(k.text)), k.hex);
    }
}

TEST(Md5, UpperCaseFormAndDigestCompare)
{
    EXPECT_EQ(MD5HexUpper("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_TRUE(MD5DigestsEqual(MD5OfString("abc"), MD5OfString("abc")));
    EXPECT_FALSE(MD5DigestsEqual(MD5OfString("abc"), MD5OfString("abd")));
}

// Padding boundaries and uneven update splits against OpenSSL's digest.
TEST(Md5, MatchesOpenSslAcrossLengthsAndSplits)
{
    // A fixed seed makes a failing length or split repeat on the next run.
    std::mt19937 rng(7);
    // Padding adds one byte and an 8-byte length to 64-byte blocks: 55 + 1 + 8 fills one block
    // exactly, while 56 spills into a second. 119 and 120 repeat that edge one block later.
    for (size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096 + 3}) {
        std::string data(len, '\0');
        for (auto& c : data)
            c = char(rng());
        EXPECT_EQ(MD5Hex(data), OpenSslMd5Hex(data)) << len;

        MD5Context ctx;
        MD5Init(ctx);
        size_t pos = 0;
        while (pos < len) {
            // Chunks run from 0 to 69 bytes, so empty updates and ones longer than a block both
            // occur.
            size_t n = std::min<size_t>(rng() % 70, len - pos);
            MD5Update(ctx, data.data() + pos, n);
            pos += n;
        }
        MD5Digest d;
        MD5Final(ctx, d);
        EXPECT_EQ(MD5DigestToHex(d), OpenSslMd5Hex(data)) << "split " << len;
    }
}

TEST(Md5, FinalWipesContext)
{
    MD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, "secret", 6);
    MD5Digest d;
    MD5Final(ctx, d);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&ctx);
    for (size_t i = 0; i < sizeof ctx; ++i)
        ASSERT_EQ(p[i], 0) << i;
}

TEST(Md5, FileDigests)
{
    TempDir dir;
    MD5Digest d;
    // The extra 17 bytes leave a partial final block after 3 MiB.
    std::string big(3 * 1024 * 1024 + 17, 'x');
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {{"empty", ""}, {"abc", "abc"}, {"big", big}};
    for (const auto& c : cases) {
        ASSERT_TRUE(MD5OfFile(dir.File(c.name, c.content), d)) << c.name;
        EXPECT_EQ(MD5DigestToHex(d), OpenSslMd5Hex(c.content)) << c.name;
    }
}

// A missing or unreadable file must not pass for an empty one.
TEST(Md5, UnreadableFileIsNotTheEmptyDigest)
{
    TempDir dir;
    MD5Digest d;
    // Gives the digest a known value, so the comparison below is meaningful even if the failed
    // call leaves it untouched.
    d.fill(0xAA);
    EXPECT_FALSE(MD5OfFile(dir.Path() + "/missing", d));
    EXPECT_NE(MD5DigestToHex(d), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_FALSE(MD5OfFile(dir.Path(), d)) << "a directory is not a file";
    std::string fifo = dir.Path() + "/fifo";
    // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(MD5OfFile(fifo, d)) << "a FIFO neither blocks nor hashes";
    EXPECT_FALSE(MD5OfFile("/dev/null", d));

    if (geteuid() != 0) {  // root reads any file
        std::string p = dir.File("locked", "data");
        chmod(p.c_str(), 0);
        EXPECT_FALSE(MD5OfFile(p, d));
    }
}

// A 1 GiB file offered and accepted between two parties on the loopback server, over a
// direct box and relayed: past the block table's span, the received file hashes the same as
// the one sent. The file is sparse (islands of random bytes in holes), so the case costs the
// transfer's own work and not the disk's; the dense 1 GiB transfer is file_bench's figure.
// Every file is deleted afterwards. Runs for minutes: ctest label "large".
#include "tests/support/FileParty.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SocketTestSupport.h"

#include "platform/MainThread.h"
#include "core/files/PtoPFileTransmitter.h"
#include "platform/Tick.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace talvane;
using namespace loopback;
using sockettest::PumpUntil;

namespace {

constexpr int64_t kSize = 1ll << 30;

class TSha256 {
public:
    TSha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~TSha256() { EVP_MD_CTX_free(ctx_); }
    void Add(const void* data, size_t n) { EVP_DigestUpdate(ctx_, data, n); }
    std::string Hex()
    {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_, d, &n);
        static const char* digits = "0123456789abcdef";
        std::string s;
        for (unsigned i = 0; i < n; ++i) {
            s += digits[d[i] >> 4];
            s += digits[d[i] & 15];
        }
        return s;
    }

private:
    EVP_MD_CTX* ctx_;
};

// A sparse file of size bytes: holes, with islands of pseudo-random bytes at the start,
// across block boundaries of both block sizes, past the middle and at the very end.
bool WriteSparseFile(const std::string& path, int64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, size) == 0;
    std::mt19937_64 rng(20261212);
    for (int64_t at : { int64_t(0), int64_t(4096) * 7 - 300, int64_t(1024) * 1000001 - 10, size / 2 + 17, size - 4000 }) {
        std::vector<uint64_t> island(500);
        for (auto& w : island)
            w = rng();
        ok = ok && ::pwrite(fd, island.data(), island.size() * 8, at) == static_cast<ssize_t>(island.size() * 8);
    }
    ::close(fd);
    return ok;
}

std::string HashFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::vector<char> buf(1 << 20);
    TSha256 hash;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0)
            break;
        hash.Add(buf.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return hash.Hex();
}

class LargeFileTest : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new sockettest::TempDir;
        source_ = dir_->File("archive.bin");
        if (WriteSparseFile(source_, kSize))
            sourceHash_ = HashFile(source_);
    }
    static void TearDownTestSuite()
    {
        ::unlink(source_.c_str());
        delete dir_;
        dir_ = nullptr;
    }

    static sockettest::TempDir* dir_;
    static std::string source_, sourceHash_;
};

sockettest::TempDir* LargeFileTest::dir_ = nullptr;
std::string LargeFileTest::source_, LargeFileTest::sourceHash_;

TEST_P(LargeFileTest, OneGibibyteArrivesWithTheSameHash)
{
    ASSERT_EQ(sourceHash_.size(), 64u) << "could not write the source file";
    const bool direct = GetParam();
    platform::SetMainThread();
    TLoopbackServer server;
    TLoopbackRelay relay { server };
    relay.SetStripOfferAddresses(!direct);
    const std::string temp = dir_->File(direct ? "temp-direct" : "temp-relayed");
    const std::string target = dir_->File(direct ? "got-direct.bin" : "got-relayed.bin");
    ::mkdir(temp.c_str(), 0755);
    {
        TFileParty alice("alice", server.Port(), direct ? 3000 : 200), bob("bob", server.Port(), direct ? 3000 : 200);
        ASSERT_TRUE(alice.session.WaitReady());
        ASSERT_TRUE(bob.session.WaitReady());
        ASSERT_TRUE(relay.WaitBound("alice"));
        ASSERT_TRUE(relay.WaitBound("bob"));
        auto s = alice.files->SendFileRequest(false, "", "bob", source_, 0);
        ASSERT_TRUE(s);
        ASSERT_TRUE(PumpUntil([&] { return !bob.offers.empty(); }, 20000));
        const auto o = bob.offers.back();
        EXPECT_EQ(o.FileSize, kSize);
        auto r = bob.files->SendResponse(true, temp, o.Kind, o.LoginName, target, o.FileKey, o.FileSize, o.TransmitterId, true);
        ASSERT_TRUE(r);
        std::string error;
        r->OnError = [&](TFastStreamTransmitter&, const std::string& e) { error = e; };
        s->OnError = [&](TFastStreamTransmitter&, const std::string& e) { error = e; };
        r->StartReceive();
        // Bounded by progress, not by a total: a minute without a new byte fails.
        int64_t seen = -1;
        while (!r->Completed && error.empty()) {
            const int64_t before = r->Transferred();
            PumpUntil([&] { return r->Completed || !error.empty(); }, 60000);
            if (r->Transferred() == before && !r->Completed) {
                seen = before;
                break;
            }
        }
        ASSERT_TRUE(r->Completed) << "stalled at " << seen << " of " << kSize << ": " << error;
        EXPECT_TRUE(error.empty()) << error;
        EXPECT_EQ(r->BlockSize(), direct ? TFastStreamTransmitter::kDirectBlockSize : TFastStreamTransmitter::kDefaultBlockSize);
        PumpUntil([&] { return s->Completed; }, 20000);
        EXPECT_TRUE(s->Completed);
        alice.streams->Free(s);
        bob.streams->Free(r);
    }
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_EQ(HashFile(target), sourceHash_);
    ::unlink(target.c_str());
    ::rmdir(temp.c_str());
    server.Stop();
    sockettest::WaitSocketThreadsEnded(3000);
}

INSTANTIATE_TEST_SUITE_P(Links, LargeFileTest, ::testing::Values(true, false),
    [](const auto& info) { return info.param ? "Direct" : "Relayed"; });

} // namespace

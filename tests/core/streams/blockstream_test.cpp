// Block streams without sockets: zlib per block, the block table, the resume file, the wire
// formats, and whole transfers between two parties joined by an in-process stand-in for the
// server, with frames forged, dropped and reordered, on the test clock where time matters.
#include "tests/support/HeldCall.h"
#include "tests/support/BlockStreamPair.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/SocketTestSupport.h"

#include "core/streams/FastStreamTransmitter.h"
#include "core/session/TalvaneClient.h"
#include "core/streams/TalvaneClientStreams.h"
#include "platform/MainThread.h"
#include "platform/Tick.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/uio.h>

#include "tests/support/TestFiles.h"

#include <algorithm>
#include <ostream>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>

using namespace talvane;
using namespace blockstreamtest;
using sockettest::PumpUntil;
using sockettest::TempDir;

using testsupport::ReadFile;
using testsupport::WriteFile;
using testsupport::RandomBytes;

namespace {

// Lays a resume value out as eight bytes, lowest first: 8192 is 0x2000, so byte 1 is 0x20 and the
// rest are zero. The shift is done on the unsigned value, so -1 gives eight 0xFF bytes.
std::string ResumeBytes(int64_t v)
{
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
    return s;
}

// Compress works in place on the vector it is given, so the data is copied first and the caller's
// string stays as it was for the comparison.
std::vector<uint8_t> Packed(const std::string& data, int level = clDefault)
{
    std::vector<uint8_t> v(data.begin(), data.end());
    Compress(v, level);
    return v;
}

// ---------------------------------------------------------------------------------------
// zlib per block
// ---------------------------------------------------------------------------------------

TEST(BlockZlib, EveryLevelRoundTripsAndStoredKeepsTheSize)
{
    // One run that shrinks well and one block of noise that does not, so each level is tried on
    // both kinds of data.
    const std::string text(4096, 'a');
    const std::string noise = RandomBytes(4096);
    for (int level : { clStored, clFastest, clDefault, clMax }) {
        for (const std::string* data : { &text, &noise }) {
            auto packed = Packed(*data, level);
            // The limit passed is exactly the data's length: output that just reaches the limit is
            // still accepted.
            auto back = Decompress(packed.data(), packed.size(), 4096);
            EXPECT_EQ(std::string(back.begin(), back.end()), *data) << "level " << level;
            if (level == clStored)
                EXPECT_GT(packed.size(), data->size()) << "stored blocks carry their bytes as they are";
        }
    }
    // The stored level must not be the one used by default: 4,096 equal bytes have to come out far
    // shorter than they went in.
    EXPECT_LT(Packed(text, clDefault).size(), 100u);
}

TEST(BlockZlib, DecompressRefusesWhatIsNotOneBoundedStream)
{
    // The packed form of 100,000 equal bytes is small, so the limit has to be applied to what
    // comes out, not to what goes in. Without it a short block could ask for any amount of memory.
    auto big = Packed(std::string(100000, 'z'));
    EXPECT_THROW(Decompress(big.data(), big.size(), 4096), TProtocolError);
    auto cut = Packed(RandomBytes(2000));
    // Five bytes take away the four-byte checksum at the end and one byte of the compressed data
    // before it, so the stream never reaches its end.
    EXPECT_THROW(Decompress(cut.data(), cut.size() - 5, 4096), TProtocolError);
    const uint8_t junk[] = { 1, 2, 3, 4, 5, 6 };
    EXPECT_THROW(Decompress(junk, sizeof junk, 4096), TProtocolError);
}

// Inflate returns the number of bytes it made, or -1 when the input is bad or would overrun the
// capacity. A short block is not an error at this level, so the caller has to compare the count
// with the length it expects.
TEST(BlockZlib, InflaterTellsExactShortAndLongBlocksApart)
{
    TBlockInflater inflater;
    TBlockDeflater deflater;
    uint8_t out[4096];
    struct Case {
        size_t dataLength;
        size_t capacity;
        int expected;
    } cases[] = {
        { 1024, 1024, 1024 },   // exact
        { 1000, 1024, 1000 },   // short: the caller compares with the block's length
        { 1025, 1024, -1 },     // longer than the block
        { 0, 1024, 0 },
    };
    for (const auto& c : cases) {
        // Deflate appends to the vector, so each case needs a fresh one; otherwise the second
        // block would sit behind the first.
        std::vector<uint8_t> packed;
        const std::string data = RandomBytes(c.dataLength, static_cast<uint32_t>(c.dataLength));
        deflater.Deflate(reinterpret_cast<const uint8_t*>(data.data()), data.size(), clDefault, packed);
        EXPECT_EQ(inflater.Inflate(packed.data(), packed.size(), out, c.capacity), c.expected) << c.dataLength;
        // On -1 the count cannot be used as a string length, and with 0 there is nothing to
        // compare, so the content is checked only for positive results.
        if (c.expected > 0)
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.expected), data);
    }
    // 0x78 0x9C is a valid zlib header, and the 0xFF after it opens a block of the reserved type
    // 3. The failure therefore comes from inside the stream, after the inflater has already begun
    // work on it.
    const uint8_t junk[] = { 0x78, 0x9c, 0xff, 0xff };
    EXPECT_EQ(inflater.Inflate(junk, sizeof junk, out, 4096), -1);
    // The state is reused: a good block after a bad one still inflates.
    std::vector<uint8_t> packed;
    deflater.Deflate(reinterpret_cast<const uint8_t*>("hello"), 5, clStored, packed);
    EXPECT_EQ(inflater.Inflate(packed.data(), packed.size(), out, 4096), 5);
}

TEST(BlockZlib, StoredBlocksAreTheBytesZlibMakesAtLevelZero)
{
    // Blocks sent stored must stay what any zlib reads, so they are held to zlib's own.
    // Lengths on both sides of the checksum's 32-byte steps and of the span after which its
    // sums are reduced; bytes of 0xFF give the largest sums.
    TBlockDeflater deflater;
    // One deflater and one inflater serve all lengths, so the loop also shows that nothing is
    // carried over from one block to the next.
    TBlockInflater inflater;
    // 5,536 is 173 steps of 32 bytes and 5,552 is the longest run zlib sums before it reduces;
    // 5,535, 5,537 and 5,553 lie beside them. 65,535 is the largest length a stored block's 16-bit
    // length field can hold.
    for (size_t length : std::initializer_list<size_t> { 1, 5, 31, 32, 33, 63, 1000, 1024, 4096, 5535, 5536, 5537, 5552, 5553, 11100, 65535 }) {
        for (bool ff : { false, true }) {
            const std::string data = ff ? std::string(length, '\xFF') : RandomBytes(length, static_cast<uint32_t>(length));
            std::vector<uint8_t> ours = { 0xEE };   // appended behind what is there
            deflater.Deflate(reinterpret_cast<const uint8_t*>(data.data()), data.size(), clStored, ours);
            // compressBound gives room enough for any result, and compress2 then writes the real
            // length into size, to which the vector is cut before it is compared.
            std::vector<uint8_t> theirs(compressBound(static_cast<uLong>(length)));
            uLongf size = static_cast<uLongf>(theirs.size());
            ASSERT_EQ(compress2(theirs.data(), &size, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(length), 0), Z_OK);
            theirs.resize(size);
            std::vector<uint8_t> out(length);
            // This has to come before the marker byte is put in front of zlib's block below, since
            // with 0xEE at its head the block would no longer start with a zlib header.
            EXPECT_EQ(inflater.Inflate(theirs.data(), theirs.size(), out.data(), length), static_cast<int>(length))
                << "zlib's own block is taken, length " << length << (ff ? " of 0xFF" : "");
            EXPECT_TRUE(std::equal(out.begin(), out.end(), reinterpret_cast<const uint8_t*>(data.data())))
                << "the block's bytes come out whole, length " << length << (ff ? " of 0xFF" : "");
            // The same marker is put before zlib's block, so one comparison covers both the block
            // itself and the byte that Deflate had to leave in place.
            theirs.insert(theirs.begin(), 0xEE);
            EXPECT_EQ(ours, theirs) << length << (ff ? " of 0xFF" : "");
        }
    }
}

TEST(BlockZlib, BlocksThatCannotShrinkGoStoredTheRestShrink)
{
    // Deflating noise costs far more than copying it and gains nothing: such blocks are
    // stored without zlib's search, and must come out as zlib's own at that level (what
    // peers have always been sent). Anything deflate can shrink must still shrink.
    const std::string noise = RandomBytes(4096, 11);
    // Clearing the top bit leaves seven bits of information in each byte, so coding alone can
    // bring 4,096 bytes down to about 3,584, with no repeats to find. The bound of 4,000 below
    // leaves room for the code tables.
    std::string sevenBits = RandomBytes(4096, 12);
    for (auto& c : sevenBits)
        c = static_cast<char>(c & 0x7F);
    // Bytes 100 to 399 are said again at 3,000, a distance of 2,900 that deflate's window covers.
    // Replacing 300 bytes by short references leaves roughly 3,800, under the bound of 3,900. A
    // check that looks only at how often each byte occurs would miss this repeat.
    std::string oneRepeat = noise;
    std::copy(noise.begin() + 100, noise.begin() + 400, oneRepeat.begin() + 3000);
    // The running size in each line keeps the lines from being equal, so this is ordinary
    // repetitive text and not one block copied over and over.
    std::string text;
    while (text.size() < 4096)
        text += "the quick brown fox jumps over the lazy dog " + std::to_string(text.size()) + "\n";
    text.resize(4096);
    // A case is judged in one of two ways: stored blocks must equal zlib's output byte for byte,
    // the others need only stay below a bound, so the exact packed size is left free.
    struct Case {
        const char* name;
        std::string data;
        int level;
        bool stored;              // stored: the bytes zlib makes at that level
        size_t below;             // else: packed shorter than this
    } cases[] = {
        { "noise, 4 KiB", noise, clDefault, true, 0 },
        { "noise, 1 KiB", RandomBytes(1024, 13), clDefault, true, 0 },
        { "noise at level 9", noise, clMax, true, 0 },
        { "noise at level 1", noise, clFastest, true, 0 },
        { "noise, stored by name", noise, clStored, true, 0 },
        { "a short block is left to zlib", RandomBytes(100, 14), clDefault, false, 200 },
        { "text", text, clDefault, false, 1500 },
        { "1 KiB of noise four times", RandomBytes(1024, 15) + RandomBytes(1024, 15) + RandomBytes(1024, 15) + RandomBytes(1024, 15),
            clDefault, false, 1200 },
        { "noise of seven bits a byte", sevenBits, clDefault, false, 4000 },
        { "noise with 300 bytes said twice", oneRepeat, clDefault, false, 3900 },
    };
    TBlockDeflater deflater;
    TBlockInflater inflater;
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const uint8_t*>(c.data.data());
        std::vector<uint8_t> packed;
        deflater.Deflate(data, c.data.size(), c.level, packed);
        std::vector<uint8_t> out(c.data.size());
        // The count is asserted before the contents are compared, because a failed or short
        // inflate would leave part of the output buffer as it was created.
        ASSERT_EQ(inflater.Inflate(packed.data(), packed.size(), out.data(), out.size()), static_cast<int>(c.data.size())) << c.name;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data)) << c.name;
        // Read a second time by Decompress, so that a block which only TBlockInflater would accept
        // does not pass.
        auto back = Decompress(packed.data(), packed.size(), c.data.size());
        EXPECT_TRUE(std::equal(back.begin(), back.end(), data)) << c.name << ": zlib reads it";
        if (c.stored) {
            std::vector<uint8_t> theirs(compressBound(static_cast<uLong>(c.data.size())));
            uLongf size = static_cast<uLongf>(theirs.size());
            // Indexed by the level constants themselves, so they have to run from 0 to 3 in the
            // order stored, fastest, default, max. A new or moved level needs its zlib number put
            // in here at the same place.
            const int zlibLevel[] = { 0, 1, Z_DEFAULT_COMPRESSION, 9 };
            ASSERT_EQ(compress2(theirs.data(), &size, data, static_cast<uLong>(c.data.size()), zlibLevel[c.level]), Z_OK);
            theirs.resize(size);
            EXPECT_EQ(packed, theirs) << c.name;
            // Eleven bytes are the whole cost of one stored block: two of zlib header, one of
            // block header, two of length, two of its complement and four of checksum. 4,096 bytes
            // of noise thus become 4,107. A second stored block would add five more.
            EXPECT_EQ(packed.size(), c.data.size() + 11) << c.name << ": one stored block";
        } else {
            EXPECT_LT(packed.size(), c.below) << c.name;
        }
    }
}

// The offsets used below follow the layout of a stored block: bytes 0 and 1 are the zlib header,
// byte 2 the block header, 3 and 4 the length, 5 and 6 its complement, the data starts at 7 and
// the last four bytes are the checksum.
TEST(BlockZlib, StoredBlocksInflateOnlyWhenWholeAndChecked)
{
    TBlockInflater inflater;
    TBlockDeflater deflater;
    const std::string data = RandomBytes(1024, 7);
    std::vector<uint8_t> good;
    deflater.Deflate(reinterpret_cast<const uint8_t*>(data.data()), data.size(), clStored, good);
    struct Case {
        const char* name;
        // Changes the packed block in place. With 1,024 bytes of data the block has 1,035, so byte
        // 500 is data byte 493, and cutting five bytes removes the checksum and the last data
        // byte.
        std::function<void(std::vector<uint8_t>&)> spoil;
        size_t capacity;
        int expected;
    } cases[] = {
        { "whole", [](std::vector<uint8_t>&) {}, 1024, 1024 },
        { "into more room", [](std::vector<uint8_t>&) {}, 4096, 1024 },
        { "longer than the block", [](std::vector<uint8_t>&) {}, 1000, -1 },
        { "a byte changed", [](std::vector<uint8_t>& b) { b[500] ^= 1; }, 1024, -1 },
        { "checksum changed", [](std::vector<uint8_t>& b) { b.back() ^= 1; }, 1024, -1 },
        { "length and its complement disagree", [](std::vector<uint8_t>& b) { b[5] ^= 1; }, 1024, -1 },
        { "cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 5); }, 1024, -1 },
        { "not the last block", [](std::vector<uint8_t>& b) { b[2] = 0; }, 1024, -1 },
    };
    for (const auto& c : cases) {
        // Each case spoils its own copy; the good block has to stay whole for the cases after it.
        std::vector<uint8_t> packed = good;
        c.spoil(packed);
        // Filled with 0xAA so that bytes the inflater never wrote cannot pass for data. The buffer
        // is as large as the largest capacity in the table, while the smaller capacities are
        // limits that Inflate itself has to keep.
        std::vector<uint8_t> out(4096, 0xAA);
        EXPECT_EQ(inflater.Inflate(packed.data(), packed.size(), out.data(), c.capacity), c.expected) << c.name;
        if (c.expected > 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(c.expected)), data) << c.name;
        }
    }
}

// The extension is compared without regard to case and taken from the last path component only, so
// a directory named dir.zip does not count. A name that is nothing but an extension does count.
// The list is exact: jpg is stored, jpeg is compressed.
TEST(BlockZlib, LevelByExtension)
{
    struct Case {
        const char* path;
        int level;
    } cases[] = {
        { "/x/a.RAR", clStored }, { "/x/b.zip", clStored }, { "c.Jpg", clStored }, { "/x/d.jpeg", clDefault },
        { "/x/e.txt", clDefault }, { "/x/noext", clDefault }, { "/x/dir.zip/file", clDefault }, { "/x/.zip", clStored },
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlockLevelFor(c.path), c.level) << c.path;
}

// ---------------------------------------------------------------------------------------
// Block table
// ---------------------------------------------------------------------------------------

TEST(BlockTable, BaseMovesOnlyOverTheGapFreePrefix)
{
    TBlockTable t;
    // Ten blocks of which the first three are already held, as after a resume. Blocks below the
    // base answer with both flags set, though nobody ever set them.
    t.Reset(10, 3);
    EXPECT_EQ(t.Base(), 3u);
    EXPECT_EQ(t.Flags(0), TBlockTable::Acknowledged | TBlockTable::Written);
    // Block 5 is complete but 3 and 4 are missing, so the base must stay at 3.
    t.Set(5, TBlockTable::Acknowledged | TBlockTable::Written);
    EXPECT_EQ(t.Advance(TBlockTable::Written), 3u);
    t.Set(3, TBlockTable::Written);
    t.Set(4, TBlockTable::Acknowledged);   // received, not yet written
    EXPECT_EQ(t.Advance(TBlockTable::Written), 4u);
    // Once block 4 is written, one call passes both 4 and 5, because 5 has been waiting since
    // before: the base goes from 4 to 6.
    t.Set(4, TBlockTable::Written);
    EXPECT_EQ(t.Advance(TBlockTable::Written), 6u);
    // Block 10 lies past the last block, which is 9, so it is not tracked even though it is close
    // to the base.
    EXPECT_FALSE(t.Tracked(10));
    for (uint32_t b = 6; b < 10; ++b)
        t.Set(b, TBlockTable::Written);
    EXPECT_EQ(t.Advance(TBlockTable::Written), 10u);
}

TEST(BlockTable, TracksASpanThatMovesWithTheBaseAndStaysSmall)
{
    TBlockTable t;
    // More than three spans of blocks, so slots are used again several times, and a count that is
    // no multiple of the span, so the end falls in the middle of one.
    const uint32_t count = 3 * TBlockTable::kSpan + 7;
    t.Reset(count, 0);
    EXPECT_TRUE(t.Tracked(TBlockTable::kSpan - 1));
    EXPECT_FALSE(t.Tracked(TBlockTable::kSpan));
    EXPECT_EQ(t.Flags(TBlockTable::kSpan), 0);
    t.Set(TBlockTable::kSpan, TBlockTable::Acknowledged);   // beyond the span: ignored
    // The first round past the span also proves that the Set just above was ignored: had it been
    // kept in some slot, block kSpan would not start clear when the base reaches it.
    for (uint32_t b = 0; b < count; ++b) {
        ASSERT_TRUE(t.Tracked(b));
        EXPECT_EQ(t.Flags(b), 0) << "a reused slot starts clear, block " << b;
        t.Set(b, TBlockTable::Acknowledged);
        t.Advance(TBlockTable::Acknowledged);
    }
    EXPECT_EQ(t.Base(), count);
    // A table without blocks must return at once from Advance with its base at 0; this is the
    // state an empty file produces.
    TBlockTable empty;
    empty.Reset(0, 0);
    EXPECT_EQ(empty.Advance(TBlockTable::Written), 0u);
}

// ---------------------------------------------------------------------------------------
// Resume file and wire formats
// ---------------------------------------------------------------------------------------

TEST(ResumeFile, ValuesAndLengths)
{
    TempDir dir;
    // The two kinds of bad content are treated differently. Eight bytes with a value outside 0 to
    // size mean a start at 0, but the file is left alone. Any other length is replaced by eight
    // zero bytes, so later writes find a file of the right form.
    struct Case {
        const char* name;
        std::string content;
        int64_t size;
        int64_t expected;
        bool rewritten;   // becomes 8 zero bytes
    } cases[] = {
        { "holds 8192", ResumeBytes(8192), 10000, 8192, false },
        { "holds the size", ResumeBytes(10000), 10000, 10000, false },
        { "above the size", ResumeBytes(10001), 10000, 0, false },
        { "negative", ResumeBytes(-1), 10000, 0, false },
        { "7 bytes", std::string(7, '\x01'), 10000, 0, true },
        { "9 bytes", ResumeBytes(8192) + "x", 10000, 0, true },
        { "empty", "", 10000, 0, true },
    };
    for (const auto& c : cases) {
        const std::string path = dir.File("r");
        WriteFile(path, c.content);
        auto f = TStreamFile::OpenWrite(path);
        // Reading can also write: a file of the wrong length is put right in this same call, which
        // is why it is opened for writing and its bytes are checked afterwards.
        EXPECT_EQ(ReadResumeOffset(f.get(), c.size), c.expected) << c.name;
        if (c.rewritten)
            EXPECT_EQ(ReadFile(path), std::string(8, '\0')) << c.name;
        else
            EXPECT_EQ(ReadFile(path), c.content) << c.name;
    }
    // A transfer without a resume file is allowed and begins at 0.
    EXPECT_EQ(ReadResumeOffset(nullptr, 100), 0);
}

// A size known at adoption spares a look only while nothing has changed the file.
TEST(StreamFileSize, AKnownSizeGivesWayToEveryWriteAndCut)
{
    TempDir dir;
    const std::string path = dir.File("made");
    // O_EXCL makes the open fail if the file exists, so the size of 0 handed to Adopt is true at
    // that moment.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    auto f = TStreamFile::Adopt(fd, path, 0);
    EXPECT_EQ(f->Size(), 0);
    f->Truncate(5000);
    EXPECT_EQ(f->Size(), 5000);
    const std::string bytes(100, 'x');
    // Writing past the end makes the file longer: 100 bytes at 6,000 end at 6,100, whatever the
    // 5,000 known before.
    f->WriteAt(bytes.data(), bytes.size(), 6000);
    EXPECT_EQ(f->Size(), 6100);
    // iov_base is not a const pointer, even for data that is only read, hence the cast.
    iovec part { const_cast<char*>(bytes.data()), bytes.size() };
    // Cut to nothing first, so that the write through the iovec has to set the size itself: 200 +
    // 100 = 300. Without the cut the size would stay 6,100 and the second kind of write would go
    // unchecked.
    f->Truncate(0);
    f->WriteAt(&part, 1, 200);
    EXPECT_EQ(f->Size(), 300);
    // A fresh resume file taken as empty is rewritten to its 8 bytes and then says so.
    auto resume = TStreamFile::Adopt(::open(dir.File("made.RSUM").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644),
        dir.File("made.RSUM"), 0);
    // The known size of 0 makes the file count as one of the wrong length. The size asked for next
    // has to be the 8 bytes just written and not the 0 given at adoption.
    EXPECT_EQ(ReadResumeOffset(resume.get(), 6100), 0);
    EXPECT_EQ(resume->Size(), 8);
}

// A frame starts with one type byte and two bytes of length. The fixed part of each kind adds up
// from there: a start frame has 3 + 1 + 4 + 4 + 2 + 8 = 22 bytes besides the login, an
// acknowledgement 3 + 1 + 4 + 4 = 12.
TEST(BlockFrames, LengthsAndFieldsAsOnTheWire)
{
    const std::string login = "peer7";
    const size_t L = login.size();
    auto ack = BuildFastStreamAck(login, 0x01020304, 9);
    EXPECT_EQ(ack.size(), 12 + L);
    EXPECT_EQ(ack[0], mtFastStreamAck);
    auto start = BuildFastStreamStart(login, 5, 6, 4096, 8192);
    EXPECT_EQ(start.size(), 22 + L);
    auto fin = BuildFastStreamFinished(login, 5);
    EXPECT_EQ(fin.size(), 8 + L);
    std::vector<uint8_t> data;
    const uint8_t z[] = { 0x78, 0x01 };
    BuildFastStreamData(data, login, 77, 3, z, sizeof z);
    EXPECT_EQ(data.size(), 12 + L + 2);
    // The length field is little-endian and counts the whole frame, its own three header bytes
    // included: here 12 + 5 + 2 = 19, sent as 0x13 0x00.
    EXPECT_EQ(data[1] | (data[2] << 8), static_cast<int>(data.size()));

    // TFrame keeps the type apart from the body, so the three header bytes are cut off before
    // parsing. The other helpers in these tests do the same wherever they use begin() + 3.
    TFrame f;
    f.Type = data[0];
    f.Body.assign(data.begin() + 3, data.end());
    auto d = ParseFastStreamData(f);
    EXPECT_EQ(d.Login, login);
    EXPECT_EQ(d.Id, 77u);
    EXPECT_EQ(d.Block, 3u);
    EXPECT_EQ(d.Count, 2u);
    f.Body.assign(start.begin() + 3, start.end());
    auto s = ParseFastStreamStart(f);
    EXPECT_EQ(s.Id, 5u);
    EXPECT_EQ(s.BoxID, 6u);
    EXPECT_EQ(s.BlockSize, 4096);
    EXPECT_EQ(s.ResumeOffset, 8192);
    // One byte less leaves the eight-byte resume offset incomplete; parsing has to throw and not
    // read past the body.
    f.Body.resize(f.Body.size() - 1);
    EXPECT_THROW(ParseFastStreamStart(f), TProtocolError);
}

// ---------------------------------------------------------------------------------------
// Transfers through the stand-in server
// ---------------------------------------------------------------------------------------

class PairTest : public ::testing::Test {
protected:
    // Marks the thread that runs the test as the main thread, the one on which the tests pump
    // messages.
    void SetUp() override { platform::SetMainThread(); }
    // The parties go first, while the relay they were made with and the errors vector their
    // callbacks push to still exist. The short pump then runs what is still queued for the main
    // thread, so it does not spill into the next test.
    void TearDown() override
    {
        sender.reset();
        receiver.reset();
        platform::ProcessMessagesFor(20);
    }

    // Relayed data frames of these blocks are lost the first time they are sent; the count of
    // frames lost so far.
    std::shared_ptr<std::atomic<int>> LoseFirstSendingOf(std::set<uint32_t> blocks)
    {
        // The filter stays in the relay after this function has returned, so it shares ownership
        // of the counter and the set. The counter is atomic and the set has a lock because frames
        // can be sent from a send thread while the test reads the count.
        auto dropped = std::make_shared<std::atomic<int>>(0);
        auto lost = std::make_shared<std::pair<std::mutex, std::set<uint32_t>>>();
        lost->second = std::move(blocks);
        // Replaces the relay's filter, so a test can use this or a filter of its own, not both.
        // Returning true passes a frame on, false loses it.
        relay.Filter = [dropped, lost](const TSentFrame& f) {
            if (f.Type != mtFastStreamData)
                return true;
            TFrame fr;
            fr.Body.assign(f.Frame.begin() + 3, f.Frame.end());
            std::lock_guard lock(lost->first);
            // erase returns 1 the first time a listed block passes and 0 afterwards, so with
            // blocks 3 and 7 the count ends at 2 and their second sending goes through.
            if (!lost->second.erase(ParseFastStreamData(fr).Block))
                return true;
            ++*dropped;
            return false;
        };
        return dropped;
    }

    // Alice sends and bob receives throughout these tests. A second call replaces both parties.
    void MakeParties()
    {
        sender = std::make_unique<TFakeParty>(relay, "alice");
        receiver = std::make_unique<TFakeParty>(relay, "bob");
    }

    // A sending transmitter for data written to a file of that name.
    std::shared_ptr<TFastStreamTransmitter> MakeSender(const std::string& data, const std::string& name = "src.bin")
    {
        // The file has to be there before OpenRead opens it. The sender still does not know the
        // receiver's ID, so a full transfer must call SetPeerId once the receiver exists.
        WriteFile(dir.File(name), data);
        auto t = sender->Streams().Create<TFastStreamTransmitter>("bob", tdSend, TStreamFile::OpenRead(dir.File(name)));
        t->OnError = [this](TFastStreamTransmitter&, const std::string& e) { errors.push_back("alice:" + e); };
        return t;
    }

    std::shared_ptr<TFastStreamTransmitter> MakeReceiver(uint32_t senderId, int64_t size, bool withResume = true)
    {
        // OpenWrite keeps what the file already holds; the resume tests depend on that, since they
        // put an earlier attempt's bytes there before calling this.
        auto file = TStreamFile::OpenWrite(dir.File("dst.DATA"));
        auto resume = withResume ? TStreamFile::OpenWrite(dir.File("dst.RSUM")) : nullptr;
        auto t = receiver->Streams().Create<TFastStreamTransmitter>("alice", tdReceive, file, size, senderId, resume);
        t->OnError = [this](TFastStreamTransmitter&, const std::string& e) { errors.push_back("bob:" + e); };
        return t;
    }

    // The sender's data frames as sent (block numbers).
    std::vector<uint32_t> SentBlocks()
    {
        // The relay records a frame before its filter decides, so blocks that were lost on the way
        // are listed too. A block sent twice appears twice, in the order of sending.
        std::vector<uint32_t> blocks;
        for (auto& f : relay.Sent()) {
            if (f.Type != mtFastStreamData || f.From != "alice")
                continue;
            TFrame fr;
            fr.Body.assign(f.Frame.begin() + 3, f.Frame.end());
            blocks.push_back(ParseFastStreamData(fr).Block);
        }
        return blocks;
    }

    // A forged data frame from alice for bob's transmitter, as the server delivers it.
    TFrame DataFrame(uint32_t id, uint32_t block, const std::vector<uint8_t>& packed, const std::string& login = "alice")
    {
        // Built by the real frame builder and then taken apart again, so the fields have the real
        // layout while ID, block and login can be chosen freely, also wrongly.
        std::vector<uint8_t> out;
        BuildFastStreamData(out, login, id, block, packed.data(), packed.size());
        TFrame f;
        f.Type = out[0];
        f.Body.assign(out.begin() + 3, out.end());
        return f;
    }

    // A transmitter lets go of its file when the transfer ends, so a null file stands for the end.
    // One created with a null file would look finished from the start.
    bool Finished(const std::shared_ptr<TFastStreamTransmitter>& t) { return !t->FileStream(); }

    // Members are destroyed in reverse order, so the parties go before the relay and the directory
    // goes last, after the files in it are no longer used.
    TempDir dir;
    TFakeRelay relay;
    std::unique_ptr<TFakeParty> sender, receiver;
    // Error texts in order of arrival, with the party's name in front, so a test can tell which
    // side failed.
    std::vector<std::string> errors;
};

// The expected number of blocks is the size divided by the block size, rounded up: 300,000 bytes
// make 293 blocks of 1,024 when relayed and 74 of 4,096 on a direct link.
struct SizeCase {
    const char* name;
    size_t size;
    bool direct;
    uint32_t blocks;
};
// Names the case in test listings (the default prints the object's raw bytes, pointers
// included, which differ from build to build).
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class PairSizeTest : public PairTest, public ::testing::WithParamInterface<SizeCase> { };

TEST_P(PairSizeTest, ArrivesByteIdenticalInTheExpectedBlocks)
{
    const auto& c = GetParam();
    MakeParties();
    receiver->ForceDirect = c.direct;
    const std::string data = RandomBytes(c.size, static_cast<uint32_t>(c.size + 1));
    auto s = MakeSender(data);
    auto r = MakeReceiver(s->Id, static_cast<int64_t>(data.size()));
    // Each side needs the other's ID: the receiver gets it when it is created, the sender here.
    // This has to come before StartReceive, which sets the transfer going.
    s->SetPeerId(r->Id);
    r->StartReceive();
    ASSERT_TRUE(PumpUntil([&] { return Finished(s) && Finished(r); }, 10000)) << c.name;
    // errors.front() is evaluated only when the expectation fails, which means there is an entry;
    // with no errors it is never reached.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(ReadFile(dir.File("dst.DATA")) == data) << c.name;
    EXPECT_EQ(ReadFile(dir.File("dst.RSUM")), ResumeBytes(static_cast<int64_t>(c.size)));
    EXPECT_EQ(r->Transferred(), static_cast<int64_t>(c.size));
    // An empty file ends without a start request or a box. The receiver still reports the end, as
    // that is what completes the sender.
    if (c.size == 0) {
        EXPECT_EQ(relay.Count(mtFastStreamStart), 0u) << "no 67 for an empty file";
        EXPECT_EQ(relay.Count(mtBoxTCPOffer), 0u) << "no box for an empty file";
        EXPECT_EQ(relay.Count(mtFastStreamFinished, "bob"), 1u);
        return;
    }
    EXPECT_EQ(r->BlockSize(), c.direct ? 4096 : 1024);
    EXPECT_EQ(r->BlockCount(), c.blocks);
    auto sent = SentBlocks();
    // The distinct blocks and the plain count further down must both equal the expected number;
    // together they show that no block was left out and none went twice.
    EXPECT_EQ(std::set<uint32_t>(sent.begin(), sent.end()).size(), c.blocks);
    EXPECT_EQ(s->BlocksResent.load(), 0u) << "nothing is sent twice on a link that loses nothing";
    EXPECT_EQ(sent.size(), c.blocks);
    EXPECT_EQ(relay.Count(mtFastStreamFinished, "bob"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PairSizeTest,
    ::testing::Values(SizeCase { "empty", 0, false, 0 }, SizeCase { "one byte", 1, false, 1 },
        SizeCase { "one relayed block", 1024, false, 1 }, SizeCase { "4096 relayed is four blocks", 4096, false, 4 },
        SizeCase { "4096 direct is one block", 4096, true, 1 }, SizeCase { "short last block", 10000, false, 10 },
        SizeCase { "many relayed", 300000, false, 293 }, SizeCase { "many direct", 300000, true, 74 }),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "one byte" becomes
        // one_byte. Two names that differ only in other characters would collide.
        std::string n = info.param.name;
        for (auto& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// Each case describes what an earlier attempt left behind: the resume file's raw bytes and how
// much of the data file is right. From that follow the offset asked for and the number of blocks
// that still travel.
struct ResumeCase {
    const char* name;
    int64_t size;
    std::string resumeFile;
    bool direct;
    int64_t prefix;         // correct bytes the data file holds before the transfer
    int64_t expectedStart;  // what 67 carries and Transferred starts at (-1: no 67)
    size_t expectedSent;    // data frames the sender sends
};
void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class PairResumeTest : public PairTest, public ::testing::WithParamInterface<ResumeCase> { };

TEST_P(PairResumeTest, ContinuesFromTheHeldPrefixAndEndsWhole)
{
    const auto& c = GetParam();
    MakeParties();
    receiver->ForceDirect = c.direct;
    // Bytes 8,192 to 9,215 are set to zero next, which is block 8 at 1,024 bytes a block. The old
    // data file carries 0x55 there whenever 8,192 bytes are held.
    std::string data = RandomBytes(static_cast<size_t>(c.size), 99);
    // A block of zeros is never written (it stays a hole): the stale bytes below must not
    // show through it.
    std::fill(data.begin() + 8192, data.begin() + 9216, '\0');
    // What an earlier attempt left: the right prefix, then bytes that must not survive.
    WriteFile(dir.File("dst.DATA"), data.substr(0, static_cast<size_t>(c.prefix)) + std::string(3000, '\x55'));
    // With a prefix of 8,192 the old data file has 11,192 bytes, more than the 10,000 of the file
    // being sent, so the transfer must also cut the tail off. The case with no prefix leaves 3,000
    // bytes, fewer than its resume file claims.
    WriteFile(dir.File("dst.RSUM"), c.resumeFile);
    auto s = MakeSender(data);
    auto r = MakeReceiver(s->Id, c.size);
    s->SetPeerId(r->Id);
    r->StartReceive();
    // The request goes out during StartReceive, so it can be looked up without pumping first. When
    // the whole file is held there is nothing to ask for and no request may appear.
    if (c.expectedStart >= 0) {
        auto sent = relay.Sent();
        auto it = std::find_if(sent.begin(), sent.end(), [](auto& f) { return f.Type == mtFastStreamStart; });
        ASSERT_NE(it, sent.end());
        TFrame fr;
        fr.Body.assign(it->Frame.begin() + 3, it->Frame.end());
        EXPECT_EQ(ParseFastStreamStart(fr).ResumeOffset, c.expectedStart) << c.name;
        EXPECT_EQ(r->Transferred(), c.expectedStart);
    } else {
        EXPECT_EQ(relay.Count(mtFastStreamStart), 0u);
    }
    // When the whole file was held no blocks are exchanged, so only the receiver's end is waited
    // for.
    ASSERT_TRUE(PumpUntil([&] { return Finished(r) && (c.expectedStart < 0 || Finished(s)); }, 10000)) << c.name;
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(ReadFile(dir.File("dst.DATA")) == data) << c.name;
    EXPECT_EQ(SentBlocks().size(), c.expectedSent) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Resume, PairResumeTest,
    ::testing::Values(
        // Blocks 0 to 7 are held: two blocks travel.
        ResumeCase { "holds_8192_of_10000", 10000, ResumeBytes(8192), false, 8192, 8192, 2 },
        ResumeCase { "seven_byte_file_starts_at_0", 10000, std::string(7, '\x02'), false, 8192, 0, 10 },
        ResumeCase { "value_above_size_starts_at_0", 10000, ResumeBytes(20000), false, 8192, 0, 10 },
        // A relayed attempt held 5 blocks of 1,024; this one is direct: only the first
        // 4,096-byte block counts as held, and the rest travels.
        ResumeCase { "block_size_changed", 20000, ResumeBytes(5120), true, 5120, 4096, 4 },
        // The whole file is held (the end was not heard last time): complete at once.
        ResumeCase { "holds_the_whole_file", 10000, ResumeBytes(10000), false, 10000, -1, 0 },
        // The resume file claims more than the data file holds: start again.
        ResumeCase { "data_file_shorter_than_claimed", 10000, ResumeBytes(8192), false, 0, 0, 10 }),
    [](const auto& info) { return std::string(info.param.name); });

// Incoming frames are matched to a transmitter by its ID, so equal IDs would send blocks to the
// wrong file. The IDs are compared after 50 quick creations in a row, and 0 must not be among
// them.
TEST_F(PairTest, TwoTransmittersMadeTogetherHaveDifferentIds)
{
    MakeParties();
    std::set<uint32_t> ids;
    for (int i = 0; i < 50; ++i)
        ids.insert(sender->Streams().Create<TFastStreamTransmitter>("bob", tdSend, nullptr)->Id);
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_EQ(ids.count(0), 0u);
}

// A receiver that asked for the stream, fed by hand.
class ReceiverTest : public PairTest {
protected:
    // No transmitter with this sender ID exists on alice's side; the number only has to come back
    // in the acknowledgements. Everything the receiver gets is what the test feeds it.
    void Start(size_t size, uint32_t senderId = 4242)
    {
        MakeParties();
        data = RandomBytes(size, 5);
        r = MakeReceiver(senderId, static_cast<int64_t>(size));
        r->StartReceive();
        // A failed ASSERT in a helper leaves only the helper, not the test that called it.
        ASSERT_EQ(relay.Count(mtFastStreamStart), 1u);
        // The start request is dropped from the record so that later counts cover only what the
        // receiver does with the blocks.
        relay.Clear();
    }
    std::vector<uint8_t> Block(uint32_t b)
    {
        // substr stops at the end of the data, so the last block comes out short by itself: block
        // 4 of 5,000 bytes has 904. A block number past the end would make substr throw.
        return Packed(data.substr(b * 1024, 1024));
    }
    // Hands the block to bob's streams directly, past the relay and its filter, so it has been
    // dealt with when the call returns, apart from callbacks that wait for the pump.
    void Feed(uint32_t b) { receiver->Streams().HandleBlockData(DataFrame(r->Id, b, Block(b))); }
    // Returns the acknowledged blocks in the order they were sent and checks on the way that each
    // one is addressed to alice and carries her transmitter's ID, not bob's.
    std::vector<uint32_t> Acks()
    {
        std::vector<uint32_t> acks;
        for (auto& f : relay.Sent()) {
            if (f.Type != mtFastStreamAck)
                continue;
            TFrame fr;
            fr.Body.assign(f.Frame.begin() + 3, f.Frame.end());
            std::string login;
            uint32_t id, block;
            ParseFastStreamAck(fr, login, id, block);
            EXPECT_EQ(login, "alice");
            EXPECT_EQ(id, 4242u);
            acks.push_back(block);
        }
        return acks;
    }
    std::string data;
    std::shared_ptr<TFastStreamTransmitter> r;
};

TEST_F(ReceiverTest, OutOfOrderBlocksGrowThePrefixOnlyOverTheGap)
{
    // The clock stands still unless moved, so the resume file is not written just because the test
    // runs slowly.
    platform::TestClock clock;
    Start(5000);   // five blocks, the last 904 bytes
    Feed(3);
    Feed(1);   // a batch of two: written
    EXPECT_EQ(r->ContiguousBytes(), 0);
    EXPECT_EQ(ReadFile(dir.File("dst.RSUM")), ResumeBytes(0));
    // Blocks 0 and 2 close the gap before 1 and 3, which were written earlier, so the prefix jumps
    // from nothing to four blocks, 4,096 bytes.
    Feed(0);
    Feed(2);
    EXPECT_EQ(r->ContiguousBytes(), 4096);
    // The resume file follows the prefix once a second (or per MiB), not per batch.
    EXPECT_EQ(ReadFile(dir.File("dst.RSUM")), ResumeBytes(0));
    EXPECT_EQ(r->FirstUnwrittenBlock(), 4u);
    Feed(4);
    ASSERT_TRUE(PumpUntil([&] { return Finished(r); }));
    EXPECT_TRUE(ReadFile(dir.File("dst.DATA")) == data);
    // The end of the transfer writes the resume file without waiting for its second to pass: it
    // must hold the full 5,000.
    EXPECT_EQ(ReadFile(dir.File("dst.RSUM")), ResumeBytes(5000));
    EXPECT_EQ(Acks(), (std::vector<uint32_t> { 3, 1, 0, 2, 4 }));
    EXPECT_EQ(relay.Count(mtFastStreamFinished), 1u);
}

TEST_F(ReceiverTest, TheResumeFileFollowsThePrefixEverySecondAndWhenTheTransferStops)
{
    platform::TestClock clock;
    Start(8192);   // eight blocks
    Feed(0);
    Feed(1);
    EXPECT_EQ(ReadFile(dir.File("dst.RSUM")), ResumeBytes(0));
    // Only time moves here; the resume file is written with the next batch. Blocks 2 and 3 bring
    // the prefix to 4 x 1,024 = 4,096.
    clock.Advance(TFastStreamTransmitter::kResumeWriteMs);
    Feed(2);
    Feed(3);
    EXPECT_EQ(ReadFile(dir.File("dst.RSUM")), ResumeBytes(4096));
    Feed(4);
    Feed(5);
    Feed(6);   // batched, not written yet
    // Blocks 4 and 5 form a batch and are written, which makes 6,144. Block 6 waits for a partner
    // and counts for nothing yet. The clock has not moved since the last resume write, so that
    // file lags behind at 4,096.
    EXPECT_EQ(r->ContiguousBytes(), 6144);
    EXPECT_EQ(ReadFile(dir.File("dst.RSUM")), ResumeBytes(4096));
    // Stopped by hand: what is written counts for the next attempt, nothing beyond.
    receiver->Streams().Free(r);
    EXPECT_EQ(ReadFile(dir.File("dst.RSUM")), ResumeBytes(6144));
}

// The blocks one read of a link brings are written together at the read's end, and only
// then acknowledged; a read that brings more than the batch holds writes what it holds first.
struct ReadCase {
    // The file sizes are larger than the blocks fed, for example 8 blocks with 5 fed, so the
    // transfer does not complete and its end cannot write anything on its own.
    const char* name;
    size_t fileSize;
    std::vector<uint32_t> blocks;   // in the order one read brings them
    int64_t writtenDuringRead;
    int64_t writtenAfter;
};

class ReceiverReadTest : public ReceiverTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReceiverReadTest, BlocksOfOneReadAreWrittenAtItsEndBeforeTheirAcknowledgements)
{
    const ReadCase& c = GetParam();
    Start(c.fileSize);
    {
        // The read lasts as long as this object, so the inner braces matter: leaving them ends the
        // read and causes the write and the acknowledgements.
        TReadBatch read;
        for (uint32_t b : c.blocks)
            Feed(b);
        EXPECT_EQ(r->ContiguousBytes(), c.writtenDuringRead) << c.name;
        // Even where a full batch has been written in the middle of the read, its acknowledgements
        // wait for the read's end.
        EXPECT_TRUE(Acks().empty()) << c.name;
    }
    EXPECT_EQ(r->ContiguousBytes(), c.writtenAfter) << c.name;
    // Acknowledgements follow the order of arrival. In the case with a gap, block 3 is
    // acknowledged too, although the prefix stops at 2,048.
    EXPECT_EQ(Acks(), c.blocks) << c.name;
    const std::string held = ReadFile(dir.File("dst.DATA"));
    // Checked first because the comparison below would otherwise compare a shorter stretch and
    // report a difference that says nothing about the length.
    ASSERT_GE(held.size(), static_cast<size_t>(c.writtenAfter)) << c.name;
    EXPECT_TRUE(held.compare(0, static_cast<size_t>(c.writtenAfter), data, 0, static_cast<size_t>(c.writtenAfter)) == 0) << c.name;
}

static std::vector<uint32_t> BlocksFrom(uint32_t first, uint32_t count)
{
    std::vector<uint32_t> v(count);
    for (uint32_t i = 0; i < count; ++i)
        v[i] = first + i;
    return v;
}

INSTANTIATE_TEST_SUITE_P(Reads, ReceiverReadTest,
    ::testing::Values(
        ReadCase { "five_neighbours", 8192, BlocksFrom(0, 5), 0, 5120 },
        ReadCase { "out_of_order", 8192, { 3, 1, 0, 2 }, 0, 4096 },
        ReadCase { "a_gap_stays_unwritten", 8192, { 0, 1, 3 }, 0, 2048 },
        // A full batch is written while the read goes on.
        ReadCase { "more_than_the_batch", 24576, BlocksFrom(0, 20), TFastStreamTransmitter::kReadBatch * 1024, 20480 }),
    [](const auto& info) { return std::string(info.param.name); });

// Blocks of zeros are left as holes, so a fresh data file whose last blocks are zeros gets its
// length from the transfer, not from what was written; and a transfer stopped after such a
// hole leaves a file that holds the prefix the resume file claims.
TEST_F(ReceiverTest, BlocksOfZerosAtTheEndStillGiveTheFileItsFullLength)
{
    // Each case makes chosen blocks zero. A stopAfter of 99 lies beyond every file here and means
    // the transfer runs to its end.
    struct {
        const char* name;
        size_t size;
        std::vector<uint32_t> zeroBlocks;
        uint32_t stopAfter;   // blocks fed before a stop; all of them when beyond the file
    } cases[] = {
        { "short last block of zeros", 5000, { 4 }, 99 },
        { "last two blocks of zeros", 4096, { 2, 3 }, 99 },
        { "one block, all zeros", 700, { 0 }, 99 },
        { "zeros in the middle only", 5000, { 2 }, 99 },
        { "stopped after a hole", 5000, { 1, 2, 3 }, 4 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A transmitter left from the round before is freed before its files are deleted, so each
        // round starts with fresh files and an old transmitter cannot write to them.
        if (r)
            receiver->Streams().Free(r);
        ::unlink(dir.File("dst.DATA").c_str());
        ::unlink(dir.File("dst.RSUM").c_str());
        Start(c.size);
        // This has to follow Start, which fills data anew. It is still in time, since Feed packs a
        // block at the moment it is fed. The min keeps the short last block inside the string: for
        // 5,000 bytes block 4 ends at 5,000, not 5,120.
        for (uint32_t b : c.zeroBlocks)
            std::fill(data.begin() + b * 1024, data.begin() + std::min<size_t>(c.size, (b + 1) * 1024), '\0');
        const uint32_t blocks = static_cast<uint32_t>((c.size + 1023) / 1024);
        for (uint32_t b = 0; b < std::min(blocks, c.stopAfter); ++b)
            Feed(b);
        // Blocks 1 to 3 are zeros here and only block 0 has bytes to write, yet the resume file
        // says 4,096. The data file has to be made that long when the transfer stops, or the next
        // attempt would find less than was claimed and start again.
        if (c.stopAfter < blocks) {
            receiver->Streams().Free(r);
            const std::string held = ReadFile(dir.File("dst.DATA"));
            const int64_t claimed = static_cast<int64_t>(c.stopAfter) * 1024;
            EXPECT_EQ(ReadFile(dir.File("dst.RSUM")), ResumeBytes(claimed));
            ASSERT_GE(static_cast<int64_t>(held.size()), claimed) << "the held prefix is shorter than the resume file says";
            EXPECT_TRUE(held.substr(0, static_cast<size_t>(claimed)) == data.substr(0, static_cast<size_t>(claimed)));
            // Already freed above, so the pointer is cleared to keep the next round from freeing
            // it a second time.
            r.reset();
            continue;
        }
        ASSERT_TRUE(PumpUntil([&] { return Finished(r); }));
        const std::string got = ReadFile(dir.File("dst.DATA"));
        EXPECT_EQ(got.size(), c.size);
        EXPECT_TRUE(got == data);
    }
}

// A second copy means the sender may not have heard the first acknowledgement. Without another one
// it would go on sending the block until its own limit, so the receiver answers again but does not
// add the bytes twice.
TEST_F(ReceiverTest, ABlockReceivedTwiceIsAcknowledgedTwiceAndCountedOnce)
{
    Start(3000);
    Feed(0);
    Feed(0);
    EXPECT_EQ(r->Transferred(), 1024);
    EXPECT_EQ(Acks(), (std::vector<uint32_t> { 0, 0 }));
}

TEST_F(ReceiverTest, BlocksThatDoNotFitAreRefusedWithoutAcknowledgement)
{
    Start(3000);   // blocks 0..2, the last 952 bytes
    auto& streams = receiver->Streams();
    // Refusals are counted against this starting value, so the checks do not depend on what was
    // refused before.
    const uint64_t refusedBefore = streams.Refused;
    struct Case {
        const char* name;
        TFrame frame;
    } cases[] = {
        { "block beyond the file", DataFrame(r->Id, 3, Block(0)) },
        { "block number far out", DataFrame(r->Id, 0xFFFFFFFF, Block(0)) },
        { "another login", DataFrame(r->Id, 0, Block(0), "mallory") },
        { "unknown ID", DataFrame(r->Id + 1, 0, Block(0)) },
    };
    for (auto& c : cases)
        streams.HandleBlockData(c.frame);
    EXPECT_EQ(streams.Refused - refusedBefore, 4u);
    // A direct-link frame counts only from the stream's own box.
    auto other = receiver->Boxes().CreateBox("alice", false, true);
    // This box belongs to alice as well, yet it is not the one this stream was given. The right
    // peer is not enough; the box itself has to match.
    streams.HandleLinkFrame(*other, DataFrame(r->Id, 0, Block(0)));
    EXPECT_EQ(streams.Refused - refusedBefore, 5u);
    EXPECT_TRUE(Acks().empty());
    EXPECT_EQ(r->Transferred(), 0);
    // The same stream's own box is accepted although the frame names bob and not alice: on a
    // direct link the box ties a frame to its stream, while for relayed frames the login does.
    streams.HandleLinkFrame(*r->Box(), DataFrame(r->Id, 0, Block(0), "bob"));
    EXPECT_EQ(Acks(), (std::vector<uint32_t> { 0 }));
    // A refused frame is dropped and counted, and the transfer goes on: a stray frame must not be
    // able to end it.
    EXPECT_TRUE(errors.empty());
}

// The last of the three blocks must be exactly 952 bytes, the others 1,024. Accepting fewer would
// leave old buffer bytes in the file, so a wrong length ends the transfer and the block is not
// acknowledged.
TEST_F(ReceiverTest, ABlockThatInflatesShortOrLongIsAnErrorNotStaleBytes)
{
    struct Case {
        const char* name;
        uint32_t block;
        std::string content;
    } cases[] = {
        { "short middle block", 0, std::string(1000, 'x') },
        { "short last block", 2, std::string(10, 'x') },
        { "long last block", 2, std::string(1024, 'x') },
        { "not zlib", 1, "" },
    };
    for (auto& c : cases) {
        errors.clear();
        Start(3000);
        // An empty content stands for bytes that are not a zlib stream at all, so the raw bytes
        // are sent as they are and not packed.
        std::vector<uint8_t> packed = c.content.empty() ? std::vector<uint8_t> { 1, 2, 3 } : Packed(c.content);
        receiver->Streams().HandleBlockData(DataFrame(r->Id, c.block, packed));
        // The error callback runs from the main thread's messages, so errors stays empty until
        // this pump.
        platform::ProcessMessagesFor(20);
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_EQ(errors[0], std::string("bob:") + TFastStreamTransmitter::kBadBlockText) << c.name;
        EXPECT_TRUE(Acks().empty()) << c.name;
        EXPECT_EQ(relay.Count(mtFastStreamFinished), 0u) << c.name;
        // Nothing more is taken.
        Feed(0);
        EXPECT_TRUE(Acks().empty()) << c.name;
        // The parties are taken down and the messages pumped before the next round clears errors;
        // a late callback from this round would otherwise count as the next one's.
        sender.reset();
        receiver.reset();
        platform::ProcessMessagesFor(10);
    }
}

TEST_F(ReceiverTest, AFailingWriteEndsTheTransferWithTheSystemsMessage)
{
    MakeParties();
    data = RandomBytes(3000, 5);
    WriteFile(dir.File("ro"), "");
    // The data file is opened for reading only, so creating the transmitter works and the first
    // write to the file fails with EBADF. No resume file is given.
    r = receiver->Streams().Create<TFastStreamTransmitter>("alice", tdReceive, TStreamFile::OpenRead(dir.File("ro")), 3000, 4242);
    r->OnError = [this](TFastStreamTransmitter&, const std::string& e) { errors.push_back(e); };
    r->StartReceive();
    // Two blocks are needed: the first alone only waits in the batch, the second makes it full and
    // brings on the write that fails.
    Feed(0);
    Feed(1);
    platform::ProcessMessagesFor(20);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::generic_category().message(EBADF));
    EXPECT_EQ(relay.Count(mtFastStreamFinished), 0u) << "a failed write never reports the end";
}

TEST_F(ReceiverTest, WatchdogFiresAfter30001SilentMilliseconds)
{
    platform::TestClock clock((platform::Tick(1) << 32) - 1000);   // passes 2^32 on its first advance
    Start(5000);
    // The watchdog runs from the last data received, so 60 seconds without a first block do not
    // count as silence.
    r->CheckTimeOut();
    clock.Advance(60000);
    r->CheckTimeOut();
    EXPECT_TRUE(errors.empty()) << "no data yet: no watchdog";
    Feed(0);
    clock.Advance(30000);
    r->CheckTimeOut();
    EXPECT_TRUE(errors.empty());
    clock.Advance(1);
    // The limit is passed, not reached: 30,000 ms of silence are still allowed and one more ends
    // the transfer. This time the check goes through the streams object, which has to reach this
    // transmitter by itself.
    receiver->Streams().CheckTimeOuts();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::string("bob:") + TFastStreamTransmitter::kDisconnectedText);
}

TEST_F(ReceiverTest, SpeedIsReportedFromTheWindowTimesOnePointTwo)
{
    platform::TestClock clock;
    Start(8000);
    std::vector<int> speeds;
    // Callbacks are delivered through the main thread's messages, so the test pumps before it
    // looks at the list.
    r->OnProgress = [&](TFastStreamTransmitter&, int speed) { speeds.push_back(speed); };
    Feed(0);
    clock.Advance(500);
    Feed(1);
    platform::ProcessMessagesFor(20);
    EXPECT_TRUE(speeds.empty()) << "at most every 550 ms";
    clock.Advance(500);
    // 1,000 ms after the start the report is due. The window holds three blocks of 1,024 bytes in
    // one second, and 3,072 x 1.2 = 3,686.4 is cut to 3,686.
    Feed(2);
    platform::ProcessMessagesFor(20);
    ASSERT_EQ(speeds.size(), 1u);
    EXPECT_EQ(speeds[0], 3686);   // 3,072 bytes in 1 s, times 1.2
}

// A sender whose stream was asked for by hand; acknowledgements come only when the test
// gives them.
class SenderTest : public PairTest {
protected:
    // By default data frames are recorded and then lost, so nothing on bob's side can answer. A
    // test that installs its own filter before calling this passes dropData as false, or its
    // filter would be replaced.
    void Start(size_t size, uint16_t blockSize = 1024, int64_t resume = 0, bool dropData = true)
    {
        MakeParties();
        if (dropData)
            relay.Filter = [](const TSentFrame& f) { return f.Type != mtFastStreamData; };
        data = RandomBytes(size, 3);
        s = MakeSender(data);
        // Bob has no transmitter in these tests; the number only fills the sender's need for a
        // peer ID.
        s->SetPeerId(777);
        // A box on bob's side whose offer reaches alice.
        box = receiver->Boxes().CreateBox("alice", false, true);
        // Alice has to have the box before the start request names it, because a request for a box
        // she does not know sends nothing. The pump gives the offer time to arrive.
        platform::ProcessMessagesFor(10);
        sender->Streams().HandleStartRequest(StartFrame(s->Id, box->BoxID, blockSize, resume));
    }
    TFrame StartFrame(uint32_t id, uint32_t boxId, uint16_t blockSize, int64_t resume, const std::string& login = "bob")
    {
        auto frame = BuildFastStreamStart(login, id, boxId, blockSize, resume);
        TFrame f;
        f.Type = frame[0];
        f.Body.assign(frame.begin() + 3, frame.end());
        return f;
    }
    // Given straight to alice's streams, so the acknowledgement counts at once and in exactly the
    // order the test chooses.
    void Ack(uint32_t block)
    {
        auto frame = BuildFastStreamAck("bob", s->Id, block);
        TFrame f;
        f.Type = frame[0];
        f.Body.assign(frame.begin() + 3, frame.end());
        sender->Streams().HandleBlockAck(f);
    }
    std::string data;
    std::shared_ptr<TFastStreamTransmitter> s;
    TPtoPBoxPtr box;
};

TEST_F(SenderTest, KeepsTenBlocksInFlightAndOneMorePerAcknowledgement)
{
    Start(100 * 1024);
    ASSERT_TRUE(PumpUntil([&] { return SentBlocks().size() == 10; }));
    // The count of ten is reached quickly either way; the extra pump gives an eleventh block time
    // to show up if the window did not hold.
    platform::ProcessMessagesFor(100);
    EXPECT_EQ(SentBlocks().size(), 10u) << "no credit, nothing more goes out";
    Ack(0);
    Ack(2);
    Ack(2);   // counted once: the window does not grow
    // Two different blocks were acknowledged, so two more may go: 12 sent, 2 confirmed, 10 still
    // in flight. The sender's Transferred counts confirmed blocks only, hence 2 x 1,024.
    ASSERT_TRUE(PumpUntil([&] { return SentBlocks().size() == 12; }));
    platform::ProcessMessagesFor(100);
    EXPECT_EQ(SentBlocks(), (std::vector<uint32_t> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }));
    EXPECT_EQ(s->Transferred(), 2048);
}

TEST_F(SenderTest, SendsABlockAgainOnlyWhenItIsOverdue)
{
    platform::TestClock clock((platform::Tick(1) << 32) - 1000);   // passes 2^32 on its first advance
    Start(100 * 1024);
    ASSERT_TRUE(PumpUntil([&] { return SentBlocks().size() == 10; }));
    // Block 5 is confirmed and must not be sent again later. Its place is taken by block 10, which
    // goes out at the same clock time as the others and so falls due with them.
    Ack(5);
    ASSERT_TRUE(PumpUntil([&] { return SentBlocks().size() == 11; }));
    // One millisecond before the limit nothing may go again; the next step of one millisecond
    // makes all ten open blocks due at once.
    clock.Advance(sender->Streams().Options().ResendTimeoutMs - 1);
    s->CheckTimeOut();
    platform::ProcessMessagesFor(100);
    EXPECT_EQ(SentBlocks().size(), 11u);
    EXPECT_EQ(s->BlocksResent.load(), 0u);
    clock.Advance(1);
    s->CheckTimeOut();
    ASSERT_TRUE(PumpUntil([&] { return SentBlocks().size() == 21; }));
    platform::ProcessMessagesFor(100);
    auto sent = SentBlocks();
    EXPECT_EQ(sent.size(), 21u);
    // The first 11 entries are the original sendings. What follows are the repeats, lowest block
    // first and without block 5.
    EXPECT_EQ(std::vector<uint32_t>(sent.begin() + 11, sent.end()), (std::vector<uint32_t> { 0, 1, 2, 3, 4, 6, 7, 8, 9, 10 }));
    EXPECT_EQ(s->BlocksResent.load(), 10u);
}

TEST_F(SenderTest, TheThreadEndsOnceEveryBlockIsAcknowledgedAndTheEndCompletes)
{
    Start(3000);
    ASSERT_TRUE(PumpUntil([&] { return SentBlocks().size() == 3; }));
    // The order is mixed on purpose: the thread has to end when all blocks are confirmed, not when
    // the last number is.
    for (uint32_t b : { 2u, 0u, 1u })
        Ack(b);
    ASSERT_TRUE(PumpUntil([&] { return !s->SendThreadRunning(); }));
    EXPECT_FALSE(Finished(s)) << "the sender completes only on 68";
    // The lambda is called on the spot and only builds the frame by which bob reports the end.
    // Until it arrives the sender keeps its file open, even with all blocks acknowledged.
    sender->Streams().HandleFinished([&] {
        auto frame = BuildFastStreamFinished("bob", s->Id);
        TFrame f;
        f.Type = frame[0];
        f.Body.assign(frame.begin() + 3, frame.end());
        return f;
    }());
    EXPECT_TRUE(Finished(s));
    EXPECT_EQ(box->List().Count(), 1u) << "bob's box stays; alice's box went with the transfer";
}

// A send thread held in its send (a stuck link) does not hold the thread that stops it, nor
// the one that ends the transfer and frees its box: the call returns while the send is still
// held, the block under way is the last one the thread sends, and a later pump joins the
// thread (and drops the box's links) once the link lets it go.
struct HeldSenderCase {
    const char* name;
    // The call under test. It runs on the test's own thread while the send thread is held.
    std::function<void(TFastStreamTransmitter&)> end;
};

void PrintTo(const HeldSenderCase& c, std::ostream* os) { *os << c.name; }

class HeldSenderTest : public SenderTest, public ::testing::WithParamInterface<HeldSenderCase> { };

TEST_P(HeldSenderTest, EndingASendThreadHeldByItsLinkDoesNotWaitForIt)
{
    testsupport::THeldCall hold;
    // The filter runs on the thread that sends, so holding here looks to the transmitter like a
    // link that does not return. It refers to the local hold, so the send thread must be out of it
    // before the test ends; the LetGo and the wait for the join see to that.
    relay.Filter = [&](const TSentFrame& f) {
        if (f.Type != mtFastStreamData)
            return true;
        hold.Hold();
        return false;
    };
    // The file must not fit in the window, since a small one goes out without a send thread and
    // there would be none to hold. dropData is false because the filter set above has to stay.
    Start(100 * 1024, 1024, 0, false);
    ASSERT_TRUE(hold.WaitHeld());
    GetParam().end(*s);
    EXPECT_FALSE(hold.Outlived()) << "the call waited for the held thread";
    // False although the thread is still inside its send: from the transmitter's point of view it
    // has been given up and only its join remains.
    EXPECT_FALSE(s->SendThreadRunning());
    // Streams of earlier tests may still be waiting for their join too.
    EXPECT_GE(platform::ThreadsAwaitingJoin(), 1) << "the held thread is left to a later pump";
    hold.LetGo();
    // Zero means that the threads of earlier tests are joined as well, so this covers the held one
    // however many were waiting.
    ASSERT_TRUE(PumpUntil([&] { return platform::ThreadsAwaitingJoin() == 0; }));
    // The thread must look for its stop before it takes another block; otherwise block 1 would
    // follow as soon as the link lets go.
    EXPECT_EQ(SentBlocks(), std::vector<uint32_t> { 0 }) << "nothing follows the block that was under way";
}

INSTANTIATE_TEST_SUITE_P(Ends, HeldSenderTest,
    ::testing::Values(HeldSenderCase { "stopped", [](TFastStreamTransmitter& t) { t.StopSendThread(); } },
        HeldSenderCase { "aborted", [](TFastStreamTransmitter& t) { t.Abort("stopped by the test"); } }),
    [](const auto& info) { return std::string(info.param.name); });

// The refused values are a block size that is neither 1,024 nor 4,096, a size of zero, an offset
// below zero, one a single byte past the end of the 3,000, and a login that is not the peer's. The
// transfer already under way must go on unchanged.
TEST_F(SenderTest, StartRequestsOutOfRangeAreRefused)
{
    Start(3000);
    ASSERT_TRUE(PumpUntil([&] { return SentBlocks().size() == 3; }));
    auto& streams = sender->Streams();
    const uint64_t before = streams.Refused;
    streams.HandleStartRequest(StartFrame(s->Id, box->BoxID, 2048, 0));
    streams.HandleStartRequest(StartFrame(s->Id, box->BoxID, 0, 0));
    streams.HandleStartRequest(StartFrame(s->Id, box->BoxID, 1024, -1));
    streams.HandleStartRequest(StartFrame(s->Id, box->BoxID, 1024, 3001));
    streams.HandleStartRequest(StartFrame(s->Id, box->BoxID, 1024, 0, "mallory"));
    EXPECT_EQ(streams.Refused - before, 5u);
    EXPECT_EQ(s->BlockSize(), 1024);
    EXPECT_TRUE(s->SendThreadRunning());
}

// An offset equal to the size is within range, unlike 3,001 in the test before: it counts as a
// transfer with nothing left to send, and Transferred shows the full size.
TEST_F(SenderTest, AResumeOffsetOfTheWholeFileSendsNothing)
{
    Start(3000, 1024, 3000);
    platform::ProcessMessagesFor(50);
    EXPECT_TRUE(SentBlocks().empty());
    EXPECT_EQ(s->Transferred(), 3000);
}

TEST_F(SenderTest, NoMatchingBoxSendsNothingAndTheWatchdogEndsIt)
{
    platform::TestClock clock;
    MakeParties();
    data = RandomBytes(3000, 3);
    s = MakeSender(data);
    // No box with this ID was ever offered to alice. The request starts her watchdog all the same,
    // so a sender does not wait for ever, whereas a receiver's watchdog starts with its first
    // data.
    sender->Streams().HandleStartRequest(StartFrame(s->Id, 12345, 1024, 0));
    platform::ProcessMessagesFor(30);
    EXPECT_TRUE(SentBlocks().empty());
    clock.Advance(30001);
    sender->Streams().CheckTimeOuts();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::string("alice:") + TFastStreamTransmitter::kDisconnectedText);
}

TEST_F(PairTest, LostBlocksAreSentAgainAfterTheirTimeOutAndTheFileEndsWhole)
{
    platform::TestClock clock;
    MakeParties();
    // The first sending of blocks 3 and 7 is lost.
    auto dropped = LoseFirstSendingOf({ 3, 7 });
    const std::string data = RandomBytes(40000, 11);
    auto s = MakeSender(data);
    auto r = MakeReceiver(s->Id, static_cast<int64_t>(data.size()));
    s->SetPeerId(r->Id);
    r->StartReceive();
    // Waits until everything but the two lost blocks has arrived: 40,000 less 2 x 1,024. Those two
    // keep their places in the window of ten, and the other places carry the rest of the 40
    // blocks.
    ASSERT_TRUE(PumpUntil([&] { return *dropped == 2 && s->SendThreadRunning() && r->Transferred() == 40000 - 2048; }));
    platform::ProcessMessagesFor(50);
    EXPECT_FALSE(Finished(r));
    // The clock has stood still since the start, so no repeat can have come earlier, and exactly
    // the two open blocks fall due now.
    clock.Advance(sender->Streams().Options().ResendTimeoutMs);
    sender->Streams().CheckTimeOuts();
    ASSERT_TRUE(PumpUntil([&] { return Finished(s) && Finished(r); }));
    EXPECT_EQ(s->BlocksResent.load(), 2u);
    EXPECT_TRUE(ReadFile(dir.File("dst.DATA")) == data);
}

// A file that fits in the window goes out without a send thread; a lost block of it still
// goes again once it falls due, through a thread started then.
TEST_F(PairTest, ALostBlockOfAFileSentAtOnceGoesAgainWhenItFallsDue)
{
    platform::TestClock clock;
    MakeParties();
    auto dropped = LoseFirstSendingOf({ 1 });
    const std::string data = RandomBytes(3000, 12);
    auto s = MakeSender(data);
    auto r = MakeReceiver(s->Id, static_cast<int64_t>(data.size()));
    s->SetPeerId(r->Id);
    r->StartReceive();
    // Three blocks of which the middle one is lost, so 3,000 - 1,024 = 1,976 bytes arrive.
    ASSERT_TRUE(PumpUntil([&] { return *dropped == 1 && r->Transferred() == 3000 - 1024; }));
    // The lost block is counted as sent as well; the sender cannot know that it went missing.
    EXPECT_EQ(s->BlocksSent.load(), 3u);
    // SendThreadRunning says whether sending is still going on, not whether a thread exists: it
    // stays true while a block is unconfirmed and turns false only after the last acknowledgement.
    EXPECT_TRUE(s->SendThreadRunning()) << "a block still waits for its acknowledgement";
    platform::ProcessMessagesFor(50);
    EXPECT_FALSE(Finished(r));
    clock.Advance(sender->Streams().Options().ResendTimeoutMs);
    sender->Streams().CheckTimeOuts();
    ASSERT_TRUE(PumpUntil([&] { return Finished(s) && Finished(r); }));
    EXPECT_EQ(s->BlocksResent.load(), 1u);
    EXPECT_FALSE(s->SendThreadRunning());
    EXPECT_TRUE(ReadFile(dir.File("dst.DATA")) == data);
}

TEST_F(PairTest, FreeingEveryTransmitterStopsTheirThreadsAndBoxes)
{
    MakeParties();
    // Without acknowledgements the sender stops at a full window with most of its 49 blocks
    // unsent, so it is sure to be still at work when it is freed.
    relay.Filter = [](const TSentFrame& f) { return f.Type != mtFastStreamAck; };
    const std::string data = RandomBytes(50000, 1);
    auto s = MakeSender(data);
    auto r = MakeReceiver(s->Id, static_cast<int64_t>(data.size()));
    s->SetPeerId(r->Id);
    r->StartReceive();
    ASSERT_TRUE(PumpUntil([&] { return s->SendThreadRunning(); }));
    sender->Streams().FreeAll();
    receiver->Streams().FreeAll();
    EXPECT_FALSE(s->SendThreadRunning());
    EXPECT_EQ(sender->Streams().Count(), 0u);
    EXPECT_EQ(receiver->Boxes().Count(), 0u);
    // The test keeps its own references, so the objects outlive their removal and can still be
    // asked; freed here means ended and no longer listed, not destroyed.
    EXPECT_TRUE(s->Ended() && r->Ended());
}

TEST(ClientBlockStreams, TheClientTakesTheFourTypesAndFreesItsStreamsBeforeItsBoxes)
{
    // This test does not use the fixture, so it has to name the main thread itself.
    platform::SetMainThread();
    testsupport::TClientUnderTest harness;
    TTalvaneClient& client = harness.MakeClient();
    for (uint8_t type : { mtFastStreamData, mtFastStreamAck, mtFastStreamStart, mtFastStreamFinished })
        EXPECT_TRUE(client.Dispatcher.HasHandler(type)) << int(type);
    // A file is not needed to create, find or free a transmitter, only to transfer.
    auto t = client.Streams().BlockStreams().Create<TFastStreamTransmitter>("peer", tdSend, nullptr);
    EXPECT_EQ(client.Streams().BlockStreams().Find(t->Id), t);
    client.Streams().FreeBoxesAndStreams();
    EXPECT_EQ(client.Streams().BlockStreams().Count(), 0u);
    EXPECT_TRUE(t->Ended());
}

} // namespace

// Network-disk wire protocol and directory tree: command frames, reply decoding, listing
// texts, numbers, download addresses and local names.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "core/disk/TalvaneNetWorkDiskProtocol.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"

using namespace talvane;

namespace {

// Builds a byte vector from plain int values. The cast keeps the low eight bits, so a listed value
// above 255 would wrap instead of failing.
std::vector<uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(static_cast<uint8_t>(b));
    return v;
}

// Takes the first vector by value, so the caller's copy stays unchanged and calls can be nested. A
// string literal passed as the second argument ends at its first zero byte, so zero bytes in a
// frame have to come from Bytes.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, std::string_view b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// ---------------------------------------------------------------- tree

TEST(NetWorkDiskTree, LookupFindsTheMostRecentLiveObjectWithThatId)
{
    TTalvaneNetWorkDiskTree tree;
    auto* root = tree.Root();
    // The root is registered under ID 0, which is why its children report a ParentID of 0 below.
    EXPECT_EQ(tree.FindDirectory(0), root);
    auto* a = root->AddSubDirectory(7);
    auto* b = root->AddSubDirectory(7);
    // IDs are not unique in the tree. Two directories hold ID 7, and lookup returns the newer one,
    // while the older one is still registered and is found again once b is removed.
    EXPECT_EQ(tree.FindDirectory(7), b);
    root->RemoveSubDirectory(b);
    EXPECT_EQ(tree.FindDirectory(7), a);
    EXPECT_EQ(root->SubDirectories.size(), 1u);
    EXPECT_EQ(a->Parent, root);
    EXPECT_EQ(a->ParentID, 0u);

    // Re-keying keeps creation order: the older object stays behind the newer one.
    auto* c = root->AddSubDirectory(9);
    // This leaves two directories with ID 9. Since a was created before c, lookup still gives c,
    // and ID 7 has no holder left because b is gone and a has moved.
    a->SetID(9);
    EXPECT_EQ(tree.FindDirectory(9), c);
    EXPECT_EQ(tree.FindDirectory(7), nullptr);
}

TEST(NetWorkDiskTree, DestroyingADirectoryUnregistersItsWholeContent)
{
    TTalvaneNetWorkDiskTree tree;
    auto* d = tree.Root()->AddSubDirectory(1);
    auto* sub = d->AddSubDirectory(2);
    sub->AddFile(10);
    d->AddFile(11);
    // Three directories are the root, 1 and 2. Removing directory 1 has to take out the nested
    // directory and both files as well, or a lookup could return a destroyed object.
    EXPECT_EQ(tree.DirectoryCount(), 3u);
    EXPECT_EQ(tree.FileCount(), 2u);
    tree.Root()->RemoveSubDirectory(d);
    EXPECT_EQ(tree.DirectoryCount(), 1u);
    EXPECT_EQ(tree.FileCount(), 0u);
    EXPECT_EQ(tree.FindFile(10), nullptr);
    EXPECT_EQ(tree.FindDirectory(2), nullptr);

    tree.Root()->AddFile(5);
    auto* oldRoot = tree.Root();
    auto* newRoot = tree.Reset();
    EXPECT_NE(newRoot, nullptr);
    // One object means that only the new root is registered, so Reset also dropped file 5, which
    // was added directly under the previous root.
    EXPECT_EQ(tree.ObjectCount(), 1u);
    EXPECT_EQ(tree.FindDirectory(0), newRoot);
    (void)oldRoot;
}

TEST(NetWorkDiskTree, NowIsAPlausibleDateTime)
{
    // 2020-01-01 is 43831; 2100-01-01 is 73051.
    const TDateTime now = NowAsDateTime();
    // The range also catches a wrong epoch or unit. Days counted from 1970 would give 18262 for
    // the lower date, and a count of seconds would be far above the upper limit.
    EXPECT_GT(now, 43831.0);
    EXPECT_LT(now, 73051.0);
}

// ---------------------------------------------------------------- commands

TEST(NetWorkDiskCommands, FramesAreByteExact)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> built;
        std::vector<uint8_t> expected;
    };
    // 32 characters give the length byte 0x20 in the expected login frame.
    const std::string md5(32, 'a');
    // A frame is a type byte, a 16-bit little-endian length that includes the three header bytes,
    // and the payload. Listing a directory gives 3 + 4 = 7 with the ID low byte first. Login gives
    // 3 + 4 + (1 + 2) + (1 + 32) + (1 + 2) = 46, as each text has a one-byte length in front.
    // Names go out in GBK, so three UTF-8 bytes become D6 D0.
    const std::vector<Case> cases = {
        { "list", BuildNWDListDirectory(0x01020304), Bytes({ 2, 7, 0, 4, 3, 2, 1 }) },
        { "used space", BuildNWDUsedSpace(), Bytes({ 8, 3, 0 }) },
        { "echo", BuildNWDEcho(), Bytes({ 255, 3, 0 }) },
        { "login", *BuildNWDLogin(65537, "ab", md5, "\xE4\xB8\xAD"),
            Concat(Concat(Concat(Bytes({ 1, 10 + 2 + 32 + 2, 0, 1, 0, 1, 0, 2 }), "ab"), "\x20" + md5),
                "\x02\xD6\xD0") },
        { "delete", *BuildNWDDelete("D5\nF6\n"), Concat(Bytes({ 3, 9, 0 }), "D5\nF6\n") },
        { "new directory", *BuildNWDNewDirectory(3, "\xE4\xB8\xAD"), Bytes({ 4, 9, 0, 3, 0, 0, 0, 0xD6, 0xD0 }) },
        { "rename file", *BuildNWDRename(nwdKindFile, 0x11, "x"), Bytes({ 5, 9, 0, 1, 0x11, 0, 0, 0, 'x' }) },
        { "share off", *BuildNWDShare(nwdKindDirectory, 4, false, true, "ignored"),
            Bytes({ 10, 9, 0, 0, 4, 0, 0, 0, 0 }) },
        { "share all", *BuildNWDShare(nwdKindFile, 4, true, true, "ignored"),
            Bytes({ 10, 10, 0, 1, 4, 0, 0, 0, 1, 1 }) },
        { "share some", *BuildNWDShare(nwdKindFile, 4, true, false, "a\nb"),
            Bytes({ 10, 15, 0, 1, 4, 0, 0, 0, 1, 0, 3, 0, 'a', '\n', 'b' }) },
    };
    // The share frames grow with the flags: 9 bytes when sharing is off, 10 when it is open to all
    // users, and 3 + 1 + 4 + 1 + 1 + 2 + 3 = 15 with a user list of three bytes. The list given in
    // the first two cases must not appear in the frame.
    for (const auto& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST(NetWorkDiskCommands, TextsThatDoNotFitAreRefused)
{
    // The login texts carry a one-byte length, so 255 bytes is the longest that can be described
    // and 256 has to be refused rather than wrap to 0.
    EXPECT_FALSE(BuildNWDLogin(1, std::string(256, 'a'), "x", "o"));
    EXPECT_TRUE(BuildNWDLogin(1, std::string(255, 'a'), "x", "o"));
    // A new-directory frame spends 7 bytes on the header and the parent ID. A name of kNWDMaxFrame
    // - 7 bytes therefore fills the frame exactly, and one more byte is refused.
    EXPECT_FALSE(BuildNWDNewDirectory(0, std::string(kNWDMaxFrame - 6, 'n')));
    EXPECT_TRUE(BuildNWDNewDirectory(0, std::string(kNWDMaxFrame - 7, 'n')));
    // A character without a GBK form is not sent as a silently different name.
    EXPECT_FALSE(BuildNWDRename(0, 1, "\xF0\x9F\x98\x80"));
}

TEST(NetWorkDiskCommands, DeleteListRoundTripsAndSkipsShortOrBadLines)
{
    EXPECT_EQ(BuildNWDDeleteList({ { true, 5 }, { false, 4294967295u } }), "D5\nF4294967295\n");
    // Only "D" and "F" name anything: "X7", "d8" and "f10" name nothing, so a reply line the
    // client does not understand never deletes a file.
    const auto items = ParseNWDDeleteList("D5\nF\n\nX7\nd8\nf10\nF12a\nF4294967296\nF9");
    // Just D5 and F9 survive. "F" has no number, "F12a" has a trailing letter and 4294967296 is
    // one above the 32-bit range. F9 also shows that the last line needs no line feed. The
    // assertion stops the test before the indexing below if the count is wrong.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].isDirectory);
    EXPECT_EQ(items[0].id, 5u);
    EXPECT_FALSE(items[1].isDirectory);
    EXPECT_EQ(items[1].id, 9u);
}

// ---------------------------------------------------------------- frames

TEST(NetWorkDiskFrames, ScanTellsCompleteIncompleteAndMalformed)
{
    struct Case {
        std::vector<uint8_t> data;
        TNWDFrameScan expected;
        size_t length;
    };
    // The announced length decides the result. A length of 11 with 6 bytes present waits for more,
    // lengths 2 and 0 are below the 3-byte header and can never become valid, and 32,767 is the
    // largest length still accepted as a signed 16-bit number.
    const std::vector<Case> cases = {
        { Bytes({ 255, 3 }), TNWDFrameScan::NeedMore, 0 },
        { Bytes({ 255, 3, 0 }), TNWDFrameScan::Complete, 3 },
        { Bytes({ 8, 11, 0, 1, 2, 3 }), TNWDFrameScan::NeedMore, 0 },
        { Bytes({ 8, 2, 0, 1, 2, 3 }), TNWDFrameScan::Malformed, 0 },
        { Bytes({ 8, 0, 0 }), TNWDFrameScan::Malformed, 0 },
        { Bytes({ 8, 0x00, 0x80 }), TNWDFrameScan::Malformed, 0 }, // 32,768 reads negative
        { Bytes({ 8, 0xFF, 0x7F }), TNWDFrameScan::NeedMore, 0 },
    };
    for (const auto& c : cases) {
        uint8_t type = 0;
        size_t length = 0;
        EXPECT_EQ(ScanNetWorkDiskFrame(c.data.data(), c.data.size(), type, length), c.expected);
        // The length is compared for complete frames alone, so the zeros in the other cases are
        // placeholders and not a promise about the output argument.
        if (c.expected == TNWDFrameScan::Complete) {
            EXPECT_EQ(length, c.length);
        }
    }
    // Frame scanning and type checking are separate: 7 and 11 are refused here, whereas the scan
    // above looks at the length.
    EXPECT_TRUE(IsNetWorkDiskReplyType(255));
    EXPECT_FALSE(IsNetWorkDiskReplyType(7));
    EXPECT_FALSE(IsNetWorkDiskReplyType(11));
}

// ---------------------------------------------------------------- replies

TEST(NetWorkDiskReplies, LoginReply)
{
    // A successful reply has 11 fixed bytes: the result, a 16-bit quota (0x1388 is 5000) and a
    // 64-bit used size. The rest of the data is the address, without a length of its own.
    auto ok = Concat(Bytes({ 0, 0x88, 0x13, 5, 0, 0, 0, 0, 0, 0, 0 }), "http://h/d");
    auto r = DecodeNWDLoginReply(ok.data(), ok.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(r->quotaMegabytes, 5000);
    // The quota has to be widened before it is multiplied, because 5000 megabytes is 5,242,880,000
    // bytes and does not fit in 32 bits.
    EXPECT_EQ(int64_t(r->quotaMegabytes) * 1048576, 5242880000LL);
    EXPECT_EQ(r->usedSize, 5);
    EXPECT_EQ(r->downloadBaseUrl, "http://h/d");

    // A non-zero result is complete with its single byte. The remaining fixed fields are required
    // only when the result is 0, which is why the 4-byte reply below is refused.
    auto refused = Bytes({ 3 });
    ASSERT_TRUE(DecodeNWDLoginReply(refused.data(), refused.size()));
    EXPECT_EQ(DecodeNWDLoginReply(refused.data(), refused.size())->result, 3);

    auto shortOk = Bytes({ 0, 1, 0, 1 });
    EXPECT_FALSE(DecodeNWDLoginReply(shortOk.data(), shortOk.size()));
    EXPECT_FALSE(DecodeNWDLoginReply(nullptr, 0));

    // Eight FF bytes read as -1 in a signed 64-bit number, and a negative used size is reported as
    // 0. The reply ends right after the fixed fields, so an absent address is accepted.
    auto negative = Bytes({ 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF });
    EXPECT_EQ(DecodeNWDLoginReply(negative.data(), negative.size())->usedSize, 0);
}

TEST(NetWorkDiskReplies, ListingPartHeaderAndNumbering)
{
    // Builds one listing part: name length, GBK name, ID, parent ID, creation time, part count,
    // part number and the text.
    auto make = [](uint16_t count, uint16_t number) {
        std::vector<uint8_t> b = Bytes({ 2, 0xD6, 0xD0, 9, 0, 0, 0, 1, 0, 0, 0 });
        const double t = 45000.5;
        uint64_t u;
        // Copies the bits of the double into an integer so that the loop can write them low byte
        // first, whatever the byte order of the machine.
        std::memcpy(&u, &t, 8);
        for (int i = 0; i < 8; ++i)
            b.push_back(static_cast<uint8_t>(u >> (8 * i)));
        b.push_back(static_cast<uint8_t>(count));
        b.push_back(static_cast<uint8_t>(count >> 8));
        b.push_back(static_cast<uint8_t>(number));
        b.push_back(static_cast<uint8_t>(number >> 8));
        return Concat(b, "1\n");
    };
    auto good = make(3, 2);
    auto p = DecodeNWDListingPart(good.data(), good.size());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "\xE4\xB8\xAD");
    EXPECT_EQ(p->id, 9u);
    EXPECT_EQ(p->parentId, 1u);
    EXPECT_DOUBLE_EQ(p->createTime, 45000.5);
    EXPECT_EQ(p->partCount, 3);
    EXPECT_EQ(p->partNumber, 2);
    EXPECT_EQ(p->text, "1\n");

    // Part numbers run from 1 to the part count, so 0 of 3, 4 of 3 and 0 of 0 are refused.
    for (auto [count, number] : { std::pair { 3, 0 }, { 3, 4 }, { 0, 0 } }) {
        auto bad = make(count, number);
        EXPECT_FALSE(DecodeNWDListingPart(bad.data(), bad.size())) << count << "/" << number;
    }
    // The last two bytes are the text, so the cuts run from an empty buffer to one byte less than
    // the fixed part. Each of them must be refused.
    for (size_t cut = 0; cut < good.size() - 2; ++cut)
        EXPECT_FALSE(DecodeNWDListingPart(good.data(), cut)) << cut;
}

TEST(NetWorkDiskReplies, ItemRepliesNeedTheirFixedFields)
{
    auto nd = Concat(Bytes({ 1, 0, 0, 0, 2, 0, 0, 0 }), "new");
    auto r = DecodeNWDNewDirReply(nd.data(), nd.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->parentId, 1u);
    EXPECT_EQ(r->id, 2u);
    EXPECT_EQ(r->name, "new");
    // One byte less than the two 32-bit IDs is refused. The item reply below has the same rule
    // with 5 fixed bytes, a kind and an ID.
    EXPECT_FALSE(DecodeNWDNewDirReply(nd.data(), 7));

    auto item = Concat(Bytes({ 1, 5, 0, 0, 0 }), "a\nb");
    auto i = DecodeNWDItemReply(item.data(), item.size());
    ASSERT_TRUE(i);
    EXPECT_EQ(i->kind, 1);
    EXPECT_EQ(i->id, 5u);
    EXPECT_EQ(i->text, "a\nb");
    EXPECT_FALSE(DecodeNWDItemReply(item.data(), 4));

    // Only the top byte is set, to 0x40, so the little-endian value is 2 to the power of 62.
    auto used = Bytes({ 0, 0, 0, 0, 0, 0, 0, 0x40 });
    EXPECT_EQ(*DecodeNWDUsedSize(used.data(), used.size()), kNWDMaxSize);
    EXPECT_FALSE(DecodeNWDUsedSize(used.data(), 7));
}

// ---------------------------------------------------------------- listing text

TEST(NetWorkDiskListing, DirectoriesAndFilesWithSharesAndTrailingLineFeed)
{
    // A directory entry has seven lines: marker 0, ID, name, creation time, share flag, all-users
    // flag and users. A file entry has nine, with the size before the creation time and the
    // modification time after it. Users are separated by "$" in the text and by line feeds after
    // parsing, and a decimal comma in a time is accepted.
    const std::string text = "0\n12\nDocs\n45000.25\n1\n0\nann$bob\n"
                             "1\n13\n\xD6\xD0.txt\n1024\n45000,5\n45001.75\n0\n1\n\n";
    const auto entries = ParseNWDListingText(text, 100);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].isDirectory);
    EXPECT_EQ(entries[0].id, 12u);
    EXPECT_EQ(entries[0].name, "Docs");
    EXPECT_DOUBLE_EQ(entries[0].createTime, 45000.25);
    EXPECT_TRUE(entries[0].allowShare);
    EXPECT_FALSE(entries[0].allowAllUsers);
    EXPECT_EQ(entries[0].shareUsers, "ann\nbob");
    EXPECT_FALSE(entries[1].isDirectory);
    EXPECT_EQ(entries[1].name, "\xE4\xB8\xAD.txt");
    EXPECT_EQ(entries[1].size, 1024);
    EXPECT_DOUBLE_EQ(entries[1].createTime, 45000.5);
    EXPECT_DOUBLE_EQ(entries[1].modifyTime, 45001.75);
    EXPECT_FALSE(entries[1].allowShare);
    EXPECT_TRUE(entries[1].allowAllUsers);
    EXPECT_EQ(entries[1].shareUsers, "");
}

TEST(NetWorkDiskListing, WalkEndsOrSkipsOnBadInput)
{
    struct Case {
        const char* name;
        std::string text;
        size_t entries;
    };
    const std::string dir = "0\n1\nd\n1\n0\n0\n\n";
    // A bad ID or size drops one entry, and the walk goes on because the marker has already fixed
    // how many lines to pass over; the valid entry behind it is still found. An unknown marker
    // gives no such count, so the walk ends there.
    const std::vector<Case> cases = {
        { "empty", "", 0 },
        { "unknown marker ends the walk", "2\n" + dir, 0 },
        { "marker must be exact", " 0\n1\nd\n1\n0\n0\n\n", 0 },
        { "too few items", "1\n5\nf\n10\n1\n", 0 },
        { "bad id skips one entry", "0\nx\nd\n1\n0\n0\n\n" + dir, 1 },
        { "negative size skips", "1\n5\nf\n-1\n1\n1\n0\n0\n\n" + dir, 1 },
        { "huge size skips", "1\n5\nf\n9223372036854775807\n1\n1\n0\n0\n\n" + dir, 1 },
        { "id beyond 32 bits skips", "0\n4294967296\nd\n1\n0\n0\n\n" + dir, 1 },
        { "share flag only for exact 1", "0\n1\nd\n1\nyes\n1 \n\n", 1 },
        { "two entries", dir + dir, 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseNWDListingText(c.text, 100).size(), c.entries) << c.name;
    EXPECT_FALSE(ParseNWDListingText("0\n1\nd\n1\nyes\n1 \n\n", 10)[0].allowShare);
    // The second argument limits the number of entries, so the third directory is left out.
    EXPECT_EQ(ParseNWDListingText(dir + dir + dir, 2).size(), 2u);
}

TEST(NetWorkDiskListing, UnreadableTimesBecomeZero)
{
    // An unreadable time does not cost the entry, unlike a bad ID or size. "nan" is no usable
    // number and 1e300 is out of range, so both fields become 0.
    const auto e = ParseNWDListingText("1\n5\nf\n1\nnan\n1e300\n0\n0\n", 10);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].createTime, 0);
    EXPECT_EQ(e[0].modifyTime, 0);
}

// ---------------------------------------------------------------- numbers

TEST(NetWorkDiskNumbers, ParsingIgnoresTheProcessLocale)
{
    // A locale with a decimal comma, when the machine has one; the parser must not care.
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The text must be copied now, because the next setlocale call may overwrite the string that
    // the pointer refers to.
    std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // A single comma counts as the decimal point, while two commas, trailing letters, a leading
    // space, infinity and an out-of-range number give no value.
    const std::vector<Case> cases = {
        { "45000.5", 45000.5 }, { "45000,5", 45000.5 }, { "45000", 45000.0 }, { "-1.25", -1.25 },
        { "4.5E4", 45000.0 }, { "", std::nullopt }, { "1,2,3", std::nullopt }, { "12x", std::nullopt },
        { "inf", std::nullopt }, { "3000000", std::nullopt }, { " 1", std::nullopt },
    };
    for (const auto& c : cases) {
        auto v = ParseNWDDateTime(c.text);
        EXPECT_EQ(v.has_value(), c.value.has_value()) << c.text;
        if (v && c.value) {
            EXPECT_DOUBLE_EQ(*v, *c.value) << c.text;
        }
    }
    // The locale belongs to the whole process, so it is put back for later tests. The loop above
    // uses EXPECT, which lets the function reach this line after a failure.
    std::setlocale(LC_ALL, saved.c_str());

    EXPECT_EQ(ParseNWDUInt32("4294967295"), 4294967295u);
    EXPECT_FALSE(ParseNWDUInt32("4294967296"));
    EXPECT_FALSE(ParseNWDUInt32("-1"));
    EXPECT_FALSE(ParseNWDUInt32("+1"));
    EXPECT_FALSE(ParseNWDUInt32(""));
    EXPECT_EQ(ParseNWDInt64("-5"), -5);
    EXPECT_FALSE(ParseNWDInt64("9223372036854775808"));
}

// ---------------------------------------------------------------- addresses and names

TEST(NetWorkDiskAddresses, DownloadUrlBucketsByTenThousand)
{
    // The bucket follows (id / 10000 + 1) * 10000, so 12345 gives 20000, the same folder as ID
    // 10,000 below. For the largest ID this gives 4,294,970,000, which is above the 32-bit range.
    EXPECT_EQ(NWDDownloadUrl("http://h/d", 12345),
        "http://h/d/d9798cdf31c02d86b8b81cc119d94836/827ccb0eea8a706c4c34a16891f84e7b.ZIP");
    // ID 9,999 is in the bucket 10000, ID 10,000 in 20000.
    EXPECT_EQ(NWDDownloadUrl("", 9999).substr(0, 34), "/b7a782741f667201b54880c925faec4b/");
    EXPECT_EQ(NWDDownloadUrl("", 10000).substr(0, 34), "/d9798cdf31c02d86b8b81cc119d94836/");
    // The largest ID does not overflow the bucket number.
    EXPECT_NO_THROW(NWDDownloadUrl("b", 4294967295u));
}

TEST(NetWorkDiskAddresses, DiskNamesStayOnePlainComponent)
{
    struct Case {
        const char* name;
        const char* expected;
    };
    // Slashes, backslashes and control characters each become an underscore. Names that are empty
    // or consist of one or two dots are replaced as a whole, but dots inside a longer name stay,
    // since they have no special meaning without a separator.
    const std::vector<Case> cases = {
        { "report.doc", "report.doc" },
        { "../../etc/passwd", ".._.._etc_passwd" },
        { "..", "_" },
        { ".", "_" },
        { "", "_" },
        { "a\\b", "a_b" },
        { "a\nb\x01", "a_b_" },
        { "/abs", "_abs" },
        { "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetWorkDiskLocalName(c.name), c.expected) << c.name;
    // The path function cleans the name itself and adds a slash only when the folder does not end
    // with one.
    EXPECT_EQ(NetWorkDiskLocalPath("/tmp/in", "../x"), "/tmp/in/.._x");
    EXPECT_EQ(NetWorkDiskLocalPath("/tmp/in/", "x"), "/tmp/in/x");

    // Long names are cut at a character boundary, never inside a UTF-8 sequence.
    std::string longName;
    for (int i = 0; i < 100; ++i)
        longName += "\xE4\xB8\xAD";
    const std::string cut = NetWorkDiskLocalName(longName);
    // The name has 300 bytes, and the limit of 255 falls exactly after 85 characters of three
    // bytes. With the extra "a", 85 characters would need 256 bytes, so 84 remain: 1 + 84 * 3 =
    // 253.
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut, longName.substr(0, 255));
    const std::string odd = "a" + longName;
    EXPECT_EQ(NetWorkDiskLocalName(odd).size(), 253u);
}

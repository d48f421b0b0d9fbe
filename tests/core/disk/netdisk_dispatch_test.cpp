// The network-disk client's reply dispatcher and tree upkeep, fed with frames directly (no
// connection): listings in parts, new directories, renames, deletes, shares, used space,
// upload completion, and what malformed or unknown frames do to the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/MainThread.h"
#include "core/disk/TalvaneNetWorkDiskClient.h"

using namespace talvane;

namespace {

// Writes the low byte first whatever the host's byte order, so 0x1234 becomes 34 12. The wider
// writers below use the same order.
void PutU16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void PutU32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void PutI64(std::vector<uint8_t>& v, int64_t x)
{
    // The cast to unsigned comes before the shift so that a negative value yields its plain two's
    // complement bytes.
    for (int i = 0; i < 8; ++i)
        v.push_back(static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * i)));
}

// Builds one whole wire frame: a type byte, a 16-bit length, then the body. The length counts the
// 3 header bytes too, so the body "zz" gives a length of 5. The cast would wrap for a body over
// 65532 bytes, so keep test bodies below that.
std::vector<uint8_t> Frame(uint8_t type, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> f { type };
    PutU16(f, static_cast<uint16_t>(body.size() + 3));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

std::vector<uint8_t> Text(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Builds one part of a directory listing. Parts are numbered from 1 up to count, and every part
// repeats the full header with name, id, parent and time. The text has no length of its own and
// runs to the end of the frame, which lets a test cut it at any byte. The name must stay within
// 255 bytes because its length is sent in one byte.
std::vector<uint8_t> ListingPart(uint32_t id, uint32_t parent, uint16_t count, uint16_t number, std::string_view text,
    std::string_view name = "dir")
{
    std::vector<uint8_t> b { static_cast<uint8_t>(name.size()) };
    b.insert(b.end(), name.begin(), name.end());
    PutU32(b, id);
    PutU32(b, parent);
    const double t = 45000.5;
    uint64_t u;
    // Copies the bit pattern of the double, not its value, so the time travels as 8 raw bytes, low
    // byte first.
    std::memcpy(&u, &t, 8);
    PutI64(b, static_cast<int64_t>(u));
    PutU16(b, count);
    PutU16(b, number);
    b.insert(b.end(), text.begin(), text.end());
    return Frame(nwdList, b);
}

// Rename and share replies have the same layout, so the type is a parameter. The kind byte tells
// whether the id means a directory or a file.
std::vector<uint8_t> ItemReply(uint8_t type, uint8_t kind, uint32_t id, std::string_view text)
{
    std::vector<uint8_t> b { kind };
    PutU32(b, id);
    b.insert(b.end(), text.begin(), text.end());
    return Frame(type, b);
}

// The parent comes before the new id here, the reverse of the order in a listing header.
std::vector<uint8_t> NewDirReply(uint32_t parent, uint32_t id, std::string_view name)
{
    std::vector<uint8_t> b;
    PutU32(b, parent);
    PutU32(b, id);
    b.insert(b.end(), name.begin(), name.end());
    return Frame(nwdNewDirectory, b);
}

// The body is just the 64-bit size, which makes every such frame 11 bytes long. Used-space and
// disk-full replies both take this form.
std::vector<uint8_t> SizeReply(uint8_t type, int64_t size)
{
    std::vector<uint8_t> b;
    PutI64(b, size);
    return Frame(type, b);
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Root listing: directory 10 "docs" (shared with ann and bob), file 20 "a.txt" 100 bytes,
// file 21 "b.bin" 50 bytes.
const std::string kRootListing = "0\n10\ndocs\n45000.1\n1\n0\nann$bob\n"
                                 "1\n20\na.txt\n100\n45000.2\n45000.3\n0\n0\n\n"
                                 "1\n21\nb.bin\n50\n45000.2\n45000.3\n0\n0\n\n";

class NetWorkDiskDispatch : public ::testing::Test {
protected:
    // Runs before the first fixture object, and so before any client, is constructed.
    static void SetUpTestSuite() { platform::SetMainThread(); }

    // Each handler appends a short tag, with the name or text it was given where there is one.
    // Comparing the whole vector therefore checks which events fired, in what order, and that no
    // others did.
    void SetUp() override
    {
        client.OnDirectoryListReady = [this](TTalvaneNetWorkDiskClient*) { events.push_back("list"); };
        client.OnNewDirResult = [this](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskDirectory* d) {
            events.push_back("newdir:" + d->Name);
        };
        client.OnRenamedDir = [this](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskDirectory* d) {
            events.push_back("rendir:" + d->Name);
        };
        client.OnRenamedFile = [this](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskFile* f) {
            events.push_back("renfile:" + f->Name);
        };
        client.OnDeleteResult = [this](TTalvaneNetWorkDiskClient*, const std::string& list) {
            events.push_back("delete:" + list);
        };
        client.OnGetDirShareSet = [this](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskDirectory* d) {
            events.push_back("sharedir:" + d->ShareUsers);
        };
        client.OnGetFileShareSet = [this](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskFile* f) {
            events.push_back("sharefile:" + f->ShareUsers);
        };
        client.OnGettedUsedSpaceSize = [this](TTalvaneNetWorkDiskClient*) { events.push_back("used"); };
        client.OnNoSpace = [this](TTalvaneNetWorkDiskClient*) { events.push_back("full"); };
        client.OnUploadedFile = [this](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskFile* f, const std::string& m) {
            events.push_back("uploaded:" + f->Name + ":" + m);
        };
    }

    // Feeds bytes; returns what the dispatcher took.
    size_t Feed(const std::vector<uint8_t>& bytes, bool* malformed = nullptr)
    {
        bool bad = false;
        // The client is handed only these bytes. Whatever it does not take is not carried over to
        // the next call, so a test that wants to continue a split frame must pass it again from
        // its start.
        size_t taken = client.DispatchReplies(bytes.data(), bytes.size(), bad);
        if (malformed)
            *malformed = bad;
        return taken;
    }

    // Loads the root in a single part and drops the resulting "list" event, so a test sees only
    // what it causes itself. In the listing text a directory record is 7 lines and a file record
    // 9, and the last line, the share users, may be empty.
    void LoadRoot()
    {
        Feed(ListingPart(0, 0, 1, 1, kRootListing, "root"));
        events.clear();
    }

    TTalvaneNetWorkDiskClient client;
    std::vector<std::string> events;
};

} // namespace

TEST_F(NetWorkDiskDispatch, ListingInThreePartsIsBuiltAndLoadedOnlyAfterTheLast)
{
    auto* root = client.RootDirectory();
    const std::string& t = kRootListing;
    // The cuts fall at awkward places on purpose. The first part ends after "45000.1" but before
    // its newline, and the second ends inside the first file's "45000.2", after "45". Parsing a
    // part alone would give wrong records, so the text must be joined first.
    Feed(ListingPart(0, 0, 3, 1, t.substr(0, 17)));
    EXPECT_FALSE(root->Loaded);
    EXPECT_TRUE(root->SubDirectories.empty());
    Feed(ListingPart(0, 0, 3, 2, t.substr(17, 30)));
    EXPECT_FALSE(root->Loaded);
    EXPECT_TRUE(events.empty());
    Feed(ListingPart(0, 0, 3, 3, t.substr(47)));
    EXPECT_TRUE(root->Loaded);
    ASSERT_EQ(root->SubDirectories.size(), 1u);
    ASSERT_EQ(root->Files.size(), 2u);
    EXPECT_EQ(root->SubDirectories[0]->Name, "docs");
    // The listing separates users with '$', while the tree keeps them one per line.
    EXPECT_EQ(root->SubDirectories[0]->ShareUsers, "ann\nbob");
    EXPECT_EQ(root->SubDirectories[0]->Parent, root);
    EXPECT_EQ(root->Files[1]->Size, 50);
    // The name comes from the listing header, whose default in the helper is "dir".
    EXPECT_EQ(root->Name, "dir");
    EXPECT_TRUE(root->ListingText.empty());
    EXPECT_EQ(events, std::vector<std::string> { "list" });
    EXPECT_EQ(client.CurrentDirectory(), root);
}

TEST_F(NetWorkDiskDispatch, RepeatedFirstPartStartsOverAndOutOfOrderPartsAreDropped)
{
    LoadRoot();
    auto* root = client.RootDirectory();
    Feed(ListingPart(0, 0, 2, 1, "1\n30\nnew.txt\n"));
    // The old content is gone at once, and the directory is no longer complete.
    EXPECT_TRUE(root->Files.empty());
    // The lookup by id must forget the file as well, not just the directory's own list.
    EXPECT_EQ(client.Tree().FindFile(20), nullptr);
    EXPECT_FALSE(root->Loaded);
    Feed(ListingPart(0, 0, 2, 1, "1\n31\nnewer.txt\n"));
    // Completes the record begun by the second first part. Had the text of id 30 been kept, the
    // joined lines would not give a single file with id 31.
    Feed(ListingPart(0, 0, 2, 2, "5\n45000\n45000\n0\n0\n\n"));
    ASSERT_EQ(root->Files.size(), 1u);
    EXPECT_EQ(root->Files[0]->Name, "newer.txt");
    EXPECT_EQ(root->Files[0]->ID(), 31u);

    // Part 3 of 3 after part 1 only: nothing is built from a gap.
    events.clear();
    Feed(ListingPart(0, 0, 3, 1, "1\n40\nx\n"));
    // Joined to part 1, this text would form a complete 9-line record for a file of size 1. Only
    // the missing part 2 keeps it from being built.
    Feed(ListingPart(0, 0, 3, 3, "1\n45000\n45000\n0\n0\n\n"));
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(root->Loaded);
    EXPECT_TRUE(root->Files.empty());
}

TEST_F(NetWorkDiskDispatch, OnlyOneListingIsCollectedAtATime)
{
    LoadRoot();
    // The root is current after loading, so the new directory is simply added under it, with no
    // listing of its own yet.
    Feed(NewDirReply(0, 50, "other"));
    auto* other = client.Tree().FindDirectory(50);
    Feed(ListingPart(50, 0, 2, 1, "1\n70\nx\n"));
    EXPECT_FALSE(other->ListingText.empty());
    // The listing of "docs" starts: the abandoned parts of "other" are let go.
    Feed(ListingPart(10, 0, 2, 1, "1\n71\ny\n"));
    EXPECT_TRUE(other->ListingText.empty());
    EXPECT_EQ(other->ListingPartsTaken, 0);
    // A late second part of "other" cannot complete anything.
    events.clear();
    // The text would complete the record for file 70, so it is the dropped first part that stops
    // it, not bad content.
    Feed(ListingPart(50, 0, 2, 2, "1\n45000\n45000\n0\n0\n\n"));
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(other->Loaded);
}

TEST_F(NetWorkDiskDispatch, ListingForAnUnknownDirectoryIsDropped)
{
    Feed(ListingPart(99, 0, 1, 1, kRootListing));
    EXPECT_TRUE(events.empty());
    // The one object is the root, which exists before any listing arrives.
    EXPECT_EQ(client.Tree().ObjectCount(), 1u);
}

TEST_F(NetWorkDiskDispatch, ReloadingAParentMovesTheCurrentDirectoryOutOfTheDiscardedContent)
{
    LoadRoot();
    // A finished listing makes its directory the current one, so this step and the next walk down
    // from the root to "docs" to "inner".
    Feed(ListingPart(10, 0, 1, 1, "0\n11\ninner\n45000\n0\n0\n\n"));
    auto* inner = client.Tree().FindDirectory(11);
    ASSERT_NE(inner, nullptr);
    // A single part with no text is a valid listing of an empty directory.
    Feed(ListingPart(11, 10, 1, 1, ""));
    EXPECT_EQ(client.CurrentDirectory(), inner);
    // Only part 1 of 2 is sent, which shows that the move happens when the old content is
    // discarded, not when the new listing completes. The pointer inner refers to discarded content
    // from here on and must not be dereferenced.
    Feed(ListingPart(0, 0, 2, 1, "0\n10\ndocs\n"));
    EXPECT_EQ(client.CurrentDirectory(), client.RootDirectory());
}

TEST_F(NetWorkDiskDispatch, FramesSplitJoinedUnknownAndMalformed)
{
    const auto used = SizeReply(nwdUsedSpace, 7);
    // Split: nothing is taken until the frame is whole.
    EXPECT_EQ(Feed(std::vector<uint8_t>(used.begin(), used.begin() + 5)), 0u);
    EXPECT_TRUE(events.empty());
    // Two in one read: both dispatched.
    EXPECT_EQ(Feed(Cat({ used, SizeReply(nwdDiskFull, 9) })), used.size() * 2);
    EXPECT_EQ(events, (std::vector<std::string> { "used", "full" }));
    // The disk-full reply carries a size as well, and its 9 replaces the 7 from the frame before.
    EXPECT_EQ(client.UsedSize(), 9);

    // An unknown type takes everything buffered behind it.
    events.clear();
    const auto unknown = Frame(77, Text("zz"));
    // The unknown frame has 5 bytes and the valid one 11. All 16 are taken, yet the valid frame
    // raises no event.
    EXPECT_EQ(Feed(Cat({ unknown, used })), unknown.size() + used.size());
    EXPECT_TRUE(events.empty());

    // A length below 3 is reported so the connection can be closed.
    bool malformed = false;
    // The length bytes 2, 0 mean 2, which is less than the header itself. The good frame in front
    // is still dispatched.
    const std::vector<uint8_t> bad { 8, 2, 0, 1, 2, 3, 4 };
    Feed(Cat({ used, bad }), &malformed);
    EXPECT_TRUE(malformed);
    EXPECT_EQ(events, std::vector<std::string> { "used" });
}

TEST_F(NetWorkDiskDispatch, NewDirectoryInTheCurrentOrAnotherDirectory)
{
    LoadRoot();
    auto* root = client.RootDirectory();
    Feed(NewDirReply(0, 50, "fresh"));
    ASSERT_EQ(root->SubDirectories.size(), 2u);
    auto* fresh = root->SubDirectories[1].get();
    EXPECT_EQ(fresh->ID(), 50u);
    EXPECT_FALSE(fresh->Loaded);
    EXPECT_EQ(events, std::vector<std::string> { "newdir:fresh" });

    // Under a directory that is not current: it becomes current and inherits its sharing.
    events.clear();
    // Directory 10 is "docs", shared with ann and bob. Because the current directory changes, the
    // event is "list" and not "newdir".
    Feed(NewDirReply(10, 51, "sub"));
    EXPECT_EQ(client.CurrentDirectory(), client.Tree().FindDirectory(10));
    EXPECT_EQ(client.Tree().FindDirectory(51)->ShareUsers, "ann\nbob");
    EXPECT_TRUE(client.Tree().FindDirectory(51)->AllowShare);
    EXPECT_EQ(events, std::vector<std::string> { "list" });

    events.clear();
    Feed(NewDirReply(12345, 52, "orphan"));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(client.Tree().FindDirectory(52), nullptr);
}

TEST_F(NetWorkDiskDispatch, RenameDirectoriesAndFiles)
{
    LoadRoot();
    Feed(ItemReply(nwdRename, nwdKindDirectory, 10, "papers"));
    // The name arrives in GBK, where D6 D0 is one Chinese character, and is stored as UTF-8, where
    // the same character is E4 B8 AD.
    Feed(ItemReply(nwdRename, nwdKindFile, 20, "\xD6\xD0.txt"));
    // An id that is not in the tree is ignored without an event.
    Feed(ItemReply(nwdRename, nwdKindFile, 999, "ghost"));
    EXPECT_EQ(events, (std::vector<std::string> { "rendir:papers", "renfile:\xE4\xB8\xAD.txt" }));
    // 45000.3 is the later of the two times listed for the file, so a greater value shows that the
    // rename set a new one.
    EXPECT_GT(client.Tree().FindFile(20)->ModifyTime, 45000.3);
}

TEST_F(NetWorkDiskDispatch, DeleteFreesFilesAndWholeDirectories)
{
    LoadRoot();
    Feed(SizeReply(nwdUsedSpace, 1000));
    // Makes directory 10 current and gives it a 300-byte file, so that the delete below has to
    // deal with both.
    Feed(ListingPart(10, 0, 1, 1, "1\n60\ninner.txt\n300\n45000\n45000\n0\n0\n\n"));
    EXPECT_EQ(client.CurrentDirectory()->ID(), 10u);
    events.clear();
    // Mixes valid entries with an empty id, an unknown file and the root. The bad entries are
    // skipped without stopping the rest, and the event still carries the list exactly as it came.
    Feed(Frame(nwdDelete, Text("F20\nF\nD10\nF999\nD0\n")));
    // File 20 (100 bytes) counts; the directory's content does not change the used size.
    EXPECT_EQ(client.UsedSize(), 900);
    EXPECT_EQ(client.Tree().FindFile(20), nullptr);
    EXPECT_EQ(client.Tree().FindDirectory(10), nullptr);
    EXPECT_EQ(client.Tree().FindFile(60), nullptr);
    // The root is never destroyed, and the current directory moved out of the deleted one.
    EXPECT_EQ(client.Tree().FindDirectory(0), client.RootDirectory());
    EXPECT_EQ(client.CurrentDirectory(), client.RootDirectory());
    EXPECT_EQ(events, std::vector<std::string> { "delete:F20\nF\nD10\nF999\nD0\n" });
}

TEST_F(NetWorkDiskDispatch, ShareSetKeepsTheListAsReceived)
{
    LoadRoot();
    // Unlike in a listing, '$' is not turned into a line break here.
    Feed(ItemReply(nwdShare, nwdKindDirectory, 10, "x$y"));
    Feed(ItemReply(nwdShare, nwdKindFile, 21, "ann\nbob"));
    Feed(ItemReply(nwdShare, nwdKindFile, 777, "nobody"));
    EXPECT_EQ(events, (std::vector<std::string> { "sharedir:x$y", "sharefile:ann\nbob" }));
}

TEST_F(NetWorkDiskDispatch, UploadCompletionReplacesASameNamedFile)
{
    LoadRoot();
    Feed(SizeReply(nwdUsedSpace, 150));
    events.clear();
    // The names differ only in case, so the match ignores case. The used size goes from 150 to 150
    // - 100 + 130 = 180.
    client.UploadCompleted(0, 70, "A.TXT", 130, "m1");
    // "a.txt" (100 bytes) was replaced: used size grows by the difference only.
    EXPECT_EQ(client.UsedSize(), 180);
    EXPECT_EQ(client.Tree().FindFile(20), nullptr);
    ASSERT_NE(client.Tree().FindFile(70), nullptr);
    EXPECT_EQ(client.RootDirectory()->Files.size(), 2u);
    EXPECT_EQ(events, std::vector<std::string> { "uploaded:A.TXT:m1" });

    // Into a directory that is not in the tree (e.g. after a refresh): no event at all.
    events.clear();
    client.UploadCompleted(4242, 71, "x", 5, "m2");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(client.UsedSize(), 180);
}

TEST_F(NetWorkDiskDispatch, OperationsSendNothingUntilLoggedIn)
{
    EXPECT_FALSE(client.NewDirectory("x"));
    EXPECT_FALSE(client.RenameItem(0, 1, "x"));
    EXPECT_FALSE(client.DeleteItems("F1\n"));
    EXPECT_FALSE(client.GetUsedSpaceSize());
    EXPECT_FALSE(client.SetShareState(0, 1, "", true, true));
    // Returns nothing to check, so the empty event list is the only evidence that nothing
    // happened.
    client.OpenDirectory(client.RootDirectory(), true);
    EXPECT_TRUE(events.empty());
    EXPECT_STRNE(client.CopyRight(), "");
}

TEST_F(NetWorkDiskDispatch, ALoginNameThatCannotBeSentFailsAtOnce)
{
    std::vector<std::string> failures;
    int changes = 0;
    client.OnLoginFailed = [&](TTalvaneNetWorkDiskClient*, const std::exception& e) { failures.push_back(e.what()); };
    client.OnConnectStateChanged = [&](TTalvaneNetWorkDiskClient*) { ++changes; };
    // 256 is the first length that does not fit in one byte. The checks follow without any
    // waiting, so the failure has to be reported from within Login itself, with no connect thread
    // left behind.
    client.Login(std::string(256, 'a'), "pw", "a");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_FALSE(client.Connecting());
    EXPECT_FALSE(client.LoggedIn());
    EXPECT_EQ(client.ConnectThread(), nullptr);
    EXPECT_EQ(changes, 1);
}

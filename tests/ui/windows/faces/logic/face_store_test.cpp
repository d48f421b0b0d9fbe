// Storing picture files as faces in a real MyFaces folder: the size boundary, duplicates by
// digest (a bitmap's by the digest of its JPEG copy), shortcut conflicts, the companion
// pictures, no temporary picture left behind, the summary lines, and the faces read back
// after the settings file is written.
#include "ui/windows/faces/logic/FaceStore.h"

#include "platform/Encoding.h"
#include "store/settings/InputConfig.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

using namespace talvane;
using namespace talvane::windows;
namespace fs = std::filesystem;

namespace {

// The built-in face, the storer and the settings reader get the same names, so group texts compare
// equal after saving and loading.
const TFaceGroupNames kStoreGroupNames;

// A tiny GIF89a picture (one white pixel).
const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";

// Gives each test its own folder tree: "src" for the source pictures, "tmp" for temporary ones and
// "user/MyFaces" for the stored faces. The store starts with one built-in face, so the first
// custom face gets index 1.
class FaceStoreFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QCoreApplication keeps references to argc and argv for its whole life, which is longer
        // than one SetUp call, so they are static.
        static int argc = 1;
        static char name[] = "face_store_test";
        static char* argv[] = { name, nullptr };
        // A process may have only one application object; the first test creates it and later ones
        // find it here.
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        std::random_device seed;
        // The random number keeps test runs at the same time out of each other's folders. The path
        // is taken before TMPDIR is changed below.
        root_ = fs::temp_directory_path() / ("faces-" + std::to_string(seed()));
        fs::create_directories(root_ / "src");
        fs::create_directories(root_ / "tmp");
        // Temporary pictures land here, so the test sees whether any is left.
        hadTmp_ = qEnvironmentVariableIsSet("TMPDIR");
        // The old value has to be read before the next line overwrites it.
        oldTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QByteArray::fromStdString((root_ / "tmp").string()));
        // This folder is not created here, so storing the first face has to create it. The
        // trailing slash lets a file name be appended directly.
        myFaces_ = (root_ / "user" / "MyFaces").string() + "/";
        // The shortcut has mixed case so that the conflict test can offer "/:hI" against it.
        store_.Faces.Add("/:00", std::make_unique<TFace>("/p/faces/0.gif", "/:Hi", "嗨", "", kStoreGroupNames.SystemFaceGroup));
        store_.SystemFaceCount = 1;
    }
    void TearDown() override
    {
        // An empty TMPDIR is not an unset one: the next test's temporary folder would be "".
        if (hadTmp_)
            qputenv("TMPDIR", oldTmp_);
        else
            qunsetenv("TMPDIR");
        std::error_code ec;
        // With the error code, a file that cannot be removed does not throw out of the teardown.
        fs::remove_all(root_, ec);
    }
    // A picture of w x h in a colour, as a file of the format; padded with zeros to `size`
    // bytes when given (the decoders ignore what follows the picture).
    std::string Picture(const std::string& name, int w, int h, QColor colour, const char* format, size_t size = 0)
    {
        // The picture is encoded in memory first, because the padding depends on the encoded
        // length.
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, format));
        // `size` must be at least the encoded length, since padding can only lengthen the file.
        // The size test checks the resulting length before it relies on it.
        if (size)
            bytes.append(QByteArray(qsizetype(size) - bytes.size(), '\0'));
        return Write(name, bytes.toStdString());
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = (root_ / "src" / name).string();
        // Binary mode keeps the bytes as they are, and the temporary stream closes at the end of
        // the statement, so the file is complete when its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::vector<TFace*> Store(std::vector<std::unique_ptr<TFace>> faces, TFaceStoreCounts& counts)
    {
        // The result has one entry for each face passed in, in the same order, with null for a
        // face that was not stored. The pointers refer to faces in store_ and must not be used
        // after those are deleted.
        TFaceStorer storer(store_, myFaces_, kStoreGroupNames);
        return storer.StoreFaces(std::move(faces), counts);
    }
    std::unique_ptr<TFace> Make(const std::string& file, const std::string& shortCut = {}, const std::string& group = {})
    {
        // The result is null when the picture is already in the store; tests pass such a null on
        // to StoreFaces, which counts it as existing.
        return TFaceStorer(store_, myFaces_, kStoreGroupNames).MakeFace(file, shortCut, group, "名字");
    }
    size_t TemporaryFiles() const
    {
        return size_t(std::distance(fs::directory_iterator(root_ / "tmp"), fs::directory_iterator()));
    }

    fs::path root_;
    QByteArray oldTmp_;
    bool hadTmp_ = false;
    std::string myFaces_;
    TInputConfig store_;
};

TEST_F(FaceStoreFolder, SizeBoundaryOfAFaceFile)
{
    // The limit itself is still allowed and one byte more is not. The two files differ in length,
    // so the second cannot be taken for a duplicate of the first.
    const struct {
        const char* name;
        size_t size;
        bool stored;
    } cases[] = { { "exact.jpg", size_t(kMaxFaceBytes), true }, { "over.jpg", size_t(kMaxFaceBytes) + 1, false } };
    for (const auto& c : cases) {
        TFaceStoreCounts counts;
        const std::string file = Picture(c.name, 30, 30, Qt::red, "JPG", c.size);
        ASSERT_EQ(fs::file_size(file), c.size);
        // The vector is filled in a lambda because a unique_ptr cannot be copied out of an
        // initializer list.
        auto stored = Store([&] { std::vector<std::unique_ptr<TFace>> v; v.push_back(Make(file)); return v; }(), counts);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0] != nullptr, c.stored) << c.name;
        EXPECT_EQ(counts.Oversized, c.stored ? 0 : 1) << c.name;
    }
}

TEST_F(FaceStoreFolder, AStoredFaceLiesUnderItsDigestWithItsCompanions)
{
    const std::string file = Picture("smile.png", 40, 30, Qt::blue, "PNG");
    // Taken from the source file: a PNG is stored unchanged, so this digest is also its file name
    // and its key in the store.
    const std::string digest = FaceFileDigest(file);
    ASSERT_EQ(digest.size(), 32u);
    TFaceStoreCounts counts;
    std::vector<std::unique_ptr<TFace>> faces;
    faces.push_back(Make(file, "ab", ""));
    auto stored = Store(std::move(faces), counts);
    ASSERT_TRUE(stored[0]);
    const TFace& face = *stored[0];
    EXPECT_EQ(face.FileName, myFaces_ + digest + ".png");
    EXPECT_EQ(face.MD5Code, digest);
    EXPECT_EQ(face.Category, "未分组表情");   // an empty group text
    EXPECT_EQ(store_.Faces.IndexOf(digest), 1);
    // A missing file would load as a null image of size 0 x 0, so the size checks also prove that
    // the companions exist.
    const QImage small(QString::fromStdString(SmallFacePath(face.FileName)));
    const QImage preview(QString::fromStdString(PreviewFacePath(face.FileName)));
    // The small picture is 24 x 24 whatever the proportions of the source, here 40 x 30.
    EXPECT_EQ(small.size(), QSize(24, 24));
    EXPECT_EQ(small.pixelColor(0, 0), QColor(Qt::blue));   // stretched to fill
    // The 40 x 30 picture is not enlarged. Centred in 92 x 92 it starts at x = 26 and y = 31, so
    // (46, 46) lies inside it and (1, 1) on the white ground.
    ASSERT_EQ(preview.size(), QSize(92, 92));
    EXPECT_EQ(preview.pixelColor(46, 46), QColor(Qt::blue));   // a smaller picture, centred
    EXPECT_EQ(preview.pixelColor(1, 1), QColor(Qt::white));
    EXPECT_FALSE(counts.Any());
}

TEST_F(FaceStoreFolder, ALargePictureIsFittedIntoThePreviewAndAGifHasNone)
{
    TFaceStoreCounts counts;
    std::vector<std::unique_ptr<TFace>> faces;
    faces.push_back(Make(Picture("wide.png", 200, 100, Qt::green, "PNG")));
    // The length is passed because the data contains zero bytes, which would end a plain C string
    // early; minus 1 leaves out the literal's terminator.
    faces.push_back(Make(Write("one.gif", std::string(kGif, sizeof kGif - 1))));
    auto stored = Store(std::move(faces), counts);
    ASSERT_TRUE(stored[0] && stored[1]);
    const QImage preview(QString::fromStdString(PreviewFacePath(stored[0]->FileName)));
    // 200 x 100 shrinks to 92 x 46 and starts at row (92 - 46) / 2 = 23, so row 30 is green and
    // row 10 is still white.
    EXPECT_EQ(preview.pixelColor(46, 30), QColor(Qt::green));   // 92 x 46 band in the middle
    EXPECT_EQ(preview.pixelColor(46, 10), QColor(Qt::white));
    EXPECT_TRUE(fs::exists(SmallFacePath(stored[1]->FileName)));
    EXPECT_FALSE(fs::exists(PreviewFacePath(stored[1]->FileName)));
}

TEST_F(FaceStoreFolder, ABitmapIsStoredAsJpegAndTwiceIsOnce)
{
    const std::string bmp = Picture("shot.bmp", 50, 50, Qt::yellow, "BMP");
    // MakeFace cannot notice the repeat in the second round, as the store knows only the JPEG
    // copy's digest. StoreFaces finds it after converting, which relies on the same bitmap giving
    // the same JPEG bytes again.
    for (int round = 0; round < 2; ++round) {
        TFaceStoreCounts counts;
        std::vector<std::unique_ptr<TFace>> faces;
        faces.push_back(Make(bmp));
        ASSERT_TRUE(faces[0]);   // the bitmap's own digest names no file
        auto stored = Store(std::move(faces), counts);
        if (round == 0) {
            ASSERT_TRUE(stored[0]);
            // The converted copy gets an upper-case extension, unlike the ".png" above that came
            // from its source.
            EXPECT_EQ(FaceFileExtension(stored[0]->FileName), ".JPG");
            EXPECT_EQ(stored[0]->FileName, myFaces_ + stored[0]->MD5Code + ".JPG");
            EXPECT_EQ(QImage(QString::fromStdString(stored[0]->FileName)).size(), QSize(50, 50));
        } else {
            EXPECT_FALSE(stored[0]);
            EXPECT_EQ(counts.Existing, 1);
        }
        // Holds in both rounds: the temporary JPEG must go whether the face was stored or refused.
        EXPECT_EQ(TemporaryFiles(), 0u) << "round " << round;
    }
}

TEST_F(FaceStoreFolder, DuplicatesAndConflictsAreCountedNotStored)
{
    // The widths 10, 11 and 12 make the files differ, so their digests differ and only the
    // intended picture counts as a duplicate.
    const std::string a = Picture("a.png", 10, 10, Qt::red, "PNG");
    const std::string b = Picture("b.png", 11, 10, Qt::red, "PNG");
    const std::string c = Picture("c.png", 12, 10, Qt::red, "PNG");
    const std::string big = Picture("big.jpg", 10, 10, Qt::red, "JPG", size_t(kMaxFaceBytes) + 10);
    TFaceStoreCounts first;
    std::vector<std::unique_ptr<TFace>> one;
    one.push_back(Make(a));
    Store(std::move(one), first);
    EXPECT_FALSE(Make(a)) << "the same picture again makes no face";

    TFaceStoreCounts counts;
    std::vector<std::unique_ptr<TFace>> faces;
    faces.push_back(Make(a));                 // nothing: exists
    faces.push_back(Make(b, "/:hI"));         // a built-in face's shortcut, in other case
    faces.push_back(Make(c, "新的"));
    faces.push_back(Make(big));
    auto stored = Store(std::move(faces), counts);
    EXPECT_EQ(stored[0], nullptr);
    EXPECT_EQ(stored[1], nullptr);
    ASSERT_NE(stored[2], nullptr);
    EXPECT_EQ(stored[3], nullptr);
    EXPECT_EQ(counts.Existing, 1);
    EXPECT_EQ(counts.Conflicts, 1);
    EXPECT_EQ(counts.Oversized, 1);
    // The built-in face, "a" from the first run and "c" from this one.
    EXPECT_EQ(store_.Faces.Count(), 3u);
    // The lines come in a fixed order, conflicts, existing, oversized, and each ends with a
    // carriage return, the last one too.
    EXPECT_EQ(FaceStoreSummary(counts, {}), "1 个表情快捷方式冲突\r1 个表情已存在\r1 个图片文件尺寸超出限定大小\r");
}

TEST_F(FaceStoreFolder, SummaryListsOnlyNonZeroCounters)
{
    // The braces fill the counters by position: conflicts, existing, oversized. Reordering the
    // members of TFaceStoreCounts would change what these cases mean.
    const struct {
        TFaceStoreCounts counts;
        const char* text;
    } cases[] = {
        { {}, "" },
        { { 0, 2, 0 }, "2 个表情已存在\r" },
        { { 3, 0, 1 }, "3 个表情快捷方式冲突\r1 个图片文件尺寸超出限定大小\r" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FaceStoreSummary(c.counts, {}), c.text);
}

TEST_F(FaceStoreFolder, AnUnreadableBitmapStopsTheRunAndLeavesNoTemporaryFile)
{
    const std::string good = Picture("good.png", 10, 10, Qt::red, "PNG");
    const std::string junk = Write("junk.bmp", "BM this is no bitmap");
    const std::string after = Picture("after.png", 12, 12, Qt::red, "PNG");
    TFaceStoreCounts counts;
    std::vector<std::unique_ptr<TFace>> faces;
    faces.push_back(Make(good));
    faces.push_back(Make(junk));
    faces.push_back(Make(after));
    auto stored = Store(std::move(faces), counts);
    // A failure is not undone: the face before it stays stored, and the one after it is not stored
    // although its picture is good. The result still has three entries.
    EXPECT_TRUE(counts.Failed);
    EXPECT_NE(stored[0], nullptr);
    EXPECT_EQ(stored[1], nullptr);
    EXPECT_EQ(stored[2], nullptr);
    EXPECT_EQ(TemporaryFiles(), 0u);
}

TEST_F(FaceStoreFolder, DeletedFacesTakeTheirFilesAlong)
{
    TFaceStoreCounts counts;
    std::vector<std::unique_ptr<TFace>> faces;
    faces.push_back(Make(Picture("x.png", 10, 10, Qt::red, "PNG")));
    auto stored = Store(std::move(faces), counts);
    ASSERT_TRUE(stored[0]);
    // Copied before the deletion, because stored[0] must not be read afterwards.
    const std::string file = stored[0]->FileName;
    DeleteFaces(store_, { stored[0] });
    // Only the built-in face remains.
    EXPECT_EQ(store_.Faces.Count(), 1u);
    for (const std::string& path : { file, SmallFacePath(file), PreviewFacePath(file) })
        EXPECT_FALSE(fs::exists(path)) << path;
}

TEST_F(FaceStoreFolder, StoredFacesReadBackFromTheSettingsFile)
{
    settings::TSettingsFolders folders;
    // The program folder exists but stays empty, so the loader finds no built-in faces there.
    folders.ProgramFolder = (root_ / "program").string() + "/";
    // The parent of myFaces_, so the settings and the pictures lie under the same user folder.
    folders.UserFolder = (root_ / "user").string() + "/";
    fs::create_directories(folders.ProgramFolder);
    TFaceStoreCounts counts;
    std::vector<std::unique_ptr<TFace>> faces;
    // Calls the storer directly because Make gives every face the same name, and this test has to
    // recognise its own.
    faces.push_back(TFaceStorer(store_, myFaces_, kStoreGroupNames).MakeFace(Picture("p.png", 10, 10, Qt::red, "PNG"), "哈哈", "朋友", "大笑"));
    auto stored = Store(std::move(faces), counts);
    ASSERT_TRUE(stored[0]);
    // The group is listed before saving, as the loaded category list is expected to contain it.
    ListFaceGroup(store_, stored[0]->Category, kStoreGroupNames);
    settings::SaveCustomFaces(folders, store_);
    settings::TLoadReport report;
    // Loads into a separate object, so the values compared below come from disk and not from
    // store_.
    const TInputConfig back = settings::LoadInputConfig(folders, {}, kStoreGroupNames, report);
    ASSERT_EQ(back.Faces.Count(), 1u);   // no program copy: no built-in faces
    const TFace& face = *back.Faces.At(0);
    // The full path has to come back, not just the file name, so that the companion pictures can
    // be derived from it.
    EXPECT_EQ(face.FileName, stored[0]->FileName);
    EXPECT_EQ(face.ShortCut, "哈哈");
    EXPECT_EQ(face.Name, "大笑");
    EXPECT_EQ(face.Category, "朋友");
    EXPECT_EQ(back.FaceCategories, (std::vector<std::string> { "朋友" }));
}

} // namespace

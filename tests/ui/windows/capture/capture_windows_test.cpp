// The capture window over a drawn picture: a region sent into a target lands as one file named
// by its digest and nothing else stays behind, Esc goes back and then closes, F5 saves a
// bitmap of the region, the client's busy switch is off while the window is up; the picker's
// choices and its own-picture dialog; the language file's keys.
#include "ui/windows/capture/CaptureWindows.h"
#include "ui/windows/capture/CopyScreenFrm.h"
#include "ui/windows/capture/SelBackFrm.h"

#include "core/net/Wmd5.h"
#include "platform/IniFile.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/TalvaneNotices.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace talvane;
using namespace talvane::windows;
namespace fs = std::filesystem;

namespace {

// Four coloured quarters, so a region's pixels tell where it was taken.
QImage QuarterPicture()
{
    // A new QImage starts with undefined pixels, so the four rectangles must cover the whole 400 x
    // 300. They meet at (200, 150), the point some tests below place their regions around.
    QImage image(400, 300, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 200, 150, QColor(255, 0, 0));
    p.fillRect(200, 0, 200, 150, QColor(0, 255, 0));
    p.fillRect(0, 150, 200, 150, QColor(0, 0, 255));
    p.fillRect(200, 150, 200, 150, QColor(255, 255, 255));
    return image;
}

class TQuarters : public ICapturePictureSource {
public:
    TCapturePicture Grab() override { return { QuarterPicture(), 0, 0 }; }
};

// The windows read their hooks from one host object that outlives a test. SetUp clears it and
// fills it with lambdas that point back into the fixture, so TearDown has to empty it again before
// folder_ and busy_ go.
class CaptureWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        TCaptureWindowsHost& host = CaptureWindowsHost();
        host = {};
        host.PictureSource = [] { return std::make_unique<TQuarters>(); };
        host.LanguageFile = [] { return uitest::SourceFolder() + "dist/Languages/CHT.ini"; };
        host.UIMainColor = [] { return ui::TColor(0x808080); };
        host.ReceivedFacesFolder = [this] { return folder_.Path() + "ReceivedFaces/"; };
        host.ProgramFolder = [] { return std::string("/opt/ostrelo/"); };
        host.AutoBusy = [this] { return busy_; };
        host.SetAutoBusy = [this](bool on) { busy_ = on; };
    }
    void TearDown() override
    {
        // The windows are closed while the host is still filled, because closing hands the busy
        // switch back through SetAutoBusy. The chooser goes next, as it may refer to a test's
        // local variables.
        CloseCaptureWindows();
        SetCaptureFileChooser({});
        CaptureWindowsHost() = {};
        // The condition is never met, so this runs the event loop up to its limit and lets queued
        // events be handled before the next test.
        uitest::PumpUntil([] { return false; }, 10);
    }
    // A missing folder gives an empty list, so a test can check that nothing was written whether
    // or not the folder was made. The names are sorted because a directory iterator promises no
    // order.
    std::vector<std::string> Files(const std::string& sub) const
    {
        std::vector<std::string> names;
        if (fs::exists(folder_.Path() + sub))
            for (const auto& e : fs::directory_iterator(folder_.Path() + sub))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static void Key(QWidget& w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // sendEvent delivers at once and does not take the event over, so it may live on the stack
        // and the result can be checked right after the call.
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(&w, &e);
    }
    static void Select(TCopyScreenForm& form, QPoint from, QPoint to)
    {
        uitest::SendMouse(form, QEvent::MouseMove, from);
        uitest::SendMouse(form, QEvent::MouseButtonPress, from, Qt::LeftButton);
        uitest::SendMouse(form, QEvent::MouseMove, to);
        uitest::SendMouse(form, QEvent::MouseButtonRelease, to, Qt::LeftButton);
    }
    uitest::TempFolder folder_;
    // Starts on, so that both the switching off and the return on closing show.
    bool busy_ = true;
};

TEST_F(CaptureWindows, ASentRegionIsOneDigestNamedFileAndNothingElse)
{
    std::vector<std::pair<std::string, std::string>> sent;
    auto target = [&sent](const std::string& file, const std::string& digest) { sent.push_back({ file, digest }); };
    // Both rounds send the same region, one by Return and one by Space, so the second has to end
    // at the file the first one left.
    for (int round = 0; round < 2; ++round) {
        // The QPointer turns null when the window is deleted, which is how the tests see that it
        // has closed.
        QPointer<TCopyScreenForm> form = ShowCaptureScreen(nullptr, target);
        ASSERT_TRUE(form);
        EXPECT_EQ(form->size(), QSize(400, 300));
        EXPECT_FALSE(busy_) << "no busy state while the capture window is up";
        // A region of 100 x 100 whose middle is the point (200, 150) of the picture, so each
        // quarter fills 50 x 50 of it.
        Select(*form, { 150, 100 }, { 250, 200 });
        EXPECT_EQ(form->Machine().State(), TCaptureState::Fixed);
        Key(*form, round == 0 ? Qt::Key_Return : Qt::Key_Space);
        ASSERT_TRUE(uitest::PumpUntil([&] { return !form; }));
        EXPECT_TRUE(busy_) << "the busy switch is back";
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], sent[1]) << "one region, one file";
    const auto& [file, digest] = sent[0];
    EXPECT_EQ(Files("ReceivedFaces/"), std::vector<std::string> { digest + ".JPG" });
    EXPECT_EQ(file, folder_.Path() + "ReceivedFaces/" + digest + ".JPG");
    // The digest is worked out again from the file on disk, so the name is checked against the
    // stored bytes and not just against what the target was told.
    MD5Digest d;
    ASSERT_TRUE(MD5OfFile(file, d));
    EXPECT_EQ(MD5DigestToHex(d), digest);
    // The region is the four quarters' meeting point.
    QImageReader reader(QString::fromStdString(file));
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage region = reader.read();
    ASSERT_EQ(region.size(), QSize(100, 100));
    // The points lie 10 px in from the corners, well away from the colour borders at 50: (90, 10)
    // is (240, 110) in the picture, in the green quarter. JPEG is lossy, so a channel has to be
    // above 200 rather than exactly 255.
    EXPECT_GT(region.pixelColor(10, 10).red(), 200);
    EXPECT_GT(region.pixelColor(90, 10).green(), 200);
    EXPECT_GT(region.pixelColor(10, 90).blue(), 200);
}

// A picture file chosen for the chat input: a GIF stays a GIF byte for byte, a bitmap becomes a
// JPEG, a JPEG stays as it is; a file that is not the picture its name says is refused and
// leaves nothing behind.
TEST_F(CaptureWindows, AChosenPictureFileIsKeptUnderItsDigestInTheKindPeersTake)
{
    auto encoded = [](const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(QuarterPicture().save(&buffer, format));
        return bytes.toStdString();
    };
    // Qt reads GIFs but writes none: the smallest one by hand.
    static const std::string kOnePixelGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                                          "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                                          "\x02\x02\x44\x01\x00;", 43);
    struct Case {
        const char* name;
        std::string bytes;
        const char* extension;      // null: refused
        const char* storedFormat;
        bool sameBytes;
    };
    // The upper-case .BMP and the long .jpeg check that the spelling of the ending does not matter
    // and that both are stored as .JPG. The PNG named .jpg and the empty file are the two refused
    // ones.
    const Case cases[] = {
        { "moving.gif", kOnePixelGif, ".GIF", "gif", true },
        { "shot.BMP", encoded("BMP"), ".JPG", "jpeg", false },
        { "photo.jpeg", encoded("JPG"), ".JPG", "jpeg", true },
        { "named-wrong.jpg", encoded("PNG"), nullptr, nullptr, false },
        { "empty.gif", std::string(), nullptr, nullptr, false },
    };
    std::vector<std::pair<std::string, std::string>> sent;
    std::vector<std::string> refused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_.Write(c.name, c.bytes);
        // Answers in place of the file dialog and at once, so the results can be checked as soon
        // as ChooseChatPicture returns. The lambda refers to this round's path, which is why each
        // round sets its own.
        SetCaptureFileChooser([&](QWidget*, bool save, const QString&, const QString& filter, std::function<void(const QString&)> answer) {
            EXPECT_FALSE(save);
            EXPECT_TRUE(filter.contains("*.gif") && filter.contains("*.bmp")) << filter.toStdString();
            answer(QString::fromStdString(path));
        });
        const size_t before = sent.size();
        ChooseChatPicture(nullptr, [&](const std::string& file, const std::string& digest) { sent.push_back({ file, digest }); },
            [&](const std::string& reason) { refused.push_back(reason); });
        if (!c.extension) {
            EXPECT_EQ(sent.size(), before);
            continue;
        }
        ASSERT_EQ(sent.size(), before + 1) << (refused.empty() ? std::string() : refused.back());
        const auto& [file, digest] = sent.back();
        EXPECT_EQ(file, folder_.Path() + "ReceivedFaces/" + digest + c.extension);
        MD5Digest d;
        ASSERT_TRUE(MD5OfFile(file, d));
        EXPECT_EQ(MD5DigestToHex(d), digest);
        EXPECT_EQ(QImageReader(QString::fromStdString(file)).format(), c.storedFormat);
        QFile stored(QString::fromStdString(file));
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_EQ(stored.readAll().toStdString() == c.bytes, c.sameBytes);
    }
    EXPECT_EQ(refused.size(), 2u);
    std::vector<std::string> expected;
    // The expected names come from what the target was told and are sorted like the list from
    // Files. A leftover temporary or refused file would show up as an extra name.
    for (const auto& [file, digest] : sent)
        expected.push_back(fs::path(file).filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files("ReceivedFaces/"), expected) << "nothing but the kept pictures";

    // Cancelling the dialog does nothing.
    SetCaptureFileChooser([](QWidget*, bool, const QString&, const QString&, std::function<void(const QString&)> answer) { answer({}); });
    // An empty name stands for a cancelled dialog, and then neither the target nor the refusal
    // callback may run.
    ChooseChatPicture(nullptr, [&](const std::string&, const std::string&) { ADD_FAILURE() << "nothing chosen"; },
        [&](const std::string&) { ADD_FAILURE() << "nothing refused"; });
}

TEST_F(CaptureWindows, EscFirstClearsThenCloses)
{
    QPointer<TCopyScreenForm> form = ShowCaptureScreen(nullptr, [](const std::string&, const std::string&) {
        ADD_FAILURE() << "nothing is sent";
    });
    ASSERT_TRUE(form);
    EXPECT_EQ(form->ActionHint(), QStringLiteral("按住鼠标左键不放选择截取范围"));
    EXPECT_EQ(form->CancelHint(), QStringLiteral("按鼠标右键退出"));
    uitest::SendMouse(*form, QEvent::MouseButtonPress, { 20, 200 }, Qt::LeftButton);
    uitest::SendMouse(*form, QEvent::MouseMove, { 60, 230 });
    EXPECT_EQ(form->ActionHint(), QStringLiteral("松开鼠标左键以确定最终截取范围"));
    // Sizes are plain differences with no one added: 60 - 20 = 40 wide and 230 - 200 = 30 high.
    EXPECT_EQ(form->ReadOut(), QStringLiteral("当前范围[20,200,60,230], 大小: 40*30"));
    uitest::SendMouse(*form, QEvent::MouseButtonRelease, { 60, 230 }, Qt::LeftButton);
    EXPECT_EQ(form->ActionHint(), QStringLiteral("空格/回车/双击左键发送当前选区的图像"));
    EXPECT_EQ(form->CancelHint(), QStringLiteral("按鼠标右键取消当前选区，F5 = 另存为图像文件..."));
    // A pure red pixel outside the rectangle.
    uitest::SendMouse(*form, QEvent::MouseMove, { 10, 10 });
    EXPECT_EQ(form->ReadOut(), QStringLiteral("当前像素RGB值(255、0、0)"));
    // With a rectangle fixed, Esc drops it and the window lives on; from the empty state the next
    // Esc closes it.
    Key(*form, Qt::Key_Escape);
    EXPECT_EQ(form->Machine().State(), TCaptureState::None);
    ASSERT_TRUE(form);
    Key(*form, Qt::Key_Escape);
    EXPECT_TRUE(uitest::PumpUntil([&] { return !form; }));
    EXPECT_TRUE(Files("ReceivedFaces/").empty());
}

TEST_F(CaptureWindows, WithoutATargetASendOnlyCloses)
{
    QPointer<TCopyScreenForm> form = ShowCaptureScreen(nullptr, {});
    ASSERT_TRUE(form);
    Select(*form, { 10, 10 }, { 100, 100 });
    // The double click falls inside the rectangle and counts as a send. With an empty target no
    // picture file is written, yet the window still closes.
    uitest::SendMouse(*form, QEvent::MouseButtonDblClick, { 50, 50 }, Qt::LeftButton);
    EXPECT_TRUE(uitest::PumpUntil([&] { return !form; }));
    EXPECT_TRUE(Files("ReceivedFaces/").empty());
}

TEST_F(CaptureWindows, ATinyRectangleIsNeverSentOrSaved)
{
    bool asked = false;
    SetCaptureFileChooser([&](QWidget*, bool, const QString&, const QString&, std::function<void(const QString&)>) {
        asked = true;
    });
    QPointer<TCopyScreenForm> form = ShowCaptureScreen(nullptr, [](const std::string&, const std::string&) {
        ADD_FAILURE() << "nothing is sent";
    });
    ASSERT_TRUE(form);
    // 5 x 5 is too small, so F5 must not even open the dialog, and Return must neither send nor
    // close.
    Select(*form, { 10, 10 }, { 15, 15 });
    Key(*form, Qt::Key_F5);
    EXPECT_FALSE(asked);
    Key(*form, Qt::Key_Return);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->Machine().State(), TCaptureState::None);
}

TEST_F(CaptureWindows, F5SavesTheRegionAsABitmapAndStays)
{
    // The target already exists with other content, so the save has to replace it.
    const std::string target = folder_.Write("shot.bmp", "an older file of that name");
    QString proposed;
    SetCaptureFileChooser([&](QWidget*, bool save, const QString& name, const QString&, std::function<void(const QString&)> answer) {
        EXPECT_TRUE(save);
        proposed = name;
        answer(QString::fromStdString(target));
    });
    QPointer<TCopyScreenForm> form = ShowCaptureScreen(nullptr, {});
    ASSERT_TRUE(form);
    // The region starts 10 px left of and above the crossing at (200, 150). Its first pixel is
    // (190, 140), red, and its last is (229, 169), white; a bitmap loses nothing, so the colours
    // can be compared exactly.
    Select(*form, { 190, 140 }, { 230, 170 });
    Key(*form, Qt::Key_F5);
    EXPECT_TRUE(proposed.startsWith("SC")) << proposed.toStdString();
    EXPECT_TRUE(proposed.endsWith(".BMP")) << proposed.toStdString();
    const QImage saved(QString::fromStdString(target), "BMP");
    ASSERT_EQ(saved.size(), QSize(40, 30));
    EXPECT_EQ(saved.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(saved.pixelColor(39, 29), QColor(255, 255, 255));
    ASSERT_TRUE(form) << "saving leaves the window open";
    EXPECT_EQ(form->Machine().State(), TCaptureState::Fixed);
    EXPECT_TRUE(Files("ReceivedFaces/").empty());
}

TEST_F(CaptureWindows, MakingAFaceWaitsForTheAddFaceWindow)
{
    QPointer<TCopyScreenForm> form = ShowCaptureScreen(nullptr, {});
    ASSERT_TRUE(form);
    Select(*form, { 10, 10 }, { 100, 100 });
    // SetUp leaves AddFace unset, so Ctrl+Return has no receiver: the wish is noted, no file is
    // written, and the rectangle stays for the second try below.
    Key(*form, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(form) << "nothing to hand the picture to: the window stays";
    EXPECT_TRUE(Files("ReceivedFaces/").empty());
    const auto& asked = ui::NotBuiltYetAsked();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "add-face window"), asked.end());

    std::string handed;
    // Set while the window is already open, which works because the hook is looked up when the key
    // is pressed.
    CaptureWindowsHost().AddFace = [&handed](QWidget*, const std::string& file) { handed = file; };
    Key(*form, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(uitest::PumpUntil([&] { return !form; }));
    ASSERT_FALSE(handed.empty());
    EXPECT_TRUE(fs::exists(handed));
    EXPECT_EQ(Files("ReceivedFaces/").size(), 1u);
}

TEST_F(CaptureWindows, NoPictureNoWindow)
{
    struct TNothing : ICapturePictureSource {
        TCapturePicture Grab() override { return {}; }
    };
    CaptureWindowsHost().PictureSource = [] { return std::make_unique<TNothing>(); };
    // Without a picture no window is made, and the busy switch has to be left on, as no closing
    // window would put it back.
    EXPECT_EQ(ShowCaptureScreen(nullptr, {}), nullptr);
    EXPECT_TRUE(busy_);
}

TEST_F(CaptureWindows, OneCaptureWindowAtATime)
{
    QPointer<TCopyScreenForm> first = ShowCaptureScreen(nullptr, {});
    QPointer<TCopyScreenForm> second = ShowCaptureScreen(nullptr, {});
    // The first window is gone before the second call returns; no event loop has run in between.
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(OpenCaptureScreen(), second.data());
    // The switch stays off across the change of windows. What has to be restored is the value from
    // before the first one; keeping the off state found in between would leave the switch off
    // after the last window closed.
    EXPECT_FALSE(busy_);
    CloseCaptureWindows();
    EXPECT_FALSE(second);
    EXPECT_TRUE(busy_) << "the value saved by the first window comes back";
}

TEST_F(CaptureWindows, ThePickerHandsOnEachChoice)
{
    struct Case {
        int tag;
        // An empty string is a real choice, made by tag 7, and differs from nullopt, where the
        // callback never ran.
        std::optional<std::string> chosen;   // nothing: no choice, the picker stays
        QString dialogAnswer;
    } cases[] = {
        { 3, std::string("/opt/ostrelo/Back/3.jpg"), {} },
        { 1, std::string("/opt/ostrelo/Back/1.jpg"), {} },
        { 7, std::string(), {} },
        { 8, std::nullopt, QString() },   // the dialog cancelled
        { 8, std::string("/home/u/sea.gif"), QStringLiteral("/home/u/sea.gif") },
    };
    for (const Case& c : cases) {
        SetCaptureFileChooser([&c](QWidget*, bool save, const QString&, const QString&, std::function<void(const QString&)> answer) {
            EXPECT_FALSE(save);
            answer(c.dialogAnswer);
        });
        std::optional<std::string> chosen;
        QPointer<TSelBackForm> picker = ShowBackgroundPicker(nullptr, [&chosen](const std::string& path) { chosen = path; });
        ASSERT_TRUE(picker);
        picker->Choose(c.tag);
        EXPECT_EQ(chosen, c.chosen) << c.tag;
        // A choice closes the picker through the event loop. Without one it stays open, so the
        // test deletes it before the next round opens another.
        if (c.chosen) {
            EXPECT_TRUE(uitest::PumpUntil([&] { return !picker; })) << c.tag;
        } else {
            ASSERT_TRUE(picker);
            EXPECT_TRUE(picker->isVisible());
            EXPECT_FALSE(picker->ChoosingOwnPicture());
            delete picker;
        }
    }
}

TEST_F(CaptureWindows, ThePickerFrameGoesWhenThePointerLeaves)
{
    QPointer<TSelBackForm> picker = ShowBackgroundPicker(nullptr, {});
    ASSERT_TRUE(picker);
    picker->move(300, 300);
    uitest::SendMouse(*picker, QEvent::MouseMove, { 60, 80 });
    EXPECT_EQ(picker->Hover().FramedTag(), 3);
    // The test sends no leave event. The picker has to find out that the pointer is gone, so the
    // event loop runs until the framed tag falls back to -1 or the limit is reached.
    QCursor::setPos(2000, 2000);
    EXPECT_TRUE(uitest::PumpUntil([&] { return picker->Hover().FramedTag() == -1; }, 1000));
}

TEST(CaptureWindowTexts, TheShippedFileHoldsEveryKey)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(uitest::SourceFolder() + "dist/Languages/CHT.ini"));
    // The forms supply their own key lists, so a key added there is checked here without a change;
    // the last two sections are listed by hand.
    const std::pair<const char*, std::vector<std::string>> sections[] = {
        { "TCopyScreenForm", TCopyScreenForm::TextKeys() },
        { "TSelBackForm", TSelBackForm::TextKeys() },
        { "TTalkingFormColors", { "miMoreColors" } },
        { "TMainForm", { "StrColor" } },
    };
    for (const auto& [section, keys] : sections)
        for (const std::string& key : keys)
            EXPECT_TRUE(file.HasKey(section, key)) << section << "." << key;
}

} // namespace

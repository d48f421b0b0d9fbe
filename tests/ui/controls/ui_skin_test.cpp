// Skin files and the skinned window's frame: loading (shipped skins and fixtures with faults),
// the hit test per region and border, caption fitting, the composed frame against a stored
// reference picture, and the caption buttons.
#include "platform/Encoding.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneSkin.h"
#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/controls/TalvaneUIShared.h"
#include "tests/ui/controls/support/UiTestProcess.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

using namespace talvane::ui;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// A program folder of its own with fixture skins made from the shipped Vista pictures.
class SkinFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::App(); }
    void SetUp() override { SetUIProgramFolder(folder_.Path()); }
    void TearDown() override { SetUIProgramFolder(uitest::BuildProgramFolder()); }

    // The shipped Vista skin copied as `name`, its SkinConfig.XML passed through edit (UTF-8).
    void MakeSkin(const std::string& name, const std::function<void(std::string&)>& edit = {})
    {
        const std::string from = uitest::BuildProgramFolder() + "Skins/Vista/";
        const std::string to = folder_.Path() + "Skins/" + name + "/";
        fs::create_directories(to);
        for (const auto& entry : fs::directory_iterator(from))
            fs::copy_file(entry.path(), to + entry.path().filename().string(), fs::copy_options::overwrite_existing);
        std::string xml = platform::GbkToUtf8(ReadFile(to + "SkinConfig.XML"));
        if (edit)
            edit(xml);
        std::ofstream(to + "SkinConfig.XML", std::ios::binary | std::ios::trunc) << platform::Utf8ToGbk(xml);
    }
    static void RemoveLeaf(std::string& xml, const std::string& leaf)
    {
        const size_t start = xml.find("<" + leaf);
        ASSERT_NE(start, std::string::npos) << leaf;
        size_t end = xml.find("</" + leaf + ">", start);
        end = end == std::string::npos ? xml.find("/>", start) + 2 : end + leaf.size() + 3;
        xml.erase(start, end - start);
    }

    uitest::TempFolder folder_;
};

TEST_F(SkinFixture, ShippedSkinsLoadWithTheirSizes)
{
    SetUIProgramFolder(uitest::BuildProgramFolder());
    const TSkin vista = LoadSkin(UIProgramFolder(), "Vista");
    EXPECT_EQ(vista.LeftWidth, 7);
    EXPECT_EQ(vista.CaptionHeight, 30);
    EXPECT_EQ(vista.BottomHeight, 7);
    EXPECT_EQ(vista.CloseWidth, 43);
    EXPECT_EQ(vista.MinWidth, 26);
    EXPECT_EQ(vista.CaptionTextLeft, 30);
    EXPECT_EQ(vista.CaptionFont, "宋体");
    EXPECT_EQ(vista.FormColor, 0xF0F0F0u);
    EXPECT_TRUE(vista.AllowChangeSkinColor);
    EXPECT_FALSE(vista.Icon.isNull());
    EXPECT_TRUE(vista.IconBitmap.isNull());
    const TSkin xp = LoadSkin(UIProgramFolder(), "Xp");
    EXPECT_EQ(xp.CaptionActiveColor, 0xFFFFFFu);
    EXPECT_EQ(xp.CaptionDeActiveColor, 0xEFEFEFu);
    EXPECT_EQ(xp.FormColor, 0xEEE9EBu);
    EXPECT_EQ(xp.LeftCaptionWidth, 2);
    EXPECT_EQ(xp.CloseBtnTop, 5);
    EXPECT_EQ(xp.MaxBtnRight, 27);
    EXPECT_FALSE(xp.AllowChangeSkinColor);
    // Outside the outline the pictures hold the transparent colour.
    EXPECT_EQ(vista.Left.pixel(0, 0) & 0xFFFFFF, 0xFF00FFu);
    EXPECT_EQ(xp.Right.pixel(xp.RightWidth - 1, 0) & 0xFFFFFF, 0xFF00FFu);
}

TEST_F(SkinFixture, LoadingFaults)
{
    // Missing file: the system's own text.
    try {
        LoadSkin(UIProgramFolder(), "Nowhere");
        FAIL() << "no error";
    } catch (const ESkinError& e) {
        EXPECT_STREQ(e.what(), kSkinFileMissingText);
    }
    // A missing leaf other than a colour, a bad number, a missing picture, a missing group.
    struct {
        const char* name;
        std::function<void(std::string&)> edit;
        const char* mentions;
    } faults[] = {
        { "NoCaptionFont", [](std::string& x) { RemoveLeaf(x, "CaptionFont"); }, "CaptionFont" },
        { "NoMinTop", [](std::string& x) { RemoveLeaf(x, "MinBtnTop"); }, "MinBtnTop" },
        { "NoBmpLeft", [](std::string& x) { RemoveLeaf(x, "BmpLeft"); }, "BmpLeft" },
        { "NoFlag", [](std::string& x) { RemoveLeaf(x, "AllowDeactivateSkin"); }, "AllowDeactivateSkin" },
        { "BadNumber", [](std::string& x) { ReplaceAll(x, "<CaptionTextLeft>30<", "<CaptionTextLeft>thirty<"); }, "CaptionTextLeft" },
        { "BadPicture", [](std::string& x) { ReplaceAll(x, "Caption.bmp", "Nothing.bmp"); }, "Nothing.bmp" },
        { "BadXml", [](std::string& x) { x.resize(x.size() / 2); }, "" },
        { "FixedTooWide", [](std::string& x) { ReplaceAll(x, "<LeftCaptionWidth>0<", "<LeftCaptionWidth>500<"); }, "" },
    };
    for (const auto& f : faults) {
        MakeSkin(f.name, f.edit);
        try {
            LoadSkin(UIProgramFolder(), f.name);
            ADD_FAILURE() << f.name << " loaded";
        } catch (const ESkinError& e) {
            EXPECT_NE(std::string(e.what()).find(f.mentions), std::string::npos) << f.name << ": " << e.what();
        }
    }
}

TEST_F(SkinFixture, AbsentOrBadColoursTakeTheDefaults)
{
    MakeSkin("NoColours", [](std::string& x) {
        RemoveLeaf(x, "CaptionActiveColor");
        RemoveLeaf(x, "TextColor");
        RemoveLeaf(x, "TransparentColor");
        ReplaceAll(x, "<FormColor>$00F0F0F0<", "<FormColor>grey<");
        ReplaceAll(x, "<CaptionDeActiveColor>$00000000<", "<CaptionDeActiveColor><");
    });
    const TSkin s = LoadSkin(UIProgramFolder(), "NoColours");
    EXPECT_EQ(s.CaptionActiveColor, clCaptionText);
    EXPECT_EQ(s.CaptionDeActiveColor, clInactiveCaptionText);
    EXPECT_EQ(s.TextColor, clWindowText);
    EXPECT_EQ(s.FormColor, clBtnFace);
    EXPECT_EQ(s.TransparentColor, clMagenta);
    // System colours resolve through the palette, never to the raw value.
    EXPECT_EQ(ResolveColor(clBtnFace), FromQColor(QGuiApplication::palette().color(QPalette::Button)));
    // Groups count by position, not by name.
    MakeSkin("Renamed", [](std::string& x) {
        ReplaceAll(x, "Files>", "A>");
        ReplaceAll(x, "Colors>", "B>");
        ReplaceAll(x, "Positions>", "E>");
    });
    EXPECT_EQ(LoadSkin(UIProgramFolder(), "Renamed").CloseWidth, 43);
}

TEST_F(SkinFixture, AFailedSkinChangeKeepsTheWindowsLook)
{
    MakeSkin("Vista");
    MakeSkin("NoCaptionFont", [](std::string& x) { RemoveLeaf(x, "CaptionFont"); });
    MakeSkin("Other", [](std::string& x) { ReplaceAll(x, "<FormColor>$00F0F0F0<", "<FormColor>$00123456<"); });
    TTalvaneSkinForm form;
    form.resize(300, 200);
    EXPECT_EQ(form.SkinName(), "Vista");
    const QRegion before = form.FrameRegion();
    for (const char* bad : { "Missing", "NoCaptionFont" }) {
        EXPECT_THROW(form.SetSkinName(bad), ESkinError);
        EXPECT_EQ(form.SkinName(), "Vista");
        EXPECT_EQ(form.FormColor(), 0xF0F0F0u);
        EXPECT_EQ(form.FrameRegion(), before);
    }
    form.SetSkinName("Other");
    EXPECT_EQ(form.SkinName(), "Other");
    EXPECT_EQ(form.FormColor(), 0x123456u);
}

TEST_F(SkinFixture, IconAsPictureOrIconBothWays)
{
    MakeSkin("Vista");
    MakeSkin("Picture", [](std::string& x) { ReplaceAll(x, "d.ico", "Pic.bmp"); });
    QImage pic(12, 10, QImage::Format_RGB32);
    pic.fill(qRgb(255, 0, 255));
    pic.setPixel(5, 5, qRgb(0, 0, 0));
    ASSERT_TRUE(pic.save(QString::fromStdString(folder_.Path() + "Skins/Picture/Pic.bmp")));
    TTalvaneSkinForm form;
    form.resize(300, 200);
    form.SetSkinName("Picture");
    EXPECT_TRUE(form.Skin().Icon.isNull());
    EXPECT_EQ(form.FrameLayout().IconBitmap, QRect(6, 5, 12, 10));
    EXPECT_TRUE(form.FrameLayout().Icon.isEmpty());
    // The picture drags the window even when the caption does not.
    form.SetDragByCaption(false);
    EXPECT_EQ(form.HitTest(QPoint(7, 6)), THitCode::Caption);
    EXPECT_EQ(form.HitTest(QPoint(150, 15)), THitCode::Client);
    form.SetSkinName("Vista");
    EXPECT_FALSE(form.Skin().Icon.isNull());
    EXPECT_TRUE(form.FrameLayout().IconBitmap.isEmpty());
    EXPECT_EQ(form.FrameLayout().Icon, QRect(9, 7, 16, 16));
}

// A skin is decoded once and shared by the windows that load it: a picture changed in place
// (same size, same moment) is seen by the next load, a window's tint stays its own, and a
// skin whose settings file went fails as it would have the first time.
TEST_F(SkinFixture, KeptSkinFollowsItsFilesAndTintsStayPerWindow)
{
    MakeSkin("Vista");
    MakeSkin("Kept");
    const std::string close = folder_.Path() + "Skins/Kept/Close.bmp";
    const TSkin first = LoadSkin(UIProgramFolder(), "Kept");
    QImage changed = first.Close.copy();
    changed.setPixel(1, 1, qRgb(1, 2, 3));
    ASSERT_NE(changed.pixel(1, 1), first.Close.pixel(1, 1));
    ASSERT_TRUE(changed.save(QString::fromStdString(close), "BMP"));
    const TSkin second = LoadSkin(UIProgramFolder(), "Kept");
    EXPECT_EQ(second.Close.pixel(1, 1) | 0xFF000000u, qRgb(1, 2, 3));
    EXPECT_EQ(first.Close.pixel(1, 1), LoadSkin(UIProgramFolder(), "Vista").Close.pixel(1, 1));

    TTalvaneSkinForm tinted;
    tinted.SetSkinName("Kept");
    tinted.ApplySkinColor(RGBColor(0x3C, 0xA0, 0x50));
    const TSkin fresh = LoadSkin(UIProgramFolder(), "Kept");
    EXPECT_EQ(uitest::MaxChannelDifference(fresh.Caption, second.Caption), 0);
    EXPECT_GT(uitest::MaxChannelDifference(fresh.Caption, tinted.Skin().Caption), 0);

    fs::remove(folder_.Path() + "Skins/Kept/SkinConfig.XML");
    try {
        LoadSkin(UIProgramFolder(), "Kept");
        ADD_FAILURE() << "a skin without its settings file loaded";
    } catch (const ESkinError& e) {
        EXPECT_STREQ(e.what(), kSkinFileMissingText);
    }
}

// The hit test of a 300 x 200 window with the Vista sizes (left, right, bottom 7, caption 30).
TEST(SkinHitTest, RegionsAndBorders)
{
    uitest::App();
    const TSkin skin = LoadSkin(uitest::BuildProgramFolder(), "Vista");
    TFrameOptions o;
    o.HasIcon = true;
    const TFrameLayout l = LayoutFrame(skin, 300, 200, o);
    EXPECT_EQ(l.CloseButton, QRect(252, 1, 43, 18));
    EXPECT_EQ(l.MaxButton, QRect(226, 1, 26, 18));
    EXPECT_EQ(l.MinButton, QRect(200, 1, 26, 18));
    struct {
        int x, y;
        THitCode code;
    } cases[] = {
        { 210, 5, THitCode::MinButton }, { 230, 5, THitCode::MaxButton }, { 260, 10, THitCode::Close },
        { 294, 18, THitCode::Close },       // the button wins over the corner
        { 100, 15, THitCode::Caption }, { 7, 4, THitCode::Caption },   // caption strip starts at CaptionTop + 4
        { 100, 3, THitCode::Top },          // above the strip
        { 2, 2, THitCode::TopLeft }, { 5, 15, THitCode::TopLeft }, { 25, 3, THitCode::TopLeft },
        { 297, 2, THitCode::TopRight }, { 295, 15, THitCode::TopRight }, { 100, 15, THitCode::Caption },
        { 3, 190, THitCode::BottomLeft }, { 20, 197, THitCode::BottomLeft },
        { 296, 195, THitCode::BottomRight }, { 280, 197, THitCode::BottomRight },
        { 3, 100, THitCode::Left }, { 296, 100, THitCode::Right }, { 286, 100, THitCode::Right },   // 8 px into the client
        { 150, 197, THitCode::Bottom }, { 150, 193, THitCode::Client }, { 150, 100, THitCode::Client },
    };
    for (const auto& c : cases)
        EXPECT_STREQ(HitCodeName(FrameHitTest(skin, l, o, c.x, c.y)), HitCodeName(c.code)) << c.x << "," << c.y;

    // A dialog: no min and max answers and no sizing zones; close still answers.
    TFrameOptions dialog = o;
    dialog.Sizeable = false;
    const TFrameLayout dl = LayoutFrame(skin, 300, 200, dialog);
    EXPECT_TRUE(dl.MinButton.isEmpty());
    EXPECT_EQ(FrameHitTest(skin, dl, dialog, 210, 5), THitCode::Caption);
    EXPECT_EQ(FrameHitTest(skin, dl, dialog, 260, 10), THitCode::Close);
    for (auto [x, y] : { std::pair(2, 2), std::pair(3, 100), std::pair(296, 100), std::pair(150, 197), std::pair(296, 197) })
        EXPECT_EQ(FrameHitTest(skin, dl, dialog, x, y), THitCode::Client) << x << "," << y;
    // Without caption dragging the strip is client; without buttons nothing answers as one.
    TFrameOptions noDrag = o;
    noDrag.DragByCaption = false;
    noDrag.ShowCaptionButtons = false;
    const TFrameLayout nl = LayoutFrame(skin, 300, 200, noDrag);
    EXPECT_EQ(FrameHitTest(skin, nl, noDrag, 100, 15), THitCode::Client);
    EXPECT_EQ(FrameHitTest(skin, nl, noDrag, 260, 10), THitCode::Client);
}

TEST(SkinCaption, ShorteningTable)
{
    // One unit per character: the room is counted in characters here.
    const auto chars = [](const QString& s) { return static_cast<int>(s.toUcs4().size()); };
    struct {
        const char* text;
        int room;
        const char* shown;
    } cases[] = {
        { "Short", 10, "Short" },
        { "Exactly10!", 10, "Exactly10!" },
        { "A caption too long", 10, "A capti..." },
        { "A caption too long", 4, "A..." },
        { "A caption too long", 3, "..." },   // nothing of the text fits: only the dots, then less
        { "A caption too long", 2, ".." },
        { "A caption too long", 0, "" },
        { "abc", 2, "ab" },                   // three characters or fewer lose characters only
        { "即时通讯客户端窗口", 6, "即时通..." },
        { "😀😀😀😀😀", 4, "😀..." },          // never half a character
        { "", 0, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortenCaption(QString::fromUtf8(c.text), c.room, chars).toStdString(), c.shown)
            << c.text << " in " << c.room;
}

TEST(SkinForm, CaptionIsCutToTheRoomAndCustomCaptionWins)
{
    uitest::App();
    TTalvaneSkinForm form;
    form.resize(300, 200);
    form.setWindowTitle(QStringLiteral("Ostrelo"));
    EXPECT_EQ(form.ShownCaption(), QStringLiteral("Ostrelo"));
    // The frame is composed when drawn: a title set after a drawing shows in the next one.
    const QImage drawn = form.grab().toImage();
    form.setWindowTitle(QStringLiteral("Ostrelo Ostrelo"));
    EXPECT_GT(uitest::MaxChannelDifference(drawn, form.grab().toImage()), 0);
    form.setWindowTitle(QStringLiteral("Ostrelo"));
    form.SetCustomCaption(QStringLiteral("   "));
    EXPECT_EQ(form.ShownCaption(), QStringLiteral("Ostrelo"));
    form.SetCustomCaption(QStringLiteral("自定义"));
    EXPECT_EQ(form.ShownCaption(), QStringLiteral("自定义"));
    form.SetCustomCaption({});
    form.setWindowTitle(QString(200, QChar('W')));
    EXPECT_TRUE(form.ShownCaption().endsWith(QStringLiteral("...")));
    EXPECT_LE(QFontMetrics(form.font()).horizontalAdvance(form.ShownCaption()), CaptionRoom(form.Skin(), 300) + 4);
    // A window too narrow for any text shows none and breaks nothing.
    form.resize(60, 60);
    EXPECT_TRUE(form.ShownCaption().isEmpty());
    form.resize(1, 1);
    form.grab();
}

TEST(SkinForm, CaptionButtonsActOnRelease)
{
    uitest::App();
    TTalvaneSkinForm form;
    form.resize(300, 200);
    form.show();
    const TFrameLayout l = form.FrameLayout();
    // Hot on moving over, pressed on press, normal again when the pointer leaves.
    uitest::SendMouse(form, QEvent::MouseMove, l.CloseButton.center());
    EXPECT_EQ(form.HotButton(), THitCode::Close);
    uitest::SendMouse(form, QEvent::MouseMove, QPoint(100, 100));
    EXPECT_EQ(form.HotButton(), THitCode::Client);
    // Pressed on max and released elsewhere: nothing happens.
    uitest::SendMouse(form, QEvent::MouseButtonPress, l.MaxButton.center(), Qt::LeftButton);
    EXPECT_EQ(form.PressedButton(), THitCode::MaxButton);
    uitest::SendMouse(form, QEvent::MouseButtonRelease, QPoint(100, 100), Qt::LeftButton);
    EXPECT_FALSE(form.IsMaximized());
    // Released on it: maximized to the work area, the restore picture in its place.
    uitest::SendMouse(form, QEvent::MouseButtonPress, l.MaxButton.center(), Qt::LeftButton);
    uitest::SendMouse(form, QEvent::MouseButtonRelease, l.MaxButton.center(), Qt::LeftButton);
    EXPECT_TRUE(form.IsMaximized());
    EXPECT_EQ(form.geometry(), form.screen()->availableGeometry());
    const TFrameLayout ml = form.FrameLayout();
    uitest::SendMouse(form, QEvent::MouseButtonPress, ml.MaxButton.center(), Qt::LeftButton);
    uitest::SendMouse(form, QEvent::MouseButtonRelease, ml.MaxButton.center(), Qt::LeftButton);
    EXPECT_FALSE(form.IsMaximized());
    EXPECT_EQ(form.size(), QSize(300, 200));
    // With CloseOnMinimize the minimize button closes.
    form.SetCloseOnMinimize(true);
    QSignalSpy rejected(&form, &QDialog::rejected);
    uitest::SendMouse(form, QEvent::MouseButtonPress, l.MinButton.center(), Qt::LeftButton);
    uitest::SendMouse(form, QEvent::MouseButtonRelease, l.MinButton.center(), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(rejected.count(), 1);
}

TEST(SkinForm, HotButtonGoesBackWhenThePointerHasLeft)
{
    uitest::App();
    uitest::PointerKept pointer;
    TTalvaneSkinForm form;
    form.resize(300, 200);
    form.show();
    uitest::SendMouse(form, QEvent::MouseMove, form.FrameLayout().CloseButton.center());
    ASSERT_EQ(form.HotButton(), THitCode::Close);
    // No further move reaches the window; the timer notices within 500 ms.
    QCursor::setPos(form.mapToGlobal(QPoint(-50, -50)));
    EXPECT_TRUE(uitest::PumpUntil([&] { return form.HotButton() == THitCode::Client; }, 1500));
}

TEST(SkinForm, RecolouringTintsFrameAndFormColourOnlyWhereTheSkinAllows)
{
    uitest::App();
    const TColor green = RGBColor(0x3C, 0xA0, 0x50);
    TTalvaneSkinForm vista;
    vista.resize(200, 120);
    const QImage before = vista.grab().toImage();
    vista.ApplySkinColor(green);
    const QImage after = vista.grab().toImage();
    // Frame pixels move toward green; the outline (region) stays.
    const QRgb captionBefore = before.pixel(100, 20), captionAfter = after.pixel(100, 20);
    EXPECT_GT(qGreen(captionAfter) - qBlue(captionAfter), qGreen(captionBefore) - qBlue(captionBefore));
    EXPECT_EQ(vista.FormColor(), TintColor(0xF0F0F0, green));
    TTalvaneSkinForm xp;
    xp.SetSkinName("Xp");
    xp.resize(200, 120);
    const QImage xpBefore = xp.grab().toImage();
    xp.ApplySkinColor(green);
    EXPECT_EQ(xp.FormColor(), 0xEEE9EBu);
    EXPECT_EQ(uitest::MaxChannelDifference(xpBefore, xp.grab().toImage()), 0);
}

// The darkest pixel of a button's middle, where its caption is (its frame left out): black ink
// for an enabled button, grey for a disabled one, in both skins.
TEST(SkinForm, DisabledButtonCaptionsAreGrey)
{
    uitest::App();
    const auto darkest = [](QWidget& w) {
        const QImage img = w.grab().toImage();
        int least = 255;
        for (int y = img.height() / 4; y < img.height() * 3 / 4; ++y)
            for (int x = img.width() / 4; x < img.width() * 3 / 4; ++x)
                least = std::min(least, qGray(img.pixel(x, y)));
        return least;
    };
    for (const char* skin : { "Vista", "Xp" }) {
        SCOPED_TRACE(skin);
        TTalvaneSkinForm form;
        form.SetSkinName(skin);
        auto* enabled = new TTalvaneButton(QStringLiteral("确定确定"), &form);
        auto* disabled = new TTalvaneButton(QStringLiteral("确定确定"), &form);
        for (TTalvaneButton* b : { enabled, disabled })
            b->resize(90, 24);
        disabled->setEnabled(false);
        EXPECT_LT(darkest(*enabled), 60);
        EXPECT_GT(darkest(*disabled), 90);
    }
}

TEST(SkinForm, InactiveHalvesOnlyWhenTheSkinAsks)
{
    uitest::App();
    uitest::TempFolder folder;
    SetUIProgramFolder(folder.Path());
    const std::string from = uitest::BuildProgramFolder() + "Skins/Vista/";
    for (const char* name : { "Vista", "Deact" }) {
        fs::create_directories(folder.Path() + "Skins/" + name);
        for (const auto& e : fs::directory_iterator(from))
            fs::copy_file(e.path(), folder.Path() + "Skins/" + name + "/" + e.path().filename().string());
    }
    std::string xml = ReadFile(folder.Path() + "Skins/Deact/SkinConfig.XML");
    ReplaceAll(xml, "<AllowDeactivateSkin Value=\"False\"/>", "<AllowDeactivateSkin Value=\"True\"/>");
    std::ofstream(folder.Path() + "Skins/Deact/SkinConfig.XML", std::ios::trunc | std::ios::binary) << xml;

    TTalvaneSkinForm form;
    form.resize(200, 120);
    form.setWindowTitle({});
    form.SetPreviewActive(true);
    const QImage active = form.grab().toImage();
    form.SetPreviewActive(false);
    EXPECT_EQ(uitest::MaxChannelDifference(active, form.grab().toImage()), 0);   // Vista keeps the active look
    form.SetSkinName("Deact");
    form.SetPreviewActive(true);
    const QImage deactActive = form.grab().toImage();
    form.SetPreviewActive(false);
    const QImage deactInactive = form.grab().toImage();
    EXPECT_GT(uitest::MaxChannelDifference(deactActive, deactInactive), 10);
    // The bottom edge comes from the bottom picture's lower half.
    const TSkin& s = form.Skin();
    EXPECT_EQ(deactInactive.pixel(100, 120 - s.BottomHeight + 3) | 0xFF000000u,
        s.Bottom.pixel(0, s.BottomHeight + 3) | 0xFF000000u);
    SetUIProgramFolder(uitest::BuildProgramFolder());
}

// The composed frame of a fixed-size window against the picture stored beside the test.
TEST(SkinForm, ComposedFrameMatchesTheReferencePicture)
{
    uitest::App();
    for (const char* skin : { "Vista", "Xp" }) {
        TTalvaneSkinForm form;
        form.SetSkinName(skin);
        form.setWindowTitle({});   // text depends on the fonts installed
        form.resize(240, 160);
        form.SetPreviewActive(true);
        QImage shot = form.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (!form.FrameRegion().contains(QPoint(x, y)))
                    shot.setPixel(x, y, 0);
        const QString reference = QString::fromStdString(uitest::SourceFolder()) + "tests/ui/controls/snapshots/TTalvaneSkinForm-" + skin + "-240x160.png";
        if (qEnvironmentVariableIsSet("TALVANE_UPDATE_SNAPSHOTS"))
            shot.save(reference);
        const QImage expected(reference);
        ASSERT_FALSE(expected.isNull()) << reference.toStdString();
        EXPECT_LE(uitest::PixelsDiffering(shot, expected, 6), 20) << skin;
    }
}

} // namespace

namespace {

// Pictures too small to hold anything give zero sizes everywhere; nothing divides by them
// and the window still shows, hit-tests and resizes.
TEST_F(SkinFixture, ZeroSizedPicturesBreakNothing)
{
    MakeSkin("Vista");
    MakeSkin("Tiny");
    const std::string folder = folder_.Path() + "Skins/Tiny/";
    for (const char* name : { "Left.bmp", "Caption.bmp", "Right.bmp", "Bottom.bmp", "Min.bmp", "Restore.bmp", "Max.bmp", "Close.bmp" }) {
        QImage one(1, 1, QImage::Format_RGB32);
        one.fill(Qt::black);
        ASSERT_TRUE(one.save(QString::fromStdString(folder + name)));
    }
    TTalvaneSkinForm form;
    form.SetSkinName("Tiny");
    EXPECT_EQ(form.Skin().LeftWidth, 0);
    EXPECT_EQ(form.Skin().CaptionHeight, 0);
    EXPECT_EQ(form.Skin().CloseWidth, 0);
    for (QSize size : { QSize(300, 200), QSize(1, 1), QSize(0, 0), QSize(120, 3) }) {
        form.resize(size);
        form.grab();
        for (int x = 0; x < size.width(); x += 7)
            for (int y = 0; y < size.height(); y += 7)
                form.HitTest(QPoint(x, y));
    }
    form.ApplySkinColor(RGBColor(10, 200, 30));
    form.SetSkinName("Vista");
    form.resize(200, 100);
    EXPECT_FALSE(form.FrameRegion().isEmpty());
}

} // namespace

// The skinned buttons, the round panel, the hint window and the hover image: the pictures
// each state shows, keyboard and pointer rules, recolouring and layout.
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneHint.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace talvane::ui;

namespace {

// Qt needs an application object before the first QWidget is built, so uitest::App() is called
// once here, ahead of all tests of the suite.
class Controls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::App(); }
};

// Format_RGB32 reads back fully opaque, so a pixel taken from such a picture equals the qRgb value
// it was filled with and tests can compare exactly.
QImage Solid(int w, int h, QRgb c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

TEST_F(Controls, ButtonShowsThePicturesOfItsState)
{
    QWidget window;
    auto* button = new TTalvaneButton(QStringLiteral("&OK"), &window);
    auto* other = new TTalvaneButton(QStringLiteral("Other"), &window);
    window.resize(120, 80);
    other->move(20, 45);
    button->setGeometry(20, 10, 78, 21);   // away from where the pointer rests
    // One distinct colour per state for the three parts.
    const QRgb colours[kButtonStates] = { qRgb(10, 10, 10), qRgb(20, 20, 20), qRgb(30, 30, 30), qRgb(40, 40, 40), qRgb(50, 50, 50) };
    // Red alone identifies the state: index s is filled with (s + 1) * 10. All three parts get the
    // same colour, so the pixel read at 1, 1 tells the state whichever part covers it.
    for (int s = 0; s < kButtonStates; ++s)
        for (auto part : { TTalvaneButton::Left, TTalvaneButton::Middle, TTalvaneButton::Right })
            button->SetPicture(part, static_cast<TButtonState>(s), Solid(4, 21, colours[s]));
    window.show();
    window.activateWindow();
    // Keyboard focus only takes effect in an active window. The focus then goes to the other
    // button, as otherwise this one could start out in its focused pictures instead of the normal
    // ones.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    // grab() renders the widget afresh on each call, so a state change can be checked at once
    // without waiting for a paint event.
    const auto shown = [&] { return qRed(button->grab().toImage().pixel(1, 1)); };

    EXPECT_EQ(button->PaintedState(), TButtonState::Normal);
    EXPECT_EQ(shown(), 10);
    uitest::Hover(*button);
    EXPECT_EQ(shown(), 20);
    // The button is still hovered here, so 30 instead of 20 shows that pressed wins over hover.
    button->setDown(true);
    EXPECT_EQ(shown(), 30);
    button->setDown(false);
    // The leave is sent by hand. sendEvent does not take ownership, so the same event on the stack
    // serves again further down.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(shown(), 10);
    // Disabled: the disabled pictures, hover and press ignored.
    button->setEnabled(false);
    uitest::Hover(*button);
    button->setDown(true);
    EXPECT_EQ(button->PaintedState(), TButtonState::Disabled);
    EXPECT_EQ(shown(), 40);
    // Press and hover are both cleared before the focus checks, so that the 50 read there can come
    // from the focus alone.
    button->setDown(false);
    button->setEnabled(true);
    QApplication::sendEvent(button, &leave);
    // Focused, and the default button shows its focused pictures while another has the focus.
    button->setFocus();
    EXPECT_EQ(shown(), 50);
    other->setFocus();
    EXPECT_EQ(shown(), 10);
    // The focus stays on the other button, so only the default flag can bring the focused pictures
    // back.
    button->setDefault(true);
    EXPECT_EQ(button->PaintedState(), TButtonState::Focused);
    EXPECT_EQ(shown(), 50);
}

TEST_F(Controls, ButtonAcceleratorNeedsAlt)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new TTalvaneButton(QStringLiteral("&Send"));
    auto* other = new TTalvaneButton(QStringLiteral("Other"));
    layout->addWidget(button);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    // Through the window, as a real key goes (shortcuts included).
    QTest::keyClick(window.windowHandle(), Qt::Key_S);
    // An accelerator's click arrives with a delay, so a count of zero read straight after the key
    // would prove nothing. The wait gives a wrong click time to show up.
    QTest::qWait(250);
    EXPECT_EQ(clicked.count(), 0);
    // An accelerator clicks the way the button shows a click: after a short press.
    QTest::keyClick(window.windowHandle(), Qt::Key_S, Qt::AltModifier);
    // Ends as soon as the click is counted; the 2000 ms are only the limit for a slow run.
    EXPECT_TRUE(uitest::PumpUntil([&] { return clicked.count() == 1; }, 2000));
}

TEST_F(Controls, RecolouringTwiceEndsInTheSecondColour)
{
    TTalvaneButton once, twice;
    // The source colour has more green (190) than red (180), so red above green at the end proves
    // that the tint really changed the picture.
    for (TTalvaneButton* b : { &once, &twice })
        b->SetPicture(TTalvaneButton::Middle, TButtonState::Hover, Solid(2, 2, qRgb(180, 190, 200)));
    once.ApplySkinColor(RGBColor(200, 60, 60));
    twice.ApplySkinColor(RGBColor(60, 200, 60));
    twice.ApplySkinColor(RGBColor(200, 60, 60));
    const QRgb a = once.Picture(TTalvaneButton::Middle, TButtonState::Hover).pixel(0, 0);
    const QRgb b = twice.Picture(TTalvaneButton::Middle, TButtonState::Hover).pixel(0, 0);
    // The sum of the three channel differences may reach 6, which leaves room for rounding. A
    // second tint laid over the result of the first would be expected to drift further from the
    // single one.
    EXPECT_LE(std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)), 6);
    EXPECT_GT(qRed(b), qGreen(b));
    // The shipped pictures are there to tint.
    EXPECT_FALSE(TTalvaneButton().Picture(TTalvaneButton::Left, TButtonState::Normal).isNull());
}

TEST_F(Controls, SpeedButtonBorderAutoSizeAndIcons)
{
    QWidget window;
    // The window fills itself with a known colour, so wherever the button paints nothing, exactly
    // 1, 2, 3 shows through.
    window.setAutoFillBackground(true);
    QPalette p = window.palette();
    p.setColor(QPalette::Window, QColor(1, 2, 3));
    window.setPalette(p);
    auto* b = new TTalvaneSpeedButton(&window);
    b->setGeometry(0, 0, 80, 24);
    b->setText(QStringLiteral("文件"));
    QImage icon = Solid(16, 16, qRgb(250, 0, 0));
    b->SetIcon(QIcon(QPixmap::fromImage(icon)));
    EXPECT_EQ(b->IconWidth(), 16);
    window.show();
    // Grabs the window and not the button, so that the background under unpainted parts is
    // included. The button sits at 0, 0, which makes window and button coordinates the same.
    const auto at = [&](int x, int y) { return window.grab().toImage().pixel(x, y); };
    // No border while neither hot nor pressed; the frame colours when hot; none without ShowBorder.
    EXPECT_EQ(at(0, 5), qRgb(1, 2, 3));
    uitest::Hover(*b);
    // The left edge takes the light colour and the right edge, x = 80 - 1, the shadow. Pressing
    // turns the left edge to the shadow colour, which reverses the raised look.
    EXPECT_EQ(at(0, 5), ToQColor(b->LightColor()).rgb());
    EXPECT_EQ(at(79, 5), ToQColor(b->ShadowColor()).rgb());
    EXPECT_EQ(at(0, 0), qRgb(1, 2, 3));   // corners stay open
    b->setDown(true);
    EXPECT_EQ(at(0, 5), ToQColor(b->ShadowColor()).rgb());
    b->setDown(false);
    b->SetShowBorder(false);
    EXPECT_EQ(at(0, 5), qRgb(1, 2, 3));
    // The icon sits at the right (default layout) and is drawn also when disabled without
    // a disabled icon.
    EXPECT_EQ(at(80 - 16 - 2 + 8, 12), qRgb(250, 0, 0));
    b->setEnabled(false);
    // x is 80 - 16 - 2 + 8 = 70: the icon is 16 wide and ends 2 short of the right edge, so it
    // starts at 62, and 8 more lands in its middle. y = 12 is half the button's height.
    EXPECT_EQ(at(80 - 16 - 2 + 8, 12), qRgb(250, 0, 0));
    b->SetDisabledIcon(QIcon(QPixmap::fromImage(Solid(16, 16, qRgb(0, 0, 250)))));
    EXPECT_EQ(at(80 - 16 - 2 + 8, 12), qRgb(0, 0, 250));
    b->setEnabled(true);
    // AutoSize follows the caption at every paint.
    b->SetAutoSize(true);
    const int tw = QFontMetrics(b->font()).horizontalAdvance(b->text());
    // The new width is expected right after SetAutoSize, with no grab between. After setText and
    // SetLayout the grab is needed, because it is the paint that adjusts the width.
    EXPECT_EQ(b->width(), tw + 16 + 5);
    b->setText(QStringLiteral("一个更长的标题"));
    window.grab();
    EXPECT_EQ(b->width(), QFontMetrics(b->font()).horizontalAdvance(b->text()) + 16 + 5);
    b->SetLayout(TTalvaneSpeedButton::blGlyphTop);
    window.grab();
    // With the icon above the caption its 16 pixels no longer add to the width; the caption, the
    // wider of the two, decides it alone.
    EXPECT_EQ(b->width(), QFontMetrics(b->font()).horizontalAdvance(b->text()) + 5);
    // Recolouring tints the three colours.
    b->ApplySkinColor(RGBColor(0, 0, 255));
    EXPECT_GT(BlueOf(b->FaceColor()), RedOf(b->FaceColor()));
}

TEST_F(Controls, SingleImageButtonKeepsItsIconCentred)
{
    TTalvaneSingleImageButton b;
    b.resize(72, 24);
    b.SetBitmap(TButtonState::Normal, Solid(16, 16, qRgb(1, 1, 1)));
    // Centred by halving the free space: (72 - 16) / 2 = 28 and (24 - 16) / 2 = 4. At 100 by 40
    // the same sum gives 42 and 12.
    EXPECT_EQ(b.IconRect(), QRect(28, 4, 16, 16));
    b.SetPicture(TButtonState::Normal, Solid(100, 40, qRgb(9, 9, 9)));
    b.resize(100, 40);
    EXPECT_EQ(b.IconRect(), QRect(42, 12, 16, 16));
    b.SetBitmap(TButtonState::Disabled, Solid(10, 10, qRgb(2, 2, 2)));
    b.setEnabled(false);
    EXPECT_EQ(b.ShownState(), TButtonState::Disabled);
    // The rectangle follows the icon of the state shown: the disabled one is 10 by 10, so (100 -
    // 10) / 2 = 45 and (40 - 10) / 2 = 15.
    EXPECT_EQ(b.IconRect(), QRect(45, 15, 10, 10));
    // Recolouring tints the backgrounds, never the icons.
    b.SetPicture(TButtonState::Normal, Solid(4, 4, qRgb(128, 128, 128)));
    b.ApplySkinColor(RGBColor(0, 200, 0));
    EXPECT_NE(b.Picture(TButtonState::Normal).pixel(0, 0), qRgb(128, 128, 128));
    EXPECT_EQ(b.Bitmap(TButtonState::Normal).pixel(0, 0), qRgb(1, 1, 1));
}

TEST_F(Controls, RoundBorderPanelPaintsAndRecolours)
{
    QWidget window;
    auto* panel = new TTalvaneRoundBorderPanel(&window);
    panel->setGeometry(0, 0, 60, 30);
    panel->SetBorderColor(RGBColor(0, 0, 0));
    panel->SetBackColor(RGBColor(255, 255, 255));
    window.show();
    const QImage img = panel->grab().toImage();
    // The centre shows the back colour and the middle of the top edge the border. Corner pixels
    // are left out, since rounding decides what they show.
    EXPECT_EQ(img.pixel(30, 15), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(30, 0), qRgb(0, 0, 0));
    // A grey has equal channels, so red above blue afterwards can only come from the skin colour.
    panel->SetBackColor(RGBColor(200, 200, 200));
    panel->ApplySkinColor(RGBColor(255, 0, 0));
    EXPECT_GT(RedOf(panel->BackColor()), BlueOf(panel->BackColor()));
    EXPECT_EQ(panel->BorderColor(), clBlack);   // black keeps its lightness 0
}

TEST_F(Controls, HintWindowIsTextInsideOneBlackLine)
{
    TSingleBorderHintWindow hint;
    hint.SetColor(clInfoBk);
    QRect r = hint.CalcHintRect(300, QStringLiteral("提示"));
    // Moves the calculated rectangle without changing its size, which ActivateHint is then given.
    r.moveTopLeft(QPoint(10, 10));
    hint.ActivateHint(r, QStringLiteral("提示"));
    EXPECT_TRUE(hint.isVisible());
    const QImage img = hint.grab().toImage();
    const QRgb back = ToQColor(clInfoBk).rgb();
    // The four corners and the middle of the top edge are black, so the frame is square. The
    // background already at 1, 1 and at the opposite inner corner shows that the line is one pixel
    // thick.
    for (QPoint p : { QPoint(0, 0), QPoint(img.width() - 1, 0), QPoint(0, img.height() - 1),
             QPoint(img.width() - 1, img.height() - 1), QPoint(img.width() / 2, 0) })
        EXPECT_EQ(img.pixel(p), qRgb(0, 0, 0)) << p.x() << "," << p.y();
    EXPECT_EQ(img.pixel(1, 1), back);
    EXPECT_EQ(img.pixel(img.width() - 2, img.height() - 2), back);
    hint.ReleaseHandle();
    EXPECT_FALSE(hint.isVisible());
}

TEST_F(Controls, ApplicationTooltipsShowInTheHintWindow)
{
    TSingleBorderHintWindow::InstallForApplication();
    QWidget window;
    window.setToolTip(QStringLiteral("窗口提示"));
    window.resize(100, 100);
    window.show();
    // Sending the help event directly avoids waiting for the tooltip delay. It carries the
    // position twice, in window and in screen coordinates.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), window.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&window, &help);
    TSingleBorderHintWindow* hint = TSingleBorderHintWindow::ApplicationHint();
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->Text(), QStringLiteral("窗口提示"));
    // The press goes to the window and not to the hint, so this checks that a click elsewhere
    // takes the hint away.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), window.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &press);
    EXPECT_FALSE(hint->isVisible());
}

TEST_F(Controls, HoverImageReportsEnterAndLeave)
{
    TTalvaneHoverImage image;
    image.SetPicture(Solid(8, 8, qRgb(1, 2, 3)));
    QEvent leave(QEvent::Leave);
    // Without handlers nothing happens.
    uitest::Hover(image);
    QApplication::sendEvent(&image, &leave);
    std::vector<std::string> seen;
    // Comparing addresses shows that the handler receives the image itself and not a copy.
    image.OnMouseEnter = [&](TTalvaneHoverImage& sender) { seen.push_back(&sender == &image ? "enter" : "?"); };
    image.OnMouseLeave = [&](TTalvaneHoverImage&) { seen.push_back("leave"); };
    uitest::Hover(image);
    QApplication::sendEvent(&image, &leave);
    // The whole list is compared, so a repeated report, a wrong order or a late one from the first
    // hover would fail too.
    EXPECT_EQ(seen, (std::vector<std::string> { "enter", "leave" }));
    EXPECT_FALSE(image.CopyRight().isEmpty());
}

} // namespace

// Under a real X server: the frame of a skinned window moves and resizes it when pressed and
// dragged (synthetic pointer input through XTest), and its outline is the window's shape;
// every window of the program (a skinned one, a box, a chooser, a drop-down over it) is on
// the screen's visual and colormap, so that readers of the screen show it and not a black area.
#include "platform/InputReplay.h"
#include "platform/qt/X11Colormaps.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneMessageBoxForm.h"
#include "ui/controls/TalvaneSkinFrm.h"
#include "tests/ui/controls/support/UiTestProcess.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/support/XvfbServer.h"
#include "tests/ui/shell/support/XWindows.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QTest>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

// Its own namespace: the folder's test files compile in batches.
namespace ui_xvfb_skinform_test {

using namespace talvane::ui;

namespace {

class XvfbSkinForm : public ::testing::Test {
protected:
    // The suite runs on an X11 application of its own, made in place of the offscreen one
    // the other suites share, and leaves the process as it found it: that application ended,
    // the server stopped and DISPLAY as it was.
    static void SetUpTestSuite() { Begin({}); }
    // The server, then whatever must run on it before the application connects, then the
    // application and the input replay.
    static void Begin(const std::function<void()>& beforeApplication)
    {
        if (!testsupport::XvfbServer::Available())
            return;
        std::string error;
        xvfb_ = testsupport::XvfbServer::Start("800x600x24", {}, &error).release();
        if (!xvfb_)
            return;
        const char* display = std::getenv("DISPLAY");
        display_ = display ? std::optional<std::string>(display) : std::nullopt;
        setenv("DISPLAY", xvfb_->Display().c_str(), 1);
        if (beforeApplication)
            beforeApplication();
        uitest::App("xcb");
        replay_ = platform::InputReplay::Create(xvfb_->Display()).release();
    }
    static void TearDownTestSuite()
    {
        if (!xvfb_)
            return;
        delete replay_;
        replay_ = nullptr;
        // The application talks to the server until it ends.
        uitest::EndApp();
        delete xvfb_;
        xvfb_ = nullptr;
        if (display_)
            setenv("DISPLAY", display_->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    void SetUp() override
    {
        if (!xvfb_ || !replay_)
            GTEST_SKIP() << "no Xvfb with XTest";
    }

    void Pointer(uint32_t message, QPoint at = {})
    {
        ASSERT_TRUE(replay_->Replay({ message, 0, platform::MakeMouseLParam(at.x(), at.y()), 0 }));
        QTest::qWait(30);
    }
    // Press at a point of the window and drag by delta in a few steps.
    void Drag(TTalvaneSkinForm& form, QPoint local, QPoint delta)
    {
        const QPoint start = form.geometry().topLeft() + local;
        Pointer(platform::kWmMouseMove, start);
        Pointer(platform::kWmLButtonDown);
        for (int step = 1; step <= 4; ++step)
            Pointer(platform::kWmMouseMove, start + delta * step / 4);
        Pointer(platform::kWmLButtonUp);
        QTest::qWait(100);
    }

    static testsupport::XvfbServer* xvfb_;
    static platform::InputReplay* replay_;
    static std::optional<std::string> display_;
};

testsupport::XvfbServer* XvfbSkinForm::xvfb_ = nullptr;
platform::InputReplay* XvfbSkinForm::replay_ = nullptr;
std::optional<std::string> XvfbSkinForm::display_;

TEST_F(XvfbSkinForm, CaptionMovesBordersResize)
{
    TTalvaneSkinForm form;
    form.setWindowTitle(QStringLiteral("Ostrelo"));
    form.setGeometry(100, 100, 300, 200);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(100);
    const QRect start = form.geometry();

    // The caption strip moves the window.
    Drag(form, QPoint(120, 15), QPoint(60, 40));
    EXPECT_TRUE(uitest::PumpUntil([&] { return form.geometry().topLeft() == start.topLeft() + QPoint(60, 40); }, 3000))
        << form.geometry().x() << "," << form.geometry().y();
    EXPECT_EQ(form.size(), start.size());

    // The bottom-right corner resizes it.
    const QRect moved = form.geometry();
    Drag(form, QPoint(296, 196), QPoint(50, 30));
    EXPECT_TRUE(uitest::PumpUntil([&] { return form.size() == QSize(350, 230); }, 3000))
        << form.width() << "x" << form.height();
    EXPECT_EQ(form.geometry().topLeft(), moved.topLeft());

    // The left border moves the left side only.
    const QRect before = form.geometry();
    Drag(form, QPoint(3, 100), QPoint(-20, 0));
    EXPECT_TRUE(uitest::PumpUntil([&] { return form.geometry().left() == before.left() - 20; }, 3000))
        << form.geometry().left();
    EXPECT_EQ(form.geometry().right(), before.right());
    EXPECT_EQ(form.height(), before.height());

    // The client area does neither.
    const QRect still = form.geometry();
    Drag(form, QPoint(150, 100), QPoint(30, 30));
    EXPECT_EQ(form.geometry(), still);
}

TEST_F(XvfbSkinForm, ADialogDoesNotResizeAtItsBorder)
{
    TTalvaneSkinForm form;
    form.SetSizeable(false);
    form.setGeometry(100, 100, 300, 200);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(100);
    const QRect start = form.geometry();
    Drag(form, QPoint(296, 196), QPoint(50, 30));
    EXPECT_EQ(form.geometry(), start);
    // The caption still moves it.
    Drag(form, QPoint(120, 15), QPoint(-30, 20));
    EXPECT_TRUE(uitest::PumpUntil([&] { return form.geometry().topLeft() == start.topLeft() + QPoint(-30, 20); }, 3000));
}

TEST_F(XvfbSkinForm, TheCloseButtonClosesOnRelease)
{
    TTalvaneSkinForm form;
    form.setGeometry(100, 100, 300, 200);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(100);
    const QPoint close = form.geometry().topLeft() + form.FrameLayout().CloseButton.center();
    Pointer(platform::kWmMouseMove, close);
    EXPECT_TRUE(uitest::PumpUntil([&] { return form.HotButton() == THitCode::Close; }, 2000));
    Pointer(platform::kWmLButtonDown);
    EXPECT_EQ(form.PressedButton(), THitCode::Close);
    Pointer(platform::kWmLButtonUp);
    EXPECT_TRUE(uitest::PumpUntil([&] { return !form.isVisible(); }, 2000));
}

// Qt gives every window a colormap of its own; the program's windows take the screen's.
TEST_F(XvfbSkinForm, WindowsOfTheProgramUseTheScreensColormap)
{
    platform::UseScreenColormapForWindows();
    TTalvaneSkinForm form;
    form.setGeometry(100, 100, 400, 300);
    auto* combo = new QComboBox(&form);
    combo->addItems({ QStringLiteral("一"), QStringLiteral("二") });
    combo->setGeometry(20, 40, 120, 22);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* chooser = new QFileDialog(&form);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
    EXPECT_TRUE(platform::WindowUsesScreenColormap(form.winId()));
    EXPECT_TRUE(platform::WindowUsesScreenColormap(chooser->winId()));
    chooser->close();
    combo->showPopup();
    QWidget* popup = combo->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_TRUE(platform::WindowUsesScreenColormap(popup->winId()));
    combo->hidePopup();
}

// Windows that draw with OpenGL would take the visual of Qt's GL configuration and a colormap
// of their own: the program's application is made with the screen's default visual given to
// Qt, unless Qt will not draw on this X display or the caller named a visual.
TEST_F(XvfbSkinForm, TheApplicationIsGivenTheScreensDefaultVisual)
{
    Display* dpy = programrun::OpenDisplay(xvfb_->Display());
    ASSERT_TRUE(dpy);
    const unsigned long screenVisual = programrun::DefaultVisualId(dpy);
    programrun::CloseDisplay(dpy);
    const char* platformWas = std::getenv("QT_QPA_PLATFORM");
    const std::optional<std::string> keep = platformWas ? std::optional<std::string>(platformWas) : std::nullopt;
    struct TCase {
        const char* platform;   // QT_QPA_PLATFORM; nullptr: unset
        std::vector<std::string> args;
        bool visualGiven;
    } cases[] = {
        { nullptr, { "ostrelo" }, true },
        { "xcb", { "ostrelo", "--home", "/tmp/h" }, true },
        { "offscreen", { "ostrelo", "-platform", "xcb" }, true },
        { "offscreen", { "ostrelo" }, false },
        { nullptr, { "ostrelo", "-platform", "wayland" }, false },
        { nullptr, { "ostrelo", "-visual", "0x22" }, false },
        { nullptr, { "ostrelo", "-display", ":999" }, false },   // no server there
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.platform ? c.platform : "(unset)") + " " + c.args.back());
        if (c.platform)
            setenv("QT_QPA_PLATFORM", c.platform, 1);
        else
            unsetenv("QT_QPA_PLATFORM");
        std::vector<std::string> strings = c.args;
        std::vector<char*> argv;
        for (std::string& a : strings)
            argv.push_back(a.data());
        platform::TScreenVisualArguments qt(int(argv.size()), argv.data());
        std::vector<std::string> expected = c.args;
        if (c.visualGiven) {
            char id[32];
            std::snprintf(id, sizeof id, "0x%lx", screenVisual);
            expected.insert(expected.end(), { "-visual", id });
        }
        EXPECT_EQ(qt.Visual(), c.visualGiven ? screenVisual : 0UL);
        ASSERT_EQ(qt.Argc(), int(expected.size()));
        EXPECT_EQ(std::vector<std::string>(qt.Argv(), qt.Argv() + qt.Argc()), expected);
        EXPECT_EQ(qt.Argv()[qt.Argc()], nullptr);
    }
    if (keep)
        setenv("QT_QPA_PLATFORM", keep->c_str(), 1);
    else
        unsetenv("QT_QPA_PLATFORM");
}

// Under a window manager (openbox) the caption hands the move to the manager, which takes the
// pointer: a quick click must not leave the manager moving the window until the next click,
// and a double click on the caption must reach the window and maximise it.
class ManagedSkinForm : public XvfbSkinForm {
protected:
    static void SetUpTestSuite()
    {
        if (::access("/usr/bin/openbox", X_OK) != 0)
            return;
        // The application reads what the manager supports when it connects: after the manager.
        Begin([] {
            char* argv[] = { const_cast<char*>("openbox"), nullptr };
            if (posix_spawn(&manager_, "/usr/bin/openbox", nullptr, nullptr, argv, environ) != 0)
                manager_ = 0;
            Display* dpy = programrun::OpenDisplay(xvfb_->Display());
            if (!dpy)
                return;
            for (int i = 0; i < 100 && !programrun::WindowManagerRunning(dpy); ++i)
                ::usleep(50 * 1000);
            programrun::CloseDisplay(dpy);
        });
    }
    static void TearDownTestSuite()
    {
        if (manager_) {
            ::kill(manager_, SIGTERM);
            ::waitpid(manager_, nullptr, 0);
            manager_ = 0;
        }
        XvfbSkinForm::TearDownTestSuite();
    }
    void SetUp() override
    {
        if (!manager_)
            GTEST_SKIP() << "no openbox";
        XvfbSkinForm::SetUp();
    }
    // A press and its release back to back, as a quick hand makes them: the window manager
    // may get the press before the program does, and the release before it takes the pointer.
    void Click(QPoint at)
    {
        Pointer(platform::kWmMouseMove, at);
        ASSERT_TRUE(replay_->Replay({ platform::kWmLButtonDown, 0, 0, 0 }));
        ASSERT_TRUE(replay_->Replay({ platform::kWmLButtonUp, 0, 0, 0 }));
        QTest::qWait(30);
    }
    void DoubleClick(QPoint at)
    {
        Pointer(platform::kWmMouseMove, at);
        for (int i = 0; i < 2; ++i) {
            Pointer(platform::kWmLButtonDown);
            Pointer(platform::kWmLButtonUp);
        }
    }

    static pid_t manager_;
};

pid_t ManagedSkinForm::manager_ = 0;

TEST_F(ManagedSkinForm, AClickOnTheCaptionLeavesNoMoveBehindAndADoubleClickMaximises)
{
    TTalvaneSkinForm form;
    form.setWindowTitle(QStringLiteral("Ostrelo"));
    form.setGeometry(100, 100, 300, 200);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(300);
    const QRect start = form.geometry();

    // A quick click on the caption, then one on the desktop far from it: the window stays.
    Click(start.topLeft() + QPoint(120, 15));
    QTest::qWait(200);
    Click(QPoint(700, 500));
    QTest::qWait(300);
    EXPECT_EQ(form.geometry().topLeft(), start.topLeft());

    // A double click on the caption maximises it.
    DoubleClick(form.geometry().topLeft() + QPoint(120, 15));
    EXPECT_TRUE(uitest::PumpUntil([&] { return form.width() > 700; }, 3000)) << form.width();

    // Another double click restores it, and a drag from the caption moves it.
    DoubleClick(form.geometry().topLeft() + QPoint(400, 15));
    ASSERT_TRUE(uitest::PumpUntil([&] { return form.width() == start.width(); }, 3000)) << form.width();
    QTest::qWait(200);
    const QRect before = form.geometry();
    // The manager follows the pointer from where the drag crossed the drag distance (the first
    // step of four here), so the window goes most of the way.
    Drag(form, QPoint(120, 15), QPoint(60, 40));
    EXPECT_TRUE(uitest::PumpUntil([&] {
        const QPoint moved = form.geometry().topLeft() - before.topLeft();
        return moved.x() >= 45 && moved.x() <= 60 && moved.y() >= 30 && moved.y() <= 40;
    }, 3000)) << form.geometry().x() << "," << form.geometry().y() << " from " << before.x() << "," << before.y();
}

// A box over a window that lies partly off the screen stays whole on the screen, at the size
// it has once shown on a real server.
TEST_F(ManagedSkinForm, ABoxOverAWindowPartlyOffTheScreenStaysOnIt)
{
    TTalvaneSkinForm owner;
    owner.setWindowTitle(QStringLiteral("Ostrelo"));
    owner.setGeometry(620, 60, 400, 500);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    QTest::qWait(200);
    ShowMessageBox(&owner, "提示", "确实要注销吗，此操作将会断开您与服务器的连接，并关闭所有已打开的对话窗口。",
        TBoxIcon::Question, TBoxButtons::OkCancel, [](TBoxResult) {});
    TTalvaneMessageBoxForm* box = nullptr;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        box = qobject_cast<TTalvaneMessageBoxForm*>(QApplication::activeModalWidget());
        return box && box->isVisible();
    }, 3000));
    QTest::qWait(300);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(uitest::PumpUntil([&] { return screen.contains(box->frameGeometry()); }, 2000))
        << box->frameGeometry().x() << "," << box->frameGeometry().y() << " " << box->frameGeometry().width() << "x"
        << box->frameGeometry().height();
    box->close();
}

} // namespace

} // namespace ui_xvfb_skinform_test

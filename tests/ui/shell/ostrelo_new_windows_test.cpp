// New windows of the whole program on a plain desktop: a window manager (openbox) and no
// compositor on a private X server, the screen read as xwd -root reads it. Every kind of
// window the user opens over another of the program's (a drop-down menu, the change-password
// window, an error box over it, a chat window at small sizes, the send-folder window and its
// folder chooser, a file chooser over a chat window over the maximised main window) shows its
// content there, not a black area, once it is mapped, and the windows under it keep theirs
// where they show; a window is given a bounded time to paint, however loaded the machine.
#include <gtest/gtest.h>

#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/Automation.h"
#include "tests/ui/shell/support/OneProgram.h"
#include "tests/ui/shell/support/WholeProgram.h"
// The X headers' macros come after the servers' names.
#include "tests/ui/shell/support/DesktopOnScreen.h"
#include "tests/ui/shell/support/XInput.h"
#include "tests/ui/shell/support/XPointer.h"
#include "tests/ui/shell/support/XWindows.h"

#include <QImage>
#include <QRegion>

#include <X11/keysym.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_new_windows_test {

namespace {

using programrun::FocusWindowNamed;
using programrun::Keyboard;
using programrun::WindowNamed;

constexpr const char* kMainWindow = "Ostrelo";

class OstreloNewWindows : public programrun::TWholeProgramTest {
protected:
    void SetUp() override
    {
        programrun::TWholeProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!programrun::TDesktopManager::Available() || ::access(programrun::kScreenReaderProgram, X_OK) != 0)
            GTEST_SKIP() << "openbox or xwd is not installed";
        wm_ = std::make_unique<programrun::TDesktopManager>(dpy, DisplayName(), "/tmp/ostrelo-new-windows-wm.out");
        ASSERT_TRUE(wm_->Running()) << "the window manager did not start";
    }
    void TearDown() override
    {
        wm_.reset();
        programrun::TWholeProgramTest::TearDown();
    }

    // The window shows what it paints on the screen within the bound: viewable, and its area
    // (less what the windows named in `above` cover) mostly not black in the screen's picture.
    // A failure keeps the last picture beside the program's folder.
    ::testing::AssertionResult Painted(const std::function<Window()>& find, const std::string& what,
        programrun::Run& run, const std::vector<std::function<Window()>>& above = {}, int ms = 30000)
    {
        const std::string file = run.Root() + "/screen.xwd";
        double black = 1.0;
        QImage screen;
        QRect area;
        const bool painted = uitest::PumpUntil([&] {
            const Window w = find();
            if (!w)
                return false;
            area = programrun::WindowRect(dpy, w);
            QRegion shown(area);
            for (const auto& cover : above)
                if (const Window c = cover())
                    shown -= programrun::WindowRect(dpy, c);
            screen = programrun::ScreenAsXwdReadsIt(DisplayName(), file);
            black = screen.isNull() ? 1.0 : programrun::BlackShare(screen, shown);
            return !area.isEmpty() && black < 0.5;
        }, ms);
        if (painted)
            return ::testing::AssertionSuccess();
        const std::string picture = run.Root() + "/black-" + std::to_string(++failures_) + ".png";
        if (!screen.isNull())
            screen.save(QString::fromStdString(picture));
        run.Keep = true;
        return ::testing::AssertionFailure() << what << " at " << area.x() << "," << area.y() << " " << area.width()
                                             << "x" << area.height() << " is " << int(black * 100)
                                             << "% black on the screen (" << picture << ")";
    }
    ::testing::AssertionResult PaintedNamed(const std::string& name, programrun::Run& run)
    {
        return Painted([&] { return WindowNamed(dpy, name); }, "the window \"" + name + "\"", run);
    }
    // A drop-down: a mapped override-redirect window that was not there before.
    ::testing::AssertionResult PaintedPopup(programrun::Run& run)
    {
        return Painted([&] {
            for (Window w : programrun::ViewableTopLevels(dpy)) {
                const std::optional<programrun::TWindowAttributes> attrs = programrun::WindowAttributes(dpy, w);
                if (attrs && attrs->overrideRedirect && attrs->width > 20 && attrs->height > 20)
                    return w;
            }
            return Window(0);
        }, "the drop-down menu", run);
    }
    // Resizes a client window as the user would by its border (the window manager carries it out).
    void Resize(Window w, int width, int height)
    {
        programrun::ResizeWindow(dpy, w, width, height);
        uitest::PumpUntil([&] { return programrun::WindowRect(dpy, w).size() == QSize(width, height); }, 10000);
    }
    // Clicks the picture where it shows inside the window, raised first; false when it does not.
    bool ClickPictureIn(const std::string& name, const QImage& picture)
    {
        return uitest::PumpUntil([&] {
            const Window w = WindowNamed(dpy, name);
            programrun::RaiseWindow(dpy, w);
            const auto at = programrun::FindPicture(programrun::GrabScreen(dpy), picture, programrun::WindowRect(dpy, w), 0);
            if (at)
                programrun::Pointer(dpy).Click(*at + QPoint(picture.width() / 2, picture.height() / 2));
            return at.has_value();
        }, 20000);
    }

private:
    std::unique_ptr<programrun::TDesktopManager> wm_;
    int failures_ = 0;
};

TEST_F(OstreloNewWindows, WindowsOpenedOverTheProgramsOwnShowTheirContent)
{
    programrun::TOneProgram program("ostrelo-new-windows");
    ASSERT_TRUE(program.Ok());
    program.Start(DisplayName(), ProgramEnvironment());
    ASSERT_TRUE(program.WaitForSession());
    ASSERT_TRUE(PaintedNamed(kMainWindow, program.run)) << program.Failure();

    // The File menu drops down over the main window.
    ASSERT_TRUE(FocusWindowNamed(dpy, kMainWindow));
    Keyboard keys(dpy);
    keys.Press(XK_f, XK_Alt_L);
    EXPECT_TRUE(PaintedPopup(program.run)) << program.Failure();
    keys.Press(XK_Escape);
    keys.Press(XK_Escape);

    // The change-password window over the main window, and an error box over it: the new
    // password typed twice differently.
    keys.Press(XK_f, XK_Alt_L);
    keys.Press(XK_p);
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, "更改登录密码") != 0; }, 20000)) << program.Failure();
    EXPECT_TRUE(PaintedNamed("更改登录密码", program.run)) << program.Failure();
    ASSERT_TRUE(FocusWindowNamed(dpy, "更改登录密码"));
    keys.Type("pw");
    keys.Press(XK_Tab);
    keys.Type("one1");
    keys.Press(XK_Tab);
    keys.Type("two2");
    keys.Press(XK_Return);
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, "错误", "更改登录密码") != 0; }, 20000)) << program.Failure();
    EXPECT_TRUE(Painted([&] { return WindowNamed(dpy, "错误", "更改登录密码"); }, "the error box", program.run))
        << program.Failure();
    ASSERT_TRUE(FocusWindowNamed(dpy, "错误", "更改登录密码"));
    keys.Press(XK_Return);
    ASSERT_TRUE(FocusWindowNamed(dpy, "更改登录密码"));
    keys.Press(XK_Escape);

    // A chat window, at the small sizes users give it.
    ASSERT_EQ(programrun::CallAutomation(Bus(), "OpenTalkingForm", QStringLiteral("10002")), "") << program.Failure();
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, "10002") != 0; }, 30000)) << program.Failure();
    EXPECT_TRUE(PaintedNamed("10002", program.run)) << program.Failure();
    for (const QSize size : { QSize(550, 300), QSize(498, 100) }) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        Resize(WindowNamed(dpy, "10002"), size.width(), size.height());
        EXPECT_TRUE(PaintedNamed("10002", program.run)) << program.Failure();
    }
    Resize(WindowNamed(dpy, "10002"), 640, 480);

    // The send-folder window from the chat window's folder button, and its folder chooser.
    const QImage picture(QString::fromStdString(program.run.Home() + "Images/Talking/SendFolder.png"));
    ASSERT_FALSE(picture.isNull());
    ASSERT_TRUE(ClickPictureIn("10002", picture)) << "no folder button in the chat window\n" << program.Failure();
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, "发送文件夹") != 0; }, 20000)) << program.Failure();
    EXPECT_TRUE(PaintedNamed("发送文件夹", program.run)) << program.Failure();
    ASSERT_TRUE(FocusWindowNamed(dpy, "发送文件夹"));
    keys.Press(XK_space);
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, "请选择要发送的文件夹") != 0; }, 20000))
        << program.Failure();
    EXPECT_TRUE(PaintedNamed("请选择要发送的文件夹", program.run)) << program.Failure();

    EXPECT_TRUE(program.Stop());
}

// With the main window maximised, the windows over it are on the screen's visual, web views
// and all: a box over it, a chat window at a small size, and the chat window's file chooser,
// with the chat window and the main window showing their content around it.
TEST_F(OstreloNewWindows, OverTheMaximisedMainWindowAChatWindowAndItsChooserShowTheirContent)
{
    programrun::TOneProgram program("ostrelo-new-windows-maximised");
    ASSERT_TRUE(program.Ok());
    program.Start(DisplayName(), ProgramEnvironment());
    ASSERT_TRUE(program.WaitForSession());
    ASSERT_TRUE(PaintedNamed(kMainWindow, program.run)) << program.Failure();

    // Maximised by a double click on its caption, as the user does.
    const auto main = [&] { return WindowNamed(dpy, kMainWindow); };
    const QRect normal = programrun::WindowRect(dpy, main());
    programrun::Pointer pointer(dpy);
    pointer.MoveTo(normal.topLeft() + QPoint(normal.width() / 2, 12));
    for (int i = 0; i < 2; ++i) {
        pointer.Press();
        pointer.Release();
    }
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::WindowRect(dpy, main()).width() >= programrun::ScreenWidth(dpy) - 2; },
        20000)) << "the main window was not maximised\n" << program.Failure();
    EXPECT_TRUE(PaintedNamed(kMainWindow, program.run)) << program.Failure();

    // A box over it: the change-password window's error box, over that window.
    ASSERT_TRUE(FocusWindowNamed(dpy, kMainWindow));
    Keyboard keys(dpy);
    keys.Press(XK_f, XK_Alt_L);
    keys.Press(XK_p);
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, "更改登录密码") != 0; }, 20000)) << program.Failure();
    ASSERT_TRUE(FocusWindowNamed(dpy, "更改登录密码"));
    keys.Type("pw");
    keys.Press(XK_Tab);
    keys.Type("one1");
    keys.Press(XK_Tab);
    keys.Type("two2");
    keys.Press(XK_Return);
    const auto box = [&] { return WindowNamed(dpy, "错误", "更改登录密码"); };
    const auto password = [&] { return WindowNamed(dpy, "更改登录密码"); };
    ASSERT_TRUE(uitest::PumpUntil([&] { return box() != 0; }, 20000)) << program.Failure();
    EXPECT_TRUE(Painted(box, "the error box", program.run)) << program.Failure();
    EXPECT_TRUE(Painted(password, "the change-password window under the box", program.run, { box })) << program.Failure();
    EXPECT_TRUE(Painted(main, "the main window under both", program.run, { box, password })) << program.Failure();
    ASSERT_TRUE(FocusWindowNamed(dpy, "错误", "更改登录密码"));
    keys.Press(XK_Return);
    ASSERT_TRUE(FocusWindowNamed(dpy, "更改登录密码"));
    keys.Press(XK_Escape);
    ASSERT_TRUE(uitest::PumpUntil([&] { return password() == 0; }, 20000)) << program.Failure();

    // A chat window over it, at a small size and back.
    const auto chat = [&] { return WindowNamed(dpy, "10002"); };
    ASSERT_EQ(programrun::CallAutomation(Bus(), "OpenTalkingForm", QStringLiteral("10002")), "") << program.Failure();
    ASSERT_TRUE(uitest::PumpUntil([&] { return chat() != 0; }, 30000)) << program.Failure();
    EXPECT_TRUE(Painted(chat, "the chat window", program.run)) << program.Failure();
    Resize(chat(), 498, 100);
    EXPECT_TRUE(Painted(chat, "the chat window at 498x100", program.run)) << program.Failure();
    Resize(chat(), 640, 480);
    EXPECT_TRUE(Painted(chat, "the chat window at 640x480", program.run)) << program.Failure();

    // The chat window's file chooser from its file button: the chooser, and around it the chat
    // window and the main window.
    const QImage sendFile(QString::fromStdString(program.run.Home() + "Images/Talking/SendFile.png"));
    ASSERT_FALSE(sendFile.isNull());
    ASSERT_TRUE(ClickPictureIn("10002", sendFile)) << "no file button in the chat window\n" << program.Failure();
    const auto chooser = [&] { return WindowNamed(dpy, "打开"); };
    ASSERT_TRUE(uitest::PumpUntil([&] { return chooser() != 0; }, 20000)) << program.Failure();
    EXPECT_TRUE(Painted(chooser, "the file chooser", program.run)) << program.Failure();
    EXPECT_TRUE(Painted(chat, "the chat window under the chooser", program.run, { chooser })) << program.Failure();
    EXPECT_TRUE(Painted(main, "the main window under both", program.run, { chooser, chat })) << program.Failure();

    EXPECT_TRUE(program.Stop());
}

} // namespace

} // namespace ostrelo_new_windows_test

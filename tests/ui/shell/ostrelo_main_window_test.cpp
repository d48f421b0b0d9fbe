// The main window of the whole program under a private X server, as its web views come after
// the login: its native window stays the one it was first shown with, so a box raised over it
// at the login (the question whether to update) stays above it, transient for it, with the
// keyboard.
#include <gtest/gtest.h>

#include "tests/support/LoopbackLogin.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/OneProgram.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/XInput.h"
#include "tests/ui/shell/support/XPointer.h"
#include "tests/ui/shell/support/XWindows.h"

#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <vector>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_main_window_test {

using programrun::TOneProgram;
using programrun::WindowNamed;

namespace {

constexpr const char* kMainWindow = "Ostrelo";
constexpr const char* kBox = "提示";

// The main window, told apart from its boxes (their names carry the program's too).
Window MainWindow(Display* dpy)
{
    return WindowNamed(dpy, kMainWindow, kBox);
}

// Where the window stands among the viewable top-levels, bottom first; -1 when not viewable.
int StackPlace(Display* dpy, Window w)
{
    const std::vector<Window> order = programrun::ViewableTopLevels(dpy);
    const auto at = std::find(order.begin(), order.end(), w);
    return at == order.end() ? -1 : int(at - order.begin());
}

Window TransientFor(Display* dpy, Window w)
{
    return programrun::TransientFor(dpy, w);
}

// What the failure shows: every named window, and which one has the keyboard.
std::string WindowsText(Display* dpy, Window main, Window box)
{
    return programrun::TopLevelWindowsText(dpy) + "main window " + std::to_string(main) + " (now "
        + std::to_string(MainWindow(dpy)) + "), box " + std::to_string(box) + ", keyboard in "
        + std::to_string(programrun::FocusedWindow(dpy)) + "\n";
}

} // namespace

class OstreloMainWindow : public programrun::TWholeProgramTest { };

// The login is answered with a newer version; the question stands while the friend list comes
// and the post-login steps open the home page in a tab, the main window's first web view.
// Answered no, the session goes on and the web application loads in its hidden browser.
TEST_F(OstreloMainWindow, KeepsItsNativeWindowAsWebViewsComeSoABoxRaisedAtLoginStaysAboveIt)
{
    loopback::TLoginScript script;
    script.ForcedResult = talvane::rtCanUpdate;
    script.ResultMessage = "http://127.0.0.1:9/ClientSetup.exe";
    TOneProgram program("ostrelo-main-window", script);
    ASSERT_TRUE(program.Ok());
    auto& child = program.Start(DisplayName(), ProgramEnvironment());

    // The window as it is first shown, before any web view of its own exists.
    Window main = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (main = MainWindow(dpy)) != 0; }, 60000)) << program.Failure();
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, kBox) != 0; }, 60000)) << program.Failure();
    const Window box = WindowNamed(dpy, kBox);
    EXPECT_EQ(TransientFor(dpy, box), main) << WindowsText(dpy, main, box);

    // The home page's tab makes the main window's first web view: the web engine starts then.
    ASSERT_TRUE(program.WaitForSession()) << program.Failure();
    EXPECT_TRUE(program.run.WaitForLog("web engine started", 20000)) << program.Failure();
    programrun::SyncDisplay(dpy);
    const Window shown = MainWindow(dpy);
    EXPECT_EQ(shown, main) << "the main window was replaced\n" << WindowsText(dpy, main, box);
    EXPECT_EQ(TransientFor(dpy, box), shown) << WindowsText(dpy, main, box);
    EXPECT_GT(StackPlace(dpy, box), StackPlace(dpy, shown)) << "the box is under the main window\n"
                                                             << WindowsText(dpy, main, box);
    // Nothing took the keyboard from the box (it may still be on its way to it).
    EXPECT_TRUE(uitest::PumpUntil([&] { return programrun::FocusedWindow(dpy) == box; }, 10000))
        << WindowsText(dpy, main, box);
    programrun::SaveScreenshot(dpy, "main-window-update-question");

    // No: the session goes on, its web application in the hidden browser; still the same window.
    ASSERT_TRUE(programrun::AnswerBox(dpy, kBox, XK_Escape)) << program.Failure();
    EXPECT_TRUE(program.run.WaitForLog("logged in as 10001", 20000)) << program.Failure();
    uitest::PumpUntil([] { return false; }, 500);
    EXPECT_EQ(MainWindow(dpy), main) << WindowsText(dpy, main, box);
    EXPECT_FALSE(child.Wait(0)) << program.Failure();
    EXPECT_TRUE(program.Stop());
}

} // namespace ostrelo_main_window_test

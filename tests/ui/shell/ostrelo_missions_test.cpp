// The chat window's file offers between two copies of the program under Xvfb, driven by the
// pointer and keys (XTest) and the automation object: a file picked with the file button in
// the file chooser is taken from the offer block at the other end and lands byte for byte in
// its download folder; a bitmap picked with the picture button travels as a JPEG with the next
// message and shows at the other end from the received file; an offer declined at the other
// end, or withdrawn by the sender, ends on both sides and leaves no file; a file dropped on the
// chat view from another program travels the same way; a file stopped while its bytes flow
// leaves nothing at the receiver; names that would leave the receive folder are refused; an
// audio or a video talk asked for with its button runs on the synthetic devices until one
// side ends it; remote assistance shows the sharer's screen in the viewer and replays a
// click from it only once control is granted. The peer pane's menu floats the video and stops
// either talk; a virus scanner chosen in the options window is run on a file taken.
#include <gtest/gtest.h>

#include <QDir>

#include "core/files/PtoPFileTransmitter.h"
#include "core/files/TalvaneClientFiles.h"
#include "core/net/TalvaneProtocol.h"
#include "core/session/TalvaneClient.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/Automation.h"
#include "tests/ui/shell/support/OneProgram.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/XDrop.h"
#include "tests/ui/shell/support/XInput.h"
#include "tests/ui/shell/support/XPointer.h"
#include "tests/ui/shell/support/XWindows.h"

#include "ui/shell/AutomationServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QImage>

#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_missions_test {

using MRun = programrun::Run;
namespace fs = std::filesystem;

namespace {

void MissionsPump(int ms)
{
    uitest::PumpUntil([] { return false; }, ms);
}

// With TALVANE_SCREENSHOTS naming a folder, the screen goes there as NAME.png.
void MissionsShot(Display* dpy, const char* name)
{
    const char* folder = std::getenv("TALVANE_SCREENSHOTS");
    if (folder && *folder)
        programrun::GrabScreen(dpy).save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name) + ".png"));
}


// Bytes no text editor would make: any change shows in a comparison.
std::string MissionsPayload(size_t size)
{
    std::mt19937 random(20261215);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(random() & 0xFF);
    return bytes;
}

// The offer block's progress bar: the lowest row of a grey border at least 300 pixels long.
std::optional<QRect> ProgressBar(const QImage& screen, const QRect& within)
{
    std::optional<QRect> bar;
    const QRect area = within.intersected(screen.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int run = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            run = programrun::detail::NearColor(screen.pixel(x, y), 0xFFBABABAu, 6) ? run + 1 : 0;
            if (run >= 300) {
                const int left = x - run + 1;
                if (!bar)
                    bar = QRect(left, y, 308, 1);
                else if (y - bar->bottom() < 40)
                    bar->setBottom(y);
                break;
            }
        }
    }
    return bar;
}

// The centres of the links on the line under the bar, left to right: each is underlined
// from end to end, and a space parts them.
std::vector<QPoint> LinksUnder(const QImage& screen, const QRect& bar)
{
    const QRgb ground = screen.pixel(bar.left() + 2, bar.bottom() + 3);
    // Above the rule that closes the block.
    const int top = bar.bottom() + 2, bottom = bar.bottom() + 20;
    std::vector<QPoint> words;
    int start = -1, gap = 0;
    for (int x = bar.left(); x <= bar.left() + 400 && x < screen.width(); ++x) {
        bool ink = false;
        for (int y = top; y <= bottom && !ink; ++y)
            ink = !programrun::detail::NearColor(screen.pixel(x, y), ground, 40);
        if (ink) {
            if (start < 0)
                start = x;
            gap = 0;
        } else if (start >= 0 && ++gap >= 2) {
            words.push_back(QPoint((start + x - gap) / 2, (top + bottom) / 2));
            start = -1;
        }
    }
    return words;
}

} // namespace

class OstreloMissions : public programrun::TWholeProgramTest {
protected:
    void Type(const std::string& text) { programrun::Keyboard(dpy).Type(text); }

    // The first program's chat window with the second and the button with this icon pressed;
    // the windows mapped just before the press go to `before`.
    ::testing::AssertionResult PressChatButton(const char* icon, std::vector<Window>* before = nullptr, Display* on = nullptr)
    {
        Display* const dpy = on ? on : this->dpy;
        const std::string why = programrun::CallAutomation(Bus(), "OpenTalkingForm", QStringLiteral("10002"));
        if (!why.empty())
            return ::testing::AssertionFailure() << why;
        Window chat = 0;
        if (!uitest::PumpUntil([&] { return (chat = programrun::WindowNamed(dpy, "10002")) != 0; }, 30000))
            return ::testing::AssertionFailure() << "no chat window";
        MissionsPump(1000);
        const QImage picture(QString::fromStdString(std::string(TALVANE_PROGRAM_DIR) + "/Images/Talking/" + icon + ".png"));
        std::optional<QPoint> button;
        uitest::PumpUntil([&] {
            button = programrun::FindPicture(programrun::GrabScreen(dpy), picture, programrun::WindowRect(dpy, chat));
            return button.has_value();
        }, 10000);
        if (!button)
            return ::testing::AssertionFailure() << "the button " << icon << " is not on the screen";
        if (before)
            *before = programrun::MappedWindowsNamed(dpy, "");
        programrun::Pointer(dpy).Click(*button + QPoint(picture.width() / 2, picture.height() / 2));
        return ::testing::AssertionSuccess();
    }

    // That button pressed and the file typed into the chooser that opens.
    ::testing::AssertionResult ChooseWithButton(const char* icon, const std::string& file)
    {
        std::vector<Window> before;
        if (::testing::AssertionResult pressed = PressChatButton(icon, &before); !pressed)
            return pressed;
        // The chooser: the one new named window.
        Window chooser = 0;
        uitest::PumpUntil([&] {
            for (Window w : programrun::MappedWindowsNamed(dpy, ""))
                if (std::find(before.begin(), before.end(), w) == before.end())
                    chooser = w;
            return chooser != 0;
        }, 20000);
        if (!chooser)
            return ::testing::AssertionFailure() << "no file chooser";
        MissionsPump(500);
        MissionsShot(dpy, "missions-chooser");
        for (int i = 0; i < 3; ++i) {
            programrun::FocusWindow(dpy, chooser);
            if (i == 0)
                programrun::Keyboard(dpy).TypePath(file);
            programrun::Keyboard(dpy).Press(XK_Return);
            if (uitest::PumpUntil([&] { return programrun::WindowRect(dpy, chooser).isEmpty()
                        || std::find(programrun::MappedWindowsNamed(dpy, "").begin(), programrun::MappedWindowsNamed(dpy, "").end(), chooser)
                            == programrun::MappedWindowsNamed(dpy, "").end(); }, 3000))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the chooser stayed open";
    }

    // The offer block in the chat window with that peer and its links, left to right: three
    // where the offer came in (take, save as, decline), one where it went out (cancel).
    std::vector<QPoint> OfferLinks(const char* peer = "10001", size_t count = 3)
    {
        std::vector<QPoint> links;
        uitest::PumpUntil([&] {
            const Window theirs = programrun::WindowNamed(dpy, peer);
            if (!theirs)
                return false;
            Raise(theirs);
            const QImage screen = programrun::GrabScreen(dpy);
            const std::optional<QRect> bar = ProgressBar(screen, programrun::WindowRect(dpy, theirs));
            if (!bar || bar->height() < 10)
                return false;
            links = LinksUnder(screen, *bar);
            return links.size() >= count;
        }, 30000);
        MissionsShot(dpy, "missions-offer");
        return links;
    }

    // No window manager runs: a window comes to the front only when told.
    void Raise(Window w, Display* on = nullptr)
    {
        Display* const dpy = on ? on : this->dpy;
        programrun::RaiseWindow(dpy, w);
    }

    // The pixels of the dark red an ended offer's notice and its last word are written in, in
    // the chat window with that peer brought to the front.
    int EndedRed(const char* peer)
    {
        const Window w = programrun::WindowNamed(dpy, peer);
        if (!w)
            return 0;
        Raise(w);
        MissionsPump(100);
        return programrun::CountColor(programrun::GrabScreen(dpy), programrun::WindowRect(dpy, w), 0xFF990000u, 40);
    }

    // The links on the last line of the newest block in the chat window with that peer, left
    // to right: every block closes with a short grey rule, and links are blue ink.
    // `width` bounds the part of the window searched from its left: the docked viewer beside
    // the view shows the peer's chat window with blocks of its own.
    std::vector<QPoint> LastBlockLinks(const char* peer, Display* on = nullptr, int lines = 1, int width = 0)
    {
        Display* const dpy = on ? on : this->dpy;
        const Window w = programrun::WindowNamed(dpy, peer);
        if (!w)
            return {};
        Raise(w, dpy);
        const QImage screen = programrun::GrabScreen(dpy);
        QRect area = programrun::WindowRect(dpy, w).intersected(screen.rect());
        if (width > 0)
            area.setWidth(std::min(area.width(), width));
        int rule = -1, ruleLeft = area.left();
        for (int y = area.bottom(); y >= area.top() && rule < 0; --y) {
            int run = 0;
            for (int x = area.left(); x <= area.right(); ++x) {
                run = programrun::detail::NearColor(screen.pixel(x, y), 0xFFABABABu, 12) ? run + 1 : 0;
                const bool ends = x == area.right()
                    || !programrun::detail::NearColor(screen.pixel(x + 1, y), 0xFFABABABu, 12);
                // On the view's white ground, unlike the borders of the window's own controls.
                const int middle = x - run / 2;
                const bool onWhite = y - 4 >= area.top() && y + 4 <= area.bottom()
                    && programrun::detail::NearColor(screen.pixel(middle, y - 4), 0xFFFFFFFFu, 8)
                    && programrun::detail::NearColor(screen.pixel(middle, y + 4), 0xFFFFFFFFu, 8);
                if (ends && run >= 60 && run <= 80 && onWhite) {
                    rule = y;
                    ruleLeft = x - run + 1;
                    break;
                }
            }
        }
        std::vector<QPoint> links;
        if (rule < 0)
            return links;
        auto blue = [](QRgb p) { return qBlue(p) > 150 && qRed(p) + 80 < qBlue(p) && qGreen(p) + 80 < qBlue(p); };
        // A narrow view wraps a block: its links may stand on a line above the last.
        const int band = 24 * lines;
        int start = -1, gap = 0, top = rule, bottom = rule - band;
        // Within the view: the side panes beside it show the talk's pictures.
        for (int x = std::max(area.left(), ruleLeft - 10); x <= std::min(area.right(), ruleLeft + 360); ++x) {
            bool ink = false;
            for (int y = std::max(area.top(), rule - band); y < rule - 1; ++y)
                if (blue(screen.pixel(x, y))) {
                    ink = true;
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            if (ink) {
                if (start < 0)
                    start = x;
                gap = 0;
            } else if (start >= 0 && ++gap >= 6) {
                links.push_back(QPoint((start + x - gap) / 2, (top + bottom) / 2));
                start = -1;
                top = rule;
                bottom = rule - band;
            }
        }
        return links;
    }

    // The centre of the nth button (from the top) of the sharer's control pane, at the right
    // of its chat window: the pane's lines of dark ink under the toolbar, its state's line
    // first, then the three buttons.
    static std::optional<QPoint> PaneButton(Display* on, const QRect& window, int n)
    {
        const QImage screen = programrun::GrabScreen(on);
        const QRect band = QRect(window.right() - 125, window.top() + 50, 120, 180).intersected(screen.rect());
        std::vector<std::pair<int, int>> lines;
        int left = band.right(), right = band.left();
        for (int y = band.top(); y <= band.bottom(); ++y) {
            bool ink = false;
            for (int x = band.left(); x <= band.right(); ++x)
                if (qGray(screen.pixel(x, y)) < 90) {
                    ink = true;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            if (ink && (lines.empty() || y - lines.back().second > 3))
                lines.push_back({ y, y });
            else if (ink)
                lines.back().second = y;
        }
        if (lines.size() < 4 || lines.size() > 6 || n < 0 || n > 2)
            return std::nullopt;
        const auto& line = lines[lines.size() - 3 + size_t(n)];
        return QPoint((left + right) / 2, (line.first + line.second) / 2);
    }

    // The mission id a log line ends with.
    static std::string MissionAfter(const std::string& log, const std::string& text)
    {
        const size_t at = log.find(text);
        if (at == std::string::npos)
            return {};
        const size_t from = at + text.size();
        return log.substr(from, log.find_first_of("\r\n", from) - from);
    }

    // The files in a folder (none when it does not exist).
    static std::vector<std::string> FilesIn(const std::string& folder)
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // A talk of that kind asked for with its button in the first program's chat window and
    // taken with the link of the block at the other end: both sides say it runs.
    ::testing::AssertionResult TalkTaken(programrun::TTwoPrograms& programs, const char* button, const std::string& kind)
    {
        MRun &a = programs.a, &b = programs.b;
        if (auto pressed = PressChatButton(button); !pressed)
            return pressed << programs.Failure();
        if (!a.WaitForLog(kind + " talk with 10002 asked", 15000) || !b.WaitForLog(kind + " talk with 10001 offered", 30000))
            return ::testing::AssertionFailure() << "the talk was not offered\n" << programs.Failure();
        std::vector<QPoint> answers;
        if (!uitest::PumpUntil([&] { return (answers = LastBlockLinks("10001")).size() >= 2; }, 30000))
            return ::testing::AssertionFailure() << "no invitation with its links at the other end\n" << programs.Failure();
        MissionsShot(dpy, ("missions-" + kind + "-invited").c_str());
        programrun::Pointer(dpy).Click(answers.front());
        if (!a.WaitForLog(kind + " talk with 10002 running", 30000) || !b.WaitForLog(kind + " talk with 10001 running", 30000))
            return ::testing::AssertionFailure() << "the talk does not run on both sides\n" << programs.Failure();
        return ::testing::AssertionSuccess();
    }

    // The peer pane's options button of the first program's chat window (the small arrow at
    // the pane's top right) clicked, and the menu item with this key taken.
    void PeerOptionsItem(KeySym key)
    {
        const Window chat = programrun::WindowNamed(dpy, "10002");
        Raise(chat);
        programrun::FocusWindow(dpy, chat);
        const QRect at = programrun::WindowRect(dpy, chat);
        programrun::Pointer(dpy).Click(QPoint(at.right() - 21, at.top() + 61));
        MissionsPump(500);
        MissionsShot(dpy, "missions-peer-options");
        programrun::Keyboard(dpy).Press(key);
        MissionsPump(300);
    }

    // A talk of that kind asked for with its button in the first program's chat window, taken
    // with the link of the block at the other end, runs on the synthetic devices on both
    // sides until the asker ends it with the link of its own block.
    void TalkFromTheButton(const char* button, const std::string& kind)
    {
        programrun::TTwoPrograms programs("ostrelo-" + kind, loopback::TStandaloneOptions {});
        ASSERT_TRUE(programs.Ok());
        MRun &a = programs.a, &b = programs.b;
        auto failure = [&] { return programs.Failure(); };
        ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment({ "OSTRELO_MEDIA=synthetic" })));

        ASSERT_TRUE(TalkTaken(programs, button, kind));
        // The block is rewritten from connecting to running: its stop link moves until the view
        // has drawn the last text, and a click meanwhile may find nothing.
        bool ended = false;
        for (int i = 0; i < 3 && !ended; ++i) {
            std::vector<QPoint> mine, again;
            const bool shown = uitest::PumpUntil([&] {
                mine = LastBlockLinks("10002");
                MissionsPump(300);
                again = LastBlockLinks("10002");
                return mine.size() == 1 && mine == again;
            }, 15000);
            // None once the talk ended: the last click did it.
            if (!shown) {
                ASSERT_GT(i, 0) << "no stop link in the asker's block\n" << failure();
                break;
            }
            MissionsShot(dpy, ("missions-" + kind + "-running").c_str());
            programrun::Pointer(dpy).Click(mine.front());
            ended = a.WaitForLog(kind + " talk with 10002 ended here", 5000);
        }
        EXPECT_TRUE(ended || a.WaitForLog(kind + " talk with 10002 ended here", 15000))
            << failure();
        EXPECT_TRUE(b.WaitForLog(kind + " talk with 10001 ended by the peer", 30000)) << failure();
        MissionsShot(dpy, ("missions-" + kind + "-ended").c_str());
        for (MRun* run : { &a, &b })
            EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << failure();
    }
};

// The offer's accept link, clicked in the receiver's chat view, takes the file: the view's
// own links reach the window when clicked in the engine, not only when called.
TEST_F(OstreloMissions, AFileOfferedFromTheFileButtonIsTakenByteForByte)
{
    programrun::TTwoPrograms programs("ostrelo-missions", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    MRun &a = programs.a, &b = programs.b;
    auto failure = [&] { return programs.Failure(); };
    const std::string file = a.Root() + "/Payload_1.bin";
    const std::string bytes = MissionsPayload(300 * 1024 + 17);
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));

    ASSERT_TRUE(ChooseWithButton("SendFile", file)) << failure();
    ASSERT_TRUE(a.WaitForLog("file offered to 10002", 15000)) << failure();
    ASSERT_TRUE(b.WaitForLog("from 10001 shown as mission", 30000)) << failure();
    const std::vector<QPoint> links = OfferLinks();
    ASSERT_GE(links.size(), 3u) << "no offer block with its links\n" << failure();
    programrun::Pointer(dpy).Click(links.front());

    const std::string received = b.Home() + "Users/10002/ReceivedFiles/Payload_1.bin";
    EXPECT_TRUE(b.WaitForLog("from 10001 accepted", 15000)) << failure();
    EXPECT_TRUE(b.WaitForLog("completed", 60000)) << failure();
    EXPECT_TRUE(programrun::WaitFor(10000, [&] { return programrun::ReadFile(received) == bytes; }))
        << programrun::ReadFile(received).size() << " bytes\n" << failure();
    MissionsShot(dpy, "missions-received");
    for (MRun* run : { &a, &b })
        EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << failure();
}

// Under a window manager, a file offered to a peer whose chat window is closed opens that
// window with the offer and its three links; closing the window asks first, since it ends
// the offer, and the declined offer ends at the sender as a refusal.
TEST_F(OstreloMissions, AFileOfferOpensTheClosedWindowWithItsLinksAndClosingItAsksFirst)
{
    ASSERT_TRUE(StartWindowManager());
    programrun::TTwoPrograms programs("ostrelo-offer-opens", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    MRun &a = programs.a, &b = programs.b;
    auto failure = [&] { return programs.Failure(); };
    const std::string file = a.Root() + "/Payload_3.bin";
    std::ofstream(file, std::ios::binary) << MissionsPayload(40 * 1024 + 3);
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));

    ASSERT_TRUE(ChooseWithButton("SendFile", file)) << failure();
    ASSERT_TRUE(a.WaitForLog("file offered to 10002", 15000)) << failure();
    ASSERT_TRUE(b.WaitForLog("from 10001 shown as mission", 30000)) << failure();
    EXPECT_TRUE(uitest::PumpUntil([&] { return !programrun::MappedWindowsNamed(dpy, "10001").empty(); }, 30000))
        << "the offer opened no window\n" << failure();
    const std::vector<QPoint> links = OfferLinks();
    MissionsShot(dpy, "missions-offer-opened");
    ASSERT_GE(links.size(), 3u) << "no offer block with its links\n" << failure();

    // Closed through the window manager: the box asks; OK ends the offer.
    const Window chat = programrun::WindowNamed(dpy, "10001");
    programrun::AskToClose(dpy, chat);
    EXPECT_TRUE(uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, "提示") != 0; }, 15000))
        << "closing asked nothing\n" << failure();
    MissionsShot(dpy, "missions-offer-close-asks");
    EXPECT_FALSE(programrun::MappedWindowsNamed(dpy, "10001").empty()) << "the window went before the answer";
    ASSERT_TRUE(programrun::AnswerBox(dpy, "提示", XK_Return)) << failure();
    EXPECT_TRUE(b.WaitForLog("from 10001 declined", 15000)) << failure();
    EXPECT_TRUE(a.WaitForLog("refused", 15000)) << "the sender still waits\n" << failure();
    EXPECT_TRUE(uitest::PumpUntil([&] { return programrun::MappedWindowsNamed(dpy, "10001").empty(); }, 15000)) << failure();
    for (MRun* run : { &a, &b })
        EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << failure();
}

// A file dragged from another program and dropped on the chat view is offered as the file
// button offers it: the other end takes it, sees its progress and gets it byte for byte.
TEST_F(OstreloMissions, AFileDroppedOnTheChatViewIsTakenByteForByte)
{
    programrun::TTwoPrograms programs("ostrelo-dropped", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    MRun &a = programs.a, &b = programs.b;
    auto failure = [&] { return programs.Failure(); };
    const std::string file = a.Root() + "/Dropped_1.bin";
    const std::string bytes = MissionsPayload(6 * 1024 * 1024 + 3);
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));

    ASSERT_TRUE(programrun::CallAutomation(Bus(), "OpenTalkingForm", QStringLiteral("10002")).empty());
    Window chat = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (chat = programrun::WindowNamed(dpy, "10002")) != 0; }, 30000))
        << failure();
    MissionsPump(1000);
    Raise(chat);
    // Inside the conversation's view, under its first lines.
    const QRect area = programrun::WindowRect(dpy, chat);
    const std::string why = programrun::XFileDrag(dpy).Drop(chat, area.topLeft() + QPoint(200, 160), { file });
    ASSERT_TRUE(why.empty()) << why << "\n" << failure();
    ASSERT_TRUE(a.WaitForLog("file offered to 10002", 15000)) << failure();
    ASSERT_TRUE(b.WaitForLog("from 10001 shown as mission", 30000)) << failure();
    const std::vector<QPoint> links = OfferLinks();
    ASSERT_GE(links.size(), 3u) << "no offer block with its links\n" << failure();
    programrun::Pointer(dpy).Click(links.front());
    ASSERT_TRUE(b.WaitForLog("from 10001 accepted", 15000)) << failure();
    const std::string received = b.Home() + "Users/10002/ReceivedFiles/Dropped_1.bin";
    EXPECT_TRUE(programrun::WaitFor(60000, [&] { return programrun::ReadFile(received) == bytes; }))
        << programrun::ReadFile(received).size() << " bytes\n" << failure();
    EXPECT_TRUE(b.WaitForLog("completed", 30000)) << failure();
    // The receiver's bar ends full, in the green of a finished file.
    EXPECT_TRUE(uitest::PumpUntil([&] {
        const Window theirs = programrun::WindowNamed(dpy, "10001");
        if (!theirs)
            return false;
        Raise(theirs);
        const QImage screen = programrun::GrabScreen(dpy);
        const std::optional<QRect> bar = ProgressBar(screen, programrun::WindowRect(dpy, theirs));
        if (!bar || bar->height() < 10)
            return false;
        int green = 0;
        for (int y = bar->top() + 2; y < bar->bottom() - 1; ++y)
            for (int x = bar->left() + 2; x < bar->right() - 1; ++x) {
                const QRgb p = screen.pixel(x, y);
                green += qGreen(p) > 200 && qRed(p) < 150 && qBlue(p) < 150 ? 1 : 0;
            }
        return green > (bar->width() - 4) * (bar->height() - 4) * 3 / 4;
    }, 15000)) << "the receiver's bar is not full\n" << failure();
    MissionsShot(dpy, "missions-dropped");
    for (MRun* run : { &a, &b })
        EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << failure();
}

TEST_F(OstreloMissions, APicturePickedWithThePictureButtonShowsAtTheOtherEnd)
{
    programrun::TTwoPrograms programs("ostrelo-picture", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    MRun &a = programs.a, &b = programs.b;
    auto failure = [&] { return programs.Failure(); };
    // A colour no skin uses: where it shows, the picture shows.
    constexpr QRgb kPictureColor = 0xFFFF00FFu;
    const std::string file = a.Root() + "/Shot_1.bmp";
    {
        QImage picture(40, 40, QImage::Format_RGB32);
        picture.fill(kPictureColor);
        ASSERT_TRUE(picture.save(QString::fromStdString(file), "BMP"));
    }
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));

    ASSERT_TRUE(ChooseWithButton("SendImage", file)) << failure();
    // Kept under its digest as a JPEG among the pictures of chats, then sent with the input.
    const std::string folder = a.Home() + "Users/10001/ReceivedFaces";
    std::string stored;
    ASSERT_TRUE(programrun::WaitFor(10000, [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            stored = entry.path().filename().string();
        return !stored.empty();
    })) << failure();
    ASSERT_EQ(stored.size(), 36u) << stored;
    ASSERT_TRUE(stored.ends_with(".JPG")) << stored;
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "10002")) << failure();
    MissionsPump(300);
    programrun::PressKey(dpy, XK_Return, XK_Control_L);

    EXPECT_TRUE(a.WaitForLog("face " + stored.substr(0, 32) + " offered to 10002", 30000)) << failure();
    EXPECT_TRUE(b.WaitForLog("face received: " + stored, 30000)) << failure();
    EXPECT_TRUE(fs::is_regular_file(b.Home() + "Users/10002/ReceivedFaces/" + stored)) << failure();
    Window theirs = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (theirs = programrun::WindowNamed(dpy, "10001")) != 0; }, 30000))
        << "the second program shows no chat window\n" << failure();
    EXPECT_TRUE(uitest::PumpUntil([&] {
        return programrun::CountColor(programrun::GrabScreen(dpy), programrun::WindowRect(dpy, theirs), kPictureColor, 40) > 400;
    }, 30000)) << "the received picture is not shown\n" << failure();
    MissionsShot(dpy, "missions-picture");
    for (MRun* run : { &a, &b })
        EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << failure();
}

// The receiver declines with the offer block's last link: the sender's block turns to the
// refusal and nothing is written at the receiver's end.
TEST_F(OstreloMissions, AFileOfferDeclinedShowsTheRefusalToTheSenderAndLeavesNoFile)
{
    programrun::TTwoPrograms programs("ostrelo-declined", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    MRun &a = programs.a, &b = programs.b;
    auto failure = [&] { return programs.Failure(); };
    const std::string file = a.Root() + "/Declined_1.bin";
    std::ofstream(file, std::ios::binary) << MissionsPayload(64 * 1024);
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));

    ASSERT_TRUE(ChooseWithButton("SendFile", file)) << failure();
    ASSERT_TRUE(a.WaitForLog("file offered to 10002", 15000)) << failure();
    ASSERT_TRUE(b.WaitForLog("from 10001 shown as mission", 30000)) << failure();
    const int redBefore = EndedRed("10002");
    const std::vector<QPoint> links = OfferLinks();
    ASSERT_GE(links.size(), 3u) << "no offer block with its links\n" << failure();
    programrun::Pointer(dpy).Click(links[2]);

    EXPECT_TRUE(b.WaitForLog("from 10001 declined", 15000)) << failure();
    const std::string mission = MissionAfter(a.Log(), "file offered to 10002 as mission ");
    ASSERT_FALSE(mission.empty()) << failure();
    EXPECT_TRUE(a.WaitForLog("file mission " + mission + " refused", 30000))
        << "the sender never learnt of the refusal\n" << failure();
    EXPECT_TRUE(uitest::PumpUntil([&] { return EndedRed("10002") > redBefore + 40; }, 15000))
        << "the sender's window shows no refusal (" << redBefore << " red pixels before)\n" << failure();
    MissionsShot(dpy, "missions-declined");
    EXPECT_TRUE(FilesIn(b.Home() + "Users/10002/ReceivedFiles").empty()) << failure();
    EXPECT_EQ(b.Log().find("from 10001 accepted"), std::string::npos) << failure();
    for (MRun* run : { &a, &b })
        EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << failure();
}

// The sender withdraws a waiting offer with its block's cancel link: the receiver's block
// shows that it ended, and its links take nothing any more.
TEST_F(OstreloMissions, AFileOfferWithdrawnByTheSenderEndsAtTheReceiverWithoutAFile)
{
    programrun::TTwoPrograms programs("ostrelo-withdrawn", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    MRun &a = programs.a, &b = programs.b;
    auto failure = [&] { return programs.Failure(); };
    const std::string file = a.Root() + "/Withdrawn_1.bin";
    std::ofstream(file, std::ios::binary) << MissionsPayload(64 * 1024);
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));

    ASSERT_TRUE(ChooseWithButton("SendFile", file)) << failure();
    ASSERT_TRUE(a.WaitForLog("file offered to 10002", 15000)) << failure();
    ASSERT_TRUE(b.WaitForLog("from 10001 shown as mission", 30000)) << failure();
    const std::vector<QPoint> theirs = OfferLinks();
    ASSERT_GE(theirs.size(), 3u) << "no offer block at the receiver\n" << failure();
    const int redBefore = EndedRed("10001");
    const std::vector<QPoint> mine = OfferLinks("10002", 1);
    ASSERT_GE(mine.size(), 1u) << "no cancel link at the sender\n" << failure();
    programrun::Pointer(dpy).Click(mine.front());

    const std::string mission = MissionAfter(a.Log(), "file offered to 10002 as mission ");
    ASSERT_FALSE(mission.empty()) << failure();
    EXPECT_TRUE(a.WaitForLog("file mission " + mission + " withdrawn", 15000)) << failure();
    EXPECT_TRUE(b.WaitForLog("from 10001 withdrawn", 30000)) << "the receiver never learnt of it\n" << failure();
    EXPECT_TRUE(uitest::PumpUntil([&] { return EndedRed("10001") > redBefore + 40; }, 15000))
        << "the receiver's window shows no end (" << redBefore << " red pixels before)\n" << failure();
    MissionsShot(dpy, "missions-withdrawn");
    // Where the take link was, a click takes nothing now.
    programrun::Pointer(dpy).Click(theirs.front());
    MissionsPump(1500);
    EXPECT_TRUE(FilesIn(b.Home() + "Users/10002/ReceivedFiles").empty()) << failure();
    EXPECT_EQ(b.Log().find("from 10001 accepted"), std::string::npos) << failure();
    for (MRun* run : { &a, &b })
        EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << failure();
}

// The receiver stops a file while its bytes flow: both ends show that it ended, the receiver
// keeps neither the part it got nor its working files, and the sender's file is as it was.
TEST_F(OstreloMissions, AFileStoppedWhileItsBytesFlowLeavesNothingAtTheReceiver)
{
    programrun::TTwoPrograms programs("ostrelo-stopped", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    MRun &a = programs.a, &b = programs.b;
    auto failure = [&] { return programs.Failure(); };
    const std::string file = a.Root() + "/Stopped_1.bin";
    // Big enough that the stop lands long before the end.
    const std::string bytes = MissionsPayload(size_t(160) << 20);
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));

    ASSERT_TRUE(ChooseWithButton("SendFile", file)) << failure();
    ASSERT_TRUE(a.WaitForLog("file offered to 10002", 15000)) << failure();
    ASSERT_TRUE(b.WaitForLog("from 10001 shown as mission", 30000)) << failure();
    // The receiver's window goes to the front last: the clicks are made there.
    const int senderRedBefore = EndedRed("10002");
    const int redBefore = EndedRed("10001");
    const std::vector<QPoint> offer = OfferLinks();
    ASSERT_GE(offer.size(), 3u) << "no offer block with its links\n" << failure();
    programrun::Pointer(dpy).Click(offer.front());
    ASSERT_TRUE(b.WaitForLog("from 10001 accepted", 15000)) << failure();

    // Taken: the block keeps its bar, and under it the one link that stops.
    std::vector<QPoint> running;
    const bool stopShown = uitest::PumpUntil([&] { return (running = OfferLinks("10001", 1)).size() == 1; }, 30000);
    MissionsShot(dpy, "missions-taken");
    ASSERT_TRUE(stopShown) << running.size() << " links under the bar\n" << failure();
    const std::string folder = b.Home() + "Users/10002/ReceivedFiles";
    auto received = [&] {
        uintmax_t n = 0;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(b.Home(), ec))
            if (entry.is_regular_file(ec) && entry.file_size(ec) > (1u << 20))
                n += entry.file_size(ec);
        return n;
    };
    // The resume count: the bytes from the start that have arrived whole.
    auto arrived = [&] {
        int64_t count = 0;
        for (const std::string& name : FilesIn(folder))
            if (name.ends_with(".RSUM")) {
                const std::string counted = programrun::ReadFile(folder + "/" + name);
                if (counted.size() == sizeof count)
                    std::memcpy(&count, counted.data(), sizeof count);
            }
        return count;
    };
    ASSERT_TRUE(programrun::WaitFor(30000, [&] { return arrived() > 0; })) << "no bytes arrive\n" << failure();
    MissionsShot(dpy, "missions-flowing");
    programrun::Pointer(dpy).Click(running.front());

    const std::string mission = MissionAfter(b.Log(), "from 10001 shown as mission ");
    ASSERT_FALSE(mission.empty()) << failure();
    EXPECT_TRUE(b.WaitForLog("file mission " + mission + " stopped here", 15000)) << failure();
    const std::string sent = MissionAfter(a.Log(), "file offered to 10002 as mission ");
    EXPECT_TRUE(programrun::WaitFor(30000, [&] {
        const std::string log = a.Log();
        return log.find("file mission " + sent + " cancelled") != std::string::npos
            || log.find("file mission " + sent + " interrupted") != std::string::npos;
    })) << "the sender never learnt of the stop\n" << failure();
    EXPECT_EQ(a.Log().find("file mission " + sent + " completed"), std::string::npos)
        << "the stop came after the end\n" << failure();
    EXPECT_TRUE(uitest::PumpUntil([&] { return EndedRed("10001") > redBefore + 40; }, 15000))
        << "the receiver's window shows no end\n" << failure();
    EXPECT_TRUE(uitest::PumpUntil([&] { return EndedRed("10002") > senderRedBefore + 40; }, 15000))
        << "the sender's window shows no end\n" << failure();
    MissionsShot(dpy, "missions-stopped");
    // The working files go once the transfer's thread has let them go.
    EXPECT_TRUE(programrun::WaitFor(15000, [&] { return FilesIn(folder).empty(); }))
        << FilesIn(folder).size() << " files left\n" << failure();
    EXPECT_EQ(received(), 0u) << failure();
    EXPECT_TRUE(programrun::ReadFile(file) == bytes) << "the sender's file changed";
    for (MRun* run : { &a, &b })
        EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << failure();
}

// An audio or a video talk asked for with its button in the chat window, taken with the link
// of the block at the other end, runs on the synthetic devices on both sides until the asker
// ends it with the link of its own block.
TEST_F(OstreloMissions, AnAudioTalkFromTheButtonRunsOnBothSidesUntilOneEndsIt) { TalkFromTheButton("Audio", "audio"); }

TEST_F(OstreloMissions, AVideoTalkFromTheButtonRunsOnBothSidesUntilOneEndsIt) { TalkFromTheButton("Video", "video"); }

// The peer pane's options menu during a talk: for video its floating-window item opens the
// video window and takes it away again, and its stop-video item ends the talk on both sides;
// for audio its stop-audio item does.
TEST_F(OstreloMissions, ThePeerPanesMenuFloatsTheVideoAndStopsEitherTalk)
{
    const struct {
        const char* button;
        std::string kind;
        KeySym stop;
    } talks[] = { { "Video", "video", XK_v }, { "Audio", "audio", XK_a } };
    for (const auto& talk : talks) {
        SCOPED_TRACE(talk.kind);
        programrun::TTwoPrograms programs("ostrelo-menu-" + talk.kind, loopback::TStandaloneOptions {});
        ASSERT_TRUE(programs.Ok());
        MRun &a = programs.a, &b = programs.b;
        auto failure = [&] { return programs.Failure(); };
        ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment({ "OSTRELO_MEDIA=synthetic" })));
        ASSERT_TRUE(TalkTaken(programs, talk.button, talk.kind));
        if (talk.kind == "video") {
            // The peer's pictures reach the chat window before the video window can take them.
            MissionsPump(2000);
            PeerOptionsItem(XK_f);
            EXPECT_TRUE(uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, "视频窗口") != 0; }, 10000))
                << "no floating video window\n" << failure();
            MissionsPump(1000);
            MissionsShot(dpy, "missions-video-floating");
            PeerOptionsItem(XK_f);
            EXPECT_TRUE(uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, "视频窗口") == 0; }, 10000))
                << "the floating video window stayed\n" << failure();
        }
        PeerOptionsItem(talk.stop);
        EXPECT_TRUE(a.WaitForLog(talk.kind + " talk with 10002 ended here", 15000)) << failure();
        EXPECT_TRUE(b.WaitForLog(talk.kind + " talk with 10001 ended by the peer", 30000)) << failure();
        MissionsShot(dpy, ("missions-" + talk.kind + "-menu-ended").c_str());
        for (MRun* run : { &a, &b })
            EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << failure();
    }
}

namespace {

using programrun::TPressTarget;

// The smallest rectangle holding every pixel near the colour inside `within`.
std::optional<QRect> ColourBox(const QImage& screen, const QRect& within, QRgb colour, int tolerance)
{
    QRect box;
    const QRect area = within.intersected(screen.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (programrun::detail::NearColor(screen.pixel(x, y), colour, tolerance))
                box = box.united(QRect(x, y, 1, 1));
    if (box.isEmpty())
        return std::nullopt;
    return box;
}

} // namespace

// The first program asks for assistance with its button, the second takes it and sees the
// first's screen in its viewer; the first grants control, and a click in the viewer lands on
// the first's screen. The first runs on a display of its own, so that what its input layer
// replays cannot be the test's own pointer; a click made before control was granted never
// leaves the viewer.
TEST_F(OstreloMissions, RemoteAssistanceReplaysAViewerClickOnceControlIsGranted)
{
    std::string error;
    const std::unique_ptr<testsupport::XvfbServer> sharerScreen = testsupport::XvfbServer::Start("1024x768x24", {}, &error);
    ASSERT_TRUE(sharerScreen) << error;
    Display* const sharer = programrun::OpenDisplay(sharerScreen->Display());
    ASSERT_TRUE(sharer);
    struct Closer {
        Display* d;
        ~Closer() { programrun::CloseDisplay(d); }
    } closer { sharer };

    programrun::TTwoPrograms programs("ostrelo-remote", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    MRun &a = programs.a, &b = programs.b;
    auto failure = [&] { return programs.Failure(); };
    a.ExtraEnvironment = b.ExtraEnvironment = ProgramEnvironment();
    a.StartProgram(sharerScreen->Display());
    ASSERT_TRUE(a.WaitForLog("session shown:", 60000)) << failure();
    b.StartProgram(DisplayName());
    ASSERT_TRUE(b.WaitForLog("session shown:", 60000)) << failure();

    // A colour no skin uses, where the first program's windows are not.
    constexpr QRgb kTargetColour = 0xFF13C4E0u;
    TPressTarget target(sharer, QRect(60, 640, 48, 48), kTargetColour & 0xFFFFFFu);

    ASSERT_TRUE(PressChatButton("RemoteControl", nullptr, sharer)) << failure();
    ASSERT_TRUE(a.WaitForLog("remote assistance asked of 10002", 15000)) << failure();
    // In the corner, whole on the small screen: its control pane shows at its right.
    programrun::MoveWindow(sharer, programrun::WindowNamed(sharer, "10002"), 0, 0);
    ASSERT_TRUE(b.WaitForLog("remote assistance offered by 10001", 30000)) << failure();
    std::vector<QPoint> links;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (links = LastBlockLinks("10001")).size() >= 2; }, 30000))
        << "no invitation with its links at the other end\n" << failure();
    MissionsShot(dpy, "missions-remote-invited");
    programrun::Pointer(dpy).Click(links.front());

    // The sharer confirms that its screen is to be shown.
    const bool confirmShown = uitest::PumpUntil([&] { return (links = LastBlockLinks("10002", sharer)).size() >= 2; }, 30000);
    MissionsShot(sharer, "missions-remote-confirm");
    ASSERT_TRUE(confirmShown) << "no share confirmation at the sharer\n" << failure();
    programrun::Pointer(sharer).Click(links.front());
    ASSERT_TRUE(a.WaitForLog("sharing the screen with 10002", 15000)) << failure();
    ASSERT_TRUE(b.WaitForLog("showing the screen of 10001", 30000)) << failure();

    std::optional<QRect> shown;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        target.Raise();
        const Window viewer = programrun::WindowNamed(dpy, "10001");
        shown = ColourBox(programrun::GrabScreen(dpy), programrun::WindowRect(dpy, viewer), kTargetColour, 24);
        return shown && shown->width() >= 40 && shown->height() >= 40;
    }, 30000)) << "the viewer does not show the sharer's screen\n" << failure();
    MissionsShot(dpy, "missions-remote-viewing");
    MissionsShot(sharer, "missions-remote-sharing");
    // Before control is granted the viewer keeps its input.
    programrun::Pointer(dpy).Click(shown->center());

    // The sharer invites control with its pane's first button.
    const Window sharerChat = programrun::WindowNamed(sharer, "10002");
    ASSERT_TRUE(sharerChat) << failure();
    std::optional<QPoint> invite;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        Raise(sharerChat, sharer);
        invite = PaneButton(sharer, programrun::WindowRect(sharer, sharerChat), 0);
        return invite.has_value();
    }, 15000)) << "no control pane at the sharer\n" << failure();
    programrun::Pointer(sharer).Click(*invite);
    ASSERT_TRUE(uitest::PumpUntil([&] { return (links = LastBlockLinks("10001", nullptr, 2, 340)).size() >= 2; }, 30000))
        << "no control invitation at the viewer\n" << failure();
    programrun::Pointer(dpy).Click(links.front());
    const bool grantShown = uitest::PumpUntil([&] { return (links = LastBlockLinks("10002", sharer)).size() >= 2; }, 30000);
    MissionsShot(sharer, "missions-remote-grant");
    MissionsShot(dpy, "missions-remote-accepted");
    ASSERT_TRUE(grantShown) << "no control confirmation at the sharer\n" << failure();
    programrun::Pointer(sharer).Click(links.front());
    ASSERT_TRUE(b.WaitForLog("control of the screen granted by 10001", 30000)) << failure();
    EXPECT_EQ(target.Presses(), 0);

    // Granted: the viewer's click lands on the sharer's screen where the viewer shows it.
    ASSERT_TRUE(uitest::PumpUntil([&] {
        target.Raise();
        const Window viewer = programrun::WindowNamed(dpy, "10001");
        shown = ColourBox(programrun::GrabScreen(dpy), programrun::WindowRect(dpy, viewer), kTargetColour, 24);
        return shown && shown->width() >= 40 && shown->height() >= 40;
    }, 30000)) << "the viewer lost the sharer's screen\n" << failure();
    MissionsShot(dpy, "missions-remote-controlling");
    programrun::Pointer(dpy).Click(shown->center());
    EXPECT_TRUE(uitest::PumpUntil([&] { return target.Presses() >= 1; }, 15000))
        << "the click never reached the sharer's screen\n" << failure();
    EXPECT_EQ(target.Presses(), 1);
    // What the viewer kept before the grant never reached the sharer's input layer.
    EXPECT_EQ(a.Log().find("without control granted"), std::string::npos) << failure();
    for (MRun* run : { &a, &b })
        EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << failure();
}

// A third user offers files under names that would leave the receive folder or break a line:
// the second program refuses each one before a window shows it and writes nothing; a plain
// name offered next by the same user shows, is taken and lands under that name in the folder.
// The user picks a virus scanner in Tools > Options (the received-files page, its tick and
// its file chooser) and applies it; a file then taken from a peer is handed to that scanner
// as one argument, blanks and all, once it has arrived whole.
TEST_F(OstreloMissions, AReceivedFileGoesToTheScannerChosenInTheOptions)
{
    programrun::TOneProgram one("ostrelo-scan");
    ASSERT_TRUE(one.Ok());
    MRun& run = one.run;
    auto failure = [&] { return one.Failure(); };
    // A scanner in a folder with a blank in its name that writes each argument on a line.
    const std::string scanner = run.Root() + "/my scanner/scan.sh";
    const std::string report = run.Root() + "/scanned.txt";
    fs::create_directories(run.Root() + "/my scanner");
    std::ofstream(scanner) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << report << "'\n";
    fs::permissions(scanner, fs::perms::owner_all);
    one.Start(DisplayName(), ProgramEnvironment());
    ASSERT_TRUE(one.WaitForSession()) << failure();

    // Tools > Options, the received-files page (the fourth), its scan tick by its key, the
    // button two fields on that opens the chooser, the scanner's path typed there.
    programrun::Keyboard keys(dpy);
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "Ostrelo")) << failure();
    keys.Press(XK_t, XK_Alt_L);
    // Two entries share the letter: it only moves to the first, Return takes it.
    keys.Press(XK_o);
    keys.Press(XK_Return);
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, "选项") != 0; }, 20000)) << failure();
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "选项"));
    MissionsPump(500);
    for (int i = 0; i < 3; ++i)
        keys.Press(XK_Down);
    MissionsPump(300);
    keys.Press(XK_v, XK_Alt_L);
    // The tick enables the button once its click has played out.
    MissionsPump(500);
    keys.Press(XK_Tab);
    keys.Press(XK_Tab);
    MissionsPump(300);
    MissionsShot(dpy, "scan-options");
    const std::vector<Window> before = programrun::MappedWindowsNamed(dpy, "");
    keys.Press(XK_space);
    // The chooser: the one new named window.
    Window chooser = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        for (Window w : programrun::MappedWindowsNamed(dpy, ""))
            if (std::find(before.begin(), before.end(), w) == before.end())
                chooser = w;
        return chooser != 0;
    }, 20000)) << "no file chooser\n" << failure();
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindow(dpy, chooser); }, 10000)) << failure();
    MissionsPump(800);
    MissionsShot(dpy, "scan-chooser");
    keys.TypePath(scanner);
    keys.Press(XK_Return);
    ASSERT_TRUE(uitest::PumpUntil([&] {
        const auto now = programrun::MappedWindowsNamed(dpy, "");
        return std::find(now.begin(), now.end(), chooser) == now.end();
    }, 10000)) << "the chooser stayed open\n" << failure();
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindowNamed(dpy, "选项"); }, 10000)) << failure();
    MissionsPump(500);
    MissionsShot(dpy, "scan-chosen");
    // Back to the tick, where Return takes the window's OK; the question whether to save: yes.
    keys.Press(XK_Tab, XK_Shift_L);
    keys.Press(XK_Tab, XK_Shift_L);
    keys.Press(XK_Return);
    ASSERT_TRUE(programrun::AnswerBox(dpy, "提示", XK_y)) << failure();
    const std::string userFile = run.Home() + "Users/10001/ReceiveFileConfig.XML";
    ASSERT_TRUE(programrun::WaitFor(10000, [&] { return programrun::ReadFile(userFile).find("scan.sh") != std::string::npos; }))
        << programrun::ReadFile(userFile) << "\n" << failure();
    EXPECT_EQ(programrun::SettingValue(userFile, "ScanVirus"), "True");

    // A peer offers a file whose name holds blanks; it is taken from its block.
    testsupport::TClientUnderTest carol;
    carol.SetServer("127.0.0.1", one.server.Port());
    carol.MakeClient();
    const auto* result = carol.LoginAndWait("10003", "pw");
    ASSERT_TRUE(result && result->Name == "LoginResult" && result->Type == talvane::rtLoginOK);
    const std::string file = run.Root() + "/carol/Report of May.bin";
    fs::create_directories(run.Root() + "/carol");
    const std::string bytes = MissionsPayload(20 * 1024 + 9);
    std::ofstream(file, std::ios::binary) << bytes;
    std::shared_ptr<talvane::TPtoPFileTransmitter> sending;
    ASSERT_NO_THROW(sending = carol->Files().PtoPFiles().SendFileRequest(false, "", "10001", file, 0));
    ASSERT_TRUE(run.WaitForLog("from 10003 shown as mission", 30000)) << failure();
    const std::vector<QPoint> links = OfferLinks("10003");
    ASSERT_GE(links.size(), 3u) << "no offer block with its links\n" << failure();
    programrun::Pointer(dpy).Click(links.front());
    const std::string received = run.Home() + "Users/10001/ReceivedFiles/Report of May.bin";
    EXPECT_TRUE(carol.PumpUntil([&] { return programrun::ReadFile(received) == bytes; }, 60000)) << failure();
    EXPECT_TRUE(run.WaitForLog("virus scanner scan.sh ended with 0 on a received file", 20000)) << failure();
    EXPECT_EQ(programrun::ReadFile(report), received + "\n") << failure();
}

TEST_F(OstreloMissions, HostileFileNamesFromAPeerAreRefusedAndAPlainOneIsTaken)
{
    programrun::TTwoPrograms programs("ostrelo-names", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    MRun& b = programs.b;
    auto failure = [&] { return programs.Failure(); };
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));

    testsupport::TClientUnderTest carol;
    carol.SetServer("127.0.0.1", programs.server.Port());
    carol.MakeClient();
    const auto* result = carol.LoginAndWait("10003", "pw");
    ASSERT_TRUE(result && result->Name == "LoginResult" && result->Type == talvane::rtLoginOK);
    // As sent, and as the log writes it (control bytes escaped), with the reason.
    const struct {
        std::string name, logged, why;
    } hostile[] = {
        { "../Escape_1.bin", "../Escape_1.bin", "holds a folder separator" },
        { b.Root() + "/Escape_2.bin", b.Root() + "/Escape_2.bin", "holds a folder separator" },
        { "..\\Escape_3.bin", "..\\Escape_3.bin", "holds a folder separator" },
        { "Escape_4\n.bin", "Escape_4\\x0a.bin", "holds a control character" },
        { "..", "..", "\"..\" names a folder" },
    };
    uint32_t id = 7100;
    for (const auto& h : hostile) {
        talvane::TPtoPFileRequest request;
        request.Login = "10002";
        request.TransmitterId = id++;
        request.FileSize = 4096;
        request.FileKey = "0123456789abcdef0123456789abcdef";
        request.FileName = h.name;
        carol->SendServerFrame(talvane::BuildPtoPFileRequest(request));
    }
    for (const auto& h : hostile)
        EXPECT_TRUE(b.WaitForLog("offer of " + h.logged + " from 10003: file name " + h.why, 20000))
            << h.logged << "\n" << failure();

    // The same user's plain offer comes through to the window.
    const std::string file = b.Root() + "/carol/Plain_1.bin";
    fs::create_directories(b.Root() + "/carol");
    const std::string bytes = MissionsPayload(48 * 1024 + 5);
    std::ofstream(file, std::ios::binary) << bytes;
    std::shared_ptr<talvane::TPtoPFileTransmitter> sending;
    ASSERT_NO_THROW(sending = carol->Files().PtoPFiles().SendFileRequest(false, "", "10002", file, 0));
    ASSERT_TRUE(sending);
    ASSERT_TRUE(b.WaitForLog("from 10003 shown as mission", 30000)) << failure();
    const std::vector<QPoint> links = OfferLinks("10003");
    ASSERT_GE(links.size(), 3u) << "no offer block with its links\n" << failure();
    programrun::Pointer(dpy).Click(links.front());
    const std::string folder = b.Home() + "Users/10002/ReceivedFiles";
    EXPECT_TRUE(carol.PumpUntil([&] { return programrun::ReadFile(folder + "/Plain_1.bin") == bytes; }, 60000))
        << failure();
    EXPECT_EQ(FilesIn(folder), std::vector<std::string> { "Plain_1.bin" }) << failure();
    // Nowhere beside or above the folder either.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(b.Root(), ec))
        EXPECT_EQ(entry.path().filename().string().find("Escape_"), std::string::npos) << entry.path();
    for (const auto& entry : fs::directory_iterator(fs::path(b.Root()).parent_path(), ec))
        EXPECT_EQ(entry.path().filename().string().find("Escape_"), std::string::npos) << entry.path();
    EXPECT_EQ(b.Log().find("unhandled exception"), std::string::npos) << failure();
}

} // namespace ostrelo_missions_test

// The face, look and capture windows on the user's paths, the whole program under Xvfb against
// the README's server, driven by the pointer and keys (XTest) and the automation object:
// a custom face added from a picture file, picked from the chat window's face button and sent
// is shown from the received file at the other end; a face changed and moved in the face
// manager is on disk once the manager closes; a background and a window colour chosen in a
// chat window come back with the window; a captured region sent from the chat window reaches
// the other end and leaves no temporary file behind.
#include <gtest/gtest.h>

#include "ui/windows/capture/logic/BackPickerRules.h"
#include "ui/windows/faces/logic/FaceRules.h"

#include "tests/support/LoopbackLogin.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/Automation.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/XInput.h"
#include "tests/ui/shell/support/XPointer.h"
#include "tests/ui/shell/support/XWindows.h"

#include "ui/shell/AutomationServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QImage>
#include <QSettings>

#include <X11/keysym.h>

#include <filesystem>
#include <fstream>
#include <regex>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_faces_test {

using TRun = programrun::Run;
namespace fs = std::filesystem;

namespace {

void FacesPump(int ms)
{
    uitest::PumpUntil([] { return false; }, ms);
}

// A colour no built-in picture and no skin uses: where it shows, the face shows.
constexpr QRgb kFaceColor = 0xFFFF00FFu;


// The file's text, "" when missing.
std::string FileText(const std::string& path)
{
    return programrun::ReadFile(path);
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

QImage TalkingIcon(const char* name)
{
    return QImage(QString::fromStdString(std::string(TALVANE_PROGRAM_DIR) + "/Images/Talking/" + name + ".png"));
}

// Where the chat window shows one of its small buttons (by its icon): its centre.
std::optional<QPoint> ChatButton(Display* dpy, Window chat, const char* icon)
{
    const QImage picture = TalkingIcon(icon);
    if (picture.isNull())
        return std::nullopt;
    std::optional<QPoint> at;
    uitest::PumpUntil([&] {
        at = programrun::FindPicture(programrun::GrabScreen(dpy), picture, programrun::WindowRect(dpy, chat));
        return at.has_value();
    }, 10000);
    if (at)
        *at += QPoint(picture.width() / 2, picture.height() / 2);
    return at;
}

// The one mapped window of this size, waited for; 0 when none shows.
Window WaitForWindowSized(Display* dpy, int width, int height, int ms = 15000)
{
    Window found = 0;
    uitest::PumpUntil([&] {
        const std::vector<Window> windows = programrun::MappedWindowsSized(dpy, width, height);
        found = windows.empty() ? 0 : windows.front();
        return found != 0;
    }, ms);
    return found;
}

// The chat window the first program opens with the second (the automation object).
Window OpenChat(Display* dpy, PrivateBus& bus, const char* with, std::string* why)
{
    *why = programrun::CallAutomation(bus, "OpenTalkingForm", QString::fromLatin1(with));
    if (!why->empty())
        return 0;
    Window chat = 0;
    uitest::PumpUntil([&] {
        chat = programrun::WindowNamed(dpy, with);
        return chat != 0;
    }, 30000);
    if (!chat)
        *why = "no chat window";
    return chat;
}

// Sends what the chat window's input holds (Ctrl+Return, as the shipped settings have it).
bool SendInput(Display* dpy, const char* with)
{
    if (!programrun::FocusWindowNamed(dpy, with))
        return false;
    FacesPump(300);
    programrun::PressKey(dpy, XK_Return, XK_Control_L);
    return true;
}

std::string UserFolder(const TRun& run, const char* login) { return run.Home() + "Users/" + login + "/"; }

} // namespace

class OstreloFaces : public programrun::TWholeProgramTest { };

TEST_F(OstreloFaces, ACustomFaceAddedAndPickedIsShownFromTheReceivedFile)
{
    programrun::TTwoPrograms programs("ostrelo-faces", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    TRun &a = programs.a, &b = programs.b;
    auto failure = [&] { return programs.Failure(); };
    // The picture another program hands over to become a face: a PNG, which faces never
    // travel as, so it goes to the peer as JPEG.
    const std::string picture = a.Root() + "/grin.png";
    {
        QImage face(40, 40, QImage::Format_RGB32);
        face.fill(kFaceColor);
        ASSERT_TRUE(face.save(QString::fromStdString(picture), "PNG"));
    }
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));
    programrun::Pointer pointer(dpy);

    // The add dialog preset with the file: OK keeps the shortcut and name it proposes.
    ASSERT_EQ(programrun::CallAutomation(Bus(), "AddFace", QString::fromStdString(picture)), "") << failure();
    Window add = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (add = programrun::WindowNamed(dpy, "添加表情")) != 0; }, 15000))
        << "no add dialog\n" << failure();
    FacesPump(500);
    const QRect addAt = programrun::WindowRect(dpy, add);
    // OK is the first of the two buttons at the bottom right.
    pointer.Click(QPoint(addAt.right() - 16 - 75 - 6 - 37, addAt.bottom() - 10 - 11));
    const std::string input = UserFolder(a, "10001") + "InputConfig.XML";
    std::smatch m;
    std::string config;
    ASSERT_TRUE(programrun::WaitFor(15000, [&] {
        config = FileText(input);
        return std::regex_search(config, m, std::regex("ShortCut=\"grin\" Name=\"[^\"]*\" MD5Code=\"([0-9a-fA-F]{32})\""));
    })) << config << "\n" << failure();
    const std::string faceId = m[1].str();
    // Its file in MyFaces, named by its digest, with its small and preview companions.
    const std::vector<std::string> mine = FilesIn(UserFolder(a, "10001") + "MyFaces");
    EXPECT_GE(std::count_if(mine.begin(), mine.end(), [&](const std::string& f) { return f.starts_with(faceId); }), 3)
        << ::testing::PrintToString(mine);
    // The automation's notice that the face was added.
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindowNamed(dpy, "提示"); }, 15000)) << failure();
    programrun::PressKey(dpy, XK_Return);

    // The chat window's face button opens the picker; the face's group's tab shows it, a
    // click on it puts it in the input.
    std::string why;
    const Window chat = OpenChat(dpy, Bus(), "10002", &why);
    ASSERT_TRUE(chat) << why << "\n" << failure();
    FacesPump(1000);
    const std::optional<QPoint> faceButton = ChatButton(dpy, chat, "Face");
    ASSERT_TRUE(faceButton) << "the face button is not on the screen\n" << failure();
    pointer.Click(*faceButton);
    using talvane::windows::kFaceCellSize;
    const int pickerWidth = kFaceCellSize * talvane::windows::kFaceColumns + 4;
    const int pickerHeight = kFaceCellSize * talvane::windows::kFaceRows + kFaceCellSize + 17;
    const Window picker = WaitForWindowSized(dpy, pickerWidth, pickerHeight);
    ASSERT_TRUE(picker) << "no face picker\n" << failure();
    const QRect pickerAt = programrun::WindowRect(dpy, picker);
    const QRect grid(pickerAt.left() + 2, pickerAt.top() + 2, kFaceCellSize * talvane::windows::kFaceColumns,
        kFaceCellSize * talvane::windows::kFaceRows);
    // The tabs sit under the grid, the built-in group's first: along them until the face shows.
    const int tabsY = grid.bottom() + 2 + 10;
    bool shown = false;
    for (int x = pickerAt.left() + 60; x < pickerAt.left() + 280 && !shown; x += 20) {
        pointer.Click(QPoint(x, tabsY));
        shown = uitest::PumpUntil([&] { return programrun::CountColor(programrun::GrabScreen(dpy), grid, kFaceColor, 40) > 100; }, 600);
    }
    ASSERT_TRUE(shown) << "the custom face's tab did not show it\n" << failure();
    pointer.Click(QPoint(grid.left() + kFaceCellSize / 2, grid.top() + kFaceCellSize / 2));
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::MappedWindowsSized(dpy, pickerWidth, pickerHeight).empty(); }, 5000))
        << "the picker stayed\n" << failure();
    ASSERT_TRUE(SendInput(dpy, "10002")) << failure();

    // The second program asks for the face, gets the file under its digest and shows it.
    EXPECT_TRUE(a.WaitForLog("face " + faceId + " offered to 10002", 30000)) << failure();
    EXPECT_TRUE(b.WaitForLog("face received: " + faceId, 30000)) << failure();
    const std::vector<std::string> received = FilesIn(UserFolder(b, "10002") + "ReceivedFaces");
    EXPECT_NE(std::find(received.begin(), received.end(), faceId + ".JPG"), received.end()) << ::testing::PrintToString(received);
    Window theirs = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (theirs = programrun::WindowNamed(dpy, "10001")) != 0; }, 30000))
        << "the second program shows no chat window\n" << failure();
    EXPECT_TRUE(uitest::PumpUntil([&] {
        return programrun::CountColor(programrun::GrabScreen(dpy), programrun::WindowRect(dpy, theirs), kFaceColor, 40) > 400;
    }, 30000)) << "the received face is not shown\n" << failure();
    for (TRun* run : { &a, &b })
        EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << failure();
}

TEST_F(OstreloFaces, ACapturedRegionSentFromTheChatWindowArrivesAndLeavesNoTemporaryFile)
{
    programrun::TTwoPrograms programs("ostrelo-capture", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    TRun &a = programs.a, &b = programs.b;
    auto failure = [&] { return programs.Failure(); };
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));
    programrun::Pointer pointer(dpy);
    std::string why;
    const Window chat = OpenChat(dpy, Bus(), "10002", &why);
    ASSERT_TRUE(chat) << why << "\n" << failure();
    FacesPump(1000);
    const std::optional<QPoint> captureButton = ChatButton(dpy, chat, "CopyScreen");
    ASSERT_TRUE(captureButton) << "the capture button is not on the screen\n" << failure();

    // The capture window freezes the whole screen; a region dragged out and Enter send it.
    pointer.Click(*captureButton);
    const QRect screen = programrun::ScreenRect(dpy);
    const Window capture = WaitForWindowSized(dpy, screen.width(), screen.height());
    ASSERT_TRUE(capture) << "no capture window\n" << failure();
    FacesPump(500);
    pointer.Drag(QPoint(300, 300), QPoint(460, 420));
    ASSERT_TRUE(programrun::FocusWindow(dpy, capture)) << failure();
    programrun::PressKey(dpy, XK_Return);
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::MappedWindowsSized(dpy, screen.width(), screen.height()).empty(); }, 10000))
        << "the capture window stayed\n" << failure();

    // The region is a picture named by its digest among the pictures of chats, nothing else.
    const std::string folder = UserFolder(a, "10001") + "ReceivedFaces";
    std::vector<std::string> stored;
    ASSERT_TRUE(programrun::WaitFor(10000, [&] { return !(stored = FilesIn(folder)).empty(); })) << failure();
    ASSERT_EQ(stored.size(), 1u) << ::testing::PrintToString(stored);
    ASSERT_TRUE(std::regex_match(stored.front(), std::regex("[0-9a-f]{32}\\.JPG"))) << stored.front();
    const std::string digest = stored.front().substr(0, 32);
    ASSERT_TRUE(SendInput(dpy, "10002")) << failure();

    EXPECT_TRUE(a.WaitForLog("face " + digest + " offered to 10002", 30000)) << failure();
    EXPECT_TRUE(b.WaitForLog("face received: " + stored.front(), 30000)) << failure();
    EXPECT_TRUE(fs::is_regular_file(UserFolder(b, "10002") + "ReceivedFaces/" + stored.front())) << failure();
    EXPECT_EQ(FilesIn(folder), stored) << "a temporary file stayed";
    for (TRun* run : { &a, &b })
        EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << failure();
}

TEST_F(OstreloFaces, ABackgroundAndAWindowColourComeBackWithTheChatWindow)
{
    programrun::TTwoPrograms programs("ostrelo-looks", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    TRun& a = programs.a;
    auto failure = [&] { return programs.Failure(); };
    // One colour the user keeps among the colour dialog's custom colours: the colour menu
    // offers it.
    const QColor kept(0x33, 0x66, 0xCC);
    {
        QSettings qt(QString::fromStdString(a.Root() + "/config/QtProject.conf"), QSettings::IniFormat);
        qt.setValue(QStringLiteral("Qt/customColors/0"), uint(kept.rgb()));
    }
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));
    programrun::Pointer pointer(dpy);
    std::string why;
    Window chat = OpenChat(dpy, Bus(), "10002", &why);
    ASSERT_TRUE(chat) << why << "\n" << failure();
    FacesPump(1000);

    // A point of the window's own colour: the empty state label right of the buttons.
    auto panelPixel = [&](Window w) -> std::optional<QRgb> {
        const std::optional<QPoint> history = ChatButton(dpy, w, "History");
        if (!history)
            return std::nullopt;
        return programrun::GrabScreen(dpy).pixel(*history + QPoint(40, 0));
    };
    const std::optional<QRgb> before = panelPixel(chat);
    ASSERT_TRUE(before) << failure();

    // The background picker at its button: the first shipped background.
    const std::optional<QPoint> backButton = ChatButton(dpy, chat, "Background");
    ASSERT_TRUE(backButton) << failure();
    pointer.Click(*backButton);
    const Window picker = WaitForWindowSized(dpy, talvane::windows::kBackPickerWidth, talvane::windows::kBackPickerHeight);
    ASSERT_TRUE(picker) << "no background picker\n" << failure();
    const talvane::windows::TBackEntry* first = talvane::windows::BackPickerEntry(1);
    ASSERT_TRUE(first);
    pointer.Click(programrun::WindowRect(dpy, picker).topLeft()
        + QPoint(first->Left + first->Width / 2, first->Top + first->Height / 2));
    const std::string backgrounds = UserFolder(a, "10001") + "BackGroundImages.XML";
    EXPECT_TRUE(programrun::WaitFor(10000, [&] {
        return std::regex_search(FileText(backgrounds), std::regex("<U10002 BackGroundImage=\"[^\"]*Back/1\\.jpg\""));
    })) << FileText(backgrounds) << "\n" << failure();

    // The colour menu at its button: the kept colour.
    const std::optional<QPoint> colorButton = ChatButton(dpy, chat, "Color");
    ASSERT_TRUE(colorButton) << failure();
    pointer.Click(*colorButton);
    FacesPump(500);
    programrun::PressKey(dpy, XK_Down);
    FacesPump(100);
    programrun::PressKey(dpy, XK_Return);
    const std::string colors = UserFolder(a, "10001") + "WindowColors.XML";
    EXPECT_TRUE(programrun::WaitFor(10000, [&] { return FileText(colors).find("<U10002") != std::string::npos; }))
        << FileText(colors) << "\n" << failure();
    std::optional<QRgb> chosen;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (chosen = panelPixel(chat)) && *chosen != *before; }, 10000))
        << "the window kept its colour\n" << failure();

    // Closed from its File menu and opened again: the same colour, the same background.
    ASSERT_TRUE(programrun::FocusWindow(dpy, chat)) << failure();
    FacesPump(300);
    programrun::PressKey(dpy, XK_f, XK_Alt_L);
    FacesPump(300);
    programrun::PressKey(dpy, XK_c);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !programrun::WindowNamed(dpy, "10002"); }, 10000)) << "the chat window stayed\n" << failure();
    chat = OpenChat(dpy, Bus(), "10002", &why);
    ASSERT_TRUE(chat) << why << "\n" << failure();
    std::optional<QRgb> again;
    EXPECT_TRUE(uitest::PumpUntil([&] { return (again = panelPixel(chat)) && *again == *chosen; }, 10000))
        << std::hex << (again ? *again : 0u) << " against " << *chosen << "\n" << failure();
    EXPECT_TRUE(std::regex_search(FileText(backgrounds), std::regex("<U10002 BackGroundImage=\"[^\"]*Back/1\\.jpg\"")));
    EXPECT_EQ(a.Log().find("unhandled exception"), std::string::npos) << failure();
}

TEST_F(OstreloFaces, AFaceChangedAndMovedInTheManagerIsSavedAtOnce)
{
    programrun::TTwoPrograms programs("ostrelo-manager", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    TRun& a = programs.a;
    auto failure = [&] { return "log:\n" + a.Log() + "\noutput:\n" + a.Output(); };
    // One face of the user's own in the first of two groups.
    const std::string user = UserFolder(a, "10001");
    fs::create_directories(user + "MyFaces");
    {
        QImage face(24, 24, QImage::Format_RGB32);
        face.fill(kFaceColor);
        ASSERT_TRUE(face.save(QString::fromStdString(user + "MyFaces/smile.bmp"), "BMP"));
    }
    std::ofstream(user + "InputConfig.XML", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<InputConfig>\n  <FaceCategory>work,fun</FaceCategory>\n  <Faces>\n"
           "    <Face ShortCut=\"qq\" Name=\"smile\" MD5Code=\"0f1e2d3c4b5a69788796a5b4c3d2e1f0\" Category=\"work\">smile.bmp</Face>\n"
           "  </Faces>\n</InputConfig>\n";
    a.ExtraEnvironment = ProgramEnvironment();
    a.StartProgram(DisplayName());
    ASSERT_TRUE(a.WaitForLog("session shown:", 60000)) << failure();
    programrun::Pointer pointer(dpy);

    // The manager from the main window's Tools menu, on the first group's faces.
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "Ostrelo")) << failure();
    FacesPump(500);
    programrun::PressKey(dpy, XK_t, XK_Alt_L);
    FacesPump(300);
    programrun::PressKey(dpy, XK_i);
    Window manager = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (manager = programrun::WindowNamed(dpy, "管理自定义表情")) != 0; }, 15000))
        << "no face manager\n" << failure();
    // The face's row, found by its picture; from the list, the face buttons follow in order.
    auto selectFace = [&] {
        std::optional<QPoint> row;
        QImage small(8, 8, QImage::Format_ARGB32);
        small.fill(kFaceColor);
        uitest::PumpUntil([&] {
            // The list, left of the preview that shows the same picture larger.
            const QRect at = programrun::WindowRect(dpy, manager);
            row = programrun::FindPicture(programrun::GrabScreen(dpy), small, QRect(at.left(), at.top(), at.width() * 3 / 4, at.height()), 40);
            return row.has_value();
        }, 10000);
        if (row)
            pointer.Click(*row + QPoint(4, 4));
        return row.has_value();
    };
    auto pressFaceButton = [&](int tabs) {
        for (int i = 0; i < tabs; ++i) {
            programrun::PressKey(dpy, XK_Tab);
            FacesPump(60);
        }
        programrun::PressKey(dpy, XK_space);
    };
    const std::string input = user + "InputConfig.XML";

    // Modify: a new shortcut and name, saved as the dialog closes.
    ASSERT_TRUE(selectFace()) << "the face is not listed\n" << failure();
    pressFaceButton(3);
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindowNamed(dpy, "修改表情"); }, 10000)) << failure();
    programrun::Keyboard keys(dpy);
    keys.Press(XK_a, XK_Control_L);
    keys.Type("lol");
    keys.Press(XK_Tab);
    keys.Press(XK_a, XK_Control_L);
    keys.Type("happy");
    keys.Press(XK_Tab);
    keys.Press(XK_space);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !programrun::WindowNamed(dpy, "修改表情"); }, 10000)) << failure();
    // Written in the same step that closes the dialog, which the X server may show first.
    auto written = [&](const std::string& text) {
        return programrun::WaitFor(5000, [&] { return FileText(input).find(text) != std::string::npos; });
    };
    EXPECT_TRUE(written("ShortCut=\"lol\" Name=\"happy\"")) << FileText(input);

    // Move: to the other group, saved as the dialog closes.
    ASSERT_TRUE(selectFace()) << "the face is not listed after the change\n" << failure();
    pressFaceButton(4);
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindowNamed(dpy, "移动到组"); }, 10000)) << failure();
    keys.Press(XK_Down);
    keys.Press(XK_Tab);
    keys.Press(XK_space);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !programrun::WindowNamed(dpy, "移动到组"); }, 10000)) << failure();
    EXPECT_TRUE(written("ShortCut=\"lol\" Name=\"happy\" MD5Code=\"0f1e2d3c4b5a69788796a5b4c3d2e1f0\" Category=\"fun\""))
        << FileText(input) << failure();

    // Closed: the file holds the face as changed, in its new group.
    ASSERT_TRUE(programrun::FocusWindow(dpy, manager)) << failure();
    programrun::PressKey(dpy, XK_Escape);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !programrun::WindowNamed(dpy, "管理自定义表情"); }, 10000)) << failure();
    const std::string saved = FileText(input);
    EXPECT_NE(saved.find("Category=\"fun\">smile.bmp</Face>"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("ShortCut=\"qq\""), std::string::npos) << saved;
    EXPECT_EQ(a.Log().find("unhandled exception"), std::string::npos) << failure();
}

} // namespace ostrelo_faces_test

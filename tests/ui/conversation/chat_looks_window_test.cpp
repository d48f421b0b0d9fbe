// A chat window's own background and colour through the window, between two real clients on
// the loopback server: both files made in the user folder at the first choice, read again by
// the next window of the same conversation, shown in the view, and a colour of its own kept
// through a change of the main colour. A screen capture from the window (over a drawn
// picture) lands in the input as a picture, travels as its face tag, and leaves only its
// digest-named file.
#include "core/chat/TalvaneClientChat.h"
#include "core/net/TalvaneProtocol.h"
#include "core/session/TalvaneClientSettings.h"
#include "platform/Tick.h"
#include "tests/support/ChatTestClient.h"
#include "tests/ui/conversation/support/ChatUiSupport.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/TalvaneRichEdit.h"
#include "ui/conversation/ChatView.h"
#include "ui/conversation/StandaloneChatHost.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/TalkingFrm.h"
#include "ui/conversation/logic/ChatLooks.h"
#include "ui/conversation/logic/PictureFaces.h"
#include "ui/windows/capture/CaptureWindows.h"
#include "ui/windows/capture/CopyScreenFrm.h"

#include <QColorDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>

#include <gtest/gtest.h>

#include <filesystem>

using namespace talvane;
using namespace talvane::conversation;
namespace fs = std::filesystem;

namespace {

// Stands in for the desktop so a capture gives the same pixels on any machine: a 320x240 blue
// picture with one yellow rectangle.
class TDrawnScreen : public windows::ICapturePictureSource {
public:
    windows::TCapturePicture Grab() override
    {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(QColor(20, 120, 220));
        QPainter p(&image);
        // The rectangle spans (40,40) to (120,100), the same corners the mouse drag in the capture
        // test uses.
        p.fillRect(40, 40, 80, 60, QColor(250, 250, 0));
        return { image, 0, 0 };
    }
};

// Each test gets its own program folder, a loopback server and two befriended clients, 10001 and
// 10002, with one chat host per client. Chat windows find their client through the current host,
// which Open switches.
class ChatLooksWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        chatui::App();
        // The shipped empty copies the user folder's files start from.
        for (const char* f : { kBackgroundsFile, kWindowColorsFile })
            fs::copy_file(uitest::SourceFolder() + "dist/" + f, folder_.Path() + f, fs::copy_options::overwrite_existing);
        server_ = std::make_unique<chattest::TChatServer>(folder_);
        server_->Presence.MakeFriends("10001", "10002");
        a_ = chattest::Wired(*server_, "10001", std::vector<std::string> { "10002" }, false);
        b_ = chattest::Wired(*server_, "10002", std::vector<std::string> { "10001" }, false);
        // A failed assertion here leaves SetUp at once and gtest skips the test body, but TearDown
        // still runs. The hosts and the clock may then still be null, and reset() accepts that.
        ASSERT_TRUE(a_->Ready()) << a_->Failure();
        ASSERT_TRUE(b_->Ready()) << b_->Failure();
        hostA_ = std::make_unique<TStandaloneChatHost>(**a_);
        hostB_ = std::make_unique<TStandaloneChatHost>(**b_);
        clock_ = std::make_unique<platform::TestClock>(platform::GetTickCount64());
    }
    // Windows go before the hosts, because SetChatHost was given plain pointers to hosts that the
    // fixture owns. Resetting a host first would leave open forms with a dangling one.
    void TearDown() override
    {
        windows::CloseCaptureWindows();
        // The capture host is shared state that outlives a test, so the callbacks set by the
        // capture test are dropped here and the next test starts without them.
        windows::CaptureWindowsHost() = {};
        CloseAllTalkingForms();
        hostA_.reset();
        hostB_.reset();
        clock_.reset();
    }
    // Makes the given host current before opening, so the window belongs to that client, then
    // waits up to 20 seconds for its view. Failures are only recorded with EXPECT and the result
    // may be null, so callers assert on it. After opening both sides, the host of the last one
    // stays current.
    TTalkingForm* Open(TStandaloneChatHost& host, const std::string& peer)
    {
        SetChatHost(&host);
        TTalkingForm* form = OpenTalkingForm(peer, true);
        EXPECT_TRUE(form);
        if (form) {
            EXPECT_TRUE(uitest::PumpUntil([&] { return form->IsViewReady(); }, 20000));
        }
        return form;
    }
    // Reads the inline style of the page's body. A missing attribute gives an empty string, so
    // callers can search the result without a check.
    std::string BodyStyle(TTalkingForm& form)
    {
        return chatui::Evaluate(*form.WebBrowser, "document.body.getAttribute('style')||''").toString().toStdString();
    }
    // Members are destroyed in reverse order: the hosts before the clients they refer to, the
    // clients before the server, and the folder last, once nothing uses its files.
    testsupport::TProgramFolder folder_;
    std::unique_ptr<chattest::TChatServer> server_;
    std::unique_ptr<testsupport::TClientUnderTest> a_, b_;
    std::unique_ptr<TStandaloneChatHost> hostA_, hostB_;
    std::unique_ptr<platform::TestClock> clock_;
};

TEST_F(ChatLooksWindowTest, ABackgroundAndAColourStayWithTheConversation)
{
    const std::string userFolder = (*a_)->Settings().GetUserFolder();
    // Both files are removed so that their presence after Open proves the opening made them.
    // Removing a file that does not exist is no error.
    fs::remove(userFolder + kBackgroundsFile);
    fs::remove(userFolder + kWindowColorsFile);
    const std::string picture = folder_.Path() + "Back/3.jpg";
    fs::create_directories(folder_.Path() + "Back");
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::green);
        ASSERT_TRUE(image.save(QString::fromStdString(picture), "JPG"));
    }
    // A known main colour is needed, because the end of the test chooses this same value to give
    // up the window's own colour.
    hostA_->SetUIMainColor(0x808080);
    TTalkingForm* a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    EXPECT_TRUE(fs::exists(userFolder + kBackgroundsFile)) << "copied from the program folder at opening";
    EXPECT_TRUE(fs::exists(userFolder + kWindowColorsFile));
    EXPECT_EQ(a->BackgroundImage(), "");
    EXPECT_FALSE(a->HasOwnColor());

    a->SetBackground(picture);
    a->ChooseWindowColor(0x3060C0);
    EXPECT_TRUE(a->HasOwnColor());
    // The page takes the style some time after SetBackground returns, so it is polled. Only the
    // end of the path is matched, whatever form the folder part takes in the style.
    ASSERT_TRUE(uitest::PumpUntil([&] { return BodyStyle(*a).find("Back/3.jpg") != std::string::npos; }, 5000))
        << BodyStyle(*a);

    // The main colour changes: the window keeps its own.
    ApplyTalkingFormsSkinColor(0x00FF00);
    // The skin colour goes to the open forms as a group, and a form with a colour of its own must
    // ignore it.
    EXPECT_EQ(a->WindowColor(), 0x3060C0u);

    CloseAllTalkingForms();
    // The condition is never true, so this simply runs the event loop for 50 ms and lets what the
    // closing left queued finish before the next window opens. The result is ignored on purpose.
    uitest::PumpUntil([] { return false; }, 50);
    TTalkingForm* again = Open(*hostA_, "10002");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->BackgroundImage(), picture);
    EXPECT_EQ(again->WindowColor(), 0x3060C0u);
    EXPECT_TRUE(again->HasOwnColor());
    ASSERT_TRUE(uitest::PumpUntil([&] { return BodyStyle(*again).find("Back/3.jpg") != std::string::npos; }, 5000));

    // No background, and the main colour chosen: the window follows the main colour again.
    again->SetBackground({});
    // 0x808080 is what the host was given at the start. Choosing it counts as having no own
    // colour, even though 0x00FF00 was applied to the forms in between.
    again->ChooseWindowColor(0x808080);
    EXPECT_FALSE(again->HasOwnColor());
    ApplyTalkingFormsSkinColor(0x00FF00);
    EXPECT_EQ(again->WindowColor(), 0x00FF00u);
    ASSERT_TRUE(uitest::PumpUntil([&] { return BodyStyle(*again).find("background-image") == std::string::npos; }, 5000));

    // A team window of the same number keeps apart from the user's entry.
    const TChatWindowColor team = LoadChatWindowColor({ userFolder, folder_.Path(), ChatLooksElement(true, "", 10002) }, 1);
    EXPECT_EQ(team, (TChatWindowColor { 1, false }));
}

TEST_F(ChatLooksWindowTest, TheColourMenuOffersTheCustomColours)
{
    TTalkingForm* a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    // Custom colours belong to the whole process, so leftovers are overwritten first. White slots
    // get no menu entry, which is why a single coloured slot gives exactly three items.
    for (int i = 0; i < QColorDialog::customCount(); ++i)
        QColorDialog::setCustomColor(i, Qt::white);
    QColorDialog::setCustomColor(2, QColor(0x11, 0x22, 0x33));
    a->ppColorsPopup();
    QList<QAction*> items = a->ColorsMenu()->actions();
    ASSERT_EQ(items.size(), 3) << "one colour, the separator, more colours";
    EXPECT_TRUE(items[0]->text().endsWith("2"));
    items[0]->trigger();
    // Window colours keep red in the lowest byte: red 0x11, green 0x22 and blue 0x33 become
    // 0x332211.
    EXPECT_EQ(a->WindowColor(), 0x332211u);
    a->ppColorsPopup();
    // The list is fetched again because the popup rebuilds the menu, and the earlier action
    // pointers must not be used after that.
    items = a->ColorsMenu()->actions();
    ASSERT_EQ(items.size(), 3) << "made anew, not added twice";
    // The colour in use is ticked and disabled, so it cannot be chosen a second time.
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_FALSE(items[0]->isEnabled());
}

TEST_F(ChatLooksWindowTest, ACaptureGoesIntoTheInputAndTravelsAsItsTag)
{
    const std::string received = (*a_)->Settings().GetReceivedFacesFolder();
    windows::TCaptureWindowsHost& capture = windows::CaptureWindowsHost();
    capture.PictureSource = [] { return std::make_unique<TDrawnScreen>(); };
    // The folder is captured by value, since the callback stays installed until TearDown, after
    // this local variable is gone.
    capture.ReceivedFacesFolder = [received] { return received; };
    TTalkingForm* a = Open(*hostA_, "10002");
    TTalkingForm* b = Open(*hostB_, "10001");
    ASSERT_TRUE(a && b);
    // Opening the second window made hostB_ current, so the first client's host is put back before
    // its window captures.
    SetChatHost(hostA_.get());
    a->CaptureScreen();
    // QPointer turns null by itself when the form is deleted, and the wait after the Return key
    // relies on that to see the capture end.
    QPointer<windows::TCopyScreenForm> form = windows::OpenCaptureScreen();
    ASSERT_TRUE(form);
    uitest::SendMouse(*form, QEvent::MouseButtonPress, { 40, 40 }, Qt::LeftButton);
    uitest::SendMouse(*form, QEvent::MouseMove, { 120, 100 });
    uitest::SendMouse(*form, QEvent::MouseButtonRelease, { 120, 100 }, Qt::LeftButton);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(form, &enter);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !form; }));

    const ui::TIndexes faces = a->RichEdInputer->GetFaces();
    ASSERT_EQ(faces.size(), 1u);
    // Indexes from kPictureFaceBase upwards stand for pictures, which tells the capture apart from
    // a built-in face.
    EXPECT_GE(faces[0].FaceIndex, kPictureFaceBase);
    const std::string tag = hostA_->FaceText(faces[0].FaceIndex);
    // The tag is "[IMG:" (5 characters), a 32-character digest and "]", 38 in all, so the digest
    // starts at offset 5.
    ASSERT_EQ(tag.size(), 38u) << tag;
    const std::string digest = tag.substr(5, 32);
    std::vector<std::string> files;
    // The whole folder is listed, not just the expected name looked up, so a leftover temporary
    // file would fail the test too.
    for (const auto& e : fs::directory_iterator(received))
        files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string> { digest + ".JPG" });

    a->btSendClick();
    ASSERT_TRUE(uitest::PumpUntil([&] { return (*a_)->Chat().PendingMessages.Count() == 0; }, 10000));
    // The receiver has no such face yet: it asks the sender for it.
    ASSERT_TRUE(uitest::PumpUntil([&] {
        for (const auto& f : b_->Link()->Received())
            if (f.Type == mtPleaseSendFace)
                return true;
        return false;
    }, 10000));
    // The sender's own view shows the picture from its file.
    ASSERT_TRUE(uitest::PumpUntil([&] {
        // Looks for the digest's file name anywhere in an image's src, so the spelling of the
        // folder in the URL does not matter. The script answers 1 or 0.
        return chatui::Evaluate(*a->WebBrowser, "(function(){var im=document.getElementsByTagName('img');"
                                               "for(var i=0;i<im.length;i++)if(im[i].getAttribute('src').indexOf('" + digest
                + ".JPG')>=0)return 1;return 0;})()")
                   .toInt()
            == 1;
    }, 10000));
}

} // namespace

// The short-message and system-message windows in the program's web view (the chat view), and
// what open windows follow: the connection, a user's presence, the skin and its colour.
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/SMSFrm.h"
#include "ui/windows/messages/SystemMessageFrm.h"

#include "core/session/ClientStateForTests.h"
#include "core/teams/TalvaneClientServices.h"
#include "store/history/TalvaneDBHistory.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackServices.h"
#include "tests/support/LoopbackTeams.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"

#include <QImage>
#include "ui/conversation/ChatView.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using namespace talvane;
using namespace talvane::windows;

namespace {

// The text the view's document shows now (the answer may come late: it lands in a shared
// holder, never on a stack that is gone).
QString ViewText(QWidget* view)
{
    // Only a real web view can be read this way; for another widget, or null, the answer is empty.
    auto* web = qobject_cast<QWebEngineView*>(view);
    if (!web)
        return {};
    auto answer = std::make_shared<std::pair<bool, QString>>(false, QString());
    web->page()->toPlainText([answer](const QString& t) {
        answer->second = t;
        answer->first = true;
    });
    // The page answers through the event loop, so events have to be pumped here; without an answer
    // in 10 seconds the text is simply empty.
    uitest::PumpUntil([&] { return answer->first; }, 10000);
    return answer->second;
}

// Polls, because the page changes some time after the call that caused it. 100 rounds with 200 ms
// between them give about 20 seconds, plus whatever ViewText itself waits for each answer.
bool ViewShows(QWidget* view, const QString& part)
{
    for (int i = 0; i < 100; ++i) {
        if (ViewText(view).contains(part))
            return true;
        // A condition that is never true turns this into a plain wait that still handles events.
        uitest::PumpUntil([] { return false; }, 200);
    }
    return false;
}

// Logs alice in against a loopback server, with bob as an online friend who has a number, and
// plugs the test's client, history, link opener and web view maker into the shared host.
class MessageWebViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::WebApp();
        // A fixed work area keeps window placement independent of the machine's screen.
        SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
        ASSERT_TRUE(client.StartSession(server, "alice", std::string(36, '1'), false));
        TTalvaneClient& c = client.Client();
        auto me = std::make_unique<TTalvaneUser>("alice", &c);
        me->DisplayName = "爱丽丝";
        me->LoginState = stOnline;
        TClientStateForTests::Friends(c).Add("alice", std::move(me));
        auto bob = std::make_unique<TTalvaneUser>("bob", &c);
        bob->DisplayName = "鲍勃";
        bob->Mobile = "13911112222";
        bob->LoginState = stOnline;
        TClientStateForTests::Friends(c).Add("bob", std::move(bob));
        history.Open(folder.Path() + "MessageHistory.DAT", "alice");
        MessageWindowsHost().Client = [this] { return &client.Client(); };
        MessageWindowsHost().History = [this] { return &history; };
        MessageWindowsHost().OpenURL = [this](const std::string& url) { opened.push_back(url); };
        MessageWindowsHost().MakeWebView = conversation::MakeMessageWebView;
        // A result names its message only by id, so it goes to ShowSMSResult, which finds the
        // block, rather than to one particular form.
        c.Services().OnSMSResult = [](TTalvaneClient&, uint32_t id, int result) { ShowSMSResult(id, result); };
    }
    void TearDown() override
    {
        // The windows close first, while the host still leads to the client and the history. The
        // host, the look provider and the work area outlive a test, and left in place they would
        // hand the next one lambdas over a dead fixture.
        CloseAllSMSForms();
        CloseAllSystemMessageForms();
        ui::SetMainFormLookProvider({});
        MessageWindowsHost() = {};
        SetMessageWindowsWorkArea({});
    }

    // Members are destroyed in reverse order: the history goes before the folder that holds its
    // file, and the client before the server it talks to.
    uitest::TempFolder folder;
    loopback::TLoopbackServer server;
    loopback::TLoopbackTeams teams { server };
    loopback::TLoopbackServices services { server };
    testsupport::TClientUnderTest client;
    history::TTalvaneDBHistory history;
    std::vector<std::string> opened;
};

// Received and sent messages reach the web view as text, never as markup; a result marks its
// own block only.
TEST_F(MessageWebViews, ShortMessagesShowInTheWebViewEscaped)
{
    TSMSForm* form = OpenSMSForm("bob");
    ASSERT_TRUE(qobject_cast<QWebEngineView*>(form->WebBrowser)) << "the program's web view, not a text view";
    // The page loads in its own time, so the messages are handed over only once it reports ready.
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->IsViewReady(); }, 20000));
    // The tags have to come back letter for letter: had they been parsed as markup, they would be
    // missing from the page's plain text.
    form->ShowUnreadSMS({ { "bob", "13911112222", "<b>粗体</b>&<img src=x>", 45000.5 } });
    ASSERT_TRUE(ViewShows(form->WebBrowser, QStringLiteral("<b>粗体</b>&<img"))) << ViewText(form->WebBrowser).toStdString();

    services.SetSMSResult(0);
    form->RichEdInputer->setPlainText(QStringLiteral("收到"));
    form->btSend->click();
    // A block stays Waiting until its result arrives, so this wait covers the way to the server
    // and back.
    ASSERT_TRUE(uitest::PumpUntil([&] { return !form->Blocks().empty() && !form->Blocks().back().Waiting; }, 20000));
    // Result 0 means success and shows as a tick.
    EXPECT_TRUE(ViewShows(form->WebBrowser, QStringLiteral("✓")));
    EXPECT_TRUE(ViewText(form->WebBrowser).contains(QStringLiteral("收到")));
    EXPECT_TRUE(ViewText(form->WebBrowser).contains(QStringLiteral("粗体"))) << "the other blocks stay";
    EXPECT_NE(form->ViewText().find("收到"), std::string::npos) << "saving reads the blocks";
}

// Open windows follow the connection, the user's presence, the skin and the colour.
TEST_F(MessageWebViews, OpenShortMessageWindowsFollowTheProgram)
{
    TSMSForm* form = OpenSMSForm("bob");
    EXPECT_TRUE(form->lblDest->toolTip().contains(QStringLiteral("鲍勃(在线)")));
    // The state changes in the client's own user object first; UpdateSMSFormsUser then makes the
    // open window show it, so the order matters.
    FindMessageUser("bob")->LoginState = stOffline;
    UpdateSMSFormsUser("bob");
    EXPECT_FALSE(form->lblDest->toolTip().contains(QStringLiteral("鲍勃(在线)"))) << form->lblDest->toolTip().toStdString();
    EXPECT_TRUE(form->lblDest->toolTip().contains(QStringLiteral("鲍勃("))) << "the new state shows";

    SetSMSFormsConnected(false);
    EXPECT_FALSE(form->pnlClient->isEnabled());
    SetSMSFormsConnected(true);
    EXPECT_TRUE(form->pnlClient->isEnabled());

    struct TCase {
        const char* skin;
        ui::TColor color;
    } cases[] = { { "XpMainForm", ui::TColor(0x0000C000) }, { "VistaMainForm", ui::TColor(0x00C00000) } };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.skin);
        // The lambda copies the case, since the provider stays installed after the loop variable
        // is gone.
        ui::SetMainFormLookProvider([c] {
            ui::TMainFormLook look;
            look.SkinName = c.skin;
            look.UIMainColor = c.color;
            return look;
        });
        SetSMSFormsSkinName(c.skin);
        EXPECT_EQ(form->SkinName(), ui::DialogSkinName(c.skin));
        // Sampled after the skin change, so the difference checked below comes from the colour
        // call and not from the new skin.
        const ui::TColor before = form->spbMultiSend->FaceColor();
        ApplySMSFormsSkinColor(ui::TColor(0x000000FF));
        EXPECT_NE(form->spbMultiSend->FaceColor(), before) << "the colour reached the open window";
    }
    // A skin that cannot be read leaves the window's own.
    const std::string kept = form->SkinName();
    SetSMSFormsSkinName("NoSuchSkin");
    EXPECT_EQ(form->SkinName(), kept);
}

// An HTML system message shows in the web view; its links leave through the opener.
TEST_F(MessageWebViews, HtmlSystemMessagesShowInTheWebView)
{
    TSystemMessageArgs a;
    a.Key = "7";
    a.PositionType = 0;
    a.Width = 353;
    a.Height = 230;
    a.Title = "维护通知";
    a.Content = "<p>今晚<b>维护</b></p><a id=\"l\" href=\"http://example.test/x\">详情</a>";
    TSystemMessageForm* f = ShowSystemMessage(a);
    ASSERT_NE(f, nullptr);
    // An HTML message in the web view has no TextBrowser at all, so code that handles both kinds
    // has to allow for null.
    EXPECT_EQ(f->TextBrowser, nullptr);
    ASSERT_TRUE(qobject_cast<QWebEngineView*>(f->ContentView));
    ASSERT_TRUE(uitest::PumpUntil([&] { return !f->Loading(); }, 20000));
    EXPECT_TRUE(f->pnlForHideWebBrowser->isHidden());
    // The expected text runs across the bold tag, which holds only if the content was rendered as
    // markup.
    EXPECT_TRUE(ViewShows(f->ContentView, QStringLiteral("今晚维护")));

    ui::SetMainFormLookProvider([] {
        ui::TMainFormLook look;
        look.SkinName = "XpMainForm";
        look.UIMainColor = ui::TColor(0x0000C000);
        return look;
    });
    SetSystemMessageFormsSkinName("XpMainForm");
    EXPECT_EQ(f->SkinName(), "Xp");
    // Compares what is really painted: a colour that was stored but never drawn would leave the
    // two pictures equal.
    const QImage before = f->btClose->grab().toImage();
    ApplySystemMessageFormsSkinColor(ui::TColor(0x000000FF));
    EXPECT_NE(f->btClose->grab().toImage(), before) << "the colour reached the open window";
}

} // namespace

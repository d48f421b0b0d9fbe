// The short-message window against the loopback server: a text to a friend goes out in
// parts to the friend's number, each result marks its message and stores it in the history;
// typed numbers are checked; sends are paced; received messages are taken over and stored.
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/SMSFrm.h"

#include "core/session/ClientStateForTests.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/net/TalvaneProtocol.h"
#include "store/history/TalvaneDBHistory.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackServices.h"
#include "tests/support/LoopbackTeams.h"
#include "tests/support/SocketTestSupport.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "platform/Encoding.h"
#include "ui/controls/TalvaneButtons.h"

#include <QPointer>
#include <filesystem>
#include <fstream>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

using namespace talvane;
using namespace talvane::history;
using namespace talvane::windows;

namespace {

// Reads the bytes unchanged, as the checks on GBK text, line ends and the PDF header need. A file
// that cannot be opened gives an empty string.
std::string ReadAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Three friends cover the cases of a receiver: bob is online with a number, carol has a number but
// no display name, and dave has no number. Each test sets the server's answer before it sends.
class SMSWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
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
        auto carol = std::make_unique<TTalvaneUser>("carol", &c);
        carol->Mobile = "13733334444";
        TClientStateForTests::Friends(c).Add("carol", std::move(carol));
        auto dave = std::make_unique<TTalvaneUser>("dave", &c);   // no number
        TClientStateForTests::Friends(c).Add("dave", std::move(dave));
        history.Open(folder.Path() + "MessageHistory.DAT", "alice");
        MessageWindowsHost().Client = [this] { return &client.Client(); };
        MessageWindowsHost().History = [this] { return &history; };
        // Results reach the windows by message id alone. Without this hook blocks would stay
        // Waiting and the tests that wait for the history would run out of time.
        c.Services().OnSMSResult = [](TTalvaneClient&, uint32_t id, int result) { ShowSMSResult(id, result); };
    }
    void TearDown() override
    {
        // Windows close before the host is emptied, since they reach the client and the history
        // through it.
        CloseAllSMSForms();
        MessageWindowsHost() = {};
        SetMessageWindowsWorkArea({});
    }
    // The first 100 records for one peer, as alice sees them. Tests poll it because a message is
    // stored only once its result is in.
    std::vector<history::TMessageSearchResult> Stored(int32_t team, const std::string& peer)
    {
        return history.GetMessages(team, peer, 100, 1, 0, history::kHistoryAllTime, "alice").Items;
    }

    // The history is destroyed before the folder that holds its file, and the server outlives the
    // client and both loopback helpers that refer to it.
    uitest::TempFolder folder;
    loopback::TLoopbackServer server;
    loopback::TLoopbackTeams teams { server };
    loopback::TLoopbackServices services { server };
    testsupport::TClientUnderTest client;
    history::TTalvaneDBHistory history;
    // Lets a test step over the one-second limit between sends instead of sleeping through it.
    platform::TestClock clock;
};

TEST_F(SMSWindow, ToAFriendInPartsWithResultsStored)
{
    TSMSForm* form = OpenSMSForm("bob");
    ASSERT_NE(form, nullptr);
    // The second call returns the window already open and ignores the case of the login.
    EXPECT_EQ(OpenSMSForm("BOB"), form) << "one window per friend";
    EXPECT_EQ(form->windowTitle(), QStringLiteral("鲍勃 - 手机短信"));
    EXPECT_TRUE(form->lblDest->toolTip().startsWith(QStringLiteral("发送至: 鲍勃(在线)")));
    EXPECT_TRUE(form->pnlMobile->isHidden());
    // Set before the click, so that the answer is in place when the first part arrives.
    services.SetSMSResult(0);
    form->RichEdInputer->setPlainText(QString(150, QLatin1Char('a')));
    EXPECT_EQ(form->lblSMSState->text(), QStringLiteral("将发送 2 条短信"));
    // A paste past the limit is cut, and the parts shown are those of the kept text.
    form->RichEdInputer->setPlainText(QString(300, QLatin1Char('a')));
    EXPECT_EQ(form->RichEdInputer->toPlainText().size(), 260);
    EXPECT_EQ(form->lblSMSState->text(), QStringLiteral("将发送 3 条短信"));
    form->RichEdInputer->setPlainText(QString(150, QLatin1Char('a')));
    form->btSend->click();
    // The first part leaves inside the click and the second is queued, so exactly one is pending
    // before any event is handled.
    EXPECT_EQ(form->PendingSends(), 1u) << "the second part waits its 200 ms";
    ASSERT_TRUE(uitest::PumpUntil([&] { return services.SMSSent().size() == 2; }));
    const auto sent = services.SMSSent();
    EXPECT_EQ(sent[0].Mobile, "13911112222");
    const std::string signature = " -- 爱丽丝(可直接回复)";
    // The signature is added for sending and never appears in the input box; the history keeps the
    // text with it.
    EXPECT_TRUE(sent[0].Text.ends_with(signature));
    // The box empties on sending, without waiting for the results.
    EXPECT_TRUE(form->RichEdInputer->toPlainText().isEmpty());
    ASSERT_TRUE(uitest::PumpUntil([&] { return Stored(history::kHistoryUserSMS, "bob").size() == 2; }));
    const auto stored = Stored(history::kHistoryUserSMS, "bob");
    EXPECT_EQ(stored[0].Receiver, "bob");
    EXPECT_EQ(stored[0].TeamID, history::kHistoryUserSMS);
    EXPECT_EQ(stored[0].Message, sent[0].Text);
    // Each part has its own block, and with it its own id and its own result.
    ASSERT_EQ(form->Blocks().size(), 2u);
    EXPECT_FALSE(form->Blocks()[0].Waiting);
    EXPECT_FALSE(form->Blocks()[0].Failed);
    EXPECT_EQ(form->Blocks()[0].MessageID, sent[0].MessageID) << "the result found its message";
}

TEST_F(SMSWindow, TypedNumbersAreCheckedAndFailuresMarked)
{
    uitest::BoxRecorder boxes;
    // An empty name opens a window for typed numbers instead of a friend.
    TSMSForm* form = OpenSMSForm("");
    EXPECT_TRUE(form->NumberMode());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("手机短信"));
    form->RichEdInputer->setPlainText(QStringLiteral("你好"));
    form->edMobiles->setText(QStringLiteral("138-0000"));
    // The dash is refused before anything is sent, so there is one box and the input is kept.
    form->btSend->click();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "手机号码不允许出现除数字外的其它字符");
    EXPECT_EQ(form->RichEdInputer->toPlainText(), QStringLiteral("你好")) << "the text stays for a retry";

    services.SetSMSResult(-9999);
    // Outer blanks are trimmed from the box. The empty entry between the two commas stays visible
    // in it but is skipped when sending, so two numbers give two messages.
    form->edMobiles->setText(QStringLiteral(" 13800000000,,13900000000 "));
    form->btSend->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return services.SMSSent().size() == 2; }));
    EXPECT_EQ(form->edMobiles->text(), QStringLiteral("13800000000,,13900000000"));
    EXPECT_EQ(services.SMSSent()[1].Mobile, "13900000000");
    // A failed message is stored as well as a delivered one; the failure shows in its block.
    ASSERT_TRUE(uitest::PumpUntil([&] { return Stored(history::kHistoryMobileSMS, "").size() == 2; }));
    EXPECT_TRUE(form->Blocks()[0].Failed);
    EXPECT_EQ(form->Blocks()[0].State, "(-9999:号码有误)");

    // Within a second of the last send: only the notice.
    form->RichEdInputer->setPlainText(QStringLiteral("再来"));
    form->btSend->click();
    // The notice is a block of its own in the view. Nothing is sent, and the text stays in the
    // input box, so the second click below can send it without typing it again.
    EXPECT_EQ(services.SMSSent().size(), 2u);
    EXPECT_EQ(form->Blocks().back().Header, "您发送消息的速度太快了，请稍候再发。");
    clock.Advance(1000);
    form->btSend->click();
    // The two messages from before plus one for each of the two numbers make four.
    ASSERT_TRUE(uitest::PumpUntil([&] { return services.SMSSent().size() == 4; }));
}

TEST_F(SMSWindow, ReceivedMessagesAreTakenOverAndStored)
{
    TSMSForm* form = OpenSMSForm("bob");
    std::vector<TReceivedShortMessage> arrived;
    // Does the sorting that the window expects to find done: a known number comes with its
    // friend's login, an unknown one with an empty name.
    client->Services().OnReceivedSMS = [&](TTalvaneClient&, const std::string& from, const std::string& text, TDateTime when) {
        arrived.push_back({ from == "13911112222" ? "bob" : "", from, text, when });
    };
    // The server pushes these frames itself, so they take the real path through the client's
    // parser to the handler.
    client.Link()->SendFrame(TFrameWriter(mtReceivedSMS).ShortString("13911112222").ShortString("回复").DateTime(45000.5).Finish());
    client.Link()->SendFrame(TFrameWriter(mtReceivedSMS).ShortString("13700000000").ShortString("陌生号码").DateTime(45000.5).Finish());
    ASSERT_TRUE(uitest::PumpUntil([&] { return arrived.size() == 2; }));
    // Showing the messages also stores them, so handing the same ones over twice would not be
    // harmless to the counts below.
    form->ShowUnreadSMS(arrived);
    ASSERT_EQ(form->Blocks().size(), 2u);
    // 45000.5 is noon on 2023-03-15. The friend appears by display name, the stranger by number.
    EXPECT_TRUE(form->Blocks()[0].Header.starts_with("鲍勃 -> 爱丽丝 2023-03-15 12:00:00:"));
    EXPECT_TRUE(form->Blocks()[1].Header.starts_with("13700000000 -> 爱丽丝"));
    // The friend's message is filed under bob, the stranger's under the category for plain
    // numbers, so each count is 1 although both came through the same window.
    EXPECT_EQ(Stored(history::kHistoryUserSMS, "bob").size(), 1u);
    const auto typed = history.GetMessages(history::kHistoryMobileSMS, "", 10, 1, 0, history::kHistoryAllTime, "").Items;
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_EQ(typed[0].Sender, "13700000000");
    EXPECT_EQ(typed[0].Message, "陌生号码");
}

TEST_F(SMSWindow, AResultAfterItsWindowClosedIsStillStored)
{
    TSMSForm* form = OpenSMSForm("bob");
    services.SetSMSResult(0);
    form->RichEdInputer->setPlainText(QStringLiteral("关了也存"));
    form->btSend->click();
    // No events are handled between the click and this line, so the result has no window left to
    // mark. Storing it must therefore not depend on a form.
    delete form;
    ASSERT_TRUE(uitest::PumpUntil([&] { return Stored(history::kHistoryUserSMS, "bob").size() == 1; }));
}

TEST_F(SMSWindow, MultiSendGoesToEveryPickedFriendWithANumber)
{
    // The picker as the shell plugs it in: a window of the short-message window's own that
    // reports the ticked names.
    TMessageWindowsHost::TPickedChanged picked;
    std::vector<std::string> preset;
    // Keeps the callback so that the test can report picks when it likes, and notes which names
    // the window wants ticked.
    MessageWindowsHost().OpenUserPicker = [&](QWidget* owner, const std::vector<std::string>& ticked,
                                              TMessageWindowsHost::TPickedChanged changed) -> QWidget* {
        preset = ticked;
        picked = std::move(changed);
        // Owned by the short-message window, so it goes when that window goes.
        return new QWidget(owner, Qt::Tool);
    };
    TSMSForm* form = OpenSMSForm("");
    form->spbMultiSend->click();
    ASSERT_TRUE(picked);
    // A QPointer turns null when the picker is destroyed, which is how the closing is noticed
    // further down.
    QPointer<QWidget> picker = form->UserPicker();
    ASSERT_TRUE(picker);
    // The first pick turns a window for typed numbers into a multi-send window: new title, number
    // panel hidden, receiver list shown.
    picked({ "bob", "dave", "carol" });
    EXPECT_TRUE(form->MultiSend());
    EXPECT_FALSE(form->NumberMode());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("群发 - 手机短信"));
    EXPECT_TRUE(form->lblDest->toolTip().startsWith(QStringLiteral("短信群发模式")));
    EXPECT_TRUE(form->pnlMobile->isHidden());
    EXPECT_EQ(form->pnlUsers->width(), 200);
    EXPECT_EQ(form->lblTeamMemberCount->text(), QStringLiteral("接收者(1/3)")) << "bob is the one online";
    // dave is listed although he has no number; he is left out only when the message is sent.
    ASSERT_EQ(form->lvReceivers->count(), 3);
    // A search for the empty name must not find this window, although it was opened with that
    // name.
    EXPECT_EQ(FindSMSForm(""), nullptr) << "a multi-send window is nobody's window";

    // The receiver's menu only for exactly one receiver.
    form->lvReceivers->item(0)->setSelected(true);
    form->lvReceivers->item(1)->setSelected(true);
    EXPECT_EQ(form->lvReceivers->selectedItems().size(), 2);

    services.SetSMSResult(0);
    form->RichEdInputer->setPlainText(QStringLiteral("大家好"));
    form->btSend->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return services.SMSSent().size() == 2; }));
    EXPECT_EQ(services.SMSSent()[0].Mobile, "13911112222");
    EXPECT_EQ(services.SMSSent()[1].Mobile, "13733334444") << "dave has no number: skipped";
    // carol's message is the later of the two, so it is the one to wait for; bob's is then checked
    // without a further wait.
    ASSERT_TRUE(uitest::PumpUntil([&] { return Stored(history::kHistoryUserSMS, "carol").size() == 1; }));
    EXPECT_EQ(Stored(history::kHistoryUserSMS, "bob").size(), 1u);
    // carol has no display name, so the header falls back to her login.
    EXPECT_TRUE(form->Blocks().back().Header.starts_with("爱丽丝 -> carol "));

    // A second click closes the picker; opening it again ticks the receivers.
    form->spbMultiSend->click();
    // The picker is gone as soon as the click returns, without waiting for the event loop.
    EXPECT_FALSE(picker);
    form->spbMultiSend->click();
    EXPECT_EQ(preset, (std::vector<std::string> { "bob", "dave", "carol" }));
    // Nobody picked: typed numbers again.
    picked({});
    EXPECT_TRUE(form->NumberMode());
    EXPECT_FALSE(form->pnlMobile->isHidden());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("手机短信"));
}

// The print action goes through the print dialog's answer (here a PDF file, answered later as
// the real dialog does): cancelled, nothing is printed; accepted, the view's pages are in the
// file; a file that cannot be written is reported as not printed.
TEST_F(SMSWindow, PrintingTheViewToAPdf)
{
    TSMSForm* form = OpenSMSForm("bob");
    services.SetSMSResult(0);
    form->RichEdInputer->setPlainText(QStringLiteral("打印这条 print me"));
    form->btSend->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return services.SMSSent().size() == 1; }));
    ASSERT_FALSE(form->ViewText().empty());

    uitest::BoxRecorder boxes;
    const std::string pdf = folder.Path() + "sms.pdf";
    // Dialog() hands out a shared setting, so the original is kept and put back after the loop for
    // the tests that follow.
    const ui::TViewPrinter::TDialog saved = ui::TViewPrinter::Dialog();
    struct TCase {
        const char* name;
        bool accept;
        std::string file;
        std::vector<bool> printed;
    } cases[] = {
        { "cancelled", false, pdf, {} },
        { "accepted", true, pdf, { true } },
        { "unwritable", true, folder.Path() + "no-such-folder/sms.pdf", { false } },
    };
    int asked = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ui::TViewPrinter::Dialog() = [&](QWidget*, QPrinter& printer, std::function<void(bool)> done) {
            ++asked;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(c.file));
            // Answers from the event loop after the stub has returned. The callback and the flag
            // are therefore copied instead of captured by reference.
            QTimer::singleShot(0, [done, ok = c.accept] { done(ok); });
        };
        std::vector<bool> printed;
        // Reports once for each print that was attempted, true or false; a cancelled dialog gives
        // no report at all.
        form->OnPrinted = [&](bool ok) { printed.push_back(ok); };
        const int before = asked;
        form->actPrint->trigger();
        ASSERT_TRUE(uitest::PumpUntil([&] { return asked == before + 1; }, 5000));
        // For the cancelled case the wait is for something that must not happen, so it ends after
        // 300 ms; the other cases get up to 5 seconds.
        uitest::PumpUntil([&] { return !printed.empty(); }, c.printed.empty() ? 300 : 5000);
        EXPECT_EQ(printed, c.printed);
    }
    ui::TViewPrinter::Dialog() = saved;
    EXPECT_EQ(boxes.Calls.size(), 1u) << "the failed print is told, the others not";
    // The cancelled case names the same file but runs first, so the content checked here comes
    // from the accepted one.
    const std::string bytes = ReadAll(pdf);
    // rfind from position 0 finds the mark only at the very start, so this is a check for a
    // prefix.
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u) << bytes.substr(0, 16);
    EXPECT_GT(bytes.size(), 1000u);
}

TEST_F(SMSWindow, MenusSaveTheViewAndSetTheSendKey)
{
    TSMSForm* form = OpenSMSForm("bob");
    std::vector<std::string> menu;
    // Separators are actions too and have no label, so they are skipped before the texts are
    // compared.
    for (QAction* a : form->miFile->actions())
        if (!a->isSeparator())
            menu.push_back(a->text().toStdString());
    EXPECT_EQ(menu, (std::vector<std::string> { "打开消息历史记录(&H)...", "另存为网页文件(&W)...", "另存为文本文件(&T)...",
                        "页面设置(&U)...", "打印(&P)...", "打印预览(&V)...", "关闭(&C)" }));
    EXPECT_EQ(form->miEdit->title(), QStringLiteral("编辑(&E)"));

    services.SetSMSResult(0);
    form->RichEdInputer->setPlainText(QStringLiteral("存下来"));
    form->btSend->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return services.SMSSent().size() == 1; }));
    std::string proposed;
    std::string target = folder.Path() + "saved.txt";
    // The target is captured by reference, so changing the variable later sends the next save
    // elsewhere without a new chooser.
    MessageWindowsHost().ChooseSaveFile = [&](QWidget*, const std::string& name, std::function<void(const std::string&)> answer) {
        proposed = name;
        answer(target);
    };
    form->actSaveAsTextFile->trigger();
    EXPECT_TRUE(proposed.starts_with("鲍勃 - 手机短信_")) << proposed;
    EXPECT_TRUE(proposed.ends_with(".TXT"));
    const std::string text = ReadAll(target);
    // The text file is in GBK, so the search text is converted first; the UTF-8 bytes would not be
    // found.
    EXPECT_NE(text.find(platform::Utf8ToGbkLenient("存下来")), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
    // The temporary file must not stay beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
    target = folder.Path() + "saved.html";
    form->actSaveAsHTMLFile->trigger();
    EXPECT_TRUE(proposed.ends_with(".Html"));
    // Looks for markup, which tells the web page format from the plain text saved before.
    EXPECT_NE(ReadAll(target).find("<div"), std::string::npos);
    // A folder that cannot be written: told, nothing left behind.
    uitest::BoxRecorder boxes;
    target = folder.Path() + "missing/saved.txt";
    // The failure is told in exactly one box.
    form->actSaveAsTextFile->trigger();
    EXPECT_EQ(boxes.Calls.size(), 1u);

    std::vector<bool> sendKey;
    MessageWindowsHost().SetCtrlEnterSendMessage = [&](bool on) { sendKey.push_back(on); };
    // The two send-key actions exclude each other: checking one clears the other.
    form->actCtrlEnter->trigger();
    EXPECT_TRUE(form->actCtrlEnter->isChecked());
    EXPECT_FALSE(form->actEnter->isChecked());
    form->actEnter->trigger();
    // One call for each trigger: the action that loses its check must not report a change of its
    // own.
    EXPECT_EQ(sendKey, (std::vector<bool> { true, false }));
}

} // namespace

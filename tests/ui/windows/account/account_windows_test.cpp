// The account windows end to end: the password change through the client and the loopback
// server (changed, then a login with the new password; refused; the checks before anything
// is sent; the countdown, the time-out and a late answer; closing refused while waiting), the
// update download from a real HTTP server on the loopback (done and never run nor marked
// executable, cut short, a wrong size, server gone, the closing question), the mail-check
// settings through the settings file (password enciphered, a bad port changes nothing, a
// failed save keeps what was in force), the about box and the recovery window.
#include "ui/windows/account/AboutFrm.h"
#include "ui/windows/account/AccountWindows.h"
#include "ui/windows/account/AutoUpdateFrm.h"
#include "ui/windows/account/ChangePassFrm.h"
#include "ui/windows/account/FindPasswordFrm.h"
#include "ui/windows/account/Pop3ServerFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include "core/net/TalvaneProtocol.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "platform/BackgroundWrites.h"
#include "platform/IniFile.h"
#include "store/settings/MainSettings.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/LoopbackContacts.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/TalvaneButtons.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTreeWidget>
#include <QWebEngineView>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace talvane;
using namespace talvane::windows;
namespace fs = std::filesystem;

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Binary, so that the bytes compare exactly with what a server sent. A file that cannot be opened
// reads as "", the same as an empty one.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the pending deleteLater calls now. Qt otherwise leaves them to the event loop, and a window
// could outlive the host callbacks and the fixture it uses.
void SettleDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// ---------------------------------------------------------------------------------------
// Change password
// ---------------------------------------------------------------------------------------

class ChangePassword : public ::testing::Test {
protected:
    // Logs a real client in over the loopback, so that the window has a session and a known old
    // password to work with. The script has to be in place before the login, and a failed login
    // here keeps the test body from running.
    void SetUp() override
    {
        uitest::App();
        SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
        loopback::TLoginScript script;
        loopback::TLoginAccount account;
        account.Password = "旧密码";
        script.Accounts["alice"] = account;
        login.SetScript(script);
        contacts.AttachLogin(login);
        alice.UseServer(server);
        ASSERT_EQ(alice.LoginResultType("alice", "旧密码"), rtLoginOK);
        // The window reaches the client through this callback only when it asks for it. It
        // captures the fixture, so TearDown has to empty the host again.
        AccountWindowsHost().Client = [this] { return &alice.Client(); };
    }
    void TearDown() override
    {
        // The order matters: windows are closed and really deleted first, while the client and the
        // callbacks still exist, and only then is the host emptied for the next test.
        CloseAllAccountWindows();
        SettleDeletes();
        AccountWindowsHost() = {};
        SetMessageWindowsWorkArea({});
    }
    // Fills all three fields each time, because a window that is already open is returned again
    // with whatever the last case left in it.
    TChangePassForm* Open(const char* oldPassword, const char* newPassword, const char* confirmation)
    {
        TChangePassForm* form = ShowChangePassForm();
        form->edOldPassword->setText(QString::fromUtf8(oldPassword));
        form->edPassword->setText(QString::fromUtf8(newPassword));
        form->edConfirmPassword->setText(QString::fromUtf8(confirmation));
        return form;
    }
    // A pass always takes the full wait, since only its running out shows that no password request
    // came.
    bool NothingSent() { return !server.WaitForConnection()->WaitFor(mtChangePassword, 300); }

    // The server comes first because login and contacts are built on it. Members are destroyed in
    // reverse, so the client goes before the server it is connected to.
    loopback::TLoopbackServer server;
    loopback::TLoopbackLogin login { server };
    loopback::TLoopbackContacts contacts { server };
    testsupport::TClientUnderTest alice;
};

TEST_F(ChangePassword, ChangedThenTheNewPasswordLogsIn)
{
    uitest::BoxRecorder boxes;
    // The space inside the password is deliberate: only spaces at the ends are refused, and this
    // one must reach the server and the session unchanged.
    TChangePassForm* form = Open("旧密码", "新 密码", "新 密码");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("更改登录密码"));
    EXPECT_EQ(form->edPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form->edPassword->maxLength(), 20);
    EXPECT_EQ(ShowChangePassForm(), form) << "one window";
    // Success closes the window and may delete it while events are pumped. The QPointer turns null
    // then, so the wait below tests it before calling isVisible.
    QPointer<TChangePassForm> alive(form);
    form->btOK->click();
    // Checked straight after the click, before any event is pumped: the answer cannot have been
    // taken in yet, so the window must still be waiting.
    EXPECT_FALSE(form->btOK->isEnabled());
    EXPECT_FALSE(form->btCancel->isEnabled());
    EXPECT_FALSE(form->close()) << "closing is refused while the answer is awaited";
    ASSERT_TRUE(uitest::PumpUntil([&] { return !alive || !alive->isVisible(); }, 20000));
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "密码修改成功！");
    EXPECT_EQ(boxes.Calls[0].Caption, "提示");
    EXPECT_EQ(alice.Client().Session().Password(), "新 密码");

    // The server took the new password as typed: it logs in, the old one no longer does.
    alice.Disconnect();
    // Two fresh clients, so that neither result rests on the session that made the change.
    testsupport::TClientUnderTest again, old;
    again.UseServer(server);
    EXPECT_EQ(again.LoginResultType("alice", "新 密码"), rtLoginOK);
    old.UseServer(server);
    EXPECT_NE(old.LoginResultType("alice", "旧密码"), rtLoginOK);
}

TEST_F(ChangePassword, RefusedKeepsTheWindowAndThePassword)
{
    uitest::BoxRecorder boxes;
    // A wrong old password passes the window's own checks, so this refusal has to come from the
    // server, which is why the box is waited for and not expected at once.
    TChangePassForm* form = Open("不对", "新密码", "新密码");
    form->btOK->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !boxes.Calls.empty(); }, 20000));
    EXPECT_EQ(boxes.Calls[0].Text, "未能修改密码，原密码不正确！");
    EXPECT_EQ(boxes.Calls[0].Caption, "错误");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->btOK->isEnabled());
    EXPECT_TRUE(form->btCancel->isEnabled());
    EXPECT_EQ(form->btOK->text(), QStringLiteral("确定"));
    // After a refusal the window must be ready for another try: wait ended, both buttons enabled
    // and the countdown text gone from the button.
    EXPECT_FALSE(form->Wait().Waiting());
    EXPECT_EQ(alice.Client().Session().Password(), "旧密码");
    alice.Disconnect();
    testsupport::TClientUnderTest again;
    again.UseServer(server);
    EXPECT_EQ(again.LoginResultType("alice", "旧密码"), rtLoginOK);
}

TEST_F(ChangePassword, ChecksComeBeforeAnythingIsSent)
{
    struct Case {
        const char *Old, *New, *Confirm, *Text;
    };
    // The rows also fix the order of the checks. A new password of one blank is reported as empty,
    // not as having blanks at its ends. In the fourth row the two entries differ as well, yet the
    // blanks are what is reported, so that check comes before the comparison.
    const Case cases[] = {
        { "  ", "新密码", "新密码", "原密码不能为空" },
        { "旧密码", " ", " ", "新密码不能为空" },
        { "旧密码", "新密码", "新密码2", "两次输入的密码不一致" },
        { "旧密码", " 新密码 ", "新密码", "密码的开头和结尾不能是空格" },
        { "旧密码", "新密码 ", "新密码 ", "密码的开头和结尾不能是空格" },
    };
    for (const Case& c : cases) {
        uitest::BoxRecorder boxes;
        TChangePassForm* form = Open(c.Old, c.New, c.Confirm);
        form->btOK->click();
        // No events are pumped after the click, so the box must come from within the click itself.
        ASSERT_EQ(boxes.Calls.size(), 1u) << c.Text;
        EXPECT_EQ(boxes.Calls[0].Text, c.Text);
        EXPECT_EQ(boxes.Calls[0].Caption, "错误");
        EXPECT_TRUE(form->btOK->isEnabled());
        EXPECT_FALSE(form->Wait().Waiting());
    }
    // Asked once for all the rows: a request sent by any one of them would be found on the
    // connection here.
    EXPECT_TRUE(NothingSent());
}

TEST_F(ChangePassword, CountdownTimeOutThenALateAnswerStillCloses)
{
    uitest::BoxRecorder boxes;
    TChangePassForm* form = Open("旧密码", "新密码", "新密码");
    QPointer<TChangePassForm> alive(form);
    form->btOK->click();
    // The seconds pass before the main thread takes the answer in.
    form->TimerTick();
    EXPECT_EQ(form->btOK->text(), QStringLiteral("改密码(11)"));
    // The ticks are called by hand and no events run in between, so the server's answer stays
    // untouched. The first tick showed 11, these ten bring it down to 1, and the twelfth below is
    // the time-out.
    for (int i = 0; i < 10; ++i)
        form->TimerTick();
    EXPECT_EQ(form->btOK->text(), QStringLiteral("改密码(1)"));
    EXPECT_TRUE(boxes.Calls.empty());
    form->TimerTick();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "等待服务器反馈超时");
    EXPECT_EQ(form->btOK->text(), QStringLiteral("确定"));
    EXPECT_TRUE(form->btOK->isEnabled());
    // The event loop runs here for the first time since the click, so the answer is taken in only
    // after the window has stopped waiting.
    ASSERT_TRUE(uitest::PumpUntil([&] { return !alive || !alive->isVisible(); }, 20000))
        << "the answer that came late still closes the window";
    // The last box, because the time-out message was recorded before it.
    EXPECT_EQ(boxes.Calls.back().Text, "密码修改成功！");
}

TEST_F(ChangePassword, TheClientsRefusalIsShown)
{
    // Without a connection the client turns the request down itself. The window must show that
    // text at once and not start waiting, so that it can still be closed.
    alice.Disconnect();
    uitest::BoxRecorder boxes;
    TChangePassForm* form = Open("旧密码", "新密码", "新密码");
    form->btOK->click();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, ClientTexts().MustLogin);
    EXPECT_EQ(boxes.Calls[0].Caption, "提示");
    EXPECT_TRUE(form->btOK->isEnabled());
    EXPECT_TRUE(form->close());
}

TEST_F(ChangePassword, TheEventIsReleasedWithTheWindow)
{
    TChangePassForm* form = ShowChangePassForm();
    EXPECT_TRUE(bool(alice.Client().Session().OnChangePasswordResult));
    // Deleted directly, without closing. The handler must go with the window, or the session would
    // call into a destroyed object when an answer arrives.
    delete form;
    EXPECT_FALSE(bool(alice.Client().Session().OnChangePasswordResult));
}

// ---------------------------------------------------------------------------------------
// Update window
// ---------------------------------------------------------------------------------------

class UpdateWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
        // Sends the download into this test's own folder, so that the whole content of that folder
        // can be checked afterwards.
        AccountWindowsHost().UpdateFolder = [this] { return folder.Path(); };
    }
    void TearDown() override
    {
        CloseAllAccountWindows();
        SettleDeletes();
        AccountWindowsHost() = {};
        SetMessageWindowsWorkArea({});
    }
    std::string Target() const { return folder.Path() + "ClientSetup.exe"; }
    // Files of the folder besides what the test put there.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder.Path()))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting lets the tests compare the list as a whole.
        std::sort(names.begin(), names.end());
        return names;
    }

    uitest::TempFolder folder;
    HttpTestServer http;
};

TEST_F(UpdateWindow, DownloadsShowsWhereAndNeverRunsIt)
{
    // A set-up program that leaves a mark when anything runs it.
    const std::string mark = folder.Path() + "ran";
    std::string body = "#!/bin/sh\ntouch '" + mark + "'\n";
    // The script ends with a line break, so the padding is one long shell comment and the file
    // would still run as a script. 48 * 1024 is 49152 bytes, which the window must show as 48.0
    // KB.
    body.resize(48 * 1024, '#');
    // 49152 bytes in chunks of 8192 make six pieces with a delay between them, so the download
    // does not arrive in one go.
    http.Set("/ClientSetup.exe", { .body = body, .chunkSize = 8192, .chunkDelayMs = 20 });
    TAutoUpdateForm* form = ShowAutoUpdate(http.Url("/ClientSetup.exe"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("下载更新..."));
    // The window already open is returned and the new address is dropped; the download that
    // finishes below is still the first one.
    EXPECT_EQ(ShowAutoUpdate("http://elsewhere.example/x"), form) << "a second call does nothing";
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->Download().State() != TUpdateDownload::TState::Downloading; }, 20000));
    ASSERT_EQ(form->Download().State(), TUpdateDownload::TState::Done) << form->Download().Error();
    EXPECT_EQ(ReadWhole(Target()), body);
    EXPECT_FALSE(IsMarkedExecutable(Target()));
    EXPECT_EQ(form->lblPath->text().toStdString(), Target());
    // isVisibleTo asks whether the label would show if the form does, so the result does not
    // depend on the form being on screen.
    EXPECT_TRUE(form->lblPath->isVisibleTo(form));
    EXPECT_TRUE(form->btOpenFolder->isVisibleTo(form));
    EXPECT_EQ(form->btClose->text(), QStringLiteral("关闭"));
    EXPECT_EQ(form->lblFileSize->text(), QStringLiteral("总大小:  48.0 KB"));
    EXPECT_EQ(form->lblRecved->text(), QStringLiteral("已传输:  48.0 KB"));
    EXPECT_EQ(form->ProgressBar->value(), form->ProgressBar->maximum());
    // The condition never holds, so this simply runs events for 300 ms and gives a program that
    // had been started time to leave its mark.
    uitest::PumpUntil([] { return false; }, 300);
    EXPECT_FALSE(fs::exists(mark)) << "the downloaded program was run";
    EXPECT_EQ(http.Requests().size(), 1u);
    // The list would also show the mark, had the script been run.
    EXPECT_EQ(Files(), (std::vector<std::string> { "ClientSetup.exe" })) << "no partial file left";
    // Done: closing asks nothing.
    uitest::BoxRecorder boxes;
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(boxes.Calls.empty());
}

TEST_F(UpdateWindow, FailuresLeaveTheOldFileAndNoPart)
{
    // With Dead set, no server answers and Response goes unused.
    struct Case {
        const char* Name;
        HttpTestServer::Response Response;
        bool Dead;
    };
    std::string body(20000, 'u');
    // The first row ends after 5000 of 20000 bytes. The second sends its 20000 bytes whole but
    // announces 30000, with the server's own length header switched off so that only the false one
    // is sent.
    const Case cases[] = {
        { "cut short", { .body = body, .cutAfter = 5000 }, false },
        { "wrong size", { .body = body, .headers = { "Content-Length: 30000" }, .sendLength = false }, false },
        { "not found", { .status = 404, .reason = "Not Found", .body = "no" }, false },
        { "server gone", {}, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // An older set-up file, marked executable by someone else: a failure leaves it be.
        std::ofstream(Target(), std::ios::trunc) << "old";
        fs::permissions(Target(), fs::perms(0755));
        http.Set("/setup", c.Response);
        // The dead case takes a port number that was free a moment ago, so nothing should be
        // listening there.
        const std::string url = c.Dead ? "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/setup" : http.Url("/setup");
        uitest::BoxRecorder boxes;
        QPointer<TAutoUpdateForm> form = ShowAutoUpdate(url);
        // Nobody closes the window here: a failed download has to do it by itself after its
        // message.
        ASSERT_TRUE(uitest::PumpUntil([&] { return !form || !form->isVisible(); }, 30000));
        ASSERT_EQ(boxes.Calls.size(), 1u);
        // rfind with position 0 can only match at the start, so this is a test for the prefix. The
        // next check wants more text after it.
        EXPECT_EQ(boxes.Calls[0].Text.rfind("下载更新失败  ", 0), 0u) << boxes.Calls[0].Text;
        EXPECT_GT(boxes.Calls[0].Text.size(), std::string("下载更新失败  ").size()) << "the reason is told";
        EXPECT_EQ(boxes.Calls[0].Icon, ui::TBoxIcon::Error);
        SettleDeletes();
        // Also needed for the next row: ShowAutoUpdate returns a window that is still open and
        // would not start the new download.
        EXPECT_FALSE(AutoUpdateForm());
        // The old content must survive each failure, so the received bytes may not be written
        // straight over the target.
        EXPECT_EQ(ReadWhole(Target()), "old");
        EXPECT_EQ(Files(), (std::vector<std::string> { "ClientSetup.exe" }));
    }
}

TEST_F(UpdateWindow, ClosingAsksAndCancellingKeepsTheDownload)
{
    std::string body(64 * 1024, 's');
    // 64 KB in chunks of 2048 are 32 pieces, 50 ms apart, or about 1.6 seconds. That leaves time
    // to close the window twice while the download is still running.
    http.Set("/slow", { .body = body, .chunkSize = 2048, .chunkDelayMs = 50 });
    QPointer<TAutoUpdateForm> form = ShowAutoUpdate(http.Url("/slow"));
    // Waits for the first bytes, so that the question is asked in the middle of a transfer and not
    // before it began.
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->Download().Received() > 0; }, 20000));
    // Cancel is the answer to the question whether to cancel, so it means that the download goes
    // on and the window stays.
    uitest::BoxRecorder boxes(ui::TBoxResult::Cancel);
    EXPECT_FALSE(form->close());
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "取消下载更新吗？");
    EXPECT_EQ(boxes.Calls[0].Buttons, ui::TBoxButtons::OkCancel);
    EXPECT_TRUE(form->isVisible());
    // Still being visible would not prove much; the count has to grow beyond this value to show
    // that the transfer survived the question.
    const int64_t before = form->Download().Received();
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->Download().Received() > before; }, 20000)) << "still downloading";

    boxes.Answer = ui::TBoxResult::Ok;
    form->close();
    // The deletes are run in each round, so that form turns null as soon as the window has been
    // given up.
    ASSERT_TRUE(uitest::PumpUntil([&] {
        SettleDeletes();
        return !form;
    }));
    EXPECT_FALSE(AutoUpdateForm());
    // The stopped download reports nowhere and leaves nothing.
    EXPECT_TRUE(uitest::PumpUntil([&] { return Files().empty(); }));
    // Another half second of events, in case something of the stopped download still writes to the
    // folder; the checks are then made again.
    uitest::PumpUntil([] { return false; }, 500);
    EXPECT_FALSE(fs::exists(Target()));
    EXPECT_TRUE(Files().empty());
}

// ---------------------------------------------------------------------------------------
// Mail-check settings
// ---------------------------------------------------------------------------------------

class MailCheckSettings : public ::testing::Test {
protected:
    // Saves known settings to a real file first, so that the tests can compare both the values in
    // memory and the file before and after. The host callbacks stand in for the program: one hands
    // out the current values, the other takes the edited ones and saves them.
    void SetUp() override
    {
        uitest::App();
        SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
        settings = std::make_unique<settings::TMainSettings>(folder.Path(), "machine-key");
        settings->LoadDefaultConfig();
        settings->Default.POP3Server = "pop.example.org";
        settings->Default.POP3Port = 110;
        settings->Default.POP3User = "alice";
        settings->Default.POP3Pass = "mailpass";
        settings->Default.POP3PostFields = "u=[%LoginName%]";
        settings->SaveDefaultConfig();
        AccountWindowsHost().MailSettings = [this] { return settings->Default; };
        AccountWindowsHost().SaveMailSettings = [this](const settings::TDefaultConfig& c) {
            // Thrown before anything is assigned, so a failed save leaves the settings in memory
            // as well as the file untouched. The message has to turn up in the window's box.
            if (failSave)
                throw std::runtime_error("disk full");
            settings->Default = c;
            settings->SaveDefaultConfig();
        };
    }
    void TearDown() override
    {
        CloseAllAccountWindows();
        SettleDeletes();
        AccountWindowsHost() = {};
        SetMessageWindowsWorkArea({});
    }
    // Reads the file through a second object with the same key, so the values come from the disk
    // and not from the settings in memory.
    settings::TDefaultConfig Reloaded() const
    {
        settings::TMainSettings again(folder.Path(), "machine-key");
        again.LoadDefaultConfig();
        return again.Default;
    }
    std::string FileText() const
    {
        // Saving goes through background writes; without the flush the file could be read before
        // the last save has reached it.
        platform::FlushWrites();
        return ReadWhole(folder.Path() + "DefaultConfig.XML");
    }

    // Declared before the settings, so that the folder is removed only after the object that
    // writes into it is gone.
    uitest::TempFolder folder;
    std::unique_ptr<settings::TMainSettings> settings;
    bool failSave = false;
};

TEST_F(MailCheckSettings, ReadEditedAndWrittenWithThePasswordEnciphered)
{
    int saved = 0;
    TPop3ServerForm* form = ShowPop3ServerForm(nullptr, [&] { ++saved; });
    EXPECT_EQ(form->windowTitle(), QStringLiteral("POP3 邮件检测设置"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("pop.example.org"));
    EXPECT_EQ(form->Edit2->text(), QStringLiteral("110"));
    EXPECT_EQ(form->Edit4->echoMode(), QLineEdit::Password) << "the password shows as stars";
    EXPECT_EQ(form->Edit4->text(), QStringLiteral("mailpass"));
    EXPECT_TRUE(form->rbGet->isChecked());
    // The fields only matter for POST, so the list is disabled under GET, yet the saved entry must
    // still be loaded or saving would lose it.
    EXPECT_FALSE(form->lvPostFields->isEnabled());
    EXPECT_EQ(form->lvPostFields->topLevelItemCount(), 1) << "kept with GET ticked";

    form->rbPost->setChecked(true);
    EXPECT_TRUE(form->lvPostFields->isEnabled());
    EXPECT_TRUE(form->btAdd->isEnabled());
    {
        // Two equals signs make the entry ambiguous: it is refused with a message and no row is
        // added.
        uitest::InputRecorder input(std::string("a=b=c"));
        uitest::BoxRecorder boxes;
        form->btAdd->click();
        ASSERT_EQ(boxes.Calls.size(), 1u);
        EXPECT_EQ(boxes.Calls[0].Text, "格式输入错误,正确的格式为：PostFieldName=PostFieldValue");
        ASSERT_EQ(input.Calls.size(), 1u);
        EXPECT_EQ(input.Calls[0].Caption, "添加POST字段");
        EXPECT_EQ(input.Calls[0].Prompt, "格式为：PostFieldName=PostFieldValue");
        // The blanks around this entry must be trimmed away, and an empty value, as in the next
        // one, is allowed. With the row from the file and the refused entry that makes 1 + 0 + 1 +
        // 1 = 3 rows.
        input.Answer = std::string(" p=[%Password%] ");
        form->btAdd->click();
        input.Answer = std::string("empty=");
        form->btAdd->click();
    }
    EXPECT_EQ(form->lvPostFields->topLevelItemCount(), 3);
    form->Edit1->setText(QStringLiteral("pop.new.example"));
    form->Edit2->setText(QStringLiteral("995"));
    form->Edit4->setText(QStringLiteral("新的 密码"));
    form->btOK->click();
    EXPECT_EQ(saved, 1);
    EXPECT_FALSE(Pop3ServerForm() && Pop3ServerForm()->isVisible());

    const settings::TDefaultConfig r = Reloaded();
    EXPECT_EQ(r.POP3Server, "pop.new.example");
    EXPECT_EQ(r.POP3Port, 995);
    EXPECT_EQ(r.POP3Pass, "新的 密码");
    EXPECT_EQ(r.POP3NavigateType, 1);
    // The rows are joined with commas in list order, the loaded one first.
    EXPECT_EQ(r.POP3PostFields, "u=[%LoginName%],p=[%Password%],empty=");
    const std::string file = FileText();
    // Neither the old password nor the first part of the new one may be readable in the file,
    // although Reloaded gets the new one back.
    EXPECT_EQ(file.find("mailpass"), std::string::npos);
    EXPECT_EQ(file.find("新的"), std::string::npos) << "no password in the clear";
}

TEST_F(MailCheckSettings, ABadPortOrAFailedSaveChangesNothing)
{
    const std::string fileBefore = FileText();
    const settings::TDefaultConfig before = settings->Default;
    int saved = 0;
    TPop3ServerForm* form = ShowPop3ServerForm(nullptr, [&] { ++saved; });
    form->Edit1->setText(QStringLiteral("pop.other.example"));
    // The last character is the letter O, not a zero, so the port is not a number.
    form->Edit2->setText(QStringLiteral("11O"));
    {
        uitest::BoxRecorder boxes;
        form->btOK->click();
        ASSERT_EQ(boxes.Calls.size(), 1u);
        EXPECT_EQ(boxes.Calls[0].Text, "POP3 邮件服务器端口必须为数字！");
    }
    EXPECT_TRUE(form->isVisible());
    // The server name was edited too, so this fails if any field is taken over before the port has
    // been checked.
    EXPECT_EQ(settings->Default, before) << "not even the server name";

    // A valid port now, so that the click gets past the check and reaches the save that fails.
    form->Edit2->setText(QStringLiteral("995"));
    failSave = true;
    {
        uitest::BoxRecorder boxes;
        form->btOK->click();
        ASSERT_EQ(boxes.Calls.size(), 1u);
        EXPECT_EQ(boxes.Calls[0].Text, "设置未能保存：disk full");
    }
    EXPECT_TRUE(form->isVisible());
    // The callback given to ShowPop3ServerForm is for successful saves only.
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(settings->Default, before);
    EXPECT_EQ(FileText(), fileBefore);

    // Cancelling must drop the edits that the failed save left in the fields.
    form->btCancel->click();
    EXPECT_EQ(settings->Default, before);
    EXPECT_EQ(FileText(), fileBefore);
}

// ---------------------------------------------------------------------------------------
// About box, recovery window, texts
// ---------------------------------------------------------------------------------------

TEST(AboutBox, LoggedOutThenLoggedIn)
{
    // There is no fixture here, so the test sets up the host itself and clears it at the end; its
    // callbacks refer to local objects.
    uitest::App();
    SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
    loopback::TLoopbackServer server;
    loopback::TLoopbackContacts contacts(server);
    testsupport::TClientUnderTest alice;
    AccountWindowsHost().Client = [&] { return &alice.Client(); };
    AccountWindowsHost().ApplicationTitle = [] { return std::string("Ostrelo"); };

    TAboutForm* form = ShowAboutForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("关于"));
    // The build's project version, in four parts.
    std::string version = TALVANE_PROJECT_VERSION;
    for (size_t parts = 1 + std::count(version.begin(), version.end(), '.'); parts < 4; ++parts)
        version += ".0";
    EXPECT_EQ(form->LblVersion->text(), QStringLiteral("Ostrelo 版本号：") + QString::fromStdString(version));
    EXPECT_NE(version, "0.0.0.0");
    EXPECT_EQ(form->Label2->text(), QStringLiteral("未登录"));
    // Deleted so that the next call builds a new window, which has to read the state after the
    // login.
    delete form;

    ASSERT_TRUE(alice.StartSession(server, "alice"));
    // Markup on purpose: the label must show the tags as plain characters.
    alice.Client().Session().VersionCaption = "<b>服务器</b> 说明";
    form = ShowAboutForm();
    EXPECT_EQ(form->LblVersion->text(), QStringLiteral("Ostrelo 版本号：") + QString::fromStdString(version));
    EXPECT_EQ(form->Label2->text(), QStringLiteral("<b>服务器</b> 说明"));
    EXPECT_EQ(form->Label2->textFormat(), Qt::PlainText) << "the server's text is shown, not read as markup";
    delete form;
    AccountWindowsHost() = {};
    SetMessageWindowsWorkArea({});
}

TEST(RecoveryWindow, ResetPageAddress)
{
    struct Case {
        const char* Server;
        const char* Page;
    };
    // The slash before the path is added only where the address lacks one, so the first two rows
    // give the same form of address. Only http and https are accepted here: other schemes, a bare
    // host name and an empty address give no page.
    const Case cases[] = {
        { "http://www.ostrelo.net/", "http://www.ostrelo.net/ResetPassword/Default.aspx" },
        { "https://im.example.org", "https://im.example.org/ResetPassword/Default.aspx" },
        { "", "" },
        { "file:///etc/", "" },
        { "javascript:alert(1)", "" },
        { "www.example.org", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PasswordResetPage(c.Server), c.Page) << c.Server;

    uitest::App();
    TFindPasswordForm* form = ShowFindPasswordForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("找回密码"));
    // No operator address is set in the host, so the window must come up without creating a web
    // view and say so in the status strip.
    EXPECT_EQ(form->WebBrowser1, nullptr) << "no page, no web engine";
    EXPECT_EQ(form->Panel1->text(), QStringLiteral(" 未设置找回密码的网页地址"));
    EXPECT_EQ(ShowFindPasswordForm(), form);
    delete form;
}

// The reset page comes from the operator's server: the address under the pointer shows in the
// status strip, the form typed into the page reaches the server, and its answer is shown.
TEST(RecoveryWindow, TheResetPageTakesTheTypedFormToTheServerAndShowsItsAnswer)
{
    // This test loads a real page, so it needs the application prepared for the web engine and not
    // the plain one from App.
    uitest::WebApp();
    HttpTestServer http;
    const std::vector<std::string> html { "Content-Type: text/html; charset=utf-8" };
    // Everything is placed at fixed positions so that the pointer can hit it: the field covers x
    // 10 to 210 and y 10 to 40, and the link starts at 10, 100. The action is a relative address,
    // so the form goes to Sent.aspx in the same folder as the page.
    http.Set("/ResetPassword/Default.aspx",
        { .body = "<html><body style='margin:0'><form action='Sent.aspx' method='get'>"
                  "<input name='login' autofocus style='position:absolute;left:10px;top:10px;width:200px;height:30px'>"
                  "</form><a href='/help' style='position:absolute;left:10px;top:100px;font-size:30px'>help</a>"
                  "</body></html>",
            .headers = html });
    http.Set("/ResetPassword/Sent.aspx?login=neo42",
        { .body = "<html><head><title>sent</title></head><body>sent</body></html>", .headers = html });
    AccountWindowsHost().OperatorWebServer = [&] { return http.Url("/"); };
    TFindPasswordForm* form = ShowFindPasswordForm();
    ASSERT_TRUE(form->WebBrowser1);
    form->show();
    // Compares the start of each recorded request. The callers end the line with a blank, so a
    // longer address that merely begins the same does not match.
    auto asked = [&](const std::string& line) {
        for (const std::string& head : http.Requests())
            if (head.starts_with(line))
                return true;
        return false;
    };
    bool loaded = false;
    QObject::connect(form->WebBrowser1, &QWebEngineView::loadFinished, form, [&](bool ok) { loaded = ok; });
    ASSERT_TRUE(uitest::PumpUntil([&] { return loaded; }, 20000));
    EXPECT_TRUE(asked("GET /ResetPassword/Default.aspx "));
    // The web view takes its input through this inner widget; mouse and key events sent to the
    // view itself would not reach the page.
    QWidget* surface = form->WebBrowser1->focusProxy();
    ASSERT_TRUE(surface);

    // The pointer moves over the link until the page has laid it out.
    int step = 0;
    // x runs through 31, 32, 33, 30, so each round is a real movement and the page gets another
    // chance to notice the link. The strip shows the resolved address after a blank.
    EXPECT_TRUE(uitest::PumpUntil([&] {
        QTest::mouseMove(surface, QPoint(30 + ++step % 4, 120));
        return form->Panel1->text().toStdString() == " " + http.Url("/help");
    }, 10000)) << form->Panel1->text().toStdString();

    // The point lies inside the field, so the click gives it the focus.
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(100, 25));
    // The page handles the click outside this thread; the pause lets the focus settle, so that the
    // first letters are not lost.
    uitest::PumpUntil([] { return false; }, 200);
    QTest::keyClicks(surface, "neo42");
    // Return submits the form, as it has a single text field.
    QTest::keyClick(surface, Qt::Key_Return);
    ASSERT_TRUE(uitest::PumpUntil([&] { return asked("GET /ResetPassword/Sent.aspx?login=neo42 "); }, 20000));
    // Seeing the request is not enough: the title changes only once the server's answer has been
    // loaded into the view.
    EXPECT_TRUE(uitest::PumpUntil([&] { return form->WebBrowser1->title() == QStringLiteral("sent"); }, 20000))
        << form->WebBrowser1->title().toStdString();
    // The window goes first, while the local server and the callback that refers to it still
    // exist.
    delete form;
    AccountWindowsHost() = {};
}

// Each window class lists the keys it looks up, and this holds those lists against the language
// file, so a key added to a window without its entry in the file fails here. The keys of TMainForm
// are written out by hand.
TEST(AccountTexts, EveryKeyIsInTheLanguageFile)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(uitest::SourceFolder() + "dist/Languages/CHT.ini"));
    const std::pair<const char*, std::vector<std::string>> sections[] = {
        { "TChangePassForm", TChangePassForm::TextKeys() },
        { "TPop3ServerForm", TPop3ServerForm::TextKeys() },
        { "TFindPasswordForm", TFindPasswordForm::TextKeys() },
        { "TAutoUpdateForm", TAutoUpdateForm::TextKeys() },
        { "TAboutForm", TAboutForm::TextKeys() },
        { "TMainForm", { "StrHint", "StrError", "StrConfirm", "Application.Title" } },
    };
    // EXPECT and not ASSERT, so one run names all the missing keys.
    for (const auto& [section, keys] : sections)
        for (const std::string& key : keys)
            EXPECT_TRUE(file.HasKey(section, key)) << section << "." << key;
}

} // namespace

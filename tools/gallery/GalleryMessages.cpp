// The message windows: the alerts, a system message (loading, with details, pop-up), the
// short-message window (to a friend with results, typed numbers, multi-send, its menus, logged out) and the message
// manager (a user's page with its preview, the system messages, a search under way), each in
// every skin, over a history file of its own.
#include "tools/gallery/Gallery.h"

#include "core/disk/TalvaneNetWorkDiskTree.h"
#include "core/session/ClientStateForTests.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/session/TalvaneClient.h"
#include "store/history/TalvaneDBHistory.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/messages/AlertFrm.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/MessagesManagerFrm.h"
#include "ui/windows/messages/SMSFrm.h"
#include "ui/windows/messages/SystemMessageFrm.h"
#include "ui/conversation/ChatView.h"

#include <QDir>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include <filesystem>

#include <unistd.h>

using namespace talvane;
using namespace talvane::history;
using namespace talvane::windows;

namespace {

// Stages the message windows on made-up users and messages and saves pictures of them in each
// skin. The windows get their data from global hooks: UseSkin sets the look, and Host points the
// lookups at a client and a history that live on the page's stack. A page sets the program folder
// and work area, opens its windows, pumps events where they need time, saves them and closes them.
// The hooks hold raw pointers, so windows must be gone before their client or history is, and each
// page clears the hooks at its end.
void UseSkin(const QString& skin)
{
    // The provider is called later, so it keeps its own copy of skin. Skin Vista asks for the look
    // VistaMainForm.
    ui::SetMainFormLookProvider([skin] {
        ui::TMainFormLook look;
        look.SkinName = skin.toStdString() + "MainForm";
        return look;
    });
}

// A client with the own user and one friend, not connected.
struct TGalleryClient {
    TTalvaneClient client;
    // With false the login name is still 10001, but the friend list holds 10002 alone and no own
    // user; the logged-out picture rests on this.
    TGalleryClient(bool withOwnUser = true)
    {
        TClientStateForTests::SetLoginName(client, "10001");
        if (withOwnUser) {
            auto me = std::make_unique<TTalvaneUser>("10001", &client);
            me->DisplayName = "张三";
            me->LoginState = stOnline;
            // The key is given apart from the user's own login and must match it, since FindUser
            // searches the list by login. Ownership passes to the list.
            TClientStateForTests::Friends(client).Add("10001", std::move(me));
        }
        auto friendUser = std::make_unique<TTalvaneUser>("10002", &client);
        friendUser->DisplayName = "李四";
        friendUser->Mobile = "13911112222";
        friendUser->LoginState = stOnline;
        friendUser->Watchword = "今天天气不错";
        TClientStateForTests::Friends(client).Add("10002", std::move(friendUser));
    }
};

void Host(TTalvaneClient* client, history::TTalvaneDBHistory* history)
{
    TMessageWindowsHost& host = MessageWindowsHost();
    // Wipes whatever an earlier call left, so functions not set below go back to their defaults.
    // Anything more a page needs must be set after Host.
    host = {};
    host.Client = [client] { return client; };
    host.History = [history] { return history; };
    // Not connected: the users come from the friend list itself.
    host.FindUser = [client](const std::string& login) { return client->Contacts().Friends().Find(login); };
    host.ContactListReady = [] { return true; };
    host.AllowURL = [] { return true; };
    host.MakeWebView = talvane::conversation::MakeMessageWebView;
}

} // namespace

TALVANE_GALLERY_PAGE(TNotifyAlertForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    TGalleryClient c;
    Host(&c.client, nullptr);
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
    for (const QString& skin : gallery.Skins()) {
        UseSkin(skin);
        // Neither alert has a parent or is deleted here; taking them down is left to
        // CloseAllAlerts at the end of the round.
        auto* notify = new TNotifyAlertForm(nullptr, "您已被管理员加入群“项目组”。");
        gallery.SaveWindow(*notify, QStringLiteral("TNotifyAlertForm-%1-normal").arg(skin));
        auto* online = new TOnlineOfflineAlertForm(nullptr);
        // 10002 is the friend that TGalleryClient adds, and Host has to run first for the lookup
        // to reach that client.
        online->SetUser(*FindMessageUser("10002"));
        online->SetOffline(false);
        gallery.SaveWindow(*online, QStringLiteral("TOnlineOfflineAlertForm-%1-online").arg(skin));
        online->SetOffline(true);
        gallery.SaveWindow(*online, QStringLiteral("TOnlineOfflineAlertForm-%1-offline").arg(skin));
        CloseAllAlerts();
    }
    ui::SetMainFormLookProvider({});
    SetMessageWindowsWorkArea({});
    MessageWindowsHost() = {};
}

TALVANE_GALLERY_PAGE(TSystemMessageForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
    // The message shows in the program's web view.
    MessageWindowsHost().MakeWebView = talvane::conversation::MakeMessageWebView;
    for (const QString& skin : gallery.Skins()) {
        UseSkin(skin);
        TSystemMessageArgs a;
        a.Key = "1";
        a.PositionType = 0;
        a.Width = 353;
        a.Height = 230;
        a.Title = "系统维护通知";
        a.Content = "<p>尊敬的用户：</p><p>服务器将于<b>今晚 22:00</b> 至 23:00 进行维护，期间可能无法登录。</p>";
        a.Url = "http://example.com/notice";
        TSystemMessageForm* f = ShowSystemMessage(a);
        // Saved ahead of the wait for Loading() to end; after that wait this state could no longer
        // be pictured.
        gallery.SaveWindow(*f, QStringLiteral("TSystemMessageForm-%1-loading").arg(skin));
        gallery::PumpUntil([f] { return !f->Loading(); }, 30000);
        gallery::PumpFor(800);
        f->SetPreviewActive(true);
        gallery.SaveWindow(*f, QStringLiteral("TSystemMessageForm-%1-details").arg(skin));
        // The arguments are reused: the size stays 353 by 230, and the new key sets this message
        // apart from the first, which has not been closed yet.
        a.Key = "2";
        a.PositionType = 1;
        a.Url.clear();
        a.Title = "好友上线提醒";
        a.Content = "<p>您有 3 条新的系统公告，请在消息管理器中查看。</p>";
        TSystemMessageForm* p = ShowSystemMessage(a);
        gallery::PumpUntil([p] { return !p->Loading(); }, 30000);
        gallery::PumpFor(800);
        gallery.SaveWindow(*p, QStringLiteral("TSystemMessageForm-%1-popup").arg(skin));
        CloseAllSystemMessageForms();
    }
    ui::SetMainFormLookProvider({});
    SetMessageWindowsWorkArea({});
    MessageWindowsHost() = {};
}

TALVANE_GALLERY_PAGE(TSMSForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
    // TDateTime counts days, so now - 0.01 below is 14.4 minutes ago.
    const TDateTime now = NowAsDateTime();
    for (const QString& skin : gallery.Skins()) {
        UseSkin(skin);
        // A new client for each skin, because 10003 is added further down and would otherwise
        // already be a friend when the next skin starts.
        TGalleryClient c;
        Host(&c.client, nullptr);
        TSMSForm* form = OpenSMSForm("10002");
        form->resize(460, 420);
        form->ShowUnreadSMS({ { "10002", "13911112222", "晚上一起吃饭吗？", now - 0.01 } });
        form->RichEdInputer->setPlainText(QStringLiteral("好的，七点见。"));
        form->SetPreviewActive(true);
        gallery::PumpUntil([form] { return form->IsViewReady(); }, 30000);
        gallery::PumpFor(800);
        gallery.SaveWindow(*form, QStringLiteral("TSMSForm-%1-friend").arg(skin));
        TSMSForm* numbers = OpenSMSForm("");
        numbers->edMobiles->setText(QStringLiteral("13800000000,13900000000"));
        // 150 copies of one Chinese character give the input box a long text with no spaces in it.
        numbers->RichEdInputer->setPlainText(QString(150, QChar(0x4F60)));
        numbers->SetPreviewActive(true);
        gallery::PumpFor(100);
        gallery.SaveWindow(*numbers, QStringLiteral("TSMSForm-%1-numbers").arg(skin));
        // Multi-send to three picked users, one of them offline.
        auto third = std::make_unique<TTalvaneUser>("10003", &c.client);
        // LoginState is left as the constructor sets it, unlike the two users of TGalleryClient,
        // which are set to stOnline.
        third->DisplayName = "王五";
        third->Mobile = "13700000000";
        // The user has to be in the list before SetReceivers, which is handed nothing but logins.
        TClientStateForTests::Friends(c.client).Add("10003", std::move(third));
        // The window of the typed numbers is reused and switched to picked users; the own user,
        // 10001, is among them.
        numbers->SetReceivers({ "10002", "10003", "10001" });
        numbers->resize(560, 420);
        gallery::PumpFor(100);
        gallery.SaveWindow(*numbers, QStringLiteral("TSMSForm-%1-multisend").arg(skin));
        for (QMenu* menu : { form->miFile, form->miEdit, form->ppForWebBrowser, form->ppForInputer, form->ppUserItemRightMenu })
            gallery.SaveWidget(*menu, QStringLiteral("TSMSForm-%1-menu-").arg(skin) + menu->objectName());
        // Comes before Host is pointed at the other client, since the open windows were set up on
        // c.
        CloseAllSMSForms();
        TGalleryClient loggedOut(false);
        Host(&loggedOut.client, nullptr);
        TSMSForm* offline = OpenSMSForm("10002");
        offline->SetPreviewActive(true);
        gallery::PumpFor(100);
        gallery.SaveWindow(*offline, QStringLiteral("TSMSForm-%1-loggedout").arg(skin));
        CloseAllSMSForms();
    }
    ui::SetMainFormLookProvider({});
    SetMessageWindowsWorkArea({});
    MessageWindowsHost() = {};
}

TALVANE_GALLERY_PAGE(TMessagesManagerForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 960, 620));
    // The process id keeps two runs at the same time from sharing one folder, which the first to
    // end would remove.
    const std::string folder = QDir::tempPath().toStdString() + "/talvane-gallery-history-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    TGalleryClient c;
    history::TTalvaneDBHistory history;
    history.Open(folder + "/MessageHistory.DAT", "10001");
    // Two days back, so that the latest messages, placed a day and 59 minutes after it, still lie
    // in the past.
    const TDateTime t0 = NowAsDateTime() - 2;
    const char* lines[] = { "明天的会议几点开始？", "上午十点，在三楼会议室。", "好的，我会准时到。", "记得带上项目报告。",
        "没问题 [IMG:0123456789abcdef0123456789abcdef]" };
    // Odd and even messages swap the two logins, one minute apart (a day has 1440), and the five
    // texts repeat. Message 7 passes 10002 first and 10001 second, with lines[2], at t0 plus 7
    // minutes.
    for (int i = 0; i < 25; ++i)
        history.AddMessage(-1, i % 2 ? "10002" : "10001", i % 2 ? "10001" : "10002", t0 + i / 1440.0,
            "\"宋体\", 10, [], [clNavy]", lines[i % 5]);
    history.AddSMSMessage("10001", "10002", history::kHistoryUserSMS, "短信：到了给我打电话 -- 张三(可直接回复)", t0 + 0.5);
    // Of the two system messages, this one carries a text and no address, the next an address and
    // no text.
    history.AddSystemMessage(7, 0, 1, 0, 0, 300, 200, "系统维护通知", "<b>今晚</b>维护", "", 0);
    history.AddSystemMessage(8, 2, 0, 0, 0, 300, 200, "新版本发布", "", "http://example.com", 0);
    // Each of these 60 texts contains the word searched for below, as do 10 of the 25 above
    // (lines[0] and lines[1], five times each), so the history holds 70 chat messages with it.
    for (int i = 0; i < 60; ++i)
        history.AddMessage(-1, "10002", "10001", t0 + 1 + i / 1440.0, "\"宋体\", 10, [], [clNavy]", "会议纪要第 " + std::to_string(i + 1) + " 条");
    // Host clears the whole structure, so FriendGroups has to be set after it.
    Host(&c.client, &history);
    // A custom group of the friends' pages.
    MessageWindowsHost().FriendGroups = [] {
        return std::vector<std::pair<std::string, std::vector<std::string>>> { { "项目组", { "10002" } } };
    };
    for (const QString& skin : gallery.Skins()) {
        UseSkin(skin);
        TMessagesManagerForm* form = ShowMessagesManager();
        form->SelectUser("10002");
        // Row 1 exists only with two rows or more; with fewer, the selection stays as SelectUser
        // left it.
        if (form->lvContents->topLevelItemCount() > 1)
            form->lvContents->setCurrentItem(form->lvContents->topLevelItem(1));
        form->SetPreviewActive(true);
        gallery::PumpFor(100);
        gallery.SaveWindow(*form, QStringLiteral("TMessagesManagerForm-%1-user").arg(skin));
        // Counted from the end: with 5 top-level rows this takes index 3. Rows added above do not
        // matter, but a new one below would shift the choice.
        form->tvSenders->setCurrentItem(form->tvSenders->topLevelItem(form->tvSenders->topLevelItemCount() - 2));
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TMessagesManagerForm-%1-system").arg(skin));
        form->edKeyword->setText(QStringLiteral("会议"));
        form->Search();
        // The waiting window has to be saved here, before events are pumped until the search is
        // over.
        gallery.SaveWidget(*form->ProcessingForm, QStringLiteral("TMessagesManagerForm-%1-pleasewait").arg(skin));
        gallery::PumpUntil([form] { return !form->Searching(); }, 5000);
        gallery.SaveWindow(*form, QStringLiteral("TMessagesManagerForm-%1-search").arg(skin));
        form->NextPage();
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TMessagesManagerForm-%1-search-page2").arg(skin));
        // Gone before the next skin opens its own manager, and before the history it reads is
        // closed.
        delete form;
    }
    // Closed first, because the history file lies in the folder that is removed next.
    history.Close();
    std::filesystem::remove_all(folder);
    ui::SetMainFormLookProvider({});
    SetMessageWindowsWorkArea({});
    // Drops the functions that point at c and history, which both end with this page.
    MessageWindowsHost() = {};
}

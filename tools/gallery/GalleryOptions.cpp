// The options window: every page of a session (the own user, a few web tabs and business-trip
// texts, a custom hot key, an HTTP proxy), and the first page without a session, in every skin.
#include "tools/gallery/Gallery.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/net/TalvaneProxy.h"
#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/users/TalvaneUser.h"
#include "store/settings/MainSettings.h"
#include "ui/controls/MyInputBox.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/options/OptionsFrm.h"
#include "ui/windows/options/OptionsWindows.h"

#include <QTreeWidget>

using namespace talvane;
using namespace talvane::windows;

namespace {

// Saves pictures of the options window in each skin: its pages with a session, then the first and
// the connection page without one. TOptionsGalleryState fills the client and settings once, and
// the window reaches them through the functions set in OptionsWindowsHost. The same state serves
// both cases, so LoggedIn alone tells them apart and is set before a form opens. The names here
// are indexed by page number and go into the file names, so they must follow the order of the
// window's pages and number at least kOptionsPageCount; index 6 is connection.
const char* const kOptionsGalleryPages[] = { "personal", "general", "hints", "files", "update", "safety", "connection",
    "card", "hotkeys", "window", "webtabs", "trip", "addfriend" };

struct TOptionsGalleryState {
    TTalvaneClient client;
    settings::TMainSettings settings { GetProgramFolder(), "gallery" };
    TOptionsGalleryState()
    {
        TClientStateForTests::SetLoginName(client, "10001");
        auto me = std::make_unique<TTalvaneUser>("10001", &client);
        me->DisplayName = "张三";
        me->Watchword = "努力工作，天天向上";
        me->TrueName = "张三丰";
        me->Company = "星河科技有限公司";
        me->Branch = "研发部";
        me->Duty = "高级工程师";
        me->Calling = "软件";
        me->Country = "中国";
        me->Province = "浙江";
        me->City = "杭州";
        me->Tel = "0571-88886666";
        me->Mobile = "13911112222";
        me->Email = "zhangsan@example.com";
        me->Age = 32;
        me->Sex = 0;
        me->Intro = "喜欢读书和旅行。";
        TClientStateForTests::Friends(client).Add("10001", std::move(me));
        client.Services().MyOfflineAutoResponse = "出差到上海，下周一回来";
        client.Services().MyOfflineAutoResponseEnabled = true;
        client.Contacts().AddFriendMode = amByQuestion;
        client.Contacts().AddFriendQuestion = "我的公司名字？";
        client.Contacts().AddFriendAnswer = "星河";
        client.Services().WebSearchEnabled = true;
        // The handler is taken out while the proxy values are set one by one and then put back, so
        // it does not run on a half-filled proxy. Moving from it does not promise to leave it
        // empty, hence the nullptr.
        auto onChange = std::move(client.Proxy().OnChange);
        client.Proxy().OnChange = nullptr;
        client.Proxy().SetProxyType(ptHttp);
        client.Proxy().SetAddress("proxy.example.com");
        client.Proxy().SetPort(8080);
        client.Proxy().SetUsername("zhangsan");
        client.Proxy().SetPassword("secret");
        client.Proxy().OnChange = std::move(onChange);
        settings.HotKeys.ReadMessage = 'X';
        settings.HotKeys.CopyScreen = 'Q';
        settings.OfflineAutoResponse.Texts = { "出差到北京，有事请打手机", "在客户现场，稍后回复" };
        settings.ReceiveFile.RecvFileDir = "/home/zhangsan/接收的文件/";
        settings.ReceiveFile.CacheDir = "/home/zhangsan/.cache/ostrelo/";
        settings::TWebPanel mail;
        mail.Name = "企业邮箱";
        mail.URL = "https://mail.example.com/";
        mail.UserIMLoginName = mail.UserIMPassword = true;
        // Stores a heap copy, so mail itself stays whole and its Name can serve as the key in the
        // same call.
        settings.WebPanels.Add(mail.Name, std::make_unique<settings::TWebPanel>(mail));
        settings::TWebPanel news;
        news.Name = "公司新闻";
        // This tab covers the other settings: custom, not shown, and with no URL given.
        news.ISCustomWebPanel = true;
        news.Show = false;
        news.AutoExplorer = true;
        settings.WebPanels.Add(news.Name, std::make_unique<settings::TWebPanel>(news));
    }
};

void UseOptionsSkin(const QString& skin)
{
    // Keeps a copy of skin, as the provider is still in place after this call returns.
    ui::SetMainFormLookProvider([skin] {
        ui::TMainFormLook look;
        look.SkinName = skin.toStdString() + "MainForm";
        return look;
    });
}

} // namespace

TALVANE_GALLERY_PAGE(TOptionsForm)
{
    // Has to outlive the functions below, which hold references to it; the host is cleared before
    // this goes out of scope.
    TOptionsGalleryState state;
    TOptionsWindowsHost& host = OptionsWindowsHost();
    host.Client = [&state] { return &state.client; };
    host.Settings = [&state] { return &state.settings; };
    host.ApplicationTitle = [] { return std::string("Ostrelo"); };
    for (const QString& skin : gallery.Skins()) {
        UseOptionsSkin(skin);
        // Set again for each skin, because the previous round ended with false.
        host.LoggedIn = [] { return true; };
        TOptionsForm* form = ShowOptionsForm(0);
        for (int page = 0; page < options::kOptionsPageCount; ++page) {
            form->ShowPage(page);
            gallery::Settle();
            gallery.SaveWindow(*form, QStringLiteral("TOptionsForm-%1-%2").arg(skin, kOptionsGalleryPages[page]));
        }
        // Removed before LoggedIn changes, so the logged-out pictures come from a form opened in
        // that state.
        delete form;
        host.LoggedIn = [] { return false; };
        TOptionsForm* logout = ShowOptionsForm(0);
        gallery.SaveWindow(*logout, QStringLiteral("TOptionsForm-%1-personal-loggedout").arg(skin));
        logout->ShowPage(6);
        gallery.SaveWindow(*logout, QStringLiteral("TOptionsForm-%1-connection-loggedout").arg(skin));
        delete logout;
    }
    OptionsWindowsHost() = {};
}

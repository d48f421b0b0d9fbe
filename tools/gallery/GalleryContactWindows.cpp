// The contact windows: the user picker beside the add-user window, the add-friend window (a
// note, a question to answer, joining a team), the user information window (a friend with a
// card, a stranger not yet known, oneself), the user search (its start page and a page of
// results) and the incoming request windows (a friend, a team), each in every skin.
#include "tools/gallery/Gallery.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/contacts/AddFriendFrm.h"
#include "ui/windows/contacts/AddFriendRequestFrm.h"
#include "ui/windows/contacts/AddUserFrm.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/SearchFrm.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/windows/contacts/UserPickerFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTreeWidget>

using namespace talvane;
using namespace talvane::windows;

namespace {

void UseContactSkin(const QString& skin)
{
    ui::SetMainFormLookProvider([skin] {
        ui::TMainFormLook look;
        look.SkinName = skin.toStdString() + "MainForm";
        return look;
    });
}

// A client with the own user, a few friends in two custom groups and a stranger, not connected.
struct TContactGalleryClient {
    TTalvaneClient client;
    TContactGalleryClient()
    {
        TClientStateForTests::SetLoginName(client, "10001");
        struct P {
            const char* login;
            const char* name;
            uint8_t state;
            const char* watchword;
        } people[] = { { "10001", "张三", stOnline, "努力工作" }, { "10002", "李四", stOnline, "今天天气不错" },
            { "10003", "王五", stLeave, "开会中" }, { "10004", "赵六", stOffline, "" }, { "10005", "孙七", stOnline, "周末去爬山" },
            { "10006", "周八", stOffline, "" } };
        for (const P& p : people) {
            auto u = std::make_unique<TTalvaneUser>(p.login, &client);
            u->DisplayName = p.name;
            u->LoginState = p.state;
            u->Watchword = p.watchword;
            TClientStateForTests::Friends(client).Add(p.login, std::move(u));
        }
        TTalvaneUser* li = client.Contacts().Friends().Find("10002");
        li->Sex = 1;
        li->Age = 28;
        li->TrueName = "李思思";
        li->Company = "星河科技有限公司";
        li->Branch = "研发部";
        li->Duty = "工程师";
        li->City = "杭州";
        li->Province = "浙江";
        li->Country = "中国";
        li->Email = "lisi@example.com";
        li->Mobile = "13911112222";
        li->Remark = "老同学";
        li->Intro = "喜欢读书和旅行。";
        auto stranger = std::make_unique<TTalvaneUser>("20001", &client);
        stranger->DisplayName = "陌生的朋友";
        TClientStateForTests::Strangers(client).Add("20001", std::move(stranger));
    }
};

void ContactHost(TTalvaneClient* client)
{
    TContactWindowsHost& host = ContactWindowsHost();
    host = {};
    host.Client = [client] { return client; };
    host.FindUser = [client](const std::string& login) -> TTalvaneUser* {
        if (TTalvaneUser* u = client->Contacts().Friends().Find(login))
            return u;
        return client->Contacts().Strangers().Find(login);
    };
    host.ShowGroups = [] { return true; };
    host.Groups = [] { return std::vector<TPickerGroup> { { "同事", { "10003", "10002" } }, { "家人", { "10006" } } }; };
}

void EndContactPage()
{
    ui::SetMainFormLookProvider({});
    SetMessageWindowsWorkArea({});
    ContactWindowsHost() = {};
}

} // namespace

TALVANE_GALLERY_PAGE(TAddUserForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
    TContactGalleryClient c;
    ContactHost(&c.client);
    for (const QString& skin : gallery.Skins()) {
        UseContactSkin(skin);
        TAddUserForm* form = ChooseUsers(nullptr, { "10002", "20001" }, false, {});
        TSelUserForm* picker = form->Picker();
        picker->ClickNode(picker->Tree().FindPerson("10005"));
        form->SetPreviewActive(true);
        gallery::PumpFor(100);
        gallery.SaveWindow(*form, QStringLiteral("TAddUserForm-%1-chosen").arg(skin));
        gallery.SaveWindow(*picker, QStringLiteral("TSelUserForm-%1-ticked").arg(skin));
        delete form;
        TAddUserForm* empty = ChooseUsers(nullptr, {}, false, {});
        empty->SetPreviewActive(true);
        gallery::PumpFor(50);
        gallery.SaveWindow(*empty, QStringLiteral("TAddUserForm-%1-empty").arg(skin));
        delete empty;
    }
    EndContactPage();
}

TALVANE_GALLERY_PAGE(TAddFriendForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
    TContactGalleryClient c;
    ContactHost(&c.client);
    for (const QString& skin : gallery.Skins()) {
        UseContactSkin(skin);
        TAddFriendForm* note = ShowAddFriendForm(nullptr, "30001", "新朋友", "", false);
        note->mmTag->setPlainText(QStringLiteral("你好，我是张三，我们在会上见过。"));
        note->SetPreviewActive(true);
        gallery.SaveWindow(*note, QStringLiteral("TAddFriendForm-%1-friend").arg(skin));
        TAddFriendForm* question = ShowAddFriendForm(nullptr, "30002", "", "我的猫叫什么名字？", true);
        question->SetPreviewActive(true);
        gallery.SaveWindow(*question, QStringLiteral("TAddFriendForm-%1-question").arg(skin));
        TAddFriendForm* team = ShowJoinTeamForm(nullptr, 5001, "项目组");
        team->SetPreviewActive(true);
        gallery.SaveWindow(*team, QStringLiteral("TAddFriendForm-%1-team").arg(skin));
        CloseAllAddFriendForms();
    }
    EndContactPage();
}

TALVANE_GALLERY_PAGE(TSeeInformationForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 800));
    TContactGalleryClient c;
    ContactHost(&c.client);
    for (const QString& skin : gallery.Skins()) {
        UseContactSkin(skin);
        TSeeInformationForm* friendForm = ShowUserInformation("10002");
        friendForm->SetPreviewActive(true);
        gallery::PumpFor(50);
        gallery.SaveWindow(*friendForm, QStringLiteral("TSeeInformationForm-%1-friend").arg(skin));
        TSeeInformationForm* stranger = ShowUserInformation("20001");
        stranger->SetPreviewActive(true);
        gallery.SaveWindow(*stranger, QStringLiteral("TSeeInformationForm-%1-stranger").arg(skin));
        TSeeInformationForm* own = ShowUserInformation("10001");
        own->SetPreviewActive(true);
        gallery.SaveWindow(*own, QStringLiteral("TSeeInformationForm-%1-oneself").arg(skin));
        CloseAllSeeInformationForms();
    }
    EndContactPage();
}

TALVANE_GALLERY_PAGE(TSearchForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
    TContactGalleryClient c;
    ContactHost(&c.client);
    for (const QString& skin : gallery.Skins()) {
        UseContactSkin(skin);
        TSearchForm* form = ShowSearchForm();
        form->edKeyword->setText(QStringLiteral("张"));
        form->SetPreviewActive(true);
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TSearchForm-%1-setup").arg(skin));
        std::vector<TSearchResultRecord> found;
        const char* names[] = { "张伟", "张敏", "张静", "张丽", "张强", "张磊", "张洋", "张艳" };
        for (int i = 0; i < 8; ++i) {
            TSearchResultRecord r;
            r.LoginName = std::to_string(40001 + i);
            r.DisplayName = names[i];
            r.Watchword = i % 3 ? "每天进步一点点" : "";
            r.LoginState = uint8_t(i % 3);
            r.Sex = uint8_t(i % 2);
            found.push_back(r);
        }
        form->ShowResult(23, 3, 2, found);
        form->lvSearchResult->setCurrentItem(form->lvSearchResult->topLevelItem(1));
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TSearchForm-%1-results").arg(skin));
        delete form;
    }
    EndContactPage();
}

TALVANE_GALLERY_PAGE(TAddFriendRequestForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
    TContactGalleryClient c;
    ContactHost(&c.client);
    for (const QString& skin : gallery.Skins()) {
        UseContactSkin(skin);
        TAddFriendRequestForm* request = ShowAddFriendRequest(nullptr, "30001", "你好，我是新来的同事。");
        ShowAddFriendRequest(nullptr, "30001", "请通过一下，谢谢！");
        request->SetPreviewActive(true);
        gallery.SaveWindow(*request, QStringLiteral("TAddFriendRequestForm-%1-friend").arg(skin));
        TAddFriendRequestForm* join = ShowJoinTeamRequest(nullptr, 5001, "项目组", "", "30002");
        join->SetPreviewActive(true);
        gallery.SaveWindow(*join, QStringLiteral("TAddFriendRequestForm-%1-team").arg(skin));
        CloseAllAddFriendRequestForms();
    }
    EndContactPage();
}

// The contact windows: the user picker beside the add-user window, the add-friend window (a
// note, a question to answer, joining a team), the user information window (a friend with a
// card, a stranger not yet known, oneself), the user search (its start page and a page of
// results), the incoming request windows (a friend, a team), the team details (creator,
// members, picker, message setting, a plain member), the team search, the create-team
// wizard's pages, the group manager and the registration window's pages, each in every skin.
#include "tools/gallery/Gallery.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"
#include "core/teams/TalvaneClientTeams.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/contacts/AddFriendFrm.h"
#include "ui/windows/contacts/AddFriendRequestFrm.h"
#include "ui/windows/contacts/AddUserFrm.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/CreateTeamFrm.h"
#include "ui/windows/contacts/GroupManagerFrm.h"
#include "ui/windows/contacts/RegFrm.h"
#include "ui/windows/contacts/SearchFrm.h"
#include "ui/windows/contacts/SearchTeamFrm.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/windows/contacts/TeamOptionsFrm.h"
#include "ui/windows/contacts/UserPickerFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QBuffer>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTreeWidget>

using namespace talvane;
using namespace talvane::windows;

namespace {

// Installs a provider that names the main form's look, which the windows opened afterwards take
// their skin from. The skin is captured by value because the provider is called later and stays
// installed until it is replaced or EndContactPage clears it.
void UseContactSkin(const QString& skin)
{
    ui::SetMainFormLookProvider([skin] {
        ui::TMainFormLook look;
        // The look is named by the skin with a fixed ending: a skin called Blue would give
        // BlueMainForm.
        look.SkinName = skin.toStdString() + "MainForm";
        return look;
    });
}

// A client with the own user, a few friends in two custom groups and a stranger, not connected.
struct TContactGalleryClient {
    // The users made below are given this member's address, so the struct has to stay where it was
    // built.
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
        // The own login 10001 is among these people, so a search of the friends finds the own user
        // as well.
        for (const P& p : people) {
            auto u = std::make_unique<TTalvaneUser>(p.login, &client);
            u->DisplayName = p.name;
            u->LoginState = p.state;
            u->Watchword = p.watchword;
            TClientStateForTests::Friends(client).Add(p.login, std::move(u));
        }
        // Not checked for null, since 10002 was added just above. The pointer is borrowed from the
        // friends list. This one friend gets a full card, which the information window's friend
        // picture shows.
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
        // The stranger has a login and a display name and nothing more, to show windows with
        // little to fill in.
        auto stranger = std::make_unique<TTalvaneUser>("20001", &client);
        stranger->DisplayName = "陌生的朋友";
        TClientStateForTests::Strangers(client).Add("20001", std::move(stranger));
    }
};

// Points the one shared host of the contact windows at this client. The callbacks keep the bare
// pointer, so the client must live until the host is cleared again, by EndContactPage or by the
// page itself.
void ContactHost(TTalvaneClient* client)
{
    TContactWindowsHost& host = ContactWindowsHost();
    // Drops what an earlier page may have set, so a callback not assigned below is empty and not
    // left over.
    host = {};
    host.Client = [client] { return client; };
    // Friends come before strangers, so a login found in both is answered as a friend; 20001 is
    // found in the second search.
    host.FindUser = [client](const std::string& login) -> TTalvaneUser* {
        if (TTalvaneUser* u = client->Contacts().Friends().Find(login))
            return u;
        return client->Contacts().Strangers().Find(login);
    };
    host.ShowGroups = [] { return true; };
    // The groups name logins from the client above. 10004 and 10005 are in neither group.
    host.Groups = [] { return std::vector<TPickerGroup> { { "同事", { "10003", "10002" } }, { "家人", { "10006" } } }; };
}

// Undoes the settings that outlive a page: the look provider, the work area and the host's
// callbacks. It has to run while the page's client still exists, so that the host is not left with
// a pointer to a destroyed one.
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
    // A fixed work area keeps the windows' places independent of the real screen.
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
    TContactGalleryClient c;
    ContactHost(&c.client);
    for (const QString& skin : gallery.Skins()) {
        UseContactSkin(skin);
        // Opens with a friend and a stranger already chosen, so both kinds of user appear in the
        // list.
        TAddUserForm* form = ChooseUsers(nullptr, { "10002", "20001" }, false, {});
        TSelUserForm* picker = form->Picker();
        // Clicks a third person in the picker, beside the two given at the opening.
        picker->ClickNode(picker->Tree().FindPerson("10005"));
        form->SetPreviewActive(true);
        gallery::PumpFor(100);
        gallery.SaveWindow(*form, QStringLiteral("TAddUserForm-%1-chosen").arg(skin));
        gallery.SaveWindow(*picker, QStringLiteral("TSelUserForm-%1-ticked").arg(skin));
        // Deleted after both pictures, because the picker is reached through this window, and
        // before the empty window is opened.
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
        // The last argument selects the kind of window: false asks for a note, and the question
        // stays empty; true shows the question to be answered.
        TAddFriendForm* note = ShowAddFriendForm(nullptr, "30001", "新朋友", "", false);
        note->mmTag->setPlainText(QStringLiteral("你好，我是张三，我们在会上见过。"));
        note->SetPreviewActive(true);
        gallery.SaveWindow(*note, QStringLiteral("TAddFriendForm-%1-friend").arg(skin));
        TAddFriendForm* question = ShowAddFriendForm(nullptr, "30002", "", "我的猫叫什么名字？", true);
        question->SetPreviewActive(true);
        gallery.SaveWindow(*question, QStringLiteral("TAddFriendForm-%1-question").arg(skin));
        // Joining a team uses the same window class, opened by team number and caption in place of
        // a login.
        TAddFriendForm* team = ShowJoinTeamForm(nullptr, 5001, "项目组");
        team->SetPreviewActive(true);
        gallery.SaveWindow(*team, QStringLiteral("TAddFriendForm-%1-team").arg(skin));
        // The three windows of this skin are open together up to here and are closed in one call
        // before the next skin is set.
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
        // 10002 is the friend with the full card, 20001 the stranger with just a name, and 10001
        // the own login, so the three calls give the three looks of the window.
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
        // One window serves both pictures: first with a keyword and no search made, then with
        // results handed to it.
        TSearchForm* form = ShowSearchForm();
        form->edKeyword->setText(QStringLiteral("张"));
        form->SetPreviewActive(true);
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TSearchForm-%1-setup").arg(skin));
        std::vector<TSearchResultRecord> found;
        const char* names[] = { "张伟", "张敏", "张静", "张丽", "张强", "张磊", "张洋", "张艳" };
        // The remainders vary the rows: index 4 gives login 40005 with a signature, state 1 and
        // sex 0, while indexes 0, 3 and 6 have no signature.
        for (int i = 0; i < 8; ++i) {
            TSearchResultRecord r;
            r.LoginName = std::to_string(40001 + i);
            r.DisplayName = names[i];
            r.Watchword = i % 3 ? "每天进步一点点" : "";
            r.LoginState = uint8_t(i % 3);
            r.Sex = uint8_t(i % 2);
            found.push_back(r);
        }
        // The figures fit the rows: 23 results at 8 a page make 3 pages of 8, 8 and 7, and this is
        // the full second page. No server is asked.
        form->ShowResult(23, 3, 2, found);
        // Selects the second row, so the picture shows a selected row among plain ones.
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
        // A second request from the same login while the first window is open. The picture is
        // still taken from the first window's pointer, so this call must not replace that window.
        ShowAddFriendRequest(nullptr, "30001", "请通过一下，谢谢！");
        request->SetPreviewActive(true);
        gallery.SaveWindow(*request, QStringLiteral("TAddFriendRequestForm-%1-friend").arg(skin));
        // A request to join team 5001 from 30002, with an empty note.
        TAddFriendRequestForm* join = ShowJoinTeamRequest(nullptr, 5001, "项目组", "", "30002");
        join->SetPreviewActive(true);
        gallery.SaveWindow(*join, QStringLiteral("TAddFriendRequestForm-%1-team").arg(skin));
        CloseAllAddFriendRequestForms();
    }
    EndContactPage();
}

// ---- the team windows, the group manager and registration ----

namespace {

// Team 5001 of 10001 (creator) with 10002 as manager and three more members.
void AddGalleryTeam(TTalvaneClient& client, const std::string& creater)
{
    auto team = std::make_unique<TTalvaneTeam>(&client);
    team->TeamID = 5001;
    team->TeamCaption = "项目组";
    // The creator decides what the own user may do: with 10001 it is the creator's view, with
    // 10004 the own user is a plain member.
    team->Creater = creater;
    team->CallBoard = "周五下午三点开例会，请准时参加。";
    team->Intro = "星河科技研发部项目交流群。";
    team->Validate = 1;
    team->Managers = "10002";
    // Logins are parted by line breaks. The manager 10002 and the possible creators 10001 and
    // 10004 are listed here as well.
    team->Members = "10001\n10002\n10003\n10004\n10005";
    team->AlertType = 2;
    // The key is the team number as text and has to agree with TeamID, as the page opens the team
    // by 5001.
    TClientStateForTests::Teams(client).Add("5001", std::move(team));
}

// Draws a small picture in place of the registration code a server would send, so the page looks
// the same on each run.
QImage GalleryCodePicture()
{
    QImage code(80, 24, QImage::Format_ARGB32);
    code.fill(QColor(0xF4, 0xF0, 0xE0));
    QPainter p(&code);
    p.setPen(QColor(0x30, 0x40, 0x90));
    QFont f = p.font();
    // A size in pixels keeps the text fitting the 24 pixel high picture whatever the screen's
    // resolution.
    f.setPixelSize(18);
    f.setBold(true);
    p.setFont(f);
    p.drawText(code.rect(), Qt::AlignCenter, QStringLiteral("7K3Q"));
    return code;
}

} // namespace

TALVANE_GALLERY_PAGE(TTeamOptionsForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
    for (const QString& skin : gallery.Skins()) {
        UseContactSkin(skin);
        {
            // Each of the two cases has a client of its own, because the team's creator differs
            // and both teams use the number 5001.
            TContactGalleryClient c;
            ContactHost(&c.client);
            AddGalleryTeam(c.client, "10001");
            TTeamOptionsForm* form = ShowTeamOptions(5001);
            form->SetPreviewActive(true);
            gallery::PumpFor(50);
            gallery.SaveWindow(*form, QStringLiteral("TTeamOptionsForm-%1-creator").arg(skin));
            form->LVOptions->setCurrentRow(1);
            // The third member in the list is selected.
            form->lvTeamMembers->setCurrentItem(form->lvTeamMembers->topLevelItem(2));
            gallery::PumpFor(30);
            gallery.SaveWindow(*form, QStringLiteral("TTeamOptionsForm-%1-members").arg(skin));
            // Opens the picker beside the window; its picture is skipped if there is none.
            form->ToggleMemberSelection();
            gallery::PumpFor(30);
            if (form->Picker())
                gallery.SaveWindow(*form->Picker(), QStringLiteral("TTeamOptionsForm-%1-picker").arg(skin));
            form->LVOptions->setCurrentRow(2);
            gallery::PumpFor(30);
            gallery.SaveWindow(*form, QStringLiteral("TTeamOptionsForm-%1-messages").arg(skin));
            // The order matters: the windows close first, then the host lets go of the client, and
            // the client is destroyed at the end of this block.
            CloseAllTeamOptionsForms();
            ContactWindowsHost() = {};
        }
        {
            // A plain member: everything read-only, the member button off.
            TContactGalleryClient c;
            ContactHost(&c.client);
            // 10001 is still in the member list but is neither creator nor manager now.
            AddGalleryTeam(c.client, "10004");
            TTeamOptionsForm* form = ShowTeamOptions(5001);
            form->SetPreviewActive(true);
            form->LVOptions->setCurrentRow(1);
            gallery::PumpFor(50);
            gallery.SaveWindow(*form, QStringLiteral("TTeamOptionsForm-%1-member").arg(skin));
            CloseAllTeamOptionsForms();
            // Cleared here as well, since this client ends with the block while EndContactPage
            // runs after the loop.
            ContactWindowsHost() = {};
        }
    }
    EndContactPage();
}

TALVANE_GALLERY_PAGE(TSearchTeamForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
    TContactGalleryClient c;
    ContactHost(&c.client);
    for (const QString& skin : gallery.Skins()) {
        UseContactSkin(skin);
        TSearchTeamForm* form = ShowSearchTeamForm();
        // Chooses the search by introduction before the keyword is entered, so the setup picture
        // shows a choice made by hand.
        form->rbByTeamIntro->setChecked(true);
        form->edKeyword->setText(QStringLiteral("读书"));
        form->SetPreviewActive(true);
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TSearchTeamForm-%1-setup").arg(skin));
        std::vector<TSearchTeamResultRecord> found;
        const char* names[] = { "读书会", "周末读书", "读书与写作", "古诗词读书群", "英文原著读书" };
        // The rows run from team 1001 by user1 to team 1005 by user5, with the same introduction
        // in each.
        for (int i = 0; i < 5; ++i)
            found.push_back({ std::to_string(1001 + i), names[i], "一起读好书，每周分享一本。", "user" + std::to_string(i + 1) });
        // Again the figures fit: 25 teams at the 5 rows given here make 5 pages, and the second is
        // shown.
        form->ShowResult(25, 5, 2, found);
        form->lvSearchResult->setCurrentItem(form->lvSearchResult->topLevelItem(0));
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TSearchTeamForm-%1-results").arg(skin));
        delete form;
    }
    EndContactPage();
}

// Walks one window through the wizard in order, filling each page before its picture. The first
// steps use Next; the waiting page and the answers are brought about by direct calls, as the
// client is not connected.
TALVANE_GALLERY_PAGE(TCreateTeamForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
    TContactGalleryClient c;
    ContactHost(&c.client);
    for (const QString& skin : gallery.Skins()) {
        UseContactSkin(skin);
        TCreateTeamForm* form = ShowCreateTeamForm();
        form->edTeamCaption->setText(QStringLiteral("周末登山队"));
        form->SetPreviewActive(true);
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TCreateTeamForm-%1-name").arg(skin));
        // The caption is already filled in when the name page is left.
        form->Next();
        form->mmTeamCallBoard->setPlainText(QStringLiteral("每周六早上八点集合。"));
        form->mmTeamIntro->setPlainText(QStringLiteral("喜欢登山的同事一起来。"));
        gallery::PumpFor(30);
        gallery.SaveWindow(*form, QStringLiteral("TCreateTeamForm-%1-info").arg(skin));
        form->Next();
        // The members page brings the picker; without one the picture is taken with nobody chosen.
        if (TSelUserForm* picker = form->Picker()) {
            picker->ClickNode(picker->Tree().FindPerson("10005"));
            picker->ClickNode(picker->Tree().FindPerson("10002"));
        }
        gallery::PumpFor(30);
        gallery.SaveWindow(*form, QStringLiteral("TCreateTeamForm-%1-members").arg(skin));
        // Goes to the waiting page directly instead of through Next, so the picture does not
        // depend on a request being sent.
        form->ShowPage(3);
        gallery::PumpFor(30);
        gallery.SaveWindow(*form, QStringLiteral("TCreateTeamForm-%1-waiting").arg(skin));
        // Plays the server's answer: the caption is the one typed above, the creation succeeded,
        // and 5002 is the new team's number.
        form->CreateTeamResult("周末登山队", true, 5002, "");
        gallery::PumpFor(30);
        gallery.SaveWindow(*form, QStringLiteral("TCreateTeamForm-%1-created").arg(skin));
        // Called on the window that already shows success, so the last picture depends on the
        // timeout replacing that state.
        form->AnswerTimedOut();
        gallery::PumpFor(30);
        gallery.SaveWindow(*form, QStringLiteral("TCreateTeamForm-%1-timeout").arg(skin));
        delete form;
    }
    EndContactPage();
}

TALVANE_GALLERY_PAGE(TGroupManagerForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
    TContactGalleryClient c;
    ContactHost(&c.client);
    // Replaces the groups set by ContactHost, so it must come after that call. One group has a
    // member and three are empty, which gives the list four rows.
    ContactWindowsHost().Groups = [] {
        return std::vector<TPickerGroup> { { "同事", { "10003" } }, { "家人", {} }, { "大学同学", {} }, { "球友", {} } };
    };
    for (const QString& skin : gallery.Skins()) {
        UseContactSkin(skin);
        TGroupManagerForm* form = ShowGroupManager(nullptr);
        // Selects the second group, 家人, so that it has neighbours on both sides.
        form->ListBox->setCurrentRow(1);
        form->SetPreviewActive(true);
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TGroupManagerForm-%1-selected").arg(skin));
        delete form;
    }
    EndContactPage();
}

TALVANE_GALLERY_PAGE(TRegForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
    TContactGalleryClient c;
    ContactHost(&c.client);
    QByteArray code;
    QBuffer buffer(&code);
    buffer.open(QIODevice::WriteOnly);
    // Encodes the drawn code as PNG into the byte array, entirely in memory.
    GalleryCodePicture().save(&buffer, "PNG");
    // The length is given explicitly because PNG data contains zero bytes, at which a plain C
    // string would end. The session holds the picture before a window is told of its arrival.
    c.client.Session().RegisterCodeImage.assign(code.constData(), size_t(code.size()));
    for (const QString& skin : gallery.Skins()) {
        UseContactSkin(skin);
        auto* form = new TRegForm(nullptr);
        // Has to come before show(), so that showing the window does not start a connection.
        form->SetConnectOnShow(false);
        form->show();
        form->SetPreviewActive(true);
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TRegForm-%1-connecting").arg(skin));
        // Plays the arrival of the code picture stored in the session above; until then the window
        // is pictured as connecting.
        form->CodeImageArrived();
        form->edUserName->setText(QStringLiteral("zhangsan88"));
        form->edDisplayName->setText(QStringLiteral("张三"));
        form->edPassword->setText(QStringLiteral("secret"));
        form->edConfirmPassword->setText(QStringLiteral("secret"));
        form->edAge->setText(QStringLiteral("28"));
        form->cbSex->setCurrentIndex(0);
        form->edEmail->setText(QStringLiteral("zhangsan.with.a.long.address@example.com"));
        // The answer names the same address that was typed, and "1" reports it as taken. The long
        // address also tries the room the form has for it.
        form->CheckAnswered("CheckEmailExists", "zhangsan.with.a.long.address@example.com", "1");
        gallery::PumpFor(30);
        gallery.SaveWindow(*form, QStringLiteral("TRegForm-%1-form").arg(skin));
        // Here "0" is the good answer: the name typed above is not in use yet.
        form->CheckAnswered("CheckUserNameExists", "zhangsan88", "0");
        gallery::PumpFor(30);
        gallery.SaveWindow(*form, QStringLiteral("TRegForm-%1-namefree").arg(skin));
        // The province and city as picked from their lists.
        form->cbProvince->setCurrentIndex(form->cbProvince->findText(QStringLiteral("广东")));
        // The city is looked up after the province is chosen, as 深圳 belongs to 广东. findText gives
        // -1 when the text is not in the list, which would leave the box without a choice.
        form->cbCity->setCurrentIndex(form->cbCity->findText(QStringLiteral("深圳")));
        gallery::Settle();
        gallery.SaveWindow(*form, QStringLiteral("TRegForm-%1-region").arg(skin));
        form->cbProvince->showPopup();
        gallery::Settle();
        // The open list is a window of its own, not part of the form, so it is reached through the
        // view and saved separately.
        gallery.SaveWindow(*form->cbProvince->view()->window(), QStringLiteral("TRegForm-%1-provinces").arg(skin));
        // Closed again, so the list does not stay open over the pictures that follow.
        form->cbProvince->hidePopup();
        form->RegResult("880001", rgRegOK, "");
        gallery::PumpFor(30);
        gallery.SaveWindow(*form, QStringLiteral("TRegForm-%1-registered").arg(skin));
        // The refusal is given to the same window after the success, so this picture shows the
        // window going from one result to the other.
        form->RegResult("", rgLoginNameExist, "");
        gallery::PumpFor(30);
        gallery.SaveWindow(*form, QStringLiteral("TRegForm-%1-nametaken").arg(skin));
        // The timer is stopped before the window is deleted, so it does not run on into the next
        // skin's pass.
        form->Heartbeat().stop();
        delete form;
    }
    EndContactPage();
}

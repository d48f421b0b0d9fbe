// The main window's side of the contact pages: it makes them on the friends tab, hands them
// the per-user settings after each login and the friend list once it is complete, writes back
// what they change, and opens what they ask for (chat windows, the unread queue, boxes).
#include "ui/windows/messages/SMSFrm.h"
#include "ui/shell/ContactPages.h"
#include "ui/shell/MainFrm.h"
#include "ui/controls/TalvaneNotices.h"

#include "ui/conversation/logic/ChatHeader.h"
#include "ui/conversation/logic/LatestContacts.h"
#include "ui/shell/contacts/ContactText.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/TalkingFrm.h"
#include "ui/controls/AfterDueTimers.h"
#include "ui/controls/TalvaneButtons.h"

#include "platform/Log.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientTeams.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "core/users/TalvaneUser.h"
#include "core/common/TalvaneUtils.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/users/TalvaneClientUsers.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace talvane::shell {

using talvane::contacts::TContactGroups;
using talvane::contacts::TCustomGroup;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

void LogShell(platform::LogLevel level, const std::string& text) { platform::Log(level, "shell", text); }

template <class Item>
void Flash(Item* item, bool on)
{
    if (!item)
        return;
    if (on)
        item->StartImageFlash(false);
    else
        item->StopImageFlash();
}

} // namespace

void TMainForm::CreateContactPages()
{
    contactPages_ = new TContactPages(*client_, tsContacters_);
    auto* box = new QVBoxLayout(tsContacters_);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(contactPages_);
    // The main window feeds the pages their settings before they fill, so it hands them the
    // friend list itself instead of letting them take the client's event.
    client_->Contacts().OnGettedFriendList = [this](talvane::TTalvaneClient&) { PostLoginLoad(); };
    // The post-login load fills the latest contacts from the history before anything else.
    Session.LoadLatestContacts = [this] { LoadLatestContacts(); };
    teardown_.Add("contact pages", [this] { contactPages_->EndSession(); });
    contactPages_->OnViewsBuilt = [this] {
        std::string where;
        if (client_->Session().ServerKind() == 1 && contactPages_->ContactTree())
            where = " in the organisation's tree of "
                + std::to_string(contactPages_->ContactTree()->BranchItems().Count()) + " branches";
        LogShell(platform::LogLevel::Info,
            "friend list shown: " + std::to_string(client_->Contacts().Friends().Count() - (client_->Contacts().Friends().Contains(client_->Session().LoginName()) ? 1 : 0))
                + " friends" + where);
    };

    // The open chat and team windows show a user's or a team's change after the pages did.
    for (talvane::TTalvaneUserInformationReadyEvent* event :
        { &client_->Users().OnUserInformationReady, &client_->Users().OnHeadImageReady, &client_->Users().OnUserExInformationReady })
        *event = [this, before = std::move(*event)](talvane::TTalvaneClient& c, talvane::TTalvaneUser& user) {
            if (before)
                before(c, user);
            talvane::conversation::UpdateTalkingFormsUser(user);
            talvane::windows::UpdateSMSFormsUser(user.LoginName);
            LogPresenceShown(user.LoginName);
        };
    for (talvane::TTalvaneTeamInfoReadyEvent* event :
        { &client_->Teams().OnTeamInfoReady, &client_->Teams().OnJoinedTeam, &client_->Teams().OnTeamDisbanded })
        *event = [before = std::move(*event)](talvane::TTalvaneClient& c, talvane::TTalvaneTeam& team) {
            if (before)
                before(c, team);
            talvane::conversation::UpdateTeamTalkingForm(team);
        };
    client_->Teams().OnTeamQuitted = [before = std::move(client_->Teams().OnTeamQuitted)](
                                 talvane::TTalvaneClient& c, talvane::TTalvaneTeam& team, const std::string& login) {
        if (before)
            before(c, team, login);
        talvane::conversation::UpdateTeamTalkingForm(team);
    };
    contactPages_->Windows.ShowSearchUsers = [this] { Action("actFindUsers")->trigger(); };
    contactPages_->Windows.ShowCreateTeam = [this] { Action("actCreateTeam")->trigger(); };

    TContactWindows& w = contactPages_->Windows;
    // Looked up when called: the chat windows plug their openers in after the pages exist.
    w.OpenTalkingForm = [this](const std::string& login) {
        if (Windows.OpenTalkingForm)
            Windows.OpenTalkingForm(login);
        else
            talvane::ui::NotBuiltYet("shell", "chat window");
    };
    w.OpenTeamTalkingForm = [this](int32_t teamID) {
        if (Windows.OpenTeamTalkingForm)
            Windows.OpenTeamTalkingForm(teamID);
        else
            talvane::ui::NotBuiltYet("shell", "team chat window");
    };
    w.InviteToTempTeam = [](const std::vector<std::string>& logins) { talvane::conversation::InviteToTempTeam(logins); };
    w.OpenSMSForm = [this](const std::string& login) {
        if (Windows.OpenSMSForm)
            Windows.OpenSMSForm(login);
        else
            talvane::ui::NotBuiltYet("shell", "short-message window");
    };
    w.QueueRequest = [this](const std::string& kind, const std::string& key, const std::string& login,
                         const std::string& tag) {
        if (kind == "JoinTeam")
            unreadQueue_.Add(std::string(talvane::conversation::kJoinTeamKey), talvane::conversation::TNotReadJoinTeam { std::stoi(key), login, tag });
        else
            unreadQueue_.Add(std::string(talvane::conversation::kAddFriendKey), talvane::conversation::TNotReadAddFriend { login, tag });
        UnreadArrived();
    };
    w.RefreshOwnProfile = [this] { RefreshOwnProfile(); };
    w.OpenURLInTab = [this](const std::string& url) { OpenURLInTab(url, 0); };
    w.PlaySoundFile = [](const std::string& file) { talvane::PlaySoundFile(file); };
    w.SaveGroups = [this] {
        settings_->Group.ShowGroup = contactPages_->Settings.ShowGroup;
        settings_->Group.Groups.clear();
        for (const TCustomGroup& g : contactPages_->Groups.All())
            settings_->Group.Groups.push_back({ g.Name, g.Members });
        if (!LoggedInAndConnected())
            return;
        settings::TGroupMemberFilter filter;
        filter.IsFriend = [this](const std::string& login) { return client_->Contacts().Friends().Contains(login); };
        filter.OwnLoginName = client_->Session().LoginName();
        filter.ServerKind = client_->Session().ServerKind();
        try {
            settings_->SaveShowGroup();
            settings_->SaveGroups(filter);
        } catch (const std::exception& e) {
            LogShell(platform::LogLevel::Warning, std::string("saving GroupConfig.XML failed: ") + e.what());
        }
    };
    w.SaveStyle = [this] {
        const TContactPagesSettings& p = contactPages_->Settings;
        settings::TStyleConfig& s = settings_->Style;
        s.ShowTree = p.ShowTree;
        s.LVStyle = p.LVStyle;
        s.LVCaptionStyle = p.LVCaptionStyle;
        s.ShowStrangers = p.ShowStrangers;
        s.ShowBlacklists = p.ShowBlacklists;
        s.ShowTeams = p.ShowTeams;
        s.ShowLatests = p.ShowLatests;
        SaveStyleConfig();
    };
    // Video, audio or a file for a contact: its chat window, activated, runs the action once
    // its view is ready (given up after ten seconds).
    w.TalkingFormAction = [](const std::string& login, const std::string& what) {
        QPointer<talvane::conversation::TTalkingForm> form = talvane::conversation::OpenTalkingForm(login, true);
        if (!form)
            return;
        auto* wait = new QTimer(form);
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        QObject::connect(wait, &QTimer::timeout, form, [form, wait, what, started] {
            if (!form->IsViewReady() && started->elapsed() < 10000)
                return;
            wait->deleteLater();
            if (!form->IsViewReady())
                return;
            ui::TTalvaneSpeedButton* button = what == "video" ? form->spbVideo : what == "audio" ? form->spbAudio : form->spbSendFile;
            if (button)
                button->click();
        });
        wait->start(10);
    };
    w.InputRemark = [this](const std::string&, const std::string& current,
                        std::function<void(std::optional<std::string>)> answer) {
        ui::MyInputBox(texts_["StrModRemark"], texts_["StrNewRemark"], current, 50, std::move(answer), this);
    };
    w.MessageBox = [this](const std::string& text, const std::string& caption) {
        ui::ShowMessageBox(this, caption, text, ui::TBoxIcon::Information);
    };
    w.Confirm = [this](const std::string& text, const std::string& caption, std::function<void(bool)> answer) {
        ui::ShowMessageBox(this, caption, text, ui::TBoxIcon::Question, ui::TBoxButtons::OkCancel,
            [answer = std::move(answer)](ui::TBoxResult r) { answer(r == ui::TBoxResult::Ok); });
    };
}

void TMainForm::ShowContactPages()
{
    TContactPages& pages = *contactPages_;
    const settings::TStyleConfig& style = settings_->Style;
    const settings::THintAndSoundConfig& hint = settings_->HintAndSound;
    TContactPagesSettings& s = pages.Settings;
    s.ShowGroup = settings_->Group.ShowGroup;
    s.ShowTree = style.ShowTree;
    s.LVStyle = style.LVStyle;
    s.LVCaptionStyle = style.LVCaptionStyle;
    s.ShowStrangers = style.ShowStrangers;
    s.ShowBlacklists = style.ShowBlacklists;
    s.ShowTeams = style.ShowTeams;
    s.ShowLatests = style.ShowLatests;
    s.FlashCaptionOnOnline = hint.FlashCaptionOnOnline;
    s.ShowHintOnOnline = hint.ShowHintOnOnline;
    s.ShowHintOnOffline = hint.ShowHintOnOffline;
    s.DontShowHintOnBusy = hint.DontShowHintOnBusy;
    s.PlaySoundOnOnline = hint.PlaySoundOnOnline;
    s.PlaySoundOnOffline = hint.PlaySoundOnOffline;
    s.OnlineSoundFile = hint.OnlineSoundFile;
    s.OfflineSoundFile = hint.OfflineSoundFile;
    s.PlaySoundOnGetSystemMessage = hint.PlaySoundOnGetSystemMessage;
    s.SystemMessageSoundFile = hint.SystemMessageSoundFile;
    s.AutoShowRequestMessage = settings_->Default.AutoShowRequestMessage;
    s.UIMainColor = uiMainColor_;
    std::vector<TCustomGroup> groups;
    for (const settings::TFriendGroup& g : settings_->Group.Groups)
        groups.push_back({ g.Name, g.Members });
    pages.Groups = TContactGroups(std::move(groups));
    pages.RefreshViewStyleActions();
    // The page switches of the style show or hide their pages.
    pages.SetFilterMode(pages.Filtering());
    pages.TalvaneClientGettedFriendList();
}

void TMainForm::SetUserItemFlash(const std::string& login, bool on)
{
    TContactPages& pages = *contactPages_;
    const QString key = Q(login);
    if (TTalvaneContacterListView* search = pages.SearchListView()) {
        int row = search->Items().IndexOf(key);
        if (row >= 0)
            Flash(search->Items()[row], on);
    }
    const bool inTree = client_->Session().ServerKind() == 1 || (pages.Settings.ShowTree && client_->Contacts().Friends().Contains(login));
    if (inTree) {
        if (TTalvaneContacterTreeView* tree = pages.ContactTree())
            Flash(tree->FindEmployee(key), on);
        return;
    }
    if (TTalvaneContacterListView* view = pages.FindUserListView(login, false)) {
        int row = view->Items().IndexOf(key);
        if (row >= 0)
            Flash(view->Items()[row], on);
    }
}

void TMainForm::SetTeamItemFlash(int32_t teamID, bool on)
{
    TTalvaneContacterListView* teams = contactPages_->TeamListView();
    int row = teams->Items().IndexOf(QString::number(teamID));
    if (row >= 0)
        Flash(teams->Items()[row], on);
}

TTalvaneContacterListView* TMainForm::LatestContacts()
{
    TTalvaneContacterListView* latests = contactPages_->LatestListView();
    // The page is one account's: after a login as someone else the last account's rows go.
    if (!talvane::SameText(latestsLogin_, client_->Session().LoginName())) {
        latests->Items().Clear();
        latestsLogin_ = client_->Session().LoginName();
    }
    return latests;
}

TTalvaneContacterListItem* TMainForm::FillLatestContact(talvane::TTalvaneUser& user)
{
    TTalvaneContacterListView* latests = LatestContacts();
    const QString key = Q(user.LoginName);
    int row = latests->Items().IndexOf(key);
    TTalvaneContacterListItem* item = row >= 0 ? latests->Items()[row] : latests->Items().Add(key);
    contactPages_->UpdateContactListItem(item, user, true);
    return item;
}

void TMainForm::LoadLatestContacts()
{
    LatestContacts();
    const std::vector<std::string> logins = talvane::conversation::LatestContactsFromHistory(dbHistory_.get(),
        client_->Session().LoginName(), [this](const std::string& login) { return client_->Users().FindUser(login) != nullptr; });
    for (const std::string& login : logins)
        if (talvane::TTalvaneUser* user = client_->Users().FindUser(login))
            FillLatestContact(*user);
    contactPages_->RefreshGroupCounters();
}

void TMainForm::AddStranger(const std::string& login)
{
    if (!LoggedInAndConnected() || !contactPages_)
        return;
    talvane::TTalvaneClient& c = *client_;
    if (c.Contacts().Friends().Contains(login) || c.Contacts().Blacklists().Contains(login) || c.Contacts().Strangers().Contains(login))
        return;
    talvane::TTalvaneUser* user = c.Users().GetUser(login, true);
    if (!user)
        return;
    LogShell(platform::LogLevel::Info, "a message from " + login + ", on no list: added to the strangers");
    // The strangers page takes the row; the server's answer brings the name.
    contactPages_->TalvaneClientUserInformationReady(*user);
    contactPages_->RefreshGroupCounters();
    try {
        c.Users().GetUserInformation(login, true);
    } catch (const std::exception& e) {
        LogShell(platform::LogLevel::Warning, std::string("asking for a stranger's information failed: ") + e.what());
    }
}

void TMainForm::LogPresenceShown(const std::string& login)
{
    const bool inWindow = std::any_of(talvane::conversation::TalkingForms().begin(),
        talvane::conversation::TalkingForms().end(),
        [&](const talvane::conversation::TTalkingForm* form) { return !form->ShownPresence(login).empty(); });
    if (!inWindow)
        return;
    // After the windows' headers were built again (queued before this).
    ui::AfterDueTimers(this, [this, login] {
        const talvane::TTalvaneUser* user = client_->Users().FindUser(login);
        if (!user || !contactPages_)
            return;
        std::string places;
        // Looking must not add a row: a logged line would otherwise put the user in a list.
        if (const ui::TTalvaneContact* row = contactPages_->ShownRowOf(login))
            places = "list " + talvane::conversation::ShownStateText(uint8_t(row->LoginState()), row->LeaveMessage.toStdString());
        for (const talvane::conversation::TTalkingForm* form : talvane::conversation::TalkingForms()) {
            const std::string shown = form->ShownPresence(login);
            if (shown.empty())
                continue;
            places += places.empty() ? "" : ", ";
            places += (form->IsTeam() ? "team " + std::to_string(form->TeamID()) : std::string("chat")) + " " + shown;
        }
        const std::string line = "presence shown: " + user->LoginName + " "
            + talvane::conversation::ShownStateText(user->LoginState, user->LeaveMessage) + ": " + places;
        // Each change once: information about a user arrives again without a change.
        const std::string upper = talvane::contacts::UpperText(login);
        if (auto it = presenceShown_.find(upper); it != presenceShown_.end() && it->second == line)
            return;
        if (presenceShown_.size() >= 256)
            presenceShown_.clear();
        presenceShown_[upper] = line;
        LogShell(platform::LogLevel::Info, line);
    });
}

void TMainForm::RefreshPageCounters()
{
    if (contactPages_)
        contactPages_->RefreshGroupCounters();
}

void TMainForm::NoteLatestContact(const std::string& login)
{
    // A flood of messages moves a row once a turn, not once a message.
    if (latestNotes_.Empty())
        latestNotesLogin_ = client_->Session().LoginName();
    if (latestNotes_.Note(login))
        talvane::ui::AfterDueTimers(this, [this] { ApplyLatestContactNotes(); });
    else if (latestNotes_.Full())
        ApplyLatestContactNotes();
}

void TMainForm::ApplyLatestContactNotes()
{
    const std::vector<std::string> logins = latestNotes_.Take();
    // Notes of an account logged out meanwhile are not the page's.
    if (logins.empty() || !contactPages_ || !talvane::SameText(latestNotesLogin_, client_->Session().LoginName()))
        return;
    TTalvaneContacterListView* latests = LatestContacts();
    bool moved = false;
    for (const std::string& login : logins) {
        talvane::TTalvaneUser* user = client_->Users().FindUser(login);
        if (!user)
            continue;
        // A row on top already takes what changed; the page counters follow once a frame.
        if (latests->Items().Count() > 0 && latests->Items().IndexOf(Q(user->LoginName)) == 0) {
            TTalvaneContacterListItem* item = latests->Items()[0];
            contactPages_->UpdateContactListItem(item, *user, false);
            item->InvalidateItem();
            continue;
        }
        FillLatestContact(*user)->MoveToTop();
        moved = true;
    }
    if (moved)
        contactPages_->RefreshGroupCounters();
    else
        countersUpdate_.Request();
}

} // namespace talvane::shell

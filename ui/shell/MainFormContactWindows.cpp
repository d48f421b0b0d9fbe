// The main window's side of the contact windows: what they ask of it (client, custom groups,
// the operator's web server, the login controls) and the routes into them (the contact pages'
// actions, the user search action, requests from the client and from the unread queue, users'
// information as it arrives, teams that changed or went).
#include "ui/shell/MainFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/teams/TalvaneTeams.h"
#include "core/users/TalvaneClientUsers.h"
#include "ui/shell/ContactPages.h"
#include "ui/shell/MainFormSteps.h"
#include "ui/windows/contacts/AddFriendFrm.h"
#include "ui/windows/contacts/AddFriendRequestFrm.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/CreateTeamFrm.h"
#include "ui/windows/contacts/GroupManagerFrm.h"
#include "ui/windows/contacts/RegFrm.h"
#include "ui/windows/account/AccountWindows.h"
#include "ui/windows/contacts/SearchFrm.h"
#include "ui/windows/options/OptionsWindows.h"
#include "ui/windows/contacts/SearchTeamFrm.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/windows/contacts/TeamOptionsFrm.h"

namespace win = talvane::windows;

namespace talvane::shell {

void TMainForm::BindContactWindows()
{
    win::TContactWindowsHost& host = win::ContactWindowsHost();
    host.Client = [this] { return client_.get(); };
    host.MainWindow = [this]() -> QWidget* { return this; };
    host.ShowGroups = [this] { return contactPages_ && contactPages_->Settings.ShowGroup; };
    host.Groups = [this] {
        std::vector<win::TPickerGroup> groups;
        if (contactPages_)
            for (const auto& g : contactPages_->Groups.All())
                groups.push_back({ g.Name, g.Members });
        return groups;
    };
    host.OperatorWebServer = [this] { return contactPages_ ? contactPages_->Settings.MakerWebServer : std::string(); };
    host.OpenUpdateWindow = [](const std::string& message) { win::ShowAutoUpdate(message); };
    host.OpenNetworkSettings = [] { win::ShowOptionsForm(6); };
    host.SetGroups = [this](const std::vector<win::TPickerGroup>& groups) {
        if (!contactPages_)
            return;
        std::vector<talvane::contacts::TCustomGroup>& all = contactPages_->Groups.All();
        all.clear();
        for (const win::TPickerGroup& g : groups)
            all.push_back({ g.Name, g.Members });
        // Saves the groups file and rebuilds the views in the new order.
        contactPages_->SetShowGroup(contactPages_->Settings.ShowGroup);
    };
    host.LoginStateChanged = [this] { ApplySessionControls(); };

    TContactWindows& w = contactPages_->Windows;
    w.ShowUserInformation = [](const std::string& login) { win::ShowUserInformation(login); };
    // The pages pass a question only for a refusal that asks one.
    w.ShowAddFriendForm = [this](const std::string& login, const std::string& showName, const std::string& question) {
        win::ShowAddFriendForm(this, login, showName, question, !question.empty());
    };
    w.ShowAddFriendRequest = [this](const std::string& login, const std::string& tag) {
        win::ShowAddFriendRequest(this, login, tag);
    };
    w.ShowTeamOptions = [](int32_t teamID) { win::ShowTeamOptions(teamID); };
    w.ShowSearchTeam = [] { win::ShowSearchTeamForm(); };
    w.ShowGroupManager = [this] { win::ShowGroupManager(this); };
    w.ShowJoinTeamRequest = [this](int32_t teamID, const std::string& login, const std::string& tag) {
        const talvane::TTalvaneTeam* team = client_->Teams().FindTeam(teamID);
        win::ShowJoinTeamRequest(this, teamID, team ? team->TeamCaption : std::string(), tag, login);
    };

    // A user's information as it arrives, after the pages and the chat windows took it.
    for (talvane::TTalvaneUserInformationReadyEvent* event : { &client_->Users().OnUserInformationReady,
             &client_->Users().OnUserExInformationReady, &client_->Users().OnHeadImageReady,
             &client_->Users().OnChangedBaseInformation })
        *event = [before = std::move(*event)](talvane::TTalvaneClient& c, talvane::TTalvaneUser& user) {
            if (before)
                before(c, user);
            win::UpdateSeeInformationForm(user);
            win::UpdateTeamOptionsFormsMember(user);
        };
    for (talvane::TTalvaneTeamInfoReadyEvent* event : { &client_->Teams().OnTeamInfoReady, &client_->Teams().OnJoinedTeam })
        *event = [before = std::move(*event)](talvane::TTalvaneClient& c, talvane::TTalvaneTeam& team) {
            if (before)
                before(c, team);
            win::UpdateTeamOptionsForm(team.TeamID);
        };
    client_->Teams().OnTeamDisbanded = [before = std::move(client_->Teams().OnTeamDisbanded)](
                                           talvane::TTalvaneClient& c, talvane::TTalvaneTeam& team) {
        if (before)
            before(c, team);
        win::CloseJoinTeamRequestForms(team.TeamID);
        win::CloseTeamOptionsForm(team.TeamID);
    };
    client_->Teams().OnTeamQuitted = [before = std::move(client_->Teams().OnTeamQuitted)](
                                         talvane::TTalvaneClient& c, talvane::TTalvaneTeam& team, const std::string& login) {
        if (before)
            before(c, team, login);
        if (SameText(login, c.Session().LoginName())) {
            win::CloseJoinTeamRequestForms(team.TeamID);
            win::CloseTeamOptionsForm(team.TeamID);
        } else {
            win::UpdateTeamOptionsForm(team.TeamID);
        }
    };

    teardown_.Add("contact windows", [this] { CloseContactWindows(); });
}

void TMainForm::CloseContactWindows()
{
    win::CloseAllSeeInformationForms();
    win::CloseAllAddFriendForms();
    win::CloseAllAddFriendRequestForms();
    if (win::TSearchForm* search = win::SearchForm())
        delete search;
    win::CloseAllTeamOptionsForms();
    delete win::SearchTeamForm();
    delete win::CreateTeamForm();
    delete win::GroupManagerForm();
}

void TMainForm::OpenQueuedRequest()
{
    if (unreadQueue_.Empty())
        return;
    const auto& item = unreadQueue_.ItemAt(unreadQueue_.Count() - 1);
    if (const auto* friendRequest = std::get_if<talvane::conversation::TNotReadAddFriend>(&item)) {
        win::ShowAddFriendRequest(this, friendRequest->LoginName, friendRequest->Tag);
    } else if (const auto* join = std::get_if<talvane::conversation::TNotReadJoinTeam>(&item)) {
        // The team is looked up now: it may have gone since the request arrived.
        const talvane::TTalvaneTeam* team = client_->Teams().FindTeam(join->TeamID);
        if (!team) {
            LogShell(platform::LogLevel::Info, "join request of a team that is gone: " + std::to_string(join->TeamID));
            return;
        }
        win::ShowJoinTeamRequest(this, join->TeamID, team->TeamCaption, join->Tag, join->LoginName);
    }
}

} // namespace talvane::shell

// The chat window's team actions (inviting users, a temporary team from a user window,
// leaving and disbanding), saving the conversation and the window's size of the rules in
// TeamInvites; the dialogs answer through callbacks, never inside a loop of their own.
#include "ui/conversation/TalkingFrm.h"

#include "ui/conversation/ChatView.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/logic/TeamInvites.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/teams/TalvaneTeams.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/windows/contacts/AddUserFrm.h"

#include <QDate>
#include <QPointer>
#include <QSaveFile>
#include <QVariant>

#include <fstream>

namespace talvane::conversation {

namespace {

void LogTeamAction(const std::string& text) { platform::Log(platform::LogLevel::Info, "chat", text); }

} // namespace

void TTalkingForm::actAddUserClick()
{
    const int running = GetMissionCount();
    if (running > 0) {
        Info(WithValue(texts_.StrNPS, std::to_string(running)));
        return;
    }
    // The add-user window chooses the users (the peer of a one-to-one chat ticked); it
    // answers InviteUsers, and never once this window is gone.
    const std::vector<std::string> preset = FIsTeam ? std::vector<std::string> {} : std::vector<std::string> { FLoginName };
    windows::ChooseUsers(this, preset, false, [this](const std::vector<std::string>& logins) { InviteUsers(logins); });
}

void TTalkingForm::InviteUsers(const std::vector<std::string>& logins)
{
    TTalvaneClient& client = Host().Client();
    const int running = GetMissionCount();
    TInvitePlan plan;
    if (FIsTeam) {
        TTalvaneTeam* team = client.Teams().FindTeam(FTeamID);
        if (!team)
            return;
        plan = PlanTeamInvite(running, logins, client.Session().LoginName(), team->Managers, team->Validate, team->Members);
    } else {
        plan = PlanUserInvite(running, logins, client.Session().LoginName(), FLoginName);
    }
    switch (plan.Step) {
    case TInviteStep::Nothing:
        return;
    case TInviteStep::SessionsRun:
        Info(WithValue(texts_.StrNPS, std::to_string(running)));
        return;
    case TInviteStep::NoRight:
        Info(texts_.StrYouNotPopedomAddTeamer);
        return;
    case TInviteStep::TooMany:
        Info(WithValue(texts_.StrTeamerCannotPCount, std::to_string(kMaxTeamMembers)));
        return;
    case TInviteStep::SetMembers:
        try {
            client.Teams().AddTeamMembers(FTeamID, plan.Members);
            LogTeamAction("team " + std::to_string(FTeamID) + " asked for " + std::to_string(plan.Members.size()) + " members");
        } catch (const std::exception& e) {
            Info(e.what());   // the client's own text
        }
        return;
    case TInviteStep::CreateTeam:
        break;
    }
    // One result, to this window: it stands in for the client's handler until then.
    TTeamService& teams = client.Teams();
    if (!createTeamPending_) {
        previousCreateTeamResult_ = teams.OnCreateTeamResult;
        createTeamPending_ = true;
    }
    QPointer<TTalkingForm> self(this);
    teams.OnCreateTeamResult = [self](TTalvaneClient& c, const std::string&, bool created, int teamID, const std::string& cause) {
        if (!self)
            return;
        TTalkingForm* form = self;
        if (!created)
            LogTeamAction("temporary team not created: " + cause);
        // Given back first: this handler is replaced and must touch nothing of itself after.
        form->ReleaseCreateTeamResult();
        (void)c;
        form->TeamCreated(created, teamID);
    };
    try {
        teams.CreateTeam(Host().MainText("StrMoreTalk"), "", "", plan.Members, true, 0);
        LogTeamAction("temporary team of " + std::to_string(plan.Members.size()) + " asked from " + FLoginName + "'s window");
    } catch (const std::exception& e) {
        ReleaseCreateTeamResult();
        Info(e.what());   // the client's own text
    }
}

void TTalkingForm::ReleaseCreateTeamResult()
{
    if (!createTeamPending_)
        return;
    createTeamPending_ = false;
    try {
        Host().Client().Teams().OnCreateTeamResult = std::move(previousCreateTeamResult_);
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "chat", std::string("create-team result not given back: ") + e.what());
    }
    previousCreateTeamResult_ = nullptr;
}

void TTalkingForm::TeamCreated(bool created, int32_t teamID)
{
    if (!created)
        return;
    LogTeamAction("the window of " + FLoginName + " became temporary team " + std::to_string(teamID));
    SetTeam(teamID);
    LoadTeamMembers();
}

void TTalkingForm::QuitOrDisbandTeam(bool disband)
{
    if (!FIsTeam)
        return;
    std::string caption = host_->MainText("StrHint");
    if (caption.empty())
        caption = "提示";
    const std::string text
        = WithValue(disband ? texts_.StrConfirmDisband : texts_.StrConfirmTTExit, windowTitle().toStdString());
    QPointer<TTalkingForm> self(this);
    const int32_t teamID = FTeamID;
    QuestionBox()(this, caption, text, [self, disband, teamID](bool ok) {
        if (!self || !ok)
            return;
        try {
            if (disband)
                self->Host().Client().Teams().DisbandTeam(teamID);
            else
                self->Host().Client().Teams().QuitTeam(teamID);
        } catch (const std::exception& e) {
            self->Info(e.what());   // the client's own text
            return;
        }
        LogTeamAction(std::string(disband ? "disbanded" : "left") + " team " + std::to_string(teamID));
        // Answered once: the close asks nothing more.
        self->closeAnswered_ = true;
        self->close();
    });
}

void TTalkingForm::SaveConversation(bool asHtml)
{
    const std::string name = SavedConversationName(windowTitle().toStdString(),
        QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString(), asHtml ? ".Html" : ".TXT");
    QPointer<TTalkingForm> self(this);
    SaveDialog()(this, name, [self, asHtml](const std::string& path) {
        if (!self || path.empty())
            return;
        // The document as it stands when the user chose the file.
        self->WebBrowser->Run(asHtml ? "document.body.innerHTML" : "document.body.innerText",
            [self, path](const QVariant& body) {
                // Written beside the target and renamed over it: a failed save leaves an older
                // file whole.
                const QByteArray text = body.toString().toUtf8();
                QSaveFile out(QString::fromStdString(path));
                const bool ok = out.open(QIODevice::WriteOnly) && out.write(text) == text.size() && out.commit();
                if (!ok) {
                    LogTeamAction("conversation not saved to " + path);
                    if (self)
                        self->Info(self->MissionTexts().StrError.empty() ? "错误" : self->MissionTexts().StrError);
                    return;
                }
                LogTeamAction("conversation saved: " + std::to_string(text.size()) + " bytes");
            });
    });
}

} // namespace talvane::conversation

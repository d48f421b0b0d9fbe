// Firing methods of the client's events. Each hands itself to the main thread when called
// from another thread, then calls the event when it is assigned.
#include <cstdio>
#include <filesystem>
#include <istream>

#include "platform/MainThread.h"
#include "platform/Log.h"
#include "core/session/TalvaneClient.h"

namespace talvane {

// ---- Session ----

void TTalvaneClient::DoLoginResult(TTalvaneLoginResultType LoginResultType, const std::string& ResultMessage)
{
    if (HandOff([&] { DoLoginResult(LoginResultType, ResultMessage); })) return;
    if (OnLoginResult) OnLoginResult(*this, LoginResultType, ResultMessage);
}

void TTalvaneClient::DoLoginStateChanged()
{
    if (HandOff([&] { DoLoginStateChanged(); })) return;
    if (OnLoginStateChanged) OnLoginStateChanged(*this);
}

void TTalvaneClient::DoDisconnected()
{
    if (HandOff([&] { DoDisconnected(); })) return;
    if (OnDisconnected) OnDisconnected(*this);
}

void TTalvaneClient::DoBeDropped(const std::string& Excuse)
{
    if (HandOff([&] { DoBeDropped(Excuse); })) return;
    if (OnBeDropped) OnBeDropped(*this, Excuse);
}

void TTalvaneClient::DoReConnectExecute(int ASeconds)
{
    if (HandOff([&] { DoReConnectExecute(ASeconds); })) return;
    if (OnReConnectExecute) OnReConnectExecute(*this, ASeconds);
}

void TTalvaneClient::DoGettedRegisterCodeImage()
{
    if (HandOff([&] { DoGettedRegisterCodeImage(); })) return;
    if (OnGettedRegisterCodeImage) OnGettedRegisterCodeImage(*this);
}

void TTalvaneClient::DoChangePasswordResult(bool APassChanged, const std::string& ANewPassword)
{
    if (HandOff([&] { DoChangePasswordResult(APassChanged, ANewPassword); })) return;
    if (OnChangePasswordResult) OnChangePasswordResult(*this, APassChanged, ANewPassword);
}

// ---- Users and presence ----

void TTalvaneClient::DoUserInformationReady(TTalvaneUser& TalvaneUser)
{
    if (HandOff([&] { DoUserInformationReady(TalvaneUser); })) return;
    if (OnUserInformationReady) OnUserInformationReady(*this, TalvaneUser);
}

void TTalvaneClient::DoChangedBaseInformation(TTalvaneUser& TalvaneUser)
{
    if (HandOff([&] { DoChangedBaseInformation(TalvaneUser); })) return;
    if (OnChangedBaseInformation) OnChangedBaseInformation(*this, TalvaneUser);
}

void TTalvaneClient::DoUserExInformationReady(TTalvaneUser& TalvaneUser)
{
    if (HandOff([&] { DoUserExInformationReady(TalvaneUser); })) return;
    if (OnUserExInformationReady) OnUserExInformationReady(*this, TalvaneUser);
}

void TTalvaneClient::DoUserExInformationChanged(TTalvaneUser& TalvaneUser)
{
    if (HandOff([&] { DoUserExInformationChanged(TalvaneUser); })) return;
    if (OnUserExInformationChanged) OnUserExInformationChanged(*this, TalvaneUser);
}

void TTalvaneClient::DoHeadImageReady(TTalvaneUser& TalvaneUser)
{
    if (HandOff([&] { DoHeadImageReady(TalvaneUser); })) return;
    if (OnHeadImageReady) OnHeadImageReady(*this, TalvaneUser);
}

// ---- Contact lists ----

void TTalvaneClient::DoUsersBranchReady()
{
    if (HandOff([&] { DoUsersBranchReady(); })) return;
    if (OnUsersBranchReady) OnUsersBranchReady(*this);
}

void TTalvaneClient::DoGettedFriendList()
{
    if (HandOff([&] { DoGettedFriendList(); })) return;
    if (OnGettedFriendList) OnGettedFriendList(*this);
}

void TTalvaneClient::DoGettedBlacklists()
{
    if (HandOff([&] { DoGettedBlacklists(); })) return;
    if (OnGettedBlacklists) OnGettedBlacklists(*this);
}

void TTalvaneClient::DoSearchResult(int ARecordCount, int APageCount, int APageIndex, const std::vector<TSearchResultRecord>& SearchResultRecords)
{
    if (HandOff([&] { DoSearchResult(ARecordCount, APageCount, APageIndex, SearchResultRecords); })) return;
    if (OnSearchResult) OnSearchResult(*this, ARecordCount, APageCount, APageIndex, SearchResultRecords);
}

void TTalvaneClient::DoAddFriendRequest(const std::string& ALoginName, const std::string& ATag)
{
    if (HandOff([&] { DoAddFriendRequest(ALoginName, ATag); })) return;
    if (OnAddFriendRequest) OnAddFriendRequest(*this, ALoginName, ATag);
}

void TTalvaneClient::DoAddFriendResponse(const std::string& ALoginName, const std::string& ATag, bool AAcceptted)
{
    if (HandOff([&] { DoAddFriendResponse(ALoginName, ATag, AAcceptted); })) return;
    if (OnAddFriendResponse) OnAddFriendResponse(*this, ALoginName, ATag, AAcceptted);
}

void TTalvaneClient::DoAddedBlacklists(const std::string& ALoginName)
{
    if (HandOff([&] { DoAddedBlacklists(ALoginName); })) return;
    if (OnAddedBlacklists) OnAddedBlacklists(*this, ALoginName);
}

// ---- Teams ----

void TTalvaneClient::DoCreateTeamResult(const std::string& ATeamCaption, bool ACreated, int ATeamID, const std::string& AFailingCause)
{
    if (HandOff([&] { DoCreateTeamResult(ATeamCaption, ACreated, ATeamID, AFailingCause); })) return;
    if (OnCreateTeamResult) OnCreateTeamResult(*this, ATeamCaption, ACreated, ATeamID, AFailingCause);
}

void TTalvaneClient::DoTeamInfoReady(TTalvaneTeam& ATalvaneTeam)
{
    if (HandOff([&] { DoTeamInfoReady(ATalvaneTeam); })) return;
    if (OnTeamInfoReady) OnTeamInfoReady(*this, ATalvaneTeam);
}

void TTalvaneClient::DoJoinedTeam(TTalvaneTeam& ATalvaneTeam)
{
    if (HandOff([&] { DoJoinedTeam(ATalvaneTeam); })) return;
    if (OnJoinedTeam) OnJoinedTeam(*this, ATalvaneTeam);
}

void TTalvaneClient::DoTeamDisbanded(TTalvaneTeam& ATalvaneTeam)
{
    if (HandOff([&] { DoTeamDisbanded(ATalvaneTeam); })) return;
    if (OnTeamDisbanded) OnTeamDisbanded(*this, ATalvaneTeam);
}

void TTalvaneClient::DoTeamQuitted(TTalvaneTeam& ATalvaneTeam, const std::string& ALoginName)
{
    if (HandOff([&] { DoTeamQuitted(ATalvaneTeam, ALoginName); })) return;
    if (OnTeamQuitted) OnTeamQuitted(*this, ATalvaneTeam, ALoginName);
}

void TTalvaneClient::DoSearchTeamResult(int ARecordCount, int APageCount, int APageIndex, const std::vector<TSearchTeamResultRecord>& SearchTeamResultRecords)
{
    if (HandOff([&] { DoSearchTeamResult(ARecordCount, APageCount, APageIndex, SearchTeamResultRecords); })) return;
    if (OnSearchTeamResult) OnSearchTeamResult(*this, ARecordCount, APageCount, APageIndex, SearchTeamResultRecords);
}

void TTalvaneClient::DoJoinTeamRequest(TTalvaneTeam& ATalvaneTeam, const std::string& ALoginName, const std::string& ATag)
{
    if (HandOff([&] { DoJoinTeamRequest(ATalvaneTeam, ALoginName, ATag); })) return;
    if (OnJoinTeamRequest) OnJoinTeamRequest(*this, ATalvaneTeam, ALoginName, ATag);
}

void TTalvaneClient::DoJoinTeamResponse(int ATeamID, const std::string& ALoginName, const std::string& ATag, bool AAcceptted)
{
    if (HandOff([&] { DoJoinTeamResponse(ATeamID, ALoginName, ATag, AAcceptted); })) return;
    if (OnJoinTeamResponse) OnJoinTeamResponse(*this, ATeamID, ALoginName, ATag, AAcceptted);
}

void TTalvaneClient::DoDownloadTeamFace(const std::string& AFileName)
{
    if (HandOff([&] { DoDownloadTeamFace(AFileName); })) return;
    if (OnDownloadTeamFace) OnDownloadTeamFace(*this, AFileName);
}

// ---- Server services ----

void TTalvaneClient::DoGetWebTabs(int ATabCount, std::vector<TWebTabRecord> WebTabRecords)
{
    if (HandOff([&] { DoGetWebTabs(ATabCount, std::move(WebTabRecords)); })) return;
    if (OnGetWebTabs) OnGetWebTabs(*this, ATabCount, std::move(WebTabRecords));
}

void TTalvaneClient::DoDownloadFile(const std::string& AFileName)
{
    if (HandOff([&] { DoDownloadFile(AFileName); })) return;
    if (OnDownloadFile) OnDownloadFile(*this, AFileName);
}

void TTalvaneClient::DoPleaseSendFaceToMe(const std::string& ALoginName, const std::string& AFaceMD5Code)
{
    if (HandOff([&] { DoPleaseSendFaceToMe(ALoginName, AFaceMD5Code); })) return;
    if (OnPleaseSendFaceToMe) OnPleaseSendFaceToMe(*this, ALoginName, AFaceMD5Code);
}

void TTalvaneClient::DoReceivedAdversement()
{
    if (HandOff([&] { DoReceivedAdversement(); })) return;
    if (OnReceivedAdversement) OnReceivedAdversement(*this);
}

void TTalvaneClient::DoReceivedSystemMessage(std::unique_ptr<TTalvaneSystemMessage> ASystemMessage)
{
    if (HandOff([&] { DoReceivedSystemMessage(std::move(ASystemMessage)); })) return;
    if (OnReceivedSystemMessage) OnReceivedSystemMessage(*this, std::move(ASystemMessage));
}

void TTalvaneClient::DoReceivedCustomMessage(const std::string& AContent)
{
    if (HandOff([&] { DoReceivedCustomMessage(AContent); })) return;
    if (OnReceivedCustomMessage) OnReceivedCustomMessage(*this, AContent);
}

void TTalvaneClient::DoGetDBProcedureResult(const std::string& DBProcedureName, const std::string& ArgIn, const std::string& ArgOut)
{
    if (HandOff([&] { DoGetDBProcedureResult(DBProcedureName, ArgIn, ArgOut); })) return;
    if (OnGetDBProcedureResult) OnGetDBProcedureResult(*this, DBProcedureName, ArgIn, ArgOut);
}

void TTalvaneClient::DoSMSResult(uint32_t AMessageID, int AResult)
{
    if (HandOff([&] { DoSMSResult(AMessageID, AResult); })) return;
    if (OnSMSResult) OnSMSResult(*this, AMessageID, AResult);
}

void TTalvaneClient::DoReceivedSMS(const std::string& ASMSSender, const std::string& ASMSContent, TDateTime ASMSDateTime)
{
    if (HandOff([&] { DoReceivedSMS(ASMSSender, ASMSContent, ASMSDateTime); })) return;
    if (OnReceivedSMS) OnReceivedSMS(*this, ASMSSender, ASMSContent, ASMSDateTime);
}

void TTalvaneClient::DoReceivedOfflineAutoResponseSet(bool AEnabled, const std::string& AText)
{
    if (HandOff([&] { DoReceivedOfflineAutoResponseSet(AEnabled, AText); })) return;
    if (OnReceivedOfflineAutoResponseSet) OnReceivedOfflineAutoResponseSet(*this, AEnabled, AText);
}

// ---- Members that do more than fire their event ----

void TTalvaneClient::DoLoginFailed(const std::exception& E)
{
    if (HandOff([&] { DoLoginFailed(E); })) return;
    platform::Log(platform::LogLevel::Warning, "login", std::string("login failed: ") + E.what());
    FIsLogging = false;
    FLogined = false;
    if (OnLoginFailed) OnLoginFailed(*this, E);
}

void TTalvaneClient::DoRegFailed(const std::exception& E)
{
    if (HandOff([&] { DoRegFailed(E); })) return;
    platform::Log(platform::LogLevel::Warning, "login", std::string("registration failed: ") + E.what());
    FIsRegistering = false;
    if (OnRegFailed) OnRegFailed(*this, E);
    DoLoginStateChanged();
}

void TTalvaneClient::DoRegResult(const std::string& ALoginName, TTalvaneRegResultType RegResultType, const std::string& ResultMessage)
{
    if (HandOff([&] { DoRegResult(ALoginName, RegResultType, ResultMessage); })) return;
    if (OnRegResult) OnRegResult(*this, ALoginName, RegResultType, ResultMessage);
    DoLoginStateChanged();
}

// Team messages reach the windows only for teams still in the list.
void TTalvaneClient::DoReceivedTeamMessage(std::unique_ptr<TTalvaneTeamMessage> TalvaneTeamMessage)
{
    if (HandOff([&] { DoReceivedTeamMessage(std::move(TalvaneTeamMessage)); })) return;
    if (!TalvaneTeamMessage || !FTeams.Contains(std::to_string(TalvaneTeamMessage->TeamID))) return;
    if (OnReceivedTeamMessage) OnReceivedTeamMessage(*this, std::move(TalvaneTeamMessage));
}

void TTalvaneClient::DoSendedTeamMessage(TTalvaneTeamMessage& TalvaneTeamMessage)
{
    if (HandOff([&] { DoSendedTeamMessage(TalvaneTeamMessage); })) return;
    if (!FTeams.Contains(std::to_string(TalvaneTeamMessage.TeamID))) return;
    if (OnSendedTeamMessage) OnSendedTeamMessage(*this, TalvaneTeamMessage);
}

void TTalvaneClient::DoSendTeamMessageFailed(std::unique_ptr<TTalvaneTeamMessage> TalvaneTeamMessage)
{
    if (HandOff([&] { DoSendTeamMessageFailed(std::move(TalvaneTeamMessage)); })) return;
    if (!TalvaneTeamMessage || !FTeams.Contains(std::to_string(TalvaneTeamMessage->TeamID))) return;
    if (OnSendTeamMessageFailed) OnSendTeamMessageFailed(*this, std::move(TalvaneTeamMessage));
}

// After the event: a user on its way to the strangers comes back as one; any other removed
// user loses its base cache file. The extended cache file goes in both cases.
void TTalvaneClient::DoRemovedUser(const std::string& ALoginName)
{
    if (HandOff([&] { DoRemovedUser(ALoginName); })) return;
    if (OnRemovedUser) OnRemovedUser(*this, ALoginName);
    std::error_code ec;
    if (MovingToStrangers.Remove(ALoginName)) {
        if (TTalvaneUser* user = GetUser(ALoginName, true)) DoUserInformationReady(*user);
    } else {
        std::filesystem::remove(UserInformationFile(ALoginName), ec);
    }
    std::filesystem::remove(UserExInformationFile(ALoginName), ec);
}

// The handler names the local file of the face; an existing file is uploaded.
void TTalvaneClient::DoPleaseUploadTeamFace(const std::string& MD5String, std::string& FileName)
{
    if (HandOff([&] { DoPleaseUploadTeamFace(MD5String, FileName); })) return;
    if (!OnPleaseUploadTeamFace) return;
    FileName.clear();
    OnPleaseUploadTeamFace(*this, MD5String, FileName);
    if (!FileName.empty()) StartTeamFaceUpload(MD5String, FileName);     // checks the file itself
}

} // namespace talvane

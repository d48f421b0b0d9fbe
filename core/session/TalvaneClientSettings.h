// The client's settings and the files it keeps: ClientConfig.XML and ServerConfig.XML beside
// the program, PersonalConfig.XML, Strangers.XML and the user information cache in the
// current login's folder, the device choice in mediasetups.XML, and the per-user folders.
//
// Threads: main thread. A setter stores the value and saves only when it changed (asserted
// on the main thread in debug builds).
#pragma once
#include <memory>
#include <string>
#include <unordered_set>

#include "core/contacts/TalvaneLists.h"

namespace talvane {

class TTalvaneClient;
class TTalvaneUser;

class TClientSettings {
public:
    explicit TClientSettings(TTalvaneClient& client);
    TClientSettings(const TClientSettings&) = delete;
    TClientSettings& operator=(const TClientSettings&) = delete;

    // ---- ServerConfig.XML and ClientConfig.XML ----
    const std::string& LoginServerAddress() const { return FLoginServerAddress; }
    void SetLoginServerAddress(const std::string& value);
    int LoginServerPort() const { return FLoginServerPort; }
    void SetLoginServerPort(int value);
    bool AutoConnect() const { return FAutoConnect; }
    void SetAutoConnect(bool value);
    int AutoConnectInterval() const { return FAutoConnectInterval; }
    void SetAutoConnectInterval(int value);
    int AutoConnectTimes() const { return FAutoConnectTimes; }
    void SetAutoConnectTimes(int value);
    bool AutoLogin() const { return FAutoLogin; }
    void SetAutoLogin(bool value);
    bool AutoStart() const { return FAutoStart; }
    void SetAutoStart(bool value);          // updates the autostart entry first
    int MainListenPort() const { return FMainListenPort; }
    void SetMainListenPort(int value);
    bool UserPort80() const { return FUserPort80; }
    void SetUserPort80(bool value);
    bool UserPort443() const { return FUserPort443; }
    void SetUserPort443(bool value);
    // ---- PersonalConfig.XML ----
    bool AutoLeave() const { return FAutoLeave; }
    void SetAutoLeave(bool value);
    int AutoLeaveInterval() const { return FAutoLeaveInterval; }
    void SetAutoLeaveInterval(int value);
    bool AutoBusy() const { return FAutoBusy; }
    void SetAutoBusy(bool value);
    bool ShareCamera() const { return FShareCamera; }
    void SetShareCamera(bool value);        // resends the capabilities when logged in
    bool ShowRemark() const { return FShowRemark; }
    void SetShowRemark(bool value);

    // The saved login: read by the loaders, written by the login flow.
    std::string LastLoginName;
    std::string SavedPassword;              // enciphered
    bool HasSavedPassword = false;
    std::string SavedPasswordLoginName;
    TNameList LoginedUsers;                 // oldest first
    int VideoDeviceIndex = 0, MicDeviceIndex = 0, SpeakerDeviceIndex = 0;
    // Key of the DES cipher of stored values (the proxy password): a setting of
    // ClientConfig.XML rather than a constant in the program.
    std::string StoredValueKey = "LinkCipherKy7";

    void LoadClientConfig();                // throws when a file, element or attribute is missing
    void SaveClientConfig();
    void LoadServerConfig();
    void SaveServerConfig();
    void SaveAutoLogin();
    void SaveAutoStart();
    void SaveLoginHistory();
    void ClearSavedPassword();
    void ClearLoginHistory();
    void LoadDeviceSettings();              // never throws; problems give index 0
    void LoadPersonalConfig();
    void SavePersonalConfig();
    void LoadStrangers();
    void SaveStrangers();
    void LoadUserInformation(TTalvaneUser& user);
    void SaveUserInformation(TTalvaneUser& user);
    void LoadUserExInformation(TTalvaneUser& user);
    void SaveUserExInformation(TTalvaneUser& user);   // errors swallowed
    void UpdateAutorun(bool enable);
    // Cache file names of a user (MD5 hex of the login name + ".XML" / "Ex.XML").
    std::string UserInformationFile(const std::string& loginName) const;
    std::string UserExInformationFile(const std::string& loginName) const;

    // The login whose folder this client uses: set when a login succeeds, kept after the
    // session ends (the windows still show its files). Each client has its own.
    const std::string& CurrentLoginName() const { return FCurrentLoginName; }
    // Per-user folders of the current login (each ends with "/", created when missing);
    // Users/ itself before any login.
    std::string GetUserFolder() const;
    std::string GetDownloadFilesFolder() const;
    std::string GetFileExtImagesFolder() const;
    std::string GetReceivedFacesFolder() const;
    std::string GetMyFacesFolder() const;
    std::string GetHeadImagesFolder() const;
    std::string GetUserInformationsFolder() const;

private:
    friend class TTalvaneClient;
    friend class TSessionService;
    friend struct TClientStateForTests;
    TTalvaneClient& FClient;
    std::string FCurrentLoginName;
    std::string FLoginServerAddress;
    int FLoginServerPort = 0;
    bool FAutoConnect = false;
    int FAutoConnectInterval = 0;
    int FAutoConnectTimes = 0;
    bool FAutoLogin = false;
    bool FAutoStart = false;
    int FMainListenPort = 0;
    bool FUserPort80 = false;
    bool FUserPort443 = false;
    bool FAutoLeave = false;
    int FAutoLeaveInterval = 0;
    bool FAutoBusy = false;
    bool FShareCamera = false;
    bool FShowRemark = true;
    // The names in the user-information cache folder while a full friend list loads: listed
    // once, so that an organisation of tens of thousands needs no open per user for files
    // that do not exist. Saves made meanwhile add their names. Null otherwise.
    std::unique_ptr<std::unordered_set<std::string>> FCacheFiles;
    void ListUserInformationCache();
    bool CacheFileMayExist(const std::string& name) const;
    void LoadUserExInformation(TTalvaneUser& user, const std::string& key);   // key: CacheKey of its login
};

} // namespace talvane

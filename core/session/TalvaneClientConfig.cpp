// The client's settings files: ClientConfig.XML and ServerConfig.XML beside the program,
// PersonalConfig.XML, Strangers.XML and the user information cache in the per-user folder,
// and the device choice in mediasetups.XML. Main thread.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>
#include <dirent.h>
#include <fcntl.h>
#include <cstring>

#include "platform/Autostart.h"
#include "platform/BackgroundWrites.h"
#include "platform/Log.h"
#include "platform/SavedPassword.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/users/TalvaneClientUsers.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/net/TalvaneClientCrypto.h"
#include "platform/XmlDocument.h"

namespace fs = std::filesystem;
using platform::XmlDocument;
using platform::XmlElement;

namespace talvane {

namespace {

std::string SettingsWithSlash(std::string folder)
{
    // A slash is added only when missing, so "Users" and "Users/" both give "Users/". An empty
    // name becomes "/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Creates the folder when missing; returns it with a trailing "/".
std::string SettingsFolder(const std::string& folder)
{
    // A failure to create the folder is not reported here. It shows when a file inside is opened
    // or written.
    std::error_code ec;
    fs::create_directories(folder, ec);
    return SettingsWithSlash(folder);
}


const char* const kClientConfig = "ClientConfig.XML";
const char* const kServerConfig = "ServerConfig.XML";
const char* const kPersonalConfig = "PersonalConfig.XML";
const char* const kStrangers = "Strangers.XML";
const char* const kMediaSetups = "mediasetups.XML";

const char* const kStrangersTemplate = "<?xml version=\"1.0\"?><Strangers></Strangers>";
// SaveUserInformation demands LoginName, DisplayName, Watchword and the two HeadImage elements, so
// these must stay in the template or the first save of a new record throws. Elements it adds by
// itself, such as OnlineTime and AutoHint, need not be listed.
const char* const kUserInformationTemplate =
    "<?xml version=\"1.0\"?><UserInformation><LoginName></LoginName><DisplayName></DisplayName>"
    "<Remark></Remark><RemarkTel></RemarkTel><RemarkMobile></RemarkMobile><Watchword></Watchword>"
    "<HeadImageHashValue></HeadImageHashValue><HeadImageFileType></HeadImageFileType></UserInformation>";
// The loader requires the elements of its first group to be present, while Sex, UserName and Age
// are missing here because saving adds them and loading repairs them.
const char* const kUserExInformationTemplate =
    "<?xml version=\"1.0\"?><UserExInformation><TrueName/><Company/><Branch/><Duty/><Calling/>"
    "<Country/><Province/><City/><Tel/><Mobile/><Email/><Post/><Address/><URL/><Intro/>"
    "<ShortMobile/><OfficeID/><Secret>0</Secret><Version>0</Version></UserExInformation>";

// Reports a settings file that lacks a required part. While the client is being constructed this
// exception is what makes LoadConfigWithRetries try again. Being noreturn, it lets the callers
// below use their value without a further test.
[[noreturn]] void Missing(const std::string& what)
{
    throw ETalvaneError("Settings: missing " + what);
}

XmlElement Need(const XmlElement& parent, std::string_view name)
{
    XmlElement e = parent.Child(name);
    if (!e) Missing(std::string(name));
    return e;
}

// The index counts from 0 but the message counts from 1, so a missing second child is reported as
// "element 2". Access is by position, so the order of elements in the file matters and their names
// do not.
XmlElement NeedAt(const XmlElement& parent, size_t index)
{
    XmlElement e = parent.ChildAt(index);
    if (!e) Missing("element " + std::to_string(index + 1) + " of " + parent.Name());
    return e;
}

std::string NeedAttr(const XmlElement& e, std::string_view name)
{
    // Only an absent attribute is an error. One that is present but empty is returned as an empty
    // string, which callers use to mean "none", as with the passwords.
    std::optional<std::string> v = e.Attribute(name);
    if (!v) Missing(e.Name() + "/@" + std::string(name));
    return *v;
}

int64_t ParseInt64(const std::string& text)
{
    int64_t v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    // from_chars accepts a minus sign but no plus sign, so a leading plus is skipped by hand and
    // "+5" reads as 5.
    if (b != e && *b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, v);
    // The whole text has to be the number: "5x", " 5" and an empty text are refused, and so is a
    // value too large for 64 bits.
    if (b == e || ec != std::errc() || p != e) throw ETalvaneError("'" + text + "' is not a valid integer value");
    return v;
}

int ParseInt(const std::string& text)
{
    int64_t v = ParseInt64(text);
    // The value is parsed in 64 bits and then checked, so 3000000000 is refused instead of
    // wrapping round to a negative number.
    if (v < INT32_MIN || v > INT32_MAX) throw ETalvaneError("'" + text + "' is not a valid integer value");
    return static_cast<int>(v);
}

// "True"/"False" in any letter case, or a number (non-zero is true).
bool ParseBool(const std::string& text)
{
    if (SameText(text, "True")) return true;
    if (SameText(text, "False")) return false;
    try {
        return ParseInt64(text) != 0;
    } catch (const ETalvaneError&) {
        // Raised again in words that name the value; the reader of the file reports it.
        throw ETalvaneError("'" + text + "' is not a valid boolean value");
    }
}

// Writes the two words that ParseBool reads back.
const char* BoolText(bool v) { return v ? "True" : "False"; }

bool FileExists(const std::string& path)
{
    std::error_code ec;
    // The form with an error code does not throw: a path that cannot be examined counts as no
    // file, and so does a directory.
    return fs::is_regular_file(path, ec);
}

XmlDocument LoadDocument(const std::string& path)
{
    XmlDocument doc;
    doc.LoadFromFile(path);
    // Callers go on to use Root() without testing it, so a document without a root must stop here.
    if (!doc.Root()) Missing("root element of " + path);
    return doc;
}

// Copies the program folder's default when the user's copy is missing.
std::string EnsurePersonalConfig(const std::string& userFolder)
{
    std::string path = userFolder + kPersonalConfig;
    if (!FileExists(path)) {
        std::error_code ec;
        // With skip_existing, a copy that appears between the test and this call is kept and is
        // not an error. What remains as a failure is, for example, a program folder without the
        // default file.
        fs::copy_file(GetProgramFolder() + kPersonalConfig, path, fs::copy_options::skip_existing, ec);
        if (ec) throw ETalvaneError("Settings: cannot copy " + std::string(kPersonalConfig) + ": " + ec.message());
    }
    return path;
}

// The same text serves twice: it names the cache files and is the key their fields are enciphered
// with. Changing how it is made would lose both the files and their contents. A login name with
// characters unfit for a file name is no problem, since the digest is plain hex.
std::string CacheKey(const std::string& loginName) { return Md5HexOf(loginName); }

// The cache folder's path without creating it: the loaders read a whole organisation's
// files at login, and a folder that does not exist simply holds none of them.
std::string UserInformationsPath(const std::string& loginName)
{
    // The result must be spelled exactly as GetUserInformationsFolder spells it, because a queued
    // save is looked up by its path. For an empty login name both give "Users/UserInformations/"
    // in the program folder.
    std::string folder = GetProgramFolder() + "Users/";
    if (!loginName.empty()) folder += UserFolderName(loginName) + "/";
    return folder + "UserInformations/";
}

// The file's bytes in one read, or false when there is no such file (no probe first).
bool ReadIfExists(const std::string& path, std::string& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file or a missing folder on the way is the normal "no cache" answer. Anything
        // else, such as a refused permission, throws, so that it is not mistaken for an absent
        // record.
        if (errno == ENOENT || errno == ENOTDIR) return false;
        throw ETalvaneError("cannot open " + path + ": " + std::strerror(errno));
    }
    out.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal may interrupt the read before any byte has arrived; the read is then simply
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The number is kept first because close may overwrite errno before the message is
            // made.
            const int error = errno;
            ::close(fd);
            throw ETalvaneError("cannot read " + path + ": " + std::strerror(error));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// The cache document of a path, or false when the file does not exist. A save still queued
// for the path is what the file holds: a record saved a moment ago must not read back old.
bool LoadCacheDocument(const std::string& path, XmlDocument& doc)
{
    std::string text;
    // The queue is asked before the disk. The other way round, a write finishing between the two
    // steps could leave the reader with the older text.
    if (std::optional<std::string> queued = platform::PendingWrite(path))
        text = std::move(*queued);
    else if (!ReadIfExists(path, text))
        return false;
    try {
        doc.LoadFromString(text);
    } catch (const platform::XmlError& e) {
        throw platform::XmlError(path + ": " + e.what());   // raised again with the file's name
    }
    if (!doc.Root()) Missing("root element of " + path);
    return true;
}

} // namespace

// The settings object is made inside the client's initializer list, when later services do not
// exist yet, so the constructor only keeps the reference.
TClientSettings::TClientSettings(TTalvaneClient& client)
    : FClient(client)
{
}

// ---------------------------------------------------------------------------------------
// ClientConfig.XML and ServerConfig.XML
// ---------------------------------------------------------------------------------------
void TClientSettings::LoadServerConfig()
{
    XmlDocument doc = LoadDocument(GetProgramFolder() + kServerConfig);
    XmlElement server = Need(doc.Root(), "LoginServer");
    std::string address = NeedAttr(server, "Address");
    // Both values are read and checked before either field is set. A bad port therefore leaves the
    // old address and port together, not a new address with an old port.
    int port = ParseInt(NeedAttr(server, "Port"));
    FLoginServerAddress = address;
    FLoginServerPort = port;
}

void TClientSettings::SaveServerConfig()
{
    std::string path = GetProgramFolder() + kServerConfig;
    // The file is read again and two attributes are changed in it, so whatever else it holds is
    // carried over into the saved copy.
    XmlDocument doc = LoadDocument(path);
    XmlElement server = Need(doc.Root(), "LoginServer");
    server.SetAttribute("Address", FLoginServerAddress);
    server.SetAttribute("Port", std::to_string(FLoginServerPort));
    doc.SaveToFileLater(path);
}

void TClientSettings::LoadClientConfig()
{
    // The server file is read first, and a failure there ends the load before any client setting
    // has been touched. The fields below are set as the reading goes on, so a failure further down
    // leaves the earlier ones changed; the retry reads everything again from the start.
    LoadServerConfig();
    XmlDocument doc = LoadDocument(GetProgramFolder() + kClientConfig);
    // The first child of the root holds the login settings and the second the listening ports.
    // They are found by position, here and in the save methods, so nothing may be inserted before
    // them.
    XmlElement login = NeedAt(doc.Root(), 0);
    XmlElement listen = NeedAt(doc.Root(), 1);

    XmlElement autoConnect = Need(login, "AutoConnect");
    bool ac = ParseBool(NeedAttr(autoConnect, "Value"));
    int interval = ParseInt(NeedAttr(autoConnect, "Interval"));
    int times = ParseInt(NeedAttr(autoConnect, "Times"));
    // Automatic connection counts as on only with a non-zero interval and a non-zero number of
    // times. A file with Value "True", Interval 10 and Times 0 loads as off, and the next
    // SaveClientConfig writes "False".
    FAutoConnect = ac && interval != 0 && times != 0;
    FAutoConnectInterval = interval;
    FAutoConnectTimes = times;

    // The key must be in place before the proxy password below is deciphered with it. When the
    // element is absent the member keeps the value it already has, and saving enciphers with that
    // same value.
    if (XmlElement key = login.Child("StoredValueKey")) StoredValueKey = NeedAttr(key, "Value");

    // Loading does not save: the proxy fields are set without the change notice.
    XmlElement proxy = Need(login, "ProxyServer");
    int proxyType = ParseInt(NeedAttr(proxy, "Type"));
    std::string proxyAddress = NeedAttr(proxy, "Address");
    int proxyPort = ParseInt(NeedAttr(proxy, "Port"));
    std::string proxyUser = NeedAttr(proxy, "UserName");
    std::string cipher = NeedAttr(proxy, "Password");
    // An empty attribute means no password and is not passed to the cipher. All proxy attributes
    // are read before the notice is taken off, so a missing one throws with the notice still in
    // place.
    std::string proxyPassword = cipher.empty() ? std::string() : DesDecipherHex(cipher, StoredValueKey);
    std::string proxyDomain = NeedAttr(proxy, "Domain");
    // If the notice ran during these calls it would start SaveClientConfig in the middle of the
    // load and write out fields not read yet, such as the listening port.
    auto onChange = std::move(FClient.Proxy().OnChange);
    // A std::function that has been moved from is left in an unspecified state, so it is emptied
    // explicitly.
    FClient.Proxy().OnChange = nullptr;
    try {
        FClient.Proxy().SetProxyType(static_cast<TProxyType>(proxyType));
        FClient.Proxy().SetAddress(proxyAddress);
        FClient.Proxy().SetPort(proxyPort);
        FClient.Proxy().SetUsername(proxyUser);
        FClient.Proxy().SetPassword(proxyPassword);
        FClient.Proxy().SetDomain(proxyDomain);
    } catch (...) {
        FClient.Proxy().OnChange = std::move(onChange);
        throw;      // the caller's; only the hook is put back
    }
    FClient.Proxy().OnChange = std::move(onChange);

    LastLoginName = NeedAttr(Need(login, "LoginName"), "Value");
    FClient.Session().SetLoginName(LastLoginName);
    // This is the stored text, still enciphered; loading does not open it. An empty text means no
    // password was saved, and the flag below, the owner of the password and automatic login all
    // follow from that.
    SavedPassword = NeedAttr(Need(login, "Password"), "Value");
    HasSavedPassword = !SavedPassword.empty();
    if (HasSavedPassword) SavedPasswordLoginName = LastLoginName;
    FClient.Session().FLoginState = static_cast<uint8_t>(ParseInt(NeedAttr(Need(login, "LoginState"), "Value")));
    FClient.Session().FLeaveMessage = NeedAttr(Need(login, "LeaveMessage"), "Value");
    // Automatic login needs a saved password, whatever its own element says. ClearSavedPassword
    // and ClearLoginHistory rely on this when they empty the password and leave the AutoLogin
    // element alone.
    FAutoLogin = ParseBool(NeedAttr(Need(login, "AutoLogin"), "Value")) && HasSavedPassword;
    FAutoStart = ParseBool(NeedAttr(Need(login, "AutoStart"), "Value"));
    // An autostart folder that cannot be written must not keep the program from starting:
    // the load brings the entry in line when it can, like a Run key it may not open.
    try {
        UpdateAutorun(FAutoStart);
    } catch (const platform::AutostartError&) {
        platform::LogCaught(platform::LogLevel::Warning, "settings", "updating the autostart entry");
    }

    // A retried load starts the list afresh instead of appending a second copy.
    LoginedUsers.Clear();
    for (const XmlElement& user : Need(login, "LoginedUsers").Children()) LoginedUsers.Add(user.Text());

    FMainListenPort = ParseInt(NeedAttr(Need(listen, "MainListenPort"), "Value"));
    FUserPort80 = ParseBool(NeedAttr(Need(listen, "UserPort80"), "Value"));
    FUserPort443 = ParseBool(NeedAttr(Need(listen, "UserPort443"), "Value"));
}

void TClientSettings::SaveClientConfig()
{
    // The server address and port live in a file of their own and are saved along with the rest,
    // so the setters for both need only this method.
    SaveServerConfig();
    std::string path = GetProgramFolder() + kClientConfig;
    // The document is read again and changed in place. The login name, password, history,
    // AutoLogin and AutoStart are not written here but by their own methods, and keep what the
    // file holds.
    XmlDocument doc = LoadDocument(path);
    XmlElement login = NeedAt(doc.Root(), 0);
    XmlElement listen = NeedAt(doc.Root(), 1);

    XmlElement proxy = Need(login, "ProxyServer");
    const TProxy& p = FClient.Proxy();
    proxy.SetAttribute("Type", std::to_string(static_cast<int>(p.ProxyType())));
    proxy.SetAttribute("Address", p.Address());
    proxy.SetAttribute("Port", std::to_string(p.Port()));
    proxy.SetAttribute("UserName", p.Username());
    std::string password = p.Password();
    // This mirrors the load: no password is stored as an empty attribute, any other is enciphered
    // with StoredValueKey.
    proxy.SetAttribute("Password", password.empty() ? std::string() : DesEncipherHex(password, StoredValueKey));
    proxy.SetAttribute("Domain", p.Domain());

    XmlElement autoConnect = Need(login, "AutoConnect");
    autoConnect.SetValue(BoolText(FAutoConnect));
    autoConnect.SetAttribute("Interval", std::to_string(FAutoConnectInterval));
    autoConnect.SetAttribute("Times", std::to_string(FAutoConnectTimes));

    Need(listen, "MainListenPort").SetValue(std::to_string(FMainListenPort));
    Need(listen, "UserPort80").SetValue(BoolText(FUserPort80));
    Need(listen, "UserPort443").SetValue(BoolText(FUserPort443));
    doc.SaveToFileLater(path);
}

void TClientSettings::SaveAutoLogin()
{
    // A method of its own, because SaveClientConfig does not write this element.
    std::string path = GetProgramFolder() + kClientConfig;
    XmlDocument doc = LoadDocument(path);
    Need(NeedAt(doc.Root(), 0), "AutoLogin").SetValue(BoolText(FAutoLogin));
    doc.SaveToFileLater(path);
}

void TClientSettings::SaveAutoStart()
{
    // As with AutoLogin, SaveClientConfig leaves this element out, so a change of the setting has
    // to be written here.
    std::string path = GetProgramFolder() + kClientConfig;
    XmlDocument doc = LoadDocument(path);
    Need(NeedAt(doc.Root(), 0), "AutoStart").SetValue(BoolText(FAutoStart));
    doc.SaveToFileLater(path);
}

void TClientSettings::SaveLoginHistory()
{
    // A repeated login of a running session leaves the remembered name, password, state and list
    // as the first login wrote them.
    if (FClient.Session().FIsReLogin) return;
    std::string path = GetProgramFolder() + kClientConfig;
    XmlDocument doc = LoadDocument(path);
    XmlElement login = NeedAt(doc.Root(), 0);

    Need(login, "LoginName").SetValue(LastLoginName);
    // The password is kept when the session asks for it or when one was already saved. Otherwise
    // both the element and the flag are cleared, and automatic login goes off with them.
    if (FClient.Session().FSavePassword || HasSavedPassword) {
        // The text the password was opened from, or the one made for it while the login ran,
        // is kept: a new one costs a key derivation (tens of milliseconds).
        const TSessionService& session = FClient.Session();
        SavedPassword = session.FPasswordOpenedFrom.empty() ? EncipherSavedPassword(session.FPassword, FClient.MachineString)
                                                            : session.FPasswordOpenedFrom;
        Need(login, "Password").SetValue(SavedPassword);
        HasSavedPassword = true;
    } else {
        Need(login, "Password").SetValue("");
        HasSavedPassword = false;
        FAutoLogin = false;
    }
    Need(login, "LoginState").SetValue(std::to_string(FClient.Session().FLoginState));
    // The message is stored only while the state is stLeave. In any other state an empty text
    // replaces one left from before.
    Need(login, "LeaveMessage").SetValue(FClient.Session().FLoginState == stLeave ? FClient.Session().FLeaveMessage : std::string());

    if (!FClient.Session().FUseSavedPassword) {
        // Removing and then adding moves the name to the end without leaving it in the list twice:
        // with a, b, c stored, a login as a gives b, c, a. The file's list is then rebuilt in the
        // same order.
        LoginedUsers.Remove(LastLoginName);
        LoginedUsers.Add(LastLoginName);
        XmlElement users = Need(login, "LoginedUsers");
        users.RemoveChildren();
        for (const std::string& name : LoginedUsers) users.AddChild("User").SetText(name);
    }
    doc.SaveToFileLater(path);
}

void TClientSettings::ClearSavedPassword()
{
    // This forgets the password only; the last login name and the list of earlier logins stay.
    // With the flag cleared, the next SaveLoginHistory stores a password only if the session asks
    // for it.
    std::string path = GetProgramFolder() + kClientConfig;
    XmlDocument doc = LoadDocument(path);
    Need(NeedAt(doc.Root(), 0), "Password").SetValue("");
    HasSavedPassword = false;
    SavedPasswordLoginName.clear();
    FAutoLogin = false;     // in memory only: the AutoLogin element keeps its value
    doc.SaveToFileLater(path);
}

void TClientSettings::ClearLoginHistory()
{
    // The AutoLogin element is left as it is. The emptied password is enough for the next load to
    // come up with automatic login off.
    std::string path = GetProgramFolder() + kClientConfig;
    XmlDocument doc = LoadDocument(path);
    XmlElement login = NeedAt(doc.Root(), 0);
    Need(login, "LoginName").SetValue("");
    Need(login, "Password").SetValue("");
    Need(login, "LeaveMessage").SetValue("");
    Need(login, "LoginState").SetValue("1");
    Need(login, "LoginedUsers").RemoveChildren();
    HasSavedPassword = false;
    FAutoLogin = false;
    LoginedUsers.Clear();
    doc.SaveToFileLater(path);
}

// The saved password opens only on the machine that saved it: its key is the machine string.
std::string EncipherSavedPassword(const std::string& password, const std::string& machineKey)
{
    return platform::EncryptSavedPassword(password, machineKey);
}

std::optional<std::string> DecipherSavedPassword(const std::string& stored, const std::string& machineKey)
{
    return platform::DecryptSavedPassword(stored, machineKey);
}

// ---------------------------------------------------------------------------------------
// Autostart entry: an XDG autostart entry named after the program replaces the Run value;
// the entries of the two earlier releases go.
// ---------------------------------------------------------------------------------------
void TClientSettings::UpdateAutorun(bool enable)
{
    std::error_code ec;
    // The link names the program file that is really running, wherever it was started from. If it
    // cannot be read, the autostart entry is left untouched, as there is no path to write into it.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    platform::UpdateAutostart("Ostrelo", exe.string(), enable, {"Brivex Messenger", "Corvanet"});
}

// ---------------------------------------------------------------------------------------
// mediasetups.XML
// ---------------------------------------------------------------------------------------
void TClientSettings::LoadDeviceSettings()
{
    // The three numbers are set together or not at all: an unreadable file or a missing element
    // sets all of them to 0. The method therefore does not throw, and talks can call it while they
    // start.
    try {
        XmlDocument doc = LoadDocument(GetProgramFolder() + kMediaSetups);
        // The name beside the number wins while that device is there: numbers shift when a
        // device is plugged in or out.
        auto read = [&](const char* name, TMediaDeviceKind kind) {
            XmlElement e = Need(doc.Root(), name);
            int v = ParseInt(NeedAttr(e, "DeviceID"));
            std::optional<std::string> device = e.Attribute("DeviceName");
            // The number alone is used when the file has no device name or when the client's media
            // parts cannot list devices.
            if (device && !device->empty() && FClient.FMedia.DeviceNames) {
                try {
                    const std::vector<std::string> names = FClient.FMedia.DeviceNames(kind);
                    // The position in the list is the device number. If number 0 was saved with
                    // the name "B" and the list is now "A", "B", the result is 1. A name no longer
                    // listed leaves the saved number in force.
                    if (auto at = std::find(names.begin(), names.end(), *device); at != names.end())
                        v = static_cast<int>(at - names.begin());
                } catch (...) {
                    platform::LogCaught(platform::LogLevel::Warning, "settings", "listing the devices; the saved number is used");
                }
            }
            // A negative number falls back to the first device.
            return v < 0 ? 0 : v;
        };
        int video = read("VideoDevice", TMediaDeviceKind::Camera);
        int mic = read("MicDevice", TMediaDeviceKind::Microphone);
        int speaker = read("SpeakerDevice", TMediaDeviceKind::Speaker);
        VideoDeviceIndex = video;
        MicDeviceIndex = mic;
        SpeakerDeviceIndex = speaker;
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "settings", "reading the media set-up; the first devices are used");
        VideoDeviceIndex = MicDeviceIndex = SpeakerDeviceIndex = 0;
    }
}

// ---------------------------------------------------------------------------------------
// PersonalConfig.XML
// ---------------------------------------------------------------------------------------
void TClientSettings::LoadPersonalConfig()
{
    // The folder follows the current login name, so that name has to be set before the call. On a
    // user's first load the program folder's default is copied there and then read like any other
    // file.
    std::string path = EnsurePersonalConfig(GetUserFolder());
    XmlDocument doc = LoadDocument(path);
    XmlElement root = doc.Root();
    XmlElement autoLeave = Need(root, "AutoLeave");
    bool leave = ParseBool(NeedAttr(autoLeave, "Value"));
    int interval = ParseInt(NeedAttr(autoLeave, "Interval"));
    bool busy = ParseBool(NeedAttr(Need(root, "AutoBusy"), "Value"));
    bool camera = ParseBool(NeedAttr(Need(root, "ShareCamera"), "Value"));
    // The four settings above are all parsed before the first is assigned, so a bad value among
    // them leaves the previous ones in force.
    FAutoLeaveInterval = interval;
    // An interval of 0 turns automatic leave off even when the file says "True", the same rule as
    // for automatic connection.
    FAutoLeave = leave && interval != 0;
    FAutoBusy = busy;
    FShareCamera = camera;
    if (XmlElement remark = root.Child("ShowRemark")) {
        FShowRemark = ParseBool(NeedAttr(remark, "Value"));
    } else {
        // A file without this element gets it now, set to true and saved, so the next load finds
        // what was used this time.
        root.AddChild("ShowRemark").SetValue("True");
        doc.SaveToFileLater(path);
        FShowRemark = true;
    }
}

void TClientSettings::SavePersonalConfig()
{
    std::string path = EnsurePersonalConfig(GetUserFolder());
    XmlDocument doc = LoadDocument(path);
    XmlElement root = doc.Root();
    XmlElement autoLeave = Need(root, "AutoLeave");
    autoLeave.SetValue(BoolText(FAutoLeave));
    autoLeave.SetAttribute("Interval", std::to_string(FAutoLeaveInterval));
    Need(root, "AutoBusy").SetValue(BoolText(FAutoBusy));
    Need(root, "ShareCamera").SetValue(BoolText(FShareCamera));
    // This element may be absent from a user's file, so it is created when needed. The others are
    // required, and a file without them makes the save throw.
    root.EnsureChild("ShowRemark").SetValue(BoolText(FShowRemark));
    doc.SaveToFileLater(path);
}

// ---------------------------------------------------------------------------------------
// Strangers.XML
// ---------------------------------------------------------------------------------------
void TClientSettings::LoadStrangers()
{
    std::string path = GetUserFolder() + kStrangers;
    XmlDocument doc;
    // A user without the file simply has no strangers yet; the empty template lets the code below
    // run the same way.
    if (FileExists(path))
        doc.LoadFromFile(path);
    else
        doc.LoadFromString(kStrangersTemplate);
    if (!doc.Root()) return;
    for (const XmlElement& member : doc.Root().Children()) {
        std::string name = member.Text();
        // Names already held as stranger, friend or blacklisted are skipped, so a name written
        // twice, or a second load, adds nothing. Friends and blacklist have to be filled before
        // this runs, or their members would be added as strangers as well.
        if (FClient.FContacts->FStrangers.Contains(name) || FClient.FContacts->FFriends.Contains(name) || FClient.FContacts->FBlacklists.Contains(name)) continue;
        auto user = std::make_unique<TTalvaneUser>(name, &FClient);
        LoadUserInformation(*user);
        // The list takes over the record, so from here on it is reached through the returned
        // pointer. The cached details were read before that, and the notice goes out last, when
        // the record is both filled and listed.
        TTalvaneUser* stored = FClient.FContacts->FStrangers.Add(name, std::move(user));
        FClient.FUsers->DoUserInformationReady(*stored);
    }
}

void TClientSettings::SaveStrangers()
{
    std::string path = GetUserFolder() + kStrangers;
    XmlDocument doc;
    // Every child is rewritten, so a damaged file is simply replaced instead of blocking
    // every later save.
    try {
        // A missing file is sent through the same handler as a damaged one, so both end with the
        // empty template. The handler logs only when a file is there, as its absence is normal.
        if (!FileExists(path)) throw ETalvaneError("no file");
        doc.LoadFromFile(path);
        if (!doc.Root()) throw ETalvaneError("no root");
    } catch (const std::exception&) {
        if (FileExists(path))
            platform::LogCaught(platform::LogLevel::Warning, "settings", "reading the strangers list; it is written anew");
        doc.LoadFromString(kStrangersTemplate);
    }
    XmlElement root = doc.Root();
    root.RemoveChildren();
    const TContactService& contacts = *FClient.FContacts;
    for (const auto& e : contacts.Strangers()) {
        // The same test as in loading: someone who has since become a friend or been blacklisted
        // is no longer written as a stranger.
        if (contacts.Friends().Contains(e.Key) || contacts.Blacklists().Contains(e.Key)) continue;
        root.AddChild("StrangerMember").SetText(e.Object->LoginName);
    }
    doc.SaveToFileLater(path);
}

// ---------------------------------------------------------------------------------------
// User information cache
// ---------------------------------------------------------------------------------------
std::string TClientSettings::UserInformationFile(const std::string& loginName) const
{
    // Asking for this path also creates the folder, which suits the save methods. The loaders
    // build the path with UserInformationsPath, which creates nothing.
    return GetUserInformationsFolder() + CacheKey(loginName) + ".XML";
}

std::string TClientSettings::UserExInformationFile(const std::string& loginName) const
{
    return GetUserInformationsFolder() + CacheKey(loginName) + "Ex.XML";
}

void TClientSettings::ListUserInformationCache()
{
    // Files still queued for the writer first: one written between the two is then in the
    // listing, and a cache saved just before the list is read whatever the writer's pace.
    const std::string folder = UserInformationsPath(FCurrentLoginName);
    std::vector<std::string> queued = platform::PendingWritesIn(folder);
    // The set holds bare file names such as the key followed by ".XML", because that is what
    // CacheFileMayExist looks for. A missing folder adds nothing to it, which may leave an empty
    // set.
    auto names = std::make_unique<std::unordered_set<std::string>>(queued.begin(), queued.end());
    if (DIR* dir = ::opendir(folder.c_str())) {
        // "." and ".." left out: an empty listing then says no record has a cache file.
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') names->insert(e->d_name);
        ::closedir(dir);
    }
    FCacheFiles = std::move(names);
}

bool TClientSettings::CacheFileMayExist(const std::string& name) const
{
    // No listing means nothing is known, so the answer is yes and the loader tries the file. A
    // listing is a snapshot, so a file saved later must be added to it by the save method or it
    // would be taken as absent.
    return !FCacheFiles || FCacheFiles->count(name) != 0;
}

void TClientSettings::LoadUserInformation(TTalvaneUser& user)
{
    // A listing with no files (a first login, an organisation never opened): no key to
    // hash and no path to build for each of tens of thousands of records.
    if (FCacheFiles && FCacheFiles->empty()) return;
    // The key is hashed once here and handed on to the extended details, since this runs for a
    // great many records at login.
    const std::string key = CacheKey(user.LoginName);
    if (CacheFileMayExist(key + ".XML")) {
        XmlDocument doc;
        if (LoadCacheDocument(UserInformationsPath(FCurrentLoginName) + key + ".XML", doc)) {
            XmlElement root = doc.Root();
            // The mere presence of this element marks the text fields as enciphered; its content
            // is not looked at. A file without it is read as plain text, and the next
            // SaveUserInformation turns it into the enciphered form.
            bool enciphered = static_cast<bool>(root.Child("EncryStrHex"));
            auto text = [&](const XmlElement& e) { return enciphered ? DesDecipherHex(e.Text(), key) : e.Text(); };
            // DisplayName, Watchword and the two HeadImage elements are required, and a file
            // lacking one makes the load throw. The three remark fields are optional and leave the
            // record's value alone when absent.
            user.DisplayName = text(Need(root, "DisplayName"));
            if (XmlElement e = root.Child("Remark")) user.Remark = text(e);
            if (XmlElement e = root.Child("RemarkTel")) user.RemarkTel = text(e);
            if (XmlElement e = root.Child("RemarkMobile")) user.RemarkMobile = text(e);
            user.Watchword = text(Need(root, "Watchword"));
            if (enciphered) {
                // The online time is read only from a file in the enciphered form, though the
                // number itself is plain text. A missing or unreadable number gives 0 and does not
                // cost the rest of the record.
                XmlElement online = root.Child("OnlineTime");
                try {
                    user.OnlineTime = online ? ParseInt64(online.Text()) : 0;
                } catch (const ETalvaneError&) {
                    platform::LogCaught(platform::LogLevel::Warning, "settings", "reading the online time of " + user.LoginName + "; it starts at 0");
                    user.OnlineTime = 0;
                }
            }
            user.HeadImageHashValue = Need(root, "HeadImageHashValue").Text();
            user.HeadImageFileType = static_cast<uint8_t>(ParseInt(Need(root, "HeadImageFileType").Text()));
            XmlElement hint = root.Child("AutoHint");
            // Only the exact text "1" switches the flag on; a missing element or any other text
            // means off.
            user.AutoHint = hint && hint.Text() == "1";
            XmlElement hide = root.Child("AutoHide");
            user.AutoHide = hide && hide.Text() == "1";
        }
    }
    // The extended details have a file of their own and are tried even when the basic one does not
    // exist.
    LoadUserExInformation(user, key);
}

void TClientSettings::SaveUserInformation(TTalvaneUser& user)
{
    std::string path = UserInformationFile(user.LoginName);
    // The listing is brought up to date at once, or a later load in the same session would skip
    // the file just written.
    if (FCacheFiles) FCacheFiles->insert(CacheKey(user.LoginName) + ".XML");
    XmlDocument doc;
    // An existing file is changed in place, so elements this method does not know are kept.
    if (FileExists(path))
        doc.LoadFromFile(path);
    else
        doc.LoadFromString(kUserInformationTemplate);
    XmlElement root = doc.Root();
    const std::string key = CacheKey(user.LoginName);
    // Once this mark is set, the loader deciphers every text field it reads, so all of them must
    // be rewritten in the same save. Enciphering only some would make the others unreadable.
    root.EnsureChild("EncryStrHex").SetText("1");
    Need(root, "LoginName").SetText(DesEncipherHex(user.LoginName, key));
    Need(root, "DisplayName").SetText(DesEncipherHex(user.DisplayName, key));
    root.EnsureChild("Remark").SetText(DesEncipherHex(user.Remark, key));
    root.EnsureChild("RemarkTel").SetText(DesEncipherHex(user.RemarkTel, key));
    root.EnsureChild("RemarkMobile").SetText(DesEncipherHex(user.RemarkMobile, key));
    Need(root, "Watchword").SetText(DesEncipherHex(user.Watchword, key));
    // From here on the values are stored plain, because the loader reads them without deciphering.
    // Moving a field from one form to the other has to be done on both sides.
    Need(root, "HeadImageHashValue").SetText(user.HeadImageHashValue);
    Need(root, "HeadImageFileType").SetText(std::to_string(user.HeadImageFileType));
    root.EnsureChild("OnlineTime").SetText(std::to_string(user.OnlineTime));
    root.EnsureChild("AutoHint").SetText(user.AutoHint ? "1" : "0");
    root.EnsureChild("AutoHide").SetText(user.AutoHide ? "1" : "0");
    doc.SaveToFileLater(path);
}

void TClientSettings::LoadUserExInformation(TTalvaneUser& user)
{
    // With an empty listing there is nothing to read, and returning here saves hashing the name.
    // LoadUserInformation has its key already and calls the other form directly.
    if (FCacheFiles && FCacheFiles->empty()) return;
    LoadUserExInformation(user, CacheKey(user.LoginName));
}

void TClientSettings::LoadUserExInformation(TTalvaneUser& user, const std::string& key)
{
    if (!CacheFileMayExist(key + "Ex.XML")) return;
    const std::string path = UserInformationsPath(FCurrentLoginName) + key + "Ex.XML";
    XmlDocument doc;
    // The fields are set one after another, so a failure keeps those already read. If City is
    // missing, for example, the fields from TrueName to Country are loaded and the later ones keep
    // their old values.
    try {
        if (!LoadCacheDocument(path, doc)) return;
        XmlElement root = doc.Root();
        // Every element read through this helper is required and enciphered; a missing one throws
        // and ends the first group.
        auto text = [&](const char* name) { return DesDecipherHex(Need(root, name).Text(), key); };
        user.TrueName = text("TrueName");
        user.Company = text("Company");
        user.Branch = text("Branch");
        user.Duty = text("Duty");
        user.Calling = text("Calling");
        user.Country = text("Country");
        user.City = text("City");
        user.Tel = text("Tel");
        user.Mobile = text("Mobile");
        user.Email = text("Email");
        user.Post = text("Post");
        user.Address = text("Address");
        user.URL = text("URL");
        user.Intro = text("Intro");
        // Secret is a number stored enciphered, while Version is stored plain.
        // SaveUserExInformation writes them in just these forms.
        user.Secret = static_cast<uint8_t>(ParseInt(text("Secret")));
        user.Version = ParseInt(Need(root, "Version").Text());
    } catch (const std::exception&) {
        platform::LogCaught(platform::LogLevel::Warning, "settings",
            "reading the details of " + user.LoginName + "; the rest of the file is left unread");
        return;     // a damaged first group abandons the rest
    }

    // Elements that later versions added: read each on its own, adding it when missing.
    XmlElement root = doc.Root();
    // Each call queues a save of the whole document, so with several elements missing the last
    // save holds all the additions. A failed save is only logged: the record in memory is complete
    // without it.
    auto addAndSave = [&](const char* name, const std::string& value) {
        root.AddChild(name).SetText(value);
        try {
            doc.SaveToFileLater(path);
        } catch (const std::exception&) {
            platform::LogCaught(platform::LogLevel::Warning, "settings", "saving a repaired user cache");
        }
    };
    try {
        if (XmlElement e = root.Child("Sex")) {
            user.Sex = static_cast<uint8_t>(ParseInt(e.Text()));
        } else {
            // The record and the file get the same default, so the next load finds what this one
            // assumed. Each element from here on has its own handler, and a bad value in one does
            // not keep the others from being read.
            user.Sex = 2;
            addAndSave("Sex", "2");
        }
    } catch (const std::exception&) {
        platform::LogCaught(platform::LogLevel::Warning, "settings", "reading Sex of the user cache");
    }
    try {
        // A missing element is added to the file empty, and the record keeps the value it had. The
        // same holds for UserName below.
        if (XmlElement e = root.Child("Province"))
            user.Province = DesDecipherHex(e.Text(), key);
        else
            addAndSave("Province", "");
    } catch (const std::exception&) {
        platform::LogCaught(platform::LogLevel::Warning, "settings", "reading Province of the user cache");
    }
    try {
        if (XmlElement e = root.Child("UserName"))
            user.UserName = DesDecipherHex(e.Text(), key);
        else
            addAndSave("UserName", "");
    } catch (const std::exception&) {
        platform::LogCaught(platform::LogLevel::Warning, "settings", "reading UserName of the user cache");
    }
    try {
        if (XmlElement e = root.Child("Age")) {
            // Age is stored as plain text like Sex, so it is parsed directly. An unreadable number
            // is logged and leaves the record's old age.
            user.Age = ParseInt(e.Text());
        } else {
            user.Age = 0;
            addAndSave("Age", "0");
        }
    } catch (const std::exception&) {
        platform::LogCaught(platform::LogLevel::Warning, "settings", "reading Age of the user cache");
    }
}

void TClientSettings::SaveUserExInformation(TTalvaneUser& user)
{
    // Unlike SaveUserInformation, this method does not let a failure reach its caller: it is
    // logged and the cache file stays as it was.
    try {
        std::string path = UserExInformationFile(user.LoginName);
        if (FCacheFiles) FCacheFiles->insert(CacheKey(user.LoginName) + "Ex.XML");
        XmlDocument doc;
        if (FileExists(path))
            doc.LoadFromFile(path);
        else
            doc.LoadFromString(kUserExInformationTemplate);
        XmlElement root = doc.Root();
        const std::string key = CacheKey(user.LoginName);
        // Elements are created when missing, so a file lacking some of them is completed by a
        // save. Those not named below, such as ShortMobile and OfficeID, keep what the file holds.
        auto enc = [&](const char* name, const std::string& value) {
            root.EnsureChild(name).SetText(DesEncipherHex(value, key));
        };
        enc("TrueName", user.TrueName);
        enc("Company", user.Company);
        enc("Branch", user.Branch);
        enc("Duty", user.Duty);
        enc("Calling", user.Calling);
        enc("Country", user.Country);
        enc("Province", user.Province);
        enc("City", user.City);
        enc("Tel", user.Tel);
        enc("Mobile", user.Mobile);
        enc("Email", user.Email);
        enc("Post", user.Post);
        enc("Address", user.Address);
        enc("URL", user.URL);
        enc("Intro", user.Intro);
        // This has to match LoadUserExInformation, which deciphers Secret and UserName but reads
        // Version, Sex and Age as plain numbers.
        enc("Secret", std::to_string(user.Secret));
        root.EnsureChild("Version").SetText(std::to_string(user.Version));
        root.EnsureChild("Sex").SetText(std::to_string(user.Sex));
        enc("UserName", user.UserName);
        root.EnsureChild("Age").SetText(std::to_string(user.Age));
        doc.SaveToFileLater(path);
    } catch (const std::exception&) {
        platform::LogCaught(platform::LogLevel::Warning, "settings", "saving the extended user cache");
    }
}

// ---------------------------------------------------------------------------------------
// Settings properties
// ---------------------------------------------------------------------------------------
void TClientSettings::SetLoginServerAddress(const std::string& value)
{
    platform::AssertMainThread();
    // Compared with the stored list: an edit that happens to equal the host in use is
    // still an edit and must reach the file.
    if (SameText(value, FLoginServerAddress)) return;
    FLoginServerAddress = value;
    // The address reaches its own file because SaveClientConfig begins with SaveServerConfig.
    SaveClientConfig();
}

// Generates a setter that does nothing for an unchanged value, and otherwise sets the field and
// then saves. The order matters, since the save methods take their values from the fields. If the
// save throws, the new value still holds in memory.
#define TALVANE_CLIENT_SETTER(Name, Type, Save)                \
    void TClientSettings::Set##Name(Type value)                 \
    {                                                          \
        platform::AssertMainThread();                          \
        if (F##Name == value) return;                          \
        F##Name = value;                                       \
        Save();                                                \
    }
// The last argument has to be the method that really writes the field: AutoLogin has its own, and
// the personal settings go to the file in the current user's folder. Naming another would change
// the setting in memory only.
TALVANE_CLIENT_SETTER(LoginServerPort, int, SaveClientConfig)
TALVANE_CLIENT_SETTER(AutoConnect, bool, SaveClientConfig)
TALVANE_CLIENT_SETTER(AutoConnectInterval, int, SaveClientConfig)
TALVANE_CLIENT_SETTER(AutoConnectTimes, int, SaveClientConfig)
TALVANE_CLIENT_SETTER(AutoLogin, bool, SaveAutoLogin)
TALVANE_CLIENT_SETTER(MainListenPort, int, SaveClientConfig)
TALVANE_CLIENT_SETTER(UserPort80, bool, SaveClientConfig)
TALVANE_CLIENT_SETTER(UserPort443, bool, SaveClientConfig)
TALVANE_CLIENT_SETTER(AutoLeave, bool, SavePersonalConfig)
TALVANE_CLIENT_SETTER(AutoLeaveInterval, int, SavePersonalConfig)
TALVANE_CLIENT_SETTER(AutoBusy, bool, SavePersonalConfig)
TALVANE_CLIENT_SETTER(ShowRemark, bool, SavePersonalConfig)
#undef TALVANE_CLIENT_SETTER

void TClientSettings::SetAutoStart(bool value)
{
    platform::AssertMainThread();
    if (FAutoStart == value) return;
    // The autostart entry is changed first. If that throws, the field and the file keep the old
    // value and still agree, and the caller learns of the failure; LoadClientConfig only logs it
    // instead.
    UpdateAutorun(value);
    FAutoStart = value;
    SaveAutoStart();
}

void TClientSettings::SetShareCamera(bool value)
{
    platform::AssertMainThread();
    if (FShareCamera == value) return;
    FShareCamera = value;
    SavePersonalConfig();
    // Capabilities go out only while the session is logged in and connected. The new value is set
    // and queued for saving before that, so it is kept in either case.
    if (FClient.Session().FLogined && FClient.Connected()) FClient.Session().SendCapabilities();
}

// ---------------------------------------------------------------------------------------
// Per-user folders
// ---------------------------------------------------------------------------------------
std::string TClientSettings::GetUserFolder() const
{
    std::string users = SettingsFolder(GetProgramFolder() + "Users");
    // Before a login name is set, the shared "Users/" folder itself is the answer. Both levels are
    // created on the way, so a call for the path also leaves the folder behind.
    if (FCurrentLoginName.empty()) return users;
    return SettingsFolder(users + UserFolderName(FCurrentLoginName));
}

// This and the getters below create their folder at each call and return it with a trailing slash,
// so a file name can be appended directly. The result changes with the current login name and
// should not be kept across a change of user.
std::string TClientSettings::GetDownloadFilesFolder() const { return SettingsFolder(GetUserFolder() + "DownloadFiles"); }
std::string TClientSettings::GetFileExtImagesFolder() const { return SettingsFolder(GetUserFolder() + "FileExtImages"); }
std::string TClientSettings::GetReceivedFacesFolder() const { return SettingsFolder(GetUserFolder() + "ReceivedFaces"); }
std::string TClientSettings::GetMyFacesFolder() const { return SettingsFolder(GetUserFolder() + "MyFaces"); }
std::string TClientSettings::GetHeadImagesFolder() const { return SettingsFolder(GetUserFolder() + "HeadImages"); }
std::string TClientSettings::GetUserInformationsFolder() const { return SettingsFolder(GetUserFolder() + "UserInformations"); }

} // namespace talvane

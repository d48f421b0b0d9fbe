/*
 * Turns six per-user XML files into plain structs and back. Four of them are described by field
 * tables that one generic loader and one generic saver walk; the group and reply files hold lists,
 * so their functions edit the XML tree directly. Loading may adjust what was read: groups are
 * sorted, stored paths are resolved, and missing folders are replaced by ones in the user's
 * folder. Load functions pass problems to the caller's report. The savers of groups and replies
 * open the present file first, replace their own part and write the whole document back.
 */
#include "store/settings/UserConfig.h"

#include <algorithm>
#include <climits>
#include <filesystem>

#include "core/contacts/TalvaneLists.h"

namespace fs = std::filesystem;
using platform::XmlDocument;
using platform::XmlElement;

namespace talvane::settings {

namespace {

// The error_code form makes a path that cannot be examined count as no folder instead of throwing.
bool IsFolder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// ---- GroupConfig ----
const char* const kShippedGroups[] = {"家人", "朋友", "同事"};

// The default group file: ShowGroup off and three groups without members, numbered 0, 1 and 2 in
// the order of the array.
XmlDocument GroupDocument()
{
    XmlDocument doc;
    doc.New("GroupConfig");
    doc.Root().AddChild("ShowGroup").SetBoolValue(false);
    XmlElement groups = doc.Root().AddChild("Groups");
    int position = 0;
    for (const char* name : kShippedGroups) {
        XmlElement g = groups.AddChild("Group");
        g.SetAttribute("Name", name);
        g.SetAttribute("Position", std::to_string(position++));
    }
    return doc;
}

// Loading and both group savers open the file through this one source, so all of them start from
// the same default when the user has no file.
TDefaultSource GroupSource(const TSettingsFolders& folders) { return UserFileSource(folders, kGroupConfigFile, GroupDocument); }

// ---- SafeConfig ----
using Safe = TSafeConfig;
// The same table drives loading and saving, so a field listed here is handled in both directions.
// The bounds 0 to 2 match the levels that RefusesFileOffer tells apart.
const TSettingField<Safe> kSafeFields[] = {
    IntField("RecvFileSafeLevel", &Safe::RecvFileSafeLevel, 0, 2),
    BoolField("AllowURL", &Safe::AllowURL),
    BoolField("ShowHistoryInNewWindow", &Safe::ShowHistoryInNewWindow),
    BoolField("AutoSaveMessage", &Safe::AutoSaveMessage),
};

// ---- ReceiveFileConfig ----
using Recv = TReceiveFileConfig;
// An element listed twice carries two values: its switch and, under the name in the last argument,
// the setting that goes with it. LimitCacheDirSize, for example, holds both the switch and
// MaxSize. The strings are the names used in the file, so changing one cuts existing files off
// from that field.
const TSettingField<Recv> kReceiveFields[] = {
    TextField("RecvFileDir", &Recv::RecvFileDir),
    BoolField("UseCacheDir", &Recv::UseCacheDir),
    TextField("CacheDir", &Recv::CacheDir),
    BoolField("LimitCacheDirSize", &Recv::LimitCacheDirSize),
    IntField("LimitCacheDirSize", &Recv::MaxSize, 0, INT_MAX, "MaxSize"),
    BoolField("AudoDeleteCacheFile", &Recv::AudoDeleteCacheFile),
    IntField("AudoDeleteCacheFile", &Recv::Date, 0, INT_MAX, "Date"),
    BoolField("ScanVirus", &Recv::ScanVirus),
    TextField("ScanVirus", &Recv::Program, "Program"),
    BoolField("DontUseCacheFileOnBigFile", &Recv::DontUseCacheFileOnBigFile),
    IntField("DontUseCacheFileOnBigFile", &Recv::Size, 0, INT_MAX, "Size"),
};

// ---- HintAndSoundConfig ----
using Hint = THintAndSoundConfig;
// Each PlaySound element pairs a switch with its File. The four window numbers are given no
// bounds, unlike the other integers here, because -1 is their value for not set.
const TSettingField<Hint> kHintFields[] = {
    BoolField("FlashCaptionOnOnline", &Hint::FlashCaptionOnOnline),
    BoolField("ShowHintOnOnline", &Hint::ShowHintOnOnline),
    BoolField("ShowHintOnOffline", &Hint::ShowHintOnOffline),
    BoolField("DontShowHintOnBusy", &Hint::DontShowHintOnBusy),
    BoolField("PlaySoundOnOnline", &Hint::PlaySoundOnOnline),
    TextField("PlaySoundOnOnline", &Hint::OnlineSoundFile, "File"),
    BoolField("PlaySoundOnOffline", &Hint::PlaySoundOnOffline),
    TextField("PlaySoundOnOffline", &Hint::OfflineSoundFile, "File"),
    BoolField("PlaySoundOnGetMessage", &Hint::PlaySoundOnGetMessage),
    TextField("PlaySoundOnGetMessage", &Hint::MessageSoundFile, "File"),
    BoolField("PlaySoundOnGetSystemMessage", &Hint::PlaySoundOnGetSystemMessage),
    TextField("PlaySoundOnGetSystemMessage", &Hint::SystemMessageSoundFile, "File"),
    BoolField("FlashImageOnGetMessage", &Hint::FlashImageOnGetMessage),
    BoolField("ShowShakeWindow", &Hint::ShowShakeWindow),
    IntField("SystemMessageAlertType", &Hint::SystemMessageAlertType, 0, 4),
    BoolField("UseSelfSystemMessageWindowPosition", &Hint::UseSelfSystemMessageWindowPosition),
    BoolField("UseSelfWebBrowserOpenURL", &Hint::UseSelfWebBrowserOpenURL),
    IntField("SystemMessagePosition", &Hint::SystemMessagePosition, 0, 2),
    IntField("SystemMessageWindowX", &Hint::SystemMessageWindowX),
    IntField("SystemMessageWindowY", &Hint::SystemMessageWindowY),
    IntField("SystemMessageWindowWidth", &Hint::SystemMessageWindowWidth),
    IntField("SystemMessageWindowHeight", &Hint::SystemMessageWindowHeight),
};

// ---- HotKeyConfig ----
using Keys = THotKeyConfig;
// The bounds cover one-byte key codes, with 0 for no key; the defaults 65 and 83 lie inside them.
const TSettingField<Keys> kHotKeyFields[] = {
    IntField("ReadMessage", &Keys::ReadMessage, 0, 255, "Key"),
    IntField("CopyScreen", &Keys::CopyScreen, 0, 255, "Key"),
};

// ---- OfflineAutoResponseConfig ----
const char* const kShippedReplies[] = {"您好，我出差去了。", "您好，我出差去了，有事请电话联系。"};

// Replaces the whole list. Without the removal first, each save would append the new texts to the
// old ones. An empty vector leaves the root without replies.
void WriteReplies(XmlElement root, const std::vector<std::string>& texts)
{
    root.RemoveChildren();
    for (const std::string& text : texts) root.AddChild("Text").SetText(text);
}

XmlDocument RepliesDocument()
{
    XmlDocument doc;
    doc.New("OfflineAutoResponseConfig");
    WriteReplies(doc.Root(), std::vector<std::string>(std::begin(kShippedReplies), std::end(kShippedReplies)));
    return doc;
}

} // namespace

// ---------------------------------------------------------------------------------------
TGroupConfig LoadGroupConfig(const TSettingsFolders& folders, TLoadReport& report)
{
    const std::string path = folders.UserFile(kGroupConfigFile);
    XmlDocument doc = OpenSettings(path, GroupSource(folders), report);
    XmlElement root = doc.Root();
    TGroupConfig config;
    // Set only when a missing element is put in, which is the one case where this function writes
    // the file back.
    bool add = false;

    XmlElement show = root.Child("ShowGroup");
    // An absent ShowGroup and one without a value both end up as nullopt and are treated as
    // missing; a value that is present but unreadable goes to BadValues instead and is not
    // rewritten here.
    std::optional<std::string> showText = show ? show.Value() : std::nullopt;
    if (!showText) {
        root.EnsureChild("ShowGroup").SetBoolValue(config.ShowGroup);
        report.Added.push_back("ShowGroup/@Value");
        add = true;
    } else if (!detail::ReadText(*showText, config.ShowGroup)) {
        report.BadValues.push_back("ShowGroup/@Value");
        report.Note(path + ": ShowGroup '" + *showText + "' is not a valid value");
    }

    XmlElement groups = root.Child("Groups");
    // A file without Groups gets an empty element and the result has no groups; the shipped three
    // are not brought back.
    if (!groups) {
        root.AddChild("Groups");
        report.Added.push_back("Groups");
        add = true;
    } else {
        struct Placed {
            int position;
            size_t order;
            TFriendGroup group;
        };
        std::vector<Placed> placed;
        for (const XmlElement& g : groups.Children()) {
            TFriendGroup group;
            group.Name = g.AttributeOr("Name", "");
            // Every child counts as a member, whatever its element name, and file order becomes
            // display order.
            for (const XmlElement& m : g.Children()) group.Members.push_back(m.Text());
            int position = INT_MAX;
            std::optional<std::string> text = g.Attribute("Position");
            if (!text || !detail::ReadText(*text, position, 0, INT_MAX)) {
                // Puts the marker for "goes last" back, whatever the failed read did to the
                // variable.
                position = INT_MAX;
                report.BadValues.push_back("Group/@Position");
                report.Note(path + ": group '" + group.Name + "' has no valid Position; it goes last");
            }
            placed.push_back({position, placed.size(), std::move(group)});
        }
        // The sort has to be stable so that equal positions, and groups without a valid one, keep
        // their file order. Groups A, B, C, D with positions 2, 0, none, 0 come out as B, D, A, C.
        // The loop below then notes only D, which asked for 0 and is shown at 1; C was already
        // reported above.
        std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.position < b.position; });
        for (size_t i = 0; i < placed.size(); ++i) {
            if (placed[i].position != INT_MAX && placed[i].position != static_cast<int>(i))
                report.Note(path + ": group '" + placed[i].group.Name + "' at Position " +
                    std::to_string(placed[i].position) + " is shown at " + std::to_string(i));
            config.Groups.push_back(std::move(placed[i].group));
        }
    }
    // A changed order or a bad Position alone does not cause a save, so the file keeps its old
    // numbers until SaveGroups renumbers them.
    if (add) SaveReported(doc, path, report);
    return config;
}

void SaveShowGroup(const TSettingsFolders& folders, bool showGroup)
{
    const std::string path = folders.UserFile(kGroupConfigFile);
    TLoadReport report;
    // The present file is opened and a single element changed, so the stored groups survive the
    // save. The report is local: what opening finds is not passed to the caller.
    XmlDocument doc = OpenSettings(path, GroupSource(folders), report);
    doc.Root().EnsureChild("ShowGroup").SetBoolValue(showGroup);
    SaveSettings(doc, path);
}

void SaveGroups(const TSettingsFolders& folders, const std::vector<TFriendGroup>& groups, const TGroupMemberFilter& filter)
{
    const std::string path = folders.UserFile(kGroupConfigFile);
    TLoadReport report;
    XmlDocument doc = OpenSettings(path, GroupSource(folders), report);
    XmlElement element = doc.Root().EnsureChild("Groups");
    // Only the content of Groups is rebuilt; ShowGroup stays as stored.
    element.RemoveChildren();
    int position = 0;
    for (const TFriendGroup& group : groups) {
        XmlElement g = element.AddChild("Group");
        g.SetAttribute("Name", group.Name);
        // Numbered afresh from the order of the vector, without gaps or repeats, so the next load
        // gives the same order.
        g.SetAttribute("Position", std::to_string(position++));
        for (const std::string& member : group.Members) {
            // Without an IsFriend function nobody is dropped by this test.
            if (filter.IsFriend && !filter.IsFriend(member)) continue;
            // Applies only to ServerKind 0; on other kinds the user's own name may stay in a
            // group, provided it passed the friend test.
            if (filter.ServerKind == 0 && SameText(member, filter.OwnLoginName)) continue;
            g.AddChild("GroupMember").SetText(member);
        }
    }
    SaveSettings(doc, path);
}

// ---------------------------------------------------------------------------------------
TSafeConfig LoadSafeConfig(const TSettingsFolders& folders, TLoadReport& report)
{
    return LoadUserFields(folders, kSafeConfigFile, "SafeConfig", kSafeFields, report);
}

void SaveSafeConfig(const TSettingsFolders& folders, const TSafeConfig& config)
{
    SaveUserFields(folders, kSafeConfigFile, "SafeConfig", kSafeFields, config);
}

bool RefusesFileOffer(int recvFileSafeLevel, std::string_view fileName)
{
    // Levels outside 0 to 2 act like the nearest end: -1 refuses everything, 3 refuses nothing.
    // Only level 1 goes on to look at the name.
    if (recvFileSafeLevel <= 0) return true;
    if (recvFileSafeLevel >= 2) return false;
    size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return false;
    // The last dot decides: "photo.jpg.exe" gives ".exe" and is refused, "setup.exe.txt" gives
    // ".txt" and is not. A name without a dot was let through above.
    std::string_view ext = fileName.substr(dot);
    return SameText(ext, ".exe") || SameText(ext, ".com");
}

// ---------------------------------------------------------------------------------------
TReceiveFileConfig LoadReceiveFileConfig(const TSettingsFolders& folders, TLoadReport& report)
{
    TReceiveFileConfig config =
        LoadUserFields(folders, kReceiveFileConfigFile, "ReceiveFileConfig", kReceiveFields, report);

    // Returns the folder even when it could not be created; the report then holds a note, and the
    // caller must not take the folder's existence for granted. The name is appended directly, so
    // UserFolder has to end with a separator.
    auto ensure = [&](const char* name) {
        std::string folder = folders.UserFolder + name + "/";
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) report.Note("cannot create " + folder + ": " + ec.message());
        return folder;
    };
    // Resolving comes before the folder test, because a relative path would otherwise be looked up
    // in the process's current directory.
    if (!config.RecvFileDir.empty()) config.RecvFileDir = ResolveStoredPath(config.RecvFileDir, folders.UserFolder);
    if (!IsFolder(config.RecvFileDir)) config.RecvFileDir = ensure("ReceivedFiles");
    if (!config.CacheDir.empty()) config.CacheDir = ResolveStoredPath(config.CacheDir, folders.UserFolder);
    // With the cache switched off, a missing cache folder is left as it is and nothing is created,
    // unlike the received-files folder above.
    if (!IsFolder(config.CacheDir) && config.UseCacheDir) config.CacheDir = ensure("CacheFiles");
    // The substitutes are not saved here. A configured folder that was only absent for a while is
    // used again at a later load, unless the substitute has been saved in the meantime.
    return config;
}

void SaveReceiveFileConfig(const TSettingsFolders& folders, const TReceiveFileConfig& config)
{
    SaveUserFields(folders, kReceiveFileConfigFile, "ReceiveFileConfig", kReceiveFields, config);
}

std::vector<std::string> VirusScanCommand(const TReceiveFileConfig& config, const TSettingsFolders& folders,
    const std::string& receivedFile)
{
    if (!config.ScanVirus || config.Program.empty()) return {};
    // Taken under the program folder, whereas the receive and cache folders are resolved under the
    // user's folder.
    std::string program = ResolveStoredPath(config.Program, folders.ProgramFolder);
    std::error_code ec;
    // A folder, a missing file or a path that cannot be examined all give the empty list, which
    // callers must read as "do not scan".
    if (!fs::is_regular_file(program, ec)) return {};
    // Program and file are separate items, so spaces in either path need no quoting.
    return {program, receivedFile};
}

// ---------------------------------------------------------------------------------------
THintAndSoundConfig LoadHintAndSoundConfig(const TSettingsFolders& folders, TLoadReport& report)
{
    THintAndSoundConfig config = LoadUserFields(folders, kHintAndSoundConfigFile, "HintAndSoundConfig", kHintFields, report);
    // The loop goes over pointers, so the resolved paths land in config itself. An empty name
    // stays empty instead of turning into the program folder.
    for (std::string* file : {&config.OnlineSoundFile, &config.OfflineSoundFile, &config.MessageSoundFile,
             &config.SystemMessageSoundFile})
        if (!file->empty()) *file = ResolveStoredPath(*file, folders.ProgramFolder);
    return config;
}

void SaveHintAndSoundConfig(const TSettingsFolders& folders, const THintAndSoundConfig& config)
{
    SaveUserFields(folders, kHintAndSoundConfigFile, "HintAndSoundConfig", kHintFields, config);
}

// ---------------------------------------------------------------------------------------
THotKeyConfig LoadHotKeyConfig(const TSettingsFolders& folders, TLoadReport& report)
{
    return LoadUserFields(folders, kHotKeyConfigFile, "HotKeyConfig", kHotKeyFields, report);
}

void SaveHotKeyConfig(const TSettingsFolders& folders, const THotKeyConfig& config)
{
    SaveUserFields(folders, kHotKeyConfigFile, "HotKeyConfig", kHotKeyFields, config);
}

// ---------------------------------------------------------------------------------------
TOfflineAutoResponseConfig LoadOfflineAutoResponseConfig(const TSettingsFolders& folders, TLoadReport& report)
{
    XmlDocument doc = OpenSettings(folders.UserFile(kOfflineAutoResponseConfigFile),
        UserFileSource(folders, kOfflineAutoResponseConfigFile, RepliesDocument), report);
    TOfflineAutoResponseConfig config;
    // All children are taken as replies in file order, whatever their element name. A file with no
    // children gives an empty list, not the shipped replies.
    for (const XmlElement& e : doc.Root().Children()) config.Texts.push_back(e.Text());
    return config;
}

void SaveOfflineAutoResponseConfig(const TSettingsFolders& folders, const TOfflineAutoResponseConfig& config)
{
    const std::string path = folders.UserFile(kOfflineAutoResponseConfigFile);
    TLoadReport report;
    XmlDocument doc = OpenSettings(path, UserFileSource(folders, kOfflineAutoResponseConfigFile, RepliesDocument), report);
    // The caller's list replaces the stored one completely, so a caller adding one reply must pass
    // the existing ones along with it.
    WriteReplies(doc.Root(), config.Texts);
    SaveSettings(doc, path);
}

} // namespace talvane::settings

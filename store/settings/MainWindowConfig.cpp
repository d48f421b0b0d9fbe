/*
 * Loads, saves and adjusts the program-wide window, mail, update and search engine settings and
 * the per-user view settings. Tables tie struct members to element names, so the shared readers
 * and writers can walk them; the search engines form a list and are read by hand. Loading gives
 * the values as stored, and the geometry and view rules are separate functions that change the
 * struct in place between loading and use. The POP3 password is plain in memory and enciphered in
 * the file, so loading and saving need the same machine key.
 */
#include "store/settings/MainWindowConfig.h"

#include "platform/SavedPassword.h"

using platform::XmlDocument;
using platform::XmlElement;

namespace talvane::settings {

namespace {

using D = TDefaultConfig;
// In the order the writer sets them.
const TSettingField<D> kDefaultFields[] = {
    TextField("SkinName", &D::SkinName),
    IntField("UIMainColor", &D::UIMainColor),
    BoolField("AlwaysOnTop", &D::AlwaysOnTop),
    BoolField("AutoHideMainForm", &D::AutoHideMainForm),
    BoolField("AutoShowRequestMessage", &D::AutoShowRequestMessage),
    BoolField("LockIEToolBar", &D::LockIEToolBar),
    BoolField("ShowMainFormOnStart", &D::ShowMainFormOnStart),
    BoolField("ShowBrowser", &D::ShowBrowser),
    IntField("MainFormLeft", &D::MainFormLeft),
    IntField("MainFormTop", &D::MainFormTop),
    IntField("MainFormWidth", &D::MainFormWidth),
    IntField("MainFormHeight", &D::MainFormHeight),
    IntField("TalkingFormLeft", &D::TalkingFormLeft),
    IntField("TalkingFormTop", &D::TalkingFormTop),
    IntField("TalkingFormWidth", &D::TalkingFormWidth),
    IntField("TalkingFormHeight", &D::TalkingFormHeight),
    IntField("SMSFormLeft", &D::SMSFormLeft),
    IntField("SMSFormTop", &D::SMSFormTop),
    IntField("SMSFormWidth", &D::SMSFormWidth),
    IntField("SMSFormHeight", &D::SMSFormHeight),
    TextField("POP3Server", &D::POP3Server),
    IntField("POP3Port", &D::POP3Port, 1, 65535),
    TextField("POP3User", &D::POP3User),
    TextField("POP3Pass", &D::POP3Pass),
    TextField("POP3URL", &D::POP3URL),
    IntField("POP3NavigateType", &D::POP3NavigateType, 0, 1),
    TextField("POP3PostFields", &D::POP3PostFields),
};

using A = TAutoUpdateConfig;
const TSettingField<A> kAutoUpdateFields[] = {BoolField("AutoUpdate", &A::AutoUpdate)};

using S = TStyleConfig;
// The ranges bind reading only: a stored LVStyle of 4 is reported and the default 2 stays, while
// WriteField writes whatever the member holds without a check.
const TSettingField<S> kStyleFields[] = {
    TextField("SkinName", &S::SkinName),
    IntField("UIMainColor", &S::UIMainColor),
    BoolField("ShowTree", &S::ShowTree),
    IntField("LVStyle", &S::LVStyle, 0, 3),
    IntField("LVCaptionStyle", &S::LVCaptionStyle, 0, 2),
    BoolField("ShowStrangers", &S::ShowStrangers),
    BoolField("ShowBlacklists", &S::ShowBlacklists),
    BoolField("ShowTeams", &S::ShowTeams),
    BoolField("ShowLatests", &S::ShowLatests),
    BoolField("ShowGIFInMailForm", &S::ShowGIFInMailForm),
    BoolField("ShowGIFInTalkingForm", &S::ShowGIFInTalkingForm),
    BoolField("TalkingFormAlwaysOnTop", &S::TalkingFormAlwaysOnTop),
    BoolField("CtrlEnterSendMessage", &S::CtrlEnterSendMessage),
};

// The field tables live for the whole run, so the source may keep a reference.
TDefaultSource ProgramFileSource(const char* root, const auto& fields, const auto& defaults)
{
    TDefaultSource source;
    // The defaults are captured by value because the callers pass a temporary that is gone before
    // OpenSettings runs this. ProgramCopy stays empty: these files already live in the program
    // folder, so there is no other copy to fall back on.
    source.BuiltIn = [root, &fields, defaults] { return FieldsDocument(root, defaults, fields); };
    return source;
}

TDefaultSource DefaultConfigSource() { return ProgramFileSource("DefaultConfig", kDefaultFields, TDefaultConfig{}); }
TDefaultSource AutoUpdateSource() { return ProgramFileSource("AutoUpdateConfig", kAutoUpdateFields, TAutoUpdateConfig{}); }

std::string EncipherPop3(const std::string& plain, const std::string& machineKey)
{
    // An empty password stays empty text, which the loader reads as no password rather than as a
    // plain one to encipher.
    return plain.empty() ? std::string() : platform::EncryptSavedPassword(plain, machineKey);
}

// Centred in the work area when off it.
void Centre(int& left, int& top, int width, int height, TWorkArea area)
{
    // Only the left and top corner is tested, so a window that starts inside but runs past the
    // edge stays put. The size must be settled first: a left of -1 with width 460 in a 1920 wide
    // area gives (1920 - 460) / 2 = 730.
    if (left < 0 || left > area.Width) left = (area.Width - width) / 2;
    if (top < 0 || top > area.Height) top = (area.Height - height) / 2;
}

// Multiplies by tenths and rounds to the nearest integer without floating point: 768 at 6 tenths
// is 460.8, and (768 * 6 * 2 + 10) / 20 gives 461.
int Rounded(int value, int tenths) { return (value * tenths * 2 + 10) / 20; }

} // namespace

void ClampGeometry(TDefaultConfig& c, TWorkArea area, TFrameHalves frame)
{
    // Sizes come before positions, since the position tests below add or subtract them.
    if (c.MainFormHeight < 1) c.MainFormHeight = Rounded(area.Height, 8);
    if (c.MainFormWidth < 1) c.MainFormWidth = 258;
    // Off the left side means that fewer than 2 pixels remain after the frame: left -262, width
    // 263 and frame 8 give -7, so the window moves to 0.
    if (c.MainFormLeft + c.MainFormWidth - frame.Width < 2) c.MainFormLeft = 0;
    // Off the right side, the window is put flush with the edge: with area 1920, frame 8 and width
    // 263, a left of 1930 becomes 1657.
    if (area.Width - 2 < c.MainFormLeft - frame.Width) c.MainFormLeft = area.Width - c.MainFormWidth;
    if (c.MainFormTop + c.MainFormHeight - frame.Height < 2) c.MainFormTop = 0;
    if (c.MainFormTop > area.Height) c.MainFormTop = 0;

    if (c.TalkingFormHeight < 1) c.TalkingFormHeight = Rounded(area.Height, 6);
    if (c.TalkingFormWidth < 1) c.TalkingFormWidth = Rounded(area.Width, 6);
    Centre(c.TalkingFormLeft, c.TalkingFormTop, c.TalkingFormWidth, c.TalkingFormHeight, area);

    if (c.SMSFormHeight < 1) c.SMSFormHeight = 410;
    if (c.SMSFormWidth < 1) c.SMSFormWidth = 460;
    Centre(c.SMSFormLeft, c.SMSFormTop, c.SMSFormWidth, c.SMSFormHeight, area);
}

TDefaultConfig LoadDefaultConfig(const TSettingsFolders& folders, const std::string& machineKey, TLoadReport& report)
{
    const std::string path = folders.ProgramFile(kDefaultConfigFile);
    XmlDocument doc = OpenSettings(path, DefaultConfigSource(), report);
    TDefaultConfig config;
    // The missing fields are only collected here; nothing is written until the password has been
    // sorted out, so that one save covers both.
    auto missing = ReadFields(doc.Root(), config, kDefaultFields, report);

    const std::string stored = config.POP3Pass;
    bool rewrite = false;
    if (platform::IsEncryptedSavedPassword(stored)) {
        std::optional<std::string> plain = platform::DecryptSavedPassword(stored, machineKey);
        if (plain) {
            config.POP3Pass = *plain;
        } else {
            // Saved on another machine or damaged: it cannot be used here.
            config.POP3Pass.clear();
            // Only the value in memory is cleared. The element is not among the missing ones, so
            // the file keeps its text until the next SaveDefaultConfig writes the empty password
            // over it.
            report.Note("the POP3 password cannot be opened on this machine");
        }
    } else if (!stored.empty()) {
        // Text without the enciphered form is taken as a plain password: it is used as it stands
        // and replaced in the file below.
        rewrite = true;
    }

    // Added elements take the value in force; the password in its stored form.
    TDefaultConfig toAdd = config;
    toAdd.POP3Pass = EncipherPop3(config.POP3Pass, machineKey);
    if (rewrite) {
        doc.Root().EnsureChild("POP3Pass").SetValue(toAdd.POP3Pass);
        // When fields are missing, AddMissingFields saves this same document, with the new
        // password in it; when none are, it returns without saving, so the save must happen here.
        if (missing.empty()) SaveReported(doc, path, report);
    }
    AddMissingFields(doc, path, toAdd, missing, report);
    return config;
}

void SaveDefaultConfig(const TSettingsFolders& folders, const TDefaultConfig& config, const std::string& machineKey)
{
    // Works on a copy so that the caller's struct keeps the plain password.
    TDefaultConfig stored = config;
    stored.POP3Pass = EncipherPop3(config.POP3Pass, machineKey);
    SaveFieldsFile(folders.ProgramFile(kDefaultConfigFile), DefaultConfigSource(), stored, kDefaultFields);
}

TAutoUpdateConfig LoadAutoUpdateConfig(const TSettingsFolders& folders, TLoadReport& report)
{
    TAutoUpdateConfig config;
    LoadFieldsFile(folders.ProgramFile(kAutoUpdateConfigFile), AutoUpdateSource(), config, kAutoUpdateFields, report);
    return config;
}

void SaveAutoUpdateConfig(const TSettingsFolders& folders, const TAutoUpdateConfig& config)
{
    SaveFieldsFile(folders.ProgramFile(kAutoUpdateConfigFile), AutoUpdateSource(), config, kAutoUpdateFields);
}

TSearchEngines LoadSearchEngines(const TSettingsFolders& folders, TLoadReport& report)
{
    TSearchEngines result;
    const std::string path = folders.ProgramFile(kSearchEngineFile);
    XmlDocument doc;
    try {
        // Loaded directly rather than through OpenSettings, which would rename a damaged file and
        // write a default in its place.
        doc.LoadFromFile(path);
    } catch (const platform::XmlError& e) {
        report.Note(path + ": " + e.what() + "; no search engines");   // logs it
        return result;
    }
    XmlElement root = doc.Root();
    if (!root) return result;
    if (XmlElement engines = root.Child("Engines")) {
        // Every child counts as an engine whatever its element name, and missing attributes read
        // as empty, so an index always matches the position in the file.
        for (const XmlElement& e : engines.Children()) {
            TSearchEngine engine;
            engine.EngineName = e.AttributeOr("EngineName", "");
            engine.Icon = e.AttributeOr("Icon", "");
            engine.Address = e.Text();
            result.Engines.push_back(std::move(engine));
        }
    }
    if (XmlElement def = root.Child("Default")) {
        int index = -1;
        // The engines must be read first because their number sets the upper limit: with three
        // engines -1 to 2 are accepted, and with none only -1.
        if (!detail::ReadText(def.Text(), index, -1, static_cast<int>(result.Engines.size()) - 1)) {
            report.BadValues.push_back("Default");
            report.Note(path + ": default engine '" + def.Text() + "' is not one of the engines");
            index = -1;
        }
        result.DefaultSearchEngine = index;
    }
    return result;
}

void SaveSearchEngines(const TSettingsFolders& folders, const TSearchEngines& engines)
{
    const std::string path = folders.ProgramFile(kSearchEngineFile);
    XmlDocument doc;
    try {
        // There is no built-in list to start from, so a file that cannot be loaded ends the save
        // and is left as it was.
        doc.LoadFromFile(path);
    } catch (const platform::XmlError& e) {
        throw SettingsError(path + ": " + e.what());      // the caller's, as a settings error
    }
    if (!doc.Root()) throw SettingsError(path + ": no root element");
    // The index is the element's text, not a Value attribute as in the table-driven files. The
    // engines in the struct are not written.
    doc.Root().EnsureChild("Default").SetText(std::to_string(engines.DefaultSearchEngine));
    SaveSettings(doc, path);
}

std::string SearchEngineIconPath(const TSettingsFolders& folders, const TSearchEngine& engine)
{
    return ResolveStoredPath(engine.Icon, folders.ProgramFolder + "Images/SearchEngine/");
}

TStyleConfig LoadStyleConfig(const TSettingsFolders& folders, TLoadReport& report)
{
    return LoadUserFields(folders, kStyleConfigFile, "StyleConfig", kStyleFields, report);
}

void SaveStyleConfig(const TSettingsFolders& folders, const TStyleConfig& config)
{
    SaveUserFields(folders, kStyleConfigFile, "StyleConfig", kStyleFields, config);
}

void ApplyStyleRules(TStyleConfig& c, bool organisationServer)
{
    c.ShowTree = c.ShowTree && !organisationServer;
    // Depends on ShowTree as just settled. On an organisation server a stored 0 becomes 2 and 3
    // stays; elsewhere, with the tree off, 0 stays 0.
    if ((organisationServer || c.ShowTree) && c.LVStyle != 3) c.LVStyle = 2;
    // Overrides the stored choice in the struct, so saving that struct afterwards writes true to
    // the file.
    c.ShowGIFInMailForm = true;
    c.ShowGIFInTalkingForm = true;
    if (organisationServer) {
        c.ShowStrangers = false;
        c.ShowBlacklists = false;
    }
}

} // namespace talvane::settings

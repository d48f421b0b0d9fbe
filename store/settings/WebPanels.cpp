/*
 * Loads and saves one user's web panels as WebPanel elements in an XML file. Both directions open
 * the file through OpenSettings with the same built-in empty document, and derive the cipher key
 * from the login name, so texts saved under one login are read back with that login. ReadPanel and
 * WritePanel mirror each other: a text deciphered in one has to be enciphered in the other. Saving
 * edits the existing document instead of building a new one, which is how foreign content
 * survives.
 */
#include "store/settings/WebPanels.h"

#include "core/net/TalvaneClientCrypto.h"

#include <map>
#include <utility>
#include <vector>

using platform::XmlDocument;
using platform::XmlElement;

namespace talvane::settings {

namespace {

// No encoding declared: the file is UTF-8.
constexpr const char* kEmptyWebPanels = "<?xml version=\"1.0\"?><WebPanels/>";

XmlDocument EmptyDocument()
{
    XmlDocument doc;
    doc.LoadFromString(kEmptyWebPanels);
    return doc;
}

TDefaultSource WebPanelsSource()
{
    TDefaultSource source;
    // Stores the function, not its result, so the empty document is parsed only when the source is
    // asked for it.
    source.BuiltIn = EmptyDocument;
    return source;
}

// A missing attribute and an unreadable one both give the fallback; it is assigned again after a
// failed read so that nothing ReadText left in value can get out.
bool ReadBool(const XmlElement& e, const char* name, bool fallback)
{
    bool value = fallback;
    if (std::optional<std::string> text = e.Attribute(name))
        if (!detail::ReadText(*text, value)) value = fallback;
    return value;
}

// Decides what SaveWebPanels carries over as unknown. A name listed here that WritePanel does not
// write would vanish from the file at the next save.
bool IsWebPanelAttribute(const std::string& name)
{
    static const char* const known[] = { "ISCustomWebPanel", "Name", "URL", "Image", "NavigateType", "PostFields",
        "UserIMLoginName", "UserIMPassword", "CustomLoginName", "CustomPassword", "TabType", "Size", "AutoExplorer", "Show" };
    for (const char* k : known)
        if (name == k)
            return true;
    return false;
}

// Plain values that cannot be read fall back to defaults, but an exception from deciphering a text
// goes up to the caller, which then drops the whole panel.
TWebPanel ReadPanel(const XmlElement& e, const std::string& key)
{
    auto text = [&](const char* name) { return DesDecipherHex(e.AttributeOr(name, ""), key); };
    TWebPanel p;
    p.ISCustomWebPanel = ReadBool(e, "ISCustomWebPanel", false);
    p.Name = text("Name");
    p.URL = text("URL");
    p.Image = text("Image");
    if (!detail::ReadText(e.AttributeOr("NavigateType", "0"), p.NavigateType, 0, 255)) p.NavigateType = 0;
    p.PostFields = text("PostFields");
    p.UserIMLoginName = ReadBool(e, "UserIMLoginName", false);
    p.UserIMPassword = ReadBool(e, "UserIMPassword", false);
    p.CustomLoginName = text("CustomLoginName");
    p.CustomPassword = text("CustomPassword");
    p.TabType = e.AttributeOr("TabType", "1");
    p.Size = e.AttributeOr("Size", "0,0");
    p.AutoExplorer = ReadBool(e, "AutoExplorer", false);
    // Unlike the other flags this one falls back to true, so a panel without the attribute is
    // shown.
    p.Show = ReadBool(e, "Show", true);
    return p;
}

void WritePanel(XmlElement e, const TWebPanel& p, const std::string& key)
{
    auto text = [&](const char* name, const std::string& value) { e.SetAttribute(name, DesEncipherHex(value, key)); };
    e.SetAttribute("ISCustomWebPanel", platform::SettingsBoolText(p.ISCustomWebPanel));
    text("Name", p.Name);
    text("URL", p.URL);
    text("Image", p.Image);
    e.SetAttribute("NavigateType", std::to_string(p.NavigateType));
    text("PostFields", p.PostFields);
    e.SetAttribute("UserIMLoginName", platform::SettingsBoolText(p.UserIMLoginName));
    e.SetAttribute("UserIMPassword", platform::SettingsBoolText(p.UserIMPassword));
    text("CustomLoginName", p.CustomLoginName);
    text("CustomPassword", p.CustomPassword);
    e.SetAttribute("TabType", p.TabType);
    e.SetAttribute("Size", p.Size);
    e.SetAttribute("AutoExplorer", platform::SettingsBoolText(p.AutoExplorer));
    e.SetAttribute("Show", platform::SettingsBoolText(p.Show));
}

} // namespace

void LoadWebPanels(const TSettingsFolders& folders, const std::string& loginName, TWebPanelList& panels,
    TLoadReport& report)
{
    // Cleared before anything can fail, so a failed load never leaves an earlier user's panels in
    // the list.
    panels.Clear();
    // The bare file name serves the message in the outer catch if UserFile itself throws.
    std::string path = kWebPanelsFile;
    try {
        path = folders.UserFile(kWebPanelsFile);
        XmlDocument doc = OpenSettings(path, WebPanelsSource(), report);
        const std::string key = Md5HexOf(loginName);
        size_t index = 0;
        for (const XmlElement& e : doc.Root().Children()) {
            // Elements of other kinds are not panels (they stay in the file).
            if (e.Name() != "WebPanel")
                continue;
            // Counts WebPanel elements only, from 1, and before reading: if the second of three
            // fails, it is reported as "WebPanel 2" and the third is still number 3.
            ++index;
            try {
                TWebPanel panel = ReadPanel(e, key);
                // Copied out first because the order in which arguments are evaluated is not
                // fixed: the panel could be moved from before its name was read.
                std::string name = panel.Name;
                panels.Add(std::move(name), std::make_unique<TWebPanel>(std::move(panel)));
            } catch (const std::exception& ex) {
                // Note logs it.
                report.BadValues.push_back("WebPanel " + std::to_string(index));
                report.Note(path + ": web panel " + std::to_string(index) + " cannot be read (" + ex.what() + "); left out");
            }
        }
    } catch (const std::exception& e) {
        report.Note(path + ": " + e.what());      // logs it
    }
}

bool SaveWebPanels(const TSettingsFolders& folders, const std::string& loginName, const TWebPanelList& panels)
{
    std::string path = kWebPanelsFile;
    try {
        path = folders.UserFile(kWebPanelsFile);
        TLoadReport report;
        XmlDocument doc = OpenSettings(path, WebPanelsSource(), report);
        XmlElement root = doc.Root();
        const std::string key = Md5HexOf(loginName);
        // Only the panels are rewritten: other elements, and attributes this program does not
        // know on a panel of the same name, stay as they were.
        std::map<std::string, std::vector<std::pair<std::string, std::string>>> unknown;
        for (XmlElement e : root.Children()) {
            if (e.Name() != "WebPanel")
                continue;
            // A panel whose name this login cannot read (damaged, or another login's) was left
            // out when loading: it names none of ours, and stays as it was.
            std::string name;
            try {
                name = DesDecipherHex(e.AttributeOr("Name", ""), key);
            } catch (const std::exception&) {
                continue; // not ours: left in the file untouched
            }
            // Elements with the same name share one entry, so their extra attributes are pooled
            // and given to each listed panel of that name.
            auto& kept = unknown[name];
            for (auto& attribute : e.Attributes())
                if (!IsWebPanelAttribute(attribute.first))
                    kept.push_back(std::move(attribute));
            // Removed only once its extra attributes are taken; a panel no longer in the list is
            // not added again below and so disappears.
            e.Remove();
        }
        for (const auto& entry : panels) {
            XmlElement e = root.AddChild("WebPanel");
            // Looked up by the panel's current name: one renamed from "News" to "Blog" does not
            // get the attributes kept under "News".
            if (auto it = unknown.find(entry.Object->Name); it != unknown.end())
                for (const auto& [name, value] : it->second)
                    e.SetAttribute(name, value);
            WritePanel(e, *entry.Object, key);
        }
        // Until here the edits exist only in doc, so an exception while writing a panel returns
        // false without storing a half-written list.
        SaveSettings(doc, path);
        return true;
    } catch (const std::exception& e) {
        LogSettingsProblem(path + ": " + e.what());
        return false;
    }
}

} // namespace talvane::settings

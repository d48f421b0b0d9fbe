// What every settings file of the main window shares: where it lies, how a missing or
// damaged file is replaced, and the table of plain settings (one element a setting, its
// value in an attribute) that readers and writers walk.
//
// Rules kept by every reader and writer here:
// - A reader reads every element before it writes anything. Elements the file lacks take
//   the reader's default and are added, all at once, in one save.
// - A value that cannot be read keeps its default; the others still load.
// - A file that cannot be read at all is renamed to "<name>.bak" (never deleted) and the
//   default takes its place: the program folder's copy for per-user files, else the
//   document the program builds from its own defaults.
// - A writer changes the values in place and adds an element it lacks with the value it
//   writes, so elements it does not know survive.
// Main thread (the files belong to the main window).
#pragma once
#include <climits>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/XmlDocument.h"

namespace talvane {
class TTalvaneClient;
}

namespace talvane::settings {

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The two folders settings files live in; both end with '/'.
struct TSettingsFolders {
    std::string ProgramFolder;
    std::string UserFolder;     // Users/<login>/ under the program folder; empty before login
    // Both throw SettingsError while their folder is unknown (the per-user one before
    // login): a settings file never lands in the current folder.
    std::string ProgramFile(std::string_view name) const
    {
        if (ProgramFolder.empty()) throw SettingsError("no program folder for " + std::string(name));
        return ProgramFolder + std::string(name);
    }
    std::string UserFile(std::string_view name) const
    {
        if (UserFolder.empty()) throw SettingsError("no user folder before login for " + std::string(name));
        return UserFolder + std::string(name);
    }
    // The core's program folder and, once the client has a login, its user's folder (created).
    static TSettingsFolders Current(const TTalvaneClient& client);
};

// What a reader found besides the values.
struct TLoadReport {
    std::vector<std::string> Added;      // elements the file lacked, added with the value in force
    std::vector<std::string> BadValues;  // "Element/@Attribute" whose text could not be read
    std::string KeptAs;                  // where a file that could not be read was kept
    std::vector<std::string> Problems;   // everything above and more, as logged
    void Note(std::string text);         // logs and keeps the text
};

// How a missing or damaged file is replaced.
struct TDefaultSource {
    std::string ProgramCopy;                              // copied first when it loads; may be empty
    std::function<platform::XmlDocument()> BuiltIn;       // else this document is written
    std::function<void(platform::XmlDocument&)> AfterCopy;  // changes a fresh copy before its save
};

// A per-user file: the program folder's copy of the same name first, else builtIn.
TDefaultSource UserFileSource(const TSettingsFolders& folders, const char* file,
    std::function<platform::XmlDocument()> builtIn);

// The document at path, loaded; a missing or unreadable file replaced as described above.
// Throws SettingsError only when no document can be had at all.
platform::XmlDocument OpenSettings(const std::string& path, const TDefaultSource& source, TLoadReport& report);

// Renames a file that failed to read to the first free "<path>.bak", "<path>.2.bak"...
// Returns the new name, empty when the rename failed.
std::string KeepAsBackup(const std::string& path);

// Saves on the writer thread and returns at once (reading the file back sees what was saved).
// SettingsError with the path when the folder is missing or the text cannot be made; a write
// that fails later is logged.
void SaveSettings(const platform::XmlDocument& doc, const std::string& path);
// Saves for a reader: a failure goes to the report, since the values read stay in force.
void SaveReported(const platform::XmlDocument& doc, const std::string& path, TLoadReport& report);

// A path as a file stores it: backslashes become slashes and a relative path is taken in
// base (which ends with '/'), never in the current folder. A path with a drive letter
// ("C:\...") is another system's and stays as it is.
std::string ResolveStoredPath(std::string_view stored, const std::string& base);

// Logs a settings problem (area "settings").
void LogSettingsProblem(std::string_view text);

// ---- the table of plain settings ----
template <class T>
struct TSettingField {
    std::string_view Element;
    std::string_view Attribute;
    std::variant<bool T::*, int T::*, std::string T::*> Member;
    int Min = INT_MIN;
    int Max = INT_MAX;
};

template <class T>
constexpr TSettingField<T> BoolField(std::string_view element, bool T::*member, std::string_view attribute = "Value")
{
    return {element, attribute, member};
}
template <class T>
constexpr TSettingField<T> IntField(std::string_view element, int T::*member, int min = INT_MIN, int max = INT_MAX,
    std::string_view attribute = "Value")
{
    return {element, attribute, member, min, max};
}
template <class T>
constexpr TSettingField<T> TextField(std::string_view element, std::string T::*member, std::string_view attribute = "Value")
{
    return {element, attribute, member};
}

namespace detail {

// Reads one value; false when the text is not a value of its kind or lies outside its range.
bool ReadText(std::string_view text, bool& out);
bool ReadText(std::string_view text, int& out, int min, int max);
std::string WriteText(bool value);
std::string WriteText(int value);

} // namespace detail

// Reads every field the root holds into out (which holds the defaults). Fields the root
// lacks are returned; values that cannot be read keep their default and go to the report.
template <class T, class Fields>
std::vector<const TSettingField<T>*> ReadFields(const platform::XmlElement& root, T& out, const Fields& fields,
    TLoadReport& report)
{
    std::vector<const TSettingField<T>*> missing;
    for (const TSettingField<T>& f : fields) {
        platform::XmlElement e = root.Child(f.Element);
        std::optional<std::string> text = e ? e.Attribute(f.Attribute) : std::nullopt;
        if (!text) {
            missing.push_back(&f);
            continue;
        }
        bool ok = std::visit(
            [&](auto member) {
                auto& value = out.*member;
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, std::string>) {
                    value = *text;
                    return true;
                } else if constexpr (std::is_same_v<V, bool>) {
                    return detail::ReadText(*text, value);
                } else {
                    return detail::ReadText(*text, value, f.Min, f.Max);
                }
            },
            f.Member);
        if (!ok) {
            std::string name = std::string(f.Element) + "/@" + std::string(f.Attribute);
            report.BadValues.push_back(name);
            report.Note(name + ": '" + *text + "' is not a valid value; the default stays");
        }
    }
    return missing;
}

template <class T>
void WriteField(platform::XmlElement root, const T& in, const TSettingField<T>& f)
{
    std::string text = std::visit(
        [&](auto member) {
            const auto& value = in.*member;
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>)
                return value;
            else
                return detail::WriteText(value);
        },
        f.Member);
    root.EnsureChild(f.Element).SetAttribute(f.Attribute, text);
}

template <class T, class Fields>
void WriteFields(platform::XmlElement root, const T& in, const Fields& fields)
{
    for (const TSettingField<T>& f : fields) WriteField(root, in, f);
}

// Adds the fields a reader found missing, with the values now in out, and saves once.
// A save that fails is reported, not thrown: the values read stay in force.
template <class T>
void AddMissingFields(platform::XmlDocument& doc, const std::string& path, const T& in,
    const std::vector<const TSettingField<T>*>& missing, TLoadReport& report)
{
    if (missing.empty()) return;
    for (const TSettingField<T>* f : missing) {
        WriteField(doc.Root(), in, *f);
        report.Added.push_back(std::string(f->Element) + "/@" + std::string(f->Attribute));
    }
    SaveReported(doc, path, report);
}

// A document with this root and every field at the value in `in`, declared gb2312.
template <class T, class Fields>
platform::XmlDocument FieldsDocument(std::string_view root, const T& in, const Fields& fields)
{
    platform::XmlDocument doc;
    doc.New(root);
    WriteFields(doc.Root(), in, fields);
    return doc;
}

// The whole cycle of a file made only of plain fields: open (replacing a missing or damaged
// file), read, add what is missing. Returns the values; `out` holds the defaults on entry.
template <class T, class Fields>
void LoadFieldsFile(const std::string& path, const TDefaultSource& source, T& out, const Fields& fields,
    TLoadReport& report)
{
    platform::XmlDocument doc = OpenSettings(path, source, report);
    auto missing = ReadFields(doc.Root(), out, fields, report);
    AddMissingFields(doc, path, out, missing, report);
}

// Writes every field into the file (opened, or replaced, as for reading) and saves.
// Throws SettingsError when the save fails.
template <class T, class Fields>
void SaveFieldsFile(const std::string& path, const TDefaultSource& source, const T& in, const Fields& fields)
{
    TLoadReport report;
    platform::XmlDocument doc = OpenSettings(path, source, report);
    WriteFields(doc.Root(), in, fields);
    SaveSettings(doc, path);
}

// A per-user file made only of plain fields (fields: a table that lives for the whole run);
// root names the document the program writes when even the program folder has no copy.
template <class T, size_t N>
TDefaultSource UserFieldsSource(const TSettingsFolders& folders, const char* file, const char* root,
    const TSettingField<T> (&fields)[N])
{
    return UserFileSource(folders, file, [root, &fields] { return FieldsDocument(root, T{}, fields); });
}

template <class T, size_t N>
T LoadUserFields(const TSettingsFolders& folders, const char* file, const char* root, const TSettingField<T> (&fields)[N],
    TLoadReport& report)
{
    T config;
    LoadFieldsFile(folders.UserFile(file), UserFieldsSource(folders, file, root, fields), config, fields, report);
    return config;
}

template <class T, size_t N>
void SaveUserFields(const TSettingsFolders& folders, const char* file, const char* root, const TSettingField<T> (&fields)[N],
    const T& config)
{
    SaveFieldsFile(folders.UserFile(file), UserFieldsSource(folders, file, root, fields), config, fields);
}

} // namespace talvane::settings

/*
 * Opens, replaces, backs up and saves settings documents for the typed readers and writers built
 * on top. OpenSettings tries the file itself, then the program folder's copy, then the built-in
 * document, and tells the report what went wrong on the way. Saves are queued for a writer thread,
 * so the existence test also counts queued files; otherwise a file just saved could be taken for
 * missing and replaced by a default.
 */
#include "store/settings/SettingsFile.h"

#include "platform/BackgroundWrites.h"

#include <cctype>
#include <filesystem>

#include "platform/Log.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSettings.h"

namespace fs = std::filesystem;
using platform::XmlDocument;
using platform::XmlError;

namespace talvane::settings {

TSettingsFolders TSettingsFolders::Current(const TTalvaneClient& client)
{
    TSettingsFolders folders;
    folders.ProgramFolder = GetProgramFolder();
    // Without a login UserFolder stays empty, and UserFile then throws instead of building a path.
    if (!client.Settings().CurrentLoginName().empty()) folders.UserFolder = client.Settings().GetUserFolder();
    return folders;
}

void TLoadReport::Note(std::string text)
{
    // Logged first, because the next line moves the text away.
    LogSettingsProblem(text);
    Problems.push_back(std::move(text));
}

void LogSettingsProblem(std::string_view text) { platform::Log(platform::LogLevel::Warning, "settings", text); }

namespace {

bool Exists(const std::string& path)
{
    // A save still queued for the writer thread counts: what was saved reads back at once.
    if (platform::PendingWrite(path))
        return true;
    // With the error code a failed check reads as absent instead of throwing.
    std::error_code ec;
    return fs::exists(path, ec);
}

// The document when the file loads and has a root; the reason otherwise.
std::optional<XmlDocument> TryLoad(const std::string& path, std::string& reason)
{
    try {
        XmlDocument doc;
        doc.LoadFromFile(path);
        // A document without a root counts as unreadable, so callers can use Root() without
        // testing it.
        if (!doc.Root()) {
            reason = "no root element";
            return std::nullopt;
        }
        return doc;
    } catch (const XmlError& e) {
        reason = e.what();      // the caller logs it as the reason the file is set aside
        return std::nullopt;
    }
}

} // namespace

std::string KeepAsBackup(const std::string& path)
{
    // For "A.XML" the names tried are "A.XML.bak", "A.XML.2.bak" and so on up to 999. Taken names
    // are skipped, so an earlier backup is not overwritten; the first free name gets the only
    // rename attempt.
    for (int n = 1; n < 1000; ++n) {
        std::string name = n == 1 ? path + ".bak" : path + "." + std::to_string(n) + ".bak";
        if (Exists(name)) continue;
        std::error_code ec;
        fs::rename(path, name, ec);
        return ec ? std::string() : name;
    }
    return {};
}

void SaveSettings(const XmlDocument& doc, const std::string& path)
{
    // The writer thread writes it (a disk's fsync never stalls the windows); a folder that is
    // not there fails now, the rest of a failed write is logged. Reading the file back sees
    // the queued text.
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
    // Checked before queueing, while the caller can still be told by an exception. A path without
    // a folder part skips the check.
    if (!folder.empty() && !fs::is_directory(folder, ec))
        throw SettingsError("cannot save " + path + ": no folder " + folder.string());
    try {
        doc.SaveToFileLater(path);
    } catch (const XmlError& e) {
        throw SettingsError("cannot save " + path + ": " + e.what());     // the caller's
    }
}

TDefaultSource UserFileSource(const TSettingsFolders& folders, const char* file, std::function<XmlDocument()> builtIn)
{
    TDefaultSource source;
    source.ProgramCopy = folders.ProgramFile(file);
    source.BuiltIn = std::move(builtIn);
    return source;
}

void SaveReported(const XmlDocument& doc, const std::string& path, TLoadReport& report)
{
    try {
        SaveSettings(doc, path);
    } catch (const SettingsError& e) {
        report.Note(e.what());      // logs it
    }
}

XmlDocument OpenSettings(const std::string& path, const TDefaultSource& source, TLoadReport& report)
{
    std::string reason;
    if (Exists(path)) {
        if (auto doc = TryLoad(path, reason)) return std::move(*doc);
        report.KeptAs = KeepAsBackup(path);
        if (report.KeptAs.empty())
            report.Note(path + " cannot be read (" + reason + ") nor kept aside; the default is used in memory");
        else
            report.Note(path + " cannot be read (" + reason + "); kept as " + report.KeptAs);
    }
    // True when the file was missing or has been moved aside. If the rename failed, the unreadable
    // file still stands there, and nothing below may write over it.
    const bool canWrite = !Exists(path);

    if (!source.ProgramCopy.empty() && canWrite && Exists(source.ProgramCopy)) {
        std::error_code ec;
        fs::copy_file(source.ProgramCopy, path, fs::copy_options::skip_existing, ec);
        if (ec) {
            report.Note("cannot copy " + source.ProgramCopy + " to " + path + ": " + ec.message());
        } else if (auto doc = TryLoad(path, reason)) {
            if (source.AfterCopy) {
                // Runs only on a fresh copy, never on a file the user already had. If saving the
                // change fails, the changed document is still returned.
                source.AfterCopy(*doc);
                SaveReported(*doc, path, report);
            }
            return std::move(*doc);
        } else {
            // Only a copy: the program folder still has the original.
            report.Note(source.ProgramCopy + " cannot be read (" + reason + ")");
            // Frees the path again, so that the built-in document can be saved there below.
            fs::remove(path, ec);
        }
    }

    if (!source.BuiltIn) throw SettingsError("no default for " + path);
    XmlDocument doc = source.BuiltIn();
    // Tested again because a copy that failed or could not be removed may have left a file at the
    // path.
    if (canWrite && !Exists(path)) SaveReported(doc, path, report);
    return doc;
}

std::string ResolveStoredPath(std::string_view stored, const std::string& base)
{
    if (stored.size() >= 2 && std::isalpha(static_cast<unsigned char>(stored[0])) && stored[1] == ':')
        return std::string(stored);
    std::string path(stored);
    for (char& c : path)
        if (c == '\\') c = '/';
    // An empty path stays empty instead of turning into the base folder. With base "P/", "a\b.png"
    // becomes "P/a/b.png".
    if (path.empty() || path.front() == '/') return path;
    return base + path;
}

namespace detail {

bool ReadText(std::string_view text, bool& out)
{
    std::optional<bool> v = platform::ParseSettingsBool(text);
    // On failure out is left untouched; ReadFields relies on this to keep the default.
    if (!v) return false;
    out = *v;
    return true;
}

bool ReadText(std::string_view text, int& out, int min, int max)
{
    std::optional<int64_t> v = platform::ParseSettingsInt(text);
    // The range is checked on the 64-bit value before it is narrowed, so 3000000000 is refused
    // rather than wrapped to a negative int.
    if (!v || *v < min || *v > max) return false;
    out = static_cast<int>(*v);
    return true;
}

std::string WriteText(bool value) { return platform::SettingsBoolText(value); }
std::string WriteText(int value) { return std::to_string(value); }

} // namespace detail

} // namespace talvane::settings

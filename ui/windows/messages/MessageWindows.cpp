/*
 * Gives the message windows one shared set of host callbacks and the small services built on it.
 * User lookups go to the host's own function if set, else to the client's user list. Skin, colour
 * and language come from the main form's look, and window texts from a shared language file with a
 * fallback.
 */
#include "ui/windows/messages/MessageWindows.h"

#include "core/session/TalvaneClient.h"
#include "core/users/TalvaneClientUsers.h"
#include "core/users/TalvaneClientUsers.h"
#include "platform/IniFile.h"
#include "platform/Log.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneMultiLanguage.h"
#include "ui/controls/TalvaneSkinFrm.h"

#include <QGuiApplication>
#include <QScreen>


namespace talvane::windows {

namespace {

QRect g_workArea;

} // namespace

TMessageWindowsHost& MessageWindowsHost()
{
    static TMessageWindowsHost host;
    return host;
}

TTalvaneUser* FindMessageUser(const std::string& login)
{
    // A set FindUser replaces the client's list altogether: when it answers null, the client is
    // not asked as well.
    TMessageWindowsHost& host = MessageWindowsHost();
    if (host.FindUser)
        return host.FindUser(login);
    TTalvaneClient* client = host.Client ? host.Client() : nullptr;
    return client ? client->Users().FindUser(login) : nullptr;
}

QRect MessageWindowsWorkArea()
{
    // An empty rectangle counts as not set; with no screen either, 1024 by 768 at the origin is
    // used.
    if (!g_workArea.isEmpty())
        return g_workArea;
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void SetMessageWindowsWorkArea(const QRect& area) { g_workArea = area; }

std::string MainLanguageFile()
{
    const std::string file = ui::MainFormLook().LanguageFile;
    return file.empty() ? GetProgramFolder() + "Languages/CHT.ini" : file;
}

void TakeMainFormLook(ui::TTalvaneSkinForm& form)
{
    const ui::TMainFormLook look = ui::MainFormLook();
    try {
        form.SetSkinName(ui::DialogSkinName(look.SkinName));
    } catch (const std::exception& e) {
        // A skin that cannot be read is only logged, so colour and language below are still
        // applied.
        platform::Log(platform::LogLevel::Warning, "windows", std::string("skin kept: ") + e.what());
    }
    if (look.UIMainColor)
        form.ApplySkinColor(*look.UIMainColor);
    form.LoadLanguage(MainLanguageFile());
}

void PaintPanel(QWidget* panel, const ui::TTalvaneSkinForm& form)
{
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, ui::ToQColor(form.FormColor()));
    panel->setPalette(p);
}

std::string WindowText(const std::string& languageFile, const std::string& section, const std::string& key,
    const std::string& fallback)
{
    const std::shared_ptr<const platform::IniFile> file = platform::SharedIniFile(languageFile);
    if (!file->HasKey(section, key))
        return fallback;
    return ui::UnescapeLanguageText(file->ReadString(section, key));
}

const char* ShippedText(TShippedTexts texts, const char* key)
{
    // Compares the characters, not the pointers; the first entry of a repeated key wins.
    for (const auto& [k, v] : texts)
        if (std::string_view(k) == key)
            return v;
    return "";
}

std::vector<std::string> ShippedTextKeys(TShippedTexts texts)
{
    std::vector<std::string> keys;
    for (const auto& [k, v] : texts)
        keys.emplace_back(k);
    return keys;
}

} // namespace talvane::windows

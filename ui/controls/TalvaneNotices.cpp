#include "ui/controls/TalvaneNotices.h"

#include <QApplication>

#include "platform/IniFile.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneMultiLanguage.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QCursor>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

namespace talvane::ui {

namespace {

QString& Last()
{
    static QString last;
    return last;
}

std::vector<std::string>& Asked()
{
    static std::vector<std::string> asked;
    return asked;
}

} // namespace

void ShowNotice(QWidget* near, const QString& text)
{
    Last() = text;
    QPoint at = QCursor::pos();
    if (near && near->isVisible())
        at = near->mapToGlobal(QPoint(near->width() / 4, near->height() / 3));
    QToolTip::showText(at, text, near, QRect(), 4000);
}

const QString& LastNotice() { return Last(); }

QString NotProvidedText()
{
    // Read when asked: rare, and the file may change with the language.
    const std::string text = platform::SharedIniFile(UIProgramFolder() + "Languages/CHT.ini")->ReadString("TMainForm", "StrFeatureNotProvided");
    return text.empty() ? QStringLiteral("该功能尚未提供") : LanguageDisplayText(text);
}

void NotBuiltYet(std::string_view area, std::string_view what, bool shown, QWidget* near)
{
    // Each once in the log: start-up, recolouring and presence changes reach the same ones
    // again and again.
    auto& asked = Asked();
    if (std::find(asked.begin(), asked.end(), what) == asked.end()) {
        asked.emplace_back(what);
        platform::Log(platform::LogLevel::Info, std::string(area), "not built yet: " + std::string(what));
    }
    if (shown)
        ShowNotice(near ? near : QApplication::activeWindow(), NotProvidedText());
}

const std::vector<std::string>& NotBuiltYetAsked() { return Asked(); }

} // namespace talvane::ui

// Short notices that wait for nobody: a hint window beside a widget (or the pointer) for a
// few seconds, never a box. The hot keys refused at login and the actions whose window is not
// built yet say so here, beside their log line. Main thread only.
#pragma once
#include <QString>

#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace talvane::ui {

// Shows text beside near (the pointer when null) for a few seconds.
void ShowNotice(QWidget* near, const QString& text);
// What the last notice said (tests and the whole-program log).
const QString& LastNotice();

// The language file's text for an action whose window is not built yet ([TMainForm]
// StrFeatureNotProvided), "该功能尚未提供" when the file lacks it.
QString NotProvidedText();

// An action whose window is not built yet: the log line "<area>: not built yet: <what>" the
// first time for each what; with shown, the notice every time (the user asked for it).
void NotBuiltYet(std::string_view area, std::string_view what, bool shown, QWidget* near = nullptr);
// Everything asked for so far, each once, in order.
const std::vector<std::string>& NotBuiltYetAsked();

} // namespace talvane::ui

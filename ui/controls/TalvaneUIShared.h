// What every control of the library shares: the program folder its pictures come from, the
// shipped control pictures and the banner text.
#pragma once
#include <QImage>
#include <QString>

#include <string>

class QWidget;

namespace talvane::ui {

// The program folder (ends with "/"): the folder of the program file unless set (the program
// sets it at start-up; tests point it at their build folder). Main thread.
std::string UIProgramFolder();
void SetUIProgramFolder(const std::string& folder);

// A shipped control picture, Images/Controls/<name> under the program folder, read once.
// A null image when the file is missing or unreadable.
QImage ControlPicture(const QString& name);
// Forgets the pictures read (after the program folder changed).
void ClearControlPictures();

// The picture in a file, decoded once while the file keeps its time and size: views made
// again and again (every rebuild of the contact pages) share one copy instead of reading
// their few dozen pictures from disk each time. A null image when the file cannot be read.
// Main thread.
QImage FilePicture(const QString& path);

// Debug builds stop when a window or picture routine runs off the thread of the windows.
void AssertUiThread();

// Qt's own texts (its dialogs' buttons, the font and colour dialogs, the text fields' menus)
// in Chinese: Qt's translation files for zh_CN, installed on the application. False, with one
// log line, when they are not there (the texts then stay English). After the application exists.
bool InstallQtChineseTexts();

// Qt's default locale becomes Chinese (China): what Qt words and writes by the locale (the file
// dialogs' file types, numbers, the calendar's names) follows the program's language, not the
// desktop's. Before the first window is made; any time before or after the application exists.
void UseChineseLocale();
// The language the program's web pages are asked in and the web engine speaks (its own pages,
// its menus): a BCP 47 tag.
inline constexpr const char* kWebLanguage = "zh-CN";

// A read-only field (a line edit or a text box) painted on the window's face colour, not the
// white of a field that takes typing. Main thread.
void ShowReadOnly(QWidget* field);

// The banner text of every component's CopyRight property.
QString TalvaneUICopyRight();

} // namespace talvane::ui

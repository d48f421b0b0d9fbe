/*
 * Fills a translator from the language file and installs it on the application, which owns it; a
 * lookup joins context and source with a dot and searches the hash.
 */
#include "ui/controls/LanguageFileQtTexts.h"

#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QHash>
#include <QTranslator>

namespace talvane::ui {

namespace {

// Answers Qt's lookups from the language file; what it lacks goes on to Qt's own catalogue.
class TLanguageFileQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    QHash<QString, QString> Texts;
    // The base class judges by a loaded catalogue, and none is loaded here.
    bool isEmpty() const override { return Texts.isEmpty(); }
    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override
    {
        (void)disambiguation;
        (void)n;
        // A missing key gives a null string, which sends Qt to the next translator.
        return Texts.value(QString::fromUtf8(context) + QLatin1Char('.') + QString::fromUtf8(source));
    }
};

} // namespace

bool InstallQtTextsFromLanguageFile(const std::string& languageFile)
{
    bool loaded = false;
    const std::shared_ptr<const platform::IniFile> shared = platform::SharedIniFile(languageFile, &loaded);
    if (!loaded)
        return false;
    const platform::IniFile& file = *shared;
    auto* translator = new TLanguageFileQtTexts(QCoreApplication::instance());
    // Filled before installing, because installing tells the widgets to fetch their texts again.
    for (const auto& [key, text] : ReadQtTexts(file))
        translator->Texts.insert(QString::fromStdString(key), QString::fromStdString(text));
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace talvane::ui

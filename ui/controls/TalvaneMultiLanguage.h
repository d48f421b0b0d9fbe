// The language-file translator: applies Languages/<name>.ini to one window. It sets the
// window's font and the hint font from [Font] and replaces the texts of the window's named
// widgets and actions by the values in the section named after the window's class; a key
// that is missing keeps the design text. Windows read their own message texts from the same
// section in their LoadLanguage override.
//
// Widget kinds and their keys (Name is the object name):
//   QLabel, TTalvaneSpeedButton, TTalvaneButton, QToolButton, TTalvaneSingleImageButton,
//   QCheckBox, QRadioButton, QGroupBox   Name.Caption, Name.Hint (tooltip shown when not blank)
//   panels (plain QFrame or QWidget)      Name.Hint
//   QLineEdit, TComboBoxEx                Name.Text, Name.Hint
//   QPlainTextEdit, plain QTextEdit       Name.Text
//   QComboBox                             Name.Items.DelimitedText ("\n" between items)
//   QTreeWidget (list view)               Name.Columns[i].Caption, Name.Items[i].Caption
//   page of a QTabWidget                  Name.Caption, Name.Hint
//   QAction (actions, menu items), QMenu  Name.Caption, Name.Hint
//   TRadioGroup                           Name.Caption, Name.Items.DelimitedText (comma-delimited)
//   QMenuBar                              language font only
//   ILanguageTranslatable widgets         their own TranslateLanguage
// Every value except combo-box items goes through UnescapeLanguageText.
// Main thread only.
#pragma once
#include "ui/controls/logic/LanguageTexts.h"

#include <QComboBox>
#include <QFont>
#include <QString>

#include <string>

class QWidget;

namespace platform {
class IniFile;
}

namespace talvane::ui {

// A language-file value as display text for a widget (UnescapeLanguageText, with line breaks
// as Qt shows them: LF).
QString LanguageDisplayText(const std::string& text);

class TTalvaneMultiLanguage;

// Widgets of this library and of the windows that translate themselves (contact views, the
// rich edit, the user card) implement it; the translator calls it after the kinds above.
class ILanguageTranslatable {
public:
    virtual ~ILanguageTranslatable() = default;
    virtual void TranslateLanguage(const TTalvaneMultiLanguage& translator, const platform::IniFile& file,
        const std::string& section) = 0;
};

// The editable combo box with a text of its own (its text is translated, not its items).
class TComboBoxEx : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBoxEx(QWidget* parent = nullptr);
};

class TTalvaneMultiLanguage {
public:
    explicit TTalvaneMultiLanguage(QWidget* form);

    // fileName is the full path. A missing file reads as empty, so the design texts and the
    // default font (Default, 9 points, charset 1) apply.
    void LoadLanguage(const std::string& fileName);
    // Name and size of the language font onto font (colour and style stay).
    void ApplyLanguageFont(QFont& font) const;
    void ApplyLanguageFont(QWidget* widget) const;

    const std::string& FileName() const { return fileName_; }
    // The file name without folder and extension ("CHT").
    std::string Language() const;
    const QString& FontName() const { return fontName_; }
    int FontSize() const { return fontSize_; }
    int FontCharset() const { return fontCharset_; }
    // The section of the window: its class name without namespace.
    std::string Section() const;

private:
    QWidget* form_;
    std::string fileName_;
    QString fontName_ = QStringLiteral("Default");
    int fontSize_ = 9;
    int fontCharset_ = 1;
};

// The class name of a window or widget without its namespace ("TMainForm").
std::string BareClassName(const QObject* object);

} // namespace talvane::ui

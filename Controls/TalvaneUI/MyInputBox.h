// The program's modal one-line input dialog: a small skinned window with a prompt, one edit
// and OK and Cancel, in the main window's skin, colour and language. Main thread only.
#pragma once
#include "TalvaneButtons.h"
#include "TalvaneSkinFrm.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>

#include <functional>
#include <optional>
#include <string>

namespace talvane::ui {

// What the dialogs take over from the main window: its skin name (dialogs remove every
// "MainForm" from it), its interface colour and its language file.
struct TMainFormLook {
    std::string SkinName = "Vista";
    std::optional<TColor> UIMainColor;
    std::string LanguageFile;      // empty: Languages/CHT.ini in the program folder
};
// The main window installs its provider; until then dialogs take the defaults.
void SetMainFormLookProvider(std::function<TMainFormLook()> provider);
TMainFormLook MainFormLook();
// The skin name with every "MainForm" removed, without regard to case.
std::string DialogSkinName(const std::string& mainFormSkinName);

class TMyInputBoxForm : public TTalvaneSkinForm {
    Q_OBJECT
public:
    explicit TMyInputBoxForm(QWidget* parent = nullptr);
    void ApplySkinColor(TColor color) override;
    void LoadLanguage(const std::string& fileName) override;

    // maxLength counts GBK bytes, as the text is stored and sent; 0 = no limit.
    void Setup(const std::string& caption, const std::string& prompt, const std::string& initial, int maxLength);
    // The edited text after OK, else the initial text.
    std::string Result() const;

    QFrame* pnlClient;
    QLabel* lbHint;
    QFrame* shpBorder;
    QLineEdit* EditInput;
    TTalvaneButton* btOK;
    TTalvaneButton* btCancel;

private:
    void CopyFormColor();
    std::string initial_;
    int maxLength_ = 0;
    TColor borderColor_ = clSilver;
};

// Shows the dialog modally. Returns the edited text when closed with OK, else the initial text.
std::string MyInputBox(const std::string& caption, const std::string& prompt, const std::string& initial,
    int maxLength = 0);
// The same; true when closed with OK (result then holds the edited text).
bool MyInputBox(const std::string& caption, const std::string& prompt, const std::string& initial,
    std::string& result, int maxLength);

} // namespace talvane::ui

// The program's one-line input dialog: a small skinned window with a prompt, one edit
// and OK and Cancel, in the main window's skin, colour and language. Main thread only.
#pragma once
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneSkinFrm.h"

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

struct TInputBoxCall {
    std::string Caption, Prompt, Initial;
    int MaxLength = 0;
};
// Runs on the main thread once the box is closed: the edited text after OK, nothing after
// Cancel, Esc or the close button.
using TInputAnswer = std::function<void(std::optional<std::string> text)>;

// Opens the dialog (application-modal, on top) and returns at once; answer runs when it is
// closed. With an owner the dialog answers only while the owner lives (a window that goes
// takes its question with it).
void MyInputBox(const std::string& caption, const std::string& prompt, const std::string& initial, int maxLength,
    TInputAnswer answer, QObject* owner = nullptr);

// A handler in the dialog's place takes the call and the answer, to call once (or never)
// when it chooses. Tests; an empty function brings the dialog back.
using TInputBoxHandler = std::function<void(const TInputBoxCall&, TInputAnswer answer)>;
void SetInputBoxHandler(TInputBoxHandler handler);

} // namespace talvane::ui

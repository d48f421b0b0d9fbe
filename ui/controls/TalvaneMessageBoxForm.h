// The real message box behind ShowMessageBox and ShowNoticeBox: a skinned window like every
// other of the program (the main window's skin, colour and language; its buttons' captions
// from the language file's [TTalvaneMessageBoxForm]), centred over its owner's window and
// kept inside the screen's work area. Main thread only.
#pragma once
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneSkinFrm.h"

class QLabel;

namespace talvane::ui {

class TTalvaneButton;

// Closing the box without a button answers as Esc does.
class TTalvaneMessageBoxForm : public TTalvaneSkinForm {
    Q_OBJECT
public:
    explicit TTalvaneMessageBoxForm(const TMessageBoxCall& call);
    void ApplySkinColor(TColor color) override;

    TBoxIcon BoxIcon() const { return icon_; }
    TBoxButtons Buttons() const { return buttons_; }
    QString Text() const;
    // The button that answers result; nullptr when the box has none.
    TTalvaneButton* Button(TBoxResult result) const;
    // The answer: the button pressed, else the escape answer.
    TBoxResult Result() const { return result_; }
    // Centred over the owner's window (or the screen when the owner is not shown), inside the
    // screen's work area.
    void Place();

    QWidget* pnlClient = nullptr;
    QLabel* imgIcon = nullptr;
    QLabel* lblText = nullptr;
    TTalvaneButton* btOK = nullptr;
    TTalvaneButton* btCancel = nullptr;
    TTalvaneButton* btYes = nullptr;
    TTalvaneButton* btNo = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Placed again once shown: the skin's frame and the text's wrapping give the box its
    // final size only then, and a box placed at its first size may reach past the screen.
    void showEvent(QShowEvent* event) override;
    // A button's underlined letter answers with that button, with or without Alt, as a
    // message box does (the box has no field that takes letters).
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Answer(TBoxResult result);
    TBoxIcon icon_;
    TBoxButtons buttons_;
    TBoxResult escape_;
    TBoxResult result_;
    bool answered_ = false;
};

} // namespace talvane::ui

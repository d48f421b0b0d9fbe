// The about box: the program's version line, a logo, the text the server sent at login (in
// red, shown as text) and the fixed legal and contact lines of the language file. Main thread.
#pragma once
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"

class QFrame;
class QLabel;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TAboutForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* owner = nullptr);

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;
    // The version line and the server's text, from the client as it stands.
    void Refresh();

    QLabel* LblVersion = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* imgLogo = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    QWidget* pnlClient = nullptr;

    static std::vector<std::string> TextKeys();
    std::string Text(const char* key) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void PaintLogo();
    std::string languageFile_;
};

} // namespace talvane::windows

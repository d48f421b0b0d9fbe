// The replace question of a transfer: a file of that name exists already. Yes, yes to all, no
// or cancel; closing the window answers cancel. It answers through its callback once and
// closes; it never runs a loop of its own. Main thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/disk/logic/DiskMissions.h"

class QLabel;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TConfirmReplaceNDFileForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    using TAnswer = std::function<void(disk::TReplaceAnswer)>;
    TConfirmReplaceNDFileForm(QWidget* owner, const std::string& fileName, TAnswer answer);
    ~TConfirmReplaceNDFileForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;
    void Answer(disk::TReplaceAnswer a);

    QWidget* pnlClient = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btYesToAll = nullptr;
    ui::TTalvaneButton* btNO = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::string fileName_;
    std::string languageFile_;
    TAnswer answer_;
};

// Opens the question modal to its owner's window and returns at once.
TConfirmReplaceNDFileForm* AskReplaceDiskFile(QWidget* owner, const std::string& fileName,
    TConfirmReplaceNDFileForm::TAnswer answer);

} // namespace talvane::windows

// The mail-check settings: the POP3 mailbox the main window counts (server, port, account,
// password) and how its web-mail page opens (address, GET or POST with form fields). It reads
// the values when made and, on OK, stores and writes all of them or none. The password shows
// as stars only. Main thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/windows/account/AccountDialog.h"
#include "ui/windows/account/logic/AccountRules.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTreeWidget;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TPop3ServerForm : public TAccountDialog {
    Q_OBJECT
public:
    explicit TPop3ServerForm(QWidget* owner = nullptr);

    void LoadLanguage(const std::string& fileName) override;

    // The controls from values, and back.
    void Fill(const TMailCheckValues& values);
    TMailCheckValues Values() const;
    // The buttons.
    void AddField();
    void RemoveField();
    // Stores and writes the values; true when they were (the window then closes).
    bool Apply();
    // Runs after a successful OK.
    std::function<void()> OnSaved;

    QLineEdit* Edit1 = nullptr;   // server
    QLineEdit* Edit2 = nullptr;   // port
    QLineEdit* Edit3 = nullptr;   // account
    QLineEdit* Edit4 = nullptr;   // password
    QLineEdit* Edit5 = nullptr;   // web-mail address
    QLabel* Label6 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* rbGet = nullptr;
    QRadioButton* rbPost = nullptr;
    QTreeWidget* lvPostFields = nullptr;
    ui::TTalvaneButton* btAdd = nullptr;
    ui::TTalvaneButton* btRemove = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    std::vector<ui::TTalvaneButton*> SkinnedButtons() const override;

private:
    void NavigateTypeChanged();
    void AddRow(const TPostField& field);
};

} // namespace talvane::windows

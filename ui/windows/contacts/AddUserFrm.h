// The add-user window: the users chosen for one action (recipients, people pulled into a
// conversation) listed with their names and signatures, a user picker docked to its right.
// It answers once, through a callback: the login names in list order after OK, nothing after
// Cancel. Main thread only.
#pragma once
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"

class QLabel;
class QTreeWidget;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TSelUserForm;

using TChooseUsersAnswer = std::function<void(const std::vector<std::string>& logins)>;

class TAddUserForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    explicit TAddUserForm(QWidget* owner, bool allowSelectMyself = false);
    ~TAddUserForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    // The login names listed, in list order.
    std::vector<std::string> GetUsers() const;
    TSelUserForm* Picker() const;
    // Refills the list from the picker's selection.
    void RefreshUsers();

    QLabel* lblState = nullptr;
    QTreeWidget* lvUsers = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;
    QWidget* pnlClient = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::string Text(const char* key) const;
    void Dock();
    QPointer<TSelUserForm> picker_;
    std::string languageFile_;
};

// Opens the add-user window over owner with a preset selection and returns at once; answer
// runs after OK with the chosen login names, and never when the window is cancelled or the
// owner is gone. The short-message window lets the own login be chosen.
TAddUserForm* ChooseUsers(QWidget* owner, const std::vector<std::string>& preset, bool allowSelectMyself,
    TChooseUsersAnswer answer);

} // namespace talvane::windows

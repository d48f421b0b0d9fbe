// The group manager: adds, renames, deletes and reorders the user's custom contact groups;
// a group keeps its members through renames and moves. OK hands the new list to the main
// window (which rebuilds its views and writes the groups file); Cancel leaves the groups as
// they were. One window at a time. Main thread only.
#pragma once
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/contacts/logic/GroupListRules.h"

class QListWidget;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TGroupManagerForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    TGroupManagerForm(QWidget* owner, std::vector<TPickerGroup> groups);
    ~TGroupManagerForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    const TGroupListEditor& Editor() const { return editor_; }
    void AddGroup();
    void RenameGroup();
    void DeleteGroup();
    void MoveUp();
    void MoveDown();
    // OK: the list goes to the main window.
    void Confirm();
    void UpdateButtons();

    QWidget* pnlClient = nullptr;
    QListWidget* ListBox = nullptr;
    ui::TTalvaneButton *btAdd = nullptr, *btDel = nullptr, *btRename = nullptr, *btUp = nullptr, *btDown = nullptr,
                      *btOK = nullptr, *btCancel = nullptr;

    static std::vector<std::string> TextKeys();
    // The captions of the main window's built-in lists: no group may take one.
    static std::vector<std::string> ReservedNames();

private:
    std::string Text(const char* key) const;
    void Fill(int select);
    void Refused();

    TGroupListEditor editor_;
    std::string languageFile_;
};

// Opens the group manager over owner with the main window's groups (an open one is brought
// to the front); OK calls the host's SetGroups.
TGroupManagerForm* ShowGroupManager(QWidget* owner);
TGroupManagerForm* GroupManagerForm();

} // namespace talvane::windows

// The user picker: a narrow tool window docked to the right of the dialog that needs a set
// of users, showing the contacts as a tree with boxes; the ticked login names are kept in the
// order they were ticked. The owner presets a selection, listens to the change callback and
// reads the names back. The user cannot close it: the owner frees it. Main thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/contacts/logic/UserPickerRules.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace talvane::windows {

class TSelUserForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    // Filled once from source; a changed contact list needs a new picker.
    TSelUserForm(const TPickerSource& source, QWidget* owner);
    ~TSelUserForm() override;

    void ApplySkinColor(ui::TColor color) override;

    // The ticked login names in the order they were ticked.
    const TNameList& GetSelectedUsers() const { return tree_.Selected(); }
    void CheckUsers(const std::vector<std::string>& logins);
    // Fired after every change the user makes.
    std::function<void(TSelUserForm&)> OnSelectedUsersChange;
    // Lets the own login join the selection (the short-message window's recipients).
    void SetAllowSelectMyself(bool allow) { tree_.AllowSelectMyself = allow; }

    // A click on a node's box (the node and all below it), or the space key on the selected
    // node (that node alone).
    void ClickNode(int node);
    void ToggleSelectedByKey();
    // Places the picker 6 pixels right of the owner's client area, as tall as the owner less
    // topOffset, and brings it to the front.
    void DockTo(QWidget& owner, int topOffset);

    const TUserPickerTree& Tree() const { return tree_; }
    QTreeWidgetItem* ItemOf(int node) const;
    QTreeWidget* tvUsers = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build();
    void ShowTicks();
    void Changed();

    TUserPickerTree tree_;
    std::vector<QTreeWidgetItem*> items_;   // by node
    bool filling_ = false;
};

} // namespace talvane::windows

// The options window's web-tab page: adding and changing a panel through the web-tab editor.
#include "ui/windows/options/OptionsFrm.h"

#include "ui/windows/options/AddWebTabFrm.h"
#include "ui/windows/options/logic/WebTabEditorRules.h"

#include "ui/controls/TalvaneUIShared.h"

#include <QTreeWidget>

namespace talvane::windows {

TAddWebTabForm* TOptionsForm::WebTabEditor() const
{
    return webTabEditor_.data();
}

void TOptionsForm::EditWebTab(bool add)
{
    if (webTabEditor_)
        return;
    auto& panels = shown_.WebTabs.Panels;
    int index = -1;
    if (!add) {
        QTreeWidgetItem* row = lvWebTabs->currentItem();
        index = row && row->isSelected() ? lvWebTabs->indexOfTopLevelItem(row) : -1;
        if (index < 0 || index >= static_cast<int>(panels.size()))
            return;
    }
    auto* editor = new TAddWebTabForm(this, ui::UIProgramFolder());
    webTabEditor_ = editor;
    editor->SetAddMode(add);
    if (!add) {
        editor->SetCaption(Text("StrModWebTab"));
        editor->SetState(options::EditorStateOf(panels[size_t(index)]));
    }
    // The panel is found again by position: the list cannot change while the editor is up
    // (the window is modal to it).
    editor->OnOK = [this, add, index](TAddWebTabForm& form) {
        auto& list = shown_.WebTabs.Panels;
        if (add) {
            list.push_back(options::NewWebTab(form.State()));
        } else if (index < static_cast<int>(list.size())) {
            options::ApplyEditorState(form.State(), list[size_t(index)]);
        }
        shown_.WebTabs.Changed = true;
        FillWebTabs();
        const int at = add ? lvWebTabs->topLevelItemCount() - 1 : index;
        if (QTreeWidgetItem* row = lvWebTabs->topLevelItem(at))
            lvWebTabs->setCurrentItem(row);
        RefreshWebTabButtons();
        Changed();
    };
    editor->setWindowModality(Qt::WindowModal);
    editor->open();
}

} // namespace talvane::windows

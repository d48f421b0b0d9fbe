// The face manager: the built-in faces to look at, and the user's own faces with their
// groups to organise (add, rename, delete and reorder groups; add, delete, edit, move and
// reorder faces). Every change is written at once. The modify and move dialogs serve it.
// Main thread only.
#pragma once
#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/faces/FaceWindows.h"

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace talvane::ui {
class TTalvaneButton;
class TTalvaneNoBorderPageControl;
}

namespace talvane::windows {

class TCustomFacesManagerForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    explicit TCustomFacesManagerForm(QWidget* owner = nullptr);
    ~TCustomFacesManagerForm() override;
    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;
    static std::vector<std::string> TextKeys();

    // The lists again from the face list; the group named stays selected when listed.
    void FillGroupList(const std::string& select = {});
    void ShowGroupFaces();
    void ShowBuiltInPage();
    void ShowCustomPage();
    // The face buttons after a change of the selection.
    void UpdateFaceButtons();
    // The selected custom faces, in list order.
    std::vector<TFace*> SelectedFaces() const;
    std::string SelectedGroup() const;

    void btAddCategoryClick();
    void btModiCategoryClick();
    void btDelCategoryClick();
    void MoveCategory(int step);
    void btAddClick();
    void btDelClick();
    void btRenameClick();
    void btMoveClick();
    void MoveFace(int step);

    QWidget* pnlClient = nullptr;
    QListWidget* LVCategory = nullptr;
    ui::TTalvaneNoBorderPageControl* PageControl = nullptr;
    QTreeWidget *lvSystemFace = nullptr, *lvMyFace = nullptr;
    QWidget* pnlPreview = nullptr;
    QLabel* imgPreview = nullptr;
    ui::TTalvaneButton *btDefaultFaces = nullptr, *btCustomFaces = nullptr, *btAddCategory = nullptr,
                       *btModiCategory = nullptr, *btDelCategory = nullptr, *btMoveUP = nullptr, *btMoveDown = nullptr,
                       *btAdd = nullptr, *btDel = nullptr, *btRename = nullptr, *btMove = nullptr, *btUp = nullptr,
                       *btDown = nullptr, *btOK = nullptr;

private:
    std::string Text(const char* key) const;
    TInputConfig* Store() const;
    void FillBuiltInFaces();
    void ShowPreview(QTreeWidgetItem* item);
    void Saved(const std::string& select);
    void Hint(const std::string& text);
    std::string languageFile_;
    bool customPage_ = false;
};

// Edits one face's shortcut and name; the change is written at once.
class TModifyFaceForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    explicit TModifyFaceForm(TFace& face, QWidget* owner);
    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;
    static std::vector<std::string> TextKeys();
    void btOKClick();
    std::function<void()> OnSaved;

    QWidget* pnlClient = nullptr;
    QLabel* ImgFace = nullptr;
    QLineEdit *edShortCut = nullptr, *edName = nullptr;
    ui::TTalvaneButton *btOK = nullptr, *btCancel = nullptr;

private:
    TFace& face_;
    std::string languageFile_;
};

// Asks for the group the selected faces go to.
class TMoveFaceForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    explicit TMoveFaceForm(const std::string& defaultCategory, QWidget* owner);
    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;
    static std::vector<std::string> TextKeys();
    std::function<void(const std::string& group)> OnChosen;

    QWidget* pnlClient = nullptr;
    QLabel* lbHint = nullptr;
    QComboBox* cbCategory = nullptr;
    ui::TTalvaneButton *btOK = nullptr, *btCancel = nullptr;

private:
    std::string languageFile_;
};

TCustomFacesManagerForm* CustomFacesManagerForm();
TModifyFaceForm* ModifyFaceForm();
TMoveFaceForm* MoveFaceForm();

} // namespace talvane::windows

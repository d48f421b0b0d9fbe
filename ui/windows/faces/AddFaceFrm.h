// The add dialog: picture files become the user's own faces, with a shortcut, a name and a
// group for one file, or names taken from the file names for several. Main thread only.
#pragma once
#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/faces/FaceWindows.h"

#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TAddFaceForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    explicit TAddFaceForm(QWidget* owner = nullptr);
    ~TAddFaceForm() override;
    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    // The texts it reads from its section of the language file.
    static std::vector<std::string> TextKeys();
    // The file dialog, behind a seam (tests answer it): answer gets the chosen files.
    using TPictureDialog = std::function<void(QWidget* parent, const std::string& filter,
        std::function<void(const std::vector<std::string>& files)> answer)>;
    static TPictureDialog& PictureDialog();

    // The group preselected (empty: the first).
    std::string DefaultCategory;
    // Fills the group box and selects DefaultCategory.
    void FillGroups();
    // The chosen files, as browsing would set them.
    void ChooseFiles(const std::vector<std::string>& files);
    // Presets one file and locks it (the automation's and the capture window's way in).
    void PresetFile(const std::string& file);
    // OK: makes and stores the faces, then closes.
    void btOKClick();
    TAddedFaces OnAdded;

    QWidget* pnlClient = nullptr;
    QLineEdit *edFileNames = nullptr, *edShortCut = nullptr, *edName = nullptr;
    QComboBox* cbCategory = nullptr;
    ui::TTalvaneButton *btBrowse = nullptr, *btOK = nullptr, *btCancel = nullptr;
    QCheckBox *cbAutoShortCut = nullptr, *cbAutoName = nullptr;
    QLabel* lblState = nullptr;

private:
    std::string Text(const char* key) const;
    void Finish(const std::vector<TFace*>& added);
    std::vector<std::string> files_;
    std::string languageFile_;
};

// The open dialog, when there is one.
TAddFaceForm* AddFaceForm();

} // namespace talvane::windows

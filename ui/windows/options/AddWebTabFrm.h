// The web-tab editor: one web panel's name, address, picture, how it opens, whether it is
// shown, GET or POST with its fields, and the login its placeholders take. Opens with
// open(); OK (after the checks of logic/WebTabEditorRules.h) calls OnOK and closes; the
// dialog frees itself. It keeps no panel: the options window fills it and reads it back.
// Main thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/options/logic/WebTabEditorRules.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTreeWidget;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TAddWebTabForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    // programFolder: where the "WebPanel" folder of the offered pictures lies.
    TAddWebTabForm(QWidget* owner, const std::string& programFolder);

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    // Adding (the add caption) or changing a panel (the caller's caption).
    void SetAddMode(bool add);
    bool AddMode() const { return addMode_; }
    void SetCaption(const std::string& caption);
    // Fills the controls; a server panel's fixed parts are disabled.
    void SetState(const options::TWebTabEditorState& state);
    options::TWebTabEditorState State() const;

    // A picture added to the list (browsed, or the panel's own from elsewhere) and made current.
    void AddPicture(const std::string& file);
    // The POST field list: an entry as typed ("name=value"); false (with the format note)
    // when it is not one.
    bool AddPostField(const std::string& typed);
    void RemoveSelectedField();
    void Accept();
    std::function<void(TAddWebTabForm&)> OnOK;

    static std::vector<std::string> TextKeys();
    std::string Text(const char* key) const;

    QWidget* pnlClient = nullptr;
    QLineEdit* edWebTabName = nullptr;
    QLineEdit* edURL = nullptr;
    QComboBox* cbWebTabImage = nullptr;
    ui::TTalvaneButton* btBrowse = nullptr;
    QComboBox* cbTabType = nullptr;
    QComboBox* cbShow = nullptr;
    QRadioButton* rbGet = nullptr;
    QRadioButton* rbPost = nullptr;
    QTreeWidget* lvPostFields = nullptr;
    ui::TTalvaneButton* btAdd = nullptr;
    ui::TTalvaneButton* btRemove = nullptr;
    QRadioButton* rbUserIMUserAndPassword = nullptr;
    QRadioButton* rbUserIMUserAndCustomPassword = nullptr;
    QRadioButton* rbUseCustomUserAndPassword = nullptr;
    QLabel* lblCustomUserName = nullptr;
    QLineEdit* edCustomUserName = nullptr;
    QLabel* lblCustomPassword = nullptr;
    QLineEdit* edCustomPassword = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;

private:
    void FillImages(const std::string& current);
    void RefreshEnabled();
    options::TWebTabLogin Login() const;
    void ApplyTexts();

    std::string programFolder_;
    std::string languageFile_;
    bool addMode_ = true;
    bool serverPanel_ = false;
};

} // namespace talvane::windows

// The options window: the page list on the left, one page at a time on the right, OK, Cancel
// and Apply. The pages are filled from the client and the main window's settings and handed
// back by the apply cycle of logic/OptionsApply.h; every edit enables Apply. Answers come
// through callbacks (the confirmation, the notes): no loop of its own. Main thread only.
#pragma once
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/options/logic/OptionsApply.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace talvane::ui {
class TTalvaneButton;
class TTalvaneUserCard;
}

namespace talvane::windows {

class TAddWebTabForm;

class TOptionsForm : public ui::TTalvaneSkinForm {
    Q_OBJECT

public:
    explicit TOptionsForm(QWidget* owner = nullptr);
    ~TOptionsForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    void SetStartPage(int index);
    void ShowPage(int index);
    int CurrentPage() const;
    // Refills every page from the current values and disables Apply.
    void LoadSettings();
    // What the pages show now.
    options::TOptionsValues ReadPages() const;
    const options::TOptionsValues& Loaded() const { return loaded_; }
    bool ApplyEnabled() const;
    // The Apply button: checks, the question, then the cycle. done(true) once saved.
    void Apply(std::function<void(bool saved)> done = {});
    void OK();
    // The texts of section TOptionsForm this window reads itself.
    static std::vector<std::string> TextKeys();
    std::string Text(const char* key) const;
    // Enables or disables the login-bound controls.
    void EnableLoginPages(bool loggedIn);
    // The web-tab editor for a new panel or the selected one (one editor at a time).
    void EditWebTab(bool add);
    TAddWebTabForm* WebTabEditor() const;

    // ---- controls the tests and the gallery reach ----
    QTreeWidget* LVOptions = nullptr;
    QLabel* lbOptionIndex = nullptr;
    QStackedWidget* PageControl = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;
    ui::TTalvaneButton* btApply = nullptr;
    // pages: the personal page's picture, the card preview, the lists
    QLabel* imgHead = nullptr;
    ui::TTalvaneUserCard* cardPreview = nullptr;
    QTreeWidget* lvWebTabs = nullptr;
    QListWidget* cbbAutoResponseText = nullptr;
    QLineEdit* edHotKey = nullptr;
    QLineEdit* edCopyScreenHotKey = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One value of TOptionsValues shown by one control.
    struct TBinding {
        std::function<void(const options::TOptionsValues&)> Show;
        std::function<void(options::TOptionsValues&)> Take;
    };
    void BuildFrame();
    void BuildPages();
    QWidget* AddPage(const char* name);
    void Changed();
    void RunEnabling();
    void RefreshHeadImage();
    void RefreshPreview();
    void FillWebTabs();
    void RefreshWebTabButtons();
    void MoveWebTab(int delta);
    void FillAutoResponses();
    void ChooseHeadImage();
    void ChooseSoundFile(QLineEdit* edit);
    void PlaySound(const std::string& file);
    void ChooseFolder(QLineEdit* edit, const char* captionKey);
    void ChooseScanner(QLineEdit* edit);
    void ClearCacheFolder();
    void OpenCacheFolder();
    void RemoveWebTab();
    void ModifyAutoResponse();
    void DeleteAutoResponse();
    void AutoResponseListClicked();
    void AutoResponseCheckClicked();
    void AddAutoResponse(bool fromCheckBox);
    void ApplyFinished(const options::TApplyOutcome& outcome, std::function<void(bool)> done);
    std::string MainText(const char* key, const char* fallback) const;

    // Builders: a control named and captioned as the language file names it, bound to a value.
    QCheckBox* Check(QWidget* parent, const char* name, const char* caption);
    QRadioButton* Radio(QWidget* parent, const char* name, const char* caption);
    QLabel* Label(QWidget* parent, const char* name, const char* caption);
    ui::TTalvaneButton* Button(QWidget* parent, const char* name, const char* caption, bool compact = false);
    QLineEdit* Edit(QWidget* parent, const char* name, int maxLength);
    QSpinBox* Spin(QWidget* parent, const char* name, int low, int high);
    QComboBox* Combo(QWidget* parent, const char* name, const std::vector<const char*>& items, bool editable = false);
    void BindBool(QCheckBox* box, std::function<bool&(options::TOptionsValues&)> value);
    void BindText(QLineEdit* edit, std::function<std::string&(options::TOptionsValues&)> value);
    void BindInt(QSpinBox* spin, std::function<int&(options::TOptionsValues&)> value);
    void BindIndex(QComboBox* combo, std::function<int&(options::TOptionsValues&)> value);
    void BindComboText(QComboBox* combo, std::function<std::string&(options::TOptionsValues&)> value);
    void Watch(QWidget* control);

    std::string languageFile_;
    std::string applicationTitle_ = "Ostrelo";
    int startPage_ = 0;
    bool loading_ = false;
    options::TOptionsValues loaded_;
    mutable options::TOptionsValues shown_;   // values with no control of their own (lists, head image)
    std::vector<TBinding> bindings_;
    std::vector<QWidget*> pages_;
    std::vector<QWidget*> loginControls_;      // controls of the pages that need login
    bool asking_ = false;
    bool okPending_ = false;
    QPointer<TAddWebTabForm> webTabEditor_;

    QCheckBox* cbAutoStart_ = nullptr;
    QCheckBox* cbShowMainFormOnStart_ = nullptr;
    QFrame* pnlClient_ = nullptr;
    friend struct TOptionsPageBuilder;
};

} // namespace talvane::windows

// The category dialog: a category's name and default folder, for a new category and for a
// category's properties. Opens with open(); OK (after its checks) calls OnOK and closes; the
// dialog frees itself. Main thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"

class QLineEdit;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TNewDownloadCategoryForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    explicit TNewDownloadCategoryForm(QWidget* owner);

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    void SetCaption(const std::string& caption);
    void SetValues(const std::string& name, const std::string& folder);
    std::string CategoryName() const;
    std::string Folder() const;

    void Accept();
    std::function<void(TNewDownloadCategoryForm&)> OnOK;

    static std::vector<std::string> TextKeys();

    QWidget* pnlClient = nullptr;
    QLineEdit* edCategoryName = nullptr;
    QLineEdit* edDir = nullptr;
    ui::TTalvaneButton* btChangeDir = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;

private:
    std::string Text(const char* key) const;
    std::string languageFile_;
};

} // namespace talvane::windows

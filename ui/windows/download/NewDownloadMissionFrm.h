// The new-mission dialog: the address, the category, the target folder (with the history of
// folders used, and the free space of the file system that holds it) and the save name.
// Opens with open(); OK (after its checks) calls OnOK and closes; the dialog frees itself.
// Main thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TDownloadForm;
struct TTalvaneDownloaderCategory;

class TNewDownloadMissionForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    explicit TNewDownloadMissionForm(TDownloadForm& owner);

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    void SetURL(const std::string& url);
    std::string URL() const;
    TTalvaneDownloaderCategory* Category() const;
    std::string Folder() const;
    std::string SaveName() const;
    // The folders in the list (without the clearing entry).
    std::vector<std::string> Folders() const;

    // The OK button: checks, creates the folder, stores the history, then OnOK and closes.
    void Accept();
    std::function<void(TNewDownloadMissionForm&)> OnOK;

    static std::vector<std::string> TextKeys();

    QWidget* pnlClient = nullptr;
    QLineEdit* edURL = nullptr;
    QComboBox* cbCategories = nullptr;
    QComboBox* cbSaveDir = nullptr;
    ui::TTalvaneButton* btChangeDir = nullptr;
    QLineEdit* edSaveName = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;
    QWidget* pnlDiskInfo = nullptr;
    QLabel* lblDiskSizeInfo = nullptr;

private:
    std::string Text(const char* key) const;
    void FillCategories();
    void CategoryChanged();
    void FolderChanged();
    void AddressChanged();
    void Browse();
    void Note(const std::string& text);

    TDownloadForm& owner_;
    std::string languageFile_;
    bool filling_ = false;
};

} // namespace talvane::windows

// The update window: downloads the set-up program over HTTP into the update folder as
// ClientSetup.exe with its progress, then shows where the file is (and opens its folder on
// request). It never runs what it downloaded, and the file is never marked executable.
// Closing while downloading asks first; a confirmed close stops the download (nothing is
// reported after it). Main thread only.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/account/logic/AccountRules.h"

class QLabel;
class QProgressBar;

namespace talvane {
class TDownFile;
}

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TAutoUpdateForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    // url: the set-up program's address; the download starts when the window is first shown
    // (none for an empty address).
    explicit TAutoUpdateForm(std::string url);
    ~TAutoUpdateForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    const std::string& URL() const { return url_; }
    const TUpdateDownload& Download() const { return download_; }
    std::string TargetFile() const;
    // The downloader's reports (the gallery shows states through them).
    void DownloadProgress(int64_t received, int64_t total);
    void DownloadDone(const std::string& fileName, const std::string& errorText, bool succeeded);

    QLabel* imgTitle = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lblRecved = nullptr;
    QLabel* lblFileSize = nullptr;
    QLabel* lblPath = nullptr;
    QProgressBar* ProgressBar = nullptr;
    ui::TTalvaneButton* btOpenFolder = nullptr;
    ui::TTalvaneButton* btClose = nullptr;
    QWidget* pnlClient = nullptr;

    static std::vector<std::string> TextKeys();
    std::string Text(const char* key) const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void StartDownload();
    void PaintTitle();
    std::string url_;
    std::string languageFile_;
    std::unique_ptr<TDownFile> downloader_;
    TUpdateDownload download_;
    bool started_ = false;
    bool closeConfirmed_ = false;
    bool asking_ = false;
};

} // namespace talvane::windows

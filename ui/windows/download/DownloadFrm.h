// The download manager's window: the missions by list (downloading, finished by category,
// recycle bin) in a tree and two report lists, the task log below, the tool bar that starts,
// stops, deletes, opens, restarts and restores missions, and the category menu. It owns the
// missions, the categories and one downloader thread per running mission; progress reaches
// it through the main-thread hand-off at most twice a second per mission. A skinned window of
// its own (caption, border and buttons drawn from the skin, so it moves, sizes and closes
// without a window manager); its texts come from the language file's [TDownloadForm].
// Main thread only.
#pragma once
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/download/logic/DownloaderFiles.h"
#include "ui/windows/download/logic/FileDownloader.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace talvane::windows {

class TNewDownloadMissionForm;
class TNewDownloadCategoryForm;

class TDownloadForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    // folder: where the manager's files live.
    explicit TDownloadForm(std::string folder, QWidget* parent = nullptr);
    ~TDownloadForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    // Opens the new-mission dialog for url; OK makes and starts the mission.
    void NewMission(const std::string& url, const std::string& fromURL);
    // The mission the dialog would make, made and started at once (the dialog's OK).
    TTalvaneDownloaderMission* AddMission(const std::string& url, const std::string& fromURL,
        TTalvaneDownloaderCategory* category, const std::string& folder, const std::string& saveName);

    // The tool bar's buttons, on the selected row.
    void StartSelected();
    void StopSelected();
    void DeleteSelected();
    void OpenSelected();
    void OpenSelectedFolder();
    void RestartSelected();
    void RestoreSelected();
    void EmptyRecycleBin();
    // The category menu on the selected node.
    void NewCategory();
    void DeleteCategory();
    void CategoryProperties();
    void OpenCategoryFolder();

    void StartDownload(TTalvaneDownloaderMission& mission);
    void StopDownload(TTalvaneDownloaderMission& mission);
    bool Downloading(const TTalvaneDownloaderMission& mission) const;

    void SelectNode(QTreeWidgetItem* node);
    QTreeWidgetItem* NodeOf(const TTalvaneDownloaderCategory* category) const;
    void FillDownloadedList();
    void SaveCategories();
    void SaveMissions();

    const TDownloaderLists& Lists() const { return lists_; }
    TTalvaneDownloaderCategory& RootCategory() const { return *root_; }
    const TDownloaderFiles& Files() const { return files_; }
    // The log of the selected mission (or the hint).
    QString StatusText() const;
    // The dialogs open now (tests, the gallery).
    TNewDownloadMissionForm* MissionDialog() const;
    TNewDownloadCategoryForm* CategoryDialog() const;

    // The downloader's timing (tests shorten the pauses).
    static TDownloaderSettings& Settings();
    // The folder chooser (tests answer it): caption, start folder, answer with the folder.
    using TFolderChooser = std::function<void(QWidget* owner, const QString& caption, const QString& start,
        std::function<void(const QString& folder)> answer)>;
    static void SetFolderChooser(TFolderChooser chooser);
    static void ChooseFolder(QWidget* owner, const QString& caption, const QString& start,
        std::function<void(const QString& folder)> answer);

    static std::vector<std::string> TextKeys();
    std::string Text(const char* key) const;

    QToolBar* ToolBar1 = nullptr;
    QAction* tbNew = nullptr;
    QAction* tbStart = nullptr;
    QAction* tbStop = nullptr;
    QAction* tbDel = nullptr;
    QAction* tbOpen = nullptr;
    QAction* tbOpenDir = nullptr;
    QAction* tbReStart = nullptr;
    QAction* tbRestore = nullptr;
    QTreeWidget* TreeView1 = nullptr;
    QTreeWidgetItem* nodeDownloading = nullptr;
    QTreeWidgetItem* nodeDownloaded = nullptr;
    QTreeWidgetItem* nodeRecycle = nullptr;
    QTreeWidget* ListViewDownloading = nullptr;
    QTreeWidget* listViewDownloaded = nullptr;
    QTabWidget* pgcStatus = nullptr;
    QPlainTextEdit* mmStatues = nullptr;
    QMenu* ppCategory = nullptr;
    QAction* miOpenDir = nullptr;
    QAction* miNewCategory = nullptr;
    QAction* miDelCategory = nullptr;
    QAction* miProperty = nullptr;
    QMenu* ppRecycle = nullptr;
    QAction* miClear = nullptr;
    QMenu* ppList = nullptr;
    QWidget* pnlClient = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct TRunning {
        std::unique_ptr<TTalvaneFileDownloader> Downloader;
    };
    void BuildWindow();
    void LoadCategories();
    void LoadMissions();
    void AddCategoryNodes(QTreeWidgetItem* parent, TTalvaneDownloaderCategory& category);
    QTreeWidgetItem* AddDownloadingRow(TTalvaneDownloaderMission& mission);
    void RefreshRow(TTalvaneDownloaderMission& mission);
    QTreeWidgetItem* RowOf(const TTalvaneDownloaderMission& mission) const;
    void RemoveRow(const TTalvaneDownloaderMission& mission);
    void Report(TTalvaneDownloaderMission* mission, const TDownloadReport& report);
    void ProgressUpdate(TTalvaneDownloaderMission& mission);
    void Complete(TTalvaneDownloaderMission& mission);
    void NodeChanged();
    void DownloadingSelectionChanged();
    void DownloadedSelectionChanged();
    void PopupTree(const QPoint& at);
    void PopupList(QTreeWidget* list, const QPoint& at);
    void ShowMemo(const std::string& text);
    int SelectedBranch() const;   // 0 downloading, 1 finished, 2 recycle bin
    TTalvaneDownloaderCategory* SelectedCategory() const;
    TTalvaneDownloaderMission* SelectedMission() const;
    std::unique_ptr<TTalvaneDownloaderMission> Take(TMissionList& list, const TTalvaneDownloaderMission* mission);
    void StopAll();

    TDownloaderFiles files_;
    std::unique_ptr<TTalvaneDownloaderCategory> root_;
    TDownloaderLists lists_;
    bool missionsRead_ = false;
    std::map<const TTalvaneDownloaderMission*, TRunning> running_;
    std::map<const TTalvaneDownloaderMission*, std::shared_ptr<std::mutex>> fileLocks_;
    std::map<const TTalvaneDownloaderMission*, QTreeWidgetItem*> rows_;
    QPointer<TNewDownloadMissionForm> missionDialog_;
    QPointer<TNewDownloadCategoryForm> categoryDialog_;
    std::string languageFile_;
    TDownloadTexts downloadTexts_;
};

} // namespace talvane::windows

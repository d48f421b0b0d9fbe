// The favourites: the drop-down tree under the browser tool bar (folders as branches,
// shortcuts as leaves with their site icons; a leaf shows its address in the selected tab),
// the dialog that adds the page of a tab, and the dialog that organises them (new folder,
// rename, move, delete). All read and write the favourites folder in the user's folder
// through TFavoritesStore. Missing site icons are fetched by one worker thread per opening;
// an icon arriving after the window closed is dropped. Main thread only.
#pragma once
#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/browser/logic/FavoritesStore.h"

#include <QFrame>
#include <QPointer>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

// Image roles of the tree: a page, a folder.
inline constexpr int kFavoritePageImage = 0;
inline constexpr int kFavoriteFolderImage = 1;

class TFavoriteForm : public QFrame {
    Q_OBJECT
public:
    explicit TFavoriteForm(QWidget* owner);
    ~TFavoriteForm() override;

    // Opens the drop-down at a screen point (the one open goes first), as high as given.
    static TFavoriteForm* Open(QWidget* owner, const QPoint& at, int height);
    static TFavoriteForm* OpenForm();
    static void CloseOpen();

    // Reads the tree again and starts fetching the missing icons.
    void LoadFavorites();
    // A leaf chosen: the window hides and the address opens in the selected tab.
    void ChooseItem(QTreeWidgetItem* item);
    // Icons fetched so far are on their nodes.
    int IconsShown() const { return iconsShown_; }
    bool Fetching() const;

    static std::vector<std::string> TextKeys();

    QTreeWidget* tvFavorite = nullptr;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void AddFolder(QTreeWidgetItem* parent, const TFavoriteFolder& folder);
    void IconArrived(int index, const std::string& file);
    void StopFetching();

    std::vector<TFavorite> items_;
    std::vector<QTreeWidgetItem*> nodes_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::thread fetcher_;
    int iconsShown_ = 0;
    std::shared_ptr<std::atomic<bool>> fetching_;
};

// Adds a page to the favourites: its name (the page's title) and the folder it goes in.
// OK writes the shortcut and closes; the dialog frees itself.
class TAddFavoriteForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    TAddFavoriteForm(QWidget* owner, const std::string& title, const std::string& url);

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;
    void Accept();
    // The relative path written by the last OK.
    const std::string& Written() const { return written_; }

    static std::vector<std::string> TextKeys();

    QWidget* pnlClient = nullptr;
    QLineEdit* edName = nullptr;
    QComboBox* cbFolder = nullptr;
    QLineEdit* edURL = nullptr;
    ui::TTalvaneButton* btNewFolder = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;

private:
    std::string Text(const char* key) const;
    void FillFolders(const std::string& select);
    std::string url_;
    std::string written_;
    std::string languageFile_;
};

// Organises the favourites: a tree of folders and shortcuts with new folder, rename, move to
// a folder and delete.
class TOrganizeFavoriteForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    explicit TOrganizeFavoriteForm(QWidget* owner);

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;
    void Reload(const std::string& select = "");
    // The relative path of the chosen entry ("" when none).
    std::string SelectedPath() const;
    void NewFolder(const std::string& name);
    void RenameSelected(const std::string& name);
    void MoveSelected(const std::string& folder);
    void DeleteSelected();

    static std::vector<std::string> TextKeys();

    QWidget* pnlClient = nullptr;
    QTreeWidget* tvFavorite = nullptr;
    QLineEdit* edName = nullptr;
    QComboBox* cbFolder = nullptr;
    ui::TTalvaneButton* btNewFolder = nullptr;
    ui::TTalvaneButton* btRename = nullptr;
    ui::TTalvaneButton* btMove = nullptr;
    ui::TTalvaneButton* btDelete = nullptr;
    ui::TTalvaneButton* btClose = nullptr;

private:
    std::string Text(const char* key) const;
    void AddFolder(QTreeWidgetItem* parent, const TFavoriteFolder& folder);
    void Chosen();
    std::string languageFile_;
};

// The favourites store of the user (the host's folder).
TFavoritesStore UserFavorites();
// The tree's two pictures (a page, a folder), drawn once.
const QIcon& FavoriteImage(int image);

} // namespace talvane::windows

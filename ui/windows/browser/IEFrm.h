// The pop-out browser: a window of its own for a page that another page opened with window
// features (a size, a position). It takes the view made for the request and follows the
// page's requests for size, position and closing; a window this page asks for in turn opens
// in the desktop's browser (web addresses only). Frees itself with its view when closed.
// Main thread only.
#pragma once
#include "ui/controls/TalvaneSkinFrm.h"

#include <QPointer>
#include <QWebEngineView>

#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QWebEngineProfile;

namespace talvane::windows {

class TIEForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    explicit TIEForm(QWidget* owner);
    ~TIEForm() override;

    // Takes over view (made for a page's window request) and binds its page.
    void AttachBrowser(QWebEngineView* view);
    QWebEngineView* Browser() const { return browser_.data(); }

    // A size or position the page asks for (the request's geometry; a side of 0 or less is
    // not given). The first request sizes the window from the page's size; the window never
    // becomes smaller than what the page asked for.
    void PageGeometryRequested(const QRect& geometry);

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    static std::vector<std::string> TextKeys();
    // The open pop-out windows, oldest first.
    static std::vector<TIEForm*> OpenForms();
    static void CloseAll();

    QWidget* pnlClient = nullptr;
    QWidget* pnlMuiltWebStatus = nullptr;
    QLabel* lblIEStatus = nullptr;
    QWidget* pnlIEProgress = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

private:
    std::string Text(const char* key) const;
    void ShowStatus(const QString& text);
    QPointer<QWebEngineView> browser_;
    QWidget* viewHolder_ = nullptr;
    std::string languageFile_;
};

// The view of a pop-out window: its own window requests open in the desktop's browser.
class TPopOutView : public QWebEngineView {
    Q_OBJECT
public:
    explicit TPopOutView(QWebEngineProfile* profile);

protected:
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;
};

// A page asked for a window with features: a pop-out window opens (shown at once) and the
// view the engine loads the page into is returned.
QWebEngineView* OpenPopOut(QWebEngineProfile* profile, QWidget* owner);

} // namespace talvane::windows

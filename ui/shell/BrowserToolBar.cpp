// The browser tabs' tool bar and its actions.
#include "ui/shell/BrowserTabsParts.h"

namespace talvane::shell {

// =========================================================================================
// The tool bar and its actions
// =========================================================================================

std::vector<std::string> TBrowserTabs::TextKeys()
{
    // The keys come out in the table's order, without their fallback texts.
    std::vector<std::string> keys;
    for (const auto& [k, v] : kBrowserTabTexts)
        keys.emplace_back(k);
    return keys;
}

// Looks up the fallback first, then asks the main window's language file for the key in section
// TBrowserTabs. A key that is not in the table still goes to the file, with an empty fallback.
QString TBrowserTabs::Caption(const char* key) const
{
    const char* fallback = "";
    // The string_view makes this a comparison of characters; two char pointers would compare by
    // address, and keys built at run time would not match.
    for (const auto& [k, v] : kBrowserTabTexts)
        if (std::string_view(k) == key)
            fallback = v;
    return QString::fromStdString(windows::WindowText(windows::MainLanguageFile(), "TBrowserTabs", key, fallback));
}

// Searches the strip's children by object name, the name that the add helper in BuildToolBar gives
// each action. The result is null for an unknown name or before the tool bar is built, so callers
// test it.
QAction* TBrowserTabs::Action(const char* name) const
{
    return findChild<QAction*>(QString::fromLatin1(name));
}

QPoint TBrowserTabs::BelowButton(const char* actionName) const
{
    // The drop-downs open under the button that asked for them, wherever the tool bar has
    // laid it out.
    const QWidget* button = ActionToolBar4_->widgetForAction(Action(actionName));
    // An action that is not on the bar has no button, and one that does not fit is hidden. The
    // drop-down then opens under the bar's left end.
    if (!button || !button->isVisible())
        button = ActionToolBar4_;
    return button->mapToGlobal(QPoint(0, button->height()));
}

// Makes the actions first, then the menus, then fills the bar. Menus and bar share the same
// QAction objects, so one setEnabled in RefreshActions changes an action everywhere it appears.
// The bar's order is set by the lists at the end, not by the order of creation.
void TBrowserTabs::BuildToolBar(QWidget* parent)
{
    ActionToolBar4_ = new QToolBar(parent);
    ActionToolBar4_->setObjectName("ActionToolBar4");
    ActionToolBar4_->setIconSize(QSize(16, 16));
    ActionToolBar4_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ActionToolBar4_->setMovable(false);
    // Makes one action owned by the strip. The name does double duty: it is the object name that
    // Action searches for, and with ".Caption" added, the key of the text.
    auto add = [this](const char* name, std::function<void()> run, QKeySequence key = {}) {
        auto* a = new QAction(Caption((std::string(name) + ".Caption").c_str()), this);
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) {
            a->setShortcut(key);
            // With this context a key works while the focus is in the widget that holds the action
            // or in one of its children. Adding the action to the strip itself makes that the
            // whole browser area, so the key stays free elsewhere in the window.
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            addAction(a);
        }
        // The signal's checked flag is dropped, as the run functions take no argument. The strip
        // as context ends the connection along with it.
        connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
        return a;
    };
    QAction* newTab = add("actNewIETab", [this] { OpenURLInTab("about:blank", kNewTab); }, QKeySequence(Qt::Key_F1));
    QAction* back = add("actBack", [this] { GoBack(); });
    QAction* forward = add("actPrev", [this] { GoForward(); });
    QAction* stop = add("actStop", [this] { StopSelected(); });
    QAction* refresh = add("actRefresh", [this] { RefreshSelected(); });
    QAction* home = add("actGoHome", [this] {
        // Without a handler for the home page the button still does something: it blanks the
        // selected tab.
        if (OnGoHome)
            OnGoHome();
        else
            OpenURLInTab("about:blank", kSelectedTab);
    });
    QAction* fav = add("actFav", [this] {
        if (OnShowFavorites)
            OnShowFavorites(BelowButton("actFav"), int(window()->height() * 0.6 + 0.5));
    });
    ppForFavorite_ = new QMenu(this);
    ppForFavorite_->setObjectName("ppForFavorite");
    QAction* addFavorite = add("actAddToFavorite", [this] {
        TTabBrowser* b = SelectedBrowser();
        // A blank page has no address worth keeping, so nothing is handed on for it.
        if (!b || IsBlank(b->Address()) || !OnAddFavorite)
            return;
        // Title and address are cut to 260 and 2048 UTF-16 units before the conversion to UTF-8,
        // so the strings handed on can be longer than that in bytes.
        OnAddFavorite(b->Title().left(260).toStdString(), b->Address().toString().left(2048).toStdString());
    });
    QAction* organize = add("actModifyFavorite", [this] {
        if (OnOrganizeFavorites)
            OnOrganizeFavorites();
    });
    ppForFavorite_->addAction(addFavorite);
    ppForFavorite_->addAction(organize);
    // This button just opens the small menu under itself; the two entries in that menu do the
    // work.
    QAction* addToFav = add("actAddToFav", [this] {
        ppForFavorite_->popup(BelowButton("actAddToFav"));
    });
    QAction* picture = add("actIESaveAsImage", [this] {
        if (OnSaveAsPicture)
            OnSaveAsPicture();
    });
    // The filter for the file dialog travels with the action as a property, read from the language
    // file once, when the bar is built.
    picture->setProperty("filter", Caption("StrSavePictureFilter"));
    QAction* downloader = add("actDownloader", [this] {
        ShowDownloadTab();
    });

    QAction* capture = add("actIECopyScreen", [this] {
        if (OnCaptureScreen)
            OnCaptureScreen();
    });
    // Makes the run function for an engine command. The command is captured by value, because the
    // lambda outlives this call.
    auto page = [this](QWebEnginePage::WebAction action) { return [this, action] { TriggerPageAction(int(action)); }; };
    QAction* cut = add("actIECut", page(QWebEnginePage::Cut));
    QAction* copy = add("actIECopy", page(QWebEnginePage::Copy));
    QAction* paste = add("actIEPast", page(QWebEnginePage::Paste));
    QAction* selectAll = add("actIESelectAll", page(QWebEnginePage::SelectAll));
    QAction* find = add("actIEFind", [this] { ShowFindBar(); }, QKeySequence(QKeySequence::Find));
    QAction* properties = add("actIEPageProperty", [this] { ShowPageProperties(); });
    QAction* pageSetup = add("actIEPageSetup", [this] { PageSetup(); });
    QAction* print = add("actPrint", [this] { PrintSelected(); }, QKeySequence(QKeySequence::Print));
    QAction* preview = add("actPrintPreview", [this] { PrintPreview(); });
    QAction* saveAs = add("actIESaveAs", [this] {
        if (OnSaveAs)
            OnSaveAs();
    }, QKeySequence(QKeySequence::Save));
    saveAs->setProperty("filter", Caption("StrSaveAsFilter"));
    QAction* source = add("actIESource", [this] { ViewSource(); }, QKeySequence(Qt::CTRL | Qt::Key_U));
    QAction* desktop = add("actGoDesktop", [this] { GoDesktop(); });
    QAction* up = add("actGoParentPath", [this] { GoParentFolder(); });
    up->setToolTip(Caption("actGoParentPath.Hint"));
    // The same hint serves as status tip, so it can show in a status line as well as beside the
    // button.
    up->setStatusTip(up->toolTip());

    // The browser menu: the page, editing, the view (text size, source), the favourites and
    // the tools (tabs, the download manager).
    ppIEMenu_ = new QMenu(this);
    ppIEMenu_->setObjectName("ppIEMenu");
    // Submenus follow the naming of the actions: the object name plus ".Caption" is the key of the
    // text.
    auto sub = [this](const char* name) {
        QMenu* m = ppIEMenu_->addMenu(Caption((std::string(name) + ".Caption").c_str()));
        m->setObjectName(QString::fromLatin1(name));
        return m;
    };
    QMenu* pageMenu = sub("miIEPage");
    for (QAction* a : { saveAs, picture })
        pageMenu->addAction(a);
    pageMenu->addSeparator();
    for (QAction* a : { pageSetup, preview, print })
        pageMenu->addAction(a);
    pageMenu->addSeparator();
    pageMenu->addAction(properties);
    QMenu* editMenu = sub("miIEEdit");
    for (QAction* a : { cut, copy, paste })
        editMenu->addAction(a);
    editMenu->addSeparator();
    editMenu->addAction(selectAll);
    editMenu->addSeparator();
    editMenu->addAction(find);
    QMenu* viewMenu = sub("miIEView");
    QMenu* sizes = viewMenu->addMenu(Caption("miFontSize.Caption"));
    sizes->setObjectName("miFontSize");
    // An action group is exclusive by default, so checking one size clears the others. SetZoom
    // relies on that and checks just the new one.
    auto* sizeGroup = new QActionGroup(this);
    for (int level = 0; level < windows::kZoomLevels; ++level) {
        // The names run from actIEFontSize0 upwards, and SetZoom builds them the same way. The
        // text table must have a row for each level below kZoomLevels.
        const std::string name = "actIEFontSize" + std::to_string(level);
        QAction* a = add(name.c_str(), [this, level] { SetZoom(level); });
        a->setCheckable(true);
        // zoomLevel_ starts at 2, so the level checked here and that starting value have to be
        // changed together.
        a->setChecked(level == windows::kNormalZoom);
        sizeGroup->addAction(a);
        sizes->addAction(a);
    }
    viewMenu->addAction(source);
    viewMenu->addSeparator();
    for (QAction* a : { up, desktop })
        viewMenu->addAction(a);
    QMenu* favMenu = sub("miIEFavorite");
    favMenu->addAction(addFavorite);
    favMenu->addAction(organize);
    QMenu* toolsMenu = sub("miIETools");
    toolsMenu->addAction(add("actMoveLeft", [this] { SelectNeighbour(-1); }, QKeySequence(Qt::Key_F2)));
    toolsMenu->addAction(add("actMoveRight", [this] { SelectNeighbour(1); }, QKeySequence(Qt::Key_F3)));
    toolsMenu->addAction(add("actCloseOne", [this] { CloseSelected(); }));
    toolsMenu->addAction(add("actCloseAll", [this] { CloseAll(); }));
    toolsMenu->addSeparator();
    toolsMenu->addAction(downloader);
    toolsMenu->addAction(capture);
    QAction* showMenu = add("actIEShowMenu", [this] {
        ppIEMenu_->popup(BelowButton("actIEShowMenu"));
    });

    // These are the same action objects as in the menus; an action may sit in several widgets at
    // once.
    for (QAction* a : { showMenu, newTab, back, forward, stop, refresh, home })
        ActionToolBar4_->addAction(a);
    ActionToolBar4_->addSeparator();
    for (QAction* a : { fav, addToFav, picture, downloader })
        ActionToolBar4_->addAction(a);
    ActionToolBar4_->addSeparator();
    for (QAction* a : { up, desktop, preview, print, capture })
        ActionToolBar4_->addAction(a);
}

// Builds the bar and ties its signals to FindInPage and HideFindBar. It keeps no search text of
// its own: each search reads the edit, so typing, Enter and the two buttons work on the same
// words.
void TBrowserTabs::BuildFindBar()
{
    pnlIEFind_ = new QWidget(this);
    pnlIEFind_->setObjectName("pnlIEFind");
    auto* line = new QHBoxLayout(pnlIEFind_);
    line->setContentsMargins(4, 2, 4, 2);
    line->setSpacing(4);
    auto* label = new QLabel(Caption("lblFind.Caption"), pnlIEFind_);
    label->setObjectName("lblFind");
    line->addWidget(label);
    edFind_ = new QLineEdit(pnlIEFind_);
    edFind_->setObjectName("edFind");
    edFind_->setMaximumWidth(220);
    line->addWidget(edFind_, 1);
    auto button = [this, line](const char* name) {
        auto* b = new QToolButton(pnlIEFind_);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(Caption((std::string(name) + ".Caption").c_str()));
        b->setAutoRaise(true);
        line->addWidget(b);
        return b;
    };
    QToolButton* next = button("btFindNext");
    QToolButton* prev = button("btFindPrev");
    lblFindResult_ = new QLabel(pnlIEFind_);
    lblFindResult_->setObjectName("lblFindResult");
    lblFindResult_->setProperty("sessionText", true);   // the count, never a caption
    line->addWidget(lblFindResult_);
    line->addStretch(1);
    QToolButton* close = button("btFindClose");
    // Starts hidden; ShowFindBar brings it up when the selected tab has a page to search.
    pnlIEFind_->hide();
    // Enter searches forward again for the same words, which moves on to the next match.
    connect(edFind_, &QLineEdit::returnPressed, this, [this] { FindInPage(edFind_->text()); });
    // textEdited comes from the user's typing and not from setText, so filling the edit from code
    // starts no search.
    connect(edFind_, &QLineEdit::textEdited, this, [this](const QString& text) { FindInPage(text); });
    connect(next, &QToolButton::clicked, this, [this] { FindInPage(edFind_->text()); });
    connect(prev, &QToolButton::clicked, this, [this] { FindInPage(edFind_->text(), true); });
    connect(close, &QToolButton::clicked, this, [this] { HideFindBar(); });
    auto* escape = new QAction(pnlIEFind_);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    // Escape closes the bar while the focus is inside it. With the focus in the page, the key is
    // left to the page.
    escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    pnlIEFind_->addAction(escape);
    connect(escape, &QAction::triggered, this, [this] { HideFindBar(); });
}

// The lock lives in the bar's "locked" property, which ToolBarLocked reads back. This method keeps
// the drag handle, the menu's check mark and the look of the panel in step with it, so change the
// lock through here.
void TBrowserTabs::SetToolBarLocked(bool locked)
{
    ActionToolBar4_->setMovable(!locked);
    ActionToolBar4_->setProperty("locked", locked);
    // The menu with the lock entry may not exist yet, in which case there is nothing to check.
    // setChecked does not emit triggered, so this does not count as the user choosing the entry.
    if (QAction* entry = ppIEToolBar_ ? ppIEToolBar_->findChild<QAction*>("miLockIEToolBar") : nullptr)
        entry->setChecked(locked);
    // Locked, the bars sit in a raised panel 28 pixels a row; free, flat rows of 26.
    if (pnlIEBars_) {
        pnlIEBars_->setFrameStyle(locked ? QFrame::Panel | QFrame::Raised : QFrame::NoFrame);
        pnlIEBars_->setLineWidth(1);
        ActionToolBar4_->setFixedHeight(locked ? 28 : 26);
    }
}

bool TBrowserTabs::ToolBarLocked() const
{
    return ActionToolBar4_->property("locked").toBool();
}

// Works everything out afresh from the selected tab, so it can be called after any change of tab,
// address, history or progress. It gathers the facts, lets CommandsFor decide on the page
// commands, and then updates the find bar, the progress panel and the status line.
void TBrowserTabs::RefreshActions()
{
    // The call may come before the strip exists, and there is no selected tab to ask then.
    if (!strip_)
        return;
    TTabBrowser* b = SelectedBrowser();
    windows::TBrowserTabState state;
    state.browserTab = b != nullptr;
    // A tab can have an address and still no view, so both are tested. The two facts below build
    // on this one and are false whenever it is.
    state.pageShown = b && b->View() && !IsBlank(b->Address());
    state.webPage = state.pageShown && windows::IsWebAddress(AddressOf(b->Address()));
    // The rule looks at the disk, but thanks to the first test not for a blank tab or one without
    // a view.
    state.hasParent = state.pageShown && windows::ParentFolder(AddressOf(b->Address()), windows::IsExistingFolder).has_value();
    const windows::TBrowserCommands commands = windows::CommandsFor(state);
    // Back, forward and stop depend on the tab's own history and loading, so they are set directly
    // and not through the rule.
    if (QAction* a = Action("actBack"))
        a->setEnabled(b && b->CanGoBack());
    if (QAction* a = Action("actPrev"))
        a->setEnabled(b && b->CanGoForward());
    if (QAction* a = Action("actStop"))
        a->setEnabled(b && b->Loading());
    // Actions that share a flag switch together: the picture and the page properties go with
    // printing, the favourite and saving the page with the source.
    const std::pair<const char*, bool> enabled[] = {
        { "actIECut", commands.edit },
        { "actIECopy", commands.edit },
        { "actIEPast", commands.edit },
        { "actIESelectAll", commands.edit },
        { "actIEFind", commands.edit },
        { "actPrint", commands.print },
        { "actPrintPreview", commands.print },
        { "actIEPageProperty", commands.print },
        { "actIESaveAsImage", commands.print },
        { "actIEPageSetup", commands.pageSetup },
        { "actIESource", commands.source },
        { "actIESaveAs", commands.source },
        { "actAddToFavorite", commands.source },
        { "actGoParentPath", commands.up },
    };
    for (const auto& [name, on] : enabled)
        if (QAction* a = Action(name))
            a->setEnabled(on);
    // Hidden directly and not through HideFindBar, which would also move the keyboard into the
    // page.
    if (pnlIEFind_ && !commands.edit)
        pnlIEFind_->hide();
    // The parts below belong to the status line, which may not be built yet.
    if (!pnlIEProgress_)
        return;
    const bool loading = b && b->Loading();
    pnlIEProgress_->setVisible(loading);
    if (loading)
        ProgressBar1_->setValue(b->Progress());
    // The text in the status line belongs to a load, so a refresh with nothing loading empties it.
    if (!b || !loading)
        lblIEStatus_->clear();
}

void TBrowserTabs::ViewMade(TTabBrowser& browser)
{
    // The browser must have its view by now. SetZoom reaches just the selected tab's view, so a
    // view made later picks up the current level here.
    browser.View()->setZoomFactor(windows::ZoomFactor(zoomLevel_));
    // Downloads a page starts go to the download manager: hooked once, when the first view
    // brings the engine up (never earlier: the engine's start is costly).
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        QWebEngineProfile* profile = BrowserProfile();
        // The handler captures nothing and looks for the strip when a download arrives, so it
        // holds no pointer to a strip that may be gone. The first strip found takes the download.
        QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, [](QWebEngineDownloadRequest* download) {
            // The tabs of the main window are the only ones with downloads to hand on.
            for (QWidget* w : QApplication::allWidgets())
                if (auto* tabs = qobject_cast<TBrowserTabs*>(w)) {
                    tabs->DownloadRequested(download);
                    return;
                }
            // With no strip left to hand it to, the download is dropped.
            download->cancel();
        });
    }
}

void TBrowserTabs::DownloadRequested(QWebEngineDownloadRequest* download)
{
    // A page the user saves is written by the engine itself, where the user chose.
    if (download->isSavePageDownload()) {
        download->accept();
        return;
    }
    // The engine never writes any other file itself: the download manager fetches it.
    const std::string url = download->url().toString().toStdString();
    download->cancel();
    // Addresses such as blob: or data: have a meaning only inside the engine, so they cannot be
    // fetched from outside. The log gets the scheme, cut to 20 characters, and not the address.
    if (!windows::IsWebAddress(url)) {
        LogBrowser(platform::LogLevel::Info, "a download of scheme \"" + download->url().scheme().left(20).toStdString()
                + "\" was not handed on");
        return;
    }
    std::string from;
    // A download need not have a page, for instance when its page is already closed; the origin
    // then stays empty.
    if (QWebEnginePage* page = download->page())
        from = page->url().toString().toStdString();
    if (OnDownload)
        OnDownload(url, from);
}

void TBrowserTabs::GoBack()
{
    if (TTabBrowser* b = SelectedBrowser()) {
        // A load still under way is stopped before the step through the history.
        b->Stop();
        b->GoBack();
    }
}

void TBrowserTabs::GoForward()
{
    if (TTabBrowser* b = SelectedBrowser()) {
        b->Stop();
        b->GoForward();
    }
}

void TBrowserTabs::StopSelected()
{
    if (TTabBrowser* b = SelectedBrowser())
        b->Stop();
}

void TBrowserTabs::RefreshSelected()
{
    if (TTabBrowser* b = SelectedBrowser()) {
        // Ends the running load first, so the reload starts from a standing page.
        b->Stop();
        b->Reload();
    }
}

void TBrowserTabs::SetZoom(int level)
{
    // Levels out of range move to the nearest end: -1 becomes 0. The value is kept even when no
    // view exists, for ViewMade to use.
    zoomLevel_ = std::clamp(level, 0, windows::kZoomLevels - 1);
    if (QAction* a = Action(("actIEFontSize" + std::to_string(zoomLevel_)).c_str()))
        a->setChecked(true);
    if (TTabBrowser* b = SelectedBrowser(); b && b->View())
        b->View()->setZoomFactor(windows::ZoomFactor(zoomLevel_));
}

void TBrowserTabs::SelectNeighbour(int step)
{
    ui::TTalvaneIETab* selected = strip_->SelectedTab();
    if (!selected)
        return;
    const int to = selected->Index() + step;
    // The ends do not wrap. With three tabs and the last selected, a step of 1 gives index 3 and
    // nothing happens.
    if (to >= 0 && to < int(strip_->Tabs().size()))
        strip_->Tabs()[size_t(to)]->SelectTab();
}

// CloseAllRule plans the work from the number of tabs and from whether the first one holds a
// browser. The plan is made before any tab is freed, then carried out in its order.
void TBrowserTabs::CloseAll()
{
    const auto& tabs = strip_->Tabs();
    const windows::TCloseAll plan = windows::CloseAllRule(int(tabs.size()), !tabs.empty() && BrowserOf(tabs.front()));
    for (int index : plan.close)
        if (index < int(strip_->Tabs().size()))
            FreeTab(strip_->Tabs()[size_t(index)]);
    // The first tab is looked up anew after the frees. It is blanked just when it holds a browser;
    // a download manager there has no page to blank.
    if (plan.blankFirst && !strip_->Tabs().empty() && BrowserOf(strip_->Tabs().front()))
        CloseTab(*strip_->Tabs().front());
    // FreeTab does not touch the address box or the actions, so both are brought up to date once
    // at the end.
    RefreshAddressBox();
    RefreshActions();
}

// Hands the picture to done. Without a view, done gets a null picture before this returns;
// otherwise it runs about 300 ms later. If the strip is destroyed in between, done is not called.
void TBrowserTabs::GrabPage(std::function<void(QImage)> done)
{
    TTabBrowser* b = SelectedBrowser();
    QWebEngineView* view = b ? b->View() : nullptr;
    if (!view) {
        done(QImage());
        return;
    }
    // The whole page: the view grows to the page's size off screen for one frame, then
    // returns to its place.
    const QSizeF contents = view->page()->contentsSize();
    // At least the view's present size, at most 8192 by 16384, with 50 pixels to spare in height.
    // Contents of 1000 by 3000 in a view of 1200 by 800 give 1200 by 3050. std::clamp needs the
    // lower bound not above the upper, so the view itself must be within the limits.
    const QSize full(std::clamp(int(contents.width()), view->width(), 8192),
        std::clamp(int(contents.height()) + 50, view->height(), 16384));
    // The tab may be closed during the wait, which takes the view with it; these pointers then
    // turn null.
    QPointer<QWebEngineView> guard(view);
    QPointer<TTabBrowser> owner(b);
    const QSize before = view->size();
    view->setAttribute(Qt::WA_DontShowOnScreen, false);
    view->resize(full);
    // The engine lays out and paints the page in its own time, so a grab right after the resize
    // could miss the new size.
    QTimer::singleShot(300, this, [guard, owner, before, done] {
        QImage picture;
        if (guard) {
            picture = guard->grab().toImage();
            if (owner)
                owner->layout()->activate();
            // The size from before has the last word, after the tab's layout has run.
            guard->resize(before);
        }
        done(picture);
    });
}

void TBrowserTabs::SavePageAsPicture(const QString& fileName, std::function<void(bool)> done)
{
    // done is told about a refusal too, so a caller waiting for it is not left hanging.
    if (fileName.isEmpty() || !SelectedBrowser() || !SelectedBrowser()->View()) {
        if (done)
            done(false);
        return;
    }
    GrabPage([fileName, done](const QImage& picture) {
        // JPEG whatever the chosen extension.
        const bool ok = !picture.isNull() && picture.save(fileName, "JPG");
        if (!ok)
            LogBrowser(platform::LogLevel::Info, "the page could not be saved as a picture");
        if (done)
            done(ok);
    });
}

void TBrowserTabs::TriggerPageAction(int action)
{
    TTabBrowser* b = SelectedBrowser();
    // Tested here as well as through the disabled actions, because the method can be called
    // directly.
    if (!b || !b->View() || IsBlank(b->Address()))
        return;
    b->View()->triggerPageAction(QWebEnginePage::WebAction(action));
}

void TBrowserTabs::ShowFindBar()
{
    TTabBrowser* b = SelectedBrowser();
    if (!b || !b->View() || IsBlank(b->Address()))
        return;
    // Shown first, as a hidden edit cannot take the keyboard. Selecting the old words lets the
    // next typing replace them.
    pnlIEFind_->show();
    edFind_->setFocus(Qt::ShortcutFocusReason);
    edFind_->selectAll();
}

void TBrowserTabs::HideFindBar()
{
    if (TTabBrowser* b = SelectedBrowser(); b && b->View()) {
        b->View()->findText(QString());   // takes the marks away
        // The keyboard goes back to the page before the bar and its edit are hidden.
        b->View()->setFocus();
    }
    lblFindResult_->clear();
    pnlIEFind_->hide();
}

// Starts a search and returns; the count comes later from the engine. Without a view, done gets 0
// at once. An empty text takes the marks away and clears the result label.
void TBrowserTabs::FindInPage(const QString& text, bool backward, std::function<void(int)> done)
{
    TTabBrowser* b = SelectedBrowser();
    if (!b || !b->View()) {
        if (done)
            done(0);
        return;
    }
    // The answer can arrive after the strip is gone, so the label is held by a guarded pointer and
    // the captions are read now rather than in the callback.
    QPointer<QLabel> result(lblFindResult_);
    const QString count = Caption("StrFindCount"), none = Caption("StrFindNone");
    const bool empty = text.isEmpty();
    b->View()->findText(text, backward ? QWebEnginePage::FindFlags(QWebEnginePage::FindBackward) : QWebEnginePage::FindFlags(),
        [result, count, none, empty, done](const QWebEngineFindTextResult& found) {
            const int matches = found.numberOfMatches();
            // Empty words clear the label, 3 matches put 3 in place of %d, and 0 matches show the
            // text for nothing found. The caption is copied before the replacement because the
            // captured one is const.
            if (result)
                result->setText(empty ? QString() : matches > 0 ? QString(count).replace("%d", QString::number(matches)) : none);
            LogBrowser(platform::LogLevel::Info, "find in page: " + std::to_string(matches) + " matches");
            if (done)
                done(matches);
        });
}

void TBrowserTabs::ViewSource()
{
    TTabBrowser* b = SelectedBrowser();
    if (!b || !b->View() || !windows::IsWebAddress(AddressOf(b->Address())))
        return;
    // The engine asks for a tab for the source, which opens after this one.
    b->View()->triggerPageAction(QWebEnginePage::ViewSource);
    LogBrowser(platform::LogLevel::Info, "the source of a page opened in a tab");
}

QString TBrowserTabs::SaveAsName(const QString& folder) const
{
    TTabBrowser* b = SelectedBrowser();
    // At most 100 characters of the title, which keeps the file name to a workable length.
    QString name = b ? b->Title().left(100) : QString();
    // Characters no file name takes, and names that are no name.
    static const QString refused = QStringLiteral("/\\:*?\"<>|");
    // Each refused or control character becomes an underscore, so the length stays the same:
    // "News: a/b?" turns into "News_ a_b_".
    for (QChar& c : name)
        if (refused.contains(c) || c.unicode() < 0x20)
            c = QLatin1Char('_');
    name = name.trimmed();
    // When the title leaves nothing usable, the page's host takes its place, and after that the
    // plain word "page".
    if (name.isEmpty() || name == "." || name == "..")
        name = b ? b->Address().host() : QString();
    if (name.isEmpty())
        name = QStringLiteral("page");
    return QDir(folder).filePath(name + ".html");
}

// Starts the engine's save and returns. The file is written as a download that DownloadRequested
// accepts, while the handler made here follows the same download to its end and reports through
// done.
void TBrowserTabs::SavePageAs(const QString& fileName, std::function<void(bool)> done)
{
    TTabBrowser* b = SelectedBrowser();
    if (fileName.isEmpty() || !b || !b->View() || !windows::IsWebAddress(AddressOf(b->Address()))) {
        if (done)
            done(false);
        return;
    }
    // Nothing the page was doing goes on meanwhile.
    b->Tag = -1;
    b->Stop();
    const bool archive = fileName.endsWith(".mht", Qt::CaseInsensitive) || fileName.endsWith(".mhtml", Qt::CaseInsensitive);
    const auto format = archive ? QWebEngineDownloadRequest::MimeHtmlSaveFormat : QWebEngineDownloadRequest::CompleteHtmlSaveFormat;
    QWebEngineProfile* profile = BrowserProfile();
    // The engine's save comes back as a download of its own: its end tells whether the
    // file was written.
    auto watch = std::make_shared<QMetaObject::Connection>();
    *watch = connect(profile, &QWebEngineProfile::downloadRequested, this,
        [watch, fileName, done](QWebEngineDownloadRequest* download) {
            // An ordinary download that starts meanwhile is passed over, and the watch stays on
            // for the save.
            if (!download->isSavePageDownload())
                return;
            // Works for one save, so a later one does not report to this done again.
            QObject::disconnect(*watch);
            connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download, [download, fileName, done] {
                if (!download->isFinished())
                    return;
                // Finished also covers cancelled and interrupted downloads, so the state decides
                // whether the save worked.
                const bool ok = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
                LogBrowser(platform::LogLevel::Info, ok ? "a page was saved" : "a page could not be saved");
                if (done)
                    done(ok);
            });
        });
    // Called after the watch is connected, so that the request it raises is not missed.
    b->View()->page()->save(fileName, format);
}

void TBrowserTabs::ShowPageProperties()
{
    TTabBrowser* b = SelectedBrowser();
    if (!b || !b->View() || IsBlank(b->Address()))
        return;
    windows::TPageProperties page;
    // Title and address are taken now, as the tab may have moved on by the time the page answers.
    page.title = b->Title().toStdString();
    page.address = AddressOf(b->Address());
    QPointer<TBrowserTabs> self(this);
    // What only the document knows, asked in the program's own world (a page's scripts can
    // neither see nor change the question).
    b->View()->page()->runJavaScript(
        QStringLiteral("[document.contentType, document.characterSet, document.lastModified]"),
        QWebEngineScript::ApplicationWorld, [self, page](const QVariant& answer) mutable {
            if (!self)
                return;
            const QVariantList parts = answer.toList();
            // A failed question gives an empty list, and a missing part then becomes an empty
            // text, so the form still opens. Each answer is cut to 200 characters because it comes
            // from the page.
            auto part = [&parts](int i) { return i < parts.size() ? parts[i].toString().left(200).toStdString() : std::string(); };
            page.type = part(0);
            page.encoding = part(1);
            page.modified = part(2);
            auto* form = new windows::TPagePropertyForm(self->window(), page);
            form->show();
            LogBrowser(platform::LogLevel::Info, "the page's properties are shown");
        });
}

// Made at first use and kept for the strip's life. Printing and preview take just the page layout
// from it; each tab prints through its own printer.
QPrinter& TBrowserTabs::SetupPrinter()
{
    if (!setupPrinter_)
        setupPrinter_ = std::make_unique<QPrinter>();
    return *setupPrinter_;
}

void TBrowserTabs::PageSetup()
{
    // One set-up for every tab's printing.
    auto* dialog = new QPageSetupDialog(&SetupPrinter(), this);
    // open returns at once, so the dialog cannot be freed here and deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void TBrowserTabs::PrintSelected()
{
    TTabBrowser* b = SelectedBrowser();
    if (!b || !b->View() || IsBlank(b->Address()))
        return;
    ui::TViewPrinter& printer = b->Printer();
    // Copied for each print, so a page setup changed since the last one takes effect.
    printer.Printer().setPageLayout(SetupPrinter().pageLayout());
    printer.Print(b->Title());
}

void TBrowserTabs::PrintPreview()
{
    TTabBrowser* b = SelectedBrowser();
    if (!b || !b->View() || IsBlank(b->Address()))
        return;
    QPointer<TTabBrowser> tab(b);
    QPointer<TBrowserTabs> self(this);
    // The preview draws at once: it shows the page's picture, taken first.
    GrabPage([tab, self](const QImage& picture) {
        // The tab or the strip may have gone while the picture was taken. No preview opens then,
        // nor without a picture.
        if (!tab || !self || picture.isNull())
            return;
        // Has to be in place before Preview, which draws from it.
        tab->PreviewPicture = picture;
        ui::TViewPrinter& printer = tab->Printer();
        printer.Printer().setPageLayout(self->SetupPrinter().pageLayout());
        printer.Preview();
        LogBrowser(platform::LogLevel::Info, "a page's print preview opened");
    });
}

void TBrowserTabs::GoDesktop()
{
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Where the desktop folder does not exist, the home folder is shown instead.
    if (!QFileInfo(desktop).isDir())
        desktop = QDir::homePath();
    // Lets the next call open a local folder; the permission ends with this method.
    TUserFolder user;
    OpenURLInTab(QUrl::fromLocalFile(desktop).toString(), 0);
}

void TBrowserTabs::GoParentFolder()
{
    TTabBrowser* b = SelectedBrowser();
    if (!b)
        return;
    const std::optional<std::string> parent = windows::ParentFolder(AddressOf(b->Address()), windows::IsExistingFolder);
    // No parent, as for a web page or the topmost folder, leaves the tab as it is.
    if (!parent)
        return;
    const QString address = QUrl::fromLocalFile(QString::fromStdString(*parent)).toString();
    cbxURLInputer_->setEditText(address);
    TUserFolder user;
    OpenURLInTab(address, kSelectedTab);
}

// The tab is known by the download form sitting directly on its panel, not by its caption, so it
// is found in any language.
ui::TTalvaneIETab* TBrowserTabs::DownloadTab() const
{
    const auto& tabs = strip_->Tabs();
    for (auto it = tabs.rbegin(); it != tabs.rend(); ++it)
        if ((*it)->PanelPage->findChild<windows::TDownloadForm*>(QString(), Qt::FindDirectChildrenOnly))
            return *it;
    return nullptr;
}

// Uses the existing tab and its form if there is one, else makes both. Either way the tab is
// selected, a hidden browser area is shown and the window comes up with the keyboard.
windows::TDownloadForm* TBrowserTabs::ShowDownloadTab()
{
    ui::TTalvaneIETab* tab = DownloadTab();
    windows::TDownloadForm* form = nullptr;
    if (tab) {
        form = tab->PanelPage->findChild<windows::TDownloadForm*>(QString(), Qt::FindDirectChildrenOnly);
    } else {
        const QString icon = QString::fromStdString(ui::UIProgramFolder() + "Images/Down.ico");
        tab = strip_->AddTab(Caption("actDownloader.Caption"), icon, -1);
        tab->OnMouseDown = [this](ui::TTalvaneIETab& pressed, Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
            if (button != Qt::RightButton)
                return;
            // The menu must be told its tab before it opens. It opens 10 ms later, once the
            // handling of the mouse press has returned, at the place where the pointer is then.
            PrepareTabMenu(pressed.Index());
            QTimer::singleShot(10, this, [this] { ppForWebTab_->popup(QCursor::pos()); });
        };
        form = windows::MakeDownloadFormIn(*tab->PanelPage);
        LogBrowser(platform::LogLevel::Info, "the download manager opened in a tab");
    }
    tab->SelectTab();
    // Without a BrowserAreaVisible callback the area is taken as visible and left alone.
    if (BrowserAreaVisible && !BrowserAreaVisible() && ShowBrowserArea)
        ShowBrowserArea();
    if (OnBringUp)
        OnBringUp(TBringUp::TakeKeyboard);
    RefreshAddressBox();
    RefreshActions();
    return form;
}

// Frees one tab without asking whether it is the last and without refreshing the box or the
// actions; both are left to the caller. The tab pointer is dead afterwards.
void TBrowserTabs::FreeTab(ui::TTalvaneIETab* tab)
{
    if (auto* manager = tab->PanelPage->findChild<windows::TDownloadForm*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The form is closed and deleted while its panel still stands, so its closing work does
        // not run in the middle of the tab's destruction. Deleting it also takes it off the panel,
        // so the tab does not delete it again.
        manager->close();
        delete manager;
    } else if (TTabBrowser* b = BrowserOf(tab)) {
        b->Stop();
    }
    delete tab;
}

} // namespace talvane::shell

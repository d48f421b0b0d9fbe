/*
 * Provides the two-page frame for search windows: a setup page that the derived class fills and a
 * result page with a list, paging buttons and the caller's action buttons. A derived constructor
 * adds its fields to the setup layout and then calls FinishPages, which builds the rest and
 * connects the buttons. Search sends currentPage_ through the derived SendSearch and shows the
 * result page; when the answer arrives, the derived class calls ShowPaging and then adds its rows.
 * Turn and Back only change currentPage_ around that same path.
 */
#include "ui/windows/contacts/SearchPagesFrm.h"

#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/logic/ContactWindowRules.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/logic/ShortMessageRules.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace talvane::windows {

TSearchPagesForm::TSearchPagesForm(const char* objectName, const char* section, const char* captionKey, int height)
    : ui::TTalvaneSkinForm(nullptr)
    , section_(section)
    , captionKey_(captionKey)
{
    setObjectName(QString::fromLatin1(objectName));
    // Closing frees the window, so pointers to it must be dropped by then; closeEvent calls Unhook
    // for that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    resize(512, height);
    auto* box = MakeClientPanel(pnlClient, QMargins(10, 8, 10, 8));
    PageControl = new QStackedWidget(pnlClient);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    box->addWidget(PageControl);
    tsSearchSetup = new QWidget(PageControl);
    tsSearchSetup->setObjectName(QStringLiteral("tsSearchSetup"));
    // Left open for the derived class's fields; FinishPages later closes the layout off with a
    // stretch and the buttons.
    setup_ = new QVBoxLayout(tsSearchSetup);
}

// Call once, after the setup fields are added. The returned buttons keep the order of
// page.Actions, so the caller can pick them by index.
std::vector<ui::TTalvaneButton*> TSearchPagesForm::FinishPages(const TResultPage& page)
{
    setup_->addStretch(1);
    auto* setupButtons = new QHBoxLayout();
    setupButtons->addStretch(1);
    btSearch = ContactButton("btSearch", "查找", tsSearchSetup);
    btClose = ContactButton("btClose", "关闭", tsSearchSetup);
    setupButtons->addWidget(btSearch);
    setupButtons->addWidget(btClose);
    setup_->addLayout(setupButtons);
    // Added before the result page: a QStackedWidget shows its first widget until told otherwise,
    // so the window opens on the setup page.
    PageControl->addWidget(tsSearchSetup);

    tsSearchResult = new QWidget(PageControl);
    tsSearchResult->setObjectName(QStringLiteral("tsSearchResult"));
    auto* result = new QVBoxLayout(tsSearchResult);
    lbResultInfo = PlainLabel(QString(), tsSearchResult);
    lbResultInfo->setObjectName(QStringLiteral("lbResultInfo"));
    result->addWidget(lbResultInfo);
    lvSearchResult = new QTreeWidget(tsSearchResult);
    lvSearchResult->setObjectName(QStringLiteral("lvSearchResult"));
    lvSearchResult->setRootIsDecorated(false);
    lvSearchResult->setColumnCount(int(page.Headers.size()));
    lvSearchResult->setHeaderLabels(page.Headers);
    for (size_t i = 0; i < page.Widths.size(); ++i)
        lvSearchResult->setColumnWidth(int(i), page.Widths[i]);
    lvSearchResult->setEditTriggers(QAbstractItemView::NoEditTriggers);
    result->addWidget(lvSearchResult, 1);
    auto* resultButtons = new QHBoxLayout();
    btPrev = ContactButton("btPrev", "上一步", tsSearchResult, page.TurnWidth);
    resultButtons->addWidget(btPrev);
    std::vector<ui::TTalvaneButton*> actions;
    for (const auto& [name, caption] : page.Actions) {
        actions.push_back(ContactButton(name, caption, tsSearchResult));
        resultButtons->addWidget(actions.back());
        // Action buttons start disabled, as no row is selected yet; enabling them is left to the
        // derived class.
        actions.back()->setEnabled(false);
    }
    btPrevPage = ContactButton("btPrevPage", "上一页", tsSearchResult, page.TurnWidth);
    btNextPage = ContactButton("btNextPage", "下一页", tsSearchResult, page.TurnWidth);
    btClose2 = ContactButton("btClose2", "关闭", tsSearchResult);
    resultButtons->addStretch(1);
    resultButtons->addWidget(btPrevPage);
    resultButtons->addWidget(btNextPage);
    resultButtons->addWidget(btClose2);
    result->addLayout(resultButtons);
    PageControl->addWidget(tsSearchResult);
    btPrevPage->setEnabled(false);
    btNextPage->setEnabled(false);

    // ApplySkinColor walks this list, so a button missing from it would not be recoloured. With
    // two actions it holds eight buttons.
    skinned_ = { btSearch, btClose, btPrev, btPrevPage, btNextPage, btClose2 };
    skinned_.insert(skinned_.end(), actions.begin(), actions.end());
    connect(btSearch, &QAbstractButton::clicked, this, &TSearchPagesForm::Search);
    connect(btClose, &QAbstractButton::clicked, this, &QWidget::close);
    connect(btClose2, &QAbstractButton::clicked, this, &QWidget::close);
    connect(btPrev, &QAbstractButton::clicked, this, &TSearchPagesForm::Back);
    connect(btNextPage, &QAbstractButton::clicked, this, &TSearchPagesForm::NextPage);
    connect(btPrevPage, &QAbstractButton::clicked, this, &TSearchPagesForm::PrevPage);
    return actions;
}

void TSearchPagesForm::closeEvent(QCloseEvent* event)
{
    // The base class goes first because it may refuse the close; a window that stays open must
    // keep receiving its results.
    ui::TTalvaneSkinForm::closeEvent(event);
    if (event->isAccepted())
        Unhook();
}

std::string TSearchPagesForm::Text(const char* key) const { return WindowText(languageFile_, section_, key, ""); }

void TSearchPagesForm::LoadLanguage(const std::string& fileName)
{
    // Stored before anything else, since Text reads languageFile_ and the caption below is looked
    // up through it.
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(QString::fromStdString(Text(captionKey_)));
    SetCustomCaption(windowTitle());
}

void TSearchPagesForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // Without the panel there is nothing further to paint, so a call that early ends after the
    // base class's part.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : skinned_)
        b->ApplySkinColor(color);
}

bool TSearchPagesForm::ResultPageShown() const { return PageControl->currentWidget() == tsSearchResult; }

// Runs send at once, on the caller's stack, and returns true only if there is a client and send
// did not throw. A std::exception is logged under the name in what and does not reach the button
// handler.
bool TSearchPagesForm::SendThrough(const char* what, const std::function<void(TTalvaneClient&)>& send)
{
    TTalvaneClient* client = ContactClient();
    try {
        if (!client)
            return false;
        send(*client);
    } catch (const std::exception& e) {
        // Not logged in: the search ends without a message.
        platform::Log(platform::LogLevel::Info, "windows", std::string(what) + " not sent: " + e.what());
        return false;
    }
    return true;
}

void TSearchPagesForm::Search()
{
    // Sending comes first: if it is refused or fails, the page shown, its list and its info text
    // are left as they are by this method.
    if (!SendSearch(currentPage_))
        return;
    lvSearchResult->clear();
    lbResultInfo->setText(QString::fromStdString(Text("StrSearching")));
    PageControl->setCurrentWidget(tsSearchResult);
}

// The button used is disabled so that a second click can't ask for another page before the answer;
// ShowPaging then sets both buttons from the result.
void TSearchPagesForm::Turn(bool next)
{
    (next ? btNextPage : btPrevPage)->setEnabled(false);
    // Must change before Search, which sends whatever currentPage_ holds.
    currentPage_ = NeighbourPage(currentPage_, next);
    // With this option the old rows go even if the send then fails; without it they go only once
    // Search has sent.
    if (emptyListOnTurn_)
        lvSearchResult->clear();
    Search();
}

void TSearchPagesForm::NextPage() { Turn(true); }

void TSearchPagesForm::PrevPage() { Turn(false); }

void TSearchPagesForm::Back()
{
    // A new search from the setup page starts at page 1 instead of the page last viewed.
    currentPage_ = 1;
    PageControl->setCurrentWidget(tsSearchSetup);
}

// Takes the current page from the server's answer rather than from what was asked. The texts fill
// StrPages in the order records, page, pages: 45 records on page 2 of 3 pass "45", "2", "3".
void TSearchPagesForm::ShowPaging(int recordCount, int pageCount, int pageIndex)
{
    const TSearchPaging paging = PagingAfterResult(recordCount, pageCount, pageIndex);
    currentPage_ = paging.CurrentPage;
    lbResultInfo->setText(QString::fromStdString(FillPercent(Text("StrPages"),
        { std::to_string(recordCount), std::to_string(pageIndex), std::to_string(pageCount) })));
    btNextPage->setEnabled(paging.NextEnabled);
    btPrevPage->setEnabled(paging.PrevEnabled);
    // Empties the list so pages don't pile up; callers add their rows after this method returns.
    lvSearchResult->clear();
    PageControl->setCurrentWidget(tsSearchResult);
}

} // namespace talvane::windows

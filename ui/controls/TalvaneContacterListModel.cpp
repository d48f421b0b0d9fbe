/*
 * Keeps the rows of a contact list in order, tracks which are selected, hovered or flashing, and
 * turns pointer input into events. rows_ owns the items, while byLogin_ and each item's indexHint_
 * lead back to them, so rows must enter and leave through the list's own methods. A new name or
 * presence is stored on the item and then goes to Place, which moves the row with the help of a
 * sorted stretch of rows_, from sortedBegin_ up to but not including sortedEnd_. Event handlers
 * may delete or move rows, so code that goes on with an item after an event checks its Life()
 * token and looks up its index again.
 */
#include "ui/controls/TalvaneContacterListModel.h"

#include "ui/controls/TalvaneUIShared.h"
#include "platform/Tick.h"

#include <algorithm>

namespace talvane::ui {

// ---- Item ------------------------------------------------------------------------------

TTalvaneContacterListItem::TTalvaneContacterListItem(TTalvaneContacterListModel& list, QString loginName)
    : TTalvaneContact(std::move(loginName))
    , list_(list)
{
}

// Both flash callbacks capture the item's address, so they must be stopped before it goes.
TTalvaneContacterListItem::~TTalvaneContacterListItem()
{
    list_.ticker_.Stop(captionFlash_);
    list_.ticker_.Stop(imageFlash_);
}

void TTalvaneContacterListItem::SetDisplayName(const QString& name)
{
    const QString trimmed = name.trimmed();
    // A placed row whose new name compares equal keeps its old text and position. A row not yet
    // placed goes on, so that it gets its first placement even when the name is unchanged.
    if (Placed() && list_.collator_.Compare(DisplayName(), trimmed) == 0)
        return;
    StoreDisplayName(trimmed);
    AdjustItemPosition();
}

void TTalvaneContacterListItem::SetLoginState(TContactPresence state)
{
    AssertUiThread();
    const TContactPresence previous = LoginState();
    // The same state set again still goes through for a row that was not placed yet, which is how
    // such a row enters the order.
    if (state == previous && Placed())
        return;
    StoreLoginState(state);
    // Taken before the events, because a handler may delete this item and no member may be touched
    // after that.
    const std::weak_ptr<int> life = Life();
    // Only a crossing into or out of the online group changes the count and raises an event; a
    // change within the group does neither. The count is updated first, so a handler already sees
    // the new number.
    if (InOnlineGroup(state) && !InOnlineGroup(previous)) {
        ++list_.onlineNumeric_;
        list_.DoItemOnline(this);
    } else if (!InOnlineGroup(state) && InOnlineGroup(previous)) {
        --list_.onlineNumeric_;
        list_.DoItemOffline(this);
    }
    if (life.expired())
        return;   // the handler deleted the row
    // The caption flash belongs to the Online state alone, so a change to another state ends it
    // early.
    if (state != TContactPresence::Online)
        StopCaptionFlash();
    AdjustItemPosition();
    // A row that stays where it was still changes its picture (the away mark, grey heads).
    if (state != previous)
        InvalidateItem();
    if (state == TContactPresence::Online && list_.FlashCaptionOnOnline) {
        // A flash already running is not restarted, yet the event below is raised either way.
        if (!CaptionFlashing())
            list_.StartCaptionFlash(this);
        list_.DoItemFlashCaption(this);
    }
}

void TTalvaneContacterListItem::SetSelected(bool value)
{
    if (value == selected_)
        return;
    // SetSelectedRow updates the flag, the count and the picture but raises no event, so that is
    // done here.
    list_.SetSelectedRow(ItemIndex(), value);
    list_.DoSelectItemChanged(this);
}

int TTalvaneContacterListItem::ItemIndex() const { return list_.IndexOfItem(this); }

void TTalvaneContacterListItem::AdjustItemPosition() { list_.Place(this); }

void TTalvaneContacterListItem::MoveToTop() { list_.MoveItemToTop(this); }

void TTalvaneContacterListItem::InvalidateItem()
{
    // An item that is not in the list gives -1, which RowVisible rejects.
    const int index = ItemIndex();
    if (list_.ViewShowing() && list_.RowVisible(index))
        list_.InvalidateRow(index);
}

void TTalvaneContacterListItem::StartImageFlash(bool blink)
{
    // Stored before the early return, so a call during a running flash switches its blink mode
    // without starting it over.
    ImageFlashBlink = blink;
    if (ImageFlashing())
        return;
    const platform::Tick start = platform::GetTickCount64();
    imageFlash_ = list_.ticker_.Start(0, [this, start](platform::Tick now) {
        static constexpr int kSteps[4] = { 2, 3, 2, 1 };
        const uint64_t elapsed = platform::TickDiff(now, start);
        // The step comes from the time elapsed, not from the number of calls, so a late tick lands
        // on the right step. While the row is out of sight ImageFlashStep stands still, then jumps
        // to the step due by the clock.
        const uint64_t k = elapsed / kImageFlashStepMs;
        if (list_.ViewShowing() && list_.RowVisible(ItemIndex()) && ImageFlashStep != kSteps[k % 4]) {
            ImageFlashStep = kSteps[k % 4];
            InvalidateItem();
        }
        // The milliseconds left until the next step. With a step of 100 ms, for example, 250 ms
        // elapsed gives k = 2 and 300 - 250 = 50.
        return static_cast<int>((k + 1) * kImageFlashStepMs - elapsed);
    });
}

void TTalvaneContacterListItem::StopImageFlash()
{
    if (!ImageFlashing())
        return;
    list_.ticker_.Stop(imageFlash_);
    imageFlash_ = 0;
    // Back to 0, which is not among the flash's steps, and then drawn once more in that state.
    ImageFlashStep = 0;
    InvalidateItem();
}

void TTalvaneContacterListItem::StopCaptionFlash()
{
    if (!CaptionFlashing())
        return;
    list_.ticker_.Stop(captionFlash_);
    captionFlash_ = 0;
    CaptionColor = kNoCaptionColor;
    InvalidateItem();
}

// Moves nothing by itself; the row changes place only when Place next runs for it. An unplaced row
// is never part of the sorted run, so it leaves the run valid.
void TTalvaneContacterListItem::SortWeightChanged()
{
    // Its place in the sorted run no longer matches: the run is found again when next needed.
    if (Placed())
        list_.sortedValid_ = false;
}

// ---- Items facade ----------------------------------------------------------------------

TTalvaneContacterListItems::~TTalvaneContacterListItems() = default;

TTalvaneContacterListItem* TTalvaneContacterListItems::Add(const QString& loginName) { return list_.AddRow(loginName); }

// The index is ignored: the row is appended as by Add, and its position comes later from Place.
TTalvaneContacterListItem* TTalvaneContacterListItems::Insert(int, const QString& loginName) { return Add(loginName); }

QString TTalvaneContacterListItems::Get(int index) const
{
    const TTalvaneContacterListItem* item = GetObject(index);
    // An index out of range gives a null string, not an error.
    return item ? item->LoginName() : QString();
}

TTalvaneContacterListItem* TTalvaneContacterListItems::GetObject(int index) const
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    return list_.rows_[index].get();
}

int TTalvaneContacterListItems::GetCount() const { return static_cast<int>(list_.rows_.size()); }

int TTalvaneContacterListItems::IndexOf(const QString& loginName) const { return list_.IndexOfLogin(loginName); }

void TTalvaneContacterListItems::Move(int curIndex, int newIndex)
{
    if (curIndex < 0 || curIndex >= GetCount() || newIndex < 0 || newIndex >= GetCount() || curIndex == newIndex)
        return;
    list_.MoveRow(curIndex, newIndex);
    // MoveRow does not keep the run's bounds right for the inserted row, so the run has to be
    // found again.
    list_.sortedValid_ = false;
}

void TTalvaneContacterListItems::Delete(int index)
{
    if (index >= 0 && index < GetCount())
        list_.DeleteRow(index);
}

void TTalvaneContacterListItems::Clear()
{
    // Deleting from the end spares the remaining rows from being shifted each time.
    while (GetCount() > 0)
        list_.DeleteRow(GetCount() - 1);
}

// ---- List ------------------------------------------------------------------------------

TTalvaneContacterListModel::TTalvaneContacterListModel()
    : items_(*this)
{
}

// Rows are freed here, while the list's other members still exist, because DeleteRow and the item
// destructors use the ticker, the login map and the counters.
TTalvaneContacterListModel::~TTalvaneContacterListModel() { FreeRows(); }

void TTalvaneContacterListModel::FreeRows()
{
    HideHint();
    items_.Clear();
}

TContactShowFlags TTalvaneContacterListModel::ShowFlags() const
{
    TContactShowFlags f;
    // Both icon lists run camera, telephone, mobile, e-mail, SMS. They must keep the same order,
    // or a setting would act on another icon.
    f.drawIcon = { ShowCamera, ShowTelephone, ShowMobilePhone, ShowEmail, ShowSMS };
    f.headButton = ShowHeadImageButton;
    f.iconButton = { ShowCameraButton, ShowTelButton, ShowMobileButton, ShowEmailButton, ShowSMSButton };
    return f;
}

void TTalvaneContacterListModel::SetStyle(TTalvaneContacterListItemStyle style)
{
    style_ = style;
    rowHeight_ = ListRowHeight(style);
    // The row height must be set first, as the limit for the top row depends on it. With 30 rows
    // and a height of 200, going from 50 to 20 pixels a row raises the page from 4 to 10 rows and
    // lowers the last top row from 26 to 20. SetTopIndex stays silent when nothing is clamped,
    // hence the separate RowsChanged().
    SetTopIndex(topIndex_);
    RowsChanged();
}

void TTalvaneContacterListModel::SetCaptionStyle(TTalvaneContacterListItemCaptionStyle style)
{
    captionStyle_ = style;
    RowsChanged();
}

// Switching this on moves no rows; they are placed one at a time as they next change.
void TTalvaneContacterListModel::SetAdjustPosition(bool value)
{
    // Rows changed meanwhile without being placed: find the sorted run again.
    if (value && !adjustPosition_)
        sortedValid_ = false;
    adjustPosition_ = value;
}

void TTalvaneContacterListModel::SetSortLocale(const QLocale& locale)
{
    collator_.SetLocale(locale);
    // The keys kept in the run were built with the old locale and cannot be compared with new
    // ones. Rows already in the list are not sorted again here.
    sortedValid_ = false;
}

// Only whole rows count: 205 pixels at 50 a row make 4. The minimum of 1 lets a view smaller than
// a row still scroll.
int TTalvaneContacterListModel::PageRows() const { return std::max(1, clientHeight_ / rowHeight_); }

int TTalvaneContacterListModel::MaxTopIndex() const
{
    // The last page ends at the last row: 30 rows with 4 to a page give 26. A list shorter than a
    // page gives 0.
    return std::max(0, static_cast<int>(rows_.size()) - PageRows());
}

void TTalvaneContacterListModel::SetTopIndex(int index)
{
    const int clamped = std::clamp(index, 0, MaxTopIndex());
    if (clamped == topIndex_)
        return;
    topIndex_ = clamped;
    RowsChanged();
}

void TTalvaneContacterListModel::SetClientSize(int width, int height)
{
    clientWidth_ = std::max(0, width);
    clientHeight_ = std::max(0, height);
    // Clamped directly, without the RowsChanged() that SetTopIndex would send.
    topIndex_ = std::clamp(topIndex_, 0, MaxTopIndex());
}

int TTalvaneContacterListModel::RowAt(int x, int y) const
{
    if (x < 0 || y < 0 || x >= clientWidth_ || y >= clientHeight_)
        return -1;
    // With top row 3 and 50 pixels a row, y = 120 gives 3 + 2 = 5. A point below the last row
    // gives -1.
    const int index = topIndex_ + y / rowHeight_;
    return index < static_cast<int>(rows_.size()) ? index : -1;
}

QRect TTalvaneContacterListModel::RowRect(int index) const
{
    // The index is not checked, and a row above the top one gets a negative y.
    return QRect(0, (index - topIndex_) * rowHeight_, clientWidth_, rowHeight_);
}

bool TTalvaneContacterListModel::RowVisible(int index) const
{
    if (index < 0 || index >= static_cast<int>(rows_.size()) || clientHeight_ <= 0)
        return false;
    const int top = (index - topIndex_) * rowHeight_;
    // Rows that only touch an edge count as visible. With top row 3, 50 pixels a row and a height
    // of 200, row 2 ends at 0 and row 7 starts at 200, and both pass.
    return top + rowHeight_ >= 0 && top <= clientHeight_;
}

TListRowLayout TTalvaneContacterListModel::RowLayout(int index) const
{
    // The index must be that of an existing row, as it is used unchecked.
    return LayoutListRow(style_, RowRect(index), *rows_[index], ShowFlags());
}

// ---- Rows ------------------------------------------------------------------------------

TTalvaneContacterListItem* TTalvaneContacterListModel::AddRow(const QString& loginName)
{
    AssertUiThread();
    auto item = std::unique_ptr<TTalvaneContacterListItem>(new TTalvaneContacterListItem(*this, loginName));
    TTalvaneContacterListItem* raw = item.get();
    // Keys are case-folded so that lookups ignore case, and each holds a list because several rows
    // may share a login name.
    byLogin_[loginName.toCaseFolded()].push_back(raw);
    raw->indexHint_ = static_cast<int>(rows_.size());
    // A row added at the end lies behind the sorted run, so the run's bounds stay right. It joins
    // the order only once Place runs for it.
    rows_.push_back(std::move(item));
    RowsChanged();
    return raw;
}

// The index must be valid; the Items methods check it before they call.
void TTalvaneContacterListModel::DeleteRow(int index)
{
    AssertUiThread();
    TTalvaneContacterListItem* item = rows_[index].get();
    if (hintRow_ == index)
        HideHint();
    else if (hintRow_ > index)
        --hintRow_;
    // A row freed while online leaves the count without an event.
    if (InOnlineGroup(item->LoginState()))
        --onlineNumeric_;
    if (item->selected_)
        --selCount_;
    // This needs the login name, so it has to come before the item is destroyed. The emptied entry
    // is erased as well, so the map holds no unused names.
    auto& same = byLogin_[item->LoginName().toCaseFolded()];
    same.erase(std::remove(same.begin(), same.end(), item), same.end());
    if (same.empty())
        byLogin_.erase(item->LoginName().toCaseFolded());
    // The item leaves rows_ first and is destroyed afterwards, so rows_ has no empty slot when the
    // item's destructor runs.
    std::unique_ptr<TTalvaneContacterListItem> owned = std::move(rows_[index]);
    EraseAt(index);
    owned.reset();
    if (selAnchor_ >= static_cast<int>(rows_.size()))
        selAnchor_ = -1;
    topIndex_ = std::clamp(topIndex_, 0, MaxTopIndex());
    RowsChanged();
}

// Keeps the sorted run on the same rows. For a run from 2 up to 6, erasing row 1 gives 1 to 5,
// erasing row 4 gives 2 to 5, and erasing row 8 changes nothing. The slot may already be moved
// from, since the item is not looked at.
void TTalvaneContacterListModel::EraseAt(int index)
{
    if (index < sortedBegin_) {
        --sortedBegin_;
        --sortedEnd_;
    } else if (index < sortedEnd_) {
        --sortedEnd_;
    }
    rows_.erase(rows_.begin() + index);
}

// Leaves the run's bounds alone, so the caller has to adjust or invalidate them. Only the new
// row's hint is set; IndexOfItem corrects the others when they are found stale.
void TTalvaneContacterListModel::InsertAt(int index, std::unique_ptr<TTalvaneContacterListItem> item)
{
    item->indexHint_ = index;
    rows_.insert(rows_.begin() + index, std::move(item));
}

// The target counts after the removal, so the row ends up exactly at it: moving B from 1 to 3 in A
// B C D gives A C D B.
void TTalvaneContacterListModel::MoveRow(int from, int to)
{
    std::unique_ptr<TTalvaneContacterListItem> item = std::move(rows_[from]);
    EraseAt(from);
    InsertAt(to, std::move(item));
    Moved(from, to);
}

void TTalvaneContacterListModel::Moved(int from, int to)
{
    if (from == to)
        return;
    // The hint follows its row's contents no further: it is hidden.
    if (hintRow_ >= std::min(from, to) && hintRow_ <= std::max(from, to))
        HideHint();
    // The anchor is an index and the rows have shifted under it, so the next Shift press starts
    // from the row pressed.
    selAnchor_ = -1;
    RowsChanged();
}

// The hint is trusted only if that slot really holds the item. The search behind it reads each
// row, so this must not be called while a slot of rows_ is moved out. An item not in the list
// gives -1.
int TTalvaneContacterListModel::IndexOfItem(const TTalvaneContacterListItem* item) const
{
    const int hint = item->indexHint_;
    if (hint >= 0 && hint < static_cast<int>(rows_.size()) && rows_[hint].get() == item)
        return hint;
    // One pass puts every row's hint right.
    int found = -1;
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
        rows_[i]->indexHint_ = i;
        if (rows_[i].get() == item)
            found = i;
    }
    return found;
}

int TTalvaneContacterListModel::IndexOfLogin(const QString& loginName) const
{
    auto it = byLogin_.find(loginName.toCaseFolded());
    if (it == byLogin_.end() || it->second.empty())
        return -1;
    // Among rows sharing the login name, the one highest in the list wins.
    int best = -1;
    for (const TTalvaneContacterListItem* item : it->second) {
        const int index = IndexOfItem(item);
        if (best < 0 || index < best)
            best = index;
    }
    return best;
}

// ---- Order -----------------------------------------------------------------------------

void TTalvaneContacterListModel::RebuildSortedRun()
{
    // The longest run of placed rows in order becomes the sorted run.
    const int n = static_cast<int>(rows_.size());
    // For keys 5, 1, 2, 3, 2 the runs are rows 0, 1 to 3 and 4, so the bounds become 1 and 4.
    // Equal keys continue a run, an unplaced row breaks it, and of two runs equally long the first
    // is kept.
    int bestBegin = 0, bestEnd = 0;
    int runBegin = -1;
    TContactSortKey previous;
    // One pass beyond the last row closes a run that reaches the end of the list.
    for (int i = 0; i <= n; ++i) {
        bool continues = false;
        TContactSortKey key;
        if (i < n && rows_[i]->Placed()) {
            key = rows_[i]->SortKey(collator_);
            continues = runBegin >= 0 && !SortsBefore(key, previous);
            if (!continues) {
                if (runBegin >= 0 && i - runBegin > bestEnd - bestBegin) {
                    bestBegin = runBegin;
                    bestEnd = i;
                }
                runBegin = i;
            }
            previous = key;
        } else {
            if (runBegin >= 0 && i - runBegin > bestEnd - bestBegin) {
                bestBegin = runBegin;
                bestEnd = i;
            }
            runBegin = -1;
        }
    }
    // Place searches these stored keys, not fresh ones, so it need not build a key for each row it
    // compares with.
    for (int i = bestBegin; i < bestEnd; ++i)
        rows_[i]->snapshot_ = rows_[i]->SortKey(collator_);
    sortedBegin_ = bestBegin;
    sortedEnd_ = bestEnd;
    sortedValid_ = true;
}

void TTalvaneContacterListModel::Place(TTalvaneContacterListItem* item)
{
    if (!adjustPosition_)
        return;
    // Marked before the run is rebuilt, because the rebuild takes in placed rows only.
    item->MarkPlaced();
    if (!sortedValid_)
        RebuildSortedRun();
    const int from = IndexOfItem(item);
    if (from < 0)
        return;
    // Built while the item is still in its slot. IndexOfItem above must likewise come before the
    // row is moved out.
    const TContactSortKey key = item->SortKey(collator_);

    // The row goes in front of the first other row it sorts before, else to the end.
    std::unique_ptr<TTalvaneContacterListItem> owned = std::move(rows_[from]);
    // From here on the indexes and the run's bounds refer to the list without this row.
    EraseAt(from);
    const int n = static_cast<int>(rows_.size());
    int to = -1;
    enum { Head, Sorted, Tail } region = Tail;
    // Rows before the run may be in any order, so each is compared in turn. With keys 4, then a
    // run 1 2 5, a row with key 3 goes in front of the 4, although it would also fit inside the
    // run.
    for (int i = 0; i < sortedBegin_ && to < 0; ++i)
        if (SortsBefore(key, rows_[i]->SortKey(collator_))) {
            to = i;
            region = Head;
        }
    if (to < 0) {
        auto first = rows_.begin() + sortedBegin_, last = rows_.begin() + sortedEnd_;
        // upper_bound puts the row behind those with an equal key: 3 goes into 1 3 3 5 just before
        // the 5. If no row in the run sorts after it, the search goes on through the rows behind
        // the run.
        auto at = std::upper_bound(first, last, key,
            [](const TContactSortKey& k, const std::unique_ptr<TTalvaneContacterListItem>& row) {
                return SortsBefore(k, row->snapshot_);
            });
        if (at != last) {
            to = static_cast<int>(at - rows_.begin());
            region = Sorted;
        }
    }
    for (int i = sortedEnd_; i < n && to < 0; ++i)
        if (SortsBefore(key, rows_[i]->SortKey(collator_)))
            to = i;
    if (to < 0) {
        to = n;
        // Behind every row: it extends the sorted run when nothing unsorted follows it.
        if (sortedEnd_ == n)
            region = Sorted;
    }
    // A row put before the run shifts both bounds, one put inside it moves only the end, and one
    // behind it moves neither. The key is stored only for a row in the run, since it is read
    // nowhere else.
    if (region == Head) {
        ++sortedBegin_;
        ++sortedEnd_;
    } else if (region == Sorted) {
        ++sortedEnd_;
        owned->snapshot_ = key;
    }
    InsertAt(to, std::move(owned));
    Moved(from, to);
}

// Puts the row first whatever its key. It is no longer part of the run: with a run from 0 up to 5,
// taking out row 3 leaves 0 to 4, and the insertion shifts that to 1 to 5. The next Place for the
// item moves it by its key again.
void TTalvaneContacterListModel::MoveItemToTop(TTalvaneContacterListItem* item)
{
    const int from = IndexOfItem(item);
    if (from < 0)
        return;
    std::unique_ptr<TTalvaneContacterListItem> owned = std::move(rows_[from]);
    EraseAt(from);
    InsertAt(0, std::move(owned));
    ++sortedBegin_;
    ++sortedEnd_;
    Moved(from, 0);
    // A row already at the top makes Moved return early, so it is redrawn here.
    item->InvalidateItem();
}

// ---- Flashing --------------------------------------------------------------------------

void TTalvaneContacterListModel::StartCaptionFlash(TTalvaneContacterListItem* item)
{
    const platform::Tick start = platform::GetTickCount64();
    item->captionFlash_ = ticker_.Start(0, [this, item, start](platform::Tick now) {
        const uint64_t elapsed = platform::TickDiff(now, start);
        const uint64_t k = elapsed / kCaptionFlashStepMs;
        // The flash ends after kFlashPasses rounds of all the colours. The id is cleared here
        // because the flash ends by returning -1, not through StopCaptionFlash.
        if (k >= kFlashColors.size() * kFlashPasses) {
            item->captionFlash_ = 0;
            item->CaptionColor = kNoCaptionColor;
            item->InvalidateItem();
            return -1;
        }
        // Rows out of sight keep their colour.
        if (ViewShowing() && RowVisible(item->ItemIndex()) && item->CaptionColor != kFlashColors[k % 6]) {
            item->CaptionColor = kFlashColors[k % 6];
            item->InvalidateItem();
        }
        return static_cast<int>((k + 1) * kCaptionFlashStepMs - elapsed);
    });
}

// ---- Selection -------------------------------------------------------------------------

void TTalvaneContacterListModel::SetSelectedRow(int index, bool value)
{
    if (index < 0 || index >= static_cast<int>(rows_.size()))
        return;
    TTalvaneContacterListItem* item = rows_[index].get();
    // Returning on an unchanged value keeps selCount_ equal to the number of selected rows.
    if (item->selected_ == value)
        return;
    item->selected_ = value;
    selCount_ += value ? 1 : -1;
    item->InvalidateItem();
}

void TTalvaneContacterListModel::ClearSelection()
{
    // The loop stops as soon as no selected row is left.
    for (int i = 0; i < static_cast<int>(rows_.size()) && selCount_ > 0; ++i)
        SetSelectedRow(i, false);
}

void TTalvaneContacterListModel::SelectOnly(int index)
{
    ClearSelection();
    SetSelectedRow(index, true);
    // The pressed row becomes the fixed end of a later Shift selection.
    selAnchor_ = index;
}

void TTalvaneContacterListModel::PressSelect(int index, Qt::KeyboardModifiers shift)
{
    if (index < 0 || index >= static_cast<int>(rows_.size()))
        return;
    if (shift & Qt::ShiftModifier) {
        // The anchor stays put through repeated Shift presses: with anchor 2, a press on 5 selects
        // 2 to 5 and a next one on 0 selects 0 to 2. With Ctrl held as well, the range is added to
        // what is already selected.
        const int anchor = selAnchor_ >= 0 ? selAnchor_ : index;
        if (!(shift & Qt::ControlModifier))
            ClearSelection();
        for (int i = std::min(anchor, index); i <= std::max(anchor, index); ++i)
            SetSelectedRow(i, true);
        selAnchor_ = anchor;
    } else if (shift & Qt::ControlModifier) {
        SetSelectedRow(index, !rows_[index]->selected_);
        selAnchor_ = index;
    } else {
        SelectOnly(index);
    }
}

// ---- Pointer ---------------------------------------------------------------------------

void TTalvaneContacterListModel::MouseMove(int x, int y)
{
    cursor_ = QPoint(x, y);
    const int r = RowAt(x, y);
    // Other rows are cleared before the row under the pointer is handled, so a leave event comes
    // before the next enter event.
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
        if (i == r)
            continue;
        TTalvaneContacterListItem* other = rows_[i].get();
        if (other->Hover[cpCaption]) {
            other->Hover[cpCaption] = false;
            const std::weak_ptr<int> life = other->Life();
            DoItemMouseLeave(other);
            // The handler deleted the row, so the indexes in use here can no longer be relied on.
            if (life.expired())
                return;
        }
        if (other->AnyButtonHot()) {
            other->ClearPointerFlags();
            other->InvalidateItem();
        }
    }
    if (r < 0 || r >= static_cast<int>(rows_.size())) {
        HideHint();
        return;
    }
    TTalvaneContacterListItem* item = rows_[r].get();
    const TListRowLayout layout = RowLayout(r);
    // Kept on the item because MouseDown and MouseUp draw the frame of the hot button from it.
    item->HitRects = layout.hit;
    const QPoint at(x, y);
    const auto entered = TrackButtons(*item, layout.hit, at, false, [&](TContactPart) {
        item->InvalidateItem();
        HideHint();
    });
    if (entered) {
        DrawButtonFrame(r, layout.hit[*entered], false);
        StartHint(r);
        return;
    }
    if (layout.hit[cpCaption].contains(at)) {
        // Moves within the caption stop here, so the enter event is raised once for each entry.
        if (item->Hover[cpCaption])
            return;
        item->ClearPointerFlags();
        item->Hover[cpCaption] = true;
        const std::weak_ptr<int> life = item->Life();
        DoItemMouseEnter(item);
        // The handler may have moved the row, so its index is looked up again instead of using r.
        if (!life.expired())
            StartHint(IndexOfItem(item));
    } else if (item->Hover[cpCaption]) {
        item->Hover[cpCaption] = false;
        HideHint();
    }
}

void TTalvaneContacterListModel::MouseLeave()
{
    HideHint();
    for (size_t i = 0; i < rows_.size(); ++i) {
        TTalvaneContacterListItem* item = rows_[i].get();
        if (item->Hover[cpCaption]) {
            item->Hover[cpCaption] = false;
            const std::weak_ptr<int> life = item->Life();
            DoItemMouseLeave(item);
            // As in MouseMove, the pass is given up once a handler has deleted the row.
            if (life.expired())
                return;
        }
        if (item->AnyButtonHot()) {
            item->ClearPointerFlags();
            item->InvalidateItem();
        }
    }
}

void TTalvaneContacterListModel::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    cursor_ = QPoint(x, y);
    HideHint();
    if (button == Qt::LeftButton)
        buttonHeld_ = true;
    const int r = RowAt(x, y);
    if (r < 0) {
        // A press on no row reports a null item. A left press there keeps the selection, while
        // another button clears it.
        DoItemClick(nullptr);
        if (button != Qt::LeftButton)
            ClearSelection();
        return;
    }
    TTalvaneContacterListItem* item = rows_[r].get();
    const std::weak_ptr<int> life = item->Life();
    DoItemClick(item);
    if (life.expired())
        return;
    // The click handler may have reordered the list, so r may now be another row.
    const int row = IndexOfItem(item);
    if (button == Qt::LeftButton) {
        if (const auto hot = item->HotButton())
            DrawButtonFrame(row, item->HitRects[*hot], true);
        // The list selects and reports the selection change.
        PressSelect(row, shift);
        // Click takes its position from cursor_, which was set at the start of this method.
        Click();
    } else if (!item->selected_) {
        // A context press on an unselected row acts on it alone; on a selected one, on them all.
        SelectOnly(row);
    }
}

void TTalvaneContacterListModel::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    cursor_ = QPoint(x, y);
    // Raised before buttonHeld_ is cleared, and before the row is looked up, so changes the
    // handler makes to the list are taken into account.
    DoItemMouseUp(button, shift, x, y);
    buttonHeld_ = false;
    if (button != Qt::LeftButton)
        return;
    const int r = RowAt(x, y);
    if (r < 0)
        return;
    // Draws again, with false, the frame that MouseDown drew with true.
    if (const auto hot = rows_[r]->HotButton())
        DrawButtonFrame(r, rows_[r]->HitRects[*hot], false);
}

std::optional<TContactPart> TTalvaneContacterListModel::ClickedButton(const TTalvaneContacterListItem& item) const
{
    // The head image counts only while it is a button.
    for (int p = cpHeadImage; p <= cpSMS; ++p)
        if (item.Hover[p] && (p != cpHeadImage || ShowHeadImageButton))
            return static_cast<TContactPart>(p);
    return std::nullopt;
}

void TTalvaneContacterListModel::Click()
{
    const int r = RowAt(cursor_.x(), cursor_.y());
    if (r < 0)
        return;
    TTalvaneContacterListItem* item = rows_[r].get();
    if (const auto hot = ClickedButton(*item))
        DoItemIconButtonClick(item, ListButtonType(*hot));
    else
        DoItemClick(item);
}

void TTalvaneContacterListModel::DoubleClick()
{
    const int r = RowAt(cursor_.x(), cursor_.y());
    if (r < 0)
        return;
    TTalvaneContacterListItem* item = rows_[r].get();
    if (const auto hot = ClickedButton(*item)) {
        DoItemIconButtonDblClick(item, ListButtonType(*hot));
    } else {
        // Stopped before the event, since the handler may delete the item. A double click on a
        // button leaves the flash running.
        item->StopImageFlash();
        DoItemDoubleClick(item);
    }
}

// ---- Hints -----------------------------------------------------------------------------

void TTalvaneContacterListModel::StartHint(int row)
{
    hintRow_ = row;
    // With a hint already open, the next one replaces it at once; otherwise the pointer has to
    // rest for kHintDelayMs first.
    if (HintWindowVisible()) {
        ShowItemHint(rows_[row].get());
        return;
    }
    ticker_.StartOnce(hintTimer_, kHintDelayMs, [this] { HintTimerTimer(); });
}

void TTalvaneContacterListModel::HintTimerTimer()
{
    const int r = RowAt(cursor_.x(), cursor_.y());
    // The list may have scrolled or changed during the delay, so the hint is shown only if the
    // same row index is still under the pointer.
    if (r >= 0 && r == hintRow_)
        ShowItemHint(rows_[r].get());
}

void TTalvaneContacterListModel::HideHint()
{
    // Clearing the row as well as the timer means no later check can match it.
    hintRow_ = -1;
    ticker_.Stop(hintTimer_);
    hintTimer_ = 0;
    HideHintWindow();
}

void TTalvaneContacterListModel::ShowItemHint(TTalvaneContacterListItem* item)
{
    if (!ShowHint || !item)
        return;
    QString text;
    if (item->Hover[cpCaption])
        text = ContactHintText(*item, cpCaption, StateNames);
    else if (const auto hot = item->HotButton())
        text = ContactHintText(*item, *hot, StateNames);
    // The handler gets the text by reference and may replace it. Leaving it blank suppresses the
    // hint.
    DoItemShowHint(item, text);
    if (text.trimmed().isEmpty())
        return;
    ShowHintWindow(text, IndexOfItem(item));
}

// ---- Events ----------------------------------------------------------------------------

void TTalvaneContacterListModel::DoSelectItemChanged(TTalvaneContacterListItem* item) { Fire(OnSelectItemChanged, *this, item); }
// The item is null when a press lands on no row, so handlers must allow for that.
void TTalvaneContacterListModel::DoItemClick(TTalvaneContacterListItem* item) { Fire(OnItemClick, *this, item); }
void TTalvaneContacterListModel::DoItemDoubleClick(TTalvaneContacterListItem* item) { Fire(OnItemDoubleClick, *this, item); }
void TTalvaneContacterListModel::DoItemMouseEnter(TTalvaneContacterListItem* item) { Fire(OnItemMouseEnter, *this, item); }
void TTalvaneContacterListModel::DoItemMouseLeave(TTalvaneContacterListItem* item) { Fire(OnItemMouseLeave, *this, item); }
void TTalvaneContacterListModel::DoItemFlashCaption(TTalvaneContacterListItem* item) { Fire(OnItemFlashCaption, *this, item); }
void TTalvaneContacterListModel::DoItemOnline(TTalvaneContacterListItem* item) { Fire(OnItemOnline, *this, item); }
void TTalvaneContacterListModel::DoItemOffline(TTalvaneContacterListItem* item) { Fire(OnItemOffline, *this, item); }
void TTalvaneContacterListModel::DoItemIconButtonClick(
    TTalvaneContacterListItem* item, TTalvaneContacterListItemIconButtonType type) { Fire(OnItemIconButtonClick, *this, item, type); }
void TTalvaneContacterListModel::DoItemIconButtonDblClick(
    TTalvaneContacterListItem* item, TTalvaneContacterListItemIconButtonType type) { Fire(OnItemIconButtonDblClick, *this, item, type); }
void TTalvaneContacterListModel::DoItemShowHint(TTalvaneContacterListItem* item, QString& hint) { Fire(OnItemShowHint, *this, item, hint); }
void TTalvaneContacterListModel::DoItemMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) { Fire(OnItemMouseDown, *this, button, shift, x, y); }
void TTalvaneContacterListModel::DoItemMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) { Fire(OnItemMouseUp, *this, button, shift, x, y); }
void TTalvaneContacterListModel::DoDropFiles(const QStringList& files) { Fire(OnDropFiles, *this, files); }

} // namespace talvane::ui

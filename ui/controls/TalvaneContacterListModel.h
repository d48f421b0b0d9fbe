// The contact list without its window: the rows with their order (presence weight, then
// names in the locale's order, unnamed last), the online counter with its events, the
// selection, the caption and head-image flashes on the view's ticker, and the pointer rules
// (hot parts, presses, clicks, hints). TTalvaneContacterListView is this model with a
// window; tests drive the model alone. Main thread only.
#pragma once
#include "ui/controls/logic/TalvaneAnimationTicker.h"
#include "ui/controls/TalvaneContacts.h"

#include <QStringList>

#include <memory>
#include <unordered_map>
#include <vector>

namespace talvane::ui {

class TTalvaneContacterListModel;

// One row, keyed by the contact's login name. Made only by Items().Add, owned by the list.
class TTalvaneContacterListItem : public TTalvaneContact {
public:
    ~TTalvaneContacterListItem() override;

    TTalvaneContacterListModel& ListView() const { return list_; }

    // Stored trimmed; a changed name (or the first one) re-sorts the row.
    void SetDisplayName(const QString& name);
    void SetWatchword(const QString& text) { StoreWatchword(text.trimmed()); }
    // Keeps the online counter and fires the online and offline events, stops the caption
    // flash of a contact no longer online, re-sorts, and flashes a contact coming online when
    // the list asks for it.
    void SetLoginState(TContactPresence state);

    bool Selected() const { return selected_; }
    // Fires OnSelectItemChanged when the selection changes.
    void SetSelected(bool value);
    int ItemIndex() const;

    void AdjustItemPosition();
    // First row, outside the order, until the next state or name change sorts it back.
    void MoveToTop();
    // Repaints the row when it is in the visible part of the view.
    void InvalidateItem();
    // Blink (true) or jiggle the head image until StopImageFlash; a second call only changes the mode.
    void StartImageFlash(bool blink);
    void StopImageFlash();

private:
    friend class TTalvaneContacterListModel;
    TTalvaneContacterListItem(TTalvaneContacterListModel& list, QString loginName);
    void SortWeightChanged() override;
    void StopCaptionFlash();

    TTalvaneContacterListModel& list_;
    bool selected_ = false;
    // The order this row had when it joined the sorted run of rows.
    TContactSortKey snapshot_;
    mutable int indexHint_ = -1;
};

using TTalvaneContacterListItemNotifyEvent =
    std::function<void(TTalvaneContacterListModel& sender, TTalvaneContacterListItem* item)>;
using TTalvaneContacterListItemIconButtonEvent = std::function<void(
    TTalvaneContacterListModel& sender, TTalvaneContacterListItem* item, TTalvaneContacterListItemIconButtonType type)>;
using TTalvaneContacterListItemShowHintEvent =
    std::function<void(TTalvaneContacterListModel& sender, TTalvaneContacterListItem* item, QString& hint)>;
using TTalvaneContactMouseEvent = std::function<void(
    TTalvaneContacterListModel& sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;
using TTalvaneContacterListViewDropFilesEvent =
    std::function<void(TTalvaneContacterListModel& sender, const QStringList& files)>;

// The rows as lines: strings the login names, objects the items.
class TTalvaneContacterListItems {
public:
    explicit TTalvaneContacterListItems(TTalvaneContacterListModel& list) : list_(list) {}
    ~TTalvaneContacterListItems();

    // A new row at the end; the owner fills it and then sets its state or name, which sorts it.
    TTalvaneContacterListItem* Add(const QString& loginName);
    // Appends whatever the index.
    TTalvaneContacterListItem* Insert(int index, const QString& loginName);
    // Lines are not renamed.
    void Put(int, const QString&) {}
    QString Get(int index) const;
    TTalvaneContacterListItem* GetObject(int index) const;
    TTalvaneContacterListItem* operator[](int index) const { return GetObject(index); }
    int GetCount() const;
    int Count() const { return GetCount(); }
    // First row of that login name, compared ignoring case; -1 when none.
    int IndexOf(const QString& loginName) const;
    void Move(int curIndex, int newIndex);
    void Delete(int index);
    void Clear();

private:
    TTalvaneContacterListModel& list_;
};

class TTalvaneContacterListModel {
public:
    TTalvaneContacterListModel();
    virtual ~TTalvaneContacterListModel();
    TTalvaneContacterListModel(const TTalvaneContacterListModel&) = delete;
    TTalvaneContacterListModel& operator=(const TTalvaneContacterListModel&) = delete;

    TTalvaneContacterListItems& Items() { return items_; }
    const TTalvaneContacterListItems& Items() const { return items_; }

    TTalvaneContacterListItemStyle Style() const { return style_; }
    // Sets the row height of the style and repaints every row.
    void SetStyle(TTalvaneContacterListItemStyle style);
    TTalvaneContacterListItemCaptionStyle CaptionStyle() const { return captionStyle_; }
    void SetCaptionStyle(TTalvaneContacterListItemCaptionStyle style);
    int RowHeight() const { return rowHeight_; }

    bool AdjustPosition() const { return adjustPosition_; }
    void SetAdjustPosition(bool value);
    bool FlashCaptionOnOnline = false;
    // Rows online or away.
    int OnlineNumeric() const { return onlineNumeric_; }

    // Which icons are drawn and which parts act as buttons.
    bool ShowHeadImageButton = true, ShowTelButton = true, ShowMobileButton = true, ShowCameraButton = true,
         ShowEmailButton = true, ShowSMSButton = true;
    bool ShowCamera = true, ShowTelephone = true, ShowMobilePhone = true, ShowEmail = true, ShowSMS = true;
    TContactShowFlags ShowFlags() const;
    // Hints are shown only while set.
    bool ShowHint = true;
    // Presence names for hints (the client's texts).
    TStateNames StateNames = DefaultStateNames();

    // The names' order; the user's locale unless set.
    const TContactCollator& Collator() const { return collator_; }
    void SetSortLocale(const QLocale& locale);

    // First visible row, kept so that the last page is full.
    int TopIndex() const { return topIndex_; }
    void SetTopIndex(int index);
    int SelCount() const { return selCount_; }
    // The inner list's client size (the view keeps it current).
    int ClientWidth() const { return clientWidth_; }
    int ClientHeight() const { return clientHeight_; }
    void SetClientSize(int width, int height);
    // Rows wholly visible at once (at least 1).
    int PageRows() const;
    int MaxTopIndex() const;

    // Row under a point of the inner list, -1 when none.
    int RowAt(int x, int y) const;
    QRect RowRect(int index) const;
    bool RowVisible(int index) const;
    TListRowLayout RowLayout(int index) const;

    TTalvaneAnimationTicker& Ticker() { return ticker_; }

    // Selection as the list's pointer and keys change it (no OnSelectItemChanged).
    void SelectOnly(int index);
    void ClearSelection();
    // A press with the modifiers of an extended selection: alone, Ctrl toggles, Shift extends.
    void PressSelect(int index, Qt::KeyboardModifiers shift);

    // Pointer rules; x and y in the inner list's client coordinates.
    void MouseMove(int x, int y);
    void MouseLeave();
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    // The list's selection-change notification, after a press or a key changed the selection.
    void Click();
    void DoubleClick();
    bool ButtonHeld() const { return buttonHeld_; }
    // Row whose hint is pending or shown, -1 none.
    int HintRow() const { return hintRow_; }
    QPoint Cursor() const { return cursor_; }
    void ShowItemHint(TTalvaneContacterListItem* item);
    void HideHint();

    TTalvaneContacterListItemNotifyEvent OnSelectItemChanged;
    TTalvaneContacterListItemNotifyEvent OnItemClick;
    TTalvaneContacterListItemNotifyEvent OnItemDoubleClick;
    TTalvaneContacterListItemNotifyEvent OnItemMouseEnter;
    TTalvaneContacterListItemNotifyEvent OnItemMouseLeave;
    TTalvaneContacterListItemNotifyEvent OnItemFlashCaption;
    TTalvaneContacterListItemNotifyEvent OnItemOnline;
    TTalvaneContacterListItemNotifyEvent OnItemOffline;
    TTalvaneContacterListItemIconButtonEvent OnItemIconButtonClick;
    TTalvaneContacterListItemIconButtonEvent OnItemIconButtonDblClick;
    TTalvaneContacterListItemShowHintEvent OnItemShowHint;
    TTalvaneContacterListViewDropFilesEvent OnDropFiles;
    TTalvaneContactMouseEvent OnItemMouseDown;
    TTalvaneContactMouseEvent OnItemMouseUp;

protected:
    void DoSelectItemChanged(TTalvaneContacterListItem* item);
    void DoItemClick(TTalvaneContacterListItem* item);
    void DoItemDoubleClick(TTalvaneContacterListItem* item);
    void DoItemMouseEnter(TTalvaneContacterListItem* item);
    void DoItemMouseLeave(TTalvaneContacterListItem* item);
    void DoItemFlashCaption(TTalvaneContacterListItem* item);
    void DoItemOnline(TTalvaneContacterListItem* item);
    void DoItemOffline(TTalvaneContacterListItem* item);
    void DoItemIconButtonClick(TTalvaneContacterListItem* item, TTalvaneContacterListItemIconButtonType type);
    void DoItemIconButtonDblClick(TTalvaneContacterListItem* item, TTalvaneContacterListItemIconButtonType type);
    void DoItemShowHint(TTalvaneContacterListItem* item, QString& hint);
    void DoItemMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void DoItemMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void DoDropFiles(const QStringList& files);

    // What the window does; a model without one does nothing.
    // Repaint one row (only rows in the visible part are asked for).
    virtual void InvalidateRow(int index) {}
    // Rows came, went or moved, or the row height changed: lay out and repaint.
    virtual void RowsChanged() {}
    // The view is shown with a non-zero height.
    virtual bool ViewShowing() const { return true; }
    // A raised or pressed frame around a button of a row (until the row repaints).
    virtual void DrawButtonFrame(int row, const QRect& rect, bool pressed) {}
    virtual bool HintWindowVisible() const { return false; }
    virtual void ShowHintWindow(const QString& text, int row) {}
    virtual void HideHintWindow() {}

    // For the destructors of derived views: frees the rows while the view still exists.
    void FreeRows();

private:
    friend class TTalvaneContacterListItem;
    friend class TTalvaneContacterListItems;

    TTalvaneContacterListItem* AddRow(const QString& loginName);
    void DeleteRow(int index);
    void MoveRow(int from, int to);
    int IndexOfItem(const TTalvaneContacterListItem* item) const;
    int IndexOfLogin(const QString& loginName) const;
    void Place(TTalvaneContacterListItem* item);
    void MoveItemToTop(TTalvaneContacterListItem* item);
    void RebuildSortedRun();
    void EraseAt(int index);
    void InsertAt(int index, std::unique_ptr<TTalvaneContacterListItem> item);
    void Moved(int from, int to);
    void StartCaptionFlash(TTalvaneContacterListItem* item);
    void StartHint(int row);
    void HintTimerTimer();
    void SetSelectedRow(int index, bool value);
    // The button a click on the row means, if any.
    std::optional<TContactPart> ClickedButton(const TTalvaneContacterListItem& item) const;

    TTalvaneContacterListItems items_;
    std::vector<std::unique_ptr<TTalvaneContacterListItem>> rows_;
    // Login names folded to one case -> rows of that name (usually one).
    std::unordered_map<QString, std::vector<TTalvaneContacterListItem*>> byLogin_;
    // Rows [sortedBegin_, sortedEnd_) are placed and in order (by their snapshots): a row is
    // placed there by binary search. Rows before (moved to the top) and after (not placed
    // yet) are walked one by one.
    int sortedBegin_ = 0;
    int sortedEnd_ = 0;
    bool sortedValid_ = true;

    TTalvaneContacterListItemStyle style_ = lsMiddleHeadImage;
    TTalvaneContacterListItemCaptionStyle captionStyle_ = csDisplayName;
    int rowHeight_ = 35;
    bool adjustPosition_ = true;
    int onlineNumeric_ = 0;
    int topIndex_ = 0;
    int selCount_ = 0;
    int selAnchor_ = -1;
    int clientWidth_ = 200;
    int clientHeight_ = 300;
    TContactCollator collator_;
    TTalvaneAnimationTicker ticker_;

    bool buttonHeld_ = false;
    QPoint cursor_ { -1, -1 };
    int hintRow_ = -1;
    TTalvaneAnimationTicker::TimerId hintTimer_ = 0;
};

} // namespace talvane::ui

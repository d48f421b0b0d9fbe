// The contact list view: TTalvaneContacterListModel shown in a window. A panel holding the
// owner-drawn list (TNoScrollListBox), the picture scroll bar (TListBoxScrollBar) and a
// private hint window. Rows paint per style with head picture, caption, away text,
// signature and contact icons; the pointer makes captions and icons hot, frames them and
// shows hints after their delay. Flashes and hints run on the view's ticker. Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"
#include "ui/controls/TalvaneContactPainting.h"
#include "ui/controls/TalvaneContactScrollBars.h"
#include "ui/controls/TalvaneContacterListModel.h"
#include "ui/controls/TalvaneHint.h"
#include "ui/controls/TalvaneTickerTimer.h"

#include <QWidget>

#include <vector>

namespace talvane::ui {

class TTalvaneContacterListView;

// The rows themselves: no native scroll bar; the view's model decides what they show.
class TNoScrollListBox : public QWidget {
    Q_OBJECT
public:
    explicit TNoScrollListBox(TTalvaneContacterListView& view);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    TTalvaneContacterListView& view_;
};

class TListBoxScrollBar : public TContactScrollBar {
    Q_OBJECT
public:
    explicit TListBoxScrollBar(TTalvaneContacterListView& view);
    void UpdateScrollBar() override;

protected:
    bool StepLine(int direction) override;
    bool StepPage(int direction) override;
    void DragBy(int pixels) override;

private:
    TTalvaneContacterListView& view_;
};

class TTalvaneContacterListView : public QWidget,
                                  public TTalvaneContacterListModel,
                                  public TContactViewLook,
                                  public ISkinColorable {
    Q_OBJECT
public:
    explicit TTalvaneContacterListView(QWidget* parent = nullptr);
    ~TTalvaneContacterListView() override;

    // Head images of contacts without their own, per style; the offline ones when set,
    // otherwise the online ones turned grey.
    QImage DefaultPictureBig, DefaultPictureMiddle, DefaultPictureSmall;
    QImage DefaultPictureBigOffline, DefaultPictureMiddleOffline, DefaultPictureSmallOffline;

    // Full repaint (every row measured again).
    void RefreshView();
    void ApplySkinColor(TColor color) override;
    QString CopyRight() const;
    // Lets files be dropped on the view (OnDropFiles reports them).
    void SetAcceptDropFiles(bool accept) { setAcceptDrops(accept); }

    TNoScrollListBox* ListBox() const { return listBox_; }
    TListBoxScrollBar* ScrollBar() const { return scrollBar_; }
    TSingleBorderHintWindow* HintWindow() const { return hint_; }
    // Lays the scroll bar out and gives the list the rest of the width.
    void UpdateScrollBar() { scrollBar_->UpdateScrollBar(); }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

    void InvalidateRow(int index) override;
    void RowsChanged() override;
    bool ViewShowing() const override;
    void DrawButtonFrame(int row, const QRect& rect, bool pressed) override;
    bool HintWindowVisible() const override;
    void ShowHintWindow(const QString& text, int row) override;
    void HideHintWindow() override;

private:
    friend class TNoScrollListBox;
    friend class TListBoxScrollBar;
    void PaintRow(QPainter& p, int index);
    const QImage& DefaultPicture(bool offline) const;

    TNoScrollListBox* listBox_;
    TListBoxScrollBar* scrollBar_;
    TSingleBorderHintWindow* hint_;
    TTickerTimer tickTimer_;
};

} // namespace talvane::ui

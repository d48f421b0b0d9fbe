// The contact tree view: TTalvaneContacterTreeModel shown in a window. A panel holding the
// custom-drawn tree (TTalvaneNoScrollBarTreeView, as tall as its visible rows and moved
// inside the panel), the picture scroll bar (TTreeViewScrollBar) and a private hint window.
// Branches show "%s(%d/%d)"; persons paint like the list's rows at a fixed 22-pixel height.
// The owner calls PrepareTreeView, fills the tree between BeginUpdate and EndUpdate, then
// typically ExpandAll and ScrollToTop. Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"
#include "ui/controls/TalvaneContactPainting.h"
#include "ui/controls/TalvaneContactScrollBars.h"
#include "ui/controls/TalvaneContacterTreeModel.h"
#include "ui/controls/TalvaneHint.h"
#include "ui/controls/TalvaneTickerTimer.h"

#include <QWidget>

#include <vector>

namespace talvane::ui {

class TTalvaneContacterTreeView;

// The rows of the tree; painted by the view's node painter.
class TTalvaneNoScrollBarTreeView : public QWidget {
    Q_OBJECT
public:
    explicit TTalvaneNoScrollBarTreeView(TTalvaneContacterTreeView& view);
    int ItemHeight() const { return kTreeRowHeight; }
    int ExpandedItemCount() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // The model speaks in the tree's own coordinates: the rows from the top of the first.
    QPoint ToTree(const QPoint& p) const;
    TTalvaneContacterTreeView& view_;
};

class TTreeViewScrollBar : public TContactScrollBar {
    Q_OBJECT
public:
    explicit TTreeViewScrollBar(TTalvaneContacterTreeView& view);
    void UpdateScrollBar() override;
    // The tree's preparation lets the bar lay out.
    void Release() { updating_ = false; }

protected:
    bool StepLine(int direction) override;
    bool StepPage(int direction) override;
    void DragBy(int pixels) override;

private:
    TTalvaneContacterTreeView& view_;
};

class TTalvaneContacterTreeView : public QWidget,
                                  public TTalvaneContacterTreeModel,
                                  public TContactViewLook,
                                  public ISkinColorable {
    Q_OBJECT
public:
    explicit TTalvaneContacterTreeView(QWidget* parent = nullptr);
    ~TTalvaneContacterTreeView() override;

    // 16 x 16 head images without an own picture, online and offline.
    QImage DefaultPicture, DefaultPictureOffline;
    // Node pictures of open and closed branches, and their expand buttons.
    QImage BranchExpandedPicture, BranchCollapsedPicture;
    QImage BranchOpenedButtonPicture, BranchClosedButtonPicture;

    TTalvaneNoScrollBarTreeView* TreeView() const { return tree_; }
    TTreeViewScrollBar* ScrollBar() const { return scrollBar_; }
    TSingleBorderHintWindow* HintWindow() const { return hint_; }

    // Before filling: the tree's font and row height, and the scroll bar free to lay out.
    void PrepareTreeView();
    void RefreshView();
    void ApplySkinColor(TColor color) override;
    QString CopyRight() const;
    void UpdateScrollBar() { scrollBar_->UpdateScrollBar(); }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

    void InvalidateNode(TTalvaneTreeNode* node) override;
    void RowsChanged() override;
    void DrawButtonFrame(TTalvaneTreeNode* node, const QRect& rect, bool pressed) override;
    bool HintWindowVisible() const override;
    void ShowHintWindow(const QString& text, TTalvaneTreeNode* node, TContactPart part) override;
    void HideHintWindow() override;

private:
    friend class TTalvaneNoScrollBarTreeView;
    friend class TTreeViewScrollBar;
    void PaintNode(QPainter& p, TTalvaneTreeNode* node);
    void PaintLines(QPainter& p, TTalvaneTreeNode* node, const QRect& row, int left);
    // A rectangle of the tree's coordinates in the inner widget's.
    QRect OnScreen(const QRect& r) const { return r.translated(0, ScrollBarTop()); }

    TTalvaneNoScrollBarTreeView* tree_;
    TTreeViewScrollBar* scrollBar_;
    TSingleBorderHintWindow* hint_;
    TTickerTimer tickTimer_;
};

} // namespace talvane::ui

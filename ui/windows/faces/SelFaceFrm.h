// The face picker: a borderless pop-up with the faces of one group as a grid of 11 x 6
// cells a page, a tab per group, paging buttons, a hint with the face's name and shortcut,
// a 92 x 92 preview of the face under the pointer and a button to the face manager. One for
// the whole program; it hides when it loses the focus and keeps its page. Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"
#include "ui/windows/faces/FaceWindows.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <map>

class QLabel;
class QMovie;
class QTabBar;
class QToolButton;

namespace talvane::ui {
class TTalvaneSpeedButton;
}

namespace talvane::windows {

class TSelFaceForm;

// The grid of cells; the picker paints it.
class TFaceGrid : public QWidget {
    Q_OBJECT
public:
    explicit TFaceGrid(TSelFaceForm& form, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TSelFaceForm& form_;
};

class TSelFaceForm : public QWidget, public ui::ISkinColorable {
    Q_OBJECT
public:
    explicit TSelFaceForm(QWidget* parent = nullptr);
    ~TSelFaceForm() override;

    void ApplySkinColor(ui::TColor color) override;
    // New groups from the face list: the built-in group, page 1.
    void ReloadFaces();
    // Cells, page text and paging buttons again.
    void RenderPage();
    // The pointer is over cell (or -1): hot cell, preview and hint timer.
    void HoverCell(int cell);
    // A click on a cell: a face there is chosen and the picker hides.
    void ClickCell(int cell);
    void SelectTab(int index);

    TFaceChoice OnChoose;
    const TFacePaging& Paging() const { return paging_; }
    TFacePaging& Paging() { return paging_; }
    int HotCell() const { return hotCell_; }
    // The hint's text for the face of the hot cell, "" when none is due.
    std::string HintText() const;
    bool PreviewShown() const;

    TFaceGrid* imgFaces = nullptr;
    QTabBar* TabSetGroup = nullptr;
    QLabel* lblPage = nullptr;
    QToolButton *spbFirst = nullptr, *spbPrev = nullptr, *spbNext = nullptr, *spbLast = nullptr;
    ui::TTalvaneSpeedButton* spbFaceManager = nullptr;
    QWidget* pnlPreview = nullptr;
    QLabel* imgPreview = nullptr;
    QTimer HitTimer;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class TFaceGrid;
    void PaintCells(QPainter& p);
    void ShowPreview(int faceIndex);
    void HidePreview();
    void ShowHint();
    const QImage& SmallPicture(int faceIndex);

    TFacePaging paging_;
    int hotCell_ = -1;
    ui::TColor borderBrush_ = 15724527;
    ui::TColor borderPen_ = 7368816;
    ui::TColor previewPen_ = 7368816;
    std::map<int, QImage> pictures_;
    QMovie* movie_ = nullptr;
};

// The picker, when it exists.
TSelFaceForm* SelFaceForm();

} // namespace talvane::windows

// The browser tab strip: a row of picture tabs (icon, title cut with an ellipsis, a close
// button on the selected tab), a new-tab button after the last tab, scroll buttons when the
// tabs do not fit, and below the row a page area in which each tab owns one page panel. The
// hosting window creates tabs with AddTab, puts its browser in a tab's PanelPage and reacts to
// the strip's events; the strip knows nothing of browsers. Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"
#include "ui/controls/logic/TalvaneIETabLayout.h"

#include <QFrame>
#include <QLabel>
#include <QObject>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

namespace talvane::ui {

class TTalvaneIEPageControl;

// A label that cuts its text with an ellipsis at the end when it does not fit.
class TEllipsisLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override;
};

class TTalvaneIETab : public QObject {
    Q_OBJECT
public:
    // Freeing a tab takes it out of its strip: a selected tab hands the selection to the tab
    // after it (the one before it when it was the last) as a left press would, and
    // OnSelectChanged fires. Its page panel goes with it (and whatever the window put there).
    ~TTalvaneIETab() override;

    TTalvaneIEPageControl* Owner() const { return owner_; }
    bool Selected() const;
    void SelectTab();
    QString Caption() const { return caption_; }
    // The title's text and hint.
    void SetCaption(const QString& caption);
    int Index() const;

    QWidget* PanelTab = nullptr;
    QWidget* PanelPage = nullptr;  // the window puts the tab's content here
    QLabel* LeftImage = nullptr;
    QLabel* MiddleImage = nullptr;
    QLabel* RightImage = nullptr;
    QLabel* ImageIcon = nullptr;   // 16 x 16; empty when the icon file could not be read
    QLabel* CloseButton = nullptr; // shown on the selected tab only
    TEllipsisLabel* TitleLabel = nullptr;

    // Browser state the hosting window keeps with the tab.
    bool BackEnabled = false;
    bool ForwardEnabled = false;
    int FeatureLeft = -1, FeatureTop = -1, FeatureWidth = -1, FeatureHeight = -1;
    bool FeatureResizable = false;
    bool FeaturesGiven = false;

    // A press on the tab (not a left press on the selected tab): button, modifiers, position
    // within the part pressed.
    std::function<void(TTalvaneIETab& sender, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y)>
        OnMouseDown;

    enum class TLook { Normal, Hover, Selected };
    TLook Look() const { return look_; }

private:
    friend class TTalvaneIEPageControl;
    TTalvaneIETab(TTalvaneIEPageControl* owner, const QString& caption, const QString& iconFile);
    void ShowLook(TLook look);
    void ArrangeParts();
    TTalvaneIEPageControl* owner_;
    QString caption_;
    TLook look_ = TLook::Normal;
};

class TTalvaneIEPageControl : public QWidget, public ISkinColorable {
    Q_OBJECT
public:
    enum TIEPicture {
        PictureSpaceTab,
        PictureCloseButtonNormal,
        PictureCloseButtonHover,
        PictureCloseButtonDown,
        PictureLeftNormal,
        PictureMiddleNormal,
        PictureRightNormal,
        PictureLeftHover,
        PictureMiddleHover,
        PictureRightHover,
        PictureLeftDown,
        PictureMiddleDown,
        PictureRightDown,
        ScrollLeftPictureNormal,
        ScrollLeftPictureHover,
        ScrollRightPictureNormal,
        ScrollRightPictureHover,
        TopNewPictureNormal,
        TopNewPictureHover,
        TopNewPictureDown,
    };
    static constexpr int kPictures = 20;
    static constexpr int kTopBarHeight = 34;

    // The shipped pictures (Images/Controls/IETab/...) are set at creation.
    explicit TTalvaneIEPageControl(QWidget* parent = nullptr);
    ~TTalvaneIEPageControl() override;

    // Appends (index -1) or inserts a tab and lays the strip out again. A missing or unreadable
    // icon file gives a tab without an icon.
    TTalvaneIETab* AddTab(const QString& caption, const QString& iconFile, int index = -1);
    const std::vector<TTalvaneIETab*>& Tabs() const { return tabs_; }
    TTalvaneIETab* SelectedTab() const { return selected_; }

    void SetPicture(TIEPicture which, const QImage& picture);
    const QImage& Picture(TIEPicture which) const { return pictures_[which]; }
    int LeftSpaceWidth() const { return leftSpaceWidth_; }
    int RightSpaceWidth() const { return rightSpaceWidth_; }
    void SetSpaceWidths(int left, int right);
    // Added to a tab's width to give the distance between tab starts.
    int OverlapHeight() const { return gap_; }
    void SetOverlapHeight(int value);
    int TabMinWidth() const { return minWidth_; }
    int TabMaxWidth() const { return maxWidth_; }
    void SetTabWidths(int minWidth, int maxWidth);
    int TopLeftWidth() const;
    int TopRightWidth() const;
    void SetTopLeftWidth(int value);
    void SetTopRightWidth(int value);
    QString TopNewHint() const;
    void SetTopNewHint(const QString& hint);
    int ScrollIndex() const { return scrollIndex_; }

    // The hosting window's own buttons go in these panels at the ends of the top bar.
    QWidget* PanelTopLeft() const { return topLeft_; }
    QWidget* PanelTopRight() const { return topRight_; }
    QWidget* TabArea() const { return tabArea_; }
    QWidget* PageArea() const { return pageArea_; }
    QLabel* NewTabButton() const { return newTab_; }
    QLabel* ScrollLeftButton() const { return scrollLeft_; }
    QLabel* ScrollRightButton() const { return scrollRight_; }
    const TIETabStripLayout& Layout() const { return layout_; }
    void LayoutTabs();

    // Tints every picture; the strip and its tabs show them again.
    void ApplySkinColor(TColor color) override;
    QString CopyRight() const;

    // The close button was released on the tab; canClose starts true, and the tab is freed
    // when it stays so.
    std::function<void(TTalvaneIEPageControl& sender, TTalvaneIETab& tab, bool& canClose)> OnIETabClosing;
    std::function<void(TTalvaneIEPageControl& sender)> OnSelectChanged;
    std::function<void(TTalvaneIEPageControl& sender)> OnTopNewClick;
    std::function<void(TTalvaneIEPageControl& sender)> OnTabDblClick;

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TTalvaneIETab;
    void UpdateSpaces();
    void ArrangeBars();
    void TabFreed(TTalvaneIETab* tab);
    void SelectTab(TTalvaneIETab* tab);
    void TabMouseDown(TTalvaneIETab* tab, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& at);
    void LeaveCheck(TTalvaneIETab* tab);
    TTalvaneIETab* TabOf(QObject* part) const;

    std::array<QImage, kPictures> pictures_;
    QWidget* topBar_;
    QWidget* topLeft_;
    QWidget* topRight_;
    QWidget* tabBar_;
    QWidget* tabArea_;
    QFrame* pageArea_;
    QLabel* topLeftFill_;
    QLabel* topRightFill_;
    QLabel* leftSpace_;
    QLabel* areaBack_;
    QLabel* rightSpace_;
    QLabel* newTab_;
    QLabel* scrollLeft_;
    QLabel* scrollRight_;
    std::vector<TTalvaneIETab*> tabs_;
    TTalvaneIETab* selected_ = nullptr;
    TIETabStripLayout layout_;
    int leftSpaceWidth_ = 4, rightSpaceWidth_ = 4;
    int gap_ = 1, minWidth_ = 80, maxWidth_ = 200;
    int topLeftWidth_ = 0, topRightWidth_ = 0;
    int scrollIndex_ = 0;
    int layoutDepth_ = 0;
    bool closing_ = false;  // the strip itself is going: its tabs leave without events
};

} // namespace talvane::ui

// Page controls of the skinned windows. TTalvanePageControl stacks its tabs as pictures in a
// column along its left side (overlapping by a few rows, each with its page's icon), with
// picture buttons that scroll the column when the tabs do not fit; TTalvaneNoBorderPageControl
// is a plain stack of pages covering the whole control. Pages are TTalvaneTabSheet widgets,
// translated by their object name (Name.Caption, Name.Hint). Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"
#include "ui/controls/TalvaneHint.h"
#include "ui/controls/TalvaneMultiLanguage.h"
#include "ui/controls/logic/TalvanePageLayout.h"

#include <QStackedWidget>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace talvane::ui {

class TTalvanePageHost;

// One page: a caption (the tab's hint), a hint and the index of its icon in the page
// control's image list (-1: none).
class TTalvaneTabSheet : public QWidget, public ILanguageTranslatable {
    Q_OBJECT
public:
    explicit TTalvaneTabSheet(QWidget* parent = nullptr);
    const QString& Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    const QString& Hint() const { return hint_; }
    void SetHint(const QString& hint);
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index);
    // Its place in its page control, -1 outside one.
    int PageIndex() const;
    TTalvanePageHost* PageControl() const;

    void TranslateLanguage(const TTalvaneMultiLanguage& translator, const platform::IniFile& file,
        const std::string& section) override;

private:
    void Changed();
    QString caption_, hint_;
    int imageIndex_ = -1;
};

// The pages of a page control, in a stack placed on the control's page rectangle.
class TTalvanePageHost : public QWidget {
    Q_OBJECT
public:
    int PageCount() const;
    TTalvaneTabSheet* Page(int index) const;
    int IndexOf(const TTalvaneTabSheet* page) const;
    TTalvaneTabSheet* AddPage(const QString& caption, int imageIndex = -1);
    // Takes the page; index -1 or past the end appends.
    void InsertPage(int index, TTalvaneTabSheet* page);
    void DeletePage(int index);
    // Takes the page off the control without freeing it: the caller owns it (nullptr when
    // there is no such page).
    TTalvaneTabSheet* TakePage(int index);
    int ActivePageIndex() const;
    TTalvaneTabSheet* ActivePage() const;
    QString CopyRight() const;

    // Where the pages lie, in the control's coordinates.
    virtual QRect PageRect() const = 0;

protected:
    explicit TTalvanePageHost(QWidget* parent);
    ~TTalvanePageHost() override;
    // Shows the page at once: the control's own choice, asking nobody.
    void ShowPage(int index);
    // Pages came, went or changed their caption or icon.
    virtual void PagesChanged() {}
    void PlacePages();
    void resizeEvent(QResizeEvent*) override;

private:
    friend class TTalvaneTabSheet;
    QStackedWidget* stack_;
};

class TTalvaneNoBorderPageControl : public TTalvanePageHost {
    Q_OBJECT
public:
    explicit TTalvaneNoBorderPageControl(QWidget* parent = nullptr);
    void SetActivePageIndex(int index) { ShowPage(index); }
    QRect PageRect() const override { return rect(); }
};

class TTalvanePageControl : public TTalvanePageHost, public ISkinColorable, public ILanguageTranslatable {
    Q_OBJECT
public:
    enum TPagePicture {
        TabPictureNormal,
        TabPictureActive,
        ScrollUPPictureDisabled,
        ScrollUPPictureNormal,
        ScrollUPPictureHover,
        ScrollDownPictureDisabled,
        ScrollDownPictureNormal,
        ScrollDownPictureHover,
    };
    static constexpr int kPictures = 8;

    // The shipped pictures (Images/Controls/PageControl/...) are set at creation.
    explicit TTalvanePageControl(QWidget* parent = nullptr);

    void SetPicture(TPagePicture which, const QImage& picture);
    const QImage& Picture(TPagePicture which) const { return pictures_[which]; }
    int OverlapHeight() const { return overlap_; }
    void SetOverlapHeight(int value);
    // Tab pictures drawn see-through (their top-left colour), and clicks on the see-through
    // overlap at a tab's bottom go to the tab below.
    bool ButtonImageTransparent() const { return transparent_; }
    void SetButtonImageTransparent(bool value);
    // The column behind the tabs is clear until a back colour is set.
    std::optional<TColor> BackColor() const { return backColor_; }
    void SetBackColor(TColor color);
    TColor BorderColor() const { return borderColor_; }
    void SetBorderColor(TColor color);
    // The icons of the pages (a page's ImageIndex picks one).
    void SetImages(std::vector<QImage> images);
    const std::vector<QImage>& Images() const { return images_; }

    // Asks OnTabChanging, then makes the page active with the active tab's look.
    void SelectPage(int index);
    std::function<void(TTalvanePageControl& sender, int newIndex, bool& allowChange)> OnTabChanging;

    int FirstTab() const { return firstTab_; }
    void LayoutTabs();
    const TPageColumnLayout& Layout() const { return layout_; }
    TTalvaneHoverImage* ScrollUpButton() const { return up_; }
    TTalvaneHoverImage* ScrollDownButton() const { return down_; }
    TTalvaneHoverImage* TabImage(int index) const;
    TTalvaneHoverImage* IconImage(int index) const;

    // Border colour tinted, the eight pictures tinted, tabs laid out again.
    void ApplySkinColor(TColor color) override;
    // The scroll buttons' hints from [TTalvanePageControl] (StrScrollUpHint, StrScrollDownHint,
    // "%d" standing for the number of pages).
    void TranslateLanguage(const TTalvaneMultiLanguage& translator, const platform::IniFile& file,
        const std::string& section) override;
    void SetScrollHintTexts(const QString& up, const QString& down);

    QRect PageRect() const override;

protected:
    void PagesChanged() override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Tab {
        TTalvaneHoverImage* tab;
        TTalvaneHoverImage* icon;
    };
    QImage Shown(const QImage& picture) const;
    void ApplyLooks();
    void SetButton(TTalvaneHoverImage* button, bool enabled, TPagePicture disabled, TPagePicture normal,
        TPagePicture hover, const QString& hint);
    int TabIndexOf(QObject* image) const;
    void ReleasedOnTab(int tab, const QPoint& atInTab);

    std::array<QImage, kPictures> pictures_;
    std::vector<QImage> images_;
    std::vector<Tab> tabs_;
    TTalvaneHoverImage* up_;
    TTalvaneHoverImage* down_;
    TPageColumnLayout layout_;
    int firstTab_ = 0;
    int overlap_ = 0;
    bool transparent_ = true;
    std::optional<TColor> backColor_;
    TColor borderColor_ = 0xCFA882;
    QString upHint_, downHint_;
    bool upEnabled_ = false, downEnabled_ = false;
};

} // namespace talvane::ui

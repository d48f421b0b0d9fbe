// The navigator: a stack of collapsible groups, one picture header bar per group, all bars
// stacked and only the active group's page (a scroll area) open between them. Clicking a bar
// opens its group. Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"
#include "ui/controls/TalvaneHint.h"
#include "ui/controls/logic/TalvanePageLayout.h"

#include <QLabel>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

namespace talvane::ui {

class TTalvaneNavigater;

// The header bar of one group: left, middle (stretched) and right pictures and a centred caption.
class TTalvaneNavBar : public QWidget {
    Q_OBJECT
public:
    explicit TTalvaneNavBar(TTalvaneNavigater* owner);  // 200 x 20

    bool GroupVisible() const { return groupVisible_; }
    void SetGroupVisible(bool value);
    const QString& GroupCaption() const { return caption_; }
    void SetCaption(const QString& caption);
    // The bar's pictures are taken from the navigator at the next layout unless loaded.
    bool PicturesLoaded() const { return picturesLoaded_; }
    void SetPicturesLoaded(bool value) { picturesLoaded_ = value; }
    int Tag() const { return tag_; }
    QLabel* CaptionLabel() const { return captionLabel_; }
    QLabel* LeftImage() const { return left_; }
    QLabel* MiddleImage() const { return middle_; }
    QLabel* RightImage() const { return right_; }
    QString CopyRight() const;

private:
    friend class TTalvaneNavigater;
    // 0 normal, 1 hover, 2 down.
    void ShowPictures(int look);
    void ArrangeImages();
    TTalvaneNavigater* owner_;
    QLabel* left_;
    QLabel* middle_;
    QLabel* right_;
    QLabel* captionLabel_;
    QString caption_;
    bool groupVisible_ = true;
    bool picturesLoaded_ = false;
    int tag_ = -1;
};

// The groups of a navigator: captions, their header bars and their pages.
class TTalvaneNavGroups {
public:
    explicit TTalvaneNavGroups(TTalvaneNavigater* navigater) : navigater_(navigater) {}
    TTalvaneNavGroups(const TTalvaneNavGroups&) = delete;
    TTalvaneNavGroups& operator=(const TTalvaneNavGroups&) = delete;

    int Count() const { return static_cast<int>(bars_.size()); }
    QString Get(int index) const;
    void Put(int index, const QString& caption);
    // The group's page (hidden while the group is closed).
    QScrollArea* GetObject(int index) const;
    // The widget inside the page that holds what the window puts in the group.
    QWidget* PageWidget(int index) const;
    TTalvaneNavBar* Bar(int index) const;
    int Add(const QString& caption);
    void Insert(int index, const QString& caption);
    void Delete(int index);
    void Clear();
    // The first group with that caption in any letter case, -1 when none.
    int IndexOf(const QString& caption) const;
    // Replaces the groups by one per caption.
    void Assign(const QStringList& captions);
    QStringList Captions() const;

private:
    TTalvaneNavigater* navigater_;
    std::vector<TTalvaneNavBar*> bars_;
    std::vector<QScrollArea*> pages_;
};

class TTalvaneNavigater : public QWidget, public ISkinColorable {
    Q_OBJECT
public:
    enum TNavPicture {
        NavBarNormalPictureLeft,
        NavBarNormalPictureMiddle,
        NavBarNormalPictureRight,
        NavBarHoverPictureLeft,
        NavBarHoverPictureMiddle,
        NavBarHoverPictureRight,
        NavBarDownPictureLeft,
        NavBarDownPictureMiddle,
        NavBarDownPictureRight,
    };
    static constexpr int kPictures = 9;

    // 185 x 200; the shipped pictures (Images/Controls/NavBar/...) are set at creation.
    explicit TTalvaneNavigater(QWidget* parent = nullptr);
    ~TTalvaneNavigater() override;

    // A normal picture lays the bars out again; hover and down pictures show at the next
    // pointer event.
    void SetPicture(TNavPicture which, const QImage& picture);
    const QImage& Picture(TNavPicture which) const { return pictures_[which]; }
    // Left and right bar pictures see-through (the colour of their outer top corner).
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value) { transparent_ = value; }

    TTalvaneNavGroups& Groups() { return groups_; }
    const TTalvaneNavGroups& Groups() const { return groups_; }
    void SetGroups(const QStringList& captions) { groups_.Assign(captions); }

    int ActiveGroupIndex() const { return active_; }
    // Kept within -1 (no group open) .. count - 1; the event fires also when nothing changed.
    void SetActiveGroupIndex(int value);
    std::function<void(TTalvaneNavigater& sender)> OnActiveGroupIndexChanged;

    std::vector<TTalvaneNavBar*> GetGroupObjects() const;
    void BeginUpdate() { updating_ = true; }
    void EndUpdate();
    bool Updating() const { return updating_; }

    // Tints the nine pictures; every bar takes them again.
    void ApplySkinColor(TColor color) override;
    void LayoutGroups();
    QString CopyRight() const;

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TTalvaneNavBar;
    friend class TTalvaneNavGroups;
    QImage BarPicture(int look, int part) const;
    std::array<QImage, kPictures> pictures_;
    TTalvaneNavGroups groups_;
    int active_ = 0;
    bool transparent_ = true;
    bool updating_ = false;
};

} // namespace talvane::ui

// What the contact list view and the contact tree view share: row styles, the fields of a
// contact row, its sort weight and name key, the row geometry with its hit rectangles, and
// the texts of captions and hints. Plain classes over QtCore; no widget. Main thread only.
#pragma once
#include "ui/controls/logic/TalvaneContactPresence.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QImage>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace talvane::ui {

// $00BBGGRR as the skin and settings files write colours.
using TColor = uint32_t;

enum TTalvaneContacterListItemStyle { lsBigHeadImage, lsMiddleHeadImage, lsSmallHeadImage, lsNoHeadImage };
enum TTalvaneContacterListItemCaptionStyle { csDisplayName, csLoginName, csDisplayNameAndLoginName };
enum TTalvaneContacterListItemIconButtonType { ltCamera, ltTel, ltMobile, ltEmail, ltSMS, ltHeadImage };
enum TTalvaneContacterTreeNodeIconButtonType { itCamera, itTel, itMobile, itEmail, itSMS, itHeadImage };

// The seven parts of a row that react to the pointer, in the order buttons take precedence.
enum TContactPart { cpHeadImage, cpCamera, cpTel, cpMobile, cpEmail, cpSMS, cpCaption };
constexpr int kContactParts = 7;
constexpr int kContactIcons = 5;   // camera, telephone, mobile, e-mail, SMS (cpCamera..cpSMS)

TTalvaneContacterListItemIconButtonType ListButtonType(TContactPart part);
TTalvaneContacterTreeNodeIconButtonType TreeButtonType(TContactPart part);

// Raises an event when it is assigned.
template <class Event, class... Args>
void Fire(const Event& event, Args&&... args)
{
    if (event)
        event(std::forward<Args>(args)...);
}

// Caption colours.
constexpr TColor kNoCaptionColor = 0xFFFFFF;   // CaptionColor when no flash colour is shown
constexpr TColor kMobileCaptionColor = 0x0000FF;
constexpr TColor kOfflineTextColor = 0x808080;
// The caption flash: three passes over these colours, one every 400 ms.
constexpr std::array<TColor, 6> kFlashColors { 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFFFF00, 0xFF0000, 0x0000FF };
constexpr int kFlashPasses = 3;
constexpr uint32_t kCaptionFlashStepMs = 400;
// The head-image animation: steps 2, 3, 2, 1, ... one every 300 ms.
constexpr uint32_t kImageFlashStepMs = 300;
constexpr uint32_t kHintDelayMs = 600;

// A rectangle given by its edges, right and bottom outside it (as the rows are measured).
inline QRect RectLTRB(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }

// The locale order of names, one per view. Keys made by one collator compare with each other.
class TContactCollator {
public:
    TContactCollator();
    explicit TContactCollator(const QLocale& locale);
    void SetLocale(const QLocale& locale);
    QLocale Locale() const { return collator_.locale(); }
    QCollatorSortKey Key(const QString& text) const { return collator_.sortKey(text); }
    int Compare(const QString& a, const QString& b) const { return collator_.compare(a, b); }
    // Changes whenever the order changes, so cached keys know they are stale.
    int Generation() const { return generation_; }

private:
    QCollator collator_;
    int generation_;
};

// Where a contact sorts among others: its weight, then its name.
struct TContactSortKey {
    int weight = 0;
    bool named = false;               // unnamed contacts follow named ones of the same weight
    std::optional<QCollatorSortKey> key;
};
// True when a sorts strictly before b (heavier first; then named before unnamed; then the
// locale's order of the names; equal keys do not sort before each other).
bool SortsBefore(const TContactSortKey& a, const TContactSortKey& b);

// The fields of one contact row, shared by the list view's items and the tree's persons.
class TTalvaneContact {
public:
    explicit TTalvaneContact(QString loginName);
    virtual ~TTalvaneContact();
    TTalvaneContact(const TTalvaneContact&) = delete;
    TTalvaneContact& operator=(const TTalvaneContact&) = delete;

    const QString& LoginName() const { return loginName_; }
    const QString& DisplayName() const { return displayName_; }
    const QString& Watchword() const { return watchword_; }
    TContactPresence LoginState() const { return loginState_; }
    QString LeaveMessage;

    // The contact's own head picture; empty means none. Setting copies the picture.
    const QImage& HeadImagePicture() const { return headImage_; }
    void SetHeadImagePicture(const QImage& picture) { headImage_ = picture.copy(); }

    bool HasCamera = false;
    bool HasTelephone = false;
    bool HasEmail = false;
    bool HasSMS = false;
    // The mobile phone also weighs in the order, so it has a setter.
    bool HasMobilePhone() const { return hasMobilePhone_; }
    void SetHasMobilePhone(bool value);
    bool HasIcon(TContactPart icon) const;

    QString HeadImageHint, CameraHint, TelephoneHint, MobilePhoneHint, EmailHint, SMSHint;
    const QString& HintOf(TContactPart part) const;

    // The caller's object (as a rule the user); never freed here.
    void* Data = nullptr;

    // Flash colour of the caption; kNoCaptionColor when none.
    TColor CaptionColor = kNoCaptionColor;
    int ImageFlashStep = 0;         // 0 still
    bool ImageFlashBlink = false;   // blink rather than jiggle
    bool CaptionFlashing() const { return captionFlash_ != 0; }
    bool ImageFlashing() const { return imageFlash_ != 0; }

    // Set the first time the contact is sorted; until then equal values still re-sort.
    bool Placed() const { return placed_; }

    // Heavier rows come first: online with a mobile phone 4, online 3, away 2, offline or hidden 1.
    int GetSortWeight() const;
    // The weight and name key now (the name key is cached per name and collator).
    TContactSortKey SortKey(const TContactCollator& collator) const;

    // Pointer state: the hit rectangle of each part (empty when the part is absent) and
    // whether the pointer is over it (the caption) or it is hot (the buttons).
    std::array<QRect, kContactParts> HitRects;
    std::array<bool, kContactParts> Hover {};
    bool AnyButtonHot() const;
    // The first hot button in precedence order, or nothing.
    std::optional<TContactPart> HotButton() const;
    void ClearPointerFlags() { Hover.fill(false); }

protected:
    void StoreDisplayName(QString name) { displayName_ = std::move(name); }
    void StoreWatchword(QString text) { watchword_ = std::move(text); }
    void StoreLoginState(TContactPresence s) { loginState_ = s; }
    void MarkPlaced() { placed_ = true; }
    // Called when the weight may have changed without a re-sort.
    virtual void SortWeightChanged() {}
    // Lets a setter see whether an event handler freed the contact.
    std::weak_ptr<int> Life() const { return life_; }
    // Gone from its view though not yet freed: a setter's handler sees it as freed.
    void EndLife() { life_.reset(); }

    uint64_t captionFlash_ = 0;   // ticker timers of the running flashes, 0 none
    uint64_t imageFlash_ = 0;

private:
    QString loginName_;
    QString displayName_;
    QString watchword_;
    TContactPresence loginState_ = TContactPresence::Offline;
    QImage headImage_;
    bool hasMobilePhone_ = false;
    bool placed_ = false;
    std::shared_ptr<int> life_;
    // Name key cache.
    mutable QString keyName_;
    mutable int keyGeneration_ = -1;
    mutable bool keyNamed_ = false;
    mutable std::optional<QCollatorSortKey> key_;
};

// The pointer at `at` over a row's buttons, in their order: the head image, then each icon
// the contact has (never a hidden contact's camera; with stopWithoutSMS the walk ends at a
// missing SMS icon). A button entered makes it the row's only hot part and is returned; each
// button left loses its flag and `left` is called.
std::optional<TContactPart> TrackButtons(TTalvaneContact& c, const std::array<QRect, kContactParts>& hit,
    const QPoint& at, bool stopWithoutSMS, const std::function<void(TContactPart)>& left);

// The text of a caption: the login name for csLoginName or without a display name.
QString ContactCaption(TTalvaneContacterListItemCaptionStyle style, const QString& loginName, const QString& displayName);

// Presence names in TContactPresence order (these are the client's defaults).
using TStateNames = std::array<QString, 4>;
TStateNames DefaultStateNames();

// The hint of a row: over the caption the login name with the away text or presence (a hidden
// contact reads as offline), then the display name and the signature on their own lines;
// over a button that button's hint.
QString ContactHintText(const TTalvaneContact& c, TContactPart part, const TStateNames& names);

// Which icons a view draws and which of its parts act as buttons.
struct TContactShowFlags {
    std::array<bool, kContactIcons> drawIcon { true, true, true, true, true };   // camera .. SMS
    bool headButton = true;
    std::array<bool, kContactIcons> iconButton { true, true, true, true, true };
};

// Row heights and picture sizes of the list styles.
int ListRowHeight(TTalvaneContacterListItemStyle style);
int ListHeadImageSize(TTalvaneContacterListItemStyle style);
int ListHeadFrameSize(TTalvaneContacterListItemStyle style);

// Where everything of one list row goes. Rectangles are in list-box client coordinates.
struct TListRowLayout {
    QRect headFrame;                  // frame square (jiggle offset included)
    QRect headImage;                  // picture square inside it
    QPoint captionOrigin;
    int textRight = 0;                // text is clipped here
    bool signatureOwnLine = false;
    QPoint signatureOrigin;           // only with signatureOwnLine
    std::array<QRect, kContactIcons> icons {};   // 16 x 16 where drawn, else empty
    std::array<QRect, kContactParts> hit {};     // what the pointer reacts to
};
// (dx, dy) of the head image for a jiggle step; blink hides the picture on odd steps.
QPoint JiggleOffset(int step);
bool HeadImageHidden(bool blink, int step);
TListRowLayout LayoutListRow(TTalvaneContacterListItemStyle style, const QRect& row, const TTalvaneContact& c,
    const TContactShowFlags& show);

// Tree geometry: fixed row height, indentation per level and the icon area.
constexpr int kTreeRowHeight = 22;
constexpr int kTreeIndent = 19;
struct TTreeRowInput {
    QRect row;                        // full row in tree client coordinates
    int level = 0;                    // 0 for root nodes
    bool person = true;
    bool showLine = true;
    bool showBranchImage = true;
    bool hasOwnPicture = false;       // an own head picture is used (it gets a frame)
    int captionWidth = 0, awayWidth = 0, signatureWidth = 0;   // text widths in pixels
};
struct TTreeRowLayout {
    int indentLeft = 0;               // L after the level indentation (lines and button use it)
    QRect picture;                    // 16 x 16 node picture, jiggle included; empty when none
    QRect headFrame;                  // 20 x 20 around an own picture
    int textLeft = 0;                 // L of the text step
    QRect text;                       // text rectangle
    int backgroundRight = 0;          // X of the selection shape
    int iconArea = 0;                 // 24 per drawn icon
    std::array<QRect, kContactIcons> icons {};
    std::array<QRect, kContactParts> hit {};
};
TTreeRowLayout LayoutTreeRow(const TTreeRowInput& in, const TTalvaneContact* person, const TContactShowFlags& show);

} // namespace talvane::ui

/*
 * Turns a contact's fields into its sort position, its texts and the rectangles of its row; it
 * draws nothing itself. For sorting, a collator builds name keys, each contact caches its own, and
 * SortsBefore compares the results. For a row, LayoutListRow or LayoutTreeRow returns fresh
 * geometry whose hit rectangles have the form TrackButtons expects, and TrackButtons then updates
 * the contact's Hover flags. The state that outlives a call is those flags, the contact's fields
 * with the key cache, and one generation counter shared by all collators.
 */
#include "ui/controls/TalvaneContacts.h"

#include <QLocale>

namespace talvane::ui {

// A switch rather than a cast, because the enums are ordered differently: cpHeadImage comes first
// among the parts, ltHeadImage last among the button types. The caption, which is no button, also
// falls to ltHeadImage.
TTalvaneContacterListItemIconButtonType ListButtonType(TContactPart part)
{
    switch (part) {
    case cpCamera: return ltCamera;
    case cpTel: return ltTel;
    case cpMobile: return ltMobile;
    case cpEmail: return ltEmail;
    case cpSMS: return ltSMS;
    default: return ltHeadImage;
    }
}

TTalvaneContacterTreeNodeIconButtonType TreeButtonType(TContactPart part)
{
    switch (part) {
    case cpCamera: return itCamera;
    case cpTel: return itTel;
    case cpMobile: return itMobile;
    case cpEmail: return itEmail;
    case cpSMS: return itSMS;
    default: return itHeadImage;
    }
}

namespace {
// One counter serves every collator, so two collators never carry the same number and a key cached
// for one is not reused with another. Numbers start at 1, so a contact's initial -1 matches none.
int NextGeneration()
{
    static int generation = 0;
    return ++generation;
}
} // namespace

TContactCollator::TContactCollator()
    : TContactCollator(QLocale())
{
}

TContactCollator::TContactCollator(const QLocale& locale)
    : collator_(locale)
    , generation_(NextGeneration())
{
    // The names' order is case-sensitive, as the users' own systems compare them.
    collator_.setCaseSensitivity(Qt::CaseSensitive);
}

void TContactCollator::SetLocale(const QLocale& locale)
{
    collator_.setLocale(locale);
    generation_ = NextGeneration();
}

bool SortsBefore(const TContactSortKey& a, const TContactSortKey& b)
{
    if (a.weight != b.weight)
        return a.weight > b.weight;
    if (a.named != b.named)
        return a.named;
    // With a key missing on either side the two count as equal: neither sorts before the other.
    if (!a.key || !b.key)
        return false;
    return a.key->compare(*b.key) < 0;
}

// The contact holds the one strong reference to life_; weak copies from Life() expire when it is
// destroyed or EndLife is called.
TTalvaneContact::TTalvaneContact(QString loginName)
    : loginName_(std::move(loginName))
    , life_(std::make_shared<int>(0))
{
}

TTalvaneContact::~TTalvaneContact() = default;

void TTalvaneContact::SetHasMobilePhone(bool value)
{
    if (value == hasMobilePhone_)
        return;
    // The weight is taken before and after the change because the phone counts only while online
    // (3 against 4). In any other state the flag changes without a call to SortWeightChanged.
    const int before = GetSortWeight();
    hasMobilePhone_ = value;
    if (GetSortWeight() != before)
        SortWeightChanged();
}

bool TTalvaneContact::HasIcon(TContactPart icon) const
{
    switch (icon) {
    case cpCamera: return HasCamera;
    case cpTel: return HasTelephone;
    case cpMobile: return hasMobilePhone_;
    case cpEmail: return HasEmail;
    case cpSMS: return HasSMS;
    default: return false;
    }
}

const QString& TTalvaneContact::HintOf(TContactPart part) const
{
    switch (part) {
    case cpHeadImage: return HeadImageHint;
    case cpCamera: return CameraHint;
    case cpTel: return TelephoneHint;
    case cpMobile: return MobilePhoneHint;
    case cpEmail: return EmailHint;
    default: return SMSHint;
    }
}

int TTalvaneContact::GetSortWeight() const
{
    switch (loginState_) {
    case TContactPresence::Online: return hasMobilePhone_ ? 4 : 3;
    case TContactPresence::Leave: return 2;
    case TContactPresence::Offline:
    case TContactPresence::Hidden: return 1;
    default: return 0;
    }
}

// The weight is computed afresh on every call; only the name part is cached. The login name is not
// part of the cache check because it has no setter. The cache compares the untrimmed display name,
// so adding a blank rebuilds the key, although the key itself is made from the trimmed text.
TContactSortKey TTalvaneContact::SortKey(const TContactCollator& collator) const
{
    // An unnamed contact sorts by its login name behind the named ones.
    if (keyGeneration_ != collator.Generation() || keyName_ != displayName_ || !key_) {
        keyName_ = displayName_;
        keyGeneration_ = collator.Generation();
        const QString trimmed = displayName_.trimmed();
        keyNamed_ = !trimmed.isEmpty();
        key_ = collator.Key(keyNamed_ ? trimmed : loginName_);
    }
    return TContactSortKey { GetSortWeight(), keyNamed_, key_ };
}

bool TTalvaneContact::AnyButtonHot() const
{
    for (int p = cpHeadImage; p <= cpSMS; ++p)
        if (Hover[p])
            return true;
    return false;
}

std::optional<TContactPart> TTalvaneContact::HotButton() const
{
    for (int p = cpHeadImage; p <= cpSMS; ++p)
        if (Hover[p])
            return static_cast<TContactPart>(p);
    return std::nullopt;
}

std::optional<TContactPart> TrackButtons(TTalvaneContact& c, const std::array<QRect, kContactParts>& hit,
    const QPoint& at, bool stopWithoutSMS, const std::function<void(TContactPart)>& left)
{
    // At most one button is entered per call. Nothing is returned either when the pointer stays on
    // a button that is already hot, so HotButton, not this result, tells what is hot now.
    for (TContactPart part : { cpHeadImage, cpCamera, cpTel, cpMobile, cpEmail, cpSMS }) {
        if (part == cpCamera && (!c.HasCamera || c.LoginState() == TContactPresence::Hidden))
            continue;
        if (part == cpSMS && !c.HasSMS && stopWithoutSMS)
            return std::nullopt;
        if (part != cpHeadImage && part != cpCamera && !c.HasIcon(part))
            continue;
        const bool inside = hit[part].contains(at);
        if (inside && !c.Hover[part]) {
            // Clearing every flag first, the caption's included, leaves the entered button as the
            // single hot part. Returning here ends the walk before later parts are looked at.
            c.ClearPointerFlags();
            c.Hover[part] = true;
            return part;
        }
        if (!inside && c.Hover[part]) {
            c.Hover[part] = false;
            // The flag is already down when the callback runs. The walk goes on using the contact
            // afterwards, so the callback must not free it.
            left(part);
        }
    }
    return std::nullopt;
}

QString ContactCaption(TTalvaneContacterListItemCaptionStyle style, const QString& loginName, const QString& displayName)
{
    // A display name of blanks alone counts as none. Otherwise it is used untrimmed: "Ann" with
    // login "ann1" gives "Ann<ann1>" in the combined style.
    if (style == csLoginName || displayName.trimmed().isEmpty())
        return loginName;
    if (style == csDisplayNameAndLoginName)
        return displayName + "<" + loginName + ">";
    return displayName;
}

TStateNames DefaultStateNames()
{
    return { QStringLiteral("离线"), QStringLiteral("在线"), QStringLiteral("离开"), QStringLiteral("隐身") };
}

QString ContactHintText(const TTalvaneContact& c, TContactPart part, const TStateNames& names)
{
    // Buttons return their own hint here, so the presence text below is built for the caption
    // alone. There the remainder by 3 folds index 3, the hidden state, onto index 0, the offline
    // name.
    if (part != cpCaption)
        return c.HintOf(part);
    // A hidden contact reads as offline.
    const QString state = c.LoginState() == TContactPresence::Leave ? c.LeaveMessage : names[static_cast<int>(c.LoginState()) % 3];
    QString text = c.LoginName() + "(" + state + ")";
    if (!c.DisplayName().trimmed().isEmpty())
        text += "\r\n" + c.DisplayName();
    if (!c.Watchword().trimmed().isEmpty())
        text += "\r\n" + c.Watchword();
    return text;
}

// Each height is 4 pixels above the head frame, the frame, and 3 below: 4 + 52 + 3 = 59, 4 + 28 +
// 3 = 35, 4 + 20 + 3 = 27. Change it together with ListHeadImageSize and the offsets in
// LayoutListRow.
int ListRowHeight(TTalvaneContacterListItemStyle style)
{
    switch (style) {
    case lsBigHeadImage: return 59;
    case lsMiddleHeadImage: return 35;
    default: return 27;
    }
}

int ListHeadImageSize(TTalvaneContacterListItemStyle style)
{
    switch (style) {
    case lsBigHeadImage: return 48;
    case lsMiddleHeadImage: return 24;
    default: return 16;
    }
}

int ListHeadFrameSize(TTalvaneContacterListItemStyle style) { return ListHeadImageSize(style) + 4; }

QPoint JiggleOffset(int step)
{
    switch (step) {
    case 1: return { -1, 1 };
    case 2: return { 0, -1 };
    case 3: return { 1, 1 };
    default: return { 0, 0 };
    }
}

// Over the steps 2, 3, 2, 1 the picture is shown and hidden in turn; at rest, step 0, it is shown.
bool HeadImageHidden(bool blink, int step) { return blink && step % 2 != 0; }

namespace {
constexpr int kIconSize = 16;

// Icon indexes: camera 0, telephone 1, mobile 2, e-mail 3, SMS 4.
constexpr int IconIndex(TContactPart p) { return static_cast<int>(p) - cpCamera; }

// Grows 16 pixels to 20. Icons stand 24 or 23 apart, so neighbouring hit areas never overlap.
QRect IconHit(const QRect& icon) { return icon.adjusted(-2, -2, 2, 2); }

bool ListDrawsIcon(const TTalvaneContact& c, TContactPart icon, const TContactShowFlags& show)
{
    if (!c.HasIcon(icon) || !show.drawIcon[IconIndex(icon)])
        return false;
    // The camera only of contacts that can answer it.
    return icon != cpCamera || InOnlineGroup(c.LoginState());
}

// Runs last in both layouts, since it empties hit rectangles already set. The icon rectangles
// stay, so such an icon still has its place but does not react to the pointer.
void EmptyDisabledButtons(std::array<QRect, kContactParts>& hit, const TContactShowFlags& show)
{
    if (!show.headButton)
        hit[cpHeadImage] = QRect();
    for (int i = 0; i < kContactIcons; ++i)
        if (!show.iconButton[i])
            hit[cpCamera + i] = QRect();
}
} // namespace

TListRowLayout LayoutListRow(TTalvaneContacterListItemStyle style, const QRect& row, const TTalvaneContact& c,
    const TContactShowFlags& show)
{
    TListRowLayout out;
    // R and B lie one past the row's last pixel; QRect's own right() and bottom() would be one
    // less.
    const int L = row.left(), T = row.top(), R = row.left() + row.width(), B = row.top() + row.height();
    // A blinking picture stays in place; only the jiggle moves it, and the head's hit area moves
    // along.
    const QPoint d = c.ImageFlashBlink ? QPoint() : JiggleOffset(c.ImageFlashStep);
    const int frame = ListHeadFrameSize(style), image = ListHeadImageSize(style);
    out.headFrame = QRect(L + 3 + d.x(), T + 4 + d.y(), frame, frame);
    out.headImage = QRect(L + 5 + d.x(), T + 6 + d.y(), image, image);
    out.hit[cpHeadImage] = out.headFrame;

    int drawn = 0;
    if (style == lsBigHeadImage) {
        out.captionOrigin = QPoint(L + 60, T + 5);
        out.signatureOwnLine = true;
        out.signatureOrigin = QPoint(L + 60, T + 22);
        out.textRight = R - 3;
        // Left to right under the text.
        int x = L + 64;
        for (TContactPart icon : { cpCamera, cpSMS, cpEmail, cpMobile, cpTel }) {
            if (!ListDrawsIcon(c, icon, show))
                continue;
            out.icons[IconIndex(icon)] = QRect(x, T + 39, kIconSize, kIconSize);
            x += 24;
        }
    } else {
        const bool small = style != lsMiddleHeadImage;
        out.captionOrigin = small ? QPoint(L + 27, T + 8) : QPoint(L + 35, T + 12);
        const int y = T + (small ? 6 : 9);
        // Right to left at the row's end; in the small rows the SMS icon sits a pixel closer.
        int x = R - 24;
        bool first = true;
        for (TContactPart icon : { cpTel, cpMobile, cpEmail, cpSMS, cpCamera }) {
            if (!ListDrawsIcon(c, icon, show))
                continue;
            // The first icon drawn stays at R - 24 whichever it is, so the shorter step applies
            // only when the SMS icon has another to its right.
            if (!first)
                x -= (small && icon == cpSMS) ? 23 : 24;
            first = false;
            out.icons[IconIndex(icon)] = QRect(x, y, kIconSize, kIconSize);
        }
        for (const QRect& r : out.icons)
            if (!r.isEmpty())
                ++drawn;
        // With R = 200 and two icons the text ends at 200 - 3 - 48 - 4 = 145, left of the second
        // icon at 152 and its hit area from 150.
        out.textRight = R - 3 - 24 * drawn - 4;
    }
    for (int i = 0; i < kContactIcons; ++i)
        if (!out.icons[i].isEmpty())
            out.hit[cpCamera + i] = IconHit(out.icons[i]);
    // In big rows the caption area covers the name and signature lines and ends at T + 35, above
    // the icons' hit areas, which begin at T + 37.
    out.hit[cpCaption] = RectLTRB(out.captionOrigin.x(), T, out.textRight, style == lsBigHeadImage ? T + 35 : B);
    EmptyDisabledButtons(out.hit, show);
    return out;
}

TTreeRowLayout LayoutTreeRow(const TTreeRowInput& in, const TTalvaneContact* person, const TContactShowFlags& show)
{
    TTreeRowLayout out;
    const int T = in.row.top(), B = in.row.top() + in.row.height();
    // This is the row's right edge, not its width; the two agree only when the row starts at 0.
    const int width = in.row.left() + in.row.width();
    int L = in.row.left() + in.level * kTreeIndent;
    // Stored before the indentation may be dropped below, so it always reflects the level.
    out.indentLeft = L;
    // Without lines and branch pictures the indentation is dropped.
    if (!in.showLine && !in.showBranchImage)
        L = in.row.left() + (in.person ? 8 : -5);

    if (in.person && person) {
        // Right-aligned icons; the camera only for contacts that can answer it.
        int n = 0;
        for (TContactPart icon : { cpTel, cpMobile, cpEmail, cpSMS, cpCamera }) {
            if (!person->HasIcon(icon))
                continue;
            if (icon == cpCamera && !InOnlineGroup(person->LoginState()))
                continue;
            // Counted from the right edge over drawn icons only, so a missing icon leaves no gap.
            // With the edge at 200 the first sits at 180, the second at 156.
            out.icons[IconIndex(icon)] = QRect(width - 20 - 24 * n, T + (in.row.height() - kIconSize) / 2, kIconSize, kIconSize);
            out.hit[cpCamera + IconIndex(icon)] = IconHit(out.icons[IconIndex(icon)]);
            ++n;
        }
        out.iconArea = 24 * n;
    }

    if (in.person || in.showBranchImage) {
        L += in.showBranchImage ? 20 : 8;
        QPoint d;
        if (in.person && person && !person->ImageFlashBlink)
            d = JiggleOffset(person->ImageFlashStep);
        // In a 22-pixel row the picture starts at T + 3 and its frame at T + 1, which leaves one
        // pixel above and below for the jiggle.
        out.picture = QRect(L + d.x(), T + (in.row.height() - kIconSize) / 2 + d.y(), kIconSize, kIconSize);
        if (in.person) {
            out.headFrame = out.picture.adjusted(-2, -2, 2, 2);
            out.hit[cpHeadImage] = out.headFrame;
        }
    }

    L += 20;
    out.textLeft = L;
    const int widths = in.captionWidth + in.awayWidth + in.signatureWidth;
    int textRight = L + widths + 4;
    // With the edge at 200, two icons and L = 59, a text width of 100 would end at 163; that
    // reaches 152, so it is cut to 147. A width of 50 ends at 113 and stays.
    if (textRight >= width - out.iconArea)
        textRight = width - out.iconArea - 5;
    out.text = RectLTRB(L + 3, T, textRight, B);
    out.backgroundRight = std::min(L + widths + 5, width - out.iconArea - 1);
    // Branches get no caption area, and no head or icon area above, so all their hit rectangles
    // stay empty.
    if (in.person)
        out.hit[cpCaption] = out.text;
    EmptyDisabledButtons(out.hit, show);
    return out;
}

} // namespace talvane::ui

/*
 * Shows a person's details as a small card of read-only fields, in which an empty detail shows its
 * caption instead. SetCard, and LoadLanguage when captions or font differ from those last shown,
 * run Show, which fills the fields, styles the company and e-mail as links where an address can be
 * opened, and calls Arrange; Arrange places the rows and ends in FitEmail. The captions are shared
 * by the cards, and a generation number tells a card that its own are out of date. Clicks on the
 * two links come in through eventFilter.
 */
#include "ui/controls/TalvaneUserCard.h"

#include "ui/controls/logic/TalvaneAddressRules.h"
#include "ui/controls/logic/TalvaneTextFit.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/TalvaneUIShared.h"

#include "platform/IniFile.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace talvane::ui {

namespace {

// Red is the low byte: 0x9B3D26 is red 0x26, green 0x3D, blue 0x9B.
constexpr TColor kTextColor = 0x9B3D26;
constexpr TColor kLinkColor = 0xFF0000;  // blue

TUserCardCaptions& SharedCaptions()
{
    static TUserCardCaptions captions;
    return captions;
}

// Goes up whenever a shared caption changes.
uint64_t& CaptionsGeneration()
{
    static uint64_t generation = 1;
    return generation;
}

QString Value(const std::string& value, const QString& caption)
{
    // A value of blanks counts as empty, but other text is returned untrimmed.
    const QString v = QString::fromStdString(value).trimmed();
    return v.isEmpty() ? caption : QString::fromStdString(value);
}

void SetColor(QLineEdit* edit, TColor color)
{
    QPalette p = edit->palette();
    p.setColor(QPalette::Text, ToQColor(color));
    p.setColor(QPalette::Base, Qt::white);
    edit->setPalette(p);
}

} // namespace

const TUserCardCaptions& TTalvaneUserCard::Captions()
{
    return SharedCaptions();
}

TTalvaneUserCard::TTalvaneUserCard(QWidget* parent)
    : TTalvaneRoundBorderPanel(parent)
{
    AssertUiThread();
    // The fields do not exist yet; Arrange is not run by this, as a hidden widget gets its resize
    // event when it is first shown.
    resize(186, 122);
    trueName_ = Edit(11, true);
    branch_ = Edit(9, false);
    duty_ = Edit(9, false);
    duty_->setAlignment(Qt::AlignRight);
    company_ = Edit(9, false);
    tel_ = Edit(9, false);
    mobile_ = Edit(9, false);
    email_ = Edit(9, false);
    for (QLabel** label : {&telLabel_, &mobileLabel_, &emailLabel_}) {
        *label = new QLabel(this);
        (*label)->setAttribute(Qt::WA_TranslucentBackground);
    }
    // The line edits handle mouse events themselves, so the card watches their releases through a
    // filter.
    company_->installEventFilter(this);
    email_->installEventFilter(this);
    Show();
}

QLineEdit* TTalvaneUserCard::Edit(int size, bool bold)
{
    auto* edit = new QLineEdit(this);
    edit->setReadOnly(true);
    edit->setFrame(false);
    edit->setTextMargins(0, 0, 0, 0);
    edit->setContentsMargins(0, 0, 0, 0);
    QFont f = font();
    f.setPointSize(size);
    f.setBold(bold);
    edit->setFont(f);
    SetColor(edit, kTextColor);
    return edit;
}

void TTalvaneUserCard::SetCard(const std::optional<TUserCardData>& card)
{
    card_ = card;
    Show();
}

void TTalvaneUserCard::LoadLanguage(const std::string& fileName)
{
    LoadLanguage(*platform::SharedIniFile(fileName));
}

void TTalvaneUserCard::LoadLanguage(const platform::IniFile& file)
{
    TUserCardCaptions& c = SharedCaptions();
    const char* section = "TalvaneUserCard";
    bool changed = false;
    const auto read = [&](const char* key, QString& caption) {
        // A key the file lacks leaves its caption alone.
        if (const std::string* value = file.Find(section, key)) {
            QString text = LanguageDisplayText(*value);
            if (text != caption) {
                caption = std::move(text);
                changed = true;
            }
        }
    };
    read("TrueName", c.TrueName);
    read("Branch", c.Branch);
    read("Duty", c.Duty);
    read("Company", c.Company);
    read("Tel", c.Tel);
    read("Mobile", c.Mobile);
    read("Email", c.Email);
    if (changed)
        ++CaptionsGeneration();
    // Another card may have loaded the same file first: it raised the generation from 1 to 2, this
    // one finds the texts unchanged, but its own 1 differs from 2 and it redraws.
    if (shownCaptions_ != CaptionsGeneration() || shownFont_ != font())
        Show();
}

void TTalvaneUserCard::TranslateLanguage(const TTalvaneMultiLanguage&, const platform::IniFile& file, const std::string&)
{
    LoadLanguage(file);
}

void TTalvaneUserCard::ApplySkinColor(TColor color)
{
    TTalvaneRoundBorderPanel::ApplySkinColor(color);
    separator_ = TintColor(separator_, color);
    update();
}

void TTalvaneUserCard::Link(QLineEdit* edit, const QString& address, const QString& hint)
{
    QFont f = edit->font();
    f.setUnderline(!address.isEmpty());
    edit->setFont(f);
    SetColor(edit, address.isEmpty() ? kTextColor : kLinkColor);
    edit->setCursor(address.isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
    edit->setToolTip(hint);
}

void TTalvaneUserCard::Show()
{
    const TUserCardCaptions& c = SharedCaptions();
    telLabel_->setText(c.Tel + ":");
    mobileLabel_->setText(c.Mobile + ":");
    emailLabel_->setText(c.Email + ":");
    for (QLabel* label : {telLabel_, mobileLabel_, emailLabel_}) {
        QFont f = font();
        f.setPointSize(9);
        label->setFont(f);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, ToQColor(kTextColor));
        label->setPalette(p);
    }
    // With no card set, empty details turn into captions in the fields.
    const TUserCardData none;
    const TUserCardData& d = card_ ? *card_ : none;
    trueName_->setText(Value(d.TrueName, c.TrueName));
    branch_->setText(Value(d.Branch, c.Branch));
    duty_->setText(Value(d.Duty, c.Duty));
    company_->setText(Value(d.Company, c.Company));
    tel_->setText(Value(d.Tel, c.Tel));
    mobile_->setText(Value(d.Mobile, c.Mobile));
    // Kept in full, as FitEmail may put a shortened text in the field.
    emailText_ = Value(d.Email, c.Email);
    email_->setText(emailText_);
    for (QLineEdit* edit : {trueName_, branch_, duty_, company_, tel_, mobile_, email_}) edit->setCursorPosition(0);

    companyAddress_ = QString::fromStdString(WebAddressToOpen(d.URL));
    Link(company_, companyAddress_, companyAddress_.isEmpty() ? QString() : QString::fromStdString(d.URL).trimmed());
    emailAddress_ = QString::fromStdString(MailAddressToOpen(d.Email));
    Link(email_, emailAddress_, QString());
    // After both Link calls, since they set the e-mail font that FitEmail measures with. The
    // stamps below let LoadLanguage skip a redraw that would change nothing.
    Arrange();
    shownCaptions_ = CaptionsGeneration();
    shownFont_ = font();
}

void TTalvaneUserCard::Arrange()
{
    const int W = width();
    trueName_->setGeometry(5, 5, W - 10, 16);
    // At a width of 186 half is 85: the branch starts at 5, the duty at 95.
    const int half = (W - 15) / 2;
    branch_->setGeometry(5, 27, half, 14);
    duty_->setGeometry(5 + half + 5, 27, half, 14);
    company_->setGeometry(5, 48, W - 10, 14);
    const QLabel* labels[] = {telLabel_, mobileLabel_, emailLabel_};
    QLineEdit* edits[] = {tel_, mobile_, email_};
    const int tops[] = {66, 84, 102};
    for (int i = 0; i < 3; ++i) {
        const int textWidth = labels[i]->fontMetrics().horizontalAdvance(labels[i]->text());
        const_cast<QLabel*>(labels[i])->setGeometry(5, tops[i], std::max(textWidth, 20), 14);
        // The value starts 10 pixels after the caption's text and reaches to 5 from the edge.
        const int left = textWidth + 10;
        // A caption 30 wide on a card of 186 puts the value at 40 with a width of 141; on a very
        // narrow card the width stops at 0.
        edits[i]->setGeometry(left, tops[i], std::max(W - 5 - left, 0), 14);
    }
    // Last, because the room is worked out from the geometry just set.
    FitEmail();
}

void TTalvaneUserCard::FitEmail()
{
    // The room a line edit shows its text in from its start: 2 pixels each side. (The font's
    // smallest bearings belong to glyphs an address never has: counting them cut addresses that
    // fit.)
    const QFontMetrics fm = email_->fontMetrics();
    const QMargins margins = email_->textMargins();
    const int room = email_->contentsRect().width() - margins.left() - margins.right() - 2 * 2;
    // Cut from the full text, not from what the field shows, so a wider card brings the rest back.
    const QString shown = QString::fromStdString(ElideEnd(emailText_.toStdString(), room,
        [&fm](const std::string& text) { return fm.horizontalAdvance(QString::fromStdString(text)); }));
    // setText drops the selection, so an unchanged text is left alone.
    if (email_->text() != shown) {
        email_->setText(shown);
        email_->setCursorPosition(0);
    }
    email_->setToolTip(shown == emailText_ ? QString() : emailText_);
}

void TTalvaneUserCard::resizeEvent(QResizeEvent* e)
{
    TTalvaneRoundBorderPanel::resizeEvent(e);
    Arrange();
}

void TTalvaneUserCard::paintEvent(QPaintEvent* e)
{
    TTalvaneRoundBorderPanel::paintEvent(e);
    QPainter p(this);
    p.setPen(ToQColor(separator_));
    // x runs from 5 to width - 6, which leaves 5 pixels free at both ends.
    p.drawLine(5, 42, width() - 6, 42);
}

bool TTalvaneUserCard::eventFilter(QObject* watched, QEvent* event)
{
    // The type is checked before the cast, since other events are not QMouseEvents.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == company_ && !companyAddress_.isEmpty()) OpenAddress(companyAddress_);
        if (watched == email_ && !emailAddress_.isEmpty()) OpenAddress(emailAddress_);
    }
    return TTalvaneRoundBorderPanel::eventFilter(watched, event);
}

} // namespace talvane::ui

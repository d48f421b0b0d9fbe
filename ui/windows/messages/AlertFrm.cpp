/*
 * Builds and runs the small alert windows. A base form puts itself in a shared registry, paints
 * its gradient into an image, and has a timer pass elapsed time to a slide object whose left
 * offset moves the window; when the slide is done the form closes and so deletes itself. One
 * derived form shows a notice and starts from its own constructor. The other shows a contact and
 * has to be filled by SetUser before SetOffline, which starts it. The free functions at the end
 * check the host's state and create the forms, keeping no pointer to them.
 */
#include "ui/windows/messages/AlertFrm.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "platform/Log.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneContactPainting.h"
#include "ui/controls/TalvaneMultiLanguage.h"
#include "ui/controls/TalvaneOpenWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace talvane::windows {

namespace {

// The registry shared by the forms and CloseAllAlerts, built on first use. Its size decides how
// high the next alert stands, so a form has to be in it exactly as long as it exists.
ui::TOpenWindows<TAlertForm>& Alerts()
{
    static ui::TOpenWindows<TAlertForm> alerts("alerts", "");
    return alerts;
}

QString AlertQ(const std::string& s) { return QString::fromStdString(s); }

ui::TTalvaneSpeedButton* SpeedButton(QWidget* parent, const char* name, const QString& text, const QRect& at)
{
    auto* b = new ui::TTalvaneSpeedButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setGeometry(at);
    return b;
}

} // namespace

// ---- TAlertForm ----

TAlertForm::TAlertForm(QWidget* owner, const QSize& clientSize)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      startColor_(ui::clWhite), endColor_(ui::RGBColor(160, 160, 164))
{
    // close() is what frees an alert: nobody keeps the pointer made with new, so without this
    // attribute finished alerts would pile up under their owner.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(clientSize);
    // Added before Start runs, so the count Start hands to AlertStartSpot already includes this
    // alert.
    Alerts().Add(this);
    // During base construction this virtual call reaches only TAlertForm's version. The derived
    // constructors therefore call ApplySkinColor again once their buttons exist.
    ApplySkinColor(ui::MainFormLook().UIMainColor.value_or(0));
    timer_.setInterval(kAlertStepMs);
    connect(&timer_, &QTimer::timeout, this, &TAlertForm::Step);
}

TAlertForm::~TAlertForm()
{
    Alerts().Remove(this);
}

const std::vector<TAlertForm*>& TAlertForm::AlertForms() { return Alerts().All(); }

std::string TAlertForm::LanguageFile() const
{
    return MainLanguageFile();
}

// Reads the work area once and keeps it in area_, so the whole slide uses the same coordinates.
// The spot and the slide count from the area's corner, which is why area_.left() and area_.top()
// are added for the screen position.
void TAlertForm::Start()
{
    area_ = MessageWindowsWorkArea();
    const TAlertSpot spot = AlertStartSpot(area_.width(), area_.height(), height(), int(Alerts().size()));
    slide_ = std::make_unique<TAlertSlide>(area_.width(), width(), spot.Left);
    move(area_.left() + spot.Left, area_.top() + spot.Top);
    PaintGradient();
    show();
    platform::Log(platform::LogLevel::Info, "alerts", "alert shown: " + windowTitle().toStdString());
    // Set just before the timer starts; left at 0, the first Step would take the whole tick count
    // as elapsed time and run the slide far ahead.
    lastStep_ = platform::GetTickCount64();
    timer_.start();
}

// Passes on the time really elapsed rather than a fixed 10 ms, so a late timer does not slow the
// slide. Only the left edge moves: y() is kept, and an alert does not sink when one below it
// closes.
void TAlertForm::Step()
{
    if (!slide_)
        return;
    const platform::Tick now = platform::GetTickCount64();
    slide_->Advance(platform::TickDiff(now, lastStep_));
    lastStep_ = now;
    move(area_.left() + slide_->Left(), y());
    if (slide_->Phase() == TAlertSlide::TPhase::Done) {
        // The timer stops and the slide goes before close(), so a further Step or SlideOut finds
        // no slide and does nothing.
        timer_.stop();
        slide_.reset();
        platform::Log(platform::LogLevel::Info, "alerts", "alert closed: " + windowTitle().toStdString());
        close();
    }
}

void TAlertForm::SlideOut()
{
    if (slide_)
        slide_->SlideOutByHand();
}

void TAlertForm::ApplySkinColor(ui::TColor color)
{
    startColor_ = ui::TintColor(ui::clWhite, color);
    endColor_ = ui::TintColor(ui::RGBColor(160, 160, 164), color);
    PaintGradient();
}

void TAlertForm::resizeEvent(QResizeEvent*) { PaintGradient(); }

void TAlertForm::PaintGradient()
{
    // An image without pixels has no first row to write to, so an empty size leaves the old
    // background.
    if (width() <= 0 || height() <= 0)
        return;
    // One row computed, the others copied from it.
    background_ = QImage(size(), QImage::Format_RGB32);
    const QColor s = ui::ToQColor(startColor_), e = ui::ToQColor(endColor_);
    auto* first = reinterpret_cast<QRgb*>(background_.scanLine(0));
    const int w = width();
    // Integer steps from the start colour towards the end colour, which is never quite reached.
    // With red from 255 to 160 over 195 pixels, column 194 gets 255 - 94 = 161.
    for (int x = 0; x < w; ++x)
        first[x] = qRgb(s.red() + x * (e.red() - s.red()) / w, s.green() + x * (e.green() - s.green()) / w,
            s.blue() + x * (e.blue() - s.blue()) / w);
    for (int y = 1; y < height(); ++y)
        std::copy(first, first + w, reinterpret_cast<QRgb*>(background_.scanLine(y)));
    QPainter p(&background_);
    p.setPen(QColor(119, 119, 119));
    // A one pixel pen draws a rectangle one pixel wider and higher than its size, so the minus 1
    // keeps the right and bottom border inside the image.
    p.drawRect(0, 0, w - 1, height() - 1);
    update();
}

void TAlertForm::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, background_);
}

// ---- TNotifyAlertForm ----

TNotifyAlertForm::TNotifyAlertForm(QWidget* owner, const std::string& text)
    : TAlertForm(owner, QSize(195, 88))
{
    setObjectName(QStringLiteral("NotifyAlertForm"));
    setWindowTitle(QStringLiteral("提示 "));
    imgIcon = new QLabel(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setGeometry(10, 22, 32, 32);
    imgIcon->setPixmap(QPixmap(AlertQ(GetProgramFolder() + "Images/Info.png")).scaled(32, 32, Qt::KeepAspectRatio));
    lblMsg = new QLabel(QStringLiteral("消息内容"), this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    lblMsg->setWordWrap(true);
    lblMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblMsg->setGeometry(46, 22, 145, 47);
    lblMsg->setText(AlertQ(text));
    spbClose = SpeedButton(this, "spbClose", QStringLiteral("×"), QRect(172, 3, 18, 18));
    spbClose->setToolTip(QStringLiteral("关闭"));
    connect(spbClose, &QAbstractButton::clicked, this, &TAlertForm::SlideOut);
    ui::TTalvaneMultiLanguage translator(this);
    translator.LoadLanguage(LanguageFile());
    ApplySkinColor(ui::MainFormLook().UIMainColor.value_or(0));
    // Last, because Start shows the window: texts, language and colours have to be in place by
    // then.
    Start();
}

void TNotifyAlertForm::ApplySkinColor(ui::TColor color)
{
    TAlertForm::ApplySkinColor(color);
    // The button pointer is null until the constructor has created it.
    if (spbClose)
        spbClose->ApplySkinColor(color);
}

// ---- TOnlineOfflineAlertForm ----

std::vector<std::string> TOnlineOfflineAlertForm::TextKeys() { return { "StrOnline", "StrOffline" }; }

// Builds the widgets with placeholder texts and does not start the slide: the contact is not known
// yet. The window stays hidden until SetOffline.
TOnlineOfflineAlertForm::TOnlineOfflineAlertForm(QWidget* owner)
    : TAlertForm(owner, QSize(195, 88))
{
    setObjectName(QStringLiteral("OnlineOfflineAlertForm"));
    auto* headBack = new QFrame(this);
    headBack->setObjectName(QStringLiteral("shpHeadBack"));
    headBack->setGeometry(8, 18, 52, 52);
    headBack->setStyleSheet(QStringLiteral("background: white; border: 1px solid #8C9CB4;"));
    ImgHeadImage = new QLabel(this);
    ImgHeadImage->setObjectName(QStringLiteral("ImgHeadImage"));
    ImgHeadImage->setGeometry(10, 20, 48, 48);
    ImgHeadImage->setScaledContents(true);
    spbUserName = SpeedButton(this, "spbUserName", QStringLiteral("登录名（呢称）"), QRect(66, 18, 124, 18));
    lblMsg = new QLabel(QStringLiteral("刚刚上线/下线"), this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    lblMsg->setGeometry(68, 38, 120, 16);
    lblWatchword = new QLabel(QStringLiteral("个性签名"), this);
    lblWatchword->setObjectName(QStringLiteral("lblWatchword"));
    lblWatchword->setGeometry(68, 56, 120, 14);
    QPalette grey = lblWatchword->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    lblWatchword->setPalette(grey);
    spbSet = SpeedButton(this, "spbSet", QStringLiteral("设置"), QRect(136, 2, 36, 16));
    spbClose = SpeedButton(this, "spbClose", QStringLiteral("×"), QRect(174, 2, 16, 16));
    spbSet->setToolTip(QStringLiteral("设置"));
    spbClose->setToolTip(QStringLiteral("关闭"));
    connect(spbClose, &QAbstractButton::clicked, this, &TAlertForm::SlideOut);
    connect(spbSet, &QAbstractButton::clicked, this, [this] {
        // SlideOut only begins the leaving and deletes nothing, so login_ is still valid for the
        // host's callback. An unset callback leaves just the slide out.
        SlideOut();
        if (auto& show = MessageWindowsHost().ShowUserInformation)
            show(login_);
    });
    connect(spbUserName, &QAbstractButton::clicked, this, [this] {
        SlideOut();
        if (auto& open = MessageWindowsHost().OpenTalkingForm)
            open(login_);
    });
    ui::TTalvaneMultiLanguage translator(this);
    const std::string file = LanguageFile();
    translator.LoadLanguage(file);
    strOnline_ = AlertQ(WindowText(file, "TOnlineOfflineAlertForm", "StrOnline", "刚刚上线"));
    strOffline_ = AlertQ(WindowText(file, "TOnlineOfflineAlertForm", "StrOffline", "刚刚下线"));
    ApplySkinColor(ui::MainFormLook().UIMainColor.value_or(0));
}

void TOnlineOfflineAlertForm::ApplySkinColor(ui::TColor color)
{
    TAlertForm::ApplySkinColor(color);
    for (ui::TTalvaneSpeedButton* b : { spbSet, spbClose, spbUserName })
        if (b)
            b->ApplySkinColor(color);
}

// The first round can lengthen the text; later ones shorten it by one character. With one unit per
// character and room 6, "abcdefgh" becomes "abcdefg...", then loses a letter a round down to
// "abc...". It ends at "..." at the latest, being under 4 characters, even if that is still too
// wide.
QString ShortenToFit(QString text, int room, const std::function<int(const QString&)>& width)
{
    while (width(text) > room && text.size() >= 4) {
        if (text.endsWith(QStringLiteral("...")))
            text.chop(3);
        text.chop(1);
        text += QStringLiteral("...");
    }
    return text;
}

void TOnlineOfflineAlertForm::SetUser(const TTalvaneUser& user)
{
    login_ = user.LoginName;
    const bool away = user.LoginState == stOffline || user.LoginState == stHidden;
    // The label does not own its movie, so the old one is detached first and then deleted;
    // otherwise it would live on as a child of the label until the alert closes.
    if (QMovie* old = ImgHeadImage->movie()) {
        ImgHeadImage->setMovie(nullptr);
        old->deleteLater();
    }
    QImage head;
    const std::string file = user.GetHeadImageFileName();
    const bool exists = !file.empty() && QFileInfo::exists(AlertQ(file));
    // A GIF head moves while its user is on, when the setting says so, as in the chat window.
    auto& gifs = MessageWindowsHost().ShowGIFHeads;
    if (exists && !away && user.HeadImageFileType == 1 && gifs && gifs()) {
        auto* movie = new QMovie(AlertQ(file), QByteArray(), ImgHeadImage);
        // A single-frame GIF goes on to the still picture path. A frame count of 0 means the
        // format cannot tell, and is played as a movie.
        if (movie->isValid() && movie->frameCount() != 1) {
            movie->setScaledSize(ImgHeadImage->size());
            ImgHeadImage->setMovie(movie);
            movie->start();
            return SetUserTexts(user);
        }
        delete movie;
    }
    if (exists)
        head = ui::ReadHeadPicture(file);
    // Covers both a missing file and one that could not be read.
    if (head.isNull())
        head.load(AlertQ(GetProgramFolder() + "Images/Small/DefaultHeadImage_48.bmp"));
    if (!head.isNull() && away) {
        head = head.convertToFormat(QImage::Format_RGB32);
        ui::ConvertBitmapToGray(head);
    }
    ImgHeadImage->setPixmap(QPixmap::fromImage(head));
    SetUserTexts(user);
}

void TOnlineOfflineAlertForm::SetUserTexts(const TTalvaneUser& user)
{
    const QString shown = AlertQ(user.GetShowName());
    // Login "ann" with shown name "Ann Lee" gives "ann(Ann Lee)"; an empty shown name, or one
    // equal to the login, gives the login alone.
    const QString full = AlertQ(user.LoginName) + (shown.isEmpty() || shown == AlertQ(user.LoginName) ? QString() : "(" + shown + ")");
    const QFontMetrics fm(spbUserName->font());
    auto width = [&fm](const QString& s) { return fm.horizontalAdvance(s); };
    spbUserName->setToolTip(full);
    spbUserName->setText(ShortenToFit(full, lblWatchword->width() - 12, width));
    const QString word = AlertQ(user.Watchword);
    lblWatchword->setToolTip(word);
    const QFontMetrics wm(lblWatchword->font());
    lblWatchword->setText(ShortenToFit(word, lblWatchword->width(), [&wm](const QString& s) { return wm.horizontalAdvance(s); }));
}

// Needs SetUser first, since the title is made from login_. On an alert already visible it changes
// only the texts and lets the running slide go on.
void TOnlineOfflineAlertForm::SetOffline(bool offline)
{
    offline_ = offline;
    lblMsg->setText(offline ? strOffline_ : strOnline_);
    // Not shown (no frame): names the window to the desktop and the log.
    setWindowTitle(AlertQ(login_) + " " + lblMsg->text());
    if (!isVisible())
        Start();
}

// ---- the unit's functions ----

void ShowNotifyAlert(const std::string& text)
{
    TMessageWindowsHost& host = MessageWindowsHost();
    if (!host.ContactListReady || !host.ContactListReady())
        return;
    // The constructor shows the alert and closing deletes it, so the pointer is not kept.
    new TNotifyAlertForm(host.MainWindow ? host.MainWindow() : nullptr, text);
}

void ShowOnlineOfflineAlert(const std::string& login)
{
    TMessageWindowsHost& host = MessageWindowsHost();
    if (!host.ContactListReady || !host.Client)
        return;
    // A change while the list loads moves the row without an alert: say so, it looks like a lost one.
    if (!host.ContactListReady()) {
        platform::Log(platform::LogLevel::Info, "alerts", "no alert for " + login + ": the friend list is still loading");
        return;
    }
    TTalvaneClient* client = host.Client();
    TTalvaneUser* user = FindMessageUser(login);
    if (!user)
        return;
    // Comes before the AutoHint check, so hiding works for a contact that gets no alert. A failure
    // is only logged and the alert can still follow.
    if (user->AutoHide) {
        try {
            client->Session().ChangeLoginState(stHidden, "");
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "alerts", std::string("hiding for a contact: ") + e.what());
        }
    }
    if (!user->AutoHint || !client->Contacts().Friends().Contains(login))
        return;
    auto* alert = new TOnlineOfflineAlertForm(host.MainWindow ? host.MainWindow() : nullptr);
    alert->SetUser(*user);
    // A hidden contact is announced as offline, matching the grey head SetUser gives it.
    alert->SetOffline(user->LoginState == stOffline || user->LoginState == stHidden);
}

// Pointers taken from AlertForms before this call must not be used after it.
void CloseAllAlerts()
{
    Alerts().DeleteAll(ui::TCloseOrder::OldestFirst);
}

} // namespace talvane::windows

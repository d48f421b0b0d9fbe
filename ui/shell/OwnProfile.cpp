/*
 * Builds the strip's controls and keeps them in step with the last facts given. Refresh stores the
 * facts, title and placeholder, picks the head image and calls ShowTexts, which works out the
 * texts and fits them to the present width; a resize runs ShowTexts again from the stored values.
 * The watchword button and the framed editor lie at the same place and take turns being visible.
 * Leaving the editor, Return and leaving the application all end in EndWatchwordEdit, which
 * updates the stored facts before telling the owner.
 */
#include "ui/shell/OwnProfile.h"

#include "ui/controls/TalvaneUIShared.h"

#include <QApplication>
#include <QFileInfo>
#include <QFocusEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QMovie>
#include <QPushButton>

namespace talvane::shell {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

TOwnProfile::TOwnProfile(QWidget* parent) : QFrame(parent)
{
    setObjectName("pnlOwnProfile");
    setMinimumHeight(56);
    imgHead_ = new QLabel(this);
    imgHead_->setObjectName("imgHead");
    imgHead_->setGeometry(4, 4, 48, 48);
    imgHead_->setScaledContents(true);
    imgHead_->setCursor(Qt::PointingHandCursor);
    imgHead_->installEventFilter(this);
    imgLeave_ = new QLabel(this);
    imgLeave_->setObjectName("imgLeave");
    imgLeave_->setGeometry(40, 40, 12, 12);
    imgLeave_->setPixmap(QPixmap(Q(talvane::ui::UIProgramFolder() + "Images/Small/Leave.bmp")));
    imgLeave_->setScaledContents(true);
    imgLeave_->hide();
    btName_ = new QPushButton(this);
    btName_->setObjectName("btName");
    btName_->setFlat(true);
    btName_->setAutoDefault(false);
    btName_->setStyleSheet(QStringLiteral("QPushButton#btName { font-weight: bold; text-align: left; border: none; }"
                                          "QPushButton#btName::menu-indicator { image: none; width: 0; }"));
    btWatchword_ = new QPushButton(this);
    btWatchword_->setObjectName("btWatchword");
    btWatchword_->setFlat(true);
    btWatchword_->setAutoDefault(false);
    btWatchword_->setStyleSheet(QStringLiteral("QPushButton#btWatchword { color: #555; text-align: left; border: none; }"));
    connect(btWatchword_, &QPushButton::clicked, this, [this] { BeginWatchwordEdit(); });
    shpWatchword_ = new QFrame(this);
    shpWatchword_->setObjectName("shpWatchword");
    shpWatchword_->setStyleSheet(QStringLiteral("QFrame#shpWatchword { border: 1px solid #7f9db9; background: white; }"));
    shpWatchword_->hide();
    edWatchword_ = new QLineEdit(shpWatchword_);
    edWatchword_->setObjectName("edWatchword");
    edWatchword_->setFrame(false);
    // The filter lets eventFilter see the editor's focus loss and Return key before the editor
    // itself does.
    edWatchword_->installEventFilter(this);
    // Leaving the application ends an edit as leaving the editor does.
    connect(qApp, &QApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && Editing())
            EndWatchwordEdit();
    });
    for (QWidget* w : std::initializer_list<QWidget*> { imgHead_, imgLeave_, btName_, btWatchword_ })
        w->setProperty("sessionText", true);
    // Runs on default facts here, so the labels hold something before the first Refresh.
    ShowTexts();
}

// Defined here because movie_ is a unique_ptr and QMovie is only declared in the header; deleting
// it needs the full type.
TOwnProfile::~TOwnProfile() = default;

// The button does not take ownership of the menu, so the caller keeps it alive.
void TOwnProfile::SetPresenceMenu(QMenu* menu) { btName_->setMenu(menu); }

void TOwnProfile::Refresh(const TOwnProfileFacts& facts, const std::string& headImageFile, bool animateGif,
    const std::string& applicationTitle, const std::string& watchwordPlaceholder)
{
    // Kept because later resizes and watchword edits work from these copies, not from the caller's
    // objects.
    facts_ = facts;
    title_ = applicationTitle;
    placeholder_ = watchwordPlaceholder;

    // Head image: the cached file when it reads, else the default picture.
    movie_.reset();
    // The label drops its movie before a new picture is chosen, so a still image can follow an
    // animated one.
    imgHead_->setMovie(nullptr);
    bool hidden = facts.State == 3;
    QString file = Q(headImageFile);
    QImage image;
    bool gif = false;
    if (!file.isEmpty() && QFileInfo::exists(file)) {
        QImageReader reader(file);
        gif = reader.format() == "gif";
        // Reads one frame only, which is the still picture for a GIF that may not animate.
        image = reader.read();
    }
    if (image.isNull()) {
        // A GIF that cannot be read must not reach the movie branch below, or the default picture
        // would never show.
        gif = false;
        image.load(Q(talvane::ui::UIProgramFolder() + "Images/Small/DefaultHeadImage_48.bmp"));
    }
    // A hidden user's GIF stands still: the grey is made by converting one image, and a movie
    // would play its frames in colour.
    if (gif && animateGif && !hidden) {
        movie_ = std::make_unique<QMovie>(file);
        imgHead_->setMovie(movie_.get());
        movie_->start();
    } else {
        if (hidden)
            image = image.convertToFormat(QImage::Format_Grayscale8);
        imgHead_->setPixmap(QPixmap::fromImage(image));
    }
    ShowTexts();
}

void TOwnProfile::ShowTexts()
{
    // The watchword is fitted to the strip's width less 86: a strip 300 wide leaves 214 pixels for
    // the text, within a button that is 238 wide.
    QFontMetrics wordMetrics(btWatchword_->font());
    // The name is measured in its bold face.
    QFont bold = btName_->font();
    bold.setBold(true);
    QFontMetrics boldMetrics(bold);
    auto measureName = [&](const std::string& text) { return boldMetrics.horizontalAdvance(Q(text)); };
    texts_ = OwnProfileTexts(facts_, title_, placeholder_, width(), measureName);
    // The signature has its own face.
    texts_.SignatureShown = FitToWidth(texts_.Signature, width() - 86,
        [&](const std::string& text) { return wordMetrics.horizontalAdvance(Q(text)); }, &texts_.SignatureShortened);
    btName_->setText(Q(texts_.Name.Text));
    btName_->setToolTip(Q(texts_.Name.Hint));
    btWatchword_->setText(Q(texts_.SignatureShown));
    // The full watchword is a tooltip only when the button shows a shortened one; otherwise an
    // empty string clears the old tooltip.
    btWatchword_->setToolTip(texts_.SignatureShortened ? Q(texts_.Signature) : QString());
    imgLeave_->setVisible(texts_.AwayPicture);
    imgLeave_->raise();
}

void TOwnProfile::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // The lower bound keeps the width positive on a narrow strip: 300 gives 238, while 70 would
    // give 8 and is raised to 20.
    btName_->setGeometry(58, 6, std::max(20, width() - 62), 22);
    btWatchword_->setGeometry(58, 30, std::max(20, width() - 62), 20);
    shpWatchword_->setGeometry(58, 30, std::max(20, width() - 66), btWatchword_->height());
    // Centres the editor at its natural height, one pixel low: in a frame 20 high, an editor of 16
    // starts at 3.
    edWatchword_->setGeometry(2, (shpWatchword_->height() - edWatchword_->sizeHint().height()) / 2 + 1,
        std::max(10, shpWatchword_->width() - 6), edWatchword_->sizeHint().height());
    // The shortened texts depend on width(), so they are worked out again after every resize.
    ShowTexts();
}

// Asks whether the frame is shown relative to the strip, so an edit still counts as open while the
// strip or its window is itself hidden.
bool TOwnProfile::Editing() const { return shpWatchword_->isVisibleTo(this); }

void TOwnProfile::BeginWatchwordEdit()
{
    if (!facts_.LoggedIn)
        return;
    btWatchword_->hide();
    shpWatchword_->show();
    // The editor starts from the stored watchword, since the button's text may be shortened.
    edWatchword_->setText(Q(facts_.Watchword));
    edWatchword_->setFocus();
    edWatchword_->selectAll();
}

void TOwnProfile::EndWatchwordEdit()
{
    // Hiding the editor takes its focus away, which calls this method again through eventFilter.
    // By then the frame counts as hidden, so the nested call returns here and the edit is handled
    // once.
    if (!Editing())
        return;
    shpWatchword_->hide();
    btWatchword_->show();
    auto sent = EditedWatchword(edWatchword_->text().toStdString(), facts_.Watchword, placeholder_, facts_.LoggedIn);
    if (!sent)
        return;
    // Stored before the callback, so the strip shows the new watchword at once and the next edit
    // starts from it and compares with it.
    facts_.Watchword = *sent;
    ShowTexts();
    if (OnWatchwordEdited)
        OnWatchwordEdited(*sent);
}

bool TOwnProfile::eventFilter(QObject* watched, QEvent* event)
{
    // Falls through instead of returning true, so the editor still does its own focus-out work.
    if (watched == edWatchword_ && event->type() == QEvent::FocusOut)
        EndWatchwordEdit();
    // Return ends the edit and goes no further: passed on, the window would press the button
    // that takes the focus next (the name, whose menu is the presence menu).
    if (watched == edWatchword_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            EndWatchwordEdit();
            return true;
        }
    }
    // The release counts as the click, whichever mouse button it was, and the event still goes on
    // to the label.
    if (watched == imgHead_ && event->type() == QEvent::MouseButtonRelease && OnHeadClicked)
        OnHeadClicked();
    return QFrame::eventFilter(watched, event);
}

} // namespace talvane::shell

/*
 * Builds the about box and keeps its content in step with the program. The constructor lays out
 * the labels and the OK button, takes over the main window's look and fixes the size. Texts come
 * from the language file named by languageFile_, with the table below as fallback, so LoadLanguage
 * has to change that field before it looks anything up. Refresh reads the client's login state
 * through AccountClient, once during construction and again whenever the window is shown.
 */
#include "ui/windows/account/AboutFrm.h"

#include "core/common/MyUtils.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/windows/account/AccountWindows.h"
#include "ui/windows/account/logic/AccountRules.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

QString AboutQ(const std::string& s) { return QString::fromStdString(s); }

// Fallback texts by key. Text hands the entry found here to WindowText together with the language
// file's name, so a key used with Text should have its row in this table.
const std::pair<const char*, const char*> kAboutTexts[] = {
    { "AboutFormCaption", "关于" }, { "StrDefaultVersion", "Ostrelo 版本号：" }, { "StrVersion", "版本号：" },
};

} // namespace

// Static, so the keys can be listed without building a window.
std::vector<std::string> TAboutForm::TextKeys()
{
    return ShippedTextKeys(kAboutTexts);
}

std::string TAboutForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TAboutForm", key, ShippedText(kAboutTexts, key));
}

TAboutForm::TAboutForm(QWidget* owner)
    : ui::TTalvaneSkinForm(owner), languageFile_(MainLanguageFile())
{
    setObjectName(QStringLiteral("AboutForm"));
    // Closing frees the window. The pointer kept in AccountWindows.cpp is a QPointer and turns
    // null by itself at that moment.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    // This call fills pnlClient, which the widgets below take as their parent, so it has to come
    // first.
    auto* box = MakeClientPanel<QHBoxLayout>(pnlClient, QMargins(12, 12, 12, 10), 12);
    auto label = [this](const char* name) {
        auto* l = new QLabel(pnlClient);
        l->setObjectName(QString::fromLatin1(name));
        // Plain text keeps Qt from reading markup: a "<b>" in a server or language text appears as
        // those three characters.
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    auto* left = new QVBoxLayout();
    imgLogo = label("imgLogo");
    imgLogo->setFixedSize(150, 90);
    left->addWidget(imgLogo);
    left->addStretch(1);
    box->addLayout(left);
    auto* right = new QVBoxLayout();
    right->setSpacing(5);
    LblVersion = label("LblVersion");
    right->addWidget(LblVersion);
    Bevel1 = new QFrame(pnlClient);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    right->addWidget(Bevel1);
    auto* serverRow = new QHBoxLayout();
    Label1 = label("Label1");
    Label2 = label("Label2");
    Label2->setWordWrap(true);
    Label2->setStyleSheet(QStringLiteral("color: red;"));
    serverRow->addWidget(Label1, 0, Qt::AlignTop);
    serverRow->addWidget(Label2, 1);
    right->addLayout(serverRow);
    Label3 = label("Label3");
    Label4 = label("Label4");
    Label5 = label("Label5");
    for (QLabel* l : { Label3, Label4, Label5 }) {
        l->setWordWrap(true);
        right->addWidget(l);
    }
    right->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btOK = new ui::TTalvaneButton(QStringLiteral("确定"), pnlClient);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setFixedSize(75, 23);
    btOK->setDefault(true);
    buttons->addWidget(btOK);
    right->addLayout(buttons);
    box->addLayout(right, 1);
    connect(btOK, &QAbstractButton::clicked, this, &QDialog::accept);
    SetCancelButton(btOK);

    TakeMainFormLook(*this);
    PaintLogo();   // also without a colour of the main window's
    // The size is the client area of 401 x 207 plus the frame. With margins of 4 on both sides the
    // width would come to 409.
    const QMargins frame = contentsMargins();
    setFixedSize(401 + frame.left() + frame.right(), 207 + frame.top() + frame.bottom());
    Refresh();
}

void TAboutForm::LoadLanguage(const std::string& fileName)
{
    // Set before the caption lookup below, since Text reads this field; the other way round the
    // title would stay in the old language.
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(AboutQ(Text("AboutFormCaption")));
    SetCustomCaption(windowTitle());
}

void TAboutForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // pnlClient is null until the constructor has built the panel. A colour that comes earlier
    // reaches the base form alone, because btOK and imgLogo do not exist yet either.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    btOK->ApplySkinColor(color);
    PaintLogo();
}

void TAboutForm::PaintLogo()
{
    // Drawn here: a speech bubble in the interface colour with the program's name.
    QPixmap logo(imgLogo->size());
    logo.fill(Qt::transparent);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = ui::ToQColor(FormColor());
    QLinearGradient g(0, 0, 0, logo.height());
    g.setColorAt(0, base.lighter(110));
    g.setColorAt(1, base.darker(160));
    QPainterPath bubble;
    // With the 150 x 90 label the bubble covers x 4 to 146 and y 6 to 70. The tail starts at y 66,
    // four pixels inside it, so united() gives one outline without a line between the two shapes.
    bubble.addRoundedRect(QRectF(4, 6, logo.width() - 8, logo.height() - 26), 14, 14);
    QPainterPath tail;
    tail.moveTo(28, logo.height() - 24);
    tail.lineTo(20, logo.height() - 6);
    tail.lineTo(48, logo.height() - 24);
    tail.closeSubpath();
    p.setPen(QPen(base.darker(190), 1.5));
    p.setBrush(g);
    p.drawPath(bubble.united(tail));
    QFont f = font();
    f.setPixelSize(24);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(4, 6, logo.width() - 8, logo.height() - 26), Qt::AlignCenter, QStringLiteral("Ostrelo"));
    // Painting ends before the label receives the pixmap, as a pixmap should not be shared while a
    // painter is still active on it.
    p.end();
    imgLogo->setPixmap(logo);
}

void TAboutForm::Refresh()
{
    TAboutFacts facts;
    // A Linux program file carries no version resource: the version is compiled in.
    facts.Version = ProgramVersion().text;
    TTalvaneClient* client = AccountClient();
    // The null test comes first because AccountClient returns null while no client is plugged in.
    // LoggedIn therefore also implies a usable client pointer for the server text below.
    facts.LoggedIn = client && client->Session().Logined() && client->Connected();
    const auto& title = AccountWindowsHost().ApplicationTitle;
    facts.ApplicationTitle = title ? title() : AccountMainText("Application.Title", "Ostrelo");
    LblVersion->setText(AboutQ(AboutVersionLine(facts, Text("StrDefaultVersion"), Text("StrVersion"))));
    if (facts.LoggedIn)
        Label2->setText(AboutQ(client->Session().VersionCaption));
}

void TAboutForm::showEvent(QShowEvent* event)
{
    ui::TTalvaneSkinForm::showEvent(event);
    // The login state may have changed since the window was built or last shown, so the lines are
    // read anew.
    Refresh();
}

} // namespace talvane::windows

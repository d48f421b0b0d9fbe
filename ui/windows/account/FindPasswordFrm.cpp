/*
 * Builds the reset page's address from the operator's server text and shows that page above a
 * one-line status strip. The constructor works in a fixed order: panel and strip, then the look
 * and the size, then the address, and last the web view if the address is not empty. Without an
 * address the view pointer stays null and the strip carries the reason. Captions go through Text,
 * which reads languageFile_, so that member must be current before a text is asked for.
 */
#include "ui/controls/WebProfiles.h"
#include "ui/windows/account/FindPasswordFrm.h"

#include "ui/windows/account/AccountWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace talvane::windows {

namespace {

const std::pair<const char*, const char*> kFindPasswordTexts[] = {
    { "FindPasswordFormCaption", "找回密码" },
    { "StrNoResetPage", "未设置找回密码的网页地址" },
};

} // namespace

std::string PasswordResetPage(const std::string& server)
{
    const QUrl url(QString::fromStdString(server));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    std::string base = server;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/ResetPassword/Default.aspx";
}

std::vector<std::string> TFindPasswordForm::TextKeys()
{
    return ShippedTextKeys(kFindPasswordTexts);
}

std::string TFindPasswordForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TFindPasswordForm", key, ShippedText(kFindPasswordTexts, key));
}

TFindPasswordForm::TFindPasswordForm()
    : ui::TTalvaneSkinForm(nullptr), languageFile_(MainLanguageFile())
{
    setObjectName(QStringLiteral("FindPasswordForm"));
    // Closing deletes the object, so it must be created with new and not be used after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    auto* box = MakeClientPanel(pnlClient, QMargins(0, 0, 0, 0), 0);
    box->addStretch(1);
    Panel1 = new QLabel(pnlClient);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // Hovered addresses come from the web page; as plain text, markup in them is shown literally.
    Panel1->setTextFormat(Qt::PlainText);
    Panel1->setFixedHeight(20);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    box->addWidget(Panel1);

    TakeMainFormLook(*this);
    const QMargins frame = contentsMargins();
    setFixedSize(552 + frame.left() + frame.right(), 375 + frame.top() + frame.bottom());

    const auto& server = AccountWindowsHost().OperatorWebServer;
    address_ = PasswordResetPage(server ? server() : std::string());
    if (address_.empty()) {
        SetStatusText(Text("StrNoResetPage"));
        return;
    }
    ui::DefaultWebProfile();
    WebBrowser1 = new QWebEngineView(pnlClient);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    // takeAt hands the layout item to the caller, hence the delete. Index 0 must still be the
    // stretch at this point.
    delete box->takeAt(0);   // the stretch that held the place
    box->insertWidget(0, WebBrowser1, 1);
    // The page's status text: the address under the pointer.
    connect(WebBrowser1->page(), &QWebEnginePage::linkHovered, this,
        [this](const QString& url) { SetStatusText(url.toStdString()); });
    WebBrowser1->load(QUrl(QString::fromStdString(address_)));
}

void TFindPasswordForm::SetStatusText(const std::string& text)
{
    Panel1->setText(QStringLiteral(" ") + QString::fromStdString(text));
}

void TFindPasswordForm::LoadLanguage(const std::string& fileName)
{
    // Set first, because Text below looks the caption up in this file.
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(QString::fromStdString(Text("FindPasswordFormCaption")));
    SetCustomCaption(windowTitle());
}

void TFindPasswordForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    if (pnlClient)
        PaintPanel(pnlClient, *this);
}

} // namespace talvane::windows

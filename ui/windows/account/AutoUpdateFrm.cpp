/*
 * Runs the update download behind a small progress window. The first showEvent starts the
 * downloader, whose reports come back through DownloadProgress and DownloadDone; download_ keeps
 * the state those reports lead to. On success the window stays open and shows the file's path with
 * a button for its folder, while a failure closes it and leaves a message box over the main
 * window. closeEvent holds back a close that needs a question and repeats it once the user has
 * agreed. The widgets, downloader and options are all set up in the constructor, before the first
 * show.
 */
#include "ui/windows/account/AutoUpdateFrm.h"

#include "core/files/DownloadFileFromWeb.h"
#include "core/session/TalvaneClient.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/windows/account/AccountWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

namespace talvane::windows {

namespace {

QString UpdateQ(const std::string& s) { return QString::fromStdString(s); }

// Fallbacks for Text. The captions for the finished state are here too, because DownloadDone swaps
// them in at run time.
const std::pair<const char*, const char*> kUpdateTexts[] = {
    { "AutoUpdateFormCaption", "下载更新..." }, { "StrAlreadyUnLoad", "已传输" }, { "StrFileSize", "总大小" },
    { "StrLoadUpdateError", "下载更新失败" }, { "StrCancelLoadUpdate", "取消下载更新吗？" },
    { "StrUpdateDownloaded", "更新程序已下载。请退出本程序后运行它，文件位于：" },
    { "StrOpenFolder", "打开所在文件夹" }, { "StrClose", "关闭" },
};

} // namespace

std::vector<std::string> TAutoUpdateForm::TextKeys()
{
    return ShippedTextKeys(kUpdateTexts);
}

std::string TAutoUpdateForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TAutoUpdateForm", key, ShippedText(kUpdateTexts, key));
}

TAutoUpdateForm::TAutoUpdateForm(std::string url)
    : ui::TTalvaneSkinForm(nullptr), url_(std::move(url)), languageFile_(MainLanguageFile())
{
    setObjectName(QStringLiteral("AutoUpdateForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    auto* box = MakeClientPanel(pnlClient, QMargins(0, 0, 0, 10), 6);
    imgTitle = new QLabel(pnlClient);
    imgTitle->setObjectName(QStringLiteral("imgTitle"));
    imgTitle->setFixedHeight(46);
    box->addWidget(imgTitle);
    auto* body = new QVBoxLayout();
    body->setContentsMargins(16, 4, 16, 0);
    body->setSpacing(6);
    auto label = [this](const char* name) {
        auto* l = new QLabel(pnlClient);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    Label1 = label("Label1");
    Label1->setWordWrap(true);
    body->addWidget(Label1);
    lblPath = label("lblPath");
    lblPath->setWordWrap(true);
    lblPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Path and folder button stay hidden until DownloadDone has a file to show.
    lblPath->hide();
    body->addWidget(lblPath);
    auto* figures = new QHBoxLayout();
    lblRecved = label("lblRecved");
    lblFileSize = label("lblFileSize");
    figures->addWidget(lblRecved);
    figures->addStretch(1);
    figures->addWidget(lblFileSize);
    body->addLayout(figures);
    ProgressBar = new QProgressBar(pnlClient);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(false);
    ProgressBar->setFixedHeight(16);
    // A range of 0 to 0 makes Qt show a busy bar, which fits the time before the first report
    // brings a size.
    ProgressBar->setRange(0, 0);
    body->addWidget(ProgressBar);
    box->addLayout(body);
    box->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(16, 0, 16, 0);
    buttons->addStretch(1);
    btOpenFolder = new ui::TTalvaneButton(QString(), pnlClient);
    btOpenFolder->setObjectName(QStringLiteral("btOpenFolder"));
    btOpenFolder->setFixedSize(110, 23);
    btOpenFolder->hide();
    btClose = new ui::TTalvaneButton(QStringLiteral("取消"), pnlClient);
    btClose->setObjectName(QStringLiteral("btClose"));
    btClose->setFixedSize(75, 23);
    buttons->addWidget(btOpenFolder);
    buttons->addWidget(btClose);
    box->addLayout(buttons);
    // Goes through close() and thus closeEvent, so the button asks the same question as the
    // window's own close box.
    connect(btClose, &QAbstractButton::clicked, this, [this] { close(); });
    connect(btOpenFolder, &QAbstractButton::clicked, this, [this] {
        // The folder, never the program: the user runs the set-up program when ready.
        if (!ui::ShowInFolder(UpdateQ(download_.Path())))
            platform::Log(platform::LogLevel::Warning, "account", "the update's folder cannot be opened");
    });
    SetCancelButton(btClose);

    downloader_ = std::make_unique<TDownFile>();
    // The callbacks hold a QPointer instead of this, so a report that arrives after the window is
    // gone finds null and is dropped.
    QPointer<TAutoUpdateForm> self(this);
    downloader_->SetOnProgress([self](int64_t count, int64_t total, int, int) {
        if (self)
            self->DownloadProgress(count, total);
    });
    downloader_->SetOnDone([self](const std::string&, const std::string& fileName, const std::string& error, bool ok) {
        if (self)
            self->DownloadDone(fileName, error, ok);
    });
    // The options have to be in place before StartDownload, which runs on the first show. Without
    // a Proxy hook the default proxy setting of the options is kept.
    platform::HttpDownloadOptions options;
    if (AccountWindowsHost().Proxy)
        options.proxy = AccountWindowsHost().Proxy();
    options.maxBytes = kMaxUpdateBytes;
    downloader_->SetOptions(options);

    TakeMainFormLook(*this);
    PaintTitle();   // also without a colour of the main window's
    const QMargins frame = contentsMargins();
    setFixedSize(401 + frame.left() + frame.right(), 252 + frame.top() + frame.bottom());
    // Starting figures of zero, so both labels have text before the first report.
    lblRecved->setText(UpdateQ(KilobyteText(Text("StrAlreadyUnLoad"), 0)));
    lblFileSize->setText(UpdateQ(KilobyteText(Text("StrFileSize"), 0)));
}

// Defined here because the header only forward-declares TDownFile, and unique_ptr needs the
// complete type to delete it.
TAutoUpdateForm::~TAutoUpdateForm() = default;

// The folder hook is asked on each call and the program folder is used when it is unset.
std::string TAutoUpdateForm::TargetFile() const
{
    const auto& folder = AccountWindowsHost().UpdateFolder;
    return UpdateTarget(folder ? folder() : GetProgramFolder());
}

void TAutoUpdateForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(UpdateQ(Text("AutoUpdateFormCaption")));
    SetCustomCaption(windowTitle());
    // The button is null until the constructor has created it, so a language that comes earlier
    // skips this step.
    if (btOpenFolder)
        btOpenFolder->setText(UpdateQ(Text("StrOpenFolder")));
}

void TAutoUpdateForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // Before the panel exists there are no buttons or title strip to colour.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    btClose->ApplySkinColor(color);
    btOpenFolder->ApplySkinColor(color);
    PaintTitle();
}

void TAutoUpdateForm::PaintTitle()
{
    // The strip at the top: the form colour deepening to the right, with a download arrow.
    QPixmap strip(401, imgTitle->height());
    QPainter p(&strip);
    const QColor base = ui::ToQColor(FormColor());
    QLinearGradient g(0, 0, strip.width(), 0);
    g.setColorAt(0, base.lighter(125));
    g.setColorAt(1, base.darker(135));
    p.fillRect(strip.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    // In the 46 pixel strip the shaft runs from y 8 to 24, the head from 24 to 37 and the bar
    // below from 39 to 42. Moving top shifts all three.
    const int cx = 30, top = 8;
    p.drawRect(cx - 5, top, 10, 16);
    const QPointF head[] = { { cx - 12.0, top + 16.0 }, { cx + 12.0, top + 16.0 }, { double(cx), top + 29.0 } };
    p.drawPolygon(head, 3);
    p.drawRect(cx - 14, top + 31, 28, 3);
    p.end();
    imgTitle->setPixmap(strip);
}

void TAutoUpdateForm::showEvent(QShowEvent* event)
{
    ui::TTalvaneSkinForm::showEvent(event);
    // A window can be shown several times, after being hidden for example; the flag limits the
    // download to the first time.
    if (!started_) {
        started_ = true;
        StartDownload();
    }
}

void TAutoUpdateForm::StartDownload()
{
    // With an empty address started_ is already true but nothing runs, which is why closeEvent
    // tests the address as well.
    if (url_.empty())
        return;
    platform::Log(platform::LogLevel::Info, "account", "downloading the update into " + TargetFile());
    downloader_->Download(url_, TargetFile());
}

void TAutoUpdateForm::DownloadProgress(int64_t received, int64_t total)
{
    // download_ decides whether a report counts; a refused one leaves labels and bar untouched.
    if (!download_.Progress(received, total))
        return;
    lblRecved->setText(UpdateQ(KilobyteText(Text("StrAlreadyUnLoad"), received)));
    lblFileSize->setText(UpdateQ(KilobyteText(Text("StrFileSize"), total)));
    // QProgressBar works with int while the byte counts are 64-bit, so the bar gets converted
    // figures instead of the raw counts.
    const TBarFigures bar = UpdateBarFigures(received, total);
    ProgressBar->setRange(0, bar.Maximum);
    ProgressBar->setValue(bar.Position);
}

void TAutoUpdateForm::DownloadDone(const std::string& fileName, const std::string& errorText, bool succeeded)
{
    // A second end report, or one that comes after the outcome is settled, must not change the
    // window again.
    if (download_.State() != TUpdateDownload::TState::Downloading)
        return;
    if (!succeeded) {
        // The state changes before close() below, because closeEvent asks download_ whether a
        // question is due. A failed download should close without one.
        download_.Failed(errorText);
        platform::Log(platform::LogLevel::Warning, "account", "the update download failed: " + errorText);
        // Text and owner are fetched before close(), since the window frees itself on closing. The
        // box belongs to the main window for the same reason.
        const std::string text = UpdateFailureText(Text("StrLoadUpdateError"), errorText);
        QWidget* owner = AccountWindowsHost().MainWindow ? AccountWindowsHost().MainWindow() : nullptr;
        close();
        ui::ShowMessageBox(owner, AccountMainText("StrHint", "提示"), text, ui::TBoxIcon::Error);
        return;
    }
    // The last progress report may be older than the end: the file tells the whole size.
    std::error_code ec;
    // The error_code form does not throw. If the size cannot be read, the figures of the last
    // report remain and the download still counts as done.
    const auto size = std::filesystem::file_size(fileName, ec);
    if (!ec)
        DownloadProgress(int64_t(size), int64_t(size));
    download_.Succeeded(fileName);
    platform::Log(platform::LogLevel::Info, "account", "the update was downloaded; it is left for the user to run");
    // Fills the bar whatever the last figures were, and also ends the busy display if no size was
    // ever reported.
    ProgressBar->setRange(0, 1);
    ProgressBar->setValue(1);
    Label1->setText(UpdateQ(Text("StrUpdateDownloaded")));
    lblPath->setText(UpdateQ(fileName));
    lblPath->show();
    btOpenFolder->show();
    btClose->setText(UpdateQ(Text("StrClose")));
}

void TAutoUpdateForm::closeEvent(QCloseEvent* event)
{
    // The close goes through at once when download_ needs no question, when the user has already
    // agreed, or when no download was started because the window was not shown or had no address.
    if (!download_.CloseAsks() || closeConfirmed_ || !started_ || url_.empty()) {
        ui::TTalvaneSkinForm::closeEvent(event);
        return;
    }
    event->ignore();
    // Further close attempts while the question is up are ignored, so it does not appear twice.
    if (asking_)
        return;
    asking_ = true;
    QPointer<TAutoUpdateForm> self(this);
    // The answer comes in a callback. On OK the path is: closeConfirmed_ is set, the timer calls
    // close(), and closeEvent runs again and now lets it pass.
    ui::ShowMessageBox(this, AccountMainText("StrConfirm", "确认"), Text("StrCancelLoadUpdate"), ui::TBoxIcon::Question,
        ui::TBoxButtons::OkCancel, [self](ui::TBoxResult r) {
            if (!self)
                return;
            // Cleared for either answer, so after a Cancel the next attempt to close asks again.
            self->asking_ = false;
            // The download may have ended while the question was up: closing is then plain.
            if (r != ui::TBoxResult::Ok)
                return;
            self->closeConfirmed_ = true;
            // The answer may come inside this close (a box that answers at once): close later.
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->close();
            });
        });
}

} // namespace talvane::windows

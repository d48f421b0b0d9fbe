/*
 * Shows a peer's video frames in a single enlarged window. VideoFrameImage turns a raw bitmap into
 * a QImage, and ShowFrame puts such an image on the label that fills the window. One static
 * pointer holds the window: OpenVideoForm fills it, VideoForm reads it and the destructor clears
 * it. Closing hides the window and then calls OnClosed, so the same object can be shown again.
 */
#include "ui/conversation/VideoFrm.h"

#include "core/common/TalvaneTypes.h"
#include "platform/IniFile.h"
#include "ui/controls/TalvaneMultiLanguage.h"

#include <QCloseEvent>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace talvane::conversation {

namespace {

// A QPointer becomes null by itself when a parent deletes the window, so no dangling pointer stays
// behind. It is returned by reference so that callers can assign it.
QPointer<TVideoForm>& Instance()
{
    static QPointer<TVideoForm> form;
    return form;
}

} // namespace

QImage VideoFrameImage(const TBitmap& frame)
{
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Width > 4096 || frame.Height > 4096)
        return {};
    const int bytes = frame.PixelFormat == TBitmap::pf8bit ? 1 : frame.PixelFormat == TBitmap::pf24bit ? 3 : 4;
    // A row may be padded but not shorter than its pixels: 320 pixels of 24 bits need a stride of
    // at least 960, and 240 such rows 230400 bytes. The product is taken in size_t so that it
    // cannot overflow an int.
    if (frame.Stride < frame.Width * bytes || frame.Pixels.size() < size_t(frame.Stride) * size_t(frame.Height))
        return {};
    QImage::Format format = bytes == 1 ? QImage::Format_Indexed8 : bytes == 3 ? QImage::Format_BGR888 : QImage::Format_RGB32;
    QImage view(frame.Pixels.data(), frame.Width, frame.Height, frame.Stride, format);
    if (bytes == 1) {
        // Starts as 256 black entries, so a pixel whose index lies past a short palette shows
        // black.
        QVector<QRgb> table(256, qRgb(0, 0, 0));
        for (size_t i = 0; i < frame.Palette.size() && i < 256; ++i)
            table[int(i)] = 0xFF000000u | (frame.Palette[i] & 0xFFFFFFu);
        view.setColorTable(table);
    }
    // The view borrows the frame's buffer, so a deep copy is returned that outlives the frame.
    return view.copy();
}

TVideoForm* VideoForm() { return Instance(); }

TVideoForm* OpenVideoForm(QWidget* parent)
{
    // The parent counts only when the window is made; an existing one keeps the parent it has.
    if (!Instance())
        Instance() = new TVideoForm(parent);
    return Instance();
}

TVideoForm::TVideoForm(QWidget* parent) : ui::TTalvaneSkinForm(parent)
{
    setObjectName(QStringLiteral("VideoForm"));
    // A window of its own, above the others, with its own taskbar entry.
    setWindowFlag(Qt::Window);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    caption_ = QStringLiteral("视频窗口");
    setWindowTitle(caption_);
    // The picture covers the panel: nothing to fill.
    auto* inner = MakeClientPanel(pnlClient, QMargins(), -1, 0, false);
    pnlClient->setMinimumSize(160, 120);
    ImgYourVideo = new QLabel(pnlClient);
    ImgYourVideo->setObjectName(QStringLiteral("ImgYourVideo"));
    // The picture is stretched to the label's size, without keeping its proportions.
    ImgYourVideo->setScaledContents(true);
    ImgYourVideo->setMinimumSize(160, 120);
    ImgYourVideo->installEventFilter(this);
    inner->addWidget(ImgYourVideo);
    SetMaximizeToFullScreen(true);
    SetSizeable(true);
    resize(320 + 8, 240 + 30);
}

TVideoForm::~TVideoForm()
{
    if (Instance() == this)
        Instance() = nullptr;
}

void TVideoForm::LoadLanguage(const std::string& fileName)
{
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    caption_ = QString::fromStdString(ui::UnescapeLanguageText(platform::SharedIniFile(fileName)->ReadString("TVideoForm", "VideoFormCaption")));
    setWindowTitle(caption_);
}

void TVideoForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    QPalette p = pnlClient->palette();
    p.setColor(QPalette::Window, ui::ToQColor(FormColor()));
    pnlClient->setPalette(p);
    pnlClient->setAutoFillBackground(true);
}

void TVideoForm::SetTalkingForm(QWidget* form, ui::TColor color)
{
    talkingForm_ = form;
    ApplySkinColor(color);
}

void TVideoForm::ShowFrame(const QImage& frame)
{
    // A null image, as VideoFrameImage gives for a malformed frame, leaves the last picture
    // standing.
    if (!frame.isNull())
        ImgYourVideo->setPixmap(QPixmap::fromImage(frame));
}

void TVideoForm::closeEvent(QCloseEvent* event)
{
    // Only hidden: the chat window owns it and frees it once (no second free).
    event->ignore();
    hide();
    // Called after hiding, so the handler finds the window already out of view.
    if (OnClosed)
        OnClosed();
}

bool TVideoForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ImgYourVideo && event->type() == QEvent::MouseButtonDblClick) {
        ToggleMaximize();
        return true;
    }
    return ui::TTalvaneSkinForm::eventFilter(watched, event);
}

} // namespace talvane::conversation

// What the chat window shows beside its talks and its document: the audio talk's level
// meters and sound switches, the video snapshots and the picture quality of the video sent,
// and printing the conversation. The rules are TAudioMeters' and the snapshot names'.
#include "ui/conversation/TalkingFrm.h"

#include "ui/conversation/ChatView.h"

#include "core/session/TalvaneClient.h"
#include "core/talks/AudioTransmitter.h"
#include "core/talks/MediaLibrary.h"
#include "core/talks/VideoTransmitter.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneTrackBar.h"

#include <QBoxLayout>
#include <QDate>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QSaveFile>
#include <QStyle>
#include <QTextDocument>
#include <QUrl>

namespace talvane::conversation {

namespace {

void LogGauge(const std::string& text) { platform::Log(platform::LogLevel::Info, "chat", text); }

// The web view prints each page as one picture at the printer's resolution. A high-resolution
// printer is 1200 dpi, some 140 million pixels (over half a gigabyte) a page, which took the
// view tens of seconds a page on a busy machine; 300 dpi keeps text sharp on paper.
constexpr int kPagePictureDpi = 300;

// A microphone drawn in the button's text colour, struck through while it is off: the style
// has speaker pictures but none of a microphone.
QIcon MicrophoneIcon(const QColor& colour, bool on)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.5));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(5.5, 1.5, 5, 8), 2.5, 2.5);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(3.5, 4.5, 9, 8), 180 * 16, 180 * 16);
    p.drawLine(QPointF(8, 12.5), QPointF(8, 14.5));
    p.drawLine(QPointF(5.5, 14.5), QPointF(10.5, 14.5));
    if (!on) {
        p.setPen(QPen(Qt::red, 2));
        p.drawLine(QPointF(2, 14), QPointF(14, 2));
    }
    return QIcon(pixmap);
}

} // namespace

void TTalkingForm::BuildAudioGauges(QBoxLayout* row)
{
    auto meter = [this](ui::TTalvaneTrackBar* bar, const char* name) {
        bar->setObjectName(QLatin1String(name));
        bar->setFixedSize(60, 14);
        bar->setVisible(false);
        return bar;
    };
    auto button = [this](const char* name) {
        auto* b = new ui::TTalvaneSpeedButton(pnlInputer);
        b->setObjectName(QLatin1String(name));
        b->setFixedSize(22, 22);
        b->setVisible(false);
        return b;
    };
    spbMic = button("spbMic");
    MicrophoneVolume = meter(new ui::TTalvaneMicrophoneVolumeControl(pnlInputer), "MicrophoneVolume");
    spbSpk = button("spbSpk");
    MasterVolume = meter(new ui::TTalvaneMasterVolumeControl(pnlInputer), "MasterVolume");
    for (QWidget* w : std::initializer_list<QWidget*> { spbMic, MicrophoneVolume, spbSpk, MasterVolume })
        row->addWidget(w);

    // Each button pops its two items up 1 pixel below itself: stop, or resume, that side.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ppAudioSet"));
    const struct {
        const char* name;
        const char* caption;
        bool microphone, on;
    } items[] = {
        { "miStopSpeaker", "停止接收声音(&S)", false, false },
        { "miResumeSpeaker", "恢复接收声音(&R)", false, true },
        { "miStopMicrophone", "停止发送声音(&S)", true, false },
        { "miResumeMicrophone", "恢复发送声音(&R)", true, true },
    };
    for (const auto& item : items) {
        QAction* a = menu->addAction(QString::fromUtf8(item.caption));
        a->setObjectName(QLatin1String(item.name));
        connect(a, &QAction::triggered, this, [this, microphone = item.microphone, on = item.on] {
            microphone ? SetMicrophoneOn(on) : SetSpeakerOn(on);
        });
    }
    for (ui::TTalvaneSpeedButton* b : { spbMic, spbSpk }) {
        connect(b, &QAbstractButton::clicked, this, [this, b, menu] {
            const bool microphone = b == spbMic;
            const bool on = microphone ? audioMeters_.MicrophoneOn() : audioMeters_.SpeakerOn();
            for (QAction* a : menu->actions()) {
                const bool mine = a->objectName().endsWith(microphone ? QLatin1String("Microphone") : QLatin1String("Speaker"));
                a->setVisible(mine);
                a->setEnabled(a->objectName().startsWith(QLatin1String("miStop")) ? on : !on);
            }
            menu->popup(b->mapToGlobal(QPoint(0, b->height() + 1)));
        });
    }
    SetMicrophoneOn(true);
    SetSpeakerOn(true);
}

void TTalkingForm::ShowAudioGauges(bool shown)
{
    for (QWidget* w : std::initializer_list<QWidget*> { spbMic, MicrophoneVolume, spbSpk, MasterVolume })
        w->setVisible(shown);
    if (shown)
        audioMeters_.Connected();
    else
        audioMeters_.Ended();
    MicrophoneVolume->SetPeakValue(audioMeters_.Microphone());
    MasterVolume->SetPeakValue(audioMeters_.Speaker());
}

void TTalkingForm::AudioLevelArrived(bool microphone, int level)
{
    if (microphone) {
        audioMeters_.MicrophoneLevel(level);
        MicrophoneVolume->SetPeakValue(audioMeters_.Microphone());
    } else {
        audioMeters_.SpeakerLevel(level);
        MasterVolume->SetPeakValue(audioMeters_.Speaker());
    }
}

void TTalkingForm::SetMicrophoneOn(bool on)
{
    audioMeters_.SetMicrophoneOn(on);
    MicrophoneVolume->SetPeakValue(audioMeters_.Microphone());
    spbMic->SetIcon(MicrophoneIcon(palette().color(QPalette::ButtonText), on));
    // The switch is the talks' (one talk holds the sound devices at a time).
    try {
        AudioTalks(Host().Client().Talks()).MicrophoneEnabled = on;
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Info, "chat", std::string("microphone switch not set: ") + e.what());
    }
}

void TTalkingForm::SetSpeakerOn(bool on)
{
    audioMeters_.SetSpeakerOn(on);
    MasterVolume->SetPeakValue(audioMeters_.Speaker());
    spbSpk->SetIcon(style()->standardIcon(on ? QStyle::SP_MediaVolume : QStyle::SP_MediaVolumeMuted));
    try {
        AudioTalks(Host().Client().Talks()).SpeakerEnabled = on;
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Info, "chat", std::string("speaker switch not set: ") + e.what());
    }
}

void TTalkingForm::SaveVideoSnapshot(bool mine)
{
    // The picture as it is when asked: later frames do not change what is saved.
    const QImage picture = mine ? myLastFrame_ : yourLastFrame_;
    if (picture.isNull())
        return;
    const std::string name
        = SnapshotFileName(texts_.StrPhoto, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString());
    QPointer<TTalkingForm> self(this);
    SaveDialog()(this, name, [self, picture](const std::string& path) {
        if (!self || path.empty())
            return;
        // Written beside the target and renamed over it: a failed save leaves an older file whole.
        QSaveFile file(QString::fromStdString(path));
        const bool ok = file.open(QIODevice::WriteOnly) && picture.save(&file, SnapshotFormat(path)) && file.commit();
        if (!ok) {
            LogGauge("snapshot not saved to " + path);
            self->Info(self->MissionTexts().StrError.empty() ? "错误" : self->MissionTexts().StrError);
            return;
        }
        LogGauge("snapshot saved: " + path);
    });
}

void TTalkingForm::SetVideoQuality(TVideoQuality quality)
{
    try {
        VideoTalks(Host().Client().Talks()).SetQuality(quality);
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Info, "chat", std::string("picture quality not set: ") + e.what());
        return;
    }
    LogGauge("picture quality " + std::to_string(static_cast<int>(quality)));
}

ui::TViewPrinter& TTalkingForm::Printer()
{
    if (!printer_) {
        printer_ = std::make_unique<ui::TViewPrinter>(*this, [this](QPrinter& printer) {
            if (printer.resolution() > kPagePictureDpi)
                printer.setResolution(kPagePictureDpi);
            WebBrowser->print(&printer);
        }, [this](QPrinter& printer) {
            // Pictures are the program's local files (faces, file icons); nothing is fetched.
            QTextDocument page;
            page.setBaseUrl(QUrl::fromLocalFile(QString::fromStdString(GetProgramFolder())));
            page.setHtml(previewHtml_);
            page.print(&printer);
        });
        printer_->OnPrinted = [this](bool ok) {
            LogGauge(ok ? "conversation printed" : "conversation not printed");
            if (!ok)
                Info(MissionTexts().StrError.empty() ? "错误" : MissionTexts().StrError);
            if (OnPrinted)
                OnPrinted(ok);
        };
        printer_->PrintsLater(*WebBrowser, &QWebEngineView::printFinished, [view = WebBrowser] { view->DropHandlers(); });
    }
    return *printer_;
}

void TTalkingForm::PrintConversation() { Printer().Print(windowTitle()); }

void TTalkingForm::PageSetup() { Printer().PageSetup(); }

void TTalkingForm::PrintPreview()
{
    // The web view prints only after the call returns, and the preview paints at once: it
    // draws the conversation's markup as it stands, fetched before the preview opens.
    QPointer<TTalkingForm> self(this);
    WebBrowser->Run("document.body.innerHTML", [self](const QVariant& body) {
        if (!self)
            return;
        self->previewHtml_ = body.toString();
        self->Printer().Preview();
    });
}

} // namespace talvane::conversation

// The chat window's file missions in each of their states, in both skins: an offer from the
// peer with its links, the own offer, a transfer under way with its bar, a received file with
// its notice, a refused, a stopped and a failed one.
#include "tools/gallery/GalleryChatSupport.h"

#include "ui/conversation/ChatView.h"
#include "ui/conversation/VideoFrm.h"
#include "ui/conversation/logic/TalkMissions.h"
#include "ui/conversation/logic/FileMissions.h"

#include <QLinearGradient>
#include <QPainter>

using namespace talvane;
using namespace talvane::conversation;

namespace {

// A transfer that stands still at a given count.
class TStillTransfer : public IFileTransfer {
public:
    explicit TStillTransfer(int64_t done) : done_(done) { }
    int64_t Transferred() const override { return done_; }
    std::string TargetPath() const override { return {}; }
    void CancelReceiving() override { }
    void CancelSending() override { }

private:
    int64_t done_;
};

class TStillAnswers : public IFileAnswers {
public:
    std::unique_ptr<IFileTransfer> Accept(TFileMission&, const std::string&) override
    {
        return std::make_unique<TStillTransfer>(Done);
    }
    void Refuse(const TFileMission&) override { }
    int64_t Done = 0;
};

} // namespace

TALVANE_GALLERY_PAGE(Missions)
{
    gallery::TGalleryChat chat;
    TStandaloneChatHost& host = chat.host;
    TTalkingForm* form = chat.form;
    if (!form)
        return;

    TFileMissions missions;
    TStillAnswers answers;
    uint64_t tick = 1;
    auto incoming = [&](const char* name, int64_t size) -> TFileMission& {
        TFileOffer offer;
        offer.FileName = name;
        offer.FileSize = size;
        TFileMission& m = missions.Add(tick++, offer, "李娜", form->MissionView(), form->MissionTexts(), form->FileIcons());
        m.ShowOffer();
        return m;
    };
    incoming("季度报告.pdf", 3 * 1048576 + 4096);
    TFileOffer own;
    own.Incoming = false;
    own.FileName = "/home/me/会议纪要.docx";
    own.FileSize = 800;
    missions.Add(tick++, own, "李娜", form->MissionView(), form->MissionTexts(), form->FileIcons()).ShowOffer();
    TFileMission& running = incoming("安装说明.txt", 10 * 1048576);
    answers.Done = 4 * 1048576;
    running.Accept("/tmp/安装说明.txt", answers);
    running.TransferProgress(1250000);
    gallery::PumpFor(800);
    gallery::SaveChatInSkins(gallery, *form, "TTalkingForm-", "-missions-offered");

    TFileMission& done = incoming("照片.zip", 1500);
    done.Accept("/tmp/照片.zip", answers);
    done.TransferCompleted("/tmp/照片.zip");
    incoming("setup.exe", 20480).Decline(answers);
    TFileMission& stopped = incoming("视频.mp4", 50 * 1048576);
    stopped.Accept("/tmp/视频.mp4", answers);
    stopped.TransferCanceled();
    TFileMission& failed = incoming("数据.csv", 4096);
    failed.Accept("/tmp/数据.csv", answers);
    failed.TransferError("连接已断开");
    gallery::PumpFor(800);
    gallery::SaveChatInSkins(gallery, *form, "TTalkingForm-", "-missions-ended");
    missions.EndAll(answers);

    // Talks: an audio invitation from the peer, a video talk of this side under way.
    const std::string images = ui::UIProgramFolder() + "Images/";
    TTalkMission audio(TTalkKind::Audio, "9001", false, "李娜", form->MissionView(), form->MissionTexts(), images);
    TTalkMission video(TTalkKind::Video, "9002", true, "李娜", form->MissionView(), form->MissionTexts(), images);
    video.ShowAccepted();
    video.ShowTalking();
    TTalkMission ended(TTalkKind::Audio, "9003", true, "李娜", form->MissionView(), form->MissionTexts(), images);
    ended.ShowDeclined();
    gallery::PumpFor(800);
    gallery::SaveChatInSkins(gallery, *form, "TTalkingForm-", "-talks");

    // The video window with a frame of the peer's video.
    QImage frame(320, 240, QImage::Format_RGB32);
    {
        QPainter p(&frame);
        QLinearGradient g(0, 0, 0, 240);
        g.setColorAt(0, QColor("#5b8fc7"));
        g.setColorAt(1, QColor("#1d3b5e"));
        p.fillRect(frame.rect(), g);
        p.setBrush(QColor("#f1c9a5"));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(120, 60, 80, 96));
        p.setBrush(QColor("#2c2c2c"));
        p.drawRect(QRectF(100, 170, 120, 70));
    }
    TVideoForm* window = OpenVideoForm(form);
    window->SetTalkingForm(form, host.UIMainColor());
    window->LoadLanguage(host.LanguageFile());
    window->ShowFrame(frame);
    gallery::SaveChatInSkins(gallery, *window, "TVideoForm-", "-normal");
    delete window;
}

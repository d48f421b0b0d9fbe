// The network-disk page (a listing with type icons; the mission tabs with running, waiting,
// finished, failed and cancelled missions), its share-settings window (shared with listed
// users, one of them unknown to the client; sharing off) and its replace question, the
// windows in each skin.
#include "tools/gallery/Gallery.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"
#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"
#include "platform/Tick.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/disk/ConfirmReplaceNDFileFrm.h"
#include "ui/windows/disk/DiskWindows.h"
#include "ui/windows/disk/NetWorkDiskPage.h"
#include "ui/windows/disk/NetWorkDiskShareSetsFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QLabel>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

using namespace talvane;
using namespace talvane::windows;

namespace {

// Makes windows that ask for the main form's look get the given skin, under its name with
// "MainForm" added. Call it before building a window. The provider keeps a copy of skin and stays
// until it is replaced or cleared.
void UseDiskSkin(const QString& skin)
{
    ui::SetMainFormLookProvider([skin] {
        ui::TMainFormLook look;
        look.SkinName = skin.toStdString() + "MainForm";
        return look;
    });
}

// Holds a client with four friends and ties the global contact hooks to it for as long as the
// object lives. Declare it before the windows that use those hooks, so that it is destroyed after
// them.
struct TDiskGalleryClient {
    TTalvaneClient client;
    TDiskGalleryClient()
    {
        // The logged-in user is also the first entry of the friends below, so looking up the own
        // login finds a name as well.
        TClientStateForTests::SetLoginName(client, "10001");
        const std::tuple<const char*, const char*, uint8_t, const char*> people[] = {
            { "10001", "张三", stOnline, "努力工作" }, { "10002", "李四", stOnline, "今天天气不错" },
            { "10003", "王五", stLeave, "开会中" }, { "10004", "赵六", stOffline, "" } };
        for (const auto& [login, name, state, watchword] : people) {
            auto u = std::make_unique<TTalvaneUser>(login, &client);
            u->DisplayName = name;
            u->LoginState = state;
            u->Watchword = watchword;
            // The friend list takes over the user here; u is empty afterwards.
            TClientStateForTests::Friends(client).Add(login, std::move(u));
        }
        // Both hooks capture this, so the object must stay where it was built: a copy or a move
        // would leave them pointing at the old one.
        ContactWindowsHost().Client = [this] { return &client; };
        ContactWindowsHost().FindUser = [this](const std::string& login) { return client.Contacts().Friends().Find(login); };
        // The main window pages before this one bound the disk host to windows now gone; the
        // page is shown over a listing of its own, with no messenger behind it.
        DiskWindowsHost() = {};
    }
    ~TDiskGalleryClient()
    {
        // The contact hooks would point into a destroyed client if they stayed. The look provider
        // and the work area are reset here too, so a page using this struct need not do it.
        DiskWindowsHost() = {};
        ContactWindowsHost() = {};
        ui::SetMainFormLookProvider({});
        SetMessageWindowsWorkArea({});
    }
};

} // namespace

TALVANE_GALLERY_PAGE(TNetWorkDiskPage)
{
    // Declared first and therefore destroyed last, after the page and the tree.
    TDiskGalleryClient c;
    TNetWorkDiskPage page;
    page.resize(420, 560);
    // A directory as the disk lists it: folders, then files of several types.
    TTalvaneNetWorkDiskTree tree;
    TTalvaneNetWorkDiskDirectory* root = tree.Root();
    root->Name = "10001";
    TTalvaneNetWorkDiskDirectory* docs = root->AddSubDirectory(101);
    docs->Name = "工作文档";
    docs->CreateTime = 46000.4;
    docs->AllowShare = true;
    TTalvaneNetWorkDiskDirectory* photos = root->AddSubDirectory(102);
    photos->Name = "Photos";
    photos->CreateTime = 46001.5;
    const std::tuple<uint32_t, const char*, int64_t, bool> files[] = { { 201, "年度报告.pdf", 2345678, true },
        { 202, "holiday.jpg", 845000, false }, { 203, "song.mp3", 4200000, false }, { 204, "notes.txt", 1800, false },
        { 205, "backup.zip", 15728640, true }, { 206, "clip.mp4", 52428800, false }, { 207, "README", 512, false } };
    for (const auto& [id, name, size, shared] : files) {
        TTalvaneNetWorkDiskFile* f = root->AddFile(id);
        f->Name = name;
        f->Size = size;
        // Dividing by 1000.0 keeps the fraction, so each file gets a slightly different time: id
        // 201 gives 46002.451 and id 207 gives 46002.457. An integer division would give them all
        // the same one.
        f->CreateTime = f->ModifyTime = 46002.25 + id / 1000.0;
        f->AllowShare = shared;
    }
    page.FillListing(*root, true);
    // The label is written by hand. Its counts have to match the two folders and seven files added
    // above.
    page.lblNDState->setText(QStringLiteral("目录: 2  文件: 7"));
    page.lblNDSpaceSize->setText(QStringLiteral("73.71M/100M"));
    page.show();
    gallery::Settle();
    gallery.SaveWindow(page, QStringLiteral("TNetWorkDiskPage-listing"));

    // Missions in every state: an upload running, one waiting, one finished; downloads
    // finished, failed and cancelled.
    disk::TDiskMissionQueue& q = page.Controller().Missions();
    using disk::TMissionDirection;
    q.AddUpload(0, "/home/zhang/文档/季度总结.docx", "季度总结.docx");
    q.AddUpload(0, "/home/zhang/图片/sunset.png", "sunset.png");
    q.AddUpload(0, "/home/zhang/music/theme.ogg", "theme.ogg");
    // StartNext hands back the mission it started, and its Key is what Finish and Progress take.
    // Finishing the first before starting the second leaves one finished, one running and one
    // waiting.
    disk::TDiskMission* done = q.StartNext(TMissionDirection::Upload, 0);
    q.Finish(TMissionDirection::Upload, done->Key);
    // The start is set 4000 ms in the past, so time has already passed for the running mission.
    // With 1300000 of 2600000 bytes it stands at half, or 325000 bytes a second.
    disk::TDiskMission* running = q.StartNext(TMissionDirection::Upload, platform::GetTickCount64() - 4000);
    q.Progress(TMissionDirection::Upload, running->Key, 1300000, 2600000);
    // The first entry spells out its pair type because the compiler cannot deduce the list's type
    // from bare braces; the others follow it.
    for (const auto& [id, name] : { std::pair<uint32_t, const char*> { 201, "年度报告.pdf" }, { 205, "backup.zip" },
             { 206, "clip.mp4" } })
        q.AddDownload(id, std::string("/home/zhang/下载/") + name, name);
    const auto& downs = q.Missions(TMissionDirection::Download);
    // downs refers to the queue's own list, so the keys are copied out before the calls below
    // change it.
    const std::string k0 = downs[0].Key, k1 = downs[1].Key, k2 = downs[2].Key;
    // Relies on missions starting in the order they were added: this starts k0 and the next call
    // k1. k2 is cancelled without ever having been started.
    q.StartNext(TMissionDirection::Download, 0);
    q.Finish(TMissionDirection::Download, k0);
    q.StartNext(TMissionDirection::Download, 0);
    q.Fail(TMissionDirection::Download, k1, "HTTP 404");
    q.Cancel(TMissionDirection::Download, k2);
    // The queue was changed directly and not through the page, so the page is told to read it
    // again before the picture.
    page.RefreshMissions();
    page.PageControlNDMission->setCurrentIndex(0);
    gallery::Settle();
    gallery.SaveWindow(page, QStringLiteral("TNetWorkDiskPage-uploads"));
    page.PageControlNDMission->setCurrentIndex(1);
    gallery::Settle();
    gallery.SaveWindow(page, QStringLiteral("TNetWorkDiskPage-downloads"));

    // Folders on their way: an uploaded folder whose sub-folder is being made on the disk with
    // its files waiting, and a downloaded folder whose content waits behind a folder being read.
    q.CancelAll();
    // Cancelling comes first: it ends what was still running or waiting, so that clearing the
    // ended missions leaves an empty queue for the folder pictures.
    q.ClearEnded();
    using disk::TMissionKind;
    const auto top = q.AddUpload(0, "/home/zhang/项目资料", "项目资料", TMissionKind::Folder);
    q.AddUpload(0, "/home/zhang/agenda.txt", "agenda.txt");
    q.StartNext(TMissionDirection::Upload, 0);
    // Replaces the wait for a real folder to be read: its content is handed over directly. These
    // entries carry 0 as their id, while the downloaded ones below carry ids such as 103 and 301.
    // Folders have size 0, files their size in bytes.
    q.ExpandFolder(TMissionDirection::Upload, *top, 101,
        { { TMissionKind::Folder, 0, "/home/zhang/项目资料/设计图", "设计图", 0 },
            { TMissionKind::File, 0, "/home/zhang/项目资料/需求说明.docx", "需求说明.docx", 120000 },
            { TMissionKind::File, 0, "/home/zhang/项目资料/plan.xlsx", "plan.xlsx", 64000 } });
    // With the folder expanded, the next start reaches its content, beginning with the sub-folder,
    // while the files stay waiting.
    q.StartNext(TMissionDirection::Upload, 0);
    const auto photosDown = q.AddFolderDownload(102, "/home/zhang/下载/Photos", "Photos");
    q.StartNext(TMissionDirection::Download, 0);
    q.ExpandFolder(TMissionDirection::Download, *photosDown, 0,
        { { TMissionKind::Folder, 103, "/home/zhang/下载/Photos/2026", "2026", 0 },
            { TMissionKind::File, 301, "/home/zhang/下载/Photos/beach.jpg", "beach.jpg", 900000 } });
    q.StartNext(TMissionDirection::Download, 0);
    page.RefreshMissions();
    page.PageControlNDMission->setCurrentIndex(0);
    gallery::Settle();
    gallery.SaveWindow(page, QStringLiteral("TNetWorkDiskPage-folder-uploads"));
    page.PageControlNDMission->setCurrentIndex(1);
    gallery::Settle();
    gallery.SaveWindow(page, QStringLiteral("TNetWorkDiskPage-folder-downloads"));
    // No mission is left running when the page is destroyed.
    q.CancelAll();
}

TALVANE_GALLERY_PAGE(TNetWorkDiskShareSetsForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 1024, 700));
    TDiskGalleryClient c;
    for (const QString& skin : gallery.Skins()) {
        // The skin must be in place before the form is built, since the form is given none itself.
        UseDiskSkin(skin);
        TDiskShareItem item;
        item.IsFile = true;
        item.ID = 201;
        item.Name = "年度报告.pdf";
        item.AllowShare = true;
        // One login to a line. 10002 and 10003 are friends set up by TDiskGalleryClient; 88888 is
        // in no list, which gives the unknown user.
        item.ShareUsers = "10002\n10003\n88888";
        auto* form = new TNetWorkDiskShareSetsForm(nullptr, nullptr, item);
        form->UsePicker = false;
        form->move(100, 100);
        form->show();
        form->SetPreviewActive(true);
        gallery::PumpFor(100);
        gallery.SaveWindow(*form, QStringLiteral("TNetWorkDiskShareSetsForm-%1-users").arg(skin));
        // Checking the button in code emits its toggled signal just as a click would, so the form
        // can react before the second picture.
        form->rbDontAllowShare->setChecked(true);
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TNetWorkDiskShareSetsForm-%1-off").arg(skin));
        // The form has no parent to delete it, so it is deleted here before the next skin's form
        // is built.
        delete form;
    }
}

TALVANE_GALLERY_PAGE(TConfirmReplaceNDFileForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    for (const QString& skin : gallery.Skins()) {
        UseDiskSkin(skin);
        // The call returns with the question still open, and the answer would come through the
        // callback, which does nothing here.
        auto* form = AskReplaceDiskFile(nullptr, "一个名字相当长的季度工作总结报告_最终版.docx", [](disk::TReplaceAnswer) {});
        form->SetPreviewActive(true);
        gallery::PumpFor(100);
        gallery.SaveWindow(*form, QStringLiteral("TConfirmReplaceNDFileForm-%1-question").arg(skin));
        // Answering ends the question as a user would. Settle then lets the closing finish, and
        // form is not used after this.
        form->Answer(disk::TReplaceAnswer::Cancel);
        gallery::Settle();
    }
}

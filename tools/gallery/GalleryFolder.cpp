// The folder windows: the send window (composing a list, recipients in each of their states
// while sending), its please-wait window and cannot-read prompt, the receive window (an offer
// as it arrives, a folder being received with the free space of the chosen folder) and its
// replace and disk-space prompts, each in every skin.
#include "tools/gallery/Gallery.h"

#include "core/contacts/TalvaneClientContacts.h"
#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/folder/FolderPrompts.h"
#include "ui/windows/folder/FolderWindows.h"
#include "ui/windows/folder/ReceiveFolderRequestFrm.h"
#include "ui/windows/folder/SendFolderFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace talvane;
using namespace talvane::windows;

namespace {

// The provider stays in force until the next call replaces it or EndFolderPage removes it, hence
// the copy of skin in the capture.
void UseFolderSkin(const QString& skin)
{
    ui::SetMainFormLookProvider([skin] {
        ui::TMainFormLook look;
        look.SkinName = skin.toStdString() + "MainForm";
        return look;
    });
}

// A client with a login name and contacts put in directly, without a login to a server. The
// windows and the users refer to its client member, so it has to outlive them and stay in place.
struct TFolderGalleryClient {
    TTalvaneClient client;
    TFolderGalleryClient()
    {
        TClientStateForTests::SetLoginName(client, "10001");
        const struct {
            const char* login;
            const char* name;
        } people[] = { { "10001", "张三" }, { "10002", "李四" }, { "10003", "王五" }, { "10004", "赵六" }, { "10005", "孙七" } };
        for (const auto& p : people) {
            // The name is set before the move, because u is null once Add has been given the user.
            auto u = std::make_unique<TTalvaneUser>(p.login, &client);
            u->DisplayName = p.name;
            TClientStateForTests::Friends(client).Add(p.login, std::move(u));
        }
    }
};

// A small tree to send: folders with files of a few sizes.
QString FolderGallerySource(const QTemporaryDir& tmp)
{
    const QString top = tmp.path() + "/项目资料";
    // mkpath creates missing parents too, so this one call makes 项目资料, 设计稿 and 初稿. The folders
    // must exist before write runs, since QFile does not create them.
    QDir().mkpath(top + "/设计稿/初稿");
    QDir().mkpath(top + "/会议记录");
    // A file that cannot be opened is skipped without an error, and would show up as a missing row
    // in the picture.
    auto write = [](const QString& path, qint64 size) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(size, 'x'));
    };
    write(top + "/设计稿/初稿/首页.png", 153600);
    write(top + "/设计稿/配色.txt", 820);
    write(top + "/会议记录/周一.doc", 1536000);
    write(top + "/说明.txt", 1024);
    // Lies beside the top folder, not in it, so adding the folder does not bring it in and the
    // send page adds it as a single file.
    write(tmp.path() + "/报价单.xls", 20480);
    return top;
}

// Undoes the process-wide settings of both folder pages, so that the next page starts without
// them. It is called after the last window is deleted.
void EndFolderPage()
{
    ui::SetMainFormLookProvider({});
    SetMessageWindowsWorkArea({});
    TReceiveFolderRequestForm::FreeSpaceOf() = nullptr;
}

} // namespace

TALVANE_GALLERY_PAGE(TSendFolderForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    // A fixed work area keeps the placement of the windows independent of the screen the gallery
    // runs on.
    SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
    TFolderGalleryClient c;
    QTemporaryDir tmp;
    const QString top = FolderGallerySource(tmp);
    for (const QString& skin : gallery.Skins()) {
        UseFolderSkin(skin);
        auto* form = new TSendFolderForm(c.client);
        form->SetRecipients({ "10002", "10003", "10004", "10005" });
        {
            // The block ends this window before the form goes on. It was given the form as parent,
            // so it must be gone before the form is deleted.
            TProcessingForm processing(form);
            processing.SetText(QString::fromStdString(FolderText("TSendFolderForm", "StrLoadingFolder")));
            gallery.SaveWindow(processing, QStringLiteral("TProcessingForm-%1-reading").arg(skin));
        }
        form->AddFolders({ top.toStdString() });
        // The folder is read while events are pumped, so the page waits up to 5 seconds for the
        // scan to end before it adds the single file.
        gallery::PumpUntil([&] { return !form->Scanning(); }, 5000);
        form->AddFiles({ (tmp.path() + "/报价单.xls").toStdString() });
        // Expands the rows present at this moment, so it comes after both the folder and the file
        // were added.
        form->tvFiles->expandAll();
        form->SetPreviewActive(true);
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TSendFolderForm-%1-composing").arg(skin));

        // Sending: one row of each state, the selected one's progress below.
        form->RecipientEvent(TRecipientEvent::ListingSent, {});
        // 10002 gets no event of its own and stays as ListingSent left it, 10003 stops at
        // accepted, 10004 goes on to connected and 10005 refuses.
        form->RecipientEvent(TRecipientEvent::Accepted, "10003");
        form->RecipientEvent(TRecipientEvent::Accepted, "10004");
        form->RecipientEvent(TRecipientEvent::Connected, "10004");
        form->RecipientEvent(TRecipientEvent::Refused, "10005");
        // Counted from 0, row 2 is 10004, the connected recipient, as the recipients were given in
        // the order 10002 to 10005.
        form->lvUsers->setCurrentItem(form->lvUsers->topLevelItem(2));
        // No transfer runs, so the gauges are set by hand to agree with the texts: 4 of 9 entries
        // is the 44% in the row, and 952320 of 1536000 bytes is the 62 below. The 9 entries are
        // the four folders and five files of the source tree.
        form->Gauge1->setRange(0, 9);
        form->Gauge1->setValue(4);
        form->Gauge2->setRange(0, 100);
        form->Gauge2->setValue(62);
        form->lblState->setText(QStringLiteral("发送文件：项目资料\\会议记录\\周一.doc"));
        form->lblSpeed->setText(QString::fromStdString(FolderProgressLine(952320, 1536000, 245760)));
        form->lvUsers->topLevelItem(2)->setText(2, QStringLiteral("已完成 44%"));
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TSendFolderForm-%1-sending").arg(skin));

        // 10005 gets no Finished event, so its refusal stands beside the three finished rows.
        form->RecipientEvent(TRecipientEvent::Finished, "10002");
        form->RecipientEvent(TRecipientEvent::Finished, "10003");
        form->RecipientEvent(TRecipientEvent::Finished, "10004");
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TSendFolderForm-%1-finished").arg(skin));

        auto* prompt = new TConfirmCannotLoadFileForm(form, "/home/张三/项目资料/会议记录/周一.doc", {});
        prompt->Ask();
        prompt->SetPreviewActive(true);
        gallery::PumpFor(50);
        gallery.SaveWindow(*prompt, QStringLiteral("TConfirmCannotLoadFileForm-%1-prompt").arg(skin));
        // The prompt goes before the form it was given as parent; a parent deletes its children in
        // Qt, and the pointer would then be deleted twice.
        delete prompt;
        delete form;
    }
    EndFolderPage();
}

TALVANE_GALLERY_PAGE(TReceiveFolderRequestForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    SetMessageWindowsWorkArea(QRect(0, 0, 1280, 900));
    // Gives 5.5 GB for every path (5 times 1073741824 plus half of that), so the picture does not
    // depend on the disk of the machine. EndFolderPage clears it.
    TReceiveFolderRequestForm::FreeSpaceOf() = [](const std::string&) { return int64_t(5) * 1073741824LL + 536870912LL; };
    TFolderGalleryClient c;
    for (const QString& skin : gallery.Skins()) {
        UseFolderSkin(skin);
        // In the listing a folder stands in angle brackets and a file stands plain, each entry
        // ended by a carriage return and line feed.
        TFolderOffer offer { 42, 9, "10002", "<项目资料>\r\n报价单.xls\r\n" };
        auto* form = new TReceiveFolderRequestForm(c.client, offer);
        form->SetPreviewActive(true);
        form->show();
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TReceiveFolderRequestForm-%1-offered").arg(skin));

        // From here the page plays the transfer's events by hand, in the order a transfer needs: a
        // folder before its subfolders and files.
        form->EnterAccepted("/home/李四/下载");
        form->DirectoryCreated("项目资料");
        form->DirectoryCreated("项目资料\\设计稿");
        form->DirectoryCreated("项目资料\\设计稿\\初稿");
        form->FileStarted("项目资料\\设计稿\\初稿\\首页.png");
        // Carries a size but no name, so it has to follow the FileStarted of its own file. The
        // sizes are those of the same files in the send page's tree.
        form->FileFinished(153600);
        form->FileStarted("项目资料\\设计稿\\配色.txt");
        form->FileFinished(820);
        form->DirectoryCreated("项目资料\\会议记录");
        // Gets no FileFinished, so this file is still under way in the picture.
        form->FileStarted("项目资料\\会议记录\\周一.doc");
        form->tvFiles->expandAll();
        form->Gauge1->setRange(0, 9);
        // Four folders created and two files finished make 6 of the 9 entries. The second gauge
        // likewise fits the line below: 614400 of 1536000 bytes is 40%.
        form->Gauge1->setValue(6);
        form->Gauge2->setRange(0, 100);
        form->Gauge2->setValue(40);
        form->lblSpeed->setText(QString::fromStdString(FolderProgressLine(614400, 1536000, 1250000)));
        gallery::PumpFor(50);
        gallery.SaveWindow(*form, QStringLiteral("TReceiveFolderRequestForm-%1-receiving").arg(skin));

        auto* replace = new TConfirmReplaceFileForm(form, "周一.doc", {});
        replace->Ask();
        replace->SetPreviewActive(true);
        gallery::PumpFor(50);
        gallery.SaveWindow(*replace, QStringLiteral("TConfirmReplaceFileForm-%1-prompt").arg(skin));
        delete replace;

        auto* full = new TFolderRetryBox(form, "磁盘空间不足，无法创建本地文件 周一.doc 。", {});
        full->Ask();
        full->SetPreviewActive(true);
        gallery::PumpFor(50);
        gallery.SaveWindow(*full, QStringLiteral("TFolderRetryBox-%1-diskfull").arg(skin));
        delete full;
        delete form;
    }
    EndFolderPage();
}

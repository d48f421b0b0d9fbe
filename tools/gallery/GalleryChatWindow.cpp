// The chat window of a user conversation: recent history, received and sent messages with a
// face, a failed one and a shake notice, on a host of its own (no main window).
#include "tools/gallery/Gallery.h"
#include "core/session/ClientStateForTests.h"

#include "ui/conversation/ChatView.h"
#include "ui/conversation/StandaloneChatHost.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/TalkingFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneRichEdit.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/controls/TalvaneUserCard.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>

using namespace talvane;
using namespace talvane::conversation;

TALVANE_GALLERY_PAGE(TTalkingForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    TTalvaneClient client;
    TClientStateForTests::SetLoginName(client, "10001");
    TStandaloneChatHost host(client);
    host.BuiltIn = {{"/:)", ui::UIProgramFolder() + "Images/Talking/Face.png"}};
    const TDateTime now = NowAsDateTime();
    const char* lines[][2] = {
        {"10002", "你好！今天下午的会议改到三点了。"},
        {"10001", "好的，收到 /:) 我会准时到。"},
        {"10002", "资料在这里：http://example.com/agenda"},
        {"10002", "<b>不是粗体</b> & 不是标签"},
    };
    int i = 0;
    for (const auto& line : lines) {
        TTalvaneMessage m(line[0], line[0] == std::string("10001") ? "10002" : "10001", "\"宋体\", 10, [], [clNavy]", line[1]);
        m.SendDateTime = now - 0.01 + 0.001 * i++;
        host.Router().ReceivedMessage(m);
    }
    TTalvaneMessage failed("10001", "10002", "\"宋体\", 10, [], [clBlack]", "这条没有发出去");
    failed.SendDateTime = now;
    host.Router().SendMessageFailed(failed);
    TTalkingForm* form = OpenTalkingForm("10002", true);
    if (!form)
        return;
    form->resize(640, 480);
    gallery::PumpUntil([form] { return form->IsViewReady() && form->WebBrowser->AppendedBlocks() >= 5; }, 30000);
    form->RichEdInputer->setPlainText(QStringLiteral("正在输入的一句话"));
    gallery::PumpFor(1500);   // the engine paints its frame
    gallery.SaveWindow(*form, "TTalkingForm-user");
    // The history pane under the window (the standalone host keeps no history: its empty rows).
    form->spbHistoryClick();   // its button is off while logged out
    gallery::PumpFor(300);
    if (QWidget* history = form->findChild<QWidget*>(QStringLiteral("HistoryForm")))
        gallery.SaveWindow(*history, "THistoryForm-normal");
    // The side panes' pages: both cards (with what a logged-in window shows of the two users),
    // then the peer's video at its middle size; their menus.
    for (const char* item : {"miMyCard", "miYourCard"})
        if (QAction* a = form->findChild<QAction*>(QString::fromLatin1(item)))
            a->trigger();
    ui::TUserCardData mine;
    mine.TrueName = "王小明";
    mine.Branch = "研发部";
    mine.Duty = "工程师";
    mine.Company = "Ostrelo";
    mine.Tel = "010-12345678";
    mine.Email = "wang@example.com";
    ui::TUserCardData yours = mine;
    yours.TrueName = "李娜";
    yours.Branch = "市场部";
    yours.Duty = "经理";
    yours.Email = "lina.marketing@example-company.com";
    form->cardMine->SetCard(mine);
    form->cardYour->SetCard(yours);
    gallery::PumpFor(300);
    gallery.SaveWindow(*form, "TTalkingForm-user-cards");
    for (const char* item : {"miMyHeadImage", "miYourVideo"})
        if (QAction* a = form->findChild<QAction*>(QString::fromLatin1(item)))
            a->trigger();
    gallery::PumpFor(300);
    gallery.SaveWindow(*form, "TTalkingForm-user-video");
    for (const char* name : {"ppMyOptions", "ppYourOptions"})
        if (QMenu* menu = form->findChild<QMenu*>(QString::fromLatin1(name)))
            gallery.SaveWidget(*menu, QStringLiteral("TTalkingForm-menu-") + name);
    // The conversation's menu over the view.
    if (QMenu* menu = form->findChild<QMenu*>(QStringLiteral("ppForWebBrowser")))
        gallery.SaveWidget(*menu, "TTalkingForm-menu-ppForWebBrowser");
    if (QMenu* menu = form->findChild<QMenu*>(QStringLiteral("ppForInputer")))
        gallery.SaveWidget(*menu, "TTalkingForm-menu-ppForInputer");
    CloseAllTalkingForms();
}

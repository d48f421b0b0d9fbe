// The chat window made low, in every skin: the conversation gives way, the input and 发送
// stay whole.
#include "tools/gallery/Gallery.h"
#include "core/session/ClientStateForTests.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"   // NowAsDateTime

#include "ui/conversation/ChatView.h"
#include "ui/conversation/StandaloneChatHost.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/TalkingFrm.h"

#include "core/disk/TalvaneNetWorkDiskTree.h"
#include "core/session/TalvaneClient.h"
#include "ui/controls/TalvaneRichEdit.h"
#include "ui/controls/TalvaneUIShared.h"

using namespace talvane;
using namespace talvane::conversation;

// The messages go in once, before a window is open; then a new window is opened for each skin,
// laid out at 476 high and made lower for its two pictures.
TALVANE_GALLERY_PAGE(TTalkingFormSmall)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    TTalvaneClient client;
    TClientStateForTests::SetLoginName(client, "10001");
    TStandaloneChatHost host(client);
    const TDateTime now = NowAsDateTime();
    for (int i = 0; i < 6; ++i) {
        TTalvaneMessage m("10002", "10001", "\"宋体\", 10, [], [clNavy]", "第 " + std::to_string(i + 1) + " 条消息");
        // The times rise with i and stay in the past: the first message is at now - 0.01, the
        // sixth at now - 0.005.
        m.SendDateTime = now - 0.01 + 0.001 * i;
        host.Router().ReceivedMessage(m);
    }
    for (const QString& skin : gallery.Skins()) {
        TTalkingForm* form = OpenTalkingForm("10002", true);
        if (!form)
            return;
        form->SetSkinName(skin.toStdString());
        form->resize(698, 476);
        // Six blocks match the six messages above; change both together, or the wait runs to its
        // limit.
        gallery::PumpUntil([form] { return form->IsViewReady() && form->WebBrowser->AppendedBlocks() >= 6; }, 30000);
        form->RichEdInputer->setPlainText(QStringLiteral("正在输入的一句话"));
        // The window is shrunk after the conversation is filled, so the pictures show an existing
        // layout giving way. One window serves both heights, 220 first.
        for (int height : { 220, 150 }) {
            form->resize(698, height);
            gallery::PumpFor(800);
            gallery.SaveWindow(*form, QStringLiteral("TTalkingForm-%1-698x%2").arg(skin).arg(height));
        }
        CloseAllTalkingForms();
        gallery::PumpFor(200);
    }
}

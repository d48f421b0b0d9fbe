// What the gallery's chat-window pages share: a chat window of 10001 with 10002 over a client
// that never connects, laid out at the pictures' size, and one picture of a window a skin.
#pragma once
#include "tools/gallery/Gallery.h"

#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/conversation/StandaloneChatHost.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/TalkingFrm.h"

#include <QString>

#include <exception>

namespace gallery {

struct TGalleryChat {
    TGalleryChat()
        : host(Prepared(client))
        , form(talvane::conversation::OpenTalkingForm("10002", true))
    {
        if (!form)
            return;
        form->resize(640, 560);
        PumpUntil([this] { return form->IsViewReady(); }, 30000);
    }
    ~TGalleryChat() { talvane::conversation::CloseAllTalkingForms(); }
    TGalleryChat(const TGalleryChat&) = delete;
    TGalleryChat& operator=(const TGalleryChat&) = delete;

    // The client as the host wants it: logged in by name, over the gallery's program folder.
    static talvane::TTalvaneClient& Prepared(talvane::TTalvaneClient& c)
    {
        talvane::SetProgramFolder(talvane::ui::UIProgramFolder());
        talvane::TClientStateForTests::SetLoginName(c, "10001");
        return c;
    }

    talvane::TTalvaneClient client;
    talvane::conversation::TStandaloneChatHost host;
    talvane::conversation::TTalkingForm* form = nullptr;
};

// One picture a skin: <prefix><skin><suffix>.
inline void SaveChatInSkins(TGallery& gallery, talvane::ui::TTalvaneSkinForm& window, const QString& prefix,
    const QString& suffix)
{
    for (const QString& skin : gallery.Skins()) {
        try {
            window.SetSkinName(skin.toStdString());
        } catch (const std::exception&) {
            continue;   // a skin that does not load has no picture
        }
        PumpFor(300);
        gallery.SaveWindow(window, prefix + skin + suffix);
    }
}

} // namespace gallery

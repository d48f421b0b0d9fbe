// Gallery pages of the mailbox count in the main window's top band, logged in against a
// loopback server of its own and a POP3 server in the gallery: no mailbox set, three mails
// and a refused login, in each skin.
#include "tools/gallery/Gallery.h"

#include "tests/support/Pop3TestServer.h"
#include "tests/ui/shell/support/ProgramRun.h"
#include "tools/gallery/GalleryShellSupport.h"
#include "ui/shell/MailboxPanel.h"
#include "ui/shell/MainFrm.h"

#include <QLabel>

using talvane::shell::TMainForm;

TALVANE_GALLERY_PAGE(TMailbox)
{
    programrun::Run run("gallery-mailbox", talvane::GetProgramFolder());
    if (!run.Ok())
        throw std::runtime_error("no folder for the main window");
    gallery::ProgramFolderOf folder(run.Home());
    if (!run.StartServer({}))
        throw std::runtime_error("no loopback server");
    run.SaveAutoLogin("10001", "123456");
    Pop3TestServer pop3("alice", "secret", 3);
    TMainForm form(gallery::QuietMainForm());
    form.resize(263, 597);
    form.show();
    if (!gallery::PumpUntil([&form] { return form.FriendListLoaded(); }, 20000))
        throw std::runtime_error("the friend list did not arrive");
    struct State {
        const char* name;
        const char* host;
        const char* password;
    };
    const State states[] = { { "nomailbox", "", "" }, { "count", "127.0.0.1", "secret" }, { "failed", "127.0.0.1", "wrong" } };
    for (const State& state : states) {
        talvane::settings::TDefaultConfig& config = form.DefaultConfig();
        config.POP3Server = state.host;
        config.POP3Port = pop3.Port();
        config.POP3User = "alice";
        config.POP3Pass = state.password;
        QLabel* label = form.Mailbox()->CountLabel();
        const QString before = label->text();
        form.Mailbox()->StartCheck();
        gallery::PumpUntil([&] { return !form.Mailbox()->Check().Counting() && label->text() != before; }, 10000);
        for (const QString& skin : gallery.Skins()) {
            form.ChooseSkin(skin.toStdString());
            gallery::Settle();
            gallery.SaveWindow(form, "TMailbox-" + skin + "-" + state.name);
        }
    }
    form.ChooseSkin("Vista");
    form.Quit();
}

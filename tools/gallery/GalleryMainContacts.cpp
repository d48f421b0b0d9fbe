// Gallery pages of the logged-in main window's contact pages (against a loopback server of
// its own): friends in the tree, the latest contacts filled from the history of an earlier
// session (in each skin), friends in lists with custom groups and a message waiting (its row
// flashing), a chat window opened from a contact row, and a team window with its members.
#include "tools/gallery/Gallery.h"
#include "tools/gallery/GalleryShellSupport.h"

#include "ui/shell/ContactPages.h"
#include "ui/shell/MainFrm.h"
#include "tests/ui/shell/support/ProgramRun.h"

#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/ChatView.h"
#include "ui/conversation/TalkingFrm.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientTeams.h"
#include "store/history/TalvaneDBHistory.h"
#include "ui/controls/TalvaneNavigater.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"
#include "ui/controls/TalvaneUIShared.h"
#include "core/users/TalvaneUser.h"
#include "core/contacts/TalvaneClientContacts.h"

#include <QApplication>
#include <QElapsedTimer>

#include <filesystem>

using talvane::shell::TMainForm;

namespace {

template <class F>
bool WaitUntil(F done, int ms)
{
    return gallery::PumpUntil(done, ms);
}

} // namespace

TALVANE_GALLERY_PAGE(TMainFormContacts)
{
    programrun::Run run("gallery-maincontacts", talvane::GetProgramFolder());
    if (!run.Ok() || !run.StartServer({ "--org", "40:1" }))
        throw std::runtime_error("no loopback server for the contact pages");
    run.SaveAutoLogin("10001", "123456");
    gallery::ProgramFolderOf folder(run.Home());
    {
        // An earlier session's history: colleagues and someone who is no friend wrote.
        talvane::history::TTalvaneDBHistory history;
        const std::string file = talvane::history::TTalvaneDBHistory::FileNameFor("10001");
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        history.Open(file, "10001");
        for (const char* sender : { "100007", "100012", "guest-li", "100000", "100003", "100012" })
            history.AddMessage(-1, sender, "10001", talvane::NowAsDateTime(), "", "你好");
        history.Close();
    }
    TMainForm form(gallery::QuietMainForm());
    form.resize(263, 597);
    form.show();
    if (!WaitUntil([&] { return form.FriendListLoaded(); }, 20000))
        throw std::runtime_error("the friend list did not arrive");
    gallery::Settle();
    gallery.SaveWindow(form, "TMainForm-Vista-contacts-tree");
    // The latest contacts, in each skin.
    {
        talvane::shell::TContactPages& pages = form.ContactPages();
        const int latest = pages.GroupIndex(talvane::contacts::TContactPage::Fixed(talvane::contacts::TPageKind::Latests));
        pages.Navigator()->SetActiveGroupIndex(latest);
        for (const QString& skin : gallery.Skins()) {
            form.ChooseSkin(skin.toStdString());
            gallery::Settle();
            gallery.SaveWindow(form, "TMainForm-" + skin + "-contacts-latest");
        }
        form.ChooseSkin("Vista");
        pages.Navigator()->SetActiveGroupIndex(0);
        gallery::Settle();
    }
    // Lists with two custom groups; a message from a friend waits, so its row flashes.
    talvane::TTalvaneClient& client = form.TalvaneClient();
    talvane::shell::TContactPages& pages = form.ContactPages();
    std::vector<std::string> friends;
    for (const auto& entry : client.Contacts().Friends())
        if (entry.Object->LoginName != client.Session().LoginName())
            friends.push_back(entry.Object->LoginName);
    std::vector<talvane::contacts::TCustomGroup> groups { { "同事", {} }, { "家人", {} } };
    for (size_t i = 0; i < friends.size() && i < 6; ++i)
        groups[i % 2].Members.push_back(friends[i]);
    pages.Groups = talvane::contacts::TContactGroups(groups);
    pages.SetShowTree(false);
    pages.SetShowGroup(true);
    if (!friends.empty()) {
        auto message = std::make_unique<talvane::TTalvaneMessage>(friends.back(), client.Session().LoginName(),
            "\"宋体\", 10, [], [clNavy]", "下午三点开会，资料在共享盘。");
        message->SendDateTime = talvane::NowAsDateTime();
        client.Chat().OnReceivedMessage(client, std::move(message));
    }
    gallery::Settle();
    gallery.SaveWindow(form, "TMainForm-Vista-contacts-groups");

    // The chat window a contact row opens, with the waiting message taken.
    if (!friends.empty()) {
        pages.Windows.OpenTalkingForm(friends.back());
        if (auto* window = talvane::conversation::FindTalkingForm(friends.back())) {
            WaitUntil([&] { return window->IsViewReady() && window->WebBrowser->AppendedBlocks() >= 1; }, 30000);
            // The engine paints its frame.
            QElapsedTimer paint;
            paint.start();
            WaitUntil([&] { return paint.elapsed() > 1500; }, 3000);
            gallery.SaveWindow(*window, "TMainForm-Vista-contacts-chat");
        }
    }
    form.Quit();
}

// A team chat window of a logged-in main window (a team of twenty on its own loopback
// server): the member list with its count, scrolling, one member selected.
TALVANE_GALLERY_PAGE(TTalkingFormTeam)
{
    programrun::Run run("gallery-teamchat", talvane::GetProgramFolder());
    if (!run.Ok() || !run.StartServer({ "--teams", "1", "--team-members", "20" }))
        throw std::runtime_error("no loopback server for the team window");
    run.SaveAutoLogin("10001", "123456");
    gallery::ProgramFolderOf folder(run.Home());
    TMainForm form(gallery::QuietMainForm());
    form.resize(263, 597);
    form.show();
    talvane::TTalvaneClient& client = form.TalvaneClient();
    if (!WaitUntil([&] { return form.FriendListLoaded() && client.Teams().FindTeam(1001); }, 20000))
        throw std::runtime_error("the team did not arrive");
    form.ContactPages().Windows.OpenTeamTalkingForm(1001);
    auto* window = talvane::conversation::FindTeamTalkingForm(1001);
    if (!window || !window->FTeamMembersView)
        throw std::runtime_error("the team window did not open");
    // It shows a turn after it opens; sized before, its first layout would widen it.
    WaitUntil([&] { return window->isVisible(); }, 5000);
    window->resize(640, 480);
    WaitUntil([&] { return window->IsViewReady() && window->FTeamMembersView->Items().Count() >= 20; }, 30000);
    window->FTeamMembersView->Items()[2]->SetSelected(true);
    QElapsedTimer paint;
    paint.start();
    WaitUntil([&] { return paint.elapsed() > 1500; }, 3000);
    gallery.SaveWindow(*window, "TTalkingForm-team");
    form.Quit();
}

// Gallery pages of the contact pages: the friends with a custom group open, the same friends
// in tree style, and the filter's results for a pinyin keyword.
#include "ui/shell/ContactPages.h"
#include "core/session/ClientStateForTests.h"
#include "tools/gallery/Gallery.h"
#include "core/session/TalvaneClient.h"

#include <memory>

using namespace talvane;

namespace {

struct Person {
    const char* login;
    const char* name;
    uint8_t state;
    const char* signature;
    const char* away;
};

// The own login is in the table too, so the own user also stands among the friends.
const Person kPeople[] = {
    { "me", "我", stOnline, "", "" },
    { "zhangwei", "张伟", stOnline, "今天开会到五点", "" },
    { "lina", "李娜", stOnline, "", "" },
    { "wangfang", "王芳", stLeave, "", "午饭" },
    { "chenjing", "陈静", stOffline, "出差中", "" },
    { "liuyang", "刘洋", stOffline, "", "" },
    { "mike", "Mike", stOnline, "coffee?", "" },
};

// Sets the login name, then builds a user from each row and hands it over to the client's friends.
void Fill(TTalvaneClient& c)
{
    TClientStateForTests::SetLoginName(c, "me");
    for (const Person& p : kPeople) {
        auto u = std::make_unique<TTalvaneUser>(p.login, &c);
        u->DisplayName = p.name;
        u->LoginState = p.state;
        u->Watchword = p.signature;
        u->LeaveMessage = p.away;
        // The camera follows the state: 王芳, who is away, and the two offline friends get none.
        u->HasCamera = p.state == stOnline;
        TClientStateForTests::Friends(c).Add(p.login, std::move(u));
    }
}

} // namespace

TALVANE_GALLERY_PAGE(TContactPages)
{
    TTalvaneClientOptions o;
    // The options go into the client's constructor, so this has to be set before the client is
    // made.
    o.DetectDevicesOnCreate = false;
    TTalvaneClient client(o);
    Fill(client);
    talvane::shell::TContactPages pages(client);
    pages.resize(240, 520);
    // The group names its members by login, and its caption must be the same text that
    // ActivatePage is given below.
    pages.Groups = contacts::TContactGroups({ { "同事", { "lina", "chenjing" } } });
    // Called by hand, because no server sends a friend list here; the friends and the group are
    // already in place.
    pages.TalvaneClientGettedFriendList();
    gallery.SaveWindow(pages, "TContactPages-friends");
    pages.ActivatePage(contacts::TContactPage::CustomGroup("同事"));
    gallery::Settle();
    gallery.SaveWindow(pages, "TContactPages-group");
    pages.SetShowTree(true);
    gallery::Settle();
    gallery.SaveWindow(pages, "TContactPages-tree");
    pages.SetShowTree(false);
    // The letters are the pinyin initials of zhang wei, so 张伟 is the friend to find. The filter is
    // run to its end before the picture.
    pages.FilterEdit()->setText("zw");
    pages.Filter().RunToEnd();
    gallery::Settle();
    gallery.SaveWindow(pages, "TContactPages-filter");
}

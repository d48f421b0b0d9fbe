// Small rules of the contact pages: which page shows a user, the group captions with their
// counters, which pages the filter shows, the view-style switches, when presence alerts
// sound, the e-mail address a contact's mail icon may open and the web pages of the phone
// icons. Any thread (plain values).
#pragma once
#include "ui/shell/contacts/ContactPage.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::contacts {

// ---- which page shows a user (FindUserListView) ----
struct TUserLists {
    bool Friend = false, Blacklisted = false, Stranger = false;
};
struct TFoundPage {
    std::optional<TContactPage> Page;   // none: no page shows the user
    bool AddRow = false;                // a row is added when the page's view lacks one
};
// groupsOnly: only a custom group page answers. firstGroup: the user's first custom group
// (display order) or none; groupHasView tells whether a group has its page.
TFoundPage FindUserPage(const TUserLists& lists, bool groupsOnly, bool showGroup,
    const std::optional<std::string>& firstGroup, const std::function<bool(const std::string&)>& groupHasView);

// ---- group captions ----
// "%s(%d/%d)" (name, online, rows) when rows > 0, else the name; the teams page
// "%s(%d)" with its rows.
std::string CounterCaption(const std::string& name, int online, int rows);
std::string TeamsCaption(const std::string& name, int rows);
// Whether a list page shows counters at all: never the latest contacts, the search results
// only while filtering.
bool PageCounted(TPageKind kind, bool filtering);

// ---- the filter's pages ----
struct TPageSwitches {
    bool ShowStrangers = true, ShowBlacklists = true, ShowTeams = true, ShowLatests = true;
};
// Whether a page is shown with the filter on or off: only the search page while on; every
// page but the search page while off, the four switchable pages only when switched on.
bool PageShownInFilterMode(TPageKind kind, bool filterOn, const TPageSwitches& switches);

// ---- view styles ----
// LVStyle 0 big, 1 middle, 2 small head images, 3 none; LVCaptionStyle 0 display name,
// 1 login name, 2 both.
struct TViewStyle {
    int LVStyle = 1;
    int LVCaptionStyle = 0;
    bool ShowTree = false;
};
struct TStyleChecks {
    bool Big = false, Middle = false, Small = false, Normal = false;
    bool DisplayName = false, LoginName = false, AllName = false;
    bool Remark = false;
    // The big and middle head-image items are offered only without the tree.
    bool BigMiddleVisible = true;
};
TStyleChecks StyleChecks(const TViewStyle& style, bool showRemark);
// actShowTree: the tree shows small head images or none, so turning it on from a list style
// with pictures switches to small head images.
TViewStyle ToggleShowTree(const TViewStyle& style);
// A style value out of range reads as the default (the settings file may hold anything).
int ClampListStyle(int value);
int ClampCaptionStyle(int value);

// ---- presence alerts ----
struct TPresenceAlertInput {
    bool HaveOwnUser = false;
    bool OwnAway = false;               // own state stLeave
    bool OwnAwayTextIsBusy = false;     // the away text equals StrBusyness ignoring case
    bool DontShowHintOnBusy = false;
    bool HaveUser = false;
    bool IsOwnUser = false;
    bool LatestsPage = false;           // the row is in the latest contacts (list views)
    bool IsFriend = true;               // list views alert only for friends
};
bool PresenceAlertAllowed(const TPresenceAlertInput& in);

// ---- contact icons ----
// The address a contact's e-mail icon opens: "mailto:" and the address, only for one
// well-formed address (local part of letters, digits and !#$%&'*+-/=?^_`{|}~ with single
// dots inside, "@", a domain of at least two labels of letters, digits and inner hyphens;
// at most 254 bytes). Anything else (blanks, a second address, "?" headers, other schemes)
// gives nothing.
std::optional<std::string> MailtoAddress(std::string_view emailHint);
// The maker's page for a contact's telephone ("hd/hd.asp") or mobile ("hd/vip.asp") icon:
// base (a setting; "/" added when missing) + page + "?LoginName=" + the login name with
// every byte but letters, digits and -._~ percent-encoded. Nothing without an http or https
// base.
std::optional<std::string> ContactWebPage(std::string_view base, std::string_view page, std::string_view login);

// Case-insensitive comparison of UTF-8 texts in the filter's upper case.
bool SameTextNoCase(std::string_view a, std::string_view b);

} // namespace talvane::contacts

/*
 * Decides what the tray icon shows and opens, as plain functions of their arguments with no window
 * touched. DispatchUnreadKey sorts an unread key by its prefix into a target and the rest of the
 * key; PictureForUnreadKey goes through the same sorting, so the flashing picture and the target
 * of a key agree. TrayFlashStep builds on that picture, and the menu functions depend only on the
 * flags they are given.
 */
#include "TrayRules.h"

#include "MainRecords.h"

namespace shell {

// The unread queue's own key forms.
const std::string& TeamMessageKeyPrefix()
{
    static const std::string p(talvane::settings::kTeamMessageKeyPrefix);
    return p;
}
const std::string& SMSMessageKeyPrefix()
{
    static const std::string p(talvane::settings::kSMSMessageKeyPrefix);
    return p;
}
const std::string& SystemMessageKeyPrefix()
{
    static const std::string p(talvane::settings::kSystemMessageKeyPrefix);
    return p;
}
const std::string& AddFriendKeyPrefix()
{
    static const std::string p(talvane::settings::kAddFriendKey);
    return p;
}
const std::string& JoinTeamKeyPrefix()
{
    static const std::string p(talvane::settings::kJoinTeamKey);
    return p;
}

namespace {

bool StartsWith(const std::string& s, const std::string& prefix)
{
    // A string shorter than the prefix compares unequal, so no length check is needed.
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

TTrayDispatch DispatchUnreadKey(const std::string* key)
{
    // A null pointer means that no key is waiting; an empty key is a different case and runs
    // through the tests below.
    if (!key)
        return { TTrayTarget::MainWindow, {}, false };
    // Tested in this order, case-sensitively.
    if (StartsWith(*key, SMSMessageKeyPrefix()))
        return { TTrayTarget::ShortMessage, key->substr(SMSMessageKeyPrefix().size()), false };
    if (StartsWith(*key, TeamMessageKeyPrefix()))
        return { TTrayTarget::TeamChat, key->substr(TeamMessageKeyPrefix().size()), false };
    if (StartsWith(*key, SystemMessageKeyPrefix()))
        return { TTrayTarget::SystemMessage, key->substr(SystemMessageKeyPrefix().size()), true };
    if (StartsWith(*key, AddFriendKeyPrefix()))
        return { TTrayTarget::AddFriendRequest, key->substr(AddFriendKeyPrefix().size()), true };
    if (StartsWith(*key, JoinTeamKeyPrefix()))
        return { TTrayTarget::JoinTeamRequest, key->substr(JoinTeamKeyPrefix().size()), true };
    // No prefix matched, so the whole key is passed on uncut.
    return { TTrayTarget::UserChat, *key, false };
}

TTrayMenu MenuForTrayClick(bool updateWindowOpen, bool loggedInAndConnected)
{
    // An open update window suppresses the menu whatever the login state.
    if (updateWindowOpen)
        return TTrayMenu::None;
    return loggedInAndConnected ? TTrayMenu::Presence : TTrayMenu::Tray;
}

TTrayMenu MenuForTrayRightClick(bool updateWindowOpen)
{
    return updateWindowOpen ? TTrayMenu::None : TTrayMenu::Tray;
}

TTrayPicture PictureForUnreadKey(const std::string& key)
{
    // The switch names each target and has no default, so compilers that check enum switches can
    // point out a target added later. The cases that break share the picture below.
    switch (DispatchUnreadKey(&key).Target) {
    case TTrayTarget::ShortMessage:
        return TTrayPicture::ShortMessage;
    case TTrayTarget::TeamChat:
        return TTrayPicture::TeamMessage;
    case TTrayTarget::SystemMessage:
        return TTrayPicture::SystemMessage;
    case TTrayTarget::AddFriendRequest:
    case TTrayTarget::JoinTeamRequest:
        return TTrayPicture::Request;
    case TTrayTarget::UserChat:
    case TTrayTarget::MainWindow:
        break;
    }
    return TTrayPicture::UserMessage;
}

TTrayFlashStep TrayFlashStep(const std::string* key, bool loggedInAndConnected, uint32_t phase)
{
    if (!key || !loggedInAndConnected)
        return { true, TTrayPicture::Presence };
    // Even phases show the picture and odd ones the blank: 0 picture, 1 blank, 2 picture. The
    // caller advances the phase.
    return { false, phase % 2 == 0 ? PictureForUnreadKey(*key) : TTrayPicture::Blank };
}

} // namespace shell

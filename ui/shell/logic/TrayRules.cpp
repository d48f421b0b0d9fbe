/*
 * Derives everything the tray icon does from the newest unread entry's key. DispatchUnreadKey
 * sorts the key into a target and cuts off its prefix; PictureForUnreadKey goes through the same
 * dispatch, so the flashing picture and the window that opens agree on the kind of entry.
 * TrayFlashStep builds on that picture. No state is kept here: the caller passes key, session
 * state and phase on each call.
 */
#include "ui/shell/logic/TrayRules.h"

#include "ui/conversation/logic/UnreadQueue.h"

namespace talvane::shell {

namespace {

// Cuts by length and does not compare the prefix, so the key's kind must be settled before. A key
// no longer than the prefix gives an empty argument.
std::string After(const std::string& key, std::string_view prefix)
{
    return key.size() > prefix.size() ? key.substr(prefix.size()) : std::string();
}

} // namespace

TTrayDispatch DispatchUnreadKey(const std::string* key)
{
    namespace st = talvane::conversation;
    if (!key)
        return { TTrayTarget::MainWindow, {}, false };
    switch (st::UnreadKindOfKey(*key)) {
    case st::TUnreadKind::SMSMessage:
        return { TTrayTarget::ShortMessage, After(*key, st::kSMSMessageKeyPrefix), false };
    case st::TUnreadKind::TeamMessages:
        return { TTrayTarget::TeamChat, After(*key, st::kTeamMessageKeyPrefix), false };
    case st::TUnreadKind::SystemMessage:
        return { TTrayTarget::SystemMessage, After(*key, st::kSystemMessageKeyPrefix), true };
    case st::TUnreadKind::AddFriend:
        return { TTrayTarget::AddFriendRequest, After(*key, st::kAddFriendKey), true };
    case st::TUnreadKind::JoinTeam:
        return { TTrayTarget::JoinTeamRequest, After(*key, st::kJoinTeamKey), true };
    // The whole key is the login name here, so nothing is cut off.
    case st::TUnreadKind::UserMessages:
        break;
    }
    return { TTrayTarget::UserChat, *key, false };
}

TTrayMenu MenuForTrayClick(bool updateWindowOpen, bool loggedInAndConnected)
{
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
    // Phase 0 shows the picture, phase 1 the blank. The alternation survives the counter's wrap,
    // since the largest uint32_t is odd and 0 follows it.
    return { false, phase % 2 == 0 ? PictureForUnreadKey(*key) : TTrayPicture::Blank };
}

} // namespace talvane::shell

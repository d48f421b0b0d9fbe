// Audio and video talks shown in a chat window: one mission class whose kind picks its link
// words, icons, texts and client calls from a table. The talk itself is the client's; the
// mission shows the invitation with its links and follows the talk through the window's entry
// points (invited, accepted, connected, declined, withdrawn, ended).
// Any thread (one at a time).
#pragma once
#include "ui/conversation/logic/ChatLinks.h"
#include "ui/conversation/logic/MissionBlocks.h"

#include <memory>
#include <string>
#include <vector>

namespace talvane::conversation {

enum class TTalkKind { Audio, Video };

struct TTalkKindTraits {
    TLinkWord Cancel, Accept, Decline, Stop;
    const char* Icon;          // file names in the program's Images folder
    const char* ClosedIcon;
    const char* InviterText;   // %s peer, then the cancel link's pieces
    const char* InviteeText;   // the accept link's pieces, then the decline link's
    const char* ConnectingText, *TalkingText;   // %s peer, then the stop link's opening pieces
    const char* AcceptedNotice, *DeclinedNotice, *EndedNotice, *CancelledNotice;
};
const TTalkKindTraits& TraitsOf(TTalkKind kind);

// A language text whose %s placeholders take pieces of markup in order (missing pieces are
// empty); the text around them is escaped.
std::string FormatPieces(std::string_view text, const std::vector<std::string>& pieces);
// The three pieces a language text places a link with: the opening up to the title, the
// closing of the title and the tag, the closing of the link.
std::vector<std::string> LinkPieces(TLinkWord word, std::string_view missionId);

class TTalkMission {
public:
    enum class TState { Invited, Accepted, Talking, Declined, Cancelled, Ended };

    // bySelf: this side invited. Appends the invitation block.
    TTalkMission(TTalkKind kind, std::string missionId, bool bySelf, std::string peerName, IMissionView& view,
        const TMissionTexts& texts, std::string imagesFolder);

    TTalkKind Kind() const { return kind_; }
    const std::string& MissionId() const { return id_; }
    bool InvitedBySelf() const { return bySelf_; }
    bool Accepted() const { return accepted_; }
    TState State() const { return state_; }
    bool Ended() const { return state_ == TState::Declined || state_ == TState::Cancelled || state_ == TState::Ended; }

    void ShowAccepted();
    void ShowTalking();
    void ShowDeclined();
    void ShowEnded(bool bySelf);
    void ShowCancelled();
    // A video talk without a camera on this side: a grey line says that no picture leaves it.
    void ShowNoCamera();

    // What the window's entry point does to a mission of the kind that a new invitation from
    // the peer replaces: its block is closed as its state asks.
    void CloseForNewInvitation();

private:
    std::string Icon(bool closed) const;
    void Notice(const char* color, bool closedIcon, const char* textKey);

    TTalkKind kind_;
    const TTalkKindTraits& traits_;
    std::string id_;
    bool bySelf_;
    std::string peerName_;
    IMissionView& view_;
    const TMissionTexts& texts_;
    std::string images_;
    bool accepted_ = false;
    TState state_ = TState::Invited;
};

} // namespace talvane::conversation

// The talk items of a chat window's option menus: stopping the video or the audio talk and
// the floating video window, from what runs in the window. Team windows hold no talks.
// Any thread (plain values).
#pragma once

namespace talvane::conversation {

struct TTalkFacts {
    bool IsTeam = false;
    bool AudioRunning = false;    // an audio talk accepted and not ended
    bool VideoRunning = false;    // a video talk accepted and not ended
    bool VideoFormOpen = false;   // the floating video window shows this window's peer
};

struct TTalkMenuState {
    bool Shown = false;              // the three items (user windows only)
    bool StopVideoEnabled = false;
    bool StopAudioEnabled = false;
    bool VideoFormEnabled = false;
    bool VideoFormChecked = false;
    bool ShowYourVideoEnabled = true;   // the peer's video page, while no floating window has it
    bool operator==(const TTalkMenuState&) const = default;
};

TTalkMenuState TalkMenuState(const TTalkFacts& facts);

} // namespace talvane::conversation

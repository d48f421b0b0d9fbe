#include "ui/conversation/logic/TalkMenus.h"

namespace talvane::conversation {

TTalkMenuState TalkMenuState(const TTalkFacts& f)
{
    TTalkMenuState s;
    if (f.IsTeam)
        return s;
    s.Shown = true;
    s.StopVideoEnabled = f.VideoRunning;
    s.StopAudioEnabled = f.AudioRunning;
    s.VideoFormEnabled = f.VideoRunning;
    s.VideoFormChecked = f.VideoRunning && f.VideoFormOpen;
    s.ShowYourVideoEnabled = !s.VideoFormChecked;
    return s;
}

} // namespace talvane::conversation

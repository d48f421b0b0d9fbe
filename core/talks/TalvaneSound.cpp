// Sounds of the windows (media library: it plays through ALSA), in a file of its own so
// that playing a sound takes in nothing of the talks.
#include "platform/Sound.h"
#include "core/common/TalvaneUtils.h"

namespace talvane {

void PlaySoundFile(const std::string& fileName) { platform::PlayWaveFileAsync(fileName); }

} // namespace talvane

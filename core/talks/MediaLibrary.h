// The media library (talvane_media): the real talks, device detection and desktop reader.
// Programs that talk or watch the desktop (the windows, the console driver, talk tests and
// benches) link it and call UseMediaLibrary() at start; see ClientMedia.h for what a client
// does without it.
#pragma once
#include "core/talks/ClientMedia.h"

namespace talvane {

class TAudioTalks;
class TRemoteControlRegistry;
class TTalkService;
class TVideoTalks;

// The media library's parts (a test gives them to one client through its options).
TClientMediaParts MediaLibraryParts();

// Installs MediaLibraryParts() for every client made afterwards, and the X11 desktop reader
// for the automatic away and busy states. Main thread, before the first client.
void UseMediaLibrary();

// A client's talk registries (client.Talks()); ETalvaneError for a client made without the
// media library's parts. Main thread.
TVideoTalks& VideoTalks(TTalkService& talks);
TAudioTalks& AudioTalks(TTalkService& talks);
TRemoteControlRegistry& RemoteControls(TTalkService& talks);

} // namespace talvane

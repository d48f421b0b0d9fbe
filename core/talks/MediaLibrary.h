// The media library (talvane_media): the real talks, device detection and desktop reader.
// Programs that talk or watch the desktop (the windows, the console driver, talk tests and
// benches) link it and call UseMediaLibrary() at start; see ClientMedia.h for what a client
// does without it.
#pragma once
#include "core/talks/ClientMedia.h"

namespace talvane {

// The media library's parts (a test gives them to one client through its options).
TClientMediaParts MediaLibraryParts();

// Installs MediaLibraryParts() for every client made afterwards, and the X11 desktop reader
// for the automatic away and busy states. Main thread, before the first client.
void UseMediaLibrary();

} // namespace talvane

#pragma once

namespace talvane {
// The banner that the client object, the network-disk client and the controls return
// from their read-only CopyRight property.
inline constexpr const char* kCopyRight = "Ostrelo messaging components (c) the Ostrelo developers";
} // namespace talvane

// Every window of the program on the screen's own colormap. Qt gives each X window a colormap
// of its own, even for the screen's default visual; readers of the screen that honour colormaps
// (xwd -root and the desktop tools built the same way) then take a window whose colormap is not
// the installed one for a region of another colormap, and a new window over another of the
// program's comes out black. A window of the default visual is moved to the default colormap
// as its native window is made; windows of other visuals (GL, translucent) keep Qt's.
//
// Threads: the thread of the QGuiApplication, which must exist. Does nothing off X11.
#pragma once

namespace platform {

// Installs the watch on the application's windows, once per application.
void UseScreenColormapForWindows();

// Whether the native window shares the screen's default colormap (true off X11 and for
// windows of another visual, where there is nothing to share). For tests.
bool WindowUsesScreenColormap(unsigned long window);

} // namespace platform

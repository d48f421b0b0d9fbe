// Every window of the program on the screen's own visual and colormap. The screen installs one
// colormap at a time (Xvfb and most servers), and readers of the screen that honour colormaps
// (xwd -root and the desktop tools built the same way) show a window whose colormap is not the
// installed one as black. Qt gives each X window a colormap of its own, even for the screen's
// default visual, and gives a window that draws with OpenGL (a web view's, and every window
// holding one) the visual of the GL configuration it picks: a chat window or the main window
// went black beside a box or a chooser, whichever of the two colormaps the window manager had
// installed for the focused one. So every window is made on the default visual (Qt's -visual
// option, given before the application exists) and moved to the default colormap as its
// native window is made.
//
// Threads: the main thread. Does nothing off X11.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The application's arguments with "-visual ID" added, ID the default visual of the screen the
// program will open, when Qt will draw on X11 and that visual is true colour that OpenGL can
// draw on; the arguments as given otherwise (another platform, no display, a -visual of the
// caller's). Made before the QGuiApplication, it outlives it: Qt keeps argc and argv.
class TScreenVisualArguments {
public:
    TScreenVisualArguments(int argc, char** argv);
    int& Argc() { return argc_; }
    char** Argv() { return pointers_.data(); }
    // The visual given to Qt; 0 when none was.
    unsigned long Visual() const { return visual_; }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
    int argc_ = 0;
    unsigned long visual_ = 0;
};

// Installs the colormap watch on the application's windows, once per application.
void UseScreenColormapForWindows();

// Whether the native window shares the screen's default colormap (true off X11 and for
// windows of another visual, where there is nothing to share). For tests.
bool WindowUsesScreenColormap(unsigned long window);

} // namespace platform

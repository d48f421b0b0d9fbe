// Files dragged from another program and dropped on a window, for the whole-program tests
// under Xvfb: the test plays the drag source of the X drag-and-drop protocol (enter, position,
// drop; the list of files handed over as text/uri-list when the target asks for it), with the
// pointer moved there through XTest as a user's hand would.
#pragma once
#include "tests/ui/shell/support/XTypes.h"

#include <QPoint>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace programrun {

class XFileDrag {
public:
    explicit XFileDrag(Display* dpy);
    ~XFileDrag();
    XFileDrag(const XFileDrag&) = delete;
    XFileDrag& operator=(const XFileDrag&) = delete;

    // Drags the files over the top-level window to the point (root coordinates) and drops
    // them there. Empty when the target took them and said it was done, else why not.
    std::string Drop(Window topLevel, QPoint at, const std::vector<std::string>& files, int ms = 15000);

private:
    // X atoms, as X11 declares them.
    using AtomId = unsigned long;
    // The window that says it takes drops: the top-level or one of its children.
    Window AwareWindow(Window w);
    void Send(Window target, AtomId type, std::initializer_list<long> values);
    // Answers the target's requests for the files and hands on its messages to the source
    // (the message's type and its data).
    void Serve(const std::string& list, const std::function<void(AtomId, const long*)>& onMessage);

    Display* dpy_;
    Window source_ = 0;
    AtomId aware_ = 0, selection_ = 0, enter_ = 0, position_ = 0, status_ = 0, drop_ = 0, finished_ = 0, leave_ = 0,
           copy_ = 0, uriList_ = 0;
};

} // namespace programrun

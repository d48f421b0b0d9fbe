// Files dragged from another program and dropped on a window, for the whole-program tests
// under Xvfb: the test plays the drag source of the X drag-and-drop protocol (enter, position,
// drop; the list of files handed over as text/uri-list when the target asks for it), with the
// pointer moved there through XTest as a user's hand would.
#pragma once
#include "tests/ui/controls/support/UiTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <QPoint>

#include <string>
#include <vector>

namespace programrun {

class XFileDrag {
public:
    explicit XFileDrag(Display* dpy) : dpy_(dpy)
    {
        XSetWindowAttributes attrs {};
        attrs.override_redirect = True;
        source_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
            CopyFromParent, CWOverrideRedirect, &attrs);
        for (auto [atom, name] : { std::pair { &aware_, "XdndAware" }, { &selection_, "XdndSelection" },
                 { &enter_, "XdndEnter" }, { &position_, "XdndPosition" }, { &status_, "XdndStatus" },
                 { &drop_, "XdndDrop" }, { &finished_, "XdndFinished" }, { &leave_, "XdndLeave" },
                 { &copy_, "XdndActionCopy" }, { &uriList_, "text/uri-list" } })
            *atom = XInternAtom(dpy_, name, False);
    }
    ~XFileDrag()
    {
        XDestroyWindow(dpy_, source_);
        XSync(dpy_, False);
    }
    XFileDrag(const XFileDrag&) = delete;
    XFileDrag& operator=(const XFileDrag&) = delete;

    // Drags the files over the top-level window to the point (root coordinates) and drops
    // them there. Empty when the target took them and said it was done, else why not.
    std::string Drop(Window topLevel, QPoint at, const std::vector<std::string>& files, int ms = 15000)
    {
        std::string list;
        for (const std::string& f : files)
            list += "file://" + f + "\r\n";
        XTestFakeMotionEvent(dpy_, -1, at.x(), at.y(), CurrentTime);
        XSetSelectionOwner(dpy_, selection_, source_, CurrentTime);
        XSync(dpy_, False);
        const Window target = AwareWindow(topLevel);
        if (!target)
            return "the window takes no drops";
        Send(target, enter_, { long(source_), 5L << 24, long(uriList_), 0, 0 });
        bool accepted = false, answered = false;
        // The target answers each position; a drop is made only once it accepted one.
        for (int round = 0; round < 5 && !accepted; ++round) {
            Send(target, position_, { long(source_), 0, long(at.x()) << 16 | at.y(), CurrentTime, long(copy_) });
            answered = false;
            uitest::PumpUntil([&] {
                Serve(list, [&](const XClientMessageEvent& m) {
                    if (m.message_type == status_) {
                        answered = true;
                        accepted = m.data.l[1] & 1;
                    }
                });
                return answered;
            }, ms / 5);
        }
        if (!accepted) {
            Send(target, leave_, { long(source_), 0, 0, 0, 0 });
            return answered ? "the window refused the files" : "the window never answered";
        }
        Send(target, drop_, { long(source_), 0, CurrentTime, 0, 0 });
        bool finished = false;
        uitest::PumpUntil([&] {
            Serve(list, [&](const XClientMessageEvent& m) { finished = finished || m.message_type == finished_; });
            return finished;
        }, ms);
        return finished ? std::string() : "the window never finished the drop";
    }

private:
    // The window that says it takes drops: the top-level or one of its children.
    Window AwareWindow(Window w)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, w, aware_, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data)
                == Success
            && data) {
            XFree(data);
            if (count > 0)
                return w;
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (XQueryTree(dpy_, w, &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n && !found; ++i)
                found = AwareWindow(children[i]);
            if (children)
                XFree(children);
        }
        return found;
    }

    void Send(Window target, Atom type, std::initializer_list<long> values)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = dpy_;
        event.xclient.window = target;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        int i = 0;
        for (long v : values)
            event.xclient.data.l[i++] = v;
        XSendEvent(dpy_, target, False, NoEventMask, &event);
        XSync(dpy_, False);
    }

    // Answers the target's requests for the files and hands its messages on.
    template <class F> void Serve(const std::string& list, F&& onMessage)
    {
        while (XPending(dpy_)) {
            XEvent event;
            XNextEvent(dpy_, &event);
            if (event.type == ClientMessage && event.xclient.window == source_) {
                onMessage(event.xclient);
            } else if (event.type == SelectionRequest && event.xselectionrequest.owner == source_) {
                const XSelectionRequestEvent& r = event.xselectionrequest;
                XEvent reply {};
                reply.xselection.type = SelectionNotify;
                reply.xselection.display = dpy_;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                reply.xselection.property = None;
                if (r.target == uriList_) {
                    const Atom property = r.property != None ? r.property : r.target;
                    XChangeProperty(dpy_, r.requestor, property, uriList_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
                    reply.xselection.property = property;
                }
                XSendEvent(dpy_, r.requestor, False, NoEventMask, &reply);
                XSync(dpy_, False);
            }
        }
    }

    Display* dpy_;
    Window source_ = 0;
    Atom aware_ = 0, selection_ = 0, enter_ = 0, position_ = 0, status_ = 0, drop_ = 0, finished_ = 0, leave_ = 0,
         copy_ = 0, uriList_ = 0;
};

} // namespace programrun

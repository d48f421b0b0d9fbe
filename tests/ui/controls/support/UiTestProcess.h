// What a window test uses to leave the process as it found it for the suites after it.
#pragma once
#include <QPoint>

namespace uitest {

// Ends the application (its windows closed, deferred deletions run); the next App makes one
// again. App asked for on another platform than the one running ends it this way; a suite
// that needed a platform of its own (X11 under Xvfb) ends its application in its tear-down.
void EndApp();

// Puts the pointer back where it was when made: a test that moves it (QTest::mouseMove moves
// the pointer itself) leaves no later test's window under it.
class PointerKept {
public:
    PointerKept();
    ~PointerKept();
    PointerKept(const PointerKept&) = delete;
    PointerKept& operator=(const PointerKept&) = delete;

private:
    QPoint at_;
};

} // namespace uitest

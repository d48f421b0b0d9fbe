// What the chat window tests share: the application with the web engine ready to run (as root
// it needs its sandbox off), and running a script in a chat view to get its result.
#pragma once
#include <QApplication>
#include <QVariant>

#include <string>

namespace talvane::conversation {
class TChatView;
}

namespace chatui {

// The application on the offscreen platform, made ready for the web engine.
QApplication& App();

// Runs script in the view's own world and waits for its result (an invalid QVariant after
// ms without one). The bound is generous: a loaded machine can take many seconds over a
// long document, and the wait ends as soon as the result is in.
QVariant Evaluate(talvane::conversation::TChatView& view, const std::string& script, int ms = 60000);
// Waits until the view's document is ready.
bool WaitReady(talvane::conversation::TChatView& view, int ms = 20000);

// A script that lists whatever in the document could run or navigate: script-bearing
// elements, event attributes, addresses that are not http, https, mailto or file, styles
// that load or run; "" when there is nothing.
std::string ActiveContentScript();

} // namespace chatui

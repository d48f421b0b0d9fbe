// The application of the main-window tests: offscreen, with what the browser tabs' web views
// need, and the Qt main-thread hand-off of the client.
#pragma once
#include "tests/ui/controls/support/UiTestSupport.h"

namespace mainformtest {

inline QApplication& App() { return uitest::WebApp(); }

} // namespace mainformtest

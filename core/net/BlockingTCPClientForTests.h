// The client's seams for tests, out of the program's reach: the program never includes this.
#pragma once
#include "core/net/BlockingTCPClient.h"

#include <functional>
#include <utility>

namespace talvane {

struct TBlockingTCPClientForTests {
    // Runs where a report that a connection ended (from its receive thread, or a failed send)
    // was found to be about the current connection, before that is shut. Set it before the
    // connection can end.
    static void OnEndReportTaken(TBlockingTCPClient& c, std::function<void()> fn) { c.endReportTaken_ = std::move(fn); }
};

} // namespace talvane

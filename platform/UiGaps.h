// Figures of the gaps between the ticks of a short timer on the windows' thread: how long that
// thread stood still. The recorder (qt/UiGapRecorder.h) writes them; the benches, the
// whole-program tests and the program's own log line read them here.
//
// A gap file holds one line per tick: the monotonic time at which the tick ran and the gap
// that ended there, both in milliseconds ("12345.678 10.012"). The time is the system's
// monotonic clock (std::chrono::steady_clock), which every process on the machine shares, so
// another process can cut the file at times it took itself.
//
// Threads: any.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

struct TUiGapStats {
    size_t Count = 0;
    double P50 = 0, P99 = 0, Max = 0;   // milliseconds
};

// The median, the 99th percentile (nearest rank) and the longest of the gaps.
TUiGapStats UiGapStatsOf(std::vector<double> gaps);

// "N ticks, p50 X ms, p99 Y ms, longest Z ms".
std::string FormatUiGapStats(const TUiGapStats& stats);

// Milliseconds on the monotonic clock the gap files use.
double UiGapClockMs();

// The gaps of a gap file that ended within [fromMs, toMs]; a line that does not read is
// skipped. A missing file gives none.
std::vector<double> ReadUiGapFile(const std::string& path, double fromMs = 0, double toMs = 1e300);

} // namespace platform

// Whether the loop is quiet: probes timed a little apart that all ran on time. Work that may
// run any time (a window built ahead of need) waits for it, so that its long turn does not
// land between the short turns of a message flood, where the two would hold the thread as
// one. On a machine that is never quiet (every core busy), the lateness allowed doubles after
// each long run of probes without quiet, up to a bound: the work is done late, not never.
#pragma once

namespace talvane::conversation {

class TQuietProbes {
public:
    // needed probes in a row, each at most lateMs after it was due.
    TQuietProbes(int needed, double lateMs) : needed_(needed), baseLateMs_(lateMs), lateMs_(lateMs) { }

    // A probe due at dueMs ran at ranMs: true once enough probes in a row ran on time (the
    // count starts again then).
    bool Probe(double dueMs, double ranMs);
    void Reset() { onTime_ = 0; }
    double LateMs() const { return lateMs_; }

    // Probes without quiet before the allowed lateness doubles, and the most it grows to.
    static constexpr int kPatience = 50;
    static constexpr double kMostGrowth = 32;

private:
    int needed_;
    double baseLateMs_;
    double lateMs_;
    int onTime_ = 0;
    int sinceQuiet_ = 0;
};

} // namespace talvane::conversation

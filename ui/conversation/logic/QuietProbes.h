// Whether the loop is quiet: probes timed a little apart that all ran on time. Work that may
// run any time (a window built ahead of need) waits for it, so that its long turn does not
// land between the short turns of a message flood, where the two would hold the thread as
// one.
#pragma once

namespace talvane::conversation {

class TQuietProbes {
public:
    // needed probes in a row, each at most lateMs after it was due.
    TQuietProbes(int needed, double lateMs) : needed_(needed), lateMs_(lateMs) { }

    // A probe due at dueMs ran at ranMs: true once enough probes in a row ran on time (the
    // count starts again then).
    bool Probe(double dueMs, double ranMs);
    void Reset() { onTime_ = 0; }

private:
    int needed_;
    double lateMs_;
    int onTime_ = 0;
};

} // namespace talvane::conversation

// How long the windows' thread stands still: a precise 10 ms timer on it notes the time between
// its ticks. A tick that comes late means the thread was busy (or waiting) for that long;
// nothing else can run a Qt timer, so the gaps show every stall of the thread, whatever caused
// it. The benches read the gaps of a phase directly; the program records them to a file when
// started with OSTRELO_UI_GAPS=FILE (see UiGaps.h for the file's lines).
//
// Threads: the thread of the QCoreApplication, which must exist.
#pragma once
#include "platform/UiGaps.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>

namespace platform {

class TUiGapRecorder : public QObject {
public:
    static constexpr int kTickMs = 10;
    // Gaps kept in memory for StatsSince: the last hour's (a file keeps them all).
    static constexpr size_t kKept = 360000;

    explicit TUiGapRecorder(QObject* parent = nullptr);
    ~TUiGapRecorder() override;

    // Ticks from now on; the first gap counts from here.
    void Start();
    void Stop();
    bool Running() const { return timer_.isActive(); }

    // Appends every later gap to path (created or emptied first), written out once a second
    // and when the recorder stops or goes. False (and nothing written) when the file cannot
    // be opened.
    bool WriteTo(const std::string& path);

    // Gaps recorded so far: a mark for StatsSince.
    uint64_t Recorded() const { return recorded_; }
    // The gaps since the mark, with the gap still open now (a thread stuck at the end of a
    // phase is a gap too). Gaps older than the kept ones are left out.
    TUiGapStats StatsSince(uint64_t mark) const;
    // Every gap recorded, as StatsSince(0).
    TUiGapStats Stats() const { return StatsSince(0); }

private:
    void Tick();
    void Flush();
    double OpenGapMs() const;

    QTimer timer_;
    QTimer flush_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    uint64_t recorded_ = 0;
    std::deque<double> kept_;
    std::string pending_;
    std::FILE* file_ = nullptr;
};

// The program's switch: with the environment variable set to a file name, a recorder that
// writes there for the whole run (logged); otherwise none.
std::unique_ptr<TUiGapRecorder> UiGapRecorderFromEnvironment(const char* variable);

} // namespace platform

/*
 * A precise timer measures the time since its own previous tick; Tick keeps the newest gaps in
 * memory and, while a file is open, also collects them as text lines. A second timer hands those
 * lines to the file once a second. Start resets the clock, Stop writes what is still pending, and
 * the running count of gaps serves as a mark from which StatsSince picks out one phase.
 */
#include "platform/qt/UiGapRecorder.h"

#include "platform/Log.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace platform {

TUiGapRecorder::TUiGapRecorder(QObject* parent) : QObject(parent)
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    flush_.setInterval(1000);
    connect(&flush_, &QTimer::timeout, this, [this] { Flush(); });
}

TUiGapRecorder::~TUiGapRecorder()
{
    // Stop flushes the pending lines, so it has to come before the file is closed.
    Stop();
    if (file_)
        std::fclose(file_);
}

void TUiGapRecorder::Start()
{
    clock_.start();
    lastNs_ = 0;
    timer_.start();
    if (file_)
        flush_.start();
}

void TUiGapRecorder::Stop()
{
    timer_.stop();
    flush_.stop();
    Flush();
}

bool TUiGapRecorder::WriteTo(const std::string& path)
{
    // The new file is opened before the old one is closed, so a failure leaves a recording in
    // progress as it was.
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (!file)
        return false;
    if (file_)
        std::fclose(file_);
    file_ = file;
    if (timer_.isActive())
        flush_.start();
    return true;
}

void TUiGapRecorder::Tick()
{
    const qint64 now = clock_.nsecsElapsed();
    const double gap = double(now - lastNs_) / 1e6;
    lastNs_ = now;
    ++recorded_;
    kept_.push_back(gap);
    if (kept_.size() > kKept)
        kept_.pop_front();
    if (file_) {
        char line[64];
        std::snprintf(line, sizeof line, "%.3f %.3f\n", UiGapClockMs(), gap);
        pending_ += line;
    }
}

// One write a second: the lines of a second are about 1.5 KB, no flush to the disk.
void TUiGapRecorder::Flush()
{
    if (!file_ || pending_.empty())
        return;
    std::fwrite(pending_.data(), 1, pending_.size(), file_);
    std::fflush(file_);
    pending_.clear();
}

double TUiGapRecorder::OpenGapMs() const
{
    return timer_.isActive() ? double(clock_.nsecsElapsed() - lastNs_) / 1e6 : 0.0;
}

TUiGapStats TUiGapRecorder::StatsSince(uint64_t mark) const
{
    // Turns a mark into a position in the deque. With 360500 gaps recorded and 360000 kept, oldest
    // is 500: mark 600 skips 100 gaps, mark 300 skips none. The min keeps a mark past the count
    // from running over the end.
    const uint64_t oldest = recorded_ - kept_.size();
    const size_t skip = mark > oldest ? size_t(std::min<uint64_t>(mark - oldest, kept_.size())) : 0;
    std::vector<double> gaps(kept_.begin() + std::ptrdiff_t(skip), kept_.end());
    if (timer_.isActive())
        gaps.push_back(OpenGapMs());
    return UiGapStatsOf(std::move(gaps));
}

std::unique_ptr<TUiGapRecorder> UiGapRecorderFromEnvironment(const char* variable)
{
    const char* path = std::getenv(variable);
    if (!path || !*path)
        return nullptr;
    auto recorder = std::make_unique<TUiGapRecorder>();
    if (!recorder->WriteTo(path)) {
        Log(LogLevel::Warning, "ui", std::string("cannot record the UI thread's gaps to ") + path);
        return nullptr;
    }
    recorder->Start();
    Log(LogLevel::Info, "ui", std::string("recording the UI thread's gaps to ") + path);
    return recorder;
}

} // namespace platform

// Work that many events in a row ask for (a flood of messages, each wanting the list or the
// chat view updated) done at most once a frame: the first request after a quiet spell runs on
// the next turn of the event loop, later ones wait until a frame has passed since the last
// run. Main thread only; nothing runs once the object is gone.
#pragma once
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace talvane::ui {

class TOncePerFrame {
public:
    static constexpr int kFrameMs = 16;

    explicit TOncePerFrame(std::function<void()> run);
    TOncePerFrame(const TOncePerFrame&) = delete;
    TOncePerFrame& operator=(const TOncePerFrame&) = delete;

    void Request();
    // A waiting run happens now (work that must follow it in order comes next).
    void RunNow();
    bool Pending() const { return timer_.isActive(); }

private:
    void Fire();

    std::function<void()> run_;
    QTimer timer_;
    QElapsedTimer last_;
};

} // namespace talvane::ui

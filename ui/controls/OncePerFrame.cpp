/*
 * Spaces runs of a callback with one single-shot timer: requests made while it is active merge
 * into the waiting run.
 */
#include "ui/controls/OncePerFrame.h"

#include <algorithm>

namespace talvane::ui {

TOncePerFrame::TOncePerFrame(std::function<void()> run) : run_(std::move(run))
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Fire(); });
}

void TOncePerFrame::Request()
{
    if (timer_.isActive())
        return;
    // A request 5 ms after the last run waits 11 ms; after 40 ms it waits 0.
    const qint64 since = last_.isValid() ? last_.elapsed() : kFrameMs;
    timer_.start(static_cast<int>(std::max<qint64>(0, kFrameMs - since)));
}

void TOncePerFrame::RunNow()
{
    if (!timer_.isActive())
        return;
    timer_.stop();
    Fire();
}

void TOncePerFrame::Fire()
{
    last_.restart();
    run_();
}

} // namespace talvane::ui

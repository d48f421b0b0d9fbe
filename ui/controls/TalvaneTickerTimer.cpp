/*
 * Keeps a single-shot timer on the ticker's next due time: a schedule change restarts or stops it,
 * and a timeout polls the ticker.
 */
#include "ui/controls/TalvaneTickerTimer.h"

#include "ui/controls/TalvaneUIShared.h"

namespace talvane::ui {

TTickerTimer::TTickerTimer(TTalvaneAnimationTicker& ticker)
    : ticker_(ticker)
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        AssertUiThread();
        ticker_.Poll();
    });
    ticker_.OnScheduleChanged = [this] {
        const int ms = ticker_.MsUntilNext();
        if (ms < 0)
            timer_.stop();
        else
            timer_.start(ms);
    };
}

// The callback captures this, so the ticker must outlive this object.
TTickerTimer::~TTickerTimer() { ticker_.OnScheduleChanged = nullptr; }

} // namespace talvane::ui

// Wakes a view's ticker on the event loop when its next step is due. Main thread only.
#pragma once
#include "ui/controls/logic/TalvaneAnimationTicker.h"

#include <QTimer>

namespace talvane::ui {

class TTickerTimer {
public:
    explicit TTickerTimer(TTalvaneAnimationTicker& ticker);
    ~TTickerTimer();
    TTickerTimer(const TTickerTimer&) = delete;
    TTickerTimer& operator=(const TTickerTimer&) = delete;

private:
    TTalvaneAnimationTicker& ticker_;
    QTimer timer_;
};

} // namespace talvane::ui

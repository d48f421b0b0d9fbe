#include "ui/controls/AfterDueTimers.h"

#include <QTimer>

namespace talvane::ui {

void AfterDueTimers(QObject* context, std::function<void()> fn)
{
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)]() mutable {
        // fn may delete context, and the timer with it.
        const std::function<void()> run = std::move(fn);
        timer->deleteLater();
        run();
    });
    timer->start(0);
}

} // namespace talvane::ui

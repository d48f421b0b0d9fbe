/*
 * Works out the row an alert starts in and moves it through sliding in, holding and sliding out,
 * with Advance turning elapsed time into rounds.
 */
#include "ui/windows/messages/logic/AlertRules.h"

#include <algorithm>

namespace talvane::windows {

int AlertRows(int workHeight, int windowHeight)
{
    const int row = windowHeight + kAlertGap;
    return std::max(2, row > 0 ? workHeight / row : 2);
}

TAlertSpot AlertStartSpot(int workWidth, int workHeight, int windowHeight, int openCount)
{
    const int rows = AlertRows(workHeight, windowHeight);
    const int n = std::max(1, openCount);
    // With a work height of 800 and a window height of 157, a row is 160 and rows is 5. Alerts 1
    // to 4 start at 640, 480, 320 and 160, and the fifth is back at 640.
    return { workWidth + 1, workHeight - (((n - 1) % (rows - 1)) + 1) * (windowHeight + kAlertGap) };
}

TAlertSlide::TAlertSlide(int workWidth, int windowWidth, int left)
    : workWidth_(workWidth), windowWidth_(windowWidth), left_(left)
{
}

bool TAlertSlide::Round()
{
    switch (phase_) {
    case TPhase::SlidingIn:
        if (left_ > workWidth_ - windowWidth_) {
            left_ -= kAlertSlideStep;
            return true;
        }
        phase_ = TPhase::Holding;
        return false;
    case TPhase::Holding:
        if (++held_ >= kAlertHoldRounds)
            phase_ = TPhase::SlidingOut;
        return false;
    case TPhase::SlidingOut:
        if (left_ < workWidth_) {
            left_ += byHand_ ? kAlertHandStep : kAlertSlideStep;
            return true;
        }
        phase_ = TPhase::Done;
        return false;
    case TPhase::Done:
        return false;
    }
    return false;
}

void TAlertSlide::Advance(uint64_t elapsedMs)
{
    carry_ += elapsedMs;
    // 25 ms run two rounds and leave 5 ms in carry_ for the next call.
    while (carry_ >= uint64_t(kAlertStepMs) && phase_ != TPhase::Done) {
        carry_ -= kAlertStepMs;
        Round();
    }
}

void TAlertSlide::SlideOutByHand()
{
    if (phase_ == TPhase::Done)
        return;
    // Also speeds or slows an alert already on its way out, since the step is chosen each round.
    byHand_ = true;
    phase_ = TPhase::SlidingOut;
}

} // namespace talvane::windows

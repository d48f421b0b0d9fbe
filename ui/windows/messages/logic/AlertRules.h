// Where the alerts pop up and how they slide: they stack upward from the bottom of the work
// area, 3 pixels apart, come in from its right edge in 12-pixel steps every 10 ms, hold for
// 8 seconds and slide out the same way. Positions are relative to the work area's origin.
// Any thread (plain values).
#pragma once
#include <cstdint>

namespace talvane::windows {

inline constexpr int kAlertGap = 3;
inline constexpr int kAlertStepMs = 10;
inline constexpr int kAlertSlideStep = 12;
inline constexpr int kAlertHandStep = 10;
inline constexpr int kAlertHoldRounds = 800;

struct TAlertSpot {
    int Left = 0;
    int Top = 0;
    bool operator==(const TAlertSpot&) const = default;
};

// Alert rows the work area holds (at least 2, so the stack always has a row to climb).
int AlertRows(int workHeight, int windowHeight);
// The starting spot of an alert while openCount alerts are open, itself included: just off
// the right edge; after rows - 1 alerts the stack starts again at the bottom.
TAlertSpot AlertStartSpot(int workWidth, int workHeight, int windowHeight, int openCount);

// The slide of one alert, stepped a round (10 ms) at a time.
class TAlertSlide {
public:
    enum class TPhase { SlidingIn, Holding, SlidingOut, Done };

    TAlertSlide(int workWidth, int windowWidth, int left);

    // One round; returns true when the left position changed.
    bool Round();
    // Runs the rounds that fit into elapsedMs (a timer may fire late); the rest carries over.
    void Advance(uint64_t elapsedMs);
    // A close button: the hold ends at once and the alert leaves 10 pixels a round.
    void SlideOutByHand();

    TPhase Phase() const { return phase_; }
    int Left() const { return left_; }
    bool ByHand() const { return byHand_; }

private:
    int workWidth_;
    int windowWidth_;
    int left_;
    TPhase phase_ = TPhase::SlidingIn;
    int held_ = 0;
    bool byHand_ = false;
    uint64_t carry_ = 0;
};

} // namespace talvane::windows

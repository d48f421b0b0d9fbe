// The track bar: a horizontal level meter (green, yellow past half, red past 80 per cent, a
// white grid) with a draggable thumb whose value is separate from the meter's. The volume
// controls bind the thumb to the sound card's mixer: the microphone's recording level and
// the speakers' master volume. Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"
#include "ui/controls/logic/TalvaneTrackBarGeometry.h"

#include "platform/Mixer.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace talvane::ui {

class TTalvaneTrackBar : public QWidget, public ISkinColorable {
    Q_OBJECT
public:
    explicit TTalvaneTrackBar(QWidget* parent = nullptr);  // 200 x 20

    bool ShowTrackBar() const { return showTrackBar_; }
    void SetShowTrackBar(bool value);
    int MaxValue() const { return max_; }
    int MinValue() const { return min_; }
    void SetMaxValue(int value);
    void SetMinValue(int value);
    // The thumb's value. A new value is stored, then OnChange fires; the same value repaints only.
    int Position() const { return position_; }
    void SetPosition(int value);
    // The meter's value; ignored while the control is disabled (a disabled meter is empty).
    int PeakValue() const { return peak_; }
    void SetPeakValue(int value);
    // The thumb's width (it is always as high as the control).
    int PeakWidth() const { return thumbWidth_; }
    void SetPeakWidth(int value);
    int PeekGridWidth() const { return gridWidth_; }
    void SetPeekGridWidth(int value);

    TColor BorderColor() const { return border_; }
    TColor BarColor() const { return bar_; }
    TColor PeekColor() const { return peek_; }
    TColor PeekMiddleColor() const { return peekMiddle_; }
    TColor PeekHighColor() const { return peekHigh_; }
    void SetBorderColor(TColor c);
    void SetBarColor(TColor c);
    void SetPeekColor(TColor c);
    void SetPeekMiddleColor(TColor c);
    void SetPeekHighColor(TColor c);

    // Frame and thumb take the interface colour; the meter's colours stay.
    void ApplySkinColor(TColor color) override;

    bool Dragging() const { return dragging_; }
    int DownX() const { return downX_; }
    TTrackBarMetrics Metrics() const;
    QRect ThumbRect() const;
    QString CopyRight() const;

    // The thumb's value changed (by SetPosition or by a drag: at every pointer move that
    // moved the pointer, also when the value stayed).
    std::function<void(TTalvaneTrackBar& sender)> OnChange;

    QSize sizeHint() const override { return {200, 20}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void changeEvent(QEvent*) override;
    void DoChange();
    // The value without OnChange: what the mixer reports is no change of the user's.
    void SetPositionQuietly(int value);
    virtual void DragEnded() {}

private:
    bool showTrackBar_ = true;
    int max_ = 65535, min_ = 0, position_ = 0, peak_ = 0;
    int thumbWidth_ = 8, gridWidth_ = 3;
    TColor border_ = 0xBBBBBB, bar_ = 0xF0F0F0, peek_ = 0x00FF00, peekMiddle_ = 0x00FFFF, peekHigh_ = 0x0000FF;
    bool dragging_ = false;
    int downX_ = -1;
    bool quiet_ = false;
};

class TMixerWatch;

// A track bar whose thumb is one line of the mixer. It reads the volume when the mixer is ready
// and whenever the mixer reports a change, and writes it at every move of the thumb. It is
// disabled while the mixer opens, and stays disabled when there is no mixer or no such line.
class TTalvaneMixerTrackBar : public TTalvaneTrackBar {
    Q_OBJECT
public:
    platform::Mixer* Mixer() const { return mixer_.get(); }
    platform::MixerLine Line() const { return line_; }
    // The line's mute as read (kept for the write; never written back).
    bool Mute() const { return mute_; }
    // Re-reads the volume (what a change report from the mixer runs).
    void ReadVolume();

protected:
    TTalvaneMixerTrackBar(QWidget* parent, std::shared_ptr<platform::Mixer> mixer, platform::MixerLine line,
        bool averageChannels);
    ~TTalvaneMixerTrackBar() override;
    void DragEnded() override;

private:
    void MixerChanged();
    void WriteVolume();
    std::shared_ptr<platform::Mixer> mixer_;
    std::shared_ptr<TMixerWatch> watch_;
    int watchId_ = 0;
    platform::MixerLine line_;
    bool average_;
    bool mute_ = false;
    bool gone_ = false;  // no mixer or no line: disabled for good
};

// The microphone's recording level; left and right averaged.
class TTalvaneMicrophoneVolumeControl : public TTalvaneMixerTrackBar {
    Q_OBJECT
public:
    explicit TTalvaneMicrophoneVolumeControl(QWidget* parent = nullptr,
        std::shared_ptr<platform::Mixer> mixer = platform::SharedMixer());
};

// The speakers' master volume (the first channel's value, written to every channel).
class TTalvaneMasterVolumeControl : public TTalvaneMixerTrackBar {
    Q_OBJECT
public:
    explicit TTalvaneMasterVolumeControl(QWidget* parent = nullptr,
        std::shared_ptr<platform::Mixer> mixer = platform::SharedMixer());
};

} // namespace talvane::ui

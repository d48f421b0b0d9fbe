/*
 * Draws a level meter with a draggable thumb and ties that thumb to a mixer line. Painting, hit
 * testing and dragging take their geometry from Metrics(), so the thumb is caught where it is
 * drawn. A thumb move runs through OnChange to WriteVolume; in the other direction the mixer's
 * descriptor wakes TMixerWatch, which tells its subscribers, and they read the volume with
 * SetPositionQuietly so that nothing is written back. During a drag that reading is held off until
 * the release.
 */
#include "ui/controls/TalvaneTrackBar.h"

#include "ui/controls/TalvaneUIShared.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSocketNotifier>

#include <algorithm>
#include <map>
#include <vector>

namespace talvane::ui {

// ---------------------------------------------------------------------------------------------
// TTalvaneTrackBar

TTalvaneTrackBar::TTalvaneTrackBar(QWidget* parent)
    : QWidget(parent)
{
    AssertUiThread();
    resize(200, 20);
}

void TTalvaneTrackBar::SetShowTrackBar(bool value)
{
    showTrackBar_ = value;
    update();
}

void TTalvaneTrackBar::SetMaxValue(int value)
{
    max_ = value;
    update();
}

void TTalvaneTrackBar::SetMinValue(int value)
{
    min_ = value;
    update();
}

void TTalvaneTrackBar::SetPosition(int value)
{
    // The value is stored as given, without clamping to min_ and max_. It is stored before
    // DoChange because a handler reads it through Position(); a handler may also replace it, as
    // WriteVolume does after a failed write, and the update below then paints that result.
    if (value != position_) {
        position_ = value;
        DoChange();
    }
    update();
}

void TTalvaneTrackBar::SetPositionQuietly(int value)
{
    position_ = value;
    update();
}

void TTalvaneTrackBar::DoChange()
{
    if (OnChange) OnChange(*this);
}

void TTalvaneTrackBar::SetPeakValue(int value)
{
    if (!isEnabled()) return;
    peak_ = value;
    update();
}

void TTalvaneTrackBar::SetPeakWidth(int value)
{
    thumbWidth_ = value;
    update();
}

void TTalvaneTrackBar::SetPeekGridWidth(int value)
{
    gridWidth_ = value;
    update();
}

void TTalvaneTrackBar::SetBorderColor(TColor c)
{
    border_ = c;
    update();
}

void TTalvaneTrackBar::SetBarColor(TColor c)
{
    bar_ = c;
    update();
}

void TTalvaneTrackBar::SetPeekColor(TColor c)
{
    peek_ = c;
    update();
}

void TTalvaneTrackBar::SetPeekMiddleColor(TColor c)
{
    peekMiddle_ = c;
    update();
}

void TTalvaneTrackBar::SetPeekHighColor(TColor c)
{
    peekHigh_ = c;
    update();
}

void TTalvaneTrackBar::ApplySkinColor(TColor color)
{
    border_ = TintColor(border_, color);
    bar_ = TintColor(bar_, color);
    update();
}

TTrackBarMetrics TTalvaneTrackBar::Metrics() const
{
    TTrackBarMetrics m;
    m.Width = width();
    m.Height = height();
    m.MinValue = min_;
    m.MaxValue = max_;
    m.ThumbWidth = thumbWidth_;
    m.GridWidth = gridWidth_;
    return m;
}

QRect TTalvaneTrackBar::ThumbRect() const
{
    return QRect(TrackBarThumbLeft(Metrics(), position_), 0, thumbWidth_, height());
}

QString TTalvaneTrackBar::CopyRight() const
{
    return TalvaneUICopyRight();
}

namespace {

QRect Q(const TRect& r)
{
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}

// A rectangle with pen and brush: the outline on the rectangle's own edge pixels.
void Rectangle(QPainter& p, const QRect& r, const QColor& pen, const QColor& brush)
{
    if (r.width() <= 0 || r.height() <= 0) return;
    p.fillRect(r, brush);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A pen one pixel wide draws at x + width, one past the rectangle, so both sides shrink by
    // one: a frame 200 wide gets its right edge on pixel 199.
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

} // namespace

void TTalvaneTrackBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const TTrackBarPaint paint = TrackBarPaint(Metrics(), peak_, position_);
    // Order matters: the grid lines cut through the coloured bands and the thumb covers both, so
    // it has to come last.
    Rectangle(p, Q(paint.Frame), ToQColor(border_), Qt::white);
    p.fillRect(Q(paint.Green), ToQColor(peek_));
    if (!paint.Middle.Empty()) p.fillRect(Q(paint.Middle), ToQColor(peekMiddle_));
    if (!paint.High.Empty()) p.fillRect(Q(paint.High), ToQColor(peekHigh_));
    for (const TRect& line : paint.Grid) p.fillRect(Q(line), Qt::white);
    if (showTrackBar_) Rectangle(p, Q(paint.Thumb), ToQColor(border_), ToQColor(bar_));
}

void TTalvaneTrackBar::mousePressEvent(QMouseEvent* e)
{
    const QRect thumb = ThumbRect();
    if (!showTrackBar_ || e->button() != Qt::LeftButton || !thumb.contains(e->position().toPoint())) {
        QWidget::mousePressEvent(e);
        return;
    }
    dragging_ = true;
    downX_ = e->position().toPoint().x() - thumb.left();
}

void TTalvaneTrackBar::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging_) return;
    const int thumbLeft = ThumbRect().left();
    const int x = e->position().toPoint().x() - thumbLeft;  // within the thumb, as grabbed
    // The offset is taken against the thumb's left edge before this move. With the thumb at 40, a
    // grab offset of 3 and the pointer at 53, x is 13, so the thumb lags the pointer by 10 pixels.
    position_ = TrackBarDragPosition(Metrics(), thumbLeft, x, downX_, position_);
    update();
    if (x != downX_) DoChange();
}

void TTalvaneTrackBar::mouseReleaseEvent(QMouseEvent* e)
{
    if (!dragging_) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    // Cleared before DragEnded, whose mixer override reads the volume back only while Dragging()
    // is false.
    dragging_ = false;
    downX_ = -1;
    DragEnded();
}

void TTalvaneTrackBar::changeEvent(QEvent* e)
{
    // Disabling ends a drag without DragEnded, and the meter stays empty because SetPeakValue
    // takes no values until the control is enabled again.
    if (e->type() == QEvent::EnabledChange && !isEnabled()) {
        peak_ = 0;
        dragging_ = false;
        downX_ = -1;
        update();
    }
    QWidget::changeEvent(e);
}

// ---------------------------------------------------------------------------------------------
// One socket notifier per mixer, whatever the number of controls on it: the first control to
// take the changes would otherwise hide them from the others.

class TMixerWatch {
public:
    explicit TMixerWatch(std::shared_ptr<platform::Mixer> mixer)
        : mixer_(std::move(mixer))
    {
        const int fd = mixer_->ChangeDescriptor();
        if (fd >= 0) {
            notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Changed(); });
        }
    }

    static std::shared_ptr<TMixerWatch> For(const std::shared_ptr<platform::Mixer>& mixer)
    {
        auto& live = Live();
        // operator[] adds an empty entry for a new mixer, whose lock() gives null, so the code
        // goes on to make the watch. The map holds weak pointers: the controls own the watch, and
        // it goes with the last of them.
        if (auto found = live[mixer.get()].lock()) return found;
        auto watch = std::make_shared<TMixerWatch>(mixer);
        live[mixer.get()] = watch;
        return watch;
    }

    ~TMixerWatch()
    {
        auto& live = Live();
        auto it = live.find(mixer_.get());
        // By now this watch's own weak pointer has expired; a live one would belong to a newer
        // watch for the same mixer and must stay. mixer_ is still held here, so its address cannot
        // be in use by another mixer.
        if (it != live.end() && it->second.expired()) live.erase(it);
    }

    int Subscribe(std::function<void()> fn)
    {
        subscribers_.emplace_back(++lastId_, std::move(fn));
        return lastId_;
    }
    void Unsubscribe(int id)
    {
        std::erase_if(subscribers_, [id](const auto& s) { return s.first == id; });
    }

private:
    static std::map<platform::Mixer*, std::weak_ptr<TMixerWatch>>& Live()
    {
        static std::map<platform::Mixer*, std::weak_ptr<TMixerWatch>> live;
        return live;
    }

    void Changed()
    {
        mixer_->TakeChanges();
        // A subscriber may go (and another come) while it is told.
        const auto copy = subscribers_;
        // A subscriber removed by an earlier callback may be a destroyed control, and its function
        // holds a bare this, so the id is looked up again before the call. One added meanwhile
        // waits for the next report.
        for (const auto& [id, fn] : copy)
            if (std::any_of(subscribers_.begin(), subscribers_.end(), [id = id](const auto& s) { return s.first == id; }))
                fn();
    }

    std::shared_ptr<platform::Mixer> mixer_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<std::pair<int, std::function<void()>>> subscribers_;
    int lastId_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Volume controls

TTalvaneMixerTrackBar::TTalvaneMixerTrackBar(QWidget* parent, std::shared_ptr<platform::Mixer> mixer,
    platform::MixerLine line, bool averageChannels)
    : TTalvaneTrackBar(parent)
    , mixer_(std::move(mixer))
    , line_(line)
    , average_(averageChannels)
{
    // Volume writing hangs on this public callback: assigning another OnChange from outside
    // replaces it.
    OnChange = [this](TTalvaneTrackBar&) { WriteVolume(); };
    if (!mixer_) {
        gone_ = true;
        setEnabled(false);
        return;
    }
    watch_ = TMixerWatch::For(mixer_);
    watchId_ = watch_->Subscribe([this] { MixerChanged(); });
    // The notifier reports later changes, so the present state is applied by hand once.
    MixerChanged();
}

TTalvaneMixerTrackBar::~TTalvaneMixerTrackBar()
{
    if (watch_) watch_->Unsubscribe(watchId_);
}

void TTalvaneMixerTrackBar::MixerChanged()
{
    if (gone_) return;
    switch (mixer_->State()) {
    case platform::MixerState::Opening:
        setEnabled(false);
        return;
    case platform::MixerState::NoMixer:
        gone_ = true;
        // Quietly, since OnChange would write a zero to the mixer.
        SetPositionQuietly(0);
        setEnabled(false);
        return;
    case platform::MixerState::Ready:
        if (!mixer_->HasLine(line_)) {
            gone_ = true;
            SetPositionQuietly(0);
            setEnabled(false);
            return;
        }
        setEnabled(true);
        // The user's drag wins over what the mixer says meanwhile; it is read again at release.
        if (!Dragging()) ReadVolume();
        return;
    }
}

void TTalvaneMixerTrackBar::ReadVolume()
{
    const auto volume = mixer_ ? mixer_->Read(line_) : std::nullopt;
    if (!volume) {
        SetPositionQuietly(0);
        return;
    }
    int position = volume->Left >= 0 ? volume->Left : 0;
    // Left 20000 and right 40000 give 30000; a negative right channel leaves the left value as it
    // is.
    if (average_ && volume->Right >= 0) position = (position + volume->Right) / 2;
    mute_ = volume->Mute;
    SetPositionQuietly(position);
}

void TTalvaneMixerTrackBar::WriteVolume()
{
    // A failed write drops the thumb to 0 without OnChange, which would come straight back here.
    if (!mixer_ || !mixer_->Write(line_, Position())) SetPositionQuietly(0);
}

void TTalvaneMixerTrackBar::DragEnded()
{
    MixerChanged();
}

TTalvaneMicrophoneVolumeControl::TTalvaneMicrophoneVolumeControl(QWidget* parent,
    std::shared_ptr<platform::Mixer> mixer)
    : TTalvaneMixerTrackBar(parent, std::move(mixer), platform::MixerLine::Microphone, true)
{
}

TTalvaneMasterVolumeControl::TTalvaneMasterVolumeControl(QWidget* parent, std::shared_ptr<platform::Mixer> mixer)
    : TTalvaneMixerTrackBar(parent, std::move(mixer), platform::MixerLine::Master, false)
{
}

} // namespace talvane::ui

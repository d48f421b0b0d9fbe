/*
 * Stands in for a real screen and input device, in memory. A paint changes the shared pixels and
 * queues its rectangle with each registered source; a source's poll takes the oldest rectangle and
 * copies its pixels out. Sources and sinks share ownership of the object that made them, and its
 * one mutex guards the pixels, the source list, the queues and the replay log.
 */
#include "platform/FakeRemoteDesk.h"

#include <algorithm>
#include <cstring>

namespace platform {

class FakeScreenSource : public ScreenSource {
public:
    explicit FakeScreenSource(std::shared_ptr<FakeScreen> screen) : screen_(std::move(screen))
    {
        // Until the first Poll the record describes the screen: width, bits per pixel, height.
        // After that it holds a region as left, top, right, bottom.
        record_.value[0] = screen_->width_;
        record_.value[1] = ScreenCapture::kBitsPerPixel;
        record_.value[2] = screen_->height_;
        // Queueing the full screen and registering under one lock leaves no gap: an earlier paint
        // is already in the pixels, a later one gets queued.
        std::lock_guard lock(screen_->lock_);
        pending_.push_back({ { 0, 0, screen_->width_, screen_->height_ } });
        screen_->sources_.push_back(this);
    }
    ~FakeScreenSource() override
    {
        // Fill calls sources through raw pointers under this lock, so a source must leave the list
        // before it goes away.
        std::lock_guard lock(screen_->lock_);
        auto& list = screen_->sources_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    uint8_t Poll() override
    {
        std::lock_guard lock(screen_->lock_);
        if (pending_.empty())
            return kScreenPollNothing;
        record_ = pending_.front();
        pending_.pop_front();
        // Pixels are copied now, not when painted, so a region shows any later paint too.
        TakeLocked(record_);
        return kScreenPollRegion;
    }
    ScreenRecord ReadRecord() const override { return record_; }
    // Copies the region afresh; the pointer lasts until the next Poll or RegionPixels, and is null
    // for an empty region or one reaching off the screen.
    const uint8_t* RegionPixels(const ScreenRecord& r) override
    {
        std::lock_guard lock(screen_->lock_);
        return TakeLocked(r) ? taken_.data() : nullptr;
    }
    // Called with the screen locked.
    void Changed(const ScreenRecord& r)
    {
        // When the queue is full, its last entry grows to the whole screen, which covers both the
        // region it replaces and the new one.
        if (pending_.size() < ScreenCapture::kMaxPendingRegions)
            pending_.push_back(r);
        else
            pending_.back() = { { 0, 0, screen_->width_, screen_->height_ } };
    }

private:
    // Needs the screen's lock held. Rows are packed without padding: region 10,20,13,22 on a
    // screen 100 wide gives 24 bytes, the first row starting at pixel 20 * 100 + 10 = 2010.
    bool TakeLocked(const ScreenRecord& r)
    {
        const int w = r.value[2] - r.value[0], h = r.value[3] - r.value[1];
        if (w <= 0 || h <= 0 || r.value[0] < 0 || r.value[1] < 0 || r.value[2] > screen_->width_
            || r.value[3] > screen_->height_)
            return false;
        taken_.resize(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            std::memcpy(&taken_[size_t(y) * w * 4],
                &screen_->pixels_[(size_t(r.value[1] + y) * screen_->width_ + r.value[0]) * 4], size_t(w) * 4);
        return true;
    }
    std::shared_ptr<FakeScreen> screen_;
    ScreenRecord record_;
    std::deque<ScreenRecord> pending_;
    std::vector<uint8_t> taken_;
};

// A size below 1 becomes 1, so there is always a pixel to address.
FakeScreen::FakeScreen(int width, int height)
    : width_(std::max(1, width))
    , height_(std::max(1, height))
    , pixels_(size_t(width_) * height_ * 4, 0)
{
}

std::shared_ptr<FakeScreen> FakeScreen::Make(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    // The constructor is private, which rules out make_shared; shared ownership is needed for
    // MakeSource's shared_from_this.
    std::shared_ptr<FakeScreen> s(new FakeScreen(width, height));
    s->Fill(0, 0, s->width_, s->height_, r, g, b);
    return s;
}

void FakeScreen::Fill(int x, int y, int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    const int left = std::clamp(x, 0, width_), top = std::clamp(y, 0, height_);
    // Clamping from left and top turns a negative size into an empty paint. With x = -5 and width
    // 20, columns 0 to 14 are painted.
    const int right = std::clamp(x + width, left, width_), bottom = std::clamp(y + height, top, height_);
    if (right == left || bottom == top)
        return;
    std::lock_guard lock(lock_);
    for (int yy = top; yy < bottom; ++yy)
        for (int xx = left; xx < right; ++xx) {
            uint8_t* p = &pixels_[(size_t(yy) * width_ + xx) * 4];
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 0;
        }
    // Still under the lock, so Changed must not take it: the mutex is not recursive.
    for (FakeScreenSource* s : sources_)
        s->Changed({ { left, top, right, bottom } });
}

// Red 0x11, green 0x22, blue 0x33 reads as 0x112233. Off the screen gives 0, the same as black.
uint32_t FakeScreen::Pixel(int x, int y) const
{
    std::lock_guard lock(lock_);
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    const uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 4];
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

std::unique_ptr<ScreenSource> FakeScreen::MakeSource() { return std::make_unique<FakeScreenSource>(shared_from_this()); }

class FakeInputSink : public InputSink {
public:
    explicit FakeInputSink(std::shared_ptr<FakeInput> input) : input_(std::move(input)) { }
    bool Replay(const InputMessage& m) override
    {
        // A message that maps to no input action is refused and not logged.
        if (InputActionForMessage(m.message).kind == InputActionKind::Ignored)
            return false;
        std::lock_guard lock(input_->lock_);
        input_->replayed_.push_back(m);
        return true;
    }
    void ReleaseAll() override
    {
        std::lock_guard lock(input_->lock_);
        ++input_->releases_;
    }

private:
    std::shared_ptr<FakeInput> input_;
};

std::shared_ptr<FakeInput> FakeInput::Make() { return std::shared_ptr<FakeInput>(new FakeInput()); }
std::unique_ptr<InputSink> FakeInput::MakeSink() { return std::make_unique<FakeInputSink>(shared_from_this()); }

// Returns a copy made under the lock, so the caller can read it while sinks go on recording.
std::vector<InputMessage> FakeInput::Replayed() const
{
    std::lock_guard lock(lock_);
    return replayed_;
}

int FakeInput::Releases() const
{
    std::lock_guard lock(lock_);
    return releases_;
}

} // namespace platform

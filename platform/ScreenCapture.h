// Screen capture for a shared screen, offered as three operations: poll for a change, read
// the 16-byte record that describes it, and fetch a region's pixels. Linux backend: X11,
// with MIT-SHM for the pixel transfer and DAMAGE/XFIXES to learn which areas changed when
// the server has them; XGetImage and frame comparison otherwise.
//
// Threads: one thread at a time (the screen sender's thread, or the main thread while that
// thread waits for it). Each object owns its own display connection.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Four int32 values. After creation and after kScreenPollFormat: width, bits per pixel,
// height, flag (0). After kScreenPollRegion: left, top, right, bottom of the changed area
// (right and bottom exclusive).
struct ScreenRecord {
    int32_t value[4] = { 0, 0, 0, 0 };
    bool operator==(const ScreenRecord&) const = default;
};
static_assert(sizeof(ScreenRecord) == 16);

// Poll results.
constexpr uint8_t kScreenPollNothing = 0; // nothing changed
constexpr uint8_t kScreenPollRegion = 1; // a changed region is ready: read the record, then its pixels
constexpr uint8_t kScreenPollFormat = 2; // the screen size changed: read the record for the new format

struct ScreenCaptureOptions {
    std::string display; // empty: $DISPLAY
    bool allowShm = true; // use MIT-SHM when the server offers it
    bool allowDamage = true; // use DAMAGE/XFIXES when the server offers them
    // Without DAMAGE every check grabs and compares the whole screen; this spaces the checks
    // (ms, on platform::GetTickCount64). A poll in between reports nothing.
    uint32_t compareIntervalMs = 100;
};

// What a screen sender reads a screen through: the capture below, or a test's fake
// (FakeRemoteDesk.h). Same thread rule as the capture.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    virtual uint8_t Poll() = 0;
    virtual ScreenRecord ReadRecord() const = 0;
    virtual const uint8_t* RegionPixels(const ScreenRecord& region) = 0;
};

class ScreenCapture : public ScreenSource {
public:
    // Pixels are always 32 bits: bytes B, G, R, 0.
    static constexpr int kBitsPerPixel = 32;

    // Opens the display. Returns nullptr, with *error telling why, when there is no display
    // (no $DISPLAY, no server) - capture is then unavailable; nothing else is affected.
    static std::unique_ptr<ScreenCapture> Create(const ScreenCaptureOptions& options = {}, std::string* error = nullptr);
    ~ScreenCapture() override;
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // Looks for a change. The first poll after creation, and the first after a format
    // change, report the whole screen as a region. Changed areas are reported one region
    // per poll; at most kMaxPendingRegions wait at a time (more are merged into one).
    uint8_t Poll() override;

    // The record as the last creation or poll left it.
    ScreenRecord ReadRecord() const override { return record_; }

    // The pixels of the region: (right - left) * 4 bytes per row, rows consecutive, top row
    // first. For the region of the last poll these are the pixels taken at that poll; any
    // other region inside the screen is taken now. nullptr for an empty region or one
    // reaching outside the screen, or when the server refuses the read. Valid until the
    // next call on this object.
    const uint8_t* RegionPixels(const ScreenRecord& region) override;

    int Width() const;
    int Height() const;
    bool UsesShm() const;
    bool UsesDamage() const;

    static constexpr size_t kMaxPendingRegions = 16;

private:
    struct Impl;
    explicit ScreenCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    ScreenRecord record_;
};

} // namespace platform

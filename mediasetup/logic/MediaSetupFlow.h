// The wizard's page machine: which page shows, which buttons work, what runs on each page,
// and where a page without devices leads. The window asks it after every click and does what
// the answer says; the device lists are read on entering the page that shows them.
// Main thread.
#pragma once
#include <functional>
#include <string_view>

namespace talvane::mediasetup {

enum class TPage { First, SelCamera, SetCamera, AudioSetAttension, SelAudioDevice, TestSpeaker, TestMic, Competed };
constexpr int kPageCount = 8;
// The page's object name ("SelCamera").
std::string_view PageName(TPage page);

// A notice to show on the way: the page's devices are missing and the pages were skipped.
enum class TNotice { None, NoVideoDevice, NoAudioDevice };

// What the last page tells: every device set up, or which kind was not found.
enum class TClosing { AllSet, NoCamera, NoAudio, NoDevice };

struct TPageState {
    TPage Page = TPage::First;
    bool PrevEnabled = false;
    bool NextEnabled = true;
    bool Finish = false;       // the next button finishes (saves and closes)
    bool Preview = false;      // the camera picture runs
    bool ToneAllowed = false;  // the test sound may play; anywhere else it is stopped
    bool MicLoop = false;      // the microphone is heard and measured
    bool operator==(const TPageState&) const = default;
};

class TMediaSetupFlow {
public:
    // Each fills its page's lists afresh and answers whether any device was found.
    using TProbe = std::function<bool()>;
    TMediaSetupFlow(TProbe camerasFound, TProbe audioFound);

    TPage Page() const { return page_; }
    TPageState State() const;
    // One page on (nothing on the last page: the window finishes there). The notice, when
    // a page was skipped on the way.
    TNotice Next();
    // One page back, past the pages that were skipped for want of devices.
    TNotice Back();
    // Whether the last look found no camera / no sound device.
    bool CamerasMissing() const { return camerasMissing_; }
    bool AudioMissing() const { return audioMissing_; }
    TClosing Closing() const;

private:
    TNotice Enter(TPage page);
    TProbe camerasFound_, audioFound_;
    TPage page_ = TPage::First;
    bool camerasMissing_ = false;
    bool audioMissing_ = false;
};

} // namespace talvane::mediasetup

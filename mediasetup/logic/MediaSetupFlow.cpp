/*
 * Holds the wizard's current page and what the last look for devices found. Next and Back work out
 * the neighbouring page and hand it to Enter, which runs the probe of a list page and may land
 * further on. State and Closing only read what Enter left behind, so they can be asked at any
 * time.
 */
#include "mediasetup/logic/MediaSetupFlow.h"

#include <utility>

namespace talvane::mediasetup {

std::string_view PageName(TPage page)
{
    switch (page) {
    case TPage::First: return "First";
    case TPage::SelCamera: return "SelCamera";
    case TPage::SetCamera: return "SetCamera";
    case TPage::AudioSetAttension: return "AudioSetAttension";
    case TPage::SelAudioDevice: return "SelAudioDevice";
    case TPage::TestSpeaker: return "TestSpeaker";
    case TPage::TestMic: return "TestMic";
    case TPage::Competed: return "Competed";
    }
    return "";
}

TMediaSetupFlow::TMediaSetupFlow(TProbe camerasFound, TProbe audioFound)
    : camerasFound_(std::move(camerasFound))
    , audioFound_(std::move(audioFound))
{
}

TPageState TMediaSetupFlow::State() const
{
    TPageState s;
    s.Page = page_;
    s.PrevEnabled = page_ != TPage::First;
    // The last page's button is the finish button, and it always works.
    s.NextEnabled = true;
    s.Finish = page_ == TPage::Competed;
    s.Preview = page_ == TPage::SetCamera;
    s.ToneAllowed = page_ == TPage::TestSpeaker;
    s.MicLoop = page_ == TPage::TestMic;
    return s;
}

// The probe runs on every entry, from either side. Going back from SetCamera after the camera was
// unplugged therefore finds none and lands on AudioSetAttension with a notice. An empty probe
// counts as no device.
TNotice TMediaSetupFlow::Enter(TPage page)
{
    page_ = page;
    if (page == TPage::SelCamera) {
        camerasMissing_ = !(camerasFound_ && camerasFound_());
        if (camerasMissing_) {
            page_ = TPage::AudioSetAttension;
            return TNotice::NoVideoDevice;
        }
    } else if (page == TPage::SelAudioDevice) {
        audioMissing_ = !(audioFound_ && audioFound_());
        if (audioMissing_) {
            page_ = TPage::Competed;
            return TNotice::NoAudioDevice;
        }
    }
    return TNotice::None;
}

TClosing TMediaSetupFlow::Closing() const
{
    if (camerasMissing_ && audioMissing_)
        return TClosing::NoDevice;
    if (camerasMissing_)
        return TClosing::NoCamera;
    return audioMissing_ ? TClosing::NoAudio : TClosing::AllSet;
}

TNotice TMediaSetupFlow::Next()
{
    if (page_ == TPage::Competed)
        return TNotice::None;
    // The order of TPage is the order of the pages, so a new page belongs at its place in the
    // enum.
    return Enter(static_cast<TPage>(static_cast<int>(page_) + 1));
}

TNotice TMediaSetupFlow::Back()
{
    switch (page_) {
    case TPage::First:
        return TNotice::None;
    case TPage::AudioSetAttension:
        // One page back would be SetCamera, which has no camera to show then.
        if (camerasMissing_)
            return Enter(TPage::First);
        break;
    case TPage::Competed:
        // Back into the sound pages only when they were there: else the notice would come
        // again and lead straight back here.
        if (audioMissing_)
            return Enter(TPage::AudioSetAttension);
        break;
    default:
        break;
    }
    return Enter(static_cast<TPage>(static_cast<int>(page_) - 1));
}

} // namespace talvane::mediasetup

/*
 * Runs the sound card's volume controls on a worker thread and keeps a locked copy of the last
 * values for the window's thread. Control goes from the window to the worker as a pending write in
 * the shared state plus a signal on one eventfd; values come back through a snapshot of the card
 * and a signal on a second eventfd. The window takes the changes first and then reads the copy, so
 * neither step waits for the card. The worker opens the mixer, picks one element for each line by
 * name and abilities, then sleeps in poll until the card or the window wakes it. A mixer held in
 * memory offers the same interface over a real descriptor.
 */
#include "platform/Mixer.h"

#include "platform/Log.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// Swallows the messages ALSA would print to stderr while Open tries a device; the failure is still
// reported through the return code.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

bool SameName(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

bool NameHas(const std::string& name, const char* part)
{
    return strcasestr(name.c_str(), part) != nullptr;
}

// Elements that feed the mix rather than play it: never the master line.
bool NamesSource(const std::string& name)
{
    // "Line Out" and "Headphone" contain "Line" and "Phone", so they count as sources here.
    // ChooseMixerElement still reaches them because it tries its exact names before this filter.
    for (const char* s : {"Mic", "Line", "CD", "Aux", "Beep", "Capture", "Loopback", "Video", "Phone", "Boost"})
        if (NameHas(name, s)) return true;
    return false;
}

// Adds one to an eventfd's counter. Several signals before a Drain merge into one readable state,
// so a reader must look at the shared state and not count wake-ups.
void Signal(int fd)
{
    const uint64_t one = 1;
    ssize_t rc = write(fd, &one, sizeof one);
    (void)rc;  // a full counter is still readable
}

void Drain(int fd)
{
    uint64_t n;
    // One read returns the whole count and resets it to zero; the next one fails on the
    // non-blocking descriptor and ends the loop.
    while (read(fd, &n, sizeof n) > 0) {
    }
}

} // namespace

// The order of names outranks the order of elements: with "PCM" at 0 and "Master" at 1, the master
// line gets 1. Elements without a volume of the wanted direction are passed over even when the
// name fits.
int ChooseMixerElement(MixerLine line, const std::vector<MixerElementInfo>& elements)
{
    auto find = [&](auto&& accept) -> int {
        for (size_t i = 0; i < elements.size(); ++i)
            if (accept(elements[i])) return static_cast<int>(i);
        return -1;
    };
    if (line == MixerLine::Master) {
        for (const char* name : {"Master", "Speaker", "PCM", "Headphone", "Front", "Headset", "Line Out"}) {
            int i = find([&](const MixerElementInfo& e) { return e.PlaybackVolume && SameName(e.Name, name); });
            if (i >= 0) return i;
        }
        return find([](const MixerElementInfo& e) { return e.PlaybackVolume && !NamesSource(e.Name); });
    }
    // A microphone's own capture level; boost stages are coarse gain steps, not a level.
    int i = find([](const MixerElementInfo& e) {
        return e.CaptureVolume && NameHas(e.Name, "Mic") && !NameHas(e.Name, "Boost");
    });
    // The fallbacks run only while nothing was found, from the card's general capture level down
    // to whatever capture volume is not a boost.
    if (i < 0) i = find([](const MixerElementInfo& e) { return e.CaptureVolume && SameName(e.Name, "Capture"); });
    if (i < 0) i = find([](const MixerElementInfo& e) { return e.CaptureVolume && !NameHas(e.Name, "Boost"); });
    return i;
}

// Scales linearly and rounds to the nearest step. With range 0..87, raw 44 gives 44 * 65535 / 87 =
// 33144.1, so 33144. The early return also keeps an empty range from dividing by zero.
int MixerToScale(long raw, long min, long max)
{
    if (max <= min) return 0;
    raw = std::clamp(raw, min, max);
    return static_cast<int>(std::lround(static_cast<double>(raw - min) * kMixerMaxVolume / (max - min)));
}

// The inverse of MixerToScale: with range 0..87, 33144 gives 43.9998 and so raw 44 again. A coarse
// range maps many values to one step: 33000 also ends at raw 44, which is why AlsaLine remembers
// what was written.
long ScaleToMixer(int value, long min, long max)
{
    if (max <= min) return min;
    value = std::clamp(value, 0, kMixerMaxVolume);
    return min + std::lround(static_cast<double>(value) * (max - min) / kMixerMaxVolume);
}

// ---------------------------------------------------------------------------------------------
// ALSA backend

namespace {

// Held by shared_ptr on both sides, so the descriptors close only when the window's object and the
// worker have both let go. The lock guards everything but the two descriptors, which are set in
// the constructor and not changed afterwards.
struct AlsaShared {
    std::mutex lock;
    MixerState state = MixerState::Opening;
    std::string error;
    struct Line {
        bool present = false;
        MixerVolume volume;
        bool pending = false;  // a write waits for the backend's thread
        // A single slot, not a queue: a later write replaces one not yet taken, so a fast drag
        // sends the card only the newest value. A right of -1 means every channel takes the left
        // value.
        int pendingLeft = 0, pendingRight = -1;
    } lines[2];
    bool stop = false;
    // Set once the worker has closed the mixer; the destructor of AlsaMixer waits for it with a
    // time limit, which a plain join could not do.
    bool finished = false;
    std::condition_variable finishedCv;
    int changeFd = -1;  // readable: the window has changes to take
    int wakeFd = -1;    // readable: the backend's thread has writes or must stop

    AlsaShared()
    {
        changeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~AlsaShared()
    {
        if (changeFd >= 0) close(changeFd);
        if (wakeFd >= 0) close(wakeFd);
    }
};

// One line's element on the backend's thread.
struct AlsaLine {
    // The element's identity rather than its pointer, because handling card events can remove
    // elements. Element looks it up again before each use.
    snd_mixer_selem_id_t* id = nullptr;
    bool capture = false;
    long min = 0, max = 0;
    // The last value written and what the card made of it: reading that raw value back gives
    // the written value, so a drag does not see its own write come back rounded.
    int writtenValue[2] = {-1, -1};
    long writtenRaw[2] = {0, 0};

    ~AlsaLine()
    {
        if (id) snd_mixer_selem_id_free(id);
    }
};

class AlsaWorker {
public:
    AlsaWorker(std::shared_ptr<AlsaShared> shared, std::string device)
        : shared_(std::move(shared)), device_(std::move(device))
    {
    }

    // Closes the mixer on both paths, since a failed Open may leave one open but unusable. The
    // finished flag comes last, so whoever sees it can join without waiting for the card.
    void Run()
    {
        if (Open()) Loop();
        if (mixer_) snd_mixer_close(mixer_);
        std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->finished = true;
        shared_->finishedCv.notify_all();
    }

private:
    // No card is a normal machine; a card that goes away while open is worth a warning.
    void Fail(const std::string& error, LogLevel level = LogLevel::Info)
    {
        // Logged before the lock is taken, so the window's reads do not wait for the log.
        Log(level, "mixer", error);
        {
            std::lock_guard<std::mutex> hold(shared_->lock);
            shared_->state = MixerState::NoMixer;
            shared_->error = error;
            // Lines vanish together with the state, and the signal that follows makes the window
            // look again.
            for (auto& l : shared_->lines) l.present = false;
        }
        Signal(shared_->changeFd);
    }

    bool Open()
    {
        if (shared_->changeFd < 0 || shared_->wakeFd < 0) {
            Fail("no mixer: cannot create its descriptors");
            return false;
        }
        snd_lib_error_set_handler(&SilentAlsaError);
        // Each step runs only if the one before succeeded, so rc holds the first error for the
        // message below.
        int rc = snd_mixer_open(&mixer_, 0);
        if (rc >= 0) rc = snd_mixer_attach(mixer_, device_.c_str());
        if (rc >= 0) rc = snd_mixer_selem_register(mixer_, nullptr, nullptr);
        if (rc >= 0) rc = snd_mixer_load(mixer_);
        snd_lib_error_set_handler(nullptr);
        if (rc < 0) {
            Fail("no mixer on \"" + device_ + "\": " + snd_strerror(rc));
            return false;
        }
        std::vector<MixerElementInfo> infos;
        // Kept in step with infos, so the index ChooseMixerElement returns fits both vectors.
        std::vector<snd_mixer_elem_t*> elems;
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
            if (!snd_mixer_selem_is_active(e)) continue;
            MixerElementInfo info;
            info.Name = snd_mixer_selem_get_name(e);
            info.Index = static_cast<int>(snd_mixer_selem_get_index(e));
            info.PlaybackVolume = snd_mixer_selem_has_playback_volume(e) != 0;
            info.CaptureVolume = snd_mixer_selem_has_capture_volume(e) != 0;
            infos.push_back(std::move(info));
            elems.push_back(e);
        }
        for (MixerLine which : {MixerLine::Master, MixerLine::Microphone}) {
            int i = ChooseMixerElement(which, infos);
            // The line keeps a null id, which ReadLine reports as missing; the other line still
            // works.
            if (i < 0) continue;
            AlsaLine& line = lines_[static_cast<int>(which)];
            line.capture = which == MixerLine::Microphone;
            if (snd_mixer_selem_id_malloc(&line.id) < 0) continue;
            snd_mixer_selem_get_id(elems[i], line.id);
            if (line.capture)
                snd_mixer_selem_get_capture_volume_range(elems[i], &line.min, &line.max);
            else
                snd_mixer_selem_get_playback_volume_range(elems[i], &line.min, &line.max);
        }
        {
            std::lock_guard<std::mutex> hold(shared_->lock);
            shared_->state = MixerState::Ready;
        }
        // The first values must be in the shared copy before the signal, so that a window woken by
        // it finds its lines along with the Ready state.
        Snapshot();
        Signal(shared_->changeFd);
        return true;
    }

    snd_mixer_elem_t* Element(const AlsaLine& line) const
    {
        return line.id ? snd_mixer_find_selem(mixer_, line.id) : nullptr;
    }

    // Slot 0 is the left or mono channel, slot 1 the right. Returns -1 when the card refuses the
    // read.
    int ReadChannel(snd_mixer_elem_t* e, AlsaLine& line, int slot, snd_mixer_selem_channel_id_t ch)
    {
        long raw = 0;
        int rc = line.capture ? snd_mixer_selem_get_capture_volume(e, ch, &raw)
                              : snd_mixer_selem_get_playback_volume(e, ch, &raw);
        if (rc < 0) return -1;
        // With range 0..87, a written 33000 is stored as raw 44; this returns 33000 instead of the
        // 33144 that scaling would give, so the window's own write does not look like a change.
        if (line.writtenValue[slot] >= 0 && raw == line.writtenRaw[slot]) return line.writtenValue[slot];
        // The card holds something else now, so the remembered value is dropped; otherwise a later
        // return to that raw value by another program would be shown as the old written one.
        line.writtenValue[slot] = -1;
        return MixerToScale(raw, line.min, line.max);
    }

    std::optional<MixerVolume> ReadLine(AlsaLine& line)
    {
        snd_mixer_elem_t* e = Element(line);
        if (!e) return std::nullopt;
        const bool mono = line.capture ? snd_mixer_selem_is_capture_mono(e) : snd_mixer_selem_is_playback_mono(e);
        const bool hasRight = !mono && (line.capture
                                               ? snd_mixer_selem_has_capture_channel(e, SND_MIXER_SCHN_FRONT_RIGHT)
                                               : snd_mixer_selem_has_playback_channel(e, SND_MIXER_SCHN_FRONT_RIGHT));
        MixerVolume v;
        v.Left = ReadChannel(e, line, 0, mono ? SND_MIXER_SCHN_MONO : SND_MIXER_SCHN_FRONT_LEFT);
        if (v.Left < 0) return std::nullopt;
        if (hasRight) v.Right = ReadChannel(e, line, 1, SND_MIXER_SCHN_FRONT_RIGHT);
        // An element without a switch cannot be muted, so it counts as on. Where there is a
        // switch, the front left channel speaks for the line.
        int on = 1;
        if (line.capture ? snd_mixer_selem_has_capture_switch(e) : snd_mixer_selem_has_playback_switch(e)) {
            if (line.capture)
                snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on);
            else
                snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on);
        }
        v.Mute = on == 0;
        return v;
    }

    // Runs on the worker's thread with the shared lock free. The values were clamped by
    // AlsaMixer::Write before they were queued.
    void WriteLine(AlsaLine& line, int left, int right)
    {
        snd_mixer_elem_t* e = Element(line);
        if (!e) return;
        const long rawLeft = ScaleToMixer(left, line.min, line.max);
        int rc;
        if (right < 0) {
            rc = line.capture ? snd_mixer_selem_set_capture_volume_all(e, rawLeft)
                              : snd_mixer_selem_set_playback_volume_all(e, rawLeft);
            // Both slots then remember the same value, which ReadChannel needs if the element has
            // a right channel.
            right = left;
        } else {
            const long rawRight = ScaleToMixer(right, line.min, line.max);
            auto set = [&](snd_mixer_selem_channel_id_t ch, long raw) {
                return line.capture ? snd_mixer_selem_set_capture_volume(e, ch, raw)
                                    : snd_mixer_selem_set_playback_volume(e, ch, raw);
            };
            rc = set(SND_MIXER_SCHN_FRONT_LEFT, rawLeft);
            if (rc >= 0) rc = set(SND_MIXER_SCHN_FRONT_RIGHT, rawRight);
        }
        if (rc < 0) return;  // the next snapshot shows what the card kept
        line.writtenValue[0] = left;
        line.writtenValue[1] = right;
        line.writtenRaw[0] = ScaleToMixer(left, line.min, line.max);
        line.writtenRaw[1] = ScaleToMixer(right, line.min, line.max);
    }

    // Takes the card's values into the shared copy; a line with a write still waiting keeps the
    // value the window asked for. Returns whether anything the window sees changed.
    bool Snapshot()
    {
        std::optional<MixerVolume> now[2];
        // Read before the lock is taken, so a slow card does not hold up the window's Read and
        // Write.
        for (int i = 0; i < 2; ++i) now[i] = ReadLine(lines_[i]);
        bool changed = false;
        std::lock_guard<std::mutex> hold(shared_->lock);
        for (int i = 0; i < 2; ++i) {
            auto& l = shared_->lines[i];
            // This write arrived after WritePending took its jobs. The values just read are older
            // than the request, and taking them would make the control jump back for a moment.
            if (l.pending) continue;
            const bool present = now[i].has_value();
            if (present != l.present || (present && !(*now[i] == l.volume))) changed = true;
            l.present = present;
            if (present) l.volume = *now[i];
        }
        return changed;
    }

    // Copies the jobs and clears their flags under the lock, then writes to the card without it. A
    // new request made during the write sets the flag again and is served in the next turn of
    // Loop.
    void WritePending()
    {
        struct Job {
            bool run = false;
            int left = 0, right = -1;
        } jobs[2];
        {
            std::lock_guard<std::mutex> hold(shared_->lock);
            for (int i = 0; i < 2; ++i) {
                auto& l = shared_->lines[i];
                if (!l.pending) continue;
                jobs[i] = {true, l.pendingLeft, l.pendingRight};
                l.pending = false;
            }
        }
        for (int i = 0; i < 2; ++i)
            if (jobs[i].run) WriteLine(lines_[i], jobs[i].left, jobs[i].right);
    }

    // Sleeps without a time limit until the card or the wake descriptor has something. It ends on
    // a stop request or a failure; Fail then leaves the state at NoMixer.
    void Loop()
    {
        for (;;) {
            const int count = snd_mixer_poll_descriptors_count(mixer_);
            if (count < 0) {
                Fail("mixer lost", LogLevel::Warning);
                return;
            }
            // One extra place at the end for the wake descriptor. The list is rebuilt each turn
            // because the mixer's own descriptors are asked for anew.
            std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
            if (count > 0) snd_mixer_poll_descriptors(mixer_, fds.data(), static_cast<unsigned>(count));
            fds[count] = {shared_->wakeFd, POLLIN, 0};
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                Fail("mixer lost", LogLevel::Warning);
                return;
            }
            {
                std::lock_guard<std::mutex> hold(shared_->lock);
                // Checked before the writes, so a write still pending when the mixer is let go is
                // dropped.
                if (shared_->stop) return;
            }
            if (fds[count].revents & POLLIN) {
                // Must come before WritePending: a request arriving after the drain leaves the
                // descriptor readable for the next turn. Drained afterwards, its signal could be
                // lost and the write would wait for some other event.
                Drain(shared_->wakeFd);
                WritePending();
            }
            if (count > 0) {
                unsigned short revents = 0;
                // ALSA translates the raw poll results, since its descriptors' own flags need not
                // mean what they say.
                snd_mixer_poll_descriptors_revents(mixer_, fds.data(), static_cast<unsigned>(count), &revents);
                if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
                    Fail("mixer lost: the card went away", LogLevel::Warning);
                    return;
                }
                // Brings the mixer's elements up to date with the card; the Snapshot below then
                // reads the new values.
                if ((revents & POLLIN) && snd_mixer_handle_events(mixer_) < 0) {
                    Fail("mixer lost", LogLevel::Warning);
                    return;
                }
            }
            // Silent when nothing differs, so the window is not woken by its own write once the
            // card has accepted it.
            if (Snapshot()) Signal(shared_->changeFd);
        }
    }

    std::shared_ptr<AlsaShared> shared_;
    std::string device_;
    snd_mixer_t* mixer_ = nullptr;
    AlsaLine lines_[2];
};

class AlsaMixer : public Mixer {
public:
    explicit AlsaMixer(const std::string& device) : shared_(std::make_shared<AlsaShared>())
    {
        owner_ = std::this_thread::get_id();
        // Captures copies of the shared state and the device name, not this object, so the thread
        // may outlive it.
        thread_ = std::thread([shared = shared_, device] { AlsaWorker(shared, device).Run(); });
    }

    ~AlsaMixer() override
    {
        std::unique_lock<std::mutex> hold(shared_->lock);
        // Set under the lock before the signal, so the worker woken by it sees the flag. The wait
        // below releases the lock, which the worker needs to read stop and to set finished.
        shared_->stop = true;
        Signal(shared_->wakeFd);
        // A sound server that does not answer may hold the open; the thread then finishes
        // on its own (it shares nothing with this object but the shared state).
        if (shared_->finishedCv.wait_for(hold, std::chrono::seconds(2), [&] { return shared_->finished; })) {
            hold.unlock();
            thread_.join();
        } else {
            hold.unlock();
            thread_.detach();
        }
    }

    MixerState State() const override
    {
        AssertOwner();
        std::lock_guard<std::mutex> hold(shared_->lock);
        return shared_->state;
    }
    std::string Error() const override
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        return shared_->error;
    }
    bool HasLine(MixerLine line) const override { return Read(line).has_value(); }
    std::optional<MixerVolume> Read(MixerLine line) const override
    {
        AssertOwner();
        std::lock_guard<std::mutex> hold(shared_->lock);
        const auto& l = shared_->lines[static_cast<int>(line)];
        if (shared_->state != MixerState::Ready || !l.present) return std::nullopt;
        return l.volume;
    }
    // Answers at once: it updates the shared copy, leaves the request for WritePending and wakes
    // the worker. The card may still refuse the value, in which case a later Snapshot puts the
    // card's own value back.
    bool Write(MixerLine line, int left, int right) override
    {
        AssertOwner();
        left = std::clamp(left, 0, kMixerMaxVolume);
        // A negative right is kept as it is, since it stands for every channel.
        if (right >= 0) right = std::clamp(right, 0, kMixerMaxVolume);
        {
            std::lock_guard<std::mutex> hold(shared_->lock);
            auto& l = shared_->lines[static_cast<int>(line)];
            if (shared_->state != MixerState::Ready || !l.present) return false;
            l.pending = true;
            l.pendingLeft = left;
            l.pendingRight = right;
            l.volume.Left = left;
            // A mono line keeps its -1. On a stereo line, a call with 70000 and -1 stores 65535 on
            // both sides.
            if (l.volume.Right >= 0) l.volume.Right = right >= 0 ? right : left;
        }
        Signal(shared_->wakeFd);
        return true;
    }
    int ChangeDescriptor() const override { return shared_->changeFd; }
    void TakeChanges() override
    {
        AssertOwner();
        Drain(shared_->changeFd);
    }

private:
    void AssertOwner() const { assert(std::this_thread::get_id() == owner_); }

    std::shared_ptr<AlsaShared> shared_;
    std::thread thread_;
    std::thread::id owner_;
};

std::shared_ptr<Mixer> (*g_sharedFactory)() = nullptr;
// Weak, so the users alone keep the mixer alive; once the last one lets go, the next SharedMixer
// call opens a new one.
std::weak_ptr<Mixer> g_shared;

} // namespace

std::unique_ptr<Mixer> OpenAlsaMixer(const std::string& device)
{
    return std::make_unique<AlsaMixer>(device);
}

std::shared_ptr<Mixer> SharedMixer()
{
    // The factory is asked on each call and its result is not kept here, so sharing one mixer is
    // up to the factory.
    if (g_sharedFactory) return g_sharedFactory();
    std::shared_ptr<Mixer> mixer = g_shared.lock();
    if (!mixer) {
        mixer = OpenAlsaMixer();
        g_shared = mixer;
    }
    return mixer;
}

// Affects later SharedMixer calls only; users keep the mixer they already hold.
void SetSharedMixerFactory(std::shared_ptr<Mixer> (*factory)())
{
    g_sharedFactory = factory;
}

// ---------------------------------------------------------------------------------------------
// FakeMixer

FakeMixer::FakeMixer() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

FakeMixer::~FakeMixer()
{
    if (fd_ >= 0) close(fd_);
}

bool FakeMixer::HasLine(MixerLine line) const
{
    return Read(line).has_value();
}

std::optional<MixerVolume> FakeMixer::Read(MixerLine line) const
{
    if (state_ != MixerState::Ready) return std::nullopt;
    return lines_[static_cast<int>(line)];
}

// Applies the value at once, without a worker. A refused write is not recorded.
bool FakeMixer::Write(MixerLine line, int left, int right)
{
    auto& l = lines_[static_cast<int>(line)];
    if (state_ != MixerState::Ready || !l) return false;
    // Records the arguments as passed, before clamping, so a test sees what the caller asked for.
    writes_.push_back({line, left, right});
    l->Left = std::clamp(left, 0, kMixerMaxVolume);
    if (l->Right >= 0) l->Right = right >= 0 ? std::clamp(right, 0, kMixerMaxVolume) : l->Left;
    if (echo_) Signal();
    return true;
}

void FakeMixer::TakeChanges()
{
    // Counts calls, whether or not a change was waiting.
    ++taken_;
    Drain(fd_);
}

void FakeMixer::SetState(MixerState state, std::string error)
{
    state_ = state;
    error_ = std::move(error);
}

void FakeMixer::SetLine(MixerLine line, std::optional<MixerVolume> volume)
{
    lines_[static_cast<int>(line)] = volume;
}

void FakeMixer::ChangeElsewhere(MixerLine line, MixerVolume volume)
{
    lines_[static_cast<int>(line)] = volume;
    Signal();
}

void FakeMixer::FinishOpening(MixerState state, std::string error)
{
    SetState(state, std::move(error));
    Signal();
}

void FakeMixer::Signal()
{
    // Qualified because the member of the same name hides the free function.
    platform::Signal(fd_);
}

} // namespace platform

// An ALSA control plugin that is the mixer of a small sound card: "Master" (playback volume
// and switch), "Mic" (a playback volume, as codecs have for the microphone's monitor path)
// and "Capture" (capture volume and switch). Every handle opened in the process shares the
// one card, and a value written through one handle is reported as an event to every handle
// that listens, as a sound card's driver does. The mixer tests load it through a
// configuration of their own, so they reach a real ALSA mixer on machines without sound.
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// One control of the card. Its index in Card::elements is the key that the callbacks receive;
// value holds the two channels.
struct Element {
    const char* name;
    int type;
    long min, max;
    long value[2];
};

// One open control handle. The card's lock guards subscribed and events; events holds the keys of
// changed elements, oldest first, and fd is an eventfd that wakes whoever polls the handle.
struct Handle {
    snd_ctl_ext_t ext{};
    int fd = -1;
    bool subscribed = false;
    std::deque<int> events;
};

struct Card {
    std::mutex lock;
    Element elements[5] = {
        {"Master Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 0, 87, {60, 60}},
        {"Master Playback Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 0, 1, {1, 1}},
        {"Mic Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 0, 31, {0, 0}},
        {"Capture Volume", SND_CTL_ELEM_TYPE_INTEGER, 0, 63, {40, 40}},
        {"Capture Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 0, 1, {1, 1}},
    };
    // Not owned: each handle is deleted by its own Close, which takes it out of here first.
    std::vector<Handle*> handles;
};

Card& TheCard()
{
    static Card card;
    return card;
}

// Must match the length of Card::elements, since the listing and the name search are bounded by
// it.
constexpr int kCount = 5;

int ElemCount(snd_ctl_ext_t*) { return kCount; }

int ElemList(snd_ctl_ext_t*, unsigned int offset, snd_ctl_elem_id_t* id)
{
    if (offset >= kCount) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, TheCard().elements[offset].name);
    return 0;
}

// Only the name is compared, so names in the table must be unique; the index found becomes the
// key.
snd_ctl_ext_key_t FindElem(snd_ctl_ext_t*, const snd_ctl_elem_id_t* id)
{
    const char* name = snd_ctl_elem_id_get_name(id);
    for (int i = 0; i < kCount; ++i)
        if (std::strcmp(name, TheCard().elements[i].name) == 0) return i;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

// Takes no lock, because type, min and max do not change once the card is built.
int GetAttribute(snd_ctl_ext_t*, snd_ctl_ext_key_t key, int* type, unsigned int* acc, unsigned int* count)
{
    *type = TheCard().elements[key].type;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = 2;
    return 0;
}

int GetIntegerInfo(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* min, long* max, long* step)
{
    *min = TheCard().elements[key].min;
    *max = TheCard().elements[key].max;
    *step = 1;
    return 0;
}

int ReadInteger(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* value)
{
    Card& card = TheCard();
    std::lock_guard<std::mutex> hold(card.lock);
    value[0] = card.elements[key].value[0];
    value[1] = card.elements[key].value[1];
    return 0;
}

// Returns 1 when a channel changed and 0 when none did; only a change is reported to the
// listeners, the writing handle included if it subscribed.
int WriteInteger(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* value)
{
    Card& card = TheCard();
    std::lock_guard<std::mutex> hold(card.lock);
    Element& e = card.elements[key];
    bool changed = false;
    for (int ch = 0; ch < 2; ++ch) {
        // Writing 100 to "Master Playback Volume" stores 87; writing 100 again changes nothing and
        // raises no event.
        const long v = std::clamp(value[ch], e.min, e.max);
        changed |= v != e.value[ch];
        e.value[ch] = v;
    }
    if (!changed) return 0;
    for (Handle* h : card.handles) {
        if (!h->subscribed) continue;
        h->events.push_back(static_cast<int>(key));
        const uint64_t one = 1;
        // Makes fd readable. The result can be ignored: the key is already queued, and a full
        // counter would mean that fd is readable anyway.
        ssize_t rc = write(h->fd, &one, sizeof one);
        (void)rc;
    }
    return 1;
}

void SubscribeEvents(snd_ctl_ext_t* ext, int subscribe)
{
    std::lock_guard<std::mutex> hold(TheCard().lock);
    static_cast<Handle*>(ext->private_data)->subscribed = subscribe != 0;
}

// Hands out one queued event per call and returns 1, or -EAGAIN once the queue is empty. The
// eventfd is reset only then, so polling keeps reporting the handle while events remain.
int ReadEvent(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* mask)
{
    auto* h = static_cast<Handle*>(ext->private_data);
    int key;
    {
        std::lock_guard<std::mutex> hold(TheCard().lock);
        if (h->events.empty()) {
            uint64_t n;
            // The first read takes the whole counter and the next fails, as fd is non-blocking.
            // This happens under the lock, or a wake-up for an event queued meanwhile could be
            // lost.
            while (read(h->fd, &n, sizeof n) > 0) {
            }
            return -EAGAIN;
        }
        key = h->events.front();
        h->events.pop_front();
    }
    ElemList(ext, key, id);
    // Keys count from 0 and numids from 1: "Capture Switch", key 4, is reported as numid 5.
    snd_ctl_elem_id_set_numid(id, key + 1);
    *mask = SND_CTL_EVENT_MASK_VALUE;
    return 1;
}

void Close(snd_ctl_ext_t* ext)
{
    auto* h = static_cast<Handle*>(ext->private_data);
    {
        // The handle leaves the list before its fd is closed and its memory freed, so a write
        // through another handle cannot reach it.
        std::lock_guard<std::mutex> hold(TheCard().lock);
        auto& hs = TheCard().handles;
        hs.erase(std::remove(hs.begin(), hs.end(), h), hs.end());
    }
    close(h->fd);
    delete h;
}

// Has static lifetime because every ext points to it. Callbacks not set here stay null; switches
// go through the integer ones too.
const snd_ctl_ext_callback_t kCallbacks = [] {
    snd_ctl_ext_callback_t c{};
    c.close = Close;
    c.elem_count = ElemCount;
    c.elem_list = ElemList;
    c.find_elem = FindElem;
    c.get_attribute = GetAttribute;
    c.get_integer_info = GetIntegerInfo;
    c.read_integer = ReadInteger;
    c.write_integer = WriteInteger;
    c.subscribe_events = SubscribeEvents;
    c.read_event = ReadEvent;
    return c;
}();

} // namespace

extern "C" {

SND_CTL_PLUGIN_DEFINE_FUNC(talvanetest)
{
    (void)root;
    (void)conf;
    auto* h = new Handle;
    h->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    snd_ctl_ext_t& ext = h->ext;
    ext.version = SND_CTL_EXT_VERSION;
    ext.card_idx = 0;
    std::strcpy(ext.id, "TalvaneTest");
    std::strcpy(ext.driver, "talvanetest");
    std::strcpy(ext.name, "Test card");
    std::strcpy(ext.longname, "Test card of the mixer tests");
    std::strcpy(ext.mixername, "Test mixer");
    ext.poll_fd = h->fd;
    ext.callback = &kCallbacks;
    // The way back from the ext to its Handle in the callbacks.
    ext.private_data = h;
    const int rc = snd_ctl_ext_create(&ext, name, mode);
    // The handle is not in the card's list yet, so it can be freed here without the lock.
    if (rc < 0) {
        close(h->fd);
        delete h;
        return rc;
    }
    {
        std::lock_guard<std::mutex> hold(TheCard().lock);
        TheCard().handles.push_back(h);
    }
    *handlep = ext.handle;
    return 0;
}

// Exports the version symbol that ALSA looks for when it loads the plugin.
SND_CTL_PLUGIN_SYMBOL(talvanetest);

} // extern "C"

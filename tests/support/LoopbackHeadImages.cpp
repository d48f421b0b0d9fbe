// Head images on the loopback messaging server: see LoopbackHeadImages.h.
#include "tests/support/LoopbackHeadImages.h"

#include "core/contacts/TalvaneLists.h"
#include "core/net/Wmd5.h"

using namespace talvane;

namespace loopback {

namespace {
// Null is the sign for an unknown kind: Check refuses the upload on it, while PathOf just leaves
// the extension off.
const char* ExtensionOf(uint8_t kind)
{
    switch (kind) {
    case 0: return ".JPG";
    case 1: return ".GIF";
    case 2: return ".BMP";
    default: return nullptr;
    }
}
} // namespace

// The relay calls Check before it takes a stream and the completion hook once the stream is in, so
// the two see the same upload at different times. All three handlers hold a bare pointer to this
// object.
TLoopbackHeadImages::TLoopbackHeadImages(TLoopbackServer& server, TLoopbackRelay& relay, TLoopbackPresence& presence)
    : presence_(presence)
{
    relay.SetHeadImageCheck([this](TLoopbackConnection& c, const TServedStream& s) { return Check(c, s); });
    // The hook is told of other streams too, so the kind is tested before anything is stored.
    relay.SetOnUploadCompleted([this](TLoopbackConnection& c, const TServedStream& s) {
        if (s.Kind == mtHeadImageRequest) Completed(c, s);
    });
    server.On(mtClearHeadImage, [this](TLoopbackConnection& c, const TReceivedFrame&) { OnClear(c); });
}

std::string TLoopbackHeadImages::PathOf(const std::string& login, const std::string& hash, uint8_t kind)
{
    // Kind 1 with hash "ab" gives "/heads/", the MD5 of the login, then "/ab.GIF". The login is
    // hashed as spelled by the caller, whereas images_ is keyed in lower case.
    const char* ext = ExtensionOf(kind);
    return "/heads/" + MD5Hex(login) + "/" + hash + (ext ? ext : "");
}

void TLoopbackHeadImages::Serve(const std::string& path, const std::string& body, int status)
{
    HttpTestServer::Response r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Error";
    r.body = body;
    http_.Set(path, r);
}

void TLoopbackHeadImages::SetRefuseAll(const std::string& reason)
{
    std::lock_guard lock(mutex_);
    refuseAll_ = reason;
}

std::string TLoopbackHeadImages::ImageOf(const std::string& login) const
{
    std::lock_guard lock(mutex_);
    auto it = images_.find(LowerKey(login));
    return it == images_.end() ? std::string() : it->second;
}

std::string TLoopbackHeadImages::Check(TLoopbackConnection& c, const TServedStream& s)
{
    {
        std::lock_guard lock(mutex_);
        // An empty reason means no refusal is set, which is also how Check itself reports
        // acceptance.
        if (!refuseAll_.empty()) return refuseAll_;
    }
    const std::string login = TLoopbackPresence::LoginOf(c);
    if (login.empty() || !SameText(login, s.Name)) return "not your head image";
    if (!ExtensionOf(s.ImageKind)) return "unknown picture kind";
    // The size is signed, so a negative one is refused as well; 51200 passes and 51201 does not.
    if (s.Size < 0 || s.Size > kMaxSize) return "picture too large";
    return std::string();
}

void TLoopbackHeadImages::Completed(TLoopbackConnection& c, const TServedStream& s)
{
    const std::string login = TLoopbackPresence::LoginOf(c);
    if (login.empty() || !SameText(login, s.Name)) return;
    const std::string bytes(s.Data.begin(), s.Data.end());
    const MD5Digest digest = MD5OfString(bytes);
    // The announced digest is raw bytes, not hex, so the computed one is compared with its
    // explicit length; a zero byte inside it must not end the string.
    if (s.Digest != std::string(reinterpret_cast<const char*>(digest.data()), digest.size())) return;
    const std::string hash = MD5DigestToHex(digest);
    {
        std::lock_guard lock(mutex_);
        images_[LowerKey(login)] = bytes;
    }
    // The file is put on HTTP before the announcement, so a client that fetches it as soon as it
    // hears of the change finds it.
    Serve(PathOf(login, hash, s.ImageKind), bytes);
    // The account is read, changed in two fields and written back whole, so its name, friends and
    // other data survive.
    TPresenceAccount a = presence_.Account(login);
    a.HeadImageHash = hash;
    a.HeadImageFileType = s.ImageKind;
    presence_.SetAccount(a);
    ++accepted_;
    Announce(login, hash, s.ImageKind);
}

void TLoopbackHeadImages::OnClear(TLoopbackConnection& c)
{
    const std::string login = TLoopbackPresence::LoginOf(c);
    if (login.empty()) return;
    TPresenceAccount a = presence_.Account(login);
    a.HeadImageHash.clear();
    // 255 is outside the kinds ExtensionOf knows and stands for no image, both in the account and
    // in the announcement below.
    a.HeadImageFileType = 255;
    presence_.SetAccount(a);
    {
        std::lock_guard lock(mutex_);
        images_.erase(LowerKey(login));
    }
    Announce(login, "", 255);
}

void TLoopbackHeadImages::Announce(const std::string& login, const std::string& hash, uint8_t kind)
{
    Bytes frame = TFrameWriter(mtHeadImageChanged).ShortString(login).ShortString(hash).Byte(kind).Finish();
    // Finish returns a whole frame, but the presence area adds the header itself when sending, so
    // only the body is passed on.
    presence_.SendToSelfAndFriends(login, mtHeadImageChanged, Bytes(frame.begin() + kFrameHeaderSize, frame.end()));
}

} // namespace loopback

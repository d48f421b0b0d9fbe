// Folder transfer: one offer on one side (listing, answers, cancels, the receiver's box).
#include "core/files/TalvaneFolderTransmitterParts.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace talvane {

namespace {

// Runs one folder offer from either end. A sending offer compresses its listing and sends it in
// chunks to the recipients; a receiving offer accepts, sets up a file transmitter and a box, and
// reports ready once the box is direct or the wait has run out. Both ends keep their per-login
// file transmitters in FileTransmitters and finish in Free, which sends its cancels before it lets
// those go and leaves the service. The pauses between frames block the calling main thread.
void Pause(uint32_t Ms)
{
    if (Ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

} // namespace

// =========================================================================================
// TTalvaneFolderTransmitter
// =========================================================================================

TTalvaneFolderTransmitter::TTalvaneFolderTransmitter(TTalvaneFolderService& Service_, uint32_t ItemCount_,
    uint32_t RemoteFolderId, bool IsSender_, std::vector<std::string> Recipients_, std::string Listing_)
    : Service(Service_)
    , ItemCount(ItemCount_)
    , FolderId(RemoteFolderId)
    , IsSender(IsSender_)
    , Listing(std::move(Listing_))
    , Recipients(std::move(Recipients_))
{
}

TTalvaneFolderTransmitter::~TTalvaneFolderTransmitter() = default;

void TTalvaneFolderTransmitter::SendListingToAll()
{
    platform::AssertMainThread();
    auto self = Self();
    // Walks a copy, so a change to Recipients cannot upset the loop. If SendListing throws, the
    // remaining recipients get nothing and OnListingSent does not fire.
    for (const auto& r : std::vector<std::string>(Recipients))
        SendListing(r);
    if (OnListingSent)
        OnListingSent(*this);
}

void TTalvaneFolderTransmitter::SendListing(const std::string& LoginName)
{
    platform::AssertMainThread();
    std::vector<uint8_t> packed(Listing.begin(), Listing.end());
    Compress(packed, clMax);
    const size_t k = TTalvaneFolderService::kChunkSize;
    // Rounds up, with a minimum of one chunk: 20,000 packed bytes give (20,000 + 8,191) / 8,192 =
    // 3 chunks, starting at 0, 8,192 and 16,384, the last holding 3,616 bytes.
    const size_t chunks = std::max<size_t>(1, (packed.size() + k - 1) / k);
    // Checked before the first frame goes out, so an oversized listing is never half sent. The
    // limit also keeps the casts to uint16_t below lossless.
    if (chunks > TTalvaneFolderService::kMaxListingChunks)
        throw std::runtime_error("listing too large");
    for (size_t i = 0; i < chunks; ++i) {
        TFolderRequestChunk c;
        c.Login = LoginName;
        c.FolderId = FolderId;
        c.Chunks = static_cast<uint16_t>(chunks);
        c.Index = static_cast<uint16_t>(i);
        c.ItemCount = ItemCount;
        const size_t from = i * k;
        c.Chunk.assign(reinterpret_cast<const char*>(packed.data()) + from, std::min(k, packed.size() - from));
        Service.Send(BuildFolderRequest(c));
        if (i + 1 < chunks)
            Pause(Service.PauseMs);
    }
}

void TTalvaneFolderTransmitter::CancelRecipient(const std::string& LoginName)
{
    platform::AssertMainThread();
    Service.Send(BuildFolderSimple(mtFolderCancel, LoginName, FolderId));
    // Nothing more goes to a recipient whose offer was withdrawn.
    if (auto t = FileTransmitterOf(LoginName))
        t->Free();
}

void TTalvaneFolderTransmitter::CancelAll()
{
    platform::AssertMainThread();
    auto self = Self();
    const auto list = Recipients;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i)
            Pause(Service.PauseMs);
        CancelRecipient(list[i]);
    }
    if (OnAllCanceled)
        OnAllCanceled(*this);
}

void TTalvaneFolderTransmitter::SendReceiverCanceled()
{
    platform::AssertMainThread();
    // On the receiving side Recipients holds just the sender, so front() is the peer to tell. A
    // finished transfer sends no cancel.
    if (!Finished && !Recipients.empty())
        Service.Send(BuildFolderSimple(mtFolderReceiverCancel, Recipients.front(), FolderId));
}

void TTalvaneFolderTransmitter::Answer(const std::string& LoginName, uint8_t Action)
{
    platform::AssertMainThread();
    if (auto t = FileTransmitterOf(LoginName))
        t->Answer(Action);
}

TFolderFilePtr TTalvaneFolderTransmitter::FileTransmitterOf(const std::string& LoginName) const
{
    for (const auto& [login, t] : FileTransmitters)
        if (SameText(login, LoginName))
            return t;
    return nullptr;
}

// Matches by pointer rather than login, so removing an old transmitter cannot take out a newer one
// listed under the same login.
void TTalvaneFolderTransmitter::RemoveFileTransmitter(const TTalvaneFolderFileTransmitter* T)
{
    FileTransmitters.erase(std::remove_if(FileTransmitters.begin(), FileTransmitters.end(),
                               [&](const auto& e) { return e.second.get() == T; }),
        FileTransmitters.end());
}

void TTalvaneFolderTransmitter::Accept()
{
    platform::AssertMainThread();
    if (IsSender || Recipients.empty() || freed_)
        return;
    auto self = Self();
    const std::string sender = Recipients.front();
    Service.Send(BuildFolderSimple(mtFolderAccept, sender, FolderId));
    // A repeated Accept replaces the earlier item. The old one goes first because
    // FileTransmitterOf returns the first match for a login.
    if (auto old = FileTransmitterOf(sender))
        old->Free();
    auto t = Service.Streams.Create<TTalvaneFolderFileTransmitter>(*this, sender, false);
    FileTransmitters.emplace_back(sender, t);

    auto box = Service.Streams.Boxes().CreateBox(sender, false, true);
    if (!box) {
        if (OnItemRefused)
            OnItemRefused(*this, "", "no box for the sender");
        return;
    }
    t->FolderBox = box;
    t->BindBox(box->BoxID);
    // The answer waits for a direct link (or its bound) while the main thread goes on.
    const uint32_t wait = Service.BoxWaitMs ? Service.BoxWaitMs : Service.Streams.Options().BoxWaitMs;
    // Weak references let the folder and its item go away while the box is still waiting; the
    // callback then does nothing.
    std::weak_ptr<TTalvaneFolderTransmitter> weak = self;
    std::weak_ptr<TTalvaneFolderFileTransmitter> weakItem = t;
    box->WhenDirectOrAfter(wait, [weak, weakItem, box, sender] {
        auto folder = weak.lock();
        auto t = weakItem.lock();
        // The last test catches a later Accept that has put another transmitter in this one's
        // place, so a stale box never reports ready.
        if (!folder || !t || folder->freed_ || box->Destroying() || folder->FileTransmitterOf(sender) != t)
            return;
        // The link's read events stay on its own thread: block data and acknowledgements are
        // taken there, and the folder's frames are handed to the main thread in order.
        if (box->Mode() == bmTCPIn || box->Mode() == bmTCPOut)
            box->SetNoDelay(1);
        folder->Service.Send(BuildFolderReceiverReady(sender, folder->FolderId, box->BoxID, t->Id));
        t->ReadySent = true;
        if (folder->OnConnected)
            folder->OnConnected(*folder, sender);
    });
}

void TTalvaneFolderTransmitter::Free()
{
    platform::AssertMainThread();
    if (freed_)
        return;
    auto self = Self();
    // A file's end held back goes ahead of the cancel.
    for (const auto& entry : FileTransmitters)
        entry.second->SendHeldEnd();
    if (IsSender)
        CancelAll();
    else
        SendReceiverCanceled();
    freed_ = true;
    // The list is copied and emptied first, so nothing the items do while being freed can disturb
    // this loop.
    const auto list = FileTransmitters;
    FileTransmitters.clear();
    for (const auto& [login, t] : list) {
        // Cut before the item's Free, so that it no longer reaches back into this folder.
        t->Folder = nullptr;
        t->Free();
    }
    // Comes last because the service gives up its reference here; self keeps the object alive
    // until the method returns.
    Service.Remove(this);
}

} // namespace talvane

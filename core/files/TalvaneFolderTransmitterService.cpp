// Folder transfer: the folder offers of one client and the handlers of their frames.
#include "core/files/TalvaneFolderTransmitterParts.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace talvane {

namespace {

// Folds byte by byte to build the sender key of a listing buffer. The lambda takes an unsigned
// char because std::tolower is undefined for negative values, which bytes above 127 would be where
// char is signed.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An offer with an empty recipient list matches nobody, so every frame that needs a recipient is
// then refused.
bool IsRecipient(const TTalvaneFolderTransmitter& F, const std::string& Login)
{
    for (const auto& r : F.Recipients)
        if (SameText(r, Login))
            return true;
    return false;
}

} // namespace

// =========================================================================================
// TTalvaneFolderService
// =========================================================================================

TTalvaneFolderService::TTalvaneFolderService(TFastStreamRegistry& Streams_)
    : Streams(Streams_)
    , alive_(std::make_shared<bool>(true))
{
}

TTalvaneFolderService::~TTalvaneFolderService()
{
    // Runs while the members still exist, because freeing a folder needs the list and the streams.
    // Once alive_ is destroyed afterwards, link frames still queued find their weak pointer
    // expired and do nothing.
    FreeAll();
}

void TTalvaneFolderService::Send(std::vector<uint8_t> Frame)
{
    // Without a host callback the frame is dropped silently.
    if (Streams.Host().SendToServer)
        Streams.Host().SendToServer(std::move(Frame));
}

// A sending folder gets a fresh random ID, while a receiving one keeps the ID its sender chose.
// The returned folder is also held in folders_ until Remove takes it out.
TFolderPtr TTalvaneFolderService::Create(uint32_t ItemCount, uint32_t RemoteFolderId, bool IsSender,
    std::vector<std::string> Recipients, std::string Listing)
{
    platform::AssertMainThread();
    // The limit counts offers of both directions together, and the throw comes before anything has
    // changed.
    if (folders_.size() >= kMaxFolders)
        throw std::runtime_error("too many folder transfers");
    uint32_t id = RemoteFolderId;
    if (IsSender) {
        // Unpredictable and unique among the own offers: the ID is what a recipient names.
        for (;;) {
            id = RandomId32();
            if (!FindSending(id))
                break;
        }
    }
    auto f = std::make_shared<TTalvaneFolderTransmitter>(*this, ItemCount, id, IsSender, std::move(Recipients), std::move(Listing));
    folders_.push_back(f);
    return f;
}

// Matches by address and only drops the list's reference; it does not call Free. A pointer that is
// not in the list changes nothing.
void TTalvaneFolderService::Remove(const TTalvaneFolderTransmitter* Folder)
{
    folders_.erase(std::remove_if(folders_.begin(), folders_.end(), [&](const TFolderPtr& f) { return f.get() == Folder; }),
        folders_.end());
}

void TTalvaneFolderService::FreeAll()
{
    platform::AssertMainThread();
    while (!folders_.empty()) {
        // The local reference keeps the folder alive through Free, whatever that does to the list.
        // Taking back() anew each round and calling Remove afterwards makes the loop end whether
        // or not Free has already removed the entry.
        auto f = folders_.back();
        f->Free();
        Remove(f.get());
    }
}

// Needs no folder object: the decline is built from the ID and login alone, so an offer can be
// turned down before Create was called for it. The other side takes it in HandleRefused.
void TTalvaneFolderService::Refuse(uint32_t FolderId, const std::string& LoginName)
{
    platform::AssertMainThread();
    Send(BuildFolderSimple(mtFolderDecline, LoginName, FolderId));
}

// The ID alone is enough here because Create draws again until no other sending folder has it.
TFolderPtr TTalvaneFolderService::FindSending(uint32_t FolderId) const
{
    for (const auto& f : folders_)
        if (f->IsSender && f->FolderId == FolderId)
            return f;
    return nullptr;
}

// Two senders may pick the same ID, so the login must match too. A receiving folder has its sender
// as the first recipient; the empty check guards front().
TFolderPtr TTalvaneFolderService::FindReceiving(uint32_t FolderId, const std::string& Sender) const
{
    for (const auto& f : folders_)
        if (!f->IsSender && f->FolderId == FolderId && !f->Recipients.empty() && SameText(f->Recipients.front(), Sender))
            return f;
    return nullptr;
}

// Common end for a listing that breaks the rules: count, log, drop what was gathered, then report.
// Erasing invalidates iterators into buffers_, so callers must return straight after it.
void TTalvaneFolderService::BadListing(const std::string& Sender, uint32_t FolderId, const std::string& Why)
{
    ++Refused;
    LogRefusedFrame("folder", mtFolderRequest, "offer " + std::to_string(FolderId) + " from " + Sender + ": " + Why);
    const std::string key = Lower(Sender);
    buffers_.erase(std::remove_if(buffers_.begin(), buffers_.end(),
                       [&](const TListingBuffer& b) { return b.Sender == key && b.FolderId == FolderId; }),
        buffers_.end());
    if (OnBadRequest)
        OnBadRequest(Sender, FolderId, Why);
}

// Gathers the chunks of one packed listing, keyed by sender and folder ID, in whatever order they
// come. With three chunks arriving as 2, 0, 1, the first two calls only store their bytes, and the
// third finds every flag set, unpacks the whole and hands it to OnGettedSendFolderRequest.
void TTalvaneFolderService::HandleListingChunk(const TFrame& Frame)
{
    TFolderRequestChunk c;
    try {
        c = ParseFolderRequest(Frame);
    } catch (const TProtocolError& e) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, std::string("malformed body: ") + e.what());
        return;
    }
    // Checked before a buffer exists, since this count sizes the Have flags and, with the index,
    // bounds how far Data can grow.
    if (c.Chunks == 0 || c.Chunks > kMaxListingChunks)
        return BadListing(c.Login, c.FolderId, "listing of " + std::to_string(c.Chunks) + " chunks");
    if (c.Index >= c.Chunks)
        return BadListing(c.Login, c.FolderId, "listing chunk " + std::to_string(c.Index) + " of " + std::to_string(c.Chunks));
    // An empty chunk would be marked as received without bringing any data, and one above
    // kChunkSize would run into the slot of the next index.
    if (c.Chunk.empty() || c.Chunk.size() > kChunkSize)
        return BadListing(c.Login, c.FolderId, "listing chunk of " + std::to_string(c.Chunk.size()) + " bytes");
    const std::string key = Lower(c.Login);
    auto it = std::find_if(buffers_.begin(), buffers_.end(),
        [&](const TListingBuffer& b) { return b.Sender == key && b.FolderId == c.FolderId; });
    if (it == buffers_.end()) {
        // New buffers go to the end, so the front is the one begun earliest, even if it received a
        // chunk only just now.
        if (buffers_.size() >= kMaxListingBuffers)
            buffers_.erase(buffers_.begin());   // the oldest unfinished offer goes
        TListingBuffer b;
        b.Sender = key;
        b.FolderId = c.FolderId;
        b.Chunks = c.Chunks;
        b.Have.assign(c.Chunks, false);
        buffers_.push_back(std::move(b));
        // push_back may move the storage, so the iterator is taken again.
        it = buffers_.end() - 1;
    } else if (it->Chunks != c.Chunks) {
        // Have was sized by the first chunk, while the index was checked only against this frame's
        // own count. If the first frame said 2 chunks and a later one said 5 with index 4, the
        // flag would be written past the end.
        return BadListing(c.Login, c.FolderId, "listing chunk count changed");
    }
    // Each index has a fixed slot: index 2 starts at 2 * kChunkSize. Data grows just to the end of
    // this chunk, so a short last chunk sets the true length, and gaps before it are zero bytes
    // until their chunks arrive. A repeated chunk overwrites its slot.
    const size_t at = static_cast<size_t>(c.Index) * kChunkSize;
    if (it->Data.size() < at + c.Chunk.size())
        it->Data.resize(at + c.Chunk.size());
    std::memcpy(it->Data.data() + at, c.Chunk.data(), c.Chunk.size());
    it->Have[c.Index] = true;
    if (std::find(it->Have.begin(), it->Have.end(), false) != it->Have.end())
        return;
    // The bytes are moved out before the erase makes the iterator invalid. The buffer is gone
    // whether or not unpacking works, so another attempt under the same ID starts from nothing.
    const std::string packed = std::move(it->Data);
    buffers_.erase(it);
    std::vector<uint8_t> listing;
    try {
        listing = Decompress(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), kMaxListingBytes);
    } catch (const TProtocolError& e) {
        // BadListing counts and logs it.
        return BadListing(c.Login, c.FolderId, std::string("listing refused: ") + e.what());
    }
    // No folder is created here; that is left to the callback. It gets the login as it was sent
    // rather than the lowered key, and the item count from the chunk that completed the listing.
    if (OnGettedSendFolderRequest)
        OnGettedSendFolderRequest(c.FolderId, c.ItemCount, platform::GbkToUtf8Lenient(std::string(listing.begin(), listing.end())), c.Login);
}

// Drops a half-gathered listing, then reports the cancel even if there was none. A receiving
// folder that already exists is not looked up or freed here.
void TTalvaneFolderService::HandleSenderCanceled(const TFrame& Frame)
{
    std::string login;
    uint32_t id = 0;
    try {
        auto r = Frame.Reader();
        login = r.ShortString();
        id = r.U32();
    } catch (const TProtocolError& e) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, std::string("malformed body: ") + e.what());
        return;
    }
    const std::string key = Lower(login);
    buffers_.erase(std::remove_if(buffers_.begin(), buffers_.end(),
                       [&](const TListingBuffer& b) { return b.Sender == key && b.FolderId == id; }),
        buffers_.end());
    if (OnCanceledSendFolder)
        OnCanceledSendFolder(id, login);
}

// Starts the sending to one recipient: check the login against the offer, end that login's earlier
// run, find or make the box, then create the transmitter and walk the tree.
void TTalvaneFolderService::HandleReceiverConnect(const TFrame& Frame)
{
    std::string login;
    uint32_t id = 0, boxId = 0, peerId = 0;
    try {
        auto r = Frame.Reader();
        login = r.ShortString();
        id = r.U32();
        boxId = r.U32();
        peerId = r.U32();
    } catch (const TProtocolError& e) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, std::string("malformed body: ") + e.what());
        return;
    }
    auto folder = FindSending(id);
    // Only a recipient of the offer gets its items.
    if (!folder || !IsRecipient(*folder, login)) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, login + " is no recipient of folder " + std::to_string(id));
        return;
    }
    // A repeated ready frame starts over. The old transmitter goes first, as Free takes it off the
    // folder's list and later lookups by login must find the new one.
    if (auto old = folder->FileTransmitterOf(login))
        old->Free();
    auto box = Streams.Boxes().FindBox(boxId, login);
    if (!box) {
        // A receiver without a listening port offers no box, so its box is unknown here: the
        // server relays it, and this side keeps one under its ID for the items and their
        // block streams to find (it goes with the recipient's items).
        box = Streams.Boxes().CreateBox(login, false, false);
        if (box)
            box->PeerBoxID = boxId;
    }
    if (!box) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, "no box " + std::to_string(boxId) + " of " + login);
        return;
    }
    auto t = Streams.Create<TTalvaneFolderFileTransmitter>(*folder, login, true);
    // Listed before the walk starts, because FileOfFrame finds the transmitter through this list
    // when the recipient asks for its next item.
    folder->FileTransmitters.emplace_back(login, t);
    t->SetPeerId(peerId);
    // The box must be set before StartWalk, which sends at once: SendBox silently drops frames
    // while there is no FolderBox.
    t->FolderBox = box;
    t->BindBox(box->BoxID);
    if (box->Mode() == bmTCPIn || box->Mode() == bmTCPOut)
        box->SetNoDelay(1);
    // The walk can end inside this call. With an empty tree CurrentNode goes from -1 to 0, which
    // is already the tree's size, so the completed frame and OnFinished come before OnConnected.
    t->StartWalk();
    if (folder->OnConnected)
        folder->OnConnected(*folder, login);
}

// Shared first step of the three recipient answers. A null result has already been counted and
// logged, so callers just return; Login may be filled even then.
TFolderPtr TTalvaneFolderService::RecipientsFolder(const TFrame& Frame, std::string& Login)
{
    uint32_t id = 0;
    try {
        auto r = Frame.Reader();
        Login = r.ShortString();
        id = r.U32();
    } catch (const TProtocolError& e) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, std::string("malformed body: ") + e.what());
        return nullptr;
    }
    // Only a recipient of the offer may answer for it.
    auto folder = FindSending(id);
    if (!folder || !IsRecipient(*folder, Login)) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, Login + " is no recipient of folder " + std::to_string(id));
        return nullptr;
    }
    return folder;
}

void TTalvaneFolderService::HandleReceiverCanceled(const TFrame& Frame)
{
    std::string login;
    auto folder = RecipientsFolder(Frame, login);
    if (!folder)
        return;
    // Called while the transmitter still exists, so the handler can read its state. The lookup
    // below comes afterwards and copes with a handler that has already freed it. Other recipients
    // of the offer carry on.
    if (folder->OnReceiverCanceled)
        folder->OnReceiverCanceled(*folder, login);
    // Nothing more goes to a recipient who stopped.
    if (auto t = folder->FileTransmitterOf(login))
        t->Free();
}

// Only passes the news on; items start to flow when the recipient's ready frame reaches
// HandleReceiverConnect.
void TTalvaneFolderService::HandleAccepted(const TFrame& Frame)
{
    std::string login;
    if (auto folder = RecipientsFolder(Frame, login); folder && folder->OnAccepted)
        folder->OnAccepted(*folder, login);
}

// The folder and its recipient list stay as they are, since others may still take the offer.
void TTalvaneFolderService::HandleRefused(const TFrame& Frame)
{
    std::string login;
    if (auto folder = RecipientsFolder(Frame, login); folder && folder->OnRefused)
        folder->OnRefused(*folder, login);
}

// Finds the transmitter a frame is meant for. Sending tells which side this client is on, not who
// sent the frame. On a direct link the login in the frame is ignored and the box must be the
// transmitter's own; a relayed frame has no box to compare.
TFolderFilePtr TTalvaneFolderService::FileOfFrame(uint32_t FolderId, const std::string& Login, TTalvanePtoPBox* ViaBox,
    bool Sending)
{
    // A direct link names its peer by the box; the server writes the sender's login.
    const std::string peer = ViaBox ? ViaBox->PeerLogin : Login;
    auto folder = Sending ? FindSending(FolderId) : FindReceiving(FolderId, peer);
    if (!folder)
        return nullptr;
    auto t = folder->FileTransmitterOf(peer);
    if (!t || (ViaBox && t->FolderBox.get() != ViaBox))
        return nullptr;
    return t;
}

// Takes both relayed frames (ViaBox null) and direct ones. Each case reads all its fields, in wire
// order, before the lookup, so a body that is too short throws before any transfer is touched.
void TTalvaneFolderService::HandleBoxFrame(const TFrame& Frame, TTalvanePtoPBox* ViaBox)
{
    try {
        auto r = Frame.Reader();
        const std::string login = r.ShortString();
        switch (Frame.Type) {
        case mtFolderNextItem: {
            r.ShortStringRaw();   // the receiver's own login: the box or the server says who it is
            const uint32_t id = r.U32();
            auto t = FileOfFrame(id, login, ViaBox, true);
            if (!t) {
                ++Refused;
                LogRefusedFrame("folder", Frame.Type, "no sending item " + std::to_string(id) + " of " + login + " on its box");
                return;
            }
            // One request moves the walk on by one waiting item. If node 4 cannot be opened and is
            // skipped, the same call goes on to node 5.
            t->WalkNext();
            return;
        }
        case mtFolderCreateDirectory: {
            const uint32_t id = r.U32();
            const std::string path = platform::GbkToUtf8Lenient(r.LongTextRaw());
            auto t = FileOfFrame(id, login, ViaBox, false);
            if (!t) {
                ++Refused;
                LogRefusedFrame("folder", Frame.Type, "no receiving item " + std::to_string(id) + " of " + login + " on its box");
                return;
            }
            t->HandleDirectory(path);
            return;
        }
        case mtFolderFileStart: {
            const uint32_t id = r.U32();
            // The sender renews its stream ID for every file, so it has to be taken from each
            // start frame anew.
            const uint32_t senderId = r.U32();
            const int64_t size = r.I64();
            const std::string path = platform::GbkToUtf8Lenient(r.LongTextRaw());
            auto t = FileOfFrame(id, login, ViaBox, false);
            if (!t) {
                ++Refused;
                LogRefusedFrame("folder", Frame.Type, "no receiving item " + std::to_string(id) + " of " + login + " on its box");
                return;
            }
            t->HandleFile(senderId, size, path);
            return;
        }
        case mtFolderCompleted: {
            const uint32_t id = r.U32();
            const uint32_t failed = r.U32();
            auto t = FileOfFrame(id, login, ViaBox, false);
            if (!t || !t->Folder) {
                ++Refused;
                LogRefusedFrame("folder", Frame.Type, "no receiving item " + std::to_string(id) + " of " + login + " on its box");
                return;
            }
            // Holds the folder through the calls below, which may free it.
            auto folder = t->Folder->Self();
            // The last file, whole, is finished before the folder is.
            t->CompleteReceivedNow();
            // Finishing the last file can free the folder; it is then not reported or freed a
            // second time.
            if (folder->Freed())
                return;
            folder->Finished = true;
            if (folder->OnFinished)
                folder->OnFinished(*folder, t->PeerLogin, static_cast<int>(failed));
            // A receiving folder has a single sender and ends here. On the sending side WalkNext
            // frees only that recipient's transmitter, and the folder stays for the others.
            folder->Free();
            return;
        }
        default:
            ++Refused;
            LogRefusedFrame("folder", Frame.Type, "unknown type on a folder link");
        }
    } catch (const TProtocolError& e) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, std::string("malformed body: ") + e.what());
    }
}

// The dispatcher's handlers hold a bare this, so the service must outlive any dispatching to them.
// The four item frames are registered twice, for the server and for direct links, and both ways
// end in HandleBoxFrame.
void TTalvaneFolderService::RegisterHandlers(TServerDispatcher& Dispatcher)
{
    Dispatcher.Register(mtFolderRequest, [this](const TFrame& f) { HandleListingChunk(f); });
    Dispatcher.Register(mtFolderCancel, [this](const TFrame& f) { HandleSenderCanceled(f); });
    Dispatcher.Register(mtFolderReceiverReady, [this](const TFrame& f) { HandleReceiverConnect(f); });
    Dispatcher.Register(mtFolderReceiverCancel, [this](const TFrame& f) { HandleReceiverCanceled(f); });
    Dispatcher.Register(mtFolderAccept, [this](const TFrame& f) { HandleAccepted(f); });
    Dispatcher.Register(mtFolderDecline, [this](const TFrame& f) { HandleRefused(f); });
    for (uint8_t type : { mtFolderCompleted, mtFolderFileStart, mtFolderNextItem, mtFolderCreateDirectory })
        Dispatcher.Register(type, [this](const TFrame& f) { HandleBoxFrame(f, nullptr); });
    // Frames of a direct link are handled on the main thread, in arrival order.
    std::weak_ptr<bool> alive = alive_;
    auto onLink = [this, alive](TTalvanePtoPBox& Box, const TFrame& Frame, TBoxLinkKind) {
        TPtoPBoxPtr box = Box.shared_from_this();
        // The frame is copied and the box held by a shared pointer, because both must last until
        // the queued call runs. By then the service may be gone or the box closing, so both are
        // checked before this is used.
        platform::Queue([this, alive, box, Frame] {
            if (alive.lock() && !box->Destroying())
                HandleBoxFrame(Frame, box.get());
        });
    };
    for (uint8_t type : { mtFolderCompleted, mtFolderFileStart, mtFolderNextItem, mtFolderCreateDirectory })
        Streams.Boxes().RegisterLinkHandler(type, onLink);
}

} // namespace talvane

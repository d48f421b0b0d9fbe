// Every frame a peer can send on a direct link, through the box list's own parser into the
// real link handlers of a logged-in client: chat messages, typing notices and shakes, block
// data and acknowledgements, folder steps, video and audio, remote control. The box is
// bob's user box. Two file transfers with bob run on it, one each way, started as the
// client starts them: the receiving one (bob's offer, accepted) asks for its stream (67), so
// bob's data blocks reach its writer and a whole file moves onto its target; the sending one
// (this side's offer, accepted by bob) gets bob's start (67 from the server), so its send
// thread sends and bob's acknowledgements reach it. And bob's folder offer is accepted: its
// item's box waits for bob's folder frames (215 to 218) and the blocks of his files. Before the frames, the input's first byte sets
// up talks with bob (audio, video, remote control), each as the server and the client would:
// this side invites and the server brings bob's acceptance, or bob invites and this side
// accepts; then the connected notice. A talk's frames then go to its box, so they find their
// transmitter. Whatever the bytes, the handlers return and the session's clean-up ends
// everything they started.
// Input: [talks] then records. Talks: bit 0 audio, 1 video, 2 remote control set up; bits 3,
// 4, 5: bob invites to that talk (else this side); bit 6: every frame on the user box (else
// a talk's frames go to its own box); bit 7: watching bob's screen, this side asks for
// control and bob grants it. Records of [kind][...]: kind % 4 == 0 a raw frame
// ([type][length low][length high][body], the length taken modulo what is left), 1 a data
// block of the receiving stream ([block low][block high][length][bytes]: with bit 15 of the
// block the bytes go as they are, else the target makes them a whole block, deflated as a
// sender would; with bit 14 the block is for the folder's current file, on the folder's box),
// 2 an acknowledgement of the sending stream ([block low][block high]), 3 a chat message from
// bob ([length][text]). Raw frames of types 215 to 218 go to the folder's box.
#include "core/files/PtoPFileTransmitter.h"
#include "core/files/TalvaneClientFiles.h"
#include "core/files/TalvaneFolderTransmitter.h"
#include "core/talks/AudioTransmitter.h"
#include "core/streams/FastStreamTransmitter.h"
#include "core/talks/MediaLibrary.h"
#include "fuzz/FuzzFeed.h"
#include "fuzz/FuzzSession.h"
#include "core/talks/TalvaneClientTalks.h"
#include "core/talks/RemoteControlTransmitter.h"
#include "core/chat/TalvaneChat.h"
#include "core/streams/TalvanePtoPBox.h"
#include "core/streams/TalvaneClientStreams.h"
#include "core/net/TalvaneProtocol.h"
#include "core/talks/VideoTransmitter.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

using namespace talvane;

namespace {

std::string StreamFolder()
{
    static const std::string path = [] {
        char tmpl[] = "/tmp/talvane-link-fuzz-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made) std::abort();
        return std::string(made) + "/";
    }();
    return path;
}

// The receiving stream's size: 64 blocks of the relayed size, the last one short.
constexpr int64_t kReceiveSize = 64 * 1024 - 100;
constexpr uint16_t kRelayedBlock = TFastStreamTransmitter::kDefaultBlockSize;

// The file the sending stream reads: some runs and some noise, as files are.
std::string SendFile()
{
    static const std::string path = [] {
        const std::string p = StreamFolder() + "send.bin";
        std::string bytes(48 * 1024 + 7, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 4096 < 2048 ? i / 97 : i * 2654435761u >> 24);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }();
    return path;
}

// The bytes of one block as bob's send thread makes them: the record's bytes repeated to the
// block's length, as one complete zlib stream.
std::vector<uint8_t> WholeBlock(uint32_t block, const uint8_t* bytes, size_t count)
{
    static TBlockDeflater deflater;
    const int64_t from = int64_t(block) * kRelayedBlock;
    const size_t length = from < kReceiveSize ? static_cast<size_t>(std::min<int64_t>(kRelayedBlock, kReceiveSize - from)) : kRelayedBlock;
    std::vector<uint8_t> plain(length);
    for (size_t i = 0; i < length; ++i) plain[i] = count ? bytes[i % count] : 0;
    std::vector<uint8_t> out;
    deflater.Deflate(plain.data(), plain.size(), 6, out);
    return out;
}

// Bob's side of the user box, as the box's hello would have told it: the ID the connected
// notice of a talk this side invited to names.
constexpr uint32_t kBobBoxID = 4243;

enum TTalkBits : uint8_t {
    tbAudio = 1, tbVideo = 2, tbRemote = 4, tbBobInvitesAudio = 8, tbBobInvitesVideo = 16, tbBobInvitesRemote = 32,
    tbAllOnUserBox = 64, tbControlGranted = 128,
};

struct TTalkTypes {
    uint8_t Request, Response, Connected;
};
constexpr TTalkTypes kAudioTypes { mtAudioRequest, mtAudioResponse, mtAudioConnected };
constexpr TTalkTypes kVideoTypes { mtVideoRequest, mtVideoResponse, mtVideoConnected };
constexpr TTalkTypes kRemoteTypes { mtRemoteControlRequest, mtRemoteControlResponse, mtRemoteControlConnected };

// One talk with bob set up. Bob invites: his request arrives, this side accepts, and once
// this side's box is made bob's connected notice arrives. This side invites: bob's
// acceptance arrives, then his notice naming his side of the user box, which the talk binds.
// talkBox: the talk's box once it has one.
void SetUpTalk(fuzzsession::TFuzzSession& s, const TTalkTypes& types, bool bobInvites,
    const std::function<void()>& invite, const std::function<void()>& accept, const std::function<TPtoPBoxPtr()>& talkBox)
{
    uint32_t boxID = kBobBoxID;
    try {
        if (bobInvites) {
            s.FromServer(TFrameWriter(types.Request).ShortString("bob").Finish());
            accept();
            // The pauses before the box are zero: their timers run now.
            platform::ProcessMessages();
            const TPtoPBoxPtr box = talkBox();
            boxID = box ? box->BoxID : 0;
        } else {
            invite();
            s.FromServer(TFrameWriter(types.Response).ShortString("bob").Byte(1).Finish());
        }
    } catch (const ETalvaneError&) {
        return;   // refused by the client's own checks
    }
    s.FromServer(TFrameWriter(types.Connected).ShortString("bob").U32(boxID).Finish());
}

// Bob's folder offer, as the server brought it: accepted, its folder made under the stream
// folder, and the item's box ready.
constexpr uint32_t kBobFolderId = 777;

TFolderFilePtr AcceptBobsFolder(TTalvaneClient& c)
{
    TTalvaneFolderService& folders = c.Files().Folders();
    folders.BoxWaitMs = 1;
    TFolderPtr folder = folders.Create(4, kBobFolderId, false, { "bob" }, {});
    std::filesystem::create_directories(StreamFolder() + "in");
    folder->RootFolder = StreamFolder() + "in/";
    folder->Accept();
    TFolderFilePtr item = folder->FileTransmitterOf("bob");
    if (!item || !item->FolderBox) return nullptr;
    item->FolderBox->PeerBoxID = kBobBoxID + 1;
    platform::ProcessMessagesFor(200, [&] { return item->ReadySent; });
    return item;
}

template <class TTalks>
TPtoPBoxPtr BoxOf(TTalks& talks)
{
    const auto t = talks.Find("bob");
    return t ? t->Box : nullptr;
}

void SetUpTalks(fuzzsession::TFuzzSession& s, TTalvaneClient& c, uint8_t bits)
{
    if (bits & tbAudio)
        SetUpTalk(s, kAudioTypes, bits & tbBobInvitesAudio, [&] { c.Talks().RequestAudio("bob"); },
            [&] { c.Talks().AcceptAudio("bob"); }, [&] { return BoxOf(AudioTalks(c.Talks())); });
    if (bits & tbVideo)
        SetUpTalk(s, kVideoTypes, bits & tbBobInvitesVideo, [&] { c.Talks().RequestVideo("bob"); },
            [&] { c.Talks().AcceptVideo("bob"); }, [&] { return BoxOf(VideoTalks(c.Talks())); });
    if (bits & tbRemote) {
        SetUpTalk(s, kRemoteTypes, bits & tbBobInvitesRemote, [&] { c.Talks().RequestRemoteControl("bob"); },
            [&] { c.Talks().AcceptRemoteControl("bob"); }, [&] { return BoxOf(RemoteControls(c.Talks())); });
        // Only the watching side asks: this side never grants control of its own screen.
        if ((bits & tbBobInvitesRemote) && (bits & tbControlGranted)) {
            c.Talks().SendRemoteControlControlRequest("bob");
            s.FromServer(BuildRemoteControlAnswer(mtRemoteControlBeControlResponse, "bob", true));
        }
    }
}

// The box a frame of this type arrives on: its talk's own box when the talk has one.
TPtoPBoxPtr BoxFor(TTalvaneClient& c, uint8_t type, const TPtoPBoxPtr& userBox)
{
    TPtoPBoxPtr box;
    if (type == mtAudioData)
        box = BoxOf(AudioTalks(c.Talks()));
    else if (type == mtVideoFramePart || type == mtVideoFrameAck)
        box = BoxOf(VideoTalks(c.Talks()));
    else if (type >= mtRemoteControlCursorPosition && type <= mtRemoteControlScreenSize)
        box = BoxOf(RemoteControls(c.Talks()));
    return box && !box->Destroying() ? box : userBox;
}

void SetFastTalks(TTalvaneClient& c)
{
    // No pause before a talk's box, and no wait for it to go direct: none ever does here.
    VideoTalks(c.Talks()).Options.AcceptPauseMs = 0;
    VideoTalks(c.Talks()).Options.OpenBoxPasses = 0;
    VideoTalks(c.Talks()).Options.DirectWaitPasses = 0;
    AudioTalks(c.Talks()).Options.OpenBoxPasses = 0;
    // Never the desktop's display, whatever a frame asks of a shared screen.
    RemoteControls(c.Talks()).Options.Display = ":65535";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    fuzzsession::TFuzzSession& s = fuzzsession::Session();
    TTalvaneClient& c = s.Client();
    static const bool fast = (SetFastTalks(c), true);
    (void)fast;
    s.Begin();
    TPtoPBoxPtr box = c.Streams().BoxList().CreateBox("bob", true, false);
    if (!box) __builtin_trap();
    box->PeerBoxID = kBobBoxID;
    // Bob sends a file: this side accepted his offer, and its transfer asks for the stream
    // (67) on the user box, at the relayed block size; the bytes go to <key>.DATA beside the
    // target and move onto it once whole. This side sends a file: bob accepted the offer, and
    // his start comes through the server. Each input starts from no data or resume file.
    TPtoPFilePtr receiving, sending;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(StreamFolder(), ec))
        if (e.path().filename() != "send.bin") std::filesystem::remove(e.path(), ec);
    try {
        receiving = c.Files().PtoPFiles().SendResponse(false, "", 0, "bob", StreamFolder() + "received.bin",
            "0123456789abcdef0123456789abcdef", kReceiveSize, 4242u, true);
        if (receiving) {
            receiving->BindBox(box->BoxID);
            receiving->StartReceive();
        }
        sending = c.Files().SendFileRequest(false, "", "bob", SendFile(), 0);
        if (sending) {
            s.FromServer(BuildPtoPFileResponse("bob", true, sending->Id, 4244u));
            sending->BindBox(box->BoxID);
            s.FromServer(BuildFastStreamStart("bob", sending->Id, kBobBoxID, kRelayedBlock, 0));
        }
    } catch (const std::exception&) {
    }
    TFolderFilePtr folderItem;
    try {
        folderItem = AcceptBobsFolder(c);
    } catch (const std::exception&) {
    }

    size_t at = 0;
    const uint8_t talks = size ? data[at++] : 0;
    SetUpTalks(s, c, talks);

    std::map<const TTalvanePtoPBox*, TFeed> feeds;
    while (at < size && !box->Destroying()) {
        const uint8_t kind = data[at++] % 4;
        std::vector<uint8_t> frame;
        if (kind == 0) {
            if (at + 3 > size) break;
            const size_t length = RawBodyLength(data, size, at);
            frame = BuildFrame(data[at], data + at + 3, length);
            at += 3 + length;
        } else if (kind == 1 || kind == 2) {
            if (at + 2 > size) break;
            const uint32_t block = data[at] | data[at + 1] << 8;
            at += 2;
            if (kind == 2) {
                if (!sending) continue;
                frame = BuildFastStreamAck("alice", sending->Id, block);
            } else {
                const bool toFolder = block & 0x4000;
                const std::shared_ptr<TFastStreamTransmitter> to =
                    toFolder ? std::static_pointer_cast<TFastStreamTransmitter>(folderItem) : receiving;
                if (!to) continue;
                const size_t wanted = at < size ? data[at++] * 8u : 0;
                const size_t length = std::min<size_t>(wanted, size - at);
                if (block & 0x8000) {
                    BuildFastStreamData(frame, "bob", to->Id, block & 0x3FFF, data + at, length);
                } else {
                    const std::vector<uint8_t> whole = WholeBlock(block & 0x3FFF, data + at, length);
                    BuildFastStreamData(frame, "bob", to->Id, block & 0x3FFF, whole.data(), whole.size());
                }
                at += length;
                if (toFolder && folderItem->FolderBox) {
                    TFeed& feed = feeds[folderItem->FolderBox.get()];
                    if (feed.Add(frame)) c.Streams().BoxList().TakeLinkFrames(*folderItem->FolderBox, feed, TBoxLinkKind::Inbound);
                    platform::ProcessMessages();
                    continue;
                }
            }
        } else {
            const size_t wanted = at < size ? data[at++] : 0;
            const size_t length = std::min<size_t>(wanted, size - at);
            try {
                frame = BuildMessageFrame("alice", "bob", 7, 45000.5, "",
                    std::string(reinterpret_cast<const char*>(data + at), length));
            } catch (const TProtocolError&) {
            }
            at += length;
        }
        if (frame.empty()) continue;
        TPtoPBoxPtr to = talks & tbAllOnUserBox ? box : BoxFor(c, frame[0], box);
        if (frame[0] >= mtFolderCompleted && frame[0] <= mtFolderCreateDirectory && folderItem && folderItem->FolderBox
            && !folderItem->FolderBox->Destroying())
            to = folderItem->FolderBox;
        // Each box keeps what its reader has not taken yet.
        TFeed& feed = feeds[to.get()];
        if (!feed.Add(frame)) continue;
        if (!c.Streams().BoxList().TakeLinkFrames(*to, feed, TBoxLinkKind::Inbound) && to == box) break;
        // What the handlers handed to the main thread runs now.
        platform::ProcessMessages();
    }
    // What the last frame handed to the main thread runs (a completed file's end and move).
    platform::ProcessMessages();
    platform::ProcessMessagesFor(2000, [&] { return !receiving || !receiving->Moving; });
    // The receiving stream's file never grows past what was announced.
    if (receiving && receiving->FileStream() && receiving->FileStream()->Size() > kReceiveSize) __builtin_trap();
    // The session's clean-up frees both transfers.
    receiving.reset();
    sending.reset();
    folderItem.reset();
    s.End();
    return 0;
}

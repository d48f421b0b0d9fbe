// The sending side of a folder transfer, driven by what its receiver sends back. This side
// offers a small tree (a folder with files and a subfolder, a file on its own, and a file
// that went away after the offer) to bob, and bob's ready notice (219) arrives, so the walk
// begins: each directory waits for bob's next-item request, each file is announced and
// waits for bob's start (67), its blocks go out and bob's acknowledgements come back (66)
// until the last one ends the file. Whatever bob sends, the handlers return, and every
// transmitter, box and thread ends with the input.
// Input: [mode] then records of [kind][...]. Mode bit 0: bob's acknowledgements and folder
// frames come over his box's link (else through the server); bit 1: a question (the file
// that went away) is answered with the byte after the mode (else the item is skipped), at
// once or, with bit 2, later, as the user would, in place of bob's next next-item request.
// Records: kind % 4 == 0 a raw server frame ([type][length low][length high][body], the
// length taken modulo what is left); 1 bob's next-item request; 2 bob's start of the current
// file ([block size choice][resume block]); 3 bob's acknowledgement of a block of the current
// file ([block low][block high]).
#include "core/files/TalvaneFolderTransmitter.h"
#include "core/net/ServerDispatcher.h"
#include "core/net/TalvaneProtocol.h"
#include "core/streams/FastStreamTransmitter.h"
#include "core/streams/TalvanePtoPBox.h"
#include "fuzz/FuzzFeed.h"
#include "fuzz/FuzzSettle.h"
#include "platform/MainThread.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace talvane;

namespace {

constexpr uint32_t kBobBox = 6160;
constexpr uint32_t kBobPeerId = 4321;

// The tree offered: top/{a.txt, empty.txt, sub/b.bin, sub/deeper/}, and lone.bin.
struct TTree {
    std::string Top, Lone;
};

const TTree& Tree()
{
    static const TTree tree = [] {
        char tmpl[] = "/tmp/talvane-folder-send-fuzz-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made) std::abort();
        const std::string root = made;
        namespace fs = std::filesystem;
        fs::create_directories(root + "/top/sub/deeper");
        std::string bytes(9000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
        std::ofstream(root + "/top/a.txt", std::ios::binary) << bytes.substr(0, 3000);
        std::ofstream(root + "/top/empty.txt", std::ios::binary);
        std::ofstream(root + "/top/sub/b.bin", std::ios::binary) << bytes;
        std::ofstream(root + "/lone.bin", std::ios::binary) << bytes.substr(0, 1500);
        return TTree { root + "/top", root + "/lone.bin" };
    }();
    return tree;
}

struct TWorld {
    TWorld()
    {
        platform::SetMainThread();
        host.OwnLoginName = [] { return std::string("alice"); };
        host.SendToServer = [](uint8_t*, int) { };
        boxes = std::make_unique<TPtoPBoxList>(host);
        TFastStreamHost streamHost;
        streamHost.SendToServer = [](std::vector<uint8_t>) { };
        streamHost.LoggedIn = [] { return true; };
        streams = std::make_unique<TFastStreamRegistry>(*boxes, streamHost);
        folders = std::make_unique<TTalvaneFolderService>(*streams);
        folders->PauseMs = 0;
        streams->RegisterHandlers(dispatcher);
        folders->RegisterHandlers(dispatcher);
    }
    TPtoPBoxHost host;
    std::unique_ptr<TPtoPBoxList> boxes;
    std::unique_ptr<TFastStreamRegistry> streams;
    std::unique_ptr<TTalvaneFolderService> folders;
    TServerDispatcher dispatcher { TCipherRule::Plain };
};

TWorld& World()
{
    static TWorld* world = new TWorld();
    return *world;
}

void FromServer(TWorld& w, const std::vector<uint8_t>& frame)
{
    TFrameBuffer buffer;
    buffer.Append(frame.data(), frame.size());
    w.dispatcher.Dispatch(buffer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024) return 0;
    TWorld& w = World();
    const TTree& tree = Tree();
    const bool overLink = data[0] & 1;
    const bool asking = data[0] & 2;
    const uint8_t answer = size > 1 ? data[1] : 0;
    size_t at = asking ? 2 : 1;

    TFolderPtr folder = w.folders->Create(2, 0, true, { "bob" }, "");
    if (!AddFolderTreeItem(folder->TreeView, tree.Top) || !AddFolderTreeItem(folder->TreeView, tree.Lone)) std::abort();
    // An item that went away after it was offered: its open fails.
    folder->TreeView.push_back(TFolderTreeNode { tree.Lone + ".gone<1>", "lone.bin.gone", tree.Lone + ".gone", true, -1 });
    const bool answerLater = data[0] & 4;
    if (asking) {
        folder->OnAsk = [answer, answerLater](TTalvaneFolderTransmitter& f, const std::string& login, TFolderQuestion,
                            const std::string&, uint8_t) {
            if (!answerLater) f.Answer(login, answer);
        };
    }
    FromServer(w, BuildFolderReceiverReady("bob", folder->FolderId, kBobBox, kBobPeerId));

    TFeed feed;
    while (at < size && !folder->Freed()) {
        const uint8_t kind = data[at++] % 4;
        const TFolderFilePtr item = folder->FileTransmitterOf("bob");
        std::vector<uint8_t> frame;
        bool toBox = false;
        if (kind == 0) {
            if (at + 3 > size) break;
            const size_t length = RawBodyLength(data, size, at);
            frame = BuildFrame(data[at], data + at + 3, length);
            at += 3 + length;
        } else if (kind == 1) {
            if (item && item->Asking()) {
                folder->Answer("bob", answer);
                platform::ProcessMessages();
                continue;
            }
            frame = BuildFolderNextItem("alice", "bob", folder->FolderId);
            toBox = overLink;
        } else if (kind == 2) {
            if (at + 2 > size) break;
            const uint16_t blockSize = data[at] & 1 ? TFastStreamTransmitter::kDefaultBlockSize : 1024;
            const int64_t resume = int64_t(data[at + 1]) * blockSize;
            at += 2;
            if (!item) continue;
            frame = BuildFastStreamStart("bob", item->Id, kBobBox, blockSize, resume);
        } else {
            if (at + 2 > size) break;
            const uint32_t block = data[at] | data[at + 1] << 8;
            at += 2;
            if (!item) continue;
            frame = BuildFastStreamAck("alice", item->Id, block);
            toBox = overLink;
        }
        if (toBox && item && item->FolderBox && !item->FolderBox->Destroying()) {
            if (feed.Add(frame)) w.boxes->TakeLinkFrames(*item->FolderBox, feed, TBoxLinkKind::Inbound);
        } else {
            FromServer(w, frame);
        }
        // What the handlers and the send thread handed to the main thread runs now.
        platform::ProcessMessages();
    }
    platform::ProcessMessages();
    w.folders->FreeAll();
    w.streams->FreeAll();
    w.boxes->FreeAll();
    fuzzsession::Settle();
    return 0;
}

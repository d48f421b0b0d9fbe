// Every frame type the server sends, into a logged-in client through its own dispatcher and
// link cipher: the input is a run of frames the server could send in one session, each
// enciphered as the server would before the client takes it apart and hands it to the
// handler of its area (users, contacts, teams, services, chat, streams, files, folders,
// talks, remote control). Whatever the bytes, each handler returns or raises into the
// dispatcher, the client stays usable, and its session's clean-up ends everything the
// frames started. Box offers (49) are left out: they start connect threads towards the
// addresses they carry.
// Input: records of [type choice][length low][length high][body], the length taken modulo
// what is left. With bit 7 of the first byte set the records travel over the real link, so
// the client's receive thread takes them apart and hands them to the main thread; else each
// goes straight to the dispatcher on the main thread.
#include "fuzz/FuzzFeed.h"
#include "fuzz/FuzzSession.h"
#include "core/files/TalvaneClientFiles.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/net/ServerDispatcher.h"
#include "core/net/TalvaneProtocol.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/teams/TalvaneClientServices.h"

#include <vector>

using namespace talvane;

namespace {

// The types the server connection dispatches, but the box offer.
const std::vector<uint8_t>& Types()
{
    static const std::vector<uint8_t> types = [] {
        std::vector<uint8_t> t;
        for (int type = 0; type < 256; ++type)
            if (IsServerDispatched(static_cast<uint8_t>(type)) && type != mtBoxTCPOffer) t.push_back(static_cast<uint8_t>(type));
        return t;
    }();
    return types;
}

void AssignEvents(TTalvaneClient& c)
{
    // Handlers that read what they are given, as the windows would.
    c.Chat().OnReceivedMessage = [](TTalvaneClient&, std::unique_ptr<TTalvaneMessage> m) { (void)m->MessageStr.size(); };
    c.Teams().OnReceivedTeamMessage = [](TTalvaneClient&, std::unique_ptr<TTalvaneTeamMessage> m) { (void)m->MessageStr.size(); };
    c.Services().OnReceivedSystemMessage = [](TTalvaneClient&, std::unique_ptr<TTalvaneSystemMessage> m) { (void)m->Content.size(); };
    c.Files().OnGettedSendFolderRequest = [](TTalvaneClient&, uint32_t, uint32_t, const std::string&, std::istream& s) {
        std::string line;
        while (std::getline(s, line)) { }
    };
    c.Teams().OnPleaseUploadTeamFace = [](TTalvaneClient&, const std::string&, std::string& file) { file.clear(); };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    fuzzsession::TFuzzSession& s = fuzzsession::Session();
    TTalvaneClient& c = s.Client();
    static const bool assigned = (AssignEvents(c), true);
    (void)assigned;
    const bool overLink = size && (data[0] & 0x80);
    s.Begin(overLink);

    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    while (at + 3 <= size && c.Connected()) {
        const uint8_t type = Types()[data[at] % Types().size()];
        const size_t length = RawBodyLength(data, size, at);
        if (overLink)
            frames.push_back(BuildFrame(type, data + at + 3, length));
        else
            s.FromServer(BuildFrame(type, data + at + 3, length));
        at += 3 + length;
    }
    if (overLink) s.FromServerOverLink(std::move(frames));
    s.End();
    return 0;
}

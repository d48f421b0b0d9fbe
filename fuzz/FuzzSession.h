// A logged-in client for the whole-client fuzz targets: its own program folder, a real
// server connection to a loopback sink that swallows what the client sends (so every send
// succeeds), its session marked logged in as "alice" with every right and the friends "bob"
// and "carol", and the server's side of the link cipher, so that a target can encipher
// frames exactly as the server would. No login flow, no upkeep threads and no downloads run.
// Threads: the fuzzer's thread is the main thread.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/net/BotEncrypty.h"
#include "core/session/ClientStateForTests.h"
#include "platform/MainThread.h"
#include "core/talks/MediaLibrary.h"
#include "core/net/ServerDispatcher.h"
#include "platform/SyntheticMedia.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/net/TalvaneProtocol.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/files/DownloadFileFromWeb.h"
#include "core/users/TalvaneClientUsers.h"

namespace fuzzsession {

inline const uint8_t kSessionKey[8] = { 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88 };

class TFuzzSession {
public:
    TFuzzSession()
    {
        char tmpl[] = "/tmp/talvane-client-fuzz-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made) std::abort();
        folder_ = std::string(made) + "/";
        ::setenv("XDG_CONFIG_HOME", (folder_ + "xdg").c_str(), 1);
        platform::SetMainThread();
        // Talks capture the synthetic picture and tone, never a device.
        platform::SyntheticMediaOptions media = platform::GetSyntheticMediaOptions();
        media.force = true;
        platform::SetSyntheticMediaOptions(media);
        talvane::SetProgramFolder(folder_);
        std::ofstream(folder_ + "ServerConfig.XML", std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"gb2312\"?><S><LoginServer Address=\"127.0.0.1\" Port=\"9\"/></S>";
        // No peer listener (port 0) and no reconnection.
        std::ofstream(folder_ + "ClientConfig.XML", std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"gb2312\"?><C><L><ProxyServer Type=\"0\" Address=\"\" Port=\"1\" "
               "UserName=\"\" Password=\"\" Domain=\"\"/><AutoConnect Value=\"False\" Interval=\"1\" Times=\"10\"/>"
               "<LoginName Value=\"\"/><Password Value=\"\"/><LoginState Value=\"1\"/><LeaveMessage Value=\"\"/>"
               "<AutoLogin Value=\"False\"/><AutoStart Value=\"False\"/><LoginedUsers/></L><T>"
               "<MainListenPort Value=\"0\"/><UserPort80 Value=\"False\"/><UserPort443 Value=\"False\"/></T></C>";
        std::ofstream(folder_ + "PersonalConfig.XML", std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"gb2312\"?><P><AutoLeave Value=\"False\" Interval=\"5\"/>"
               "<AutoBusy Value=\"False\"/><ShareCamera Value=\"True\"/><ShowRemark Value=\"True\"/></P>";
        StartSink();
        talvane::TTalvaneClientOptions options;
        options.DetectDevicesOnCreate = false;
        options.ConfigAttempts = 1;
        // The real talks, so that their frames reach their real handlers.
        options.Media = talvane::MediaLibraryParts();
        client_ = std::make_unique<talvane::TTalvaneClient>(options);
        // No downloads: a frame naming a face or a head image would start a real download
        // thread per input, slowing the run and outliving the input that started it.
        client_->Services().FaceDownloader.reset();
        client_->Users().HeadImageDownloader.reset();
    }

    talvane::TTalvaneClient& Client() { return *client_; }

    // One frame from the server ([type][length][body], whole), enciphered as the server would
    // and taken apart by the client's own dispatcher; what the handlers hand to the main
    // thread runs before it returns.
    void FromServer(std::vector<uint8_t> frame)
    {
        talvane::TTalvaneClient& c = *client_;
        if (frame.size() < talvane::kFrameHeaderSize || !c.Connected()) return;
        const uint8_t type = frame[0];
        const size_t length = frame.size() - talvane::kFrameHeaderSize;
        // The server enciphers all but the redirect and the hello.
        if (type > talvane::mtHello) server_.Encrypt(frame.data(), talvane::kFrameHeaderSize, static_cast<int>(length));
        // A hello gives both directions a new key.
        if (type == talvane::mtHello && length >= 13) server_.SetSessionKey(frame.data() + talvane::kFrameHeaderSize + 5);
        buffer_.Append(frame.data(), frame.size());
        std::shared_ptr<talvane::TBotEncrypty> cipher = c.LinkCipher();
        c.Dispatcher.SetCipher(cipher.get());
        c.Dispatcher.Dispatch(buffer_);
        c.Dispatcher.SetCipher(nullptr);
        buffer_.Clear();
        platform::ProcessMessages();
    }

    // A fresh session on a fresh link: the last one's objects (transmitters, boxes, talks,
    // lists) went with its clean-up.
    void Begin()
    {
        talvane::TTalvaneClient& c = *client_;
        if (c.Connected()) c.TCPClient->Disconnect();
        talvane::TClientStateForTests::SetLogined(c, false);
        c.TCPClient->SetServerAddress("127.0.0.1");
        c.TCPClient->SetServerPort(sinkPort_);
        c.TCPClient->Connect(false);
        c.SetLinkSessionKey(kSessionKey);
        server_ = talvane::TBotEncrypty();
        server_.SetSessionKey(kSessionKey);
        talvane::TClientStateForTests::SetLoginName(c, "alice");
        talvane::TClientStateForTests::SetCurrentLoginName(c, "alice");
        talvane::TClientStateForTests::Rights(c) = std::string(36, '1');
        talvane::TClientStateForTests::SetCurrentLoginState(c, talvane::stOnline);
        talvane::TClientStateForTests::SetLogined(c, true);
        talvane::TClientStateForTests::SetIsLogging(c, false);
        c.Session().SetRedirect({}, 0);
        for (const char* login : { "alice", "bob", "carol" })
            if (!talvane::TClientStateForTests::Friends(c).Contains(login)) talvane::TClientStateForTests::Friends(c).Add(login, std::make_unique<talvane::TTalvaneUser>(login, &c));
        c.Contacts().Friends().Find("bob")->LoginState = talvane::stOnline;
    }

    // The session ends: everything the frames started (transmitters, boxes, talks, lists)
    // is freed by the clean-up.
    void End()
    {
        talvane::TTalvaneClient& c = *client_;
        if (c.Connected()) c.TCPClient->Disconnect();
        talvane::TClientStateForTests::SetLogined(c, false);
        platform::ProcessMessages();
    }

private:
    // Accepts the client's connections and reads whatever they send, for the life of the process.
    void StartSink()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) std::abort();
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        sinkPort_ = ntohs(a.sin_port);
        std::thread([fd] {
            for (;;) {
                const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0) continue;
                std::thread([conn] {
                    char sink[65536];
                    while (::recv(conn, sink, sizeof sink, 0) > 0) { }
                    ::close(conn);
                }).detach();
            }
        }).detach();
    }

    std::string folder_;
    uint16_t sinkPort_ = 0;
    std::unique_ptr<talvane::TTalvaneClient> client_;
    talvane::TBotEncrypty server_;
    talvane::TFrameBuffer buffer_ { 1 << 20 };
};

// One session for the process (never destroyed: the fuzzer ends with exit).
inline TFuzzSession& Session()
{
    static TFuzzSession* session = new TFuzzSession();
    return *session;
}

} // namespace fuzzsession

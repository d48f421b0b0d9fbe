// A logged-in client for the whole-client fuzz targets: its own program folder, a real
// server connection to a loopback sink that swallows what the client sends (so every send
// succeeds), its session marked logged in as "alice" with every right and the friends "bob"
// and "carol", and the server's side of the link cipher, so that a target can encipher
// frames exactly as the server would. No login flow, no upkeep threads and no downloads run.
// Threads: the fuzzer's thread is the main thread.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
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
#include "fuzz/FuzzSettle.h"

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

    // The same frames over the real link: written to the client's connection from the
    // server's end, where its receive thread takes them apart (DispatchServerData) and hands
    // the main thread's frames over. Returns once the dispatcher has taken every frame, or
    // the link closed (a length no frame can have), or after a bound.
    void FromServerOverLink(std::vector<std::vector<uint8_t>> frames)
    {
        talvane::TTalvaneClient& c = *client_;
        if (linkFd_ < 0 || !c.Connected()) return;
        std::vector<uint8_t> bytes;
        for (std::vector<uint8_t>& frame : frames) {
            if (frame.size() < talvane::kFrameHeaderSize) continue;
            const uint8_t type = frame[0];
            const size_t length = frame.size() - talvane::kFrameHeaderSize;
            if (type > talvane::mtHello) server_.Encrypt(frame.data(), talvane::kFrameHeaderSize, static_cast<int>(length));
            if (type == talvane::mtHello && length >= 13) server_.SetSessionKey(frame.data() + talvane::kFrameHeaderSize + 5);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        auto taken = [&c] { return c.Dispatcher.FramesHandled() + c.Dispatcher.FramesSkipped() + c.Dispatcher.HandlerErrors(); };
        const uint64_t before = taken();
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(linkFd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        platform::ProcessMessagesFor(3000, [&] { return !c.Connected() || taken() >= before + frames.size(); });
        platform::ProcessMessages();
    }

    // A fresh session on a fresh link: the last one's objects (transmitters, boxes, talks,
    // lists) went with its clean-up. With receiving, the link has its receive thread, for
    // frames sent over it (FromServerOverLink).
    void Begin(bool receiving = false)
    {
        talvane::TTalvaneClient& c = *client_;
        if (c.Connected()) c.TCPClient->Disconnect();
        talvane::TClientStateForTests::SetLogined(c, false);
        c.TCPClient->SetServerAddress("127.0.0.1");
        c.TCPClient->SetServerPort(sinkPort_);
        const uint64_t accepted = accepted_.load();
        c.TCPClient->Connect(receiving);
        // The server's end of this link, for frames sent over it.
        for (int i = 0; i < 2000 && accepted_.load() == accepted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            std::lock_guard lock(linkMutex_);
            if (linkFd_ >= 0) ::close(linkFd_);
            linkFd_ = lastAccepted_ >= 0 ? ::dup(lastAccepted_) : -1;
        }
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
        {
            std::lock_guard lock(linkMutex_);
            if (linkFd_ >= 0) ::close(linkFd_);
            linkFd_ = -1;
        }
        talvane::TClientStateForTests::SetLogined(c, false);
        talvane::TClientStateForTests::StopSessionThreads(c);
        Settle();
    }

private:
    // Accepts the client's connections and reads whatever they send, for the life of the
    // process, on one thread: a thread per connection ended after the input that closed the
    // link, and the leak check run at the input's end met its exit half done.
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
        std::thread([this, fd] {
            std::vector<pollfd> fds { { fd, POLLIN, 0 } };
            static char sink[65536];
            for (;;) {
                if (::poll(fds.data(), fds.size(), -1) <= 0) continue;
                for (size_t i = fds.size(); i-- > 1;)
                    if (fds[i].revents && ::recv(fds[i].fd, sink, sizeof sink, 0) <= 0) {
                        std::lock_guard lock(linkMutex_);
                        if (lastAccepted_ == fds[i].fd) lastAccepted_ = -1;
                        ::close(fds[i].fd);
                        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                    }
                if (fds[0].revents & POLLIN) {
                    const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (conn >= 0) {
                        fds.push_back({ conn, POLLIN, 0 });
                        std::lock_guard lock(linkMutex_);
                        lastAccepted_ = conn;
                        ++accepted_;
                    }
                }
            }
        }).detach();
    }

    std::string folder_;
    uint16_t sinkPort_ = 0;
    // The sink's newest connection, and the session's own copy of it (written to from the
    // main thread while the sink closes its copy at the link's end).
    std::mutex linkMutex_;
    int lastAccepted_ = -1;
    int linkFd_ = -1;
    std::atomic<uint64_t> accepted_ { 0 };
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

// A small POP3 server on 127.0.0.1 for the mailbox count: one mailbox, answering CAPA, USER,
// PASS, STAT, UIDL, NOOP and QUIT; STLS can be offered and then refused, and the server can
// stay silent after the connection. One thread serves every connection; it ends with the
// server.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Pop3TestServer {
public:
    Pop3TestServer(std::string user, std::string password, int messages);
    ~Pop3TestServer();
    Pop3TestServer(const Pop3TestServer&) = delete;
    Pop3TestServer& operator=(const Pop3TestServer&) = delete;

    uint16_t Port() const { return port_; }
    void SetMessages(int messages);
    // CAPA lists STLS, and STLS is answered -ERR.
    void OfferRefusedStls(bool on);
    // New connections get no greeting and no answer.
    void SetSilent(bool on);
    // Every command line received, oldest first (the password included as sent).
    std::vector<std::string> Commands();
    int Connections();
    // Closes the listening socket: later connections are refused.
    void StopListening();

private:
    struct Client {
        int fd = -1;
        std::string in;
        bool user = false;       // USER accepted
        bool loggedIn = false;
        bool silent = false;
    };
    void Loop();
    void Answer(Client& c, const std::string& line);

    std::string user_, password_;
    int listenFd_ = -1;
    int wake_[2] = { -1, -1 };
    uint16_t port_ = 0;
    std::mutex mutex_;
    int messages_ = 0;
    bool stls_ = false;
    bool silent_ = false;
    bool closeListener_ = false;
    int connections_ = 0;
    std::vector<std::string> commands_;
    std::thread thread_;
};

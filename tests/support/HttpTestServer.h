// A small HTTP/1.1 server on 127.0.0.1 with scripted answers, for download tests: status
// codes, redirects, bodies cut short, slow bodies. One thread per connection; every thread
// ends when the server is destroyed.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HttpTestServer {
public:
    struct Response {
        int status = 200;
        std::string reason = "OK";
        std::string body;
        std::vector<std::string> headers;  // extra "Name: value" lines
        size_t cutAfter = std::string::npos;  // close after this many body bytes (Content-Length stays full)
        size_t chunkSize = 0;                 // send the body in pieces of this size ...
        uint32_t chunkDelayMs = 0;            // ... with this pause between them
        bool sendLength = true;
    };

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Url(const std::string& path) const;
    void Set(const std::string& path, Response response);
    // The request heads received so far, oldest first.
    std::vector<std::string> Requests();

private:
    void AcceptLoop();
    void Serve(int fd);

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_ {false};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::map<std::string, Response> responses_;
    std::vector<std::string> requests_;
    // Connection threads; finished ones are joined when the next connection arrives, so a
    // long-running server does not keep one per request.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
    std::vector<int> openFds_;
};

// python3 -m http.server serving a folder on a loopback port it picks itself; stopped on
// destruction. Ready once it has said which port it listens on.
class PythonHttpServer {
public:
    explicit PythonHttpServer(const std::string& folder);
    ~PythonHttpServer();
    bool Running() const { return pid_ > 0 && port_ != 0; }
    std::string Url(const std::string& path) const;

private:
    int pid_ = -1;
    uint16_t port_ = 0;
};

// A free TCP port on 127.0.0.1 (bound and released; good enough for a child server).
uint16_t FreeLoopbackPort();
// Waits up to ms milliseconds until 127.0.0.1:port accepts connections.
bool WaitForPort(uint16_t port, uint32_t ms);

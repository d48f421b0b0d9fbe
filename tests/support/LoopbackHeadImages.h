// Head images on the loopback messaging server: takes a client's upload (request 17 and its
// stream, through the relay), keeps it as the account's head image, serves the file over
// HTTP under <base>/<MD5 of the login>/<hash><extension> and announces the change (type 22)
// to the owner and the owner's friends online. Clearing (27) announces type 255.
//
// An upload is refused (answer 18 with a reason) when it names another owner than the
// connection's login, announces an unknown kind or more than 51,200 bytes, or while
// RefuseAll is set; an upload whose bytes do not match the announced digest is dropped.
//
// Threads: handlers run on the connections' reader threads; every method may be called from
// any thread. Create it after the relay and the presence area; stop the server before
// destroying it.
#pragma once
#include "tests/support/HttpTestServer.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/support/LoopbackRelay.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace loopback {

class TLoopbackHeadImages {
public:
    static constexpr int64_t kMaxSize = 51200;

    TLoopbackHeadImages(TLoopbackServer& server, TLoopbackRelay& relay, TLoopbackPresence& presence);

    // The HTTP base of head images, for the login result (no trailing slash).
    std::string UrlBase() const { return http_.Url("/heads"); }
    // The path a login's image is served under.
    static std::string PathOf(const std::string& login, const std::string& hash, uint8_t kind);
    // Serves other bytes (or a status) under a path, to script failures.
    void Serve(const std::string& path, const std::string& body, int status = 200);
    void Serve(const std::string& path, HttpTestServer::Response response) { http_.Set(path, std::move(response)); }
    // The HTTP requests received so far (their heads).
    std::vector<std::string> Requests() { return http_.Requests(); }

    // Refuses every upload with this reason while set.
    void SetRefuseAll(const std::string& reason);
    // Uploads taken and announced so far.
    int Accepted() const { return accepted_; }
    // The bytes kept for login ("" when none).
    std::string ImageOf(const std::string& login) const;

private:
    std::string Check(TLoopbackConnection& c, const TServedStream& s);
    void Completed(TLoopbackConnection& c, const TServedStream& s);
    void OnClear(TLoopbackConnection& c);
    void Announce(const std::string& login, const std::string& hash, uint8_t kind);

    TLoopbackPresence& presence_;
    HttpTestServer http_;
    mutable std::mutex mutex_;
    std::string refuseAll_;
    std::map<std::string, std::string> images_;   // lower-case login -> bytes
    std::atomic<int> accepted_ { 0 };
};

} // namespace loopback

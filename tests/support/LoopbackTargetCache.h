// A reader thread's last target: a burst of frames (chat lines, the blocks of a stream) goes
// to one login, and looking it up for every frame (a scan of the connections, or three locks)
// took a large share of the server's time.
#pragma once
#include "tests/support/LoopbackServer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace loopback {

// One per thread (thread_local) and per kind of lookup. What it found holds while the part
// that looked (its instance number) and the version of that part's table are the same and the
// connection is still open.
class TTargetCache {
public:
    // find() returns the connection for login and whether the table named it (only then is it
    // kept: one found otherwise may change without the version moving).
    template <class Find>
    std::shared_ptr<TLoopbackConnection> Lookup(uint64_t owner, uint64_t version, const std::string& login, Find&& find)
    {
        if (owner_ == owner && version_ == version && login_ == login)
            if (auto to = to_.lock(); to && to->IsOpen())
                return to;
        auto [to, keep] = std::forward<Find>(find)();
        if (keep) {
            owner_ = owner;
            version_ = version;
            login_ = login;
            to_ = to;
        } else if (owner_ == owner) {
            login_.clear();
            to_.reset();
        }
        return to;
    }

private:
    uint64_t owner_ = 0;
    uint64_t version_ = 0;
    std::string login_;
    std::weak_ptr<TLoopbackConnection> to_;
};

} // namespace loopback

// The main window's two global hot keys (read the newest message, capture the screen), each
// Alt + a character the user chose, registered through the platform's hot keys.
// Main thread.
#pragma once
#include "platform/HotKeys.h"

#include <cstdint>
#include <string>

namespace talvane::shell {

enum THotKeyId : int { hkReadMessage = 1, hkCopyScreen = 2 };

enum class THotKeyChange {
    Unchanged,    // the same key as before: nothing registered, nothing to save
    Cleared,      // key 0: the old one released; save
    Registered,   // save
    Refused,      // another program holds it (or no hot keys here): tell the user; the key is still stored and saved
};

class THotKeySlot {
public:
    // keys may be null (no display): every key but 0 is then refused.
    THotKeySlot(platform::IHotKeys* keys, THotKeyId id)
        : keys_(keys)
        , id_(id)
    {
    }
    ~THotKeySlot();
    THotKeySlot(const THotKeySlot&) = delete;
    THotKeySlot& operator=(const THotKeySlot&) = delete;

    THotKeyChange Set(uint32_t key);
    uint32_t Key() const { return key_; }
    bool Registered() const { return registered_; }

private:
    platform::IHotKeys* keys_;
    THotKeyId id_;
    uint32_t key_ = 0;
    bool registered_ = false;
};

// The message shown when a key is refused: "热键 Alt + Z 已被其它程序注册，请选择其它热键！".
std::string HotKeyRefusedText(uint32_t key);

} // namespace talvane::shell

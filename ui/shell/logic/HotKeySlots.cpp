/*
 * Keeps an Alt hot key in step with the user's choice: Set releases the registered key before
 * trying a new one, and the destructor releases one still held.
 */
#include "ui/shell/logic/HotKeySlots.h"

namespace talvane::shell {

THotKeySlot::~THotKeySlot()
{
    if (registered_ && keys_)
        keys_->Unregister(id_);
}

THotKeyChange THotKeySlot::Set(uint32_t key)
{
    if (key == key_)
        return THotKeyChange::Unchanged;
    // Stored before registering, so a refused key set again counts as unchanged.
    key_ = key;
    if (registered_) {
        keys_->Unregister(id_);
        registered_ = false;
    }
    if (key == 0)
        return THotKeyChange::Cleared;
    registered_ = keys_ && keys_->Register(id_, platform::hkAlt, key);
    return registered_ ? THotKeyChange::Registered : THotKeyChange::Refused;
}

std::string HotKeyRefusedText(uint32_t key)
{
    std::string ch = key > 0 && key < 0x80 ? std::string(1, char(key)) : "?";
    return "热键 Alt + " + ch + " 已被其它程序注册，请选择其它热键！";
}

} // namespace talvane::shell

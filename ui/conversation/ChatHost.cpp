#include "ui/conversation/ChatHost.h"

namespace talvane::conversation {

namespace {
IChatHost* g_host = nullptr;
}

IChatHost* ChatHost() { return g_host; }
void SetChatHost(IChatHost* host) { g_host = host; }

} // namespace talvane::conversation

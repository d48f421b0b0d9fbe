#include "ui/conversation/ChatHost.h"
#include "ui/conversation/TalkingForms.h"

namespace talvane::conversation {

namespace {
IChatHost* g_host = nullptr;
}

IChatHost* ChatHost() { return g_host; }
void SetChatHost(IChatHost* host)
{
    // The spare was built under the host before: its client, settings and history.
    if (host != g_host)
        DropSpareTalkingForm();
    g_host = host;
}

} // namespace talvane::conversation

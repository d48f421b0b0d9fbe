/*
 * Passes the chat windows' calls to the shared notice code under the area "chat", with the active
 * window, possibly null.
 */
#include "ui/conversation/NotBuiltYet.h"

#include "ui/controls/TalvaneNotices.h"

#include <QApplication>

namespace talvane::conversation {

void NotBuiltYet(std::string_view what, bool shown)
{
    ui::NotBuiltYet("chat", what, shown, QApplication::activeWindow());
}

const std::vector<std::string>& NotBuiltYetCalls() { return ui::NotBuiltYetAsked(); }

} // namespace talvane::conversation

/*
 * Passes the shell's calls on to the shared notices under the name "shell", with the currently
 * active window.
 */
#include "ui/shell/NotBuiltYet.h"

#include "ui/controls/TalvaneNotices.h"

#include <QApplication>

namespace shell {

void NotBuiltYet(std::string_view window, bool shown)
{
    talvane::ui::NotBuiltYet("shell", window, shown, QApplication::activeWindow());
}

const std::vector<std::string>& NotBuiltYetCalls()
{
    return talvane::ui::NotBuiltYetAsked();
}

} // namespace shell

// Message boxes of the main window behind a seam: the real one shows a modal box, tests put
// a recorder in its place (a modal box would wait for a click no test makes).
// Main thread.
#pragma once
#include <functional>
#include <string>

class QWidget;

namespace shell {

enum class TBoxIcon { Information, Error };

struct TMessageBoxCall {
    std::string Caption;
    std::string Text;
    TBoxIcon Icon = TBoxIcon::Information;
};

// Shows the box (owner may be null) and returns when it is closed.
void ShowMessageBox(QWidget* owner, const std::string& caption, const std::string& text, TBoxIcon icon);

// Replaces the box (tests); an empty function brings the real one back.
void SetMessageBoxHandler(std::function<void(const TMessageBoxCall&)> handler);

} // namespace shell

// The program's message boxes, behind one seam: the real one opens a box and returns at once
// (no loop of its own runs: the answer comes through a callback when the box closes); tests
// put a handler in its place that records the call and answers when the test says.
// Windows take the main window's StrHint text as caption, StrError for errors.
// Main thread only.
#pragma once
#include <functional>
#include <string>

class QWidget;

namespace talvane::ui {

enum class TBoxIcon { Information, Error, Warning, Question };
enum class TBoxButtons { Ok, OkCancel, YesNo };
enum class TBoxResult { Ok, Cancel, Yes, No };

struct TMessageBoxCall {
    QWidget* Owner = nullptr;
    std::string Caption;
    std::string Text;
    TBoxIcon Icon = TBoxIcon::Information;
    TBoxButtons Buttons = TBoxButtons::Ok;
    bool Modeless = false;   // a notice: the owner's window takes input while it is up
};

// Runs on the main thread once the box is closed, with the button that closed it; closing the
// box without a button answers Cancel (OK with a lone OK button, No for Yes and No).
using TBoxAnswer = std::function<void(TBoxResult)>;

// Opens the box (modal to its owner's window when owner is given, else on its own) and
// returns at once. The box belongs to its owner: when the owner goes first, the box goes with
// it and answer is never called.
void ShowMessageBox(QWidget* owner, const std::string& caption, const std::string& text,
    TBoxIcon icon = TBoxIcon::Information, TBoxButtons buttons = TBoxButtons::Ok, TBoxAnswer answer = {});

// A notice with an OK button that leaves its owner's window usable while it is up (a core
// event's news: the user may act on it, log in again say, before closing it). Owned as above.
void ShowNoticeBox(QWidget* owner, const std::string& caption, const std::string& text,
    TBoxIcon icon = TBoxIcon::Information, TBoxAnswer answer = {});

// A handler in the box's place takes the call and the answer, to call once (or never, as a
// box left open) when it chooses.
using TMessageBoxHandler = std::function<void(const TMessageBoxCall&, TBoxAnswer answer)>;
// Replaces the box (tests); an empty function brings the real one back.
void SetMessageBoxHandler(TMessageBoxHandler handler);

} // namespace talvane::ui

// The program's message boxes, behind one seam: the real one is a modal box; tests put a
// handler in its place that records the call and answers (a modal box would wait for a click
// no test makes). Windows take the main window's StrHint text as caption, StrError for errors.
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
};

// Shows the box (owner may be null) and returns the button that closed it; closing the box
// without a button answers Cancel (OK with a lone OK button, No for Yes and No).
TBoxResult ShowMessageBox(QWidget* owner, const std::string& caption, const std::string& text,
    TBoxIcon icon = TBoxIcon::Information, TBoxButtons buttons = TBoxButtons::Ok);

using TMessageBoxHandler = std::function<TBoxResult(const TMessageBoxCall&)>;
// Replaces the box (tests); an empty function brings the real one back.
void SetMessageBoxHandler(TMessageBoxHandler handler);

} // namespace talvane::ui

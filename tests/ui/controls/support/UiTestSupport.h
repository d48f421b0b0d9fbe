// What the window tests share: the one application object of the process, the program folder
// of the build (skins and pictures drawn there) and small helpers for events and pictures.
#pragma once
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneMessageBox.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <QImage>
#include <QPoint>

#include <functional>
#include <optional>

#include <string>
#include <vector>

class QWidget;

namespace uitest {

// The application, made on first use on the given platform ("offscreen" unless a test needs
// X11); the hand-off to the main thread is bound to its event loop. The program folder is
// the build's, where the skins and control pictures are drawn.
QApplication& App(const char* platform = "offscreen");
// The offscreen application made ready for the web engine (shared GL contexts; no sandbox when
// the tests run as root), ended before the process ends (TApplicationEnd below).
QApplication& WebApp();
std::string BuildProgramFolder();
std::string SourceFolder();

// A fresh folder under /tmp, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }   // ends with "/"
    std::string Write(const std::string& relative, const std::string& bytes) const;

private:
    std::string path_;
};

// Synthetic pointer events delivered straight to a widget.
void SendMouse(QWidget& w, int type, const QPoint& at, Qt::MouseButton button = Qt::NoButton);
void Hover(QWidget& w);
// Runs the event loop for up to ms or until pred holds.
bool PumpUntil(const std::function<bool()>& pred, int ms = 5000);
// The same, looking at pred after each single pass of the loop: a state that lasts only a few
// passes (a tree filling in steps) is seen, where a pump's slices could run it all at once.
bool PassesUntil(const std::function<bool()>& pred, int ms = 20000);

// Largest difference of one colour channel between two pictures of one size (-1 when the
// sizes differ), and the count of pixels differing by more than tolerance.
int MaxChannelDifference(const QImage& a, const QImage& b);
int PixelsDiffering(const QImage& a, const QImage& b, int tolerance);

// What the box and input-box recorders share: each call is recorded and answered with Answer
// at once, or, while Hold is set, left open (its answer kept in Open) until the test answers.
template <class TCall, class TResult>
class AnswerRecorder {
public:
    using TAnswer = std::function<void(TResult)>;
    explicit AnswerRecorder(TResult answer) : Answer(std::move(answer)) { }
    AnswerRecorder(const AnswerRecorder&) = delete;
    AnswerRecorder& operator=(const AnswerRecorder&) = delete;
    void Take(const TCall& call, TAnswer answer)
    {
        Calls.push_back(call);
        if (Hold)
            Open.push_back(std::move(answer));
        else if (answer)
            answer(Answer);
    }
    // Answers the oldest call left open; false when none is.
    bool AnswerOldest(TResult result)
    {
        if (Open.empty())
            return false;
        TAnswer answer = std::move(Open.front());
        Open.erase(Open.begin());
        if (answer)
            answer(std::move(result));
        return true;
    }
    std::vector<TCall> Calls;
    TResult Answer;
    bool Hold = false;
    std::vector<TAnswer> Open;
};

// Message boxes answered without a click while it lives; the real box comes back when it goes.
class BoxRecorder : public AnswerRecorder<talvane::ui::TMessageBoxCall, talvane::ui::TBoxResult> {
public:
    explicit BoxRecorder(talvane::ui::TBoxResult answer = talvane::ui::TBoxResult::Ok);
    ~BoxRecorder();
};

// The input box in the same way (an answer of nothing is Cancel).
class InputRecorder : public AnswerRecorder<talvane::ui::TInputBoxCall, std::optional<std::string>> {
public:
    explicit InputRecorder(std::optional<std::string> answer = std::nullopt);
    ~InputRecorder();
};

// Ends the application before the process ends, so a web engine shuts down with it: left
// running into the exit handlers, its threads can hold the exit up or touch the heap that
// static destructors are freeing. Register it with ::testing::AddGlobalTestEnvironment.
class TApplicationEnd : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (QCoreApplication::instance()) {
            QApplication::closeAllWindows();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            delete QCoreApplication::instance();
        }
    }
};

} // namespace uitest

// What the window tests share: the one application object of the process, the program folder
// of the build (skins and pictures drawn there) and small helpers for events and pictures.
#pragma once
#include "TalvaneMessageBox.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <QImage>
#include <QPoint>

#include <functional>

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

// Largest difference of one colour channel between two pictures of one size (-1 when the
// sizes differ), and the count of pixels differing by more than tolerance.
int MaxChannelDifference(const QImage& a, const QImage& b);
int PixelsDiffering(const QImage& a, const QImage& b, int tolerance);

// Message boxes answered without a click while it lives: each call is recorded and answered
// with `answer`; the real box comes back when it goes.
class BoxRecorder {
public:
    explicit BoxRecorder(talvane::ui::TBoxResult answer = talvane::ui::TBoxResult::Ok);
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;
    std::vector<talvane::ui::TMessageBoxCall> Calls;
    talvane::ui::TBoxResult Answer;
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

/*
 * Keeps one QApplication alive for the window tests and gives them synthetic pointer events, timed
 * runs of the event loop, picture comparison and ready answers for boxes. A test calls App or
 * WebApp before it makes widgets; both lead to the same object, which EndApp destroys so that a
 * later call can build one for another platform. The recorders hook the box handlers for as long
 * as they live.
 */
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/controls/support/UiTestProcess.h"

#include "platform/qt/QtMainThread.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include <unistd.h>

namespace uitest {

namespace {

QApplication* g_app = nullptr;
QByteArray g_platform;

} // namespace

QApplication& App(const char* platform)
{
    // One platform a process at a time: a suite on another one (X11 under Xvfb) ends the
    // application it finds, and its own is ended in turn when the next suite asks for its own.
    if (g_app && g_platform != platform)
        EndApp();
    if (!g_app) {
        // Qt reads the variable while the application is being constructed, so it has to be set
        // first.
        qputenv("QT_QPA_PLATFORM", platform);
        // QApplication keeps referring to argc and argv, so they must outlive it: static, not
        // local to this call.
        static int argc = 1;
        static char name[] = "ui_test";
        static char* argv[] = { name, nullptr };
        g_app = new QApplication(argc, argv);
        g_platform = platform;
        platform::InstallQtMainThread();
        talvane::ui::SetUIProgramFolder(BuildProgramFolder());
    }
    return *g_app;
}

void EndApp()
{
    if (!QCoreApplication::instance())
        return;
    QApplication::closeAllWindows();
    // Closing may have queued deferred deletions; they run here while the application still
    // exists, before it is deleted itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete QCoreApplication::instance();
    g_app = nullptr;
    g_platform.clear();
}

QApplication& WebApp()
{
    static bool prepared = false;
    if (!prepared) {
        prepared = true;
        if (::geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // Qt wants this attribute set before the application object is constructed, hence its
        // place ahead of App.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        App("offscreen");
        ::testing::AddGlobalTestEnvironment(new TApplicationEnd);
    }
    return App("offscreen");
}

std::string BuildProgramFolder() { return std::string(TALVANE_PROGRAM_DIR) + "/"; }
std::string SourceFolder() { return std::string(TALVANE_SOURCE_DIR) + "/"; }

TempFolder::TempFolder()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/talvane-ui-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    path_ = std::string(tmpl) + "/";
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::Write(const std::string& relative, const std::string& bytes) const
{
    const std::string path = path_ + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so its buffer is written out
    // before the path is handed back.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

PointerKept::PointerKept() : at_(QCursor::pos()) { }

PointerKept::~PointerKept() { QCursor::setPos(at_); }

void SendMouse(QWidget& w, int type, const QPoint& at, Qt::MouseButton button)
{
    const auto t = static_cast<QEvent::Type>(type);
    // Qt reports the buttons held after the event: a press includes its own, a release does not. A
    // move given a button thus reads as a drag.
    const Qt::MouseButtons buttons = t == QEvent::MouseButtonPress || t == QEvent::MouseMove ? Qt::MouseButtons(button) : Qt::MouseButtons();
    QMouseEvent e(t, QPointF(at), w.mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

void Hover(QWidget& w)
{
    const QPointF at(w.width() / 2.0, w.height() / 2.0);
    QEnterEvent e(at, at, w.mapToGlobal(at));
    QApplication::sendEvent(&w, &e);
}

namespace {

// Checks pred after each slice of the loop: sliceMs 0 is one pass.
bool RunUntil(const std::function<bool()>& pred, int ms, int sliceMs)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the time, so one already true runs no events and one met in
    // the last slice still counts.
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        if (sliceMs > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, sliceMs);
        else
            QCoreApplication::processEvents();
    }
    return true;
}

} // namespace

bool PumpUntil(const std::function<bool()>& pred, int ms) { return RunUntil(pred, ms, 20); }

bool PassesUntil(const std::function<bool()>& pred, int ms) { return RunUntil(pred, ms, 0); }

int MaxChannelDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            worst = std::max({ worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q)) });
        }
    return worst;
}

int PixelsDiffering(const QImage& a, const QImage& b, int tolerance)
{
    // One more than the picture has pixels, which no real count reaches: 10 x 10 gives 101.
    if (a.size() != b.size())
        return a.width() * a.height() + 1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            if (std::max({ std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                    std::abs(qAlpha(p) - qAlpha(q)) }) > tolerance)
                ++count;
        }
    return count;
}

BoxRecorder::BoxRecorder(talvane::ui::TBoxResult answer)
    : AnswerRecorder(answer)
{
    // The handler captures this, so the destructor has to remove it. Inside the lambda, answer is
    // the caller's callback, not the constructor's result, which the base class already holds.
    talvane::ui::SetMessageBoxHandler([this](const talvane::ui::TMessageBoxCall& call, talvane::ui::TBoxAnswer answer) {
        Take(call, std::move(answer));
    });
}

BoxRecorder::~BoxRecorder() { talvane::ui::SetMessageBoxHandler({}); }

InputRecorder::InputRecorder(std::optional<std::string> answer)
    : AnswerRecorder(std::move(answer))
{
    talvane::ui::SetInputBoxHandler([this](const talvane::ui::TInputBoxCall& call, talvane::ui::TInputAnswer answer) {
        Take(call, std::move(answer));
    });
}

// Sets an empty handler, not the one found at construction, so recorders of one kind should not
// overlap.
InputRecorder::~InputRecorder() { talvane::ui::SetInputBoxHandler({}); }

} // namespace uitest

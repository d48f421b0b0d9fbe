// The application of the main-window tests: offscreen, with what the browser tabs' web views
// need (shared GL contexts; no sandbox when the tests run as root), and the Qt main-thread
// hand-off of the client.
#pragma once
#include "QtMainThread.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <unistd.h>

namespace mainformtest {

// The application goes before the process ends: the web engine shuts down with it. Left to
// the end of the process, the engine's threads can hold the exit up.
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

inline QApplication& App()
{
    static int argc = 1;
    static char name[] = "main_form_test";
    static char* argv[] = { name, nullptr };
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (::geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        auto* a = new QApplication(argc, argv);
        platform::InstallQtMainThread();
        ::testing::AddGlobalTestEnvironment(new TApplicationEnd);
        return a;
    }();
    return *app;
}

} // namespace mainformtest

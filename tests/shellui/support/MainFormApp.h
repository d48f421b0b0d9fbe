// The application of the main-window tests: offscreen, with what the browser tabs' web views
// need (shared GL contexts; no sandbox when the tests run as root), and the Qt main-thread
// hand-off of the client.
#pragma once
#include "QtMainThread.h"
#include "UiTestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <unistd.h>

namespace mainformtest {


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
        ::testing::AddGlobalTestEnvironment(new uitest::TApplicationEnd);
        return a;
    }();
    return *app;
}

} // namespace mainformtest

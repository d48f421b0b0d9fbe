// A call of the program's automation object over the test's private bus, as the whole-program
// tests make it. Include before the X headers, whose macros clash with Qt's names.
#pragma once

#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/PrivateBus.h"

#include "ui/shell/AutomationServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <string>

namespace programrun {

// A method of the program's automation object with one text argument; "" or the error.
inline std::string CallAutomation(PrivateBus& bus, const char* method, const QString& argument)
{
    const QString name = QStringLiteral("automation-caller");
    QDBusConnection caller = bus.Connect(name);
    if (!caller.isConnected())
        return "no connection to the private bus";
    QDBusMessage call = QDBusMessage::createMethodCall(talvane::shell::kAutomationService, talvane::shell::kAutomationPath,
        talvane::shell::kAutomationInterface, QString::fromLatin1(method));
    call.setArguments({ argument });
    QDBusPendingCall pending = caller.asyncCall(call, 10000);
    if (!uitest::PumpUntil([&] { return pending.isFinished(); }, 15000))
        return "no answer";
    std::string error = pending.isError() ? pending.error().message().toStdString() : std::string();
    QDBusConnection::disconnectFromBus(name);
    return error;
}

} // namespace programrun

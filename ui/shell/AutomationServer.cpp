#include "ui/shell/AutomationServer.h"

#include "platform/Log.h"

#include <QDBusConnectionInterface>

#include <exception>

namespace talvane::shell {

TAutomationServer::TAutomationServer(TAutomationRules& rules, QObject* parent) : QObject(parent), rules_(rules) {}

TAutomationServer::~TAutomationServer()
{
    if (registered_) {
        bus_.unregisterObject(kAutomationPath);
        bus_.unregisterService(kAutomationService);
    }
}

bool TAutomationServer::Register(QDBusConnection bus)
{
    bus_ = bus;
    if (!bus_.isConnected()) {
        platform::Log(platform::LogLevel::Info, "automation", "no session bus: the automation object is not offered");
        return false;
    }
    if (!bus_.registerService(kAutomationService)) {
        platform::Log(platform::LogLevel::Warning, "automation",
            "cannot take " + std::string(kAutomationService) + ": " + bus_.lastError().message().toStdString());
        return false;
    }
    if (!bus_.registerObject(kAutomationPath, this, QDBusConnection::ExportScriptableSlots)) {
        bus_.unregisterService(kAutomationService);
        platform::Log(platform::LogLevel::Warning, "automation", "cannot register the automation object");
        return false;
    }
    registered_ = true;
    platform::Log(platform::LogLevel::Info, "automation", std::string("offered on the bus as ") + kAutomationService);
    return true;
}

template <typename F> void TAutomationServer::Answer(const char* method, F&& call)
{
    try {
        call();
    } catch (const TAutomationError& e) {
        // A refusal the rules chose: the caller hears why, nothing went wrong here.
        if (calledFromDBus())
            sendErrorReply(kAutomationRefused, QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "automation", std::string(method) + " failed: " + e.what());
        if (calledFromDBus())
            sendErrorReply(kAutomationFailed, QString::fromStdString(e.what()));
    }
}

void TAutomationServer::OpenTalkingForm(const QString& loginName)
{
    Answer("OpenTalkingForm", [&] { rules_.OpenTalking(loginName.toStdString()); });
}

void TAutomationServer::AddFace(const QString& fileName)
{
    Answer("AddFace", [&] { rules_.AddFace(fileName.toStdString()); });
}

void TAutomationServer::ActiveMainForm()
{
    Answer("ActiveMainForm", [&] { rules_.ActiveMainForm(); });
}

} // namespace talvane::shell

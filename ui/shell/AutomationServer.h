// The automation object on the desktop's session bus: other programs of the user open a
// conversation, add a face or bring the main window forward.
//
//   service    org.ostrelo.Messenger
//   object     /org/ostrelo/Automation
//   interface  org.ostrelo.Automation1
//     OpenTalkingForm(s loginName)
//     AddFace(s fileName)
//     ActiveMainForm()
//
// A refused call answers with the error org.ostrelo.Automation1.Error.Refused whose message is
// the language file's text ("您还未登录,请先登录至服务器!", "对不起，不可以和自己对话!"); any other
// failure with org.ostrelo.Automation1.Error.Failed and its text. Calls run on the main thread
// between other events. Main thread.
#pragma once
#include "ui/shell/logic/AutomationRules.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>

namespace talvane::shell {

inline constexpr const char* kAutomationService = "org.ostrelo.Messenger";
inline constexpr const char* kAutomationPath = "/org/ostrelo/Automation";
inline constexpr const char* kAutomationInterface = "org.ostrelo.Automation1";
inline constexpr const char* kAutomationRefused = "org.ostrelo.Automation1.Error.Refused";
inline constexpr const char* kAutomationFailed = "org.ostrelo.Automation1.Error.Failed";

class TAutomationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.ostrelo.Automation1")
public:
    explicit TAutomationServer(TAutomationRules& rules, QObject* parent = nullptr);
    ~TAutomationServer() override;
    // Takes the service name and registers the object; false (and logged) when the bus is
    // missing or another program holds the name.
    bool Register(QDBusConnection bus = QDBusConnection::sessionBus());

public Q_SLOTS:
    Q_SCRIPTABLE void OpenTalkingForm(const QString& loginName);
    Q_SCRIPTABLE void AddFace(const QString& fileName);
    Q_SCRIPTABLE void ActiveMainForm();

private:
    template <typename F> void Answer(const char* method, F&& call);
    TAutomationRules& rules_;
    QDBusConnection bus_ { QString() };
    bool registered_ = false;
};

} // namespace talvane::shell

// Suspend, resume and shut-down from logind (org.freedesktop.login1 on the system bus), in
// place of WM_POWERBROADCAST and WM_QUERYENDSESSION. While it watches it holds a "delay"
// inhibitor lock, so the machine waits (logind bounds the wait) until the program has
// logged out before it sleeps; the lock is taken again after each wake.
//
// Main thread. Without logind (no system bus, a container) Watching() is false and nothing
// is ever reported.
#pragma once
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <functional>
#include <string>

namespace talvane::shell {

class TLogindWatcher : public QObject {
    Q_OBJECT
public:
    explicit TLogindWatcher(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~TLogindWatcher() override;

    bool Watching() const { return watching_; }
    bool HoldsDelayLock() const { return lock_.isValid(); }
    // Why the last delay lock was refused (empty when it was granted).
    const std::string& LastError() const { return lastError_; }

    std::function<void()> OnSuspending;
    std::function<void()> OnResumed;
    std::function<void()> OnShuttingDown;

private slots:
    void PrepareForSleep(bool start);
    void PrepareForShutdown(bool start);

private:
    void TakeDelayLock();
    void ReleaseDelayLock();

    QDBusConnection bus_;
    QDBusUnixFileDescriptor lock_;
    bool watching_ = false;
    std::string lastError_;
};

} // namespace talvane::shell

/*
 * Holds a logind delay lock and turns the signals for sleep and shut-down into callbacks, so that
 * the owner can finish its work first. The lock is a file descriptor, taken at construction and
 * again after a resume. It is given up as soon as the callback for sleep or shut-down returns.
 */
#include "ui/shell/LogindWatcher.h"

#include <QDBusMessage>
#include <QDBusReply>

namespace talvane::shell {
namespace {

const char kService[] = "org.freedesktop.login1";
const char kPath[] = "/org/freedesktop/login1";
const char kManager[] = "org.freedesktop.login1.Manager";

} // namespace

TLogindWatcher::TLogindWatcher(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(bus)
{
    if (!bus_.isConnected())
        return;
    bool sleep = bus_.connect(kService, kPath, kManager, "PrepareForSleep", this, SLOT(PrepareForSleep(bool)));
    bool shutdown = bus_.connect(kService, kPath, kManager, "PrepareForShutdown", this, SLOT(PrepareForShutdown(bool)));
    // Both subscriptions must succeed; otherwise no lock is taken at construction.
    watching_ = sleep && shutdown;
    if (watching_)
        TakeDelayLock();
}

TLogindWatcher::~TLogindWatcher()
{
    ReleaseDelayLock();
}

void TLogindWatcher::TakeDelayLock()
{
    if (lock_.isValid())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, "Inhibit");
    call << QString("sleep:shutdown") << QString("Ostrelo") << QString("Logging out before the machine sleeps")
         << QString("delay");
    // Blocks the calling thread for at most 2 seconds. On failure lock_ stays invalid, so the next
    // resume tries again.
    QDBusReply<QDBusUnixFileDescriptor> reply = bus_.call(call, QDBus::Block, 2000);
    if (reply.isValid())
        lock_ = reply.value();
    else
        lastError_ = reply.error().message().toStdString();
}

void TLogindWatcher::ReleaseDelayLock()
{
    // Closing our copy of the descriptor is what lets logind go on.
    lock_ = QDBusUnixFileDescriptor();
}

void TLogindWatcher::PrepareForSleep(bool start)
{
    if (start) {
        if (OnSuspending)
            OnSuspending();
        // The callback must finish its work before returning, since logind may continue once the
        // lock is closed.
        ReleaseDelayLock();
    } else {
        TakeDelayLock();
        if (OnResumed)
            OnResumed();
    }
}

void TLogindWatcher::PrepareForShutdown(bool start)
{
    if (!start)
        return;   // a shut-down called off
    if (OnShuttingDown)
        OnShuttingDown();
    ReleaseDelayLock();
}

} // namespace talvane::shell

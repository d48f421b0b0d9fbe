/*
 * Opens, finds and closes the account windows, and holds the hooks through which they reach the
 * main window and the client. For each kind of window one QPointer remembers the open instance: a
 * Show function returns that one if it exists, and otherwise creates, places and shows a new one.
 * The windows free themselves on close, which empties the pointer and lets the next call build a
 * fresh window.
 */
#include "ui/windows/account/AccountWindows.h"

#include "core/session/TalvaneClient.h"
#include "ui/windows/account/AboutFrm.h"
#include "ui/windows/account/AutoUpdateFrm.h"
#include "ui/windows/account/ChangePassFrm.h"
#include "ui/windows/account/FindPasswordFrm.h"
#include "ui/windows/account/Pop3ServerFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QPointer>

namespace talvane::windows {

namespace {

// These do not own the windows. A non-null pointer means the window object still exists, which is
// what the Show functions test.
QPointer<TChangePassForm> g_changePassForm;
QPointer<TPop3ServerForm> g_pop3ServerForm;
QPointer<TFindPasswordForm> g_findPasswordForm;
QPointer<TAutoUpdateForm> g_autoUpdateForm;
QPointer<TAboutForm> g_aboutForm;

// May be null when the hook is unset; the dialog is then created without a parent.
QWidget* AccountOwner()
{
    const auto& main = AccountWindowsHost().MainWindow;
    return main ? main() : nullptr;
}

// Centred in the work area.
void CentreAccountWindow(QWidget& w)
{
    const QRect work = MessageWindowsWorkArea();
    // Half of the free space goes on either side: a 400 wide window in a work area 1000 wide
    // starting at 0 lands at x 300. A window larger than the area gets a negative offset.
    w.move(work.left() + (work.width() - w.width()) / 2, work.top() + (work.height() - w.height()) / 2);
}

template <class TForm>
TForm* BringUpAccountForm(TForm* form)
{
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

// Deleting null does nothing and the QPointer clears itself, so closing a window that is not open,
// or closing twice, is harmless.
template <class TForm>
void CloseAccountForm(QPointer<TForm>& form)
{
    // Deleted at once: a window asked to close may refuse (a running wait or download).
    delete form.data();
}

} // namespace

// Created on the first call and handed out by reference, so hooks assigned through it are seen by
// later callers.
TAccountWindowsHost& AccountWindowsHost()
{
    static TAccountWindowsHost host;
    return host;
}

TTalvaneClient* AccountClient()
{
    const auto& get = AccountWindowsHost().Client;
    return get ? get() : nullptr;
}

std::string AccountMainText(const std::string& key, const std::string& fallback)
{
    return WindowText(MainLanguageFile(), "TMainForm", key, fallback);
}

TChangePassForm* ShowChangePassForm()
{
    if (g_changePassForm)
        return BringUpAccountForm(g_changePassForm.data());
    g_changePassForm = new TChangePassForm(AccountOwner());
    CentreAccountWindow(*g_changePassForm);
    // open() makes the dialog window-modal and returns at once, so the caller goes on while the
    // window is up.
    g_changePassForm->open();
    return g_changePassForm;
}

TChangePassForm* ChangePassForm() { return g_changePassForm; }

TPop3ServerForm* ShowPop3ServerForm(QWidget* owner, std::function<void()> saved)
{
    // With the window already open, owner and saved are not used; the callback given at its
    // creation stays in force.
    if (g_pop3ServerForm)
        return BringUpAccountForm(g_pop3ServerForm.data());
    QWidget* over = owner ? owner : AccountOwner();
    g_pop3ServerForm = new TPop3ServerForm(over);
    g_pop3ServerForm->OnSaved = std::move(saved);
    // Centred on its owner.
    if (over && over->isVisible()) {
        // The frame geometry includes the title bar and borders. An owner at x 100, 800 wide, puts
        // a 400 wide window at x 300.
        const QRect o = over->frameGeometry();
        g_pop3ServerForm->move(o.left() + (o.width() - g_pop3ServerForm->width()) / 2,
            o.top() + (o.height() - g_pop3ServerForm->height()) / 2);
    } else {
        CentreAccountWindow(*g_pop3ServerForm);
    }
    g_pop3ServerForm->open();
    return g_pop3ServerForm;
}

TPop3ServerForm* Pop3ServerForm() { return g_pop3ServerForm; }

TFindPasswordForm* ShowFindPasswordForm()
{
    if (g_findPasswordForm)
        return BringUpAccountForm(g_findPasswordForm.data());
    // Created without an owner and shown with show(), so it blocks no other window.
    g_findPasswordForm = new TFindPasswordForm();
    CentreAccountWindow(*g_findPasswordForm);
    g_findPasswordForm->show();
    return g_findPasswordForm;
}

TFindPasswordForm* FindPasswordForm() { return g_findPasswordForm; }

TAutoUpdateForm* ShowAutoUpdate(const std::string& url)
{
    // The running window is returned as it is: it is not raised, and the new url is not taken up.
    if (g_autoUpdateForm)
        return g_autoUpdateForm;
    g_autoUpdateForm = new TAutoUpdateForm(url);
    CentreAccountWindow(*g_autoUpdateForm);
    g_autoUpdateForm->show();
    return g_autoUpdateForm;
}

TAutoUpdateForm* AutoUpdateForm() { return g_autoUpdateForm; }

TAboutForm* ShowAboutForm()
{
    if (g_aboutForm)
        return BringUpAccountForm(g_aboutForm.data());
    g_aboutForm = new TAboutForm(AccountOwner());
    CentreAccountWindow(*g_aboutForm);
    g_aboutForm->open();
    return g_aboutForm;
}

TAboutForm* AboutForm() { return g_aboutForm; }

void CloseSessionAccountWindows()
{
    CloseAccountForm(g_changePassForm);
    CloseAccountForm(g_pop3ServerForm);
}

// Also covers the windows that outlast a logout: password recovery, update and about box.
void CloseAllAccountWindows()
{
    CloseSessionAccountWindows();
    CloseAccountForm(g_findPasswordForm);
    CloseAccountForm(g_autoUpdateForm);
    CloseAccountForm(g_aboutForm);
}

} // namespace talvane::windows

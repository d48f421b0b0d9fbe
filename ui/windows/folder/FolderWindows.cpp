/*
 * Keeps the book of folder offers and their receive windows, and does what concerns the folder
 * windows together: skin, texts, closing at logout. An arriving offer goes through
 * FolderOfferArrived, where the book admits it, finds it already open or refuses it; an admitted
 * one gets a window and an entry in the shared Offers(). The window's destructor reports back
 * through ReceiveFolderFormClosed, which frees its place in the book. This state belongs to one
 * client at a time and is emptied when another client brings an offer or CloseAllFolderWindows
 * runs.
 */
#include "ui/windows/folder/FolderWindows.h"

#include "core/files/TalvaneClientFiles.h"
#include "core/contacts/TalvaneLists.h"
#include "core/files/TalvaneFolderTransmitter.h"
#include "core/session/TalvaneClient.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneMultiLanguage.h"
#include "ui/windows/folder/FolderPrompts.h"
#include "ui/windows/folder/ReceiveFolderRequestFrm.h"
#include "ui/windows/folder/SendFolderFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QApplication>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <optional>

namespace talvane::windows {

namespace {

// The open receive windows, oldest first, each with the offer it opened for (the window
// forgets its offer when the sender withdraws it; the book keeps it until it closes).
struct TOpenOffer {
    // Own copies of the offer's id and sender: Book.Closed needs them after the window has cleared
    // its offer.
    uint32_t FolderId = 0;
    std::string Sender;
    // Turns null by itself when the window is destroyed, so it is tested before use.
    QPointer<TReceiveFolderRequestForm> Form;
};
struct TFolderOffers {
    TFolderOfferWindows Book;
    std::vector<TOpenOffer> Open;
    // Only compared by address, to notice that another session has begun.
    TTalvaneClient* Client = nullptr;
};

TFolderOffers& Offers()
{
    static TFolderOffers offers;
    return offers;
}

void OpenReceiveWindow(TTalvaneClient& client, const TFolderOffer& offer)
{
    QWidget* owner = FolderWindowsHost().MainWindow ? FolderWindowsHost().MainWindow() : nullptr;
    // The newest window still alive, searched from the back; empty when there is none. It has to
    // be found before the new form joins the list, or the cascade would start from the new form
    // itself.
    std::optional<TFolderRect> last;
    for (auto it = Offers().Open.rbegin(); it != Offers().Open.rend(); ++it)
        if (it->Form) {
            last = TFolderRect { it->Form->x(), it->Form->y(), it->Form->width(), it->Form->height() };
            break;
        }
    auto* form = new TReceiveFolderRequestForm(client, offer, owner);
    Offers().Open.push_back({ offer.FolderId, offer.Sender, form });
    // Each offer its own window, 20 pixels right of and below the newest.
    const TFolderRect r = CascadeFolderWindow(last, form->width(), form->height(), FolderWorkArea());
    form->move(r.Left, r.Top);
    form->show();
    form->raise();
    form->activateWindow();
}

} // namespace

TFolderWindowsHost& FolderWindowsHost()
{
    static TFolderWindowsHost host;
    return host;
}

std::string FolderText(const char* section, const std::string& key)
{
    return ui::UnescapeLanguageText(WindowText(MainLanguageFile(), section, key, key));
}

// The prompts' keys are spelled out here because those classes offer no TextKeys of their own.
// TFolderRetryBox has no entry: its text arrives formatted and its caption key, StrHit, is among
// the receive window's keys.
std::vector<std::pair<std::string, std::vector<std::string>>> FolderTextKeys()
{
    return {
        { "TSendFolderForm", TSendFolderForm::TextKeys() },
        { "TReceiveFolderRequestForm", TReceiveFolderRequestForm::TextKeys() },
        { "TConfirmCannotLoadFileForm", { "ConfirmCannotLoadFileFormCaption", "Label1.Caption", "Label2.Caption" } },
        { "TConfirmReplaceFileForm", { "ConfirmReplaceFileFormCaption", "Label1.Caption", "Label2.Caption" } },
        { "TProcessingForm", { "Panel1.Caption" } },
    };
}

TSendFolderForm* ShowSendFolderForm(TTalvaneClient& client, const std::vector<std::string>& logins)
{
    QWidget* owner = FolderWindowsHost().MainWindow ? FolderWindowsHost().MainWindow() : nullptr;
    auto* form = new TSendFolderForm(client, owner);
    form->SetRecipients(logins);
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

void FolderOfferArrived(TTalvaneClient& client, TFolderOffer offer)
{
    auto& o = Offers();
    // A new login's offers do not count the old session's windows (those close at logout).
    if (o.Client != &client) {
        o.Book.Clear();
        o.Open.clear();
        o.Client = &client;
    }
    // The book decides by id and sender together. Whatever it admits must end in an entry with the
    // same pair, because that entry is what later releases the place.
    switch (o.Book.Admit(offer.FolderId, offer.Sender)) {
    case TFolderOfferWindows::TAdmit::Show:
        OpenReceiveWindow(client, offer);
        return;
    case TFolderOfferWindows::TAdmit::AlreadyOpen:
        for (const TOpenOffer& open : o.Open)
            if (open.Form && open.FolderId == offer.FolderId && SameText(open.Sender, offer.Sender)) {
                open.Form->raise();
                open.Form->activateWindow();
            }
        return;
    case TFolderOfferWindows::TAdmit::Refuse:
        platform::Log(platform::LogLevel::Warning, "folder", "too many folder offers open: refused " + std::to_string(offer.FolderId));
        // A refusal that throws is only logged; the offer gets no window either way.
        try {
            client.Files().Folders().Refuse(offer.FolderId, offer.Sender);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "folder", std::string("refusing a folder offer: ") + e.what());
        }
        return;
    }
}

// Compares with the window's own offer, not with the copy in the list: a window whose transfer has
// ended holds id 0 and no sender, so a late withdrawal passes it by and leaves its final state
// text alone.
void FolderOfferWithdrawn(TTalvaneClient& client, uint32_t folderId, const std::string& sender)
{
    auto& o = Offers();
    if (o.Client != &client)
        return;
    // The first window of that offer that still holds it.
    for (const TOpenOffer& open : o.Open)
        if (open.Form && open.Form->Offer().FolderId == folderId && SameText(open.Form->Offer().Sender, sender)) {
            open.Form->SendFolderCanceled();
            return;
        }
}

std::vector<TReceiveFolderRequestForm*> ReceiveFolderForms()
{
    std::vector<TReceiveFolderRequestForm*> out;
    for (const TOpenOffer& open : Offers().Open)
        if (open.Form)
            out.push_back(open.Form);
    return out;
}

size_t OpenFolderOffers() { return Offers().Book.Count(); }

// Called from the window's destructor, while the QPointer still equals form. Entries whose window
// has already gone are swept out in the same pass, each releasing its place in the book.
void ReceiveFolderFormClosed(TReceiveFolderRequestForm* form)
{
    auto& o = Offers();
    for (auto it = o.Open.begin(); it != o.Open.end();) {
        if (it->Form == form || !it->Form) {
            o.Book.Closed(it->FolderId, it->Sender);
            it = o.Open.erase(it);
        } else {
            ++it;
        }
    }
}

void CloseAllFolderWindows()
{
    auto& o = Offers();
    // The list is taken out first: deleting a window calls ReceiveFolderFormClosed, which would
    // otherwise erase entries from the vector being walked. It now finds an empty list and does
    // nothing.
    const std::vector<TOpenOffer> open = std::move(o.Open);
    o.Open.clear();
    o.Book.Clear();
    o.Client = nullptr;
    // Prompts go before the windows they were opened on, while those owners still exist.
    for (TFolderPromptForm* p : OpenFolderPrompts())
        delete p;
    for (const TOpenOffer& entry : open) {
        QPointer<TReceiveFolderRequestForm> form = entry.Form;
        if (!form)
            continue;
        form->CloseQuietly();
        // Gone now, not later: its transfer belongs to the session that is ending.
        delete form.data();
    }
    // SendFolderForms returns its vector by value, so the loop walks a snapshot that the deletions
    // do not touch.
    for (TSendFolderForm* f : SendFolderForms())
        delete f;
}

void ApplyFolderWindowsSkinColor(ui::TColor color)
{
    for (TSendFolderForm* f : SendFolderForms())
        f->ApplySkinColor(color);
    for (TReceiveFolderRequestForm* r : ReceiveFolderForms())
        r->ApplySkinColor(color);
}

void SetFolderWindowsSkinName(const std::string& skinName)
{
    // Caught for each window separately, so that one failing to load the skin does not keep the
    // others from getting it.
    auto set = [&](ui::TTalvaneSkinForm& f) {
        try {
            f.SetSkinName(skinName);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "folder", std::string("skin kept: ") + e.what());
        }
    };
    for (TSendFolderForm* f : SendFolderForms())
        set(*f);
    for (TReceiveFolderRequestForm* r : ReceiveFolderForms())
        set(*r);
}

TFolderRect FolderWorkArea()
{
    const QRect a = MessageWindowsWorkArea();
    return { a.x(), a.y(), a.width(), a.height() };
}

QProgressBar* FolderGauge(const char* name, QWidget* parent)
{
    auto* g = new QProgressBar(parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setTextVisible(false);
    g->setFixedHeight(14);
    g->setRange(0, 100);
    g->setValue(0);
    return g;
}

// The range comes first: QProgressBar ignores a value outside its current range, so a position of
// 150 would be lost while the maximum is still 100.
void SetFolderGauge(QProgressBar* gauge, const TGaugeValue& value)
{
    gauge->setRange(0, value.Max);
    gauge->setValue(value.Position);
}

} // namespace talvane::windows

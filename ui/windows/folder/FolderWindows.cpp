#include "ui/windows/folder/FolderWindows.h"

#include "core/files/TalvaneClientFiles.h"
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

namespace talvane::windows {

namespace {

struct TFolderOffers {
    TFolderOfferQueue Queue;
    QPointer<TReceiveFolderRequestForm> Shown;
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
    auto* form = new TReceiveFolderRequestForm(client, offer, owner);
    Offers().Shown = form;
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
    // Offers of another client (a new login) do not wait behind this one's.
    if (o.Client != &client) {
        o.Queue.Clear();
        o.Client = &client;
    }
    if (!o.Shown && o.Queue.Showing())
        o.Queue.ShownClosed();
    const TFolderOffer copy = offer;
    switch (o.Queue.Push(std::move(offer))) {
    case TFolderOfferQueue::TPush::ShowNow:
        OpenReceiveWindow(client, copy);
        return;
    case TFolderOfferQueue::TPush::Queued:
        platform::Log(platform::LogLevel::Info, "folder", "folder offer " + std::to_string(copy.FolderId) + " waits");
        return;
    case TFolderOfferQueue::TPush::Refuse:
        platform::Log(platform::LogLevel::Warning, "folder", "too many folder offers waiting: refused " + std::to_string(copy.FolderId));
        try {
            client.Files().Folders().Refuse(copy.FolderId, copy.Sender);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "folder", std::string("refusing a folder offer: ") + e.what());
        }
        return;
    }
}

void FolderOfferWithdrawn(TTalvaneClient& client, uint32_t folderId, const std::string& sender)
{
    auto& o = Offers();
    if (o.Client != &client)
        return;
    if (o.Queue.Withdraw(folderId, sender) == TFolderOfferQueue::TWithdraw::Shown && o.Shown)
        o.Shown->SendFolderCanceled();
}

TReceiveFolderRequestForm* ShownReceiveFolderForm() { return Offers().Shown; }

const TFolderOfferQueue& FolderOffers() { return Offers().Queue; }

void ReceiveFolderFormClosed(TReceiveFolderRequestForm* form)
{
    auto& o = Offers();
    if (o.Shown && o.Shown != form)
        return;
    o.Shown = nullptr;
    auto next = o.Queue.ShownClosed();
    if (!next || !o.Client)
        return;
    // The next offer opens once the closing window is gone.
    TTalvaneClient* client = o.Client;
    TFolderOffer offer = *next;
    QTimer::singleShot(0, qApp, [client, offer] {
        auto& offers = Offers();
        if (offers.Client != client || offers.Shown || !offers.Queue.Shown() || offers.Queue.Shown()->FolderId != offer.FolderId)
            return;
        OpenReceiveWindow(*client, offer);
    });
}

void CloseAllFolderWindows()
{
    auto& o = Offers();
    o.Queue.Clear();
    o.Client = nullptr;
    for (TFolderPromptForm* p : OpenFolderPrompts())
        delete p;
    if (o.Shown) {
        QPointer<TReceiveFolderRequestForm> form = o.Shown;
        o.Shown = nullptr;
        form->CloseQuietly();
        // Gone now, not later: its transfer belongs to the session that is ending.
        delete form.data();
    }
    for (TSendFolderForm* f : SendFolderForms())
        delete f;
}

void ApplyFolderWindowsSkinColor(ui::TColor color)
{
    for (TSendFolderForm* f : SendFolderForms())
        f->ApplySkinColor(color);
    if (auto* r = ShownReceiveFolderForm())
        r->ApplySkinColor(color);
}

void SetFolderWindowsSkinName(const std::string& skinName)
{
    auto set = [&](ui::TTalvaneSkinForm& f) {
        try {
            f.SetSkinName(skinName);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "folder", std::string("skin kept: ") + e.what());
        }
    };
    for (TSendFolderForm* f : SendFolderForms())
        set(*f);
    if (auto* r = ShownReceiveFolderForm())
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

void SetFolderGauge(QProgressBar* gauge, const TGaugeValue& value)
{
    gauge->setRange(0, value.Max);
    gauge->setValue(value.Position);
}

} // namespace talvane::windows

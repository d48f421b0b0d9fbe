// The chat window with the server's advertisement beside its tool bar, in both skins. The
// page comes from a small web server of the page's own on the loopback address.
#include "tools/gallery/Gallery.h"
#include "core/session/ClientStateForTests.h"

#include "ui/conversation/ChatAdPane.h"
#include "ui/conversation/StandaloneChatHost.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/TalkingFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/teams/TalvaneClientServices.h"
#include "ui/controls/TalvaneRichEdit.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

using namespace talvane;
using namespace talvane::conversation;

namespace {

// Answers every request with the one page, then closes.
class TAdServer : public QTcpServer {
public:
    // Listening starts last, after the handler is connected, so a connection finds its reader in
    // place.
    TAdServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied until
            // it gives null.
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    // The page is turned into UTF-8 before its size is taken, because
                    // Content-Length counts bytes: the four characters 新品上市 alone make 12.
                    const QByteArray page = QStringLiteral(
                        "<html><body style='margin:0;background:linear-gradient(#ffe9a8,#f6b73c);font:12px sans-serif;"
                        "text-align:center'><div style='padding-top:5px;color:#7a3b00;font-weight:bold'>新品上市 · 立即了解</div>"
                        "</body></html>")
                                                .toUtf8();
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                             "Content-Length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page);
                    // Qt closes the socket after the written bytes have gone out, so the page is
                    // not cut short.
                    s->disconnectFromHost();
                });
                // Deleted later rather than at once, since the socket is still inside its own
                // signal here.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system choose a free port; the page reads it back through serverPort()
        // for the address.
        listen(QHostAddress::LocalHost, 0);
    }
};

} // namespace

TALVANE_GALLERY_PAGE(TTalkingFormAdvertisement)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    // Declared before the client and the host, so it is destroyed after them and can answer as
    // long as they live.
    TAdServer server;
    TTalvaneClient client;
    TClientStateForTests::SetLoginName(client, "10001");
    // The advertisement's settings are written before the host and the windows are made over this
    // client.
    client.Services().TalkingFormAdEnabled = true;
    client.Services().TalkingFormAdURL = "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/talk.html";
    client.Services().TalkingFormAdWidth = 120;
    TStandaloneChatHost host(client);
    for (const QString& skin : gallery.Skins()) {
        TTalkingForm* form = OpenTalkingForm("10002", true);
        if (!form)
            return;
        form->SetSkinName(skin.toStdString());
        form->resize(720, 480);
        // The server lives in this same thread, so it can answer the window's request while events
        // are pumped here.
        gallery::PumpUntil([form] { return form->IsViewReady() && form->AdPane()->Loaded(); }, 30000);
        form->RichEdInputer->setPlainText(QStringLiteral("工具栏旁边是服务器的广告"));
        gallery::PumpFor(1500);   // the engine paints its frame
        gallery.SaveWindow(*form, QStringLiteral("TTalkingForm-%1-advertisement").arg(skin));
        CloseAllTalkingForms();
        gallery::Settle();
    }
}

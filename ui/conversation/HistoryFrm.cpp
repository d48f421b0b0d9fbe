#include "ui/conversation/HistoryFrm.h"

#include "ui/conversation/ChatView.h"
#include "ui/conversation/TalkingFrm.h"
#include "ui/windows/messages/MessagesManagerFrm.h"

#include "platform/Log.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "store/history/TalvaneDBHistory.h"
#include "ui/controls/TalvaneMultiLanguage.h"
#include "core/users/TalvaneClientUsers.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace talvane::conversation {

THistoryForm::THistoryForm(TTalkingForm& talkingForm)
    // Placed by its chat window under its frame; no window manager keeps it, so it is never a
    // taskbar entry of its own (a transient tool window is, once its chat window's native
    // window has been replaced for the web view).
    : QWidget(&talkingForm, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint),
      talkingForm_(talkingForm)
{
    setObjectName(QStringLiteral("HistoryForm"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_StyledBackground);   // the border and white of its style sheet
    setStyleSheet(QStringLiteral("QWidget#HistoryForm { border: 1px solid #7F9DB9; background: white; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 2);
    layout->setSpacing(0);
    auto* top = new QWidget(this);
    top->setFixedHeight(22);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    btMore = new QToolButton(top);
    btMore->setObjectName(QStringLiteral("btMore"));
    btMore->setAutoRaise(true);
    btMore->setText(QStringLiteral("更多记录..."));
    row->addWidget(btMore);
    row->addStretch(1);
    layout->addWidget(top);
    WebBrowser = new TChatView(this);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    layout->addWidget(WebBrowser, 1);

    ui::TTalvaneMultiLanguage translator(this);
    translator.LoadLanguage(talkingForm_.Host().LanguageFile());

    // Links in the pane do nothing; the button opens the whole history in the message manager.
    WebBrowser->OnLink = [](const QUrl&) {};
    connect(btMore, &QToolButton::clicked, this, [this] {
        windows::TMessagesManagerForm* manager = windows::ShowMessagesManager();
        talkingForm_.IsTeam() ? manager->SelectTeam(talkingForm_.TeamID()) : manager->SelectUser(talkingForm_.LoginName());
    });
    WebBrowser->OnReady = [this] { Loaded(); };
    WebBrowser->LoadSkeleton();
}

THistoryForm::~THistoryForm() = default;

void THistoryForm::Loaded()
{
    shownRows_ = 0;
    IChatHost* host = &talkingForm_.Host();
    history::TTalvaneDBHistory* history = host->History();
    if (!history || !history->Active())
        return;
    try {
        TTalvaneClient& client = host->Client();
        auto rows = history->GetMessages(talkingForm_.IsTeam() ? talkingForm_.TeamID() : history::kHistoryUserMessage,
            client.Session().LoginName(), 1, 1, kRows, history::kHistoryAllTime, talkingForm_.IsTeam() ? std::string() : talkingForm_.LoginName());
        // The history comes newest first; the pane reads oldest to newest and lands on the newest.
        for (auto it = rows.Items.rbegin(); it != rows.Items.rend(); ++it) {
            std::string name = it->Sender;
            if (TTalvaneUser* user = client.Users().FindUser(it->Sender); user && !user->GetShowName().empty())
                name = user->GetShowName();
            talkingForm_.AppendMessageHtml(*WebBrowser, it->Sender, false, false, false, it->SendDateTime, it->Message,
                it->Font, name);
            ++shownRows_;
        }
        WebBrowser->Run("window.scrollTo(0,document.body.scrollHeight);");
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "chat", std::string("history pane left empty: ") + e.what());
    }
}

} // namespace talvane::conversation

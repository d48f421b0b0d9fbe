// The chat windows' test fixture: two real clients on the loopback messaging server, each with
// its own host and chat windows, and helpers that read what a view shows. Shared by the chat
// window's test files.
#pragma once
#include "core/files/TalvaneClientFiles.h"
#include "core/net/Wmd5.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/session/ClientStateForTests.h"
#include "tests/support/ChatTestClient.h"
#include "core/files/PtoPFileTransmitter.h"
#include "tests/ui/conversation/support/ChatUiSupport.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include "ui/conversation/logic/ChatBlocks.h"
#include "ui/conversation/ChatAdPane.h"
#include "tests/support/HttpTestServer.h"
#include "core/teams/TalvaneClientServices.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/conversation/ChatView.h"
#include "ui/conversation/HistoryFrm.h"
#include "ui/conversation/MissionTexts.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/conversation/StandaloneChatHost.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/WaitingFaces.h"
#include "ui/conversation/TalkingFrm.h"
#include "ui/conversation/VideoFrm.h"
#include "core/talks/TalvaneClientTalks.h"

#include "platform/IniFile.h"
#include "platform/Log.h"
#include "store/history/TalvaneDBHistory.h"
#include "ui/controls/TalvaneContacterListView.h"
#include "core/teams/TalvaneTeams.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"
#include "ui/controls/TalvaneRichEdit.h"
#include "ui/controls/TalvaneUserCard.h"
#include "platform/Tick.h"
#include "core/users/TalvaneClientUsers.h"

#include <QMovie>
#include <QMimeData>
#include <QDropEvent>
#include <QStackedWidget>
#include <QAction>
#include <filesystem>
#include <QFontDialog>
#include <QLabel>
#include <QPointer>
#include <QWebEnginePage>
#include "core/talks/AudioTransmitter.h"
#include "core/talks/MediaLibrary.h"
#include "core/talks/VideoTransmitter.h"
#include "core/talks/ClientMedia.h"
#include "platform/SyntheticMedia.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneTrackBar.h"
#include <QDate>
#include <QImage>
#include <QMenu>
#include <QPrinter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace talvane;
using namespace talvane::conversation;

namespace {

// The message bodies a view shows, in order (each block's second DIV).
inline std::vector<std::string> ShownBodies(TChatView& view)
{
    // A block counts only with exactly two DIVs inside it at any depth, so rules are skipped, and
    // so is a body that holds a DIV of its own. Bodies are joined by newlines, which means a body
    // of two lines comes back as two entries.
    const QVariant v = chatui::Evaluate(view, R"JS((function(){var out=[];var bs=document.body.children;
        for(var i=0;i<bs.length;i++){var d=bs[i].getElementsByTagName('div');
        if(d.length==2)out.push(d[1].innerText.trim());}return out.join('\n');})())JS");
    std::vector<std::string> bodies;
    const std::string all = v.toString().toStdString();
    // Without this an empty page would yield one empty body. A single block with an empty body
    // gives an empty list too.
    if (all.empty())
        return bodies;
    size_t from = 0, at;
    while ((at = all.find('\n', from)) != std::string::npos) {
        bodies.push_back(all.substr(from, at - from));
        from = at + 1;
    }
    // The last body has no newline after it: for "a\nb" the loop takes "a" and leaves from at 2,
    // and this adds "b".
    bodies.push_back(all.substr(from));
    return bodies;
}

// The header colours of the message blocks, in order.
inline std::string HeaderColours(TChatView& view)
{
    // A block without exactly two DIVs gives "rule" instead of being skipped, so the list keeps
    // the position of separators between messages.
    return chatui::Evaluate(view, R"JS((function(){var out=[];var bs=document.body.children;
        for(var i=0;i<bs.length;i++){var d=bs[i].getElementsByTagName('div');
        if(d.length==2)out.push(d[0].style.color);else out.push('rule');}return out.join(',');})())JS")
        .toString()
        .toStdString();
}

// Both ends of a conversation live in one process: server, clients, histories and hosts are built
// in that order, and a test drives either side through its host. Windows belong to a host, so
// derived fixtures close them before calling this TearDown.
class TalkingFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets and views need the application, so it comes before everything else.
        chatui::App();
        server_ = std::make_unique<chattest::TChatServer>(folder_);
        // The friendship exists before either client is created, and each client is also given the
        // other as its contact.
        server_->Presence.MakeFriends("10001", "10002");
        a_ = chattest::Wired(*server_, "10001", std::vector<std::string> {"10002"}, Direct());
        b_ = chattest::Wired(*server_, "10002", std::vector<std::string> {"10001"}, Direct());
        // A fatal failure here ends SetUp early with the hosts still null; TearDown copes, since
        // resetting a null pointer does nothing.
        ASSERT_TRUE(a_->Ready()) << a_->Failure();
        ASSERT_TRUE(b_->Ready()) << b_->Failure();
        historyA_.Open(":memory:", "10001");
        historyB_.Open(":memory:", "10002");
        // The double dereference goes through the unique_ptr and then the test wrapper to reach
        // the client itself.
        hostB_ = std::make_unique<TStandaloneChatHost>(**b_);
        hostB_->SetHistory(&historyB_);
        hostA_ = std::make_unique<TStandaloneChatHost>(**a_);
        hostA_->SetHistory(&historyA_);
        // Notices are collected as text for the test to read; the caption is dropped here, so a
        // test that needs it installs its own handler.
        TTalkingForm::InfoBox() = [this](QWidget*, const std::string&, const std::string& text) { boxes_.push_back(text); };
        // Sends are a second apart on the test clock; it starts where the real one is.
        clock_ = std::make_unique<platform::TestClock>(platform::GetTickCount64());
    }
    void TearDown() override
    {
        // The hosts go first because they were given the clients and plain pointers to the
        // histories, which live on until the fixture is destroyed.
        hostA_.reset();
        hostB_.reset();
        clock_.reset();
    }

    // Whether the clients' boxes may go direct (file data needs a direct box here).
    virtual bool Direct() const { return false; }

    // A window of host's client, opened under that host, with its view ready.
    TTalkingForm* Open(TStandaloneChatHost& host, const std::string& peer)
    {
        // OpenTalkingForm takes no host argument, so the current host has to be switched before
        // each opening; otherwise the window could land under the other client.
        SetChatHost(&host);
        TTalkingForm* form = OpenTalkingForm(peer, true);
        EXPECT_TRUE(form);
        if (form)
            EXPECT_TRUE(uitest::PumpUntil([&] { return form->IsViewReady(); }, 20000));
        // May be null, and a view that never became ready is only a recorded failure, so callers
        // check the pointer themselves.
        return form;
    }
    // Replaces whatever was in the input box.
    void Type(TTalkingForm& form, const std::string& text) { form.RichEdInputer->setPlainText(QString::fromStdString(text)); }
    // Sends through the window and waits until the server acknowledged it.
    void Send(TTalkingForm& form, TTalvaneClient& client, const std::string& text)
    {
        Type(form, text);
        form.btSendClick();
        // The client has to be the one behind the form; the other one's pending count may already
        // be 0 and the wait would end at once.
        ASSERT_TRUE(uitest::PumpUntil([&] { return client.Chat().PendingMessages.Count() == 0; }, 10000));
    }
    TTalvaneMessage Message(const std::string& from, const std::string& to, const std::string& text, TDateTime at)
    {
        TTalvaneMessage m(from, to, "\"宋体\", 9, [], [clBlack]", text);
        // The time is set by the caller, so a test can place messages in a chosen order or on
        // chosen days.
        m.SendDateTime = at;
        return m;
    }

    // Members are destroyed in reverse order, so hosts go before histories and clients, those
    // before the server, and the folder last. Keep this order when adding a member.
    testsupport::TProgramFolder folder_;
    std::unique_ptr<chattest::TChatServer> server_;
    std::unique_ptr<testsupport::TClientUnderTest> a_, b_;
    history::TTalvaneDBHistory historyA_, historyB_;
    std::unique_ptr<TStandaloneChatHost> hostA_, hostB_;
    std::unique_ptr<platform::TestClock> clock_;
    std::vector<std::string> boxes_;
};

} // namespace

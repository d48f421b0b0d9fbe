// Server services against the loopback server: system messages kept while the user was
// away, short messages (the 255-byte limit), database procedures before and after login,
// advertisements, web tabs, face files over HTTP, face requests between peers, the offline
// automatic reply and the automation notice.
#include "core/session/TalvaneClientSettings.h"
#include "core/session/TalvaneClientSession.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/HttpTestServer.h"
#include "core/session/ClientStateForTests.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackContacts.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackServices.h"
#include "tests/support/LoopbackTeams.h"
#include "tests/support/SocketTestSupport.h"
#include "core/teams/TalvaneServices.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/users/TalvaneClientUsers.h"

namespace fs = std::filesystem;
using namespace talvane;
using loopback::TLoopbackServer;
using loopback::TLoopbackServices;
using loopback::TLoopbackTeams;
using testsupport::TClientUnderTest;
using sockettest::PumpUntil;

namespace {

// These checks are plain functions of their text, so the test needs neither a client nor a server.
TEST(ServiceNames, PlainNamesAndWebAddresses)
{
    // Path separators of both kinds, a drive colon, control characters and the empty name are
    // refused, while spaces and non-ASCII letters pass. Only "." and ".." are special among names
    // made of dots, so "..." is accepted.
    struct Case {
        const char* name;
        bool plain;
    } names[] = {
        {"icon.gif", true}, {"图标.png", true}, {"a b.jpg", true}, {"", false}, {".", false}, {"..", false},
        {"../x.gif", false}, {"a/b.gif", false}, {"a\\b.gif", false}, {"C:x.gif", false}, {"x\n.gif", false},
        {"...", true},
    };
    for (const Case& c : names) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << c.name;
    // Every character here is allowed, so only the length of 256 can be the reason for refusal.
    EXPECT_FALSE(IsPlainFileName(std::string(256, 'a')));

    struct Address {
        const char* address;
        bool web;
    } addresses[] = {
        {"http://example.test/", true}, {"HTTPS://example.test/a?b=c", true}, {"http://x", true},
        {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"mailto:a@b", false},
        {"http:///etc/passwd", false}, {"http://", false}, {"ftp://example.test/", false},
        {"http://exa mple/", false}, {"/usr/bin/xterm", false},
    };
    for (const Address& a : addresses) EXPECT_EQ(IsWebAddress(a.address), a.web) << a.address;

    // Both letter cases count as hex digits. The two refused texts below are also exactly 32
    // characters long, so a check of the length alone would let them through.
    EXPECT_TRUE(IsFaceMD5("0123456789abcdefABCDEF0123456789"));
    EXPECT_FALSE(IsFaceMD5("0123456789abcdefABCDEF012345678g"));
    EXPECT_FALSE(IsFaceMD5("../../../../../../etc/passwd.gif"));
    EXPECT_TRUE(IsClientProcedure("getteamalerttype"));
    EXPECT_FALSE(IsClientProcedure("DropEverything"));
}

// Runs a loopback server with team and service scripts, to which a test logs in as many clients as
// it needs. `Login` returns the harness: a dot reaches the harness itself, for instance its link,
// and the arrow reaches the client inside.
class Services : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests compare error messages with these texts word for word, so they are set before any
        // client exists.
        TTalvaneClientTexts& t = ClientTexts();
        t.MustLogin = "您还未登录";
        t.StrSendSMSDisabled = "您没有发送手机短消息的权限。";
    }
    void TearDown() override
    {
        // The clients must go first, since the wait below is for socket threads to end and live
        // clients still hold connections. The server and its scripts are members, so they still
        // exist during both steps.
        clients_.clear();
        sockettest::WaitSocketThreadsEnded();
    }
    // The rights are a string of flags, all '1' by default, and tests switch single ones off by
    // index. The returned reference stays valid when a second login makes the vector grow, because
    // the vector holds pointers. A failed start is reported but does not stop the test.
    TClientUnderTest& Login(const std::string& name, const std::string& rights = std::string(36, '1'))
    {
        clients_.push_back(std::make_unique<TClientUnderTest>(folder_));
        EXPECT_TRUE(clients_.back()->StartSession(server_, name, rights, false));
        return *clients_.back();
    }
    // Turns a refusal into its text for comparison. Only `ETalvaneError` is caught, so any other
    // exception still fails the test, and a call that succeeds gives "(no error)", which matches
    // no expected text.
    static std::string ErrorOf(const std::function<void()>& fn)
    {
        try {
            fn();
        } catch (const ETalvaneError& e) {
            return e.what();
        }
        return "(no error)";
    }
    // The condition is never true, so messages are pumped for the whole 100 ms. Use it before
    // checking that something did not happen, where there is no event to wait for.
    static void Settle() { PumpUntil([] { return false; }, 100); }

    // The order of these members matters: the scripts take the server by reference, so it is
    // declared before them, and the folder comes first because the clients are given it.
    testsupport::TProgramFolder folder_;
    TLoopbackServer server_;
    TLoopbackTeams teams_{server_};
    TLoopbackServices services_{server_};
    std::vector<std::unique_ptr<TClientUnderTest>> clients_;
};

// Builds a message whose fields mostly differ from each other, so that two swapped on the wire
// would show up. `Left` is negative to prove the sign survives. `PopUp` is true for odd ids: 1
// pops up, 2 does not.
TTalvaneSystemMessage Announcement(uint32_t id, const std::string& title)
{
    TTalvaneSystemMessage m;
    m.MessageID = id;
    m.MessageType = 3;
    m.PopUp = id % 2;
    m.PositionType = 2;
    m.Left = -20;
    m.Top = 300;
    m.Width = 400;
    m.Height = 250;
    m.DelayTime = 5;
    m.AutoCloseTime = 30;
    m.MaxShowTimes = 2;
    m.Title = title;
    m.Content = "<b>" + title + "</b>";
    m.Url = "http://127.0.0.1/notice?id=" + std::to_string(id);
    return m;
}

TEST_F(Services, SystemMessagesFromWhileAwayArriveInOrder)
{
    // Posted while alice is offline: kept by the server.
    for (uint32_t id = 1; id <= 5; ++id) services_.PostSystemMessage("alice", Announcement(id, "通知 " + std::to_string(id)));
    // Posted for "alice" but counted for "ALICE": the server's store ignores the letter case of
    // logins.
    ASSERT_EQ(services_.KeptSystemMessages("ALICE"), 5u);
    auto& alice = Login("alice");
    std::vector<std::unique_ptr<TTalvaneSystemMessage>> got;
    // The event hands over ownership of each message, so the test can keep them all and inspect
    // them later.
    alice->Services().OnReceivedSystemMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneSystemMessage> m) {
        got.push_back(std::move(m));
    };
    Settle();
    EXPECT_TRUE(got.empty()) << "nothing arrives before the client asks";
    alice->Services().GetSystemMessages();
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 5; }));
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i]->MessageID, i + 1) << "in the order they arrived at the server";
        EXPECT_EQ(got[i]->Title, "通知 " + std::to_string(i + 1));
    }
    // The first message is compared field by field with what `Announcement(1, ...)` set, which
    // shows that the whole record survives the trip.
    const TTalvaneSystemMessage& m = *got[0];
    EXPECT_TRUE(m.PopUp);
    EXPECT_EQ(m.MessageType, 3);
    EXPECT_EQ(m.PositionType, 2);
    EXPECT_EQ(m.Left, -20);
    EXPECT_EQ(m.Top, 300);
    EXPECT_EQ(m.Width, 400);
    EXPECT_EQ(m.Height, 250);
    EXPECT_EQ(m.DelayTime, 5);
    EXPECT_EQ(m.AutoCloseTime, 30);
    EXPECT_EQ(m.MaxShowTimes, 2);
    EXPECT_EQ(m.Content, "<b>通知 1</b>");
    EXPECT_EQ(m.Url, "http://127.0.0.1/notice?id=1");
    // Id 2 is even, so this covers the false value of the flag that the first message had as true.
    EXPECT_FALSE(got[1]->PopUp);
    // Handing the messages out emptied the store, which is why asking again below brings nothing.
    EXPECT_EQ(services_.KeptSystemMessages("alice"), 0u);

    // Asked again: nothing more; one posted while online comes at once.
    alice->Services().GetSystemMessages();
    services_.PostSystemMessage("alice", Announcement(6, "live"));
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 6; }));
    // Six have arrived by now. The extra pumping gives a repeated delivery time to show up as a
    // seventh.
    Settle();
    EXPECT_EQ(got.size(), 6u);
    EXPECT_EQ(got[5]->MessageID, 6u);
}

TEST_F(Services, ShortMessagesAndTheirLengthLimit)
{
    auto& s = Login("alice");
    std::vector<std::string> results;
    // Each result is stored with its message id, so the checks below also prove that an answer is
    // matched to the right message.
    s->Services().OnSMSResult = [&](TTalvaneClient&, uint32_t id, int result) {
        results.push_back(std::to_string(id) + "=" + std::to_string(result));
    };
    // The server script answers every message with this code. A negative value shows that the sign
    // is kept.
    services_.SetSMSResult(-3);
    const std::string longest(255, 'x');
    s->Services().SendSMS("13800000000", longest, 41);
    // The Chinese character takes two bytes in GBK, so 253 + 2 = 255 just fits. Counted in UTF-8
    // it would take three, making 256, and the message would be wrongly refused.
    s->Services().SendSMS("13800000000", std::string(253, 'x') + "短", 42);    // 255 GBK bytes
    ASSERT_TRUE(PumpUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results[0], "41=-3");
    EXPECT_EQ(results[1], "42=-3");
    EXPECT_EQ(services_.SMSSent()[0].Text, longest);
    EXPECT_EQ(services_.SMSSent()[0].Login, "alice");

    // Over 255 bytes: refused with a clear error and nothing sent.
    size_t frames = s.Link()->ReceivedCount();
    // One byte over the limit. The error is thrown by the call itself, so there is no result event
    // to wait for.
    EXPECT_EQ(ErrorOf([&] { s->Services().SendSMS("138", std::string(256, 'x'), 43); }), kSMSTooLongText);
    // 254 + 2 = 256 bytes in GBK, although it is only 255 characters.
    EXPECT_EQ(ErrorOf([&] { s->Services().SendSMS("138", std::string(254, 'x') + "短", 44); }), kSMSTooLongText)
        << "GBK bytes count, not characters";
    // The phone number has a length limit and an error text of its own. The message "hi" is short,
    // so only the number can be at fault.
    EXPECT_EQ(ErrorOf([&] { s->Services().SendSMS(std::string(300, '1'), "hi", 45); }), kSMSMobileTooLongText);
    Settle();
    // The count was taken before the three refused calls, so an equal count now means that none of
    // them put a frame on the wire.
    EXPECT_EQ(s.Link()->ReceivedCount(), frames);

    // Index 24, counted from zero, is the right to send short messages. The change is made in the
    // client's live rights, so the next call is refused on the client's side.
    TClientStateForTests::Rights(*s)[24] = '0';
    EXPECT_EQ(ErrorOf([&] { s->Services().SendSMS("138", "hi", 46); }), "您没有发送手机短消息的权限。");

    // A received short message needs the right to receive.
    std::vector<std::string> received;
    // The cast drops the time of day, so 45000.5 is stored as 45000 and the text does not depend
    // on how a fraction is printed.
    s->Services().OnReceivedSMS = [&](TTalvaneClient&, const std::string& from, const std::string& text, TDateTime when) {
        received.push_back(from + ":" + text + ":" + std::to_string(static_cast<int>(when)));
    };
    auto sms = [](const std::string& text) {
        return TFrameWriter(mtReceivedSMS).ShortString("13900000000").ShortString(text).DateTime(45000.5).Finish();
    };
    s.Link()->SendFrame(sms("你好"));
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], "13900000000:你好:45000");
    // Index 26 is the right to receive. Without it the client drops the incoming frame and raises
    // no event.
    TClientStateForTests::Rights(*s)[26] = '0';
    s.Link()->SendFrame(sms("dropped"));
    Settle();
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(Services, DatabaseProceduresBeforeAndAfterLogin)
{
    auto& s = Login("alice");
    std::vector<std::string> results;
    s->Services().OnGetDBProcedureResult = [&](TTalvaneClient&, const std::string& name, const std::string& in, const std::string& out) {
        results.push_back(name + "(" + in + ")=" + out);
    };
    // A procedure on the server script gets the caller's login and the argument. This one uses
    // only the argument, so it can answer without a logged-in user.
    services_.SetProcedure("CheckUserNameExists", [](const std::string&, const std::string& a) {
        return a == "taken" ? std::string("1") : std::string("0");
    });
    // Returns the login with the argument, so the result shows whom the server ran it for.
    services_.SetProcedure("Custom", [](const std::string& login, const std::string& a) { return login + ":" + a; });

    // Before login only the client's own procedures go out.
    talvane::TClientStateForTests::SetLogined(*s, false);
    // The connection is still up and only the logged-in flag was cleared, so this name passes
    // while "Custom" below is refused at the call.
    s->Services().ExecuteDBProcedure("CheckUserNameExists", "taken");
    EXPECT_EQ(ErrorOf([&] { s->Services().ExecuteDBProcedure("Custom", "x"); }), kProcedureBeforeLoginText);
    // Two calls were made but one result is awaited, as the refused one was never sent.
    ASSERT_TRUE(PumpUntil([&] { return results.size() == 1; }));
    EXPECT_EQ(results[0], "CheckUserNameExists(taken)=1");

    talvane::TClientStateForTests::SetLogined(*s, true);
    // The same procedure that was refused above now goes through, which shows that the flag alone
    // made the difference.
    s->Services().ExecuteDBProcedure("Custom", "参数");
    ASSERT_TRUE(PumpUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results[1], "Custom(参数)=alice:参数");

    // The alert-type reply in any letter case is taken by the client: no event.
    auto team = std::make_unique<TTalvaneTeam>(&s.Client());
    team->TeamID = 9;
    // The team list is keyed by the id as text, and it takes ownership of the team.
    TClientStateForTests::Teams(*s).Add("9", std::move(team));
    // The argument is "login,team id" and the result is the new alert type. Upper case in both the
    // procedure name and the login must still find alice's team 9 and set it to 4.
    s.Link()->SendFrame(TFrameWriter(mtDBProcedure).ShortString("GETTEAMALERTTYPE").LongText("ALICE,9").LongText("4").Finish());
    // "x9" is not a team number, so the 7 must be ignored. This frame follows the good one, so a
    // wrong change would overwrite the 4.
    s.Link()->SendFrame(TFrameWriter(mtDBProcedure).ShortString("getteamalerttype").LongText("alice,x9").LongText("7").Finish());
    ASSERT_TRUE(PumpUntil([&] { return s->Teams().FindTeam(9)->AlertType == 4; }));
    Settle();
    EXPECT_EQ(s->Teams().FindTeam(9)->AlertType, 4) << "a malformed argument changes nothing";
    // Still the two results from before: neither alert-type reply reached the event.
    EXPECT_EQ(results.size(), 2u);

    // Without a connection: the MustLogin text.
    s->TCPClient->Disconnect();
    // This procedure is allowed even before login, so the missing connection is the only reason
    // left for the refusal.
    EXPECT_EQ(ErrorOf([&] { s->Services().ExecuteDBProcedure("CheckUserNameExists", "x"); }), "您还未登录");
}

TEST_F(Services, AdvertisementBlocksKeepAbsentValues)
{
    auto& s = Login("alice");
    int notices = 0;
    s->Services().OnReceivedAdversement = [&](TTalvaneClient&) { ++notices; };
    // The first advertisement carries all three blocks and so gives every value a known state. The
    // second carries only the search block and shows what happens to the other two.
    TAdvertisementFields all;
    all.MainPresent = all.TalkingPresent = all.SearchPresent = true;
    all.MainURL = "http://127.0.0.1/main";
    all.MainHeight = 60;
    all.TalkingURL = "http://127.0.0.1/talk";
    all.TalkingWidth = 120;
    // The placeholder in brackets is part of the address and is sent as plain text.
    all.SearchURL = "http://127.0.0.1/s?q=[%KeyWord%]";
    all.SearchKeyWord = "搜索";
    s.Link()->SendFrame(BuildAdvertisement(all));
    ASSERT_TRUE(PumpUntil([&] { return notices == 1; }));
    EXPECT_TRUE(s->Services().MainFormAdEnabled && s->Services().TalkingFormAdEnabled && s->Services().WebSearchEnabled);
    EXPECT_EQ(s->Services().TalkingFormAdWidth, 120);

    // The presence flags of the main and talking blocks are left unset, so the frame has no values
    // for them.
    TAdvertisementFields searchOnly;
    searchOnly.SearchPresent = true;
    searchOnly.SearchURL = "http://127.0.0.1/other?q=[%KeyWord%]";
    searchOnly.SearchKeyWord = "找";
    s.Link()->SendFrame(BuildAdvertisement(searchOnly));
    ASSERT_TRUE(PumpUntil([&] { return notices == 2; }));
    // An absent block is switched off, yet its address and size stay as the first advertisement
    // left them. Code that shows an advertisement must therefore test the enabled flag, not
    // whether the address is empty.
    EXPECT_FALSE(s->Services().MainFormAdEnabled);
    EXPECT_FALSE(s->Services().TalkingFormAdEnabled);
    EXPECT_EQ(s->Services().MainFormAdURL, "http://127.0.0.1/main") << "an absent block keeps its values";
    EXPECT_EQ(s->Services().MainFormAdHeight, 60);
    EXPECT_EQ(s->Services().TalkingFormAdURL, "http://127.0.0.1/talk");
    EXPECT_TRUE(s->Services().WebSearchEnabled);
    EXPECT_EQ(s->Services().WebSearchKeyWord, "找");

    std::string custom;
    // A custom message is a single long text, handed to its event unchanged.
    s->Services().OnReceivedCustomMessage = [&](TTalvaneClient&, const std::string& c) { custom = c; };
    s.Link()->SendFrame(TFrameWriter(mtCustomMessage).LongText("自定义").Finish());
    ASSERT_TRUE(PumpUntil([&] { return !custom.empty(); }));
    EXPECT_EQ(custom, "自定义");
}

TEST_F(Services, WebTabsRequestTheirIconsAndOnlyWebAddressesOpenOutside)
{
    auto& s = Login("alice");
    std::vector<std::vector<TWebTabRecord>> events;
    s->Services().OnGetWebTabs = [&](TTalvaneClient&, int count, std::vector<TWebTabRecord> tabs) {
        // The count and the list are passed separately, so every event is checked for agreement
        // between them.
        EXPECT_EQ(static_cast<size_t>(count), tabs.size());
        events.push_back(std::move(tabs));
    };
    // No tabs are set on the server yet. An empty list still raises the event, which is what the
    // wait below depends on.
    s->Services().GetWebTabs();
    ASSERT_TRUE(PumpUntil([&] { return events.size() == 1; }));
    EXPECT_TRUE(events[0].empty());
    Settle();
    EXPECT_TRUE(services_.FilesRequested().empty()) << "count 0 requests no icon";

    auto tab = [](const std::string& name, const std::string& image, const std::string& url, bool outside) {
        TWebTabRecord t;
        t.Name = name;
        t.Image = image;
        t.NavigateType = "get";
        t.URL = url;
        t.TabType = "1";
        t.Size = "100";
        t.AutoExplorer = outside;
        return t;
    };
    // The first tab is good in every way. The second has an icon path that climbs out of its
    // folder and a file address marked to open outside. The third is good but not marked to open
    // outside.
    services_.SetWebTabs({tab("新闻", "news.gif", "http://127.0.0.1/news", true),
        tab("Local", "../../../ClientConfig.XML", "file:///etc/passwd", true),
        tab("Mail", "mail.png", "http://127.0.0.1/mail", false)});
    s->Services().GetWebTabs();
    // Waits for both the event and the icon requests, because the requests reach the server on
    // their own and may come later than the event.
    ASSERT_TRUE(PumpUntil([&] { return events.size() == 2 && services_.FilesRequested().size() == 2; }));
    const auto& tabs = events[1];
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].Name, "新闻");
    EXPECT_TRUE(tabs[0].AutoExplorer);
    EXPECT_EQ(tabs[0].GetLocalFileName(*s), s->Settings().GetDownloadFilesFolder() + "news.gif");
    // The server sent this tab with the flag set, and the client cleared it because of the
    // address. The tab itself stays in the list.
    EXPECT_FALSE(tabs[1].AutoExplorer) << "a file address never opens outside the program";
    EXPECT_EQ(tabs[1].GetLocalFileName(*s), "") << "an icon name never leaves its folder";
    EXPECT_EQ(tabs[2].NavigateType, "get");
    // One request for each usable icon, in the order of the tabs. The bad name was never asked
    // for.
    EXPECT_EQ(services_.FilesRequested(), (std::vector<std::string>{"news.gif", "mail.png"}));
    // Only one tab was bad, yet the counter stands at 2, so a single tab can raise it more than
    // once.
    EXPECT_EQ(s->Services().RefusedServerNames, 2u);

    // A tab list that announces more tabs than it holds is dropped whole.
    s.Link()->SendFrame(TFrameWriter(mtWebTabs).Byte(2).Bytes("a\nb\nc").Finish());
    // A dropped list raises no event, so there is nothing to wait for except the time in which a
    // wrong event would come.
    Settle();
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(Services, AWebTabIconArrivesAsAFileStream)
{
    auto& s = Login("alice");
    std::vector<std::string> files;
    s->Services().OnDownloadFile = [&](TTalvaneClient&, const std::string& f) { files.push_back(f); };
    auto link = s.Link();
    // The server offers a file by name, with its size of 4 bytes and the stream number 31. The
    // client must answer with the same number before data is sent.
    link->SendFrame(TFrameWriter(mtFileRequest).ShortString("news.gif").I64(4).U32(31).Finish());
    std::optional<loopback::TReceivedFrame> answer;
    ASSERT_TRUE(PumpUntil([&] { return (answer = link->WaitFor(mtFileResponse, 0)).has_value(); }));
    TFrameReader a = answer->Reader();
    EXPECT_EQ(a.U32(), 31u);
    // The data names stream 31 again, which ties it to the file offered above. Its four bytes
    // complete the announced size, so the download event follows from this one frame.
    link->SendFrame(TFrameWriter(mtStreamData).U32(31).I64(0).U16(4).Bytes("ICON").Finish());
    ASSERT_TRUE(PumpUntil([&] { return files.size() == 1; }));
    EXPECT_EQ(files[0], s->Settings().GetDownloadFilesFolder() + "news.gif");
    EXPECT_EQ(sockettest::ReadTextFile(files[0]), "ICON");

    // A name that would leave the downloads folder gets no answer.
    link->SendFrame(TFrameWriter(mtFileRequest).ShortString("../../../evil.sh").I64(4).U32(32).Finish());
    Settle();
    // The answer for stream 31 was already taken out by the earlier wait, so a frame found here
    // could only be an answer to the bad name.
    EXPECT_FALSE(link->WaitFor(mtFileResponse, 0));
    EXPECT_FALSE(fs::exists(folder_.Path() + "evil.sh"));
}

TEST_F(Services, FaceFilesAreFetchedOnceAndAFailureBlocksNoRetry)
{
    HttpTestServer http;
    auto& s = Login("alice");
    // The client adds a slash and the file name to this base, which gives the "/faces/" paths set
    // on the web server below.
    s->Session().FaceURLBase = http.Url("/faces");
    std::vector<std::string> downloaded;
    s->Teams().OnDownloadTeamFace = [&](TTalvaneClient&, const std::string& f) { downloaded.push_back(f); };
    const std::string name = "0123456789abcdef0123456789abcdef.gif";
    const std::string target = s->Settings().GetReceivedFacesFolder() + name;
    // Plays the server's notice that a face file is ready. The name fills the rest of the frame.
    auto ready = [&](const std::string& n) {
        TFrameWriter w(mtFaceFileReady);
        s.Link()->SendFrame(WriteRestText(w, n).Finish());
    };

    // Not on the web server yet: no success, no file left behind.
    http.Set("/faces/" + name, HttpTestServer::Response{404, "Not Found", "missing"});
    ready(name);
    // This shows only that the request reached the web server. The pumping after it lets the
    // client handle the 404 before the checks.
    ASSERT_TRUE(PumpUntil([&] { return http.Requests().size() == 1; }));
    Settle();
    EXPECT_TRUE(downloaded.empty());
    EXPECT_FALSE(fs::exists(target));

    // The next notice tries again and succeeds.
    http.Set("/faces/" + name, HttpTestServer::Response{200, "OK", "GIF89a-face"});
    ready(name);
    // The same name is fetched again, so the failed try must leave behind neither a mark that it
    // was done nor a partial file that would pass for the face.
    ASSERT_TRUE(PumpUntil([&] { return downloaded.size() == 1; }));
    EXPECT_EQ(downloaded[0], target);
    EXPECT_EQ(sockettest::ReadTextFile(target), "GIF89a-face");

    // Present now: no download, no event.
    ready(name);
    Settle();
    // One request was the 404 and one the success. The third notice found the file on disk and
    // added none.
    EXPECT_EQ(http.Requests().size(), 2u);
    EXPECT_EQ(downloaded.size(), 1u);

    // A name that would leave the folder is not fetched.
    ready("../../../evil.gif");
    ready("sub/x.gif");
    // The two bad names count once each. Waiting for the counter proves both notices were handled
    // before the requests are counted again.
    ASSERT_TRUE(PumpUntil([&] { return s->Services().RefusedServerNames == 2; }));
    EXPECT_EQ(http.Requests().size(), 2u);

    // Asking the server for a face file: it answers with the name it holds.
    services_.AddFaceFile("fedcba9876543210fedcba9876543210.gif");
    // The web server must hold the file before the client asks, since the answer to the request
    // starts a download at once.
    http.Set("/faces/fedcba9876543210fedcba9876543210.gif", HttpTestServer::Response{200, "OK", "GIF89a-2"});
    s->Services().RequestFaceFile("fedcba9876543210fedcba9876543210.gif");
    // The answer leads to the same download as a notice does, so it is the same event that reports
    // the second file.
    ASSERT_TRUE(PumpUntil([&] { return downloaded.size() == 2; }));
    // A name that is not plain is refused at the call, before anything is sent.
    EXPECT_THROW(s->Services().RequestFaceFile("../x.gif"), ETalvaneError);
}

TEST_F(Services, FaceRequestsOfflineRepliesAndAutomationNotices)
{
    auto& alice = Login("alice");
    auto& bob = Login("bob");
    std::vector<std::string> asked;
    bob->Services().OnPleaseSendFaceToMe = [&](TTalvaneClient&, const std::string& who, const std::string& md5) {
        asked.push_back(who + " " + md5);
    };
    const std::string md5 = "00112233445566778899aabbccddeeff";
    // The request goes from alice through the server to bob, whose event names the asker and the
    // wanted face.
    alice->Services().RequestFace("bob", md5);
    ASSERT_TRUE(PumpUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0], "alice " + md5);
    // The sender's own check: a text that is not an MD5 is refused by an exception at the call.
    EXPECT_THROW(alice->Services().RequestFace("bob", "../../etc/passwd"), ETalvaneError);
    // Sent straight from the server's side, so the sender's check above is skipped and bob's check
    // on arrival has to catch it. It raises his counter and no event.
    bob.Link()->SendFrame(TFrameWriter(mtPleaseSendFace).ShortString("x").Bytes("../../../../../../../etc/pass.gif").Finish());
    ASSERT_TRUE(PumpUntil([&] { return bob->Services().RefusedServerNames == 1; }));
    EXPECT_EQ(asked.size(), 1u);

    // The own offline reply, confirmed by the server; another user's fetched on request.
    std::vector<std::string> confirmations;
    alice->Services().OnReceivedOfflineAutoResponseSet = [&](TTalvaneClient&, bool on, const std::string& text) {
        confirmations.push_back((on ? "on " : "off ") + text);
    };
    alice->Services().SetOfflineAutoResponse(true, "我不在");
    // The client's own copy of the reply is checked only after the server has confirmed it.
    ASSERT_TRUE(PumpUntil([&] { return confirmations.size() == 1; }));
    EXPECT_TRUE(alice->Services().MyOfflineAutoResponseEnabled);
    EXPECT_EQ(alice->Services().MyOfflineAutoResponse, "我不在");
    std::string ready;
    bob->Users().OnUserInformationReady = [&](TTalvaneClient&, TTalvaneUser& u) { ready = u.LoginName; };
    // Bob asks for alice's reply. It arrives as part of her user record, so the user-information
    // event tells that it is there.
    bob->Services().GetOfflineAutoResponse("alice");
    ASSERT_TRUE(PumpUntil([&] { return !ready.empty(); }));
    TTalvaneUser* user = bob->Users().GetUser("alice", false);
    EXPECT_TRUE(user->OfflineAutoResponseFetched);
    EXPECT_TRUE(user->OfflineAutoResponseEnabled);
    EXPECT_EQ(user->OfflineAutoResponse, "我不在");

    // Switching the reply off discards the given text: the confirmation is "off " with nothing
    // after it, and the stored reply becomes empty.
    alice->Services().SetOfflineAutoResponse(false, "ignored");
    ASSERT_TRUE(PumpUntil([&] { return confirmations.size() == 2; }));
    EXPECT_EQ(confirmations[1], "off ");
    EXPECT_FALSE(alice->Services().MyOfflineAutoResponseEnabled);
    EXPECT_EQ(alice->Services().MyOfflineAutoResponse, "");

    alice->Services().SendAutomationTalk("bob");
    // The notice is checked in the server script's record, where it is listed under the peer it
    // was meant for.
    ASSERT_TRUE(PumpUntil([&] { return services_.AutomationTalks().size() == 1; }));
    EXPECT_EQ(services_.AutomationTalks()[0], "bob");
}

// The whole road: announcements posted while the user was away arrive, in order, after a
// real login once the friend list is complete; nothing is fetched twice.
TEST(ServicesAfterLogin, AnnouncementsFromWhileAwayArriveAfterLogin)
{
    testsupport::TClientUnderTest h;
    // The scripts below take this server by reference, so it has to be declared before them and
    // outlive them.
    TLoopbackServer server;
    loopback::TLoopbackLogin login(server);
    loopback::TContactsScript contacts;
    // The scripted friend list belongs to the same login that signs in below.
    contacts.OwnLogin = "10001";
    loopback::TLoopbackContacts contactsServer(server, contacts);
    TLoopbackTeams teams(server);
    TLoopbackServices services(server);
    // Posted before a client has even been made, so these can only come from the server's store.
    for (uint32_t id = 11; id <= 13; ++id) services.PostSystemMessage("10001", Announcement(id, "away " + std::to_string(id)));
    h.SetServer("127.0.0.1", server.Port());
    TTalvaneClient& c = h.MakeClient();
    std::vector<uint32_t> ids;
    // Set before the login, because the client asks for the messages on its own and this test
    // never calls `GetSystemMessages`. Only the id is kept, and the message is freed when the
    // handler returns.
    c.Services().OnReceivedSystemMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneSystemMessage> m) { ids.push_back(m->MessageID); };
    ASSERT_TRUE(h.LoginAndWait("10001", "pw"));
    ASSERT_TRUE(h.PumpUntil([&] { return ids.size() == 3; })) << ids.size();
    EXPECT_EQ(ids, (std::vector<uint32_t>{11, 12, 13}));
    EXPECT_EQ(services.KeptSystemMessages("10001"), 0u);

    c.Session().Logout();
    // The second login asks again, but the store is empty by now, so 11 to 13 must not come back.
    ASSERT_TRUE(h.LoginAndWait("10001", "pw"));
    services.PostSystemMessage("10001", Announcement(14, "live"));
    ASSERT_TRUE(h.PumpUntil([&] { return ids.size() == 4; }));
    // Gives a second copy of any announcement time to arrive before the final comparison.
    h.PumpUntil([] { return false; }, 100);
    EXPECT_EQ(ids, (std::vector<uint32_t>{11, 12, 13, 14})) << "each announcement once";
}

// The own reply while away lives on the server: a program started anew (a new client on the
// same server) shows it again after its login, and a second login as someone else forgets it.
TEST(ServicesAfterLogin, TheOwnOfflineReplyKeptByTheServerComesBackAfterARestart)
{
    // Declared outside the inner block, so the server and what it stores outlive the first client.
    TLoopbackServer server;
    loopback::TLoopbackLogin login(server);
    TLoopbackTeams teams(server);
    TLoopbackServices services(server);
    {
        // This client is destroyed at the end of the block, so nothing it held in memory can reach
        // the next one.
        testsupport::TClientUnderTest before;
        before.SetServer("127.0.0.1", server.Port());
        TTalvaneClient& c = before.MakeClient();
        ASSERT_TRUE(before.LoginAndWait("10001", "pw"));
        c.Services().SetOfflineAutoResponse(true, "出差到上海");
        // Logging out only after the confirmation makes sure that the server has taken the reply.
        ASSERT_TRUE(before.PumpUntil([&] { return c.Services().MyOfflineAutoResponseEnabled; }));
        c.Session().Logout();
    }
    testsupport::TClientUnderTest h;
    h.SetServer("127.0.0.1", server.Port());
    TTalvaneClient& c = h.MakeClient();
    std::vector<std::string> told;
    // In place before the login, since the reply comes without this test asking for it.
    c.Services().OnReceivedOfflineAutoResponseSet = [&](TTalvaneClient&, bool on, const std::string& text) {
        told.push_back((on ? "on " : "off ") + text);
    };
    ASSERT_TRUE(h.LoginAndWait("10001", "pw"));
    ASSERT_TRUE(h.PumpUntil([&] { return !told.empty(); })) << "the server's reply never came back";
    // Exactly one event, with the text the first client had set.
    EXPECT_EQ(told, (std::vector<std::string>{"on 出差到上海"}));
    EXPECT_TRUE(c.Services().MyOfflineAutoResponseEnabled);
    EXPECT_EQ(c.Services().MyOfflineAutoResponse, "出差到上海");

    c.Session().Logout();
    ASSERT_TRUE(h.LoginAndWait("10002", "pw"));
    // The event fires for the new user too, although 10002 never set a reply. That makes it
    // something to wait for, and it carries "off" with an empty text.
    ASSERT_TRUE(h.PumpUntil([&] { return told.size() == 2; }));
    EXPECT_EQ(told.back(), "off ");
    // The same client object served both users, so the values of 10001 have to be cleared and must
    // not show for 10002.
    EXPECT_FALSE(c.Services().MyOfflineAutoResponseEnabled);
    EXPECT_EQ(c.Services().MyOfflineAutoResponse, "");
}

} // namespace

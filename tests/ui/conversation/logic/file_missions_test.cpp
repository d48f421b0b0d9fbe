// File missions against a fake transfer and a recording view: the size, amount and speed
// texts, names that land inside the receive folder, every path through the state machine for
// both sides (accept, decline, stop, cancel, the peer's refusal, stop and withdrawal, progress,
// moving, completion, failure), the picture queue, closing a window with missions in every
// state, and peer strings that must stay text.
#include "ui/conversation/logic/ChatLinks.h"
#include "ui/conversation/logic/FileMissions.h"

#include "tests/support/HostileTexts.h"
#include "core/common/TalvaneTypes.h"

#include "tests/ui/conversation/support/MissionViewRecorder.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace talvane::conversation;

namespace {

// Each of the three texts has its own limits. A size stays in bytes up to and including 1024, an
// amount only up to 1023, and a speed changes unit above 1000 and divides by 1000.
TEST(FileMissionTexts, SizesAmountsAndSpeeds)
{
    const struct {
        int64_t size;
        const char* text;
    } sizes[] = {
        { 0, "0 字节" },
        { 1, "1 字节" },
        { 1024, "1024 字节" },
        { 1025, "1 KB" },
        { 1048576, "1024 KB" },
        { 1048577, "1.0 MB" },
        { 10 * 1048576, "10.0 MB" },
    };
    for (const auto& c : sizes)
        EXPECT_EQ(FileSizeText(c.size, "字节"), c.text) << c.size;

    // Amounts are cut, not rounded, and stay in kilobytes even for large values: 10485260 / 1024
    // is 10239.5 and shows as 10239 KB.
    const struct {
        int64_t amount;
        const char* text;
    } amounts[] = {
        { 0, "0 字节" },
        { 500, "500 字节" },
        // Under a kilobyte never shows as "0 KB".
        { 1001, "1001 字节" },
        { 1023, "1023 字节" },
        { 1024, "1 KB" },
        { 10 * 1048576 - 500, "10239 KB" },
    };
    for (const auto& c : amounts)
        EXPECT_EQ(AmountText(c.amount, "字节"), c.text) << c.amount;

    const struct {
        int64_t speed;
        const char* text;
    } speeds[] = {
        { 0, "0 字节/秒" },
        { 1000, "1000 字节/秒" },
        { 1001, "1.0 KB/秒" },
        { 1000000, "1000.0 KB/秒" },
        { 1000001, "1.0 MB/秒" },
    };
    for (const auto& c : speeds)
        EXPECT_EQ(SpeedText(c.speed, "字节", "秒"), c.text) << c.speed;

    // A total of zero must give 0 and not divide by it, and more bytes than announced must not
    // pass 100, since the figure becomes a width in the progress bar.
    EXPECT_EQ(PercentDone(0, 0), 0);
    EXPECT_EQ(PercentDone(500, 10 * 1048576), 0);
    EXPECT_EQ(PercentDone(5, 10), 50);
    EXPECT_EQ(PercentDone(11, 10), 100);
}

// Only the part after the last slash or backslash is used, then control characters and a leading
// dot are dropped. If no name is left, or there is no folder, the result is empty, which means
// there is no place to write to.
TEST(FileMissionNames, AnOfferedNameLandsInsideTheReceiveFolder)
{
    const struct {
        const char* folder;
        const char* offered;
        const char* target;
    } cases[] = {
        { "/recv", "report.txt", "/recv/report.txt" },
        // Folder and name joined with a separator, with or without a trailing one.
        { "/recv/", "report.txt", "/recv/report.txt" },
        { "/recv", "../../etc/passwd", "/recv/passwd" },
        { "/recv", "..\\..\\windows\\evil.exe", "/recv/evil.exe" },
        { "/recv", "/etc/shadow", "/recv/shadow" },
        { "/recv", "..", "" },
        { "/recv", ".", "" },
        { "/recv", "", "" },
        { "/recv", "dir/", "" },
        { "/recv", ".hidden", "/recv/hidden" },
        { "/recv", "a\nb\tc.txt", "/recv/abc.txt" },
        { "/recv", "报告 2026.doc", "/recv/报告 2026.doc" },
        { "", "report.txt", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReceiveTarget(c.folder, c.offered), c.target) << c.offered;
}

// The last extension decides, in any case: a.exe.txt is a text file. A name that is only a dot and
// letters, such as .sh, has no extension.
TEST(FileMissionNames, ProgramsScriptsAndDesktopEntriesAskBeforeOpening)
{
    const struct {
        const char* path;
        bool asks;
    } cases[] = {
        { "/r/setup.exe", true }, { "/r/SETUP.EXE", true }, { "/r/a.Com", true }, { "/r/run.sh", true },
        { "/r/app.desktop", true }, { "/r/tool.py", true }, { "/r/x.AppImage", true },
        { "/r/report.txt", false }, { "/r/photo.jpg", false }, { "/r/a.exe.txt", false }, { "/r/noext", false },
        { "/r/.sh", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpeningAsksFirst(c.path), c.asks) << c.path;
}

// Three things must hold together: the away state, the flag that it was set automatically, and an
// away text equal to the busy text of the language in use. That is why "Busy" does not match the
// Chinese text.
TEST(FileMissionRouting, AnInvitationTakesTheFocusUnlessTheClientMadeTheUserBusy)
{
    const struct {
        uint8_t presence;
        bool autoState;
        const char* away;
        bool busy;
    } cases[] = {
        { talvane::stLeave, true, "忙碌", true },
        { talvane::stLeave, true, "Busy", false },
        { talvane::stLeave, false, "忙碌", false },
        { talvane::stOnline, true, "忙碌", false },
        { talvane::stLeave, true, "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAutoBusy(c.presence, c.autoState, c.away, "忙碌"), c.busy) << c.away;
    // Case is ignored when the two texts are compared.
    EXPECT_TRUE(IsAutoBusy(talvane::stLeave, true, "BUSY", "busy"));
}

// ---- the state machine ----

using missiontest::Call;
using missiontest::RecordingView;

// The counts live outside the transfer because a mission frees its transfer, and the tests read
// the counts after that.
struct TransferLog {
    int cancelReceiving = 0, cancelSending = 0, released = 0;
    // Set by a test to say how many bytes have gone through; the mission reads it through
    // Transferred.
    int64_t transferred = 0;
};

class FakeTransfer : public IFileTransfer {
public:
    // Keeps a reference, so the log must outlive every transfer made with it.
    explicit FakeTransfer(TransferLog& log, std::string target = {}) : log_(log), target_(std::move(target)) { }
    // Counting in the destructor shows that a transfer was really freed, and freed once.
    ~FakeTransfer() override { ++log_.released; }
    int64_t Transferred() const override { return log_.transferred; }
    std::string TargetPath() const override { return target_; }
    void CancelReceiving() override { ++log_.cancelReceiving; }
    void CancelSending() override { ++log_.cancelSending; }

private:
    TransferLog& log_;
    std::string target_;
};

// Plays the side that answers an offer: Accept hands out a transfer or throws, and Refuse notes
// whom it told. All transfers made here share one log, so its counts are sums over the missions of
// a test.
class FakeAnswers : public IFileAnswers {
public:
    std::unique_ptr<IFileTransfer> Accept(TFileMission& mission, const std::string& target) override
    {
        // Noted before the throw, so a failed attempt is in the list as well.
        accepted.push_back(mission.MissionId() + ">" + target);
        if (fail)
            throw std::runtime_error("disk full");
        return std::make_unique<FakeTransfer>(log, target);
    }
    void Refuse(const TFileMission& mission) override { refused.push_back(mission.MissionId()); }

    TransferLog log;
    bool fail = false;
    std::vector<std::string> accepted, refused;
};

TMissionTexts Texts()
{
    TMissionTexts t;
    t.StrCancel = "取消";
    t.StrByte = "字节";
    t.StrSecond = "秒";
    // Must run before the three lines that follow it, or it would overwrite their texts with
    // placeholders by the plain key names.
    for (const char* key : TMissionTexts::ShareKeys())
        t.Share[key] = key;   // each text its own key: what shows names where it came from
    t.Share["StrReceivFileDefaultDir"] = "默认 %s 接受";
    t.Share["StrIntermitFile"] = "中断传输文件 %s 中断";
    t.Share["StrYouReceiveFile"] = "您成功的从 %s 处接收了";
    return t;
}

// Holds everything a mission refers to, with one list of missions that the tests drive directly in
// place of a window.
class FileMissionTest : public ::testing::Test {
protected:
    // Kind 0 is an ordinary file and kind 1 a picture. The returned reference has to survive later
    // additions to the list, but it ends when a sweep frees the mission.
    TFileMission& Incoming(uint8_t kind = 0, int64_t size = 10 * 1048576, uint32_t peerId = 7)
    {
        TFileOffer offer;
        offer.Incoming = true;
        offer.Kind = kind;
        offer.FileName = kind ? "0123456789abcdef0123456789abcdef.gif" : "report.txt";
        offer.FileSize = size;
        offer.PeerTransferId = peerId;
        // The tick becomes the mission's id, so the first mission of a test is 1000 and the next
        // 1001; the element names checked in the view are built from it.
        TFileMission& m = missions.Add(tick++, offer, "小明", view, texts, icons);
        m.ShowOffer();
        return m;
    }
    TFileMission& Own(int64_t size = 2048)
    {
        TFileOffer offer;
        offer.Incoming = false;
        offer.FileName = "/home/me/plan.doc";
        offer.FileSize = size;
        TFileMission& m = missions.Add(tick++, offer, "小明", view, texts, icons);
        // An own offer has its transfer before the peer answers, since withdrawing the offer goes
        // through that transfer. An incoming one gets its transfer only from Accept.
        m.SetTransfer(std::make_unique<FakeTransfer>(ownLog));
        m.ShowOffer();
        return m;
    }

    uint64_t tick = 1000;
    TMissionTexts texts = Texts();
    TFileIcons icons { "/p/Images/File.png", "/p/Images/FileClose.png" };
    RecordingView view;
    FakeAnswers answers;
    TransferLog ownLog;
    // Declared last so that it is destroyed first: transfers still held by missions write to the
    // logs in their destructors.
    TFileMissions missions;
};

TEST_F(FileMissionTest, AnOfferShowsItsBlockWithTheLinksOfItsSide)
{
    TFileMission& in = Incoming();
    const std::string block = view.LastAppend();
    for (const char* part : { "report.txt(10.0 MB)", "小明 StrWantYouSendFile", "StrWaitResponse", "about:blankTFAccept_1000",
             "about:blankTFSaveAs_1000", "about:blankTFDecline_1000", "id=\"Completed_1000\"", "id=\"Undone_1000\"",
             "id=\"Image_1000\"", "id=\"Action1000\"", "id=\"Percent_1000\"", "File.png" })
        EXPECT_NE(block.find(part), std::string::npos) << part;
    EXPECT_EQ(in.State(), TFileMission::TState::Offered);

    Own();
    const std::string own = view.LastAppend();
    EXPECT_NE(own.find("about:blankTFCancel_1001"), std::string::npos);
    // The full path on the user's disk is cut to the file name for display, and 2048 bytes show as
    // 2 KB.
    EXPECT_NE(own.find("plan.doc(2 KB)"), std::string::npos);
    EXPECT_EQ(own.find("TFAccept"), std::string::npos);
}

TEST_F(FileMissionTest, AcceptedTransferShowsProgressThenCompletesAndIsFreed)
{
    TFileMission& m = Incoming();
    // An empty string means success; any other result is the error text to show.
    EXPECT_EQ(m.Accept("/recv/report.txt", answers), "");
    ASSERT_EQ(answers.accepted, std::vector<std::string> { "1000>/recv/report.txt" });
    EXPECT_TRUE(m.Accepted());
    EXPECT_EQ(view.Html("Percent_1000"), "StrAtConnecting");
    EXPECT_NE(view.Html("Action1000").find("about:blankTFStop_1000"), std::string::npos);

    // Early in a large transfer: bytes done, kilobytes left.
    answers.log.transferred = 500;
    // The argument is the speed; the bytes done come from the transfer. 10485760 - 500 leaves
    // 10485260 bytes, shown as 10239 KB.
    m.TransferProgress(1000);
    EXPECT_EQ(view.Html("Percent_1000"), "StrAlreadyUnLoad 500 字节，StrOdd 10239 KB，StrSpeed 1000 字节/秒");
    answers.log.transferred = 5 * 1048576;
    // 5 of 10 megabytes are done, so both halves of the bar are set to 50%; the two widths have to
    // add up to the whole.
    m.TransferProgress(2000000);
    EXPECT_EQ(view.Style("Completed_1000", "width"), "50%");
    EXPECT_EQ(view.Style("Undone_1000", "width"), "50%");

    m.TransferMoving();
    // Finished is already true while the file is being moved, but the mission has not ended:
    // completion is still to come, and closing the window now must not cancel anything.
    EXPECT_TRUE(m.Finished());
    EXPECT_EQ(view.Html("Percent_1000"), "StrSendSendDoneWitMovingFile");
    // Earlier steps may have asked for attention too, so only the difference counts.
    const int attentionBefore = view.attention;
    m.TransferCompleted("/recv/report.txt");
    EXPECT_EQ(view.Html("Percent_1000"), "StrOffTheStocks");
    EXPECT_EQ(view.Style("Completed_1000", "width"), "100%");
    // The notice's links name the mission, never the path.
    const std::string notice = view.LastAppend();
    EXPECT_NE(notice.find("about:blankFile://_1000"), std::string::npos);
    EXPECT_NE(notice.find("about:blankPath://_1000"), std::string::npos);
    EXPECT_EQ(notice.find("File://_/recv"), std::string::npos);
    EXPECT_EQ(view.attention, attentionBefore + 1);

    EXPECT_TRUE(m.Ended());
    // Ending does not free the mission; the sweep does, and the reference m must not be used after
    // it.
    missions.Sweep();
    EXPECT_EQ(missions.Count(), 0u);
    EXPECT_EQ(answers.log.released, 1);
    // The path is kept by mission id in the list itself, so the notice's links work after the
    // mission is gone.
    EXPECT_EQ(missions.ReceivedFile("1000"), "/recv/report.txt");
    EXPECT_EQ(missions.ReceivedFile("999"), "");
}

// Every way a mission ends, for both sides: what the peer hears, what the block says, and
// that the mission and its transfer go whatever the state.
TEST_F(FileMissionTest, EveryEndingFreesTheMissionAndTellsThePeerOnce)
{
    // Endings that the peer starts expect no call back to the peer. A running transfer is ended
    // through CancelReceiving on both sides, the sender's included; CancelSending is expected only
    // for an own offer withdrawn before it was accepted.
    const struct {
        const char* name;
        bool incoming;
        bool accept;           // the transfer got under way first
        std::function<void(TFileMission&, FakeAnswers&)> act;
        TFileMission::TState state;
        const char* percent;   // the state text
        const char* action;    // in the action span
        // How often each call must have been made by the end, whichever side the mission is on.
        int refused, cancelReceiving, cancelSending;
    } cases[] = {
        { "decline", true, false, [](TFileMission& m, FakeAnswers& a) { m.Decline(a); }, TFileMission::TState::Refused,
            "StrYouRefuseFile", "StrRefuse", 1, 0, 0 },
        { "sender withdraws", true, false, [](TFileMission& m, FakeAnswers&) { m.Cancel(); },
            TFileMission::TState::Cancelled, "StrTalkerCancelSendFile", "取消", 0, 0, 0 },
        { "stop receiving", true, true, [](TFileMission& m, FakeAnswers&) { m.Stop(); }, TFileMission::TState::Interrupted,
            "StrYouAbortiveSendFile", "StrAbortived", 0, 1, 0 },
        { "sender stops", true, true, [](TFileMission& m, FakeAnswers&) { m.TransferCanceled(); },
            TFileMission::TState::Interrupted, "StrTalkerAbortiveSendFile", "StrAbortived", 0, 0, 0 },
        { "receive fails", true, true, [](TFileMission& m, FakeAnswers&) { m.TransferError("写入失败"); },
            TFileMission::TState::Failed, "写入失败", "StrStoped", 0, 1, 0 },
        { "own offer withdrawn", false, false, [](TFileMission& m, FakeAnswers&) { m.Cancel(); },
            TFileMission::TState::Cancelled, "StrYouCancelSendFile", "取消", 0, 0, 1 },
        { "peer refuses", false, false, [](TFileMission& m, FakeAnswers&) { m.TransferRefused(); },
            TFileMission::TState::Refused, "StrTalkerRefuseFile", "StrRefuseAfterwards", 0, 0, 0 },
        { "stop sending", false, true, [](TFileMission& m, FakeAnswers&) { m.Stop(); }, TFileMission::TState::Interrupted,
            "StrYouAbortiveSendFile", "StrAbortived", 0, 1, 0 },
        { "send fails", false, true, [](TFileMission& m, FakeAnswers&) { m.TransferError("断开"); },
            TFileMission::TState::Failed, "断开", "StrStoped", 0, 1, 0 },
    };
    for (const auto& c : cases) {
        // The list comes after the logs and the view, so it is destroyed before them. New objects
        // for each case keep the counts from adding up.
        FakeAnswers a;
        TransferLog own;
        RecordingView v;
        TFileMissions list;
        TFileOffer offer;
        offer.Incoming = c.incoming;
        offer.FileName = c.incoming ? "a.txt" : "/home/me/a.txt";
        offer.FileSize = 100;
        TFileMission& m = list.Add(5, offer, "小明", v, texts, icons);
        if (!c.incoming)
            m.SetTransfer(std::make_unique<FakeTransfer>(own));
        m.ShowOffer();
        // The two sides get under way differently: the receiver accepts by itself and gets a
        // transfer, while the sender is told that the peer has accepted.
        if (c.accept) {
            if (c.incoming)
                ASSERT_EQ(m.Accept("/recv/a.txt", a), "") << c.name;
            else
                m.TransferAccepted();
        }
        c.act(m, a);
        EXPECT_EQ(m.State(), c.state) << c.name;
        EXPECT_EQ(v.Html("Percent_5"), c.percent) << c.name;
        // The span may hold markup around the text, so only the text is looked for.
        EXPECT_NE(v.Html("Action5").find(c.action), std::string::npos) << c.name << ": " << v.Html("Action5");
        EXPECT_EQ(int(a.refused.size()), c.refused) << c.name;
        // An accepted file reports to the log of the answers, an own one to the log given to its
        // transfer.
        TransferLog& log = c.incoming ? a.log : own;
        EXPECT_EQ(log.cancelReceiving, c.cancelReceiving) << c.name;
        EXPECT_EQ(log.cancelSending, c.cancelSending) << c.name;
        // A second ending of any kind changes nothing and tells the peer nothing more.
        m.Stop();
        m.Cancel();
        m.Decline(a);
        m.TransferError("again");
        EXPECT_EQ(m.State(), c.state) << c.name;
        // The sum must stay what the first ending made it, so none of the four calls above may
        // reach the peer or the transfer again.
        EXPECT_EQ(log.cancelReceiving + log.cancelSending + int(a.refused.size()),
            c.cancelReceiving + c.cancelSending + c.refused)
            << c.name;
        list.Sweep();
        EXPECT_EQ(list.Count(), 0u) << c.name;
        // An incoming offer that was never accepted had no transfer, so there is nothing to free.
        EXPECT_EQ(log.released, (c.incoming && !c.accept) ? 0 : 1) << c.name;
        // The closed icon shows for every ending here.
        bool closedIcon = false;
        for (const Call& call : v.calls)
            closedIcon |= call.what == "picture" && call.value == icons.FileClose;
        EXPECT_TRUE(closedIcon) << c.name;
    }
}

// The exception thrown by Accept must not leave the mission: it comes back as the error text
// followed by the exception's own message. The state stays Offered, so the same offer can be
// accepted again once the cause is gone.
TEST_F(FileMissionTest, AnAcceptThatFailsKeepsTheOfferOpen)
{
    TFileMission& m = Incoming();
    answers.fail = true;
    EXPECT_EQ(m.Accept("/recv/report.txt", answers), "StrSystemReceiveErrordisk full");
    EXPECT_FALSE(m.Accepted());
    EXPECT_EQ(m.State(), TFileMission::TState::Offered);
    // No stop link may appear for a transfer that never began.
    EXPECT_EQ(view.Html("Action1000"), "");
    answers.fail = false;
    EXPECT_EQ(m.Accept("/recv/report.txt", answers), "");
    EXPECT_TRUE(m.Accepted());
}

TEST_F(FileMissionTest, LinksFindOnlyLiveMissionsOfTheWindow)
{
    TFileMission& a = Incoming(0, 10, 7);
    Incoming(0, 10, 8);
    EXPECT_EQ(missions.Find("1000"), &a);
    // The peer's messages name its own transfer id, while links in the window name the mission id,
    // so there are two ways to look up the same mission.
    EXPECT_EQ(missions.FindIncoming(7), &a);
    EXPECT_EQ(missions.Find("999"), nullptr);
    EXPECT_EQ(missions.Find(""), nullptr);
    // Find must stop returning the mission from here on, although it stays in the list until the
    // sweep.
    a.Decline(answers);
    // Ended: a stale link finds nothing, before and after the sweep.
    EXPECT_EQ(missions.Find("1000"), nullptr);
    EXPECT_EQ(missions.FindIncoming(7), nullptr);
    missions.Sweep();
    EXPECT_EQ(missions.Find("1000"), nullptr);
    // Ids stay unique within the window when the tick repeats.
    tick = 1001;
    TFileMission& again = Incoming();
    // The second mission still holds 1001, so an offer arriving at that tick moves on to 1002.
    EXPECT_EQ(again.MissionId(), "1002");
}

TEST_F(FileMissionTest, PicturesAreReceivedOneAtATimeInListOrderWithoutAnyDisplay)
{
    TFileMission& p1 = Incoming(1, 100, 1);
    TFileMission& p2 = Incoming(1, 100, 2);
    // Three pictures wait at once. NextPicture returns the first waiting one and nothing while one
    // is being received, so the caller can ask again after every ending and start what it gets.
    TFileMission& p3 = Incoming(1, 100, 3);
    // The sweeps below free the finished missions.
    const std::string p1Id = p1.MissionId();
    EXPECT_EQ(view.Appends(), 0);
    EXPECT_EQ(missions.NextPicture(), &p1);
    ASSERT_EQ(p1.Accept("/faces/p1.gif", answers), "");
    EXPECT_EQ(missions.NextPicture(), nullptr) << "one picture at a time";
    p1.TransferCompleted("/faces/p1.gif");
    missions.Sweep();
    EXPECT_EQ(missions.NextPicture(), &p2);
    ASSERT_EQ(p2.Accept("/faces/p2.gif", answers), "");
    // An interrupted picture does not stall the queue.
    p2.TransferCanceled();
    missions.Sweep();
    EXPECT_EQ(missions.NextPicture(), &p3);
    ASSERT_EQ(p3.Accept("/faces/p3.gif", answers), "");
    p3.TransferError("lost");
    missions.Sweep();
    EXPECT_EQ(missions.NextPicture(), nullptr);
    EXPECT_EQ(view.Appends(), 0);
    // No call at all may reach the view, which covers progress and state texts as well as appended
    // blocks.
    EXPECT_EQ(view.calls.size(), 0u);
    EXPECT_EQ(view.attention, 0);
    EXPECT_EQ(missions.ReceivedFile(p1Id), "") << "pictures open no links";
}

// One mission in each state: the waiting offer is refused, the own offer is withdrawn, the running
// transfer is cancelled, and the one being moved is left to finish because its bytes have all
// arrived.
TEST_F(FileMissionTest, ClosingTheWindowEndsEveryMissionByItsState)
{
    TFileMission& offered = Incoming(0, 10, 1);
    TFileMission& own = Own();
    TFileMission& running = Incoming(0, 10, 2);
    ASSERT_EQ(running.Accept("/recv/r", answers), "");
    TFileMission& moving = Incoming(0, 10, 3);
    ASSERT_EQ(moving.Accept("/recv/m", answers), "");
    moving.TransferMoving();
    // EndAll frees the missions, so the id has to be copied before it.
    const std::string offeredId = offered.MissionId();
    (void)own;
    missions.EndAll(answers);
    EXPECT_EQ(missions.Count(), 0u);
    EXPECT_EQ(answers.refused, std::vector<std::string> { offeredId });
    EXPECT_EQ(ownLog.cancelSending, 1);
    EXPECT_EQ(answers.log.cancelReceiving, 1) << "only the running transfer is stopped";
    // The running and the moving transfer are both freed, though only one was cancelled; the
    // refused offer never had one.
    EXPECT_EQ(answers.log.released, 2);
    EXPECT_EQ(ownLog.released, 1);
}

// The same text serves as file name and as peer name, the two strings of an offer that come from
// the other side and end up in the window's markup.
TEST_F(FileMissionTest, PeerStringsStayText)
{
    for (const std::string& hostile : hostile::Texts()) {
        RecordingView v;
        TFileMissions list;
        TFileOffer offer;
        offer.FileName = hostile;
        offer.FileSize = 1;
        TFileMission& m = list.Add(1, offer, hostile, v, texts, icons);
        m.ShowOffer();
        // The target is a fixed path, so the strings under test reach the view only through the
        // name and the peer.
        ASSERT_EQ(m.Accept("/recv/x", answers), "");
        m.TransferCanceled();
        // Looks through every recorded call, not just the last block, because the state texts are
        // written later and separately. The fragments contain a raw bracket or quote, so the same
        // words pass when they are escaped.
        for (const Call& c : v.calls)
            for (const char* bad : { "<script", "<img src=x", "<svg", "<iframe", "<meta", "<object", "<base", "<style",
                     "onerror=\"" })
                EXPECT_EQ(c.value.find(bad), std::string::npos) << hostile << " -> " << c.value;
    }
}

} // namespace

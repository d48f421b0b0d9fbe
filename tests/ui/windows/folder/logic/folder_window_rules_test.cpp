// The folder windows' rules: size, byte and speed texts (right above 2 GiB and 4 GiB too),
// gauges that take 64-bit values, each transfer event's effect on a recipient's row, the
// buttons and menus of each phase, every prompt answer's action code, the offer queue, the
// send list read from a real folder tree with links in it, and the receive tree fed hostile
// paths.
#include "ui/windows/folder/logic/FolderLists.h"
#include "ui/windows/folder/logic/FolderWindowRules.h"

#include "core/files/TalvaneFolderPaths.h"
#include "platform/MainThread.h"
#include "tests/support/SocketTestSupport.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

using namespace talvane;
using namespace talvane::windows;

namespace {

// Held as a signed 64-bit value, so that products such as 4 * kGiB + 1 are worked out in 64 bits
// and don't overflow an int.
constexpr int64_t kGiB = 1073741824LL;

// Size and speed texts move to the next unit strictly above the limit, and by different steps:
// sizes by 1024 (1024 stays "1024 B", 1025 is "1.0 KB"), speeds by 1000 (1000 stays "1000 B/s",
// 1001 is "1.0 KB/s").
TEST(FolderTexts, SizesBytesAndSpeeds)
{
    // The two columns differ in rounding and in largest unit. The size text rounds to one decimal
    // and goes up to GB; the byte text cuts the fraction and stops at MB. So 2 * kGiB - 1 is "2.0
    // GB" in one and "2047MB" in the other, and 5.5 GiB is 5.5 * 1024 = "5632MB".
    const struct {
        int64_t bytes;
        const char* size;
        const char* byteText;
    } sizes[] = {
        { 0, "0 B", "0B" },
        { 1024, "1024 B", "1024B" },
        { 1025, "1.0 KB", "1KB" },
        { 15360, "15.0 KB", "15KB" },
        { 1048576, "1024.0 KB", "1024KB" },
        { 1048577, "1.0 MB", "1MB" },
        { kGiB, "1024.0 MB", "1024MB" },
        { kGiB + 1, "1.0 GB", "1024MB" },
        { 2 * kGiB - 1, "2.0 GB", "2047MB" },
        { 2 * kGiB + 1, "2.0 GB", "2048MB" },             // past a signed 32-bit count
        { 4 * kGiB + 1, "4.0 GB", "4096MB" },             // past an unsigned one
        { 5 * kGiB + kGiB / 2, "5.5 GB", "5632MB" },
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(FolderSizeText(c.bytes), c.size);
        EXPECT_EQ(FolderByteText(c.bytes), c.byteText);
    }
    const struct {
        int64_t speed;
        const char* text;
    } speeds[] = {
        { 0, "0 B/s" }, { 1000, "1000 B/s" }, { 1001, "1.0 KB/s" }, { 1000000, "1000.0 KB/s" }, { 1000001, "1.0 MB/s" },
        { 12345678, "12.3 MB/s" },
    };
    for (const auto& c : speeds)
        EXPECT_EQ(FolderSpeedText(c.speed), c.text) << c.speed;
    // The line joins byte texts for done and total with a speed text, so the two scales meet here:
    // 15360 / 1024 gives 15KB, while 2048 / 1000 gives 2.0 KB/s.
    EXPECT_EQ(FolderProgressLine(15360, 4 * kGiB + 1, 2048), "15KB/4096MB， 2.0 KB/s");
    // A name from the send list keeps its size in the node text.
    EXPECT_EQ(SendNodeText({ "a.txt", "/d/a.txt", true, 1024, {} }, false), "a.txt<1024 B>");
    // The last argument chooses the full path over the bare name; the size in angle brackets
    // follows either one.
    EXPECT_EQ(SendNodeText({ "a.txt", "/d/a.txt", true, 1025, {} }, true), "/d/a.txt<1.0 KB>");
}

TEST(FolderGauges, SixtyFourBitValuesAreScaledNeverWrapped)
{
    // The ratio is what must survive the scaling, not the raw numbers. A position outside the
    // range is clamped to the nearer end: 12 of 10 counts as full, -3 of 10 as empty.
    const struct {
        const char* name;
        int64_t position, max;
        double ratio;
    } cases[] = {
        { "small", 5, 10, 0.5 },
        { "just past 2 GiB", kGiB, 2 * kGiB + 1, 0.5 },
        { "all of just past 2 GiB", 2 * kGiB + 1, 2 * kGiB + 1, 1.0 },
        { "just past 4 GiB", 2 * kGiB, 4 * kGiB + 1, 0.5 },
        { "all of just past 4 GiB", 4 * kGiB + 1, 4 * kGiB + 1, 1.0 },
        { "a byte into 6 GiB", 1, 6 * kGiB, 0.0 },
        { "past the end", 12, 10, 1.0 },
        { "before the start", -3, 10, 0.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both numbers have to fit an int with 0 <= Position <= Max. The tolerance takes up what
        // scaling loses: one byte of 6 GiB is a ratio of about 1.6e-10, which passes as 0.0.
        const TGaugeValue g = ScaleGauge(c.position, c.max);
        EXPECT_GT(g.Max, 0);
        EXPECT_LE(g.Max, INT_MAX);
        EXPECT_GE(g.Position, 0);
        EXPECT_LE(g.Position, g.Max);
        EXPECT_NEAR(double(g.Position) / g.Max, c.ratio, 1e-6);
    }
    // With nothing to measure, the result is a zero gauge rather than a division by zero.
    EXPECT_EQ(ScaleGauge(3, 0), (TGaugeValue { 0, 0 }));

    // Percentages round to the nearest whole number (2 of 3 is 66.7, shown as 67), stop at 100
    // when more was handled than counted, and are 0 for an empty count. The last case has both
    // numbers above 2^31, so 32-bit arithmetic would give a wrong result.
    const struct {
        int64_t handled, count;
        int percent;
    } percents[] = { { 0, 0, 0 }, { 1, 3, 33 }, { 2, 3, 67 }, { 3, 3, 100 }, { 5, 3, 100 },
        { 3000000000LL, 4000000000LL, 75 } };
    for (const auto& c : percents)
        EXPECT_EQ(PercentDone(c.handled, c.count), c.percent) << c.handled << "/" << c.count;
}

// Stands in for the language lookup by returning the key itself, so the row texts below are
// compared with keys and don't depend on a translation.
std::string Key(const char* key) { return key; }

TEST(FolderRecipients, EachEventSetsTheRowAsTheTableSays)
{
    // The numbers are the enum's own values: 1 while waiting for an answer, 2 once accepted, 3
    // once connected, -1 when finished, and 0 for a refusal, a stop by the receiver or a
    // withdrawal. A reordered enum would fail here.
    const struct {
        TRecipientEvent event;
        const char* text;
        int state;
    } table[] = {
        { TRecipientEvent::Accepted, "StrConnecting", 2 },
        { TRecipientEvent::Connected, "StrConnected", 3 },
        { TRecipientEvent::Finished, "StrTransmiteCompleted", -1 },
        { TRecipientEvent::Refused, "StrDecline", 0 },
        { TRecipientEvent::ReceiverCanceled, "StrStopped", 0 },
        { TRecipientEvent::Resent, "StrWaitAccept", 1 },
        { TRecipientEvent::Withdrawn, "StrCanced", 0 },
    };
    // Every event gets a fresh list that has just been offered, so no row carries over the state
    // of the case before it.
    for (const auto& c : table) {
        TSendFolderRecipients r;
        r.Reset({ "bob" }, "me", [](const std::string& l) { return std::optional<std::string>("B " + l); });
        // An empty login goes with an event that concerns the whole list; the events in the table
        // name one recipient.
        r.Apply(TRecipientEvent::ListingSent, {}, Key);
        EXPECT_EQ(r.Rows()[0].StateText, "StrWaitAccept");
        // Apply returns the index of the row it changed, here 0, or -1 when no row has that login,
        // as the "nobody" case further down shows.
        EXPECT_EQ(r.Apply(c.event, "BOB", Key), 0) << "found without case";
        EXPECT_EQ(r.Rows()[0].StateText, c.text);
        EXPECT_EQ(int(r.Rows()[0].State), c.state);
    }
    TSendFolderRecipients r;
    r.Reset({ "bob" }, "me", [](const std::string&) { return std::optional<std::string>("B"); });
    // Progress carries handled and total counts, and the row shows them as a percentage after the
    // text: 1 of 3 becomes 33%.
    r.Apply(TRecipientEvent::Progress, "bob", Key, 1, 3);
    EXPECT_EQ(r.Rows()[0].StateText, "StrTransmitted 33%");
    EXPECT_EQ(int(r.Rows()[0].State), 0) << "progress leaves the state";
    EXPECT_EQ(r.Apply(TRecipientEvent::Accepted, "nobody", Key), -1);
}

TEST(FolderRecipients, RowsLeaveOutTheOwnLoginAndUnknownOnes)
{
    TSendFolderRecipients r;
    // The lookup gives a login's shown name, or nothing for an unknown one. "ME" is dropped
    // because it equals the own login without regard to case, "ghost" because it has no name; the
    // others keep their order, so carol becomes row 1.
    r.Reset({ "bob", "ME", "ghost", "carol" }, "me", [](const std::string& l) {
        return l == "ghost" ? std::nullopt : std::optional<std::string>("name of " + l);
    });
    EXPECT_EQ(r.Logins(), (std::vector<std::string> { "bob", "carol" }));
    EXPECT_EQ(r.Rows()[1].ShownName, "name of carol");
}

TEST(FolderRecipients, TheEndWaitsForEveryoneUnderWayButNotForARefusal)
{
    TSendFolderRecipients r;
    r.Reset({ "bob", "carol", "dave" }, "me", [](const std::string&) { return std::optional<std::string>("x"); });
    r.Apply(TRecipientEvent::ListingSent, {}, Key);
    EXPECT_EQ(r.Phase(), TSendPhase::Sending);
    // Dave's refusal settles his row. From here the phase depends on bob and carol, who accept and
    // then finish one after the other.
    r.Apply(TRecipientEvent::Refused, "dave", Key);
    r.Apply(TRecipientEvent::Accepted, "bob", Key);
    r.Apply(TRecipientEvent::Accepted, "carol", Key);
    r.Apply(TRecipientEvent::Finished, "bob", Key);
    EXPECT_EQ(r.Phase(), TSendPhase::Sending) << "carol is still under way";
    r.Apply(TRecipientEvent::Finished, "carol", Key);
    EXPECT_EQ(r.Phase(), TSendPhase::AllFinished);
    // Cancelling everything leads back to composing even after the end was reached, and it
    // overwrites the text of each row, the finished and refused ones included.
    r.Apply(TRecipientEvent::AllCanceled, {}, Key);
    EXPECT_EQ(r.Phase(), TSendPhase::Composing);
    for (const auto& row : r.Rows())
        EXPECT_EQ(row.StateText, "StrCanced");
}

TEST(FolderRecipients, ButtonsAndMenusOfEachPhase)
{
    EXPECT_EQ(SendButtonsOf(TSendPhase::Composing, false), (TSendButtons { true, true, true, true, false, false }));
    // The second argument makes a difference to Remove while composing; the later phases leave
    // that button off even when it is true.
    EXPECT_EQ(SendButtonsOf(TSendPhase::Composing, true).Remove, true);
    EXPECT_EQ(SendButtonsOf(TSendPhase::Sending, true), (TSendButtons { false, false, false, false, true, false }));
    EXPECT_EQ(SendButtonsOf(TSendPhase::AllFinished, true), (TSendButtons { false, false, false, false, false, false }));
    // Closing asks first while the list is being composed or sent, since both would be lost; once
    // all have finished, it closes without a question.
    EXPECT_TRUE(SendCloseAsks(SendButtonsOf(TSendPhase::Composing, false)));
    EXPECT_TRUE(SendCloseAsks(SendButtonsOf(TSendPhase::Sending, false)));
    EXPECT_FALSE(SendCloseAsks(SendButtonsOf(TSendPhase::AllFinished, false)));

    TSendFolderRecipients r;
    r.Reset({ "bob", "carol" }, "me", [](const std::string&) { return std::optional<std::string>("x"); });
    using M = TSendFolderRecipients::TMenu;
    // Index -1 means no row is selected, and then the whole menu is off. The three flags are send,
    // stop and talk, in that order.
    EXPECT_EQ(r.MenuFor(-1), (M { false, false, false }));
    EXPECT_EQ(r.MenuFor(0), (M { false, false, true })) << "composing: talk only";
    r.Apply(TRecipientEvent::ListingSent, {}, Key);
    r.Apply(TRecipientEvent::Refused, "carol", Key);
    EXPECT_EQ(r.MenuFor(0), (M { false, true, true })) << "offered: stop";
    EXPECT_EQ(r.MenuFor(1), (M { true, false, true })) << "refused: send again";

    // No selection gives a hint to pick a user, a finished recipient shows a full gauge of 100 out
    // of 100, and one under way has no fixed state text, so its key is empty.
    EXPECT_EQ(DetailForSelection(std::nullopt).StateKey, std::string("StrPleaseSetAUser"));
    EXPECT_EQ(DetailForSelection(TRecipientState::Finished).Overall, (TGaugeValue { 100, 100 }));
    EXPECT_EQ(DetailForSelection(TRecipientState::Transferring).StateKey, std::string());
}

TEST(FolderPrompts, EveryAnswerGivesItsActionCode)
{
    // Each outcome holds the action code for the transmitter, the mark put on the tree node, and a
    // flag that is true where the answer ends the transfer. Closing a prompt gives the same
    // outcome as Cancel or Abort (6), so a dismissed window is not taken as consent. Code 3 skips
    // one file, 4 skips this and later ones, 7 tries again.
    const struct {
        const char* name;
        TPromptOutcome got, want;
    } table[] = {
        { "replace yes", ReplaceOutcome(TReplaceAnswer::Yes), { 1, TNodeMark::None, false } },
        { "replace all", ReplaceOutcome(TReplaceAnswer::YesToAll), { 2, TNodeMark::None, false } },
        { "replace no", ReplaceOutcome(TReplaceAnswer::No), { 3, TNodeMark::AppendIgnoreFileExists, false } },
        { "replace no to all", ReplaceOutcome(TReplaceAnswer::NoToAll), { 4, TNodeMark::AppendIgnoreFileExists, false } },
        { "replace cancel", ReplaceOutcome(TReplaceAnswer::Cancel), { 6, TNodeMark::None, true } },
        { "replace closed", ReplaceOutcome(TReplaceAnswer::Closed), { 6, TNodeMark::None, true } },
        { "disk abort", DiskFullOutcome(TAbortRetryIgnore::Abort), { 6, TNodeMark::None, true } },
        { "disk retry", DiskFullOutcome(TAbortRetryIgnore::Retry), { 7, TNodeMark::None, false } },
        { "disk ignore", DiskFullOutcome(TAbortRetryIgnore::Ignore), { 3, TNodeMark::IgnoreNotEnoughDiskSpace, false } },
        { "disk closed", DiskFullOutcome(TAbortRetryIgnore::Closed), { 6, TNodeMark::None, true } },
        { "delete abort", CannotDeleteOutcome(TAbortRetryIgnore::Abort), { 6, TNodeMark::None, true } },
        { "delete retry", CannotDeleteOutcome(TAbortRetryIgnore::Retry), { 7, TNodeMark::None, false } },
        { "delete ignore", CannotDeleteOutcome(TAbortRetryIgnore::Ignore), { 3, TNodeMark::IgnoreCannotDeleteFile, false } },
    };
    for (const auto& c : table)
        EXPECT_EQ(c.got, c.want) << c.name;

    // Entry is the action code that was set before the prompt opened. A real answer replaces it
    // (Retry turns 3 into 7), while closing the window leaves it as it was: 0 stays 0 and 7 stays
    // 7.
    const struct {
        TCannotReadAnswer answer;
        uint8_t entry, action;
    } reads[] = { { TCannotReadAnswer::Retry, 0, 7 }, { TCannotReadAnswer::Skip, 0, 3 }, { TCannotReadAnswer::SkipAll, 0, 4 },
        { TCannotReadAnswer::Closed, 0, 0 }, { TCannotReadAnswer::Closed, 7, 7 }, { TCannotReadAnswer::Retry, 3, 7 } };
    for (const auto& c : reads)
        EXPECT_EQ(CannotReadAction(c.answer, c.entry), c.action) << int(c.answer) << " from " << int(c.entry);

    // "No to all" and "skip all" answer every later question without asking.
    EXPECT_EQ(AnsweredBefore(4, true), (TPromptOutcome { 4, TNodeMark::AppendIgnoreFileExists, false }));
    // The flag decides whether the skipped file is marked as already existing; without it, code 4
    // still answers but leaves no mark.
    EXPECT_EQ(AnsweredBefore(4, false), (TPromptOutcome { 4, TNodeMark::None, false }));
    // Of the codes 0 to 7, 4 alone counts as an earlier answer. Even 2, replace all, gives an
    // empty result here.
    for (uint8_t entry : { 0, 1, 2, 3, 5, 6, 7 })
        EXPECT_FALSE(AnsweredBefore(entry, true)) << int(entry);
}

TEST(FolderReceive, CancelAndCloseInEachPhase)
{
    // The cancel button depends on the phase: an open offer is refused and the window closes, a
    // running transfer is stopped but its window stays to show the result, and a finished one just
    // closes.
    EXPECT_EQ(ReceiveCancelAction(TReceivePhase::Offered), TReceiveCancel::RefuseAndClose);
    EXPECT_EQ(ReceiveCancelAction(TReceivePhase::Accepted), TReceiveCancel::StopAndStay);
    EXPECT_EQ(ReceiveCancelAction(TReceivePhase::Finished), TReceiveCancel::Close);
    EXPECT_TRUE(ReceiveCloseAsks(TReceivePhase::Offered));
    EXPECT_TRUE(ReceiveCloseAsks(TReceivePhase::Accepted));
    EXPECT_FALSE(ReceiveCloseAsks(TReceivePhase::Finished));

    auto a = OfferAnnouncement("bob", std::nullopt);
    // With no shown name there is a single argument, the login. A name of nothing but spaces is
    // treated the same way and picks the same text, so the user doesn't see an empty name before
    // the brackets.
    EXPECT_EQ(FillPercentS("%s 要给您传输文件夹。", a.Args), "bob 要给您传输文件夹。");
    a = OfferAnnouncement("bob", std::string("  "));
    EXPECT_EQ(a.Key, std::string("StrAcceptSendFolderRequest1"));
    a = OfferAnnouncement("bob", std::string("鲍勃"));
    // With a shown name the arguments are the name first and the login second, in the order the
    // translated text expects them.
    EXPECT_EQ(FillPercentS("%s<%s> 要给您传输文件夹。", a.Args), "鲍勃<bob> 要给您传输文件夹。");
    // A peer's text is an argument, never a format.
    EXPECT_EQ(FillPercentS("%s!", { "%s%d%n" }), "%s%d%n!");
    // A placeholder with no argument left becomes empty text, so the space before it remains at
    // the end.
    EXPECT_EQ(FillPercentS("%s %s", { "x" }), "x ");
}

// Every offer has a window of its own; a repeated offer keeps its window; past the bound an
// offer is refused until a window closes.
TEST(FolderOffers, OneWindowPerOfferBounded)
{
    using TAdmit = TFolderOfferWindows::TAdmit;
    // An offer is identified by its id together with the sender's login, compared without case.
    // Ids alone are not enough, because two senders may use the same one.
    TFolderOfferWindows w;
    // The steps run in order on one object, so each open count builds on the steps before it.
    struct TStep {
        const char* what;
        uint32_t id;
        const char* sender;
        TAdmit admit;
        size_t open;
    } steps[] = {
        { "first offer", 1, "bob", TAdmit::Show, 1 },
        { "another sender, same id", 1, "carol", TAdmit::Show, 2 },
        { "another offer of bob", 2, "bob", TAdmit::Show, 3 },
        { "the same offer again", 1, "BOB", TAdmit::AlreadyOpen, 3 },
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(w.Admit(s.id, s.sender), s.admit);
        EXPECT_EQ(w.Count(), s.open);
    }
    EXPECT_TRUE(w.IsOpen(2, "Bob"));
    // The login is written differently from the one admitted, yet the window must still be found;
    // otherwise its place would stay taken.
    w.Closed(2, "BOB");
    EXPECT_FALSE(w.IsOpen(2, "bob"));
    w.Closed(7, "bob");   // unknown: nothing
    EXPECT_EQ(w.Count(), 2u);
    // Two windows are open at this point, and each id comes from the growing count (102, 103 and
    // so on), so no id repeats. The ASSERT also ends the test if an offer is not admitted, as the
    // count would then stop rising and the loop would not end.
    while (w.Count() < TFolderOfferWindows::kMaxOpen)
        ASSERT_EQ(w.Admit(uint32_t(100 + w.Count()), "x"), TAdmit::Show);
    // Id 99 from "x" has not been used, so the refusal comes from the limit and not from a
    // repeated offer.
    EXPECT_EQ(w.Admit(99, "x"), TAdmit::Refuse) << "the 33rd open window";
    w.Closed(1, "bob");
    EXPECT_EQ(w.Admit(99, "x"), TAdmit::Show) << "room again once one closed";
    w.Clear();
    EXPECT_EQ(w.Count(), 0u);
}

TEST(FolderPlacement, CascadeInTheWorkArea)
{
    const TFolderRect area { 0, 0, 1280, 900 };
    // The first window is centred: (1280 - 780) / 2 = 250 and (900 - 560) / 2 = 170. A later one
    // is placed 20 to the right of the previous one and 20 below it.
    EXPECT_EQ(CascadeFolderWindow(std::nullopt, 780, 560, area), (TFolderRect { 250, 170, 780, 560 }));
    EXPECT_EQ(CascadeFolderWindow(TFolderRect { 250, 170, 780, 560 }, 780, 560, area), (TFolderRect { 270, 190, 780, 560 }));
    // The next step would put the right edge at 490 + 20 + 780 = 1290, past 1280, so the cascade
    // starts again in the corner of the work area, although the height would still fit (880 of
    // 900).
    EXPECT_EQ(CascadeFolderWindow(TFolderRect { 490, 300, 780, 560 }, 780, 560, area), (TFolderRect { 0, 0, 780, 560 }));
}

// ---- the receive tree and hostile paths ----

TEST(FolderReceiveTree, HostilePathsStayUnderTheRootOrNamesNothing)
{
    // Each row gives a path as received and the names it must split into. Empty and single-dot
    // segments are dropped, a leading separator loses its meaning, and the colon of a drive is
    // replaced by another character. A ".." anywhere refuses the whole path instead of being
    // resolved, as do control characters and a 256-byte name. The NUL case passes its length of 7,
    // because a plain C string would end at the NUL.
    const struct {
        const char* name;
        std::string wire;
        std::vector<std::string> names;   // empty: refused
    } table[] = {
        { "plain", "a\\b\\c.txt", { "a", "b", "c.txt" } },
        { "forward slashes", "a/b/c.txt", { "a", "b", "c.txt" } },
        { "mixed separators", "a/b\\c.txt", { "a", "b", "c.txt" } },
        { "empty segments", "a\\\\b//c.txt", { "a", "b", "c.txt" } },
        { "dot segments", ".\\a\\.\\c.txt", { "a", "c.txt" } },
        { "absolute", "/etc/passwd", { "etc", "passwd" } },
        { "absolute backslash", "\\\\server\\share\\x", { "server", "share", "x" } },
        { "drive letter", "C:\\Windows\\x.dll", { "C\xEF\xBC\x9A", "Windows", "x.dll" } },
        { "drive letter forward", "d:/x", { "d\xEF\xBC\x9A", "x" } },
        { "parent", "..\\evil", {} },
        { "parent inside", "a\\..\\..\\evil", {} },
        { "parent forward", "a/../../evil", {} },
        { "parent alone", "..", {} },
        { "NUL inside", std::string("a\0/../x", 7), {} },
        { "control character", "a\x01" "b", {} },
        { "DEL", "a\x7f", {} },
        { "name too long", std::string(256, 'n'), {} },
        { "nothing", "", {} },
        { "separators only", "\\/\\", {} },
        { "three dots is a name", "...\\x", { "...", "x" } },
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        std::string why;
        const auto names = ReceiveNames(c.wire, why);
        EXPECT_EQ(names, c.names);
        // The reason must be filled exactly when the path is refused, so a caller can rely on
        // either result.
        EXPECT_EQ(why.empty(), !c.names.empty());
        // The window's tree: a node only for a path that can be placed, and every node keeps a
        // plain name (no separator, no climbing name), whatever the sender wrote.
        TReceiveTree tree;
        tree.LoadListing("<a>\r\nfile.txt\r\n");
        // File and Folder are asked for the same path on one tree, and the file pointer is read
        // again after Folder may have added nodes. That works because the lists hold unique_ptr: a
        // growing vector moves the pointers, not the nodes.
        TReceiveNode* file = tree.File(c.wire);
        TReceiveNode* folder = tree.Folder(c.wire);
        EXPECT_EQ(file != nullptr, !c.names.empty());
        EXPECT_EQ(folder != nullptr, !c.names.empty());
        if (file) {
            EXPECT_EQ(TReceiveTree::NamesOf(file), c.names);
        }
        // The lambda calls itself for the children. It needs a std::function with a named type for
        // that, since a variable declared with auto can't be used inside its own initializer.
        std::function<void(const std::vector<std::unique_ptr<TReceiveNode>>&)> check = [&](const auto& nodes) {
            for (const auto& n : nodes) {
                EXPECT_EQ(n->Name.find_first_of("/\\"), std::string::npos) << n->Name;
                EXPECT_NE(n->Name, "..");
                EXPECT_FALSE(n->Name.empty());
                check(n->Children);
            }
        };
        check(tree.Roots());
        // And the core places it where the tree says: under the root.
        const std::string local = MapFolderPath("/root/x", c.wire, why);
        // The search at position 0 is a test for the prefix. Its closing slash matters: without
        // it, a sibling such as "/root/xy" would pass as being inside the root.
        if (!c.names.empty()) {
            EXPECT_EQ(local.rfind("/root/x/", 0), 0u) << local;
        } else {
            EXPECT_TRUE(local.empty());
        }
    }
}

TEST(FolderReceiveTree, ListingEntriesAreReusedAndFilesLandInTheirFolders)
{
    TReceiveTree tree;
    // Angle brackets mark a folder, a bare line is a file, and a tab shows depth. The blank line
    // adds no entry, so four remain, and the indented "nested" becomes a root beside the others.
    tree.LoadListing("<docs>\r\n<C:>\r\nreadme.txt\r\n\t<nested>\r\n\r\n");
    ASSERT_EQ(tree.Roots().size(), 4u) << "levels are ignored: every entry is a top one";
    EXPECT_EQ(tree.Roots()[0]->Name, "docs");
    EXPECT_EQ(tree.Roots()[1]->Name, "C\xEF\xBC\x9A") << "a drive root shows as it will be placed";
    EXPECT_EQ(tree.Roots()[2]->Kind, TReceiveKind::File);

    // Comparing addresses proves that no second "docs" was made: files arriving later must go
    // under the node the user already sees.
    EXPECT_EQ(tree.Folder("docs"), tree.Roots()[0].get()) << "the listed folder is reused";
    TReceiveNode* sub = tree.Folder("docs\\a<b>");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->Name, "a<b>") << "a name holding brackets stays whole";
    TReceiveNode* f = tree.File("docs\\a<b>\\x.txt");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Parent, sub);
    // Asking for a file also makes it the current one.
    EXPECT_EQ(tree.CurrentFile(), f);
    EXPECT_EQ(tree.File("readme.txt"), tree.Roots()[2].get());
    // A file whose folder never came makes it.
    TReceiveNode* deep = tree.File("x\\y\\z.bin");
    // Neither x nor y was listed, so asking for the file had to create both folders on the way
    // down.
    EXPECT_EQ(TReceiveTree::NamesOf(deep), (std::vector<std::string> { "x", "y", "z.bin" }));
    // The drive name goes through the same replacement on arrival as in the listing, so both give
    // one name and the listed root is found again.
    EXPECT_EQ(tree.Folder("C:\\inner")->Parent, tree.Roots()[1].get());

    // Fifty entries above the limit: the extra ones are dropped, so a sender can't make the window
    // build a tree of unlimited size.
    std::string big;
    for (size_t i = 0; i < TReceiveTree::kMaxListingEntries + 50; ++i)
        big += "f" + std::to_string(i) + "\r\n";
    tree.LoadListing(big);
    EXPECT_EQ(tree.Roots().size(), TReceiveTree::kMaxListingEntries);
}

// ---- the send list from a real folder ----

class FolderSendList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Marks the test's own thread as the main one, which the scan job test relies on when it
        // checks where its answer arrives.
        platform::SetMainThread();
        // Parents come before their children, because mkdir creates one level at a time. "b" is
        // made before "a", so the sorted order expected later can't come from the order of
        // creation.
        for (const char* d : { "/top", "/top/b", "/top/a", "/top/a/deep", "/top/empty", "/outside" })
            ASSERT_EQ(::mkdir((dir.Path() + d).c_str(), 0755), 0);
        testsupport::WriteFile(dir.File("top/z.txt"), std::string(1025, 'z'));
        testsupport::WriteFile(dir.File("top/a/one.txt"), "1");
        testsupport::WriteFile(dir.File("top/a/deep/two.txt"), "22");
        testsupport::WriteFile(dir.File("outside/secret.txt"), "secret");
        // Links are neither followed nor listed.
        ASSERT_EQ(::symlink(dir.File("outside").c_str(), dir.File("top/link-to-folder").c_str()), 0);
        ASSERT_EQ(::symlink(dir.File("outside/secret.txt").c_str(), dir.File("top/b/link-to-file").c_str()), 0);
        ASSERT_EQ(::symlink("top", dir.File("top/a/loop").c_str()), 0);
    }
    sockettest::TempDir dir;
    // The scan takes its cancel flag by reference; it is atomic because a scan may run on one
    // thread while another sets the flag.
    std::atomic<bool> noCancel { false };
};

TEST_F(FolderSendList, AScanListsFoldersFirstAndNeverFollowsALink)
{
    auto top = ScanSendFolder(dir.File("top"), noCancel);
    ASSERT_TRUE(top);
    TSendList list;
    list.PlaceFolder(std::move(*top));
    // Flattening walks depth first with each parent ahead of its children, which is how an item's
    // index in the transfer relates to the tree.
    const TFolderTree flat = list.Flatten();
    std::vector<std::string> wire;
    for (size_t i = 0; i < flat.size(); ++i)
        wire.push_back(FolderNodeWirePath(flat, i));
    // Inside each folder the sub-folders come first and then the files, each group by name: "deep"
    // before "one.txt", and "a", "b" and "empty" before "z.txt". Folder "b" is listed as empty,
    // since the link was all it held.
    EXPECT_EQ(wire, (std::vector<std::string> { "top", "top\\a", "top\\a\\deep", "top\\a\\deep\\two.txt", "top\\a\\one.txt",
                        "top\\b", "top\\empty", "top\\z.txt" }));
    EXPECT_EQ(list.ItemCount(), flat.size());
    EXPECT_EQ(flat.back().Text, "z.txt<1.0 KB>");
    EXPECT_EQ(FolderNodeLocalPath(flat, 7), dir.File("top") + "/z.txt");
    // The listing names just the top entries; what lies below them is not part of it.
    EXPECT_EQ(list.Listing(), "<top>\r\n");
    // A flat index must lead back to the same node through its path of child positions; one past
    // the end leads nowhere.
    for (size_t i = 0; i < flat.size(); ++i) {
        auto at = list.PathOfFlatIndex(i);
        ASSERT_TRUE(at) << i;
        EXPECT_EQ(list.At(*at)->Name, flat[i].Name);
    }
    EXPECT_FALSE(list.PathOfFlatIndex(flat.size()));
}

TEST_F(FolderSendList, AFolderAgainOrASubFolderIsRescannedInPlace)
{
    TSendList list;
    list.PlaceFolder(*ScanSendFolder(dir.File("top"), noCancel));
    const size_t before = list.ItemCount();
    testsupport::WriteFile(dir.File("top/a/new.txt"), "n");
    // "top/a" already lies under a listed root, so the new scan replaces that node where it
    // stands: child 0 of root 0. The total grows by one for new.txt, and no second root appears.
    auto placed = list.PlaceFolder(*ScanSendFolder(dir.File("top/a"), noCancel));
    EXPECT_TRUE(placed.Rescanned);
    EXPECT_EQ(placed.At, (TNodePath { 0, 0 }));
    EXPECT_EQ(list.Roots().size(), 1u);
    EXPECT_EQ(list.ItemCount(), before + 1);
    placed = list.PlaceFolder(*ScanSendFolder(dir.File("top"), noCancel));
    EXPECT_TRUE(placed.Rescanned);
    EXPECT_EQ(list.Roots().size(), 1u);

    // Files: once each; the listing names a file alone and a folder in brackets.
    auto f = StatSendFile(dir.File("outside/secret.txt"));
    ASSERT_TRUE(f);
    EXPECT_FALSE(list.PlaceFile(*f).Rescanned);
    EXPECT_TRUE(list.PlaceFile(*f).Rescanned) << "the same file only scrolls to it";
    // A folder or a missing path gives no file node.
    EXPECT_FALSE(StatSendFile(dir.File("top")));
    EXPECT_FALSE(StatSendFile(dir.File("nothing-here")));
    EXPECT_EQ(list.Listing(), "<top>\r\nsecret.txt\r\n");
    // A single file shows its full path in the node text, while the listing for the receiver
    // carries just its name.
    EXPECT_EQ(list.Flatten().back().Text, dir.File("outside/secret.txt") + "<6 B>");

    // Removing: a sub-folder and the file, in any order.
    list.Remove({ { 1 }, { 0, 0 } });
    EXPECT_EQ(list.Roots().size(), 1u);
    EXPECT_EQ(list.Roots()[0].Children.size(), 3u);
}

TEST_F(FolderSendList, TheScanRunsOffTheMainThreadAndACancelledOneNeverAnswers)
{
    // Declared outside the block because the callback writes to them by reference, so they must
    // outlive the job.
    std::vector<std::optional<TSendNode>> got;
    bool done = false;
    {
        TFolderScanJob job({ dir.File("top"), dir.File("nothing-here") }, [&](std::vector<std::optional<TSendNode>> r) {
            EXPECT_TRUE(platform::IsMainThread());
            got = std::move(r);
            done = true;
        });
        // The answer comes through the main thread's message queue, so the test has to keep
        // processing messages until it arrives; simply waiting would block it.
        ASSERT_TRUE(platform::ProcessMessagesFor(5000, [&] { return done; }));
    }
    // One result per requested path, in the order given; the missing folder yields an empty one
    // and doesn't spoil the other.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0]);
    EXPECT_FALSE(got[1]);

    bool late = false;
    {
        // The job is destroyed at the end of this block, before messages are processed again, so
        // an answer already queued by the worker must be dropped too.
        TFolderScanJob job({ dir.File("top") }, [&](std::vector<std::optional<TSendNode>>) { late = true; });
    }
    // Leaves time for a late answer to show up; without it the check would pass before one could
    // arrive.
    platform::ProcessMessagesFor(300);
    EXPECT_FALSE(late) << "a job that went (its window closed) never answers";

    // With the flag set beforehand the scan returns nothing at all, so a partly read tree is not
    // mistaken for a whole one.
    std::atomic<bool> cancelled { true };
    EXPECT_FALSE(ScanSendFolder(dir.File("top"), cancelled));
}

} // namespace

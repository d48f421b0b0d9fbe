// The contact list's rules without a window: order, counters and events, flashing on the
// test clock, the selection and the pointer rules.
#include "ui/controls/TalvaneContacterListModel.h"
#include "platform/Tick.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <random>
#include <string>
#include <vector>

using namespace talvane::ui;
using enum TContactPresence;

namespace {

// A list that records what it asks of its window.
class RecordingList : public TTalvaneContacterListModel {
public:
    // The locale is pinned before any row is added, so the expected orders do not depend on the
    // machine that runs the tests.
    RecordingList() { SetSortLocale(QLocale(QLocale::Chinese, QLocale::China)); }
    // The rows are freed here, while this class is still whole. Once the base destructor runs,
    // virtual calls no longer reach these overrides, and the recording members are already gone.
    ~RecordingList() override { FreeRows(); }
    std::vector<int> invalidated;
    int rowsChanged = 0;
    std::vector<std::pair<QRect, bool>> frames;
    QString hint;
    bool hintVisible = false;
    // The answer given to ViewShowing. A test sets it to false to play a window that is not on
    // screen.
    bool showing = true;

protected:
    void InvalidateRow(int index) override { invalidated.push_back(index); }
    void RowsChanged() override { ++rowsChanged; }
    bool ViewShowing() const override { return showing; }
    void DrawButtonFrame(int, const QRect& rect, bool pressed) override { frames.push_back({ rect, pressed }); }
    bool HintWindowVisible() const override { return hintVisible; }
    // Text and flag change together, because the model reads the flag back through
    // HintWindowVisible to learn whether a hint is already up.
    void ShowHintWindow(const QString& text, int) override
    {
        hint = text;
        hintVisible = true;
    }
    void HideHintWindow() override
    {
        // Clearing the text lets a test take an empty hint to mean that none is on screen.
        hint.clear();
        hintVisible = false;
    }
};

QStringList Order(const TTalvaneContacterListModel& list)
{
    QStringList out;
    for (int i = 0; i < list.Items().Count(); ++i)
        out << list.Items().Get(i);
    return out;
}

struct Contact {
    const char* login;
    const char* name;
    TContactPresence state;
    bool mobile;
};

// The mobile flag goes first because its setter does not move the row. The name and state setters
// place it, so the state, set last, places it with its full sort key. The list owns the returned
// item, and the pointer dangles once the row is deleted or cleared.
TTalvaneContacterListItem* AddContact(TTalvaneContacterListModel& list, const Contact& c)
{
    TTalvaneContacterListItem* item = list.Items().Add(QString::fromUtf8(c.login));
    item->SetHasMobilePhone(c.mobile);
    item->SetDisplayName(QString::fromUtf8(c.name));
    item->SetLoginState(c.state);
    return item;
}

} // namespace

// ---- Order -----------------------------------------------------------------------------

struct OrderCase {
    const char* what;
    std::vector<Contact> contacts;   // in the order they are added
    std::vector<const char*> expected;
};

class ListOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ListOrder, RowsEndInTheirPlace)
{
    const OrderCase& c = GetParam();
    RecordingList list;
    // Contacts arrive one at a time, so each is placed among the rows already sorted before it,
    // and only the final order is compared.
    for (const Contact& contact : c.contacts)
        AddContact(list, contact);
    QStringList expected;
    for (const char* login : c.expected)
        expected << login;
    EXPECT_EQ(Order(list), expected) << c.what;
}

// Offline and hidden share one weight, so in the first case "off" precedes "hid" only because its
// name "a" sorts before "b". In the unnamed case the name of two spaces trims to nothing, so login
// "10" follows the named "11" despite its smaller login.
INSTANTIATE_TEST_SUITE_P(Table, ListOrder,
    ::testing::Values(
        OrderCase { "state weights: online with a mobile, online, away, offline and hidden",
            { { "off", "a", Offline, false }, { "hid", "b", Hidden, false }, { "away", "c", Leave, false },
                { "on", "d", Online, false }, { "mob", "e", Online, true } },
            { "mob", "on", "away", "off", "hid" } },
        OrderCase { "a mobile phone weighs only online",
            { { "offmob", "a", Offline, true }, { "awaymob", "b", Leave, true }, { "off", "c", Offline, false },
                { "away", "d", Leave, false } },
            { "awaymob", "away", "offmob", "off" } },
        OrderCase { "names in the locale's order (pinyin: li before wang before zhang)",
            { { "1", "张三", Online, false }, { "2", "王五", Online, false }, { "3", "李四", Online, false } },
            { "3", "2", "1" } },
        OrderCase { "case-sensitive: lower case first",
            { { "1", "Bob", Online, false }, { "2", "bob", Online, false }, { "3", "alice", Online, false } },
            { "3", "2", "1" } },
        OrderCase { "unnamed contacts after named ones of their weight, by login name",
            { { "30", "", Online, false }, { "20", "", Online, false }, { "99", "zed", Online, false },
                { "10", "  ", Offline, false }, { "11", "amy", Offline, false } },
            { "99", "20", "30", "11", "10" } },
        OrderCase { "equal names keep the order they arrived in",
            { { "b", "same", Online, false }, { "a", "same", Online, false }, { "c", "same", Online, false } },
            { "b", "a", "c" } }),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ListOrderRules, PositionAdjustmentOffKeepsTheOrderOfAdding)
{
    RecordingList list;
    // This has to come before the first contact, since the name and state setters in AddContact
    // would otherwise place each row.
    list.SetAdjustPosition(false);
    AddContact(list, { "off", "z", Offline, false });
    AddContact(list, { "on", "a", Online, true });
    AddContact(list, { "away", "m", Leave, false });
    EXPECT_EQ(Order(list), QStringList({ "off", "on", "away" }));
    // Never placed: the same state again runs the setter fully (the flash event repeats).
    list.FlashCaptionOnOnline = true;
    int flashes = 0;
    list.OnItemFlashCaption = [&](TTalvaneContacterListModel&, TTalvaneContacterListItem*) { ++flashes; };
    // The row is already Online from AddContact. A placed row would return early on an equal
    // state, but this one has not been placed, so both calls go through and the count reaches 2.
    list.Items()[1]->SetLoginState(Online);
    list.Items()[1]->SetLoginState(Online);
    EXPECT_EQ(flashes, 2);
    EXPECT_FALSE(list.Items()[1]->Placed());
}

TEST(ListOrderRules, MoveToTopLastsUntilTheNextChange)
{
    RecordingList list;
    AddContact(list, { "a", "a", Online, false });
    AddContact(list, { "b", "b", Online, false });
    TTalvaneContacterListItem* c = AddContact(list, { "c", "c", Offline, false });
    c->MoveToTop();
    EXPECT_EQ(Order(list), QStringList({ "c", "a", "b" }));
    // Rows placed meanwhile walk past it as the order says.
    AddContact(list, { "d", "d", Online, false });
    // Placement stops at the first row the new one sorts before. That is the offline "c" at the
    // top, so "d" lands at index 0, ahead of "a" and "b", although its name sorts after theirs.
    EXPECT_EQ(Order(list), QStringList({ "d", "c", "a", "b" }));
    // Its next change sorts it back behind the online rows.
    c->SetLoginState(Leave);
    // The new state Leave still weighs less than Online, so "c" passes all three online rows and
    // ends last.
    EXPECT_EQ(Order(list), QStringList({ "d", "a", "b", "c" }));
}

TEST(ListOrderRules, DisplayNameIsTrimmedAndResortsOnlyWhenItChanges)
{
    RecordingList list;
    TTalvaneContacterListItem* x = AddContact(list, { "x", "yak", Online, false });
    AddContact(list, { "y", "xen", Online, false });
    EXPECT_EQ(Order(list), QStringList({ "y", "x" }));
    // The trimmed "ant" sorts before "xen", so the row moves from index 1 to index 0. With the
    // blanks kept, the stored name would not equal "ant" below.
    x->SetDisplayName("  ant ");
    EXPECT_EQ(x->DisplayName(), "ant");
    EXPECT_EQ(Order(list), QStringList({ "x", "y" }));
    x->SetWatchword("  hello  ");
    EXPECT_EQ(x->Watchword(), "hello");
    // A mobile phone coming online later moves the row up once it is placed again.
    list.Items()[1]->SetHasMobilePhone(true);
    // The mobile flag alone leaves the row where it is, and the name change places it again. An
    // online row with a mobile outweighs one without, so it goes first even though "xen2" sorts
    // after "ant".
    list.Items()[1]->SetDisplayName("xen2");
    EXPECT_EQ(Order(list), QStringList({ "y", "x" }));
}

// The row order equals the plain walk over every row (one compare per row), whatever mix
// of adds, state and name changes, moves to the top and deletions comes.
TEST(ListOrderRules, FastPlacementMatchesTheWalkOverEveryRow)
{
    // A plain copy of what decides a row's position. The flag placed matters because a setter
    // given an equal value still has to place a row that was not placed before.
    struct Ref {
        QString login, name;
        TContactPresence state = Offline;
        bool mobile = false;
        bool placed = false;
    };
    // It uses the same locale as RecordingList, otherwise the two sides would disagree on the
    // order of names.
    TContactCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    // Builds the reference sort key. An online contact weighs 4 with a mobile and 3 without, away
    // weighs 2, and offline and hidden both weigh 1. A name that is empty after trimming marks the
    // row as unnamed, and the login supplies the text to sort by.
    auto key = [&](const Ref& r) {
        const QString t = r.name.trimmed();
        TContactSortKey k;
        k.weight = r.state == Online ? (r.mobile ? 4 : 3) : r.state == Leave ? 2 : 1;
        k.named = !t.isEmpty();
        k.key = collator.Key(k.named ? t : r.login);
        return k;
    };
    std::vector<Ref> ref;
    // The reference walk: the row goes in front of the first other row it sorts before, or to the
    // end if there is none. It takes a login and not an index because indexes shift when rows
    // move. Logins come from a counter, so they are unique.
    auto place = [&](const QString& login) {
        auto self = [&] {
            for (size_t i = 0; i < ref.size(); ++i)
                if (ref[i].login == login)
                    return static_cast<int>(i);
            return -1;
        };
        ref[self()].placed = true;
        const TContactSortKey k = key(ref[self()]);
        const int n = static_cast<int>(ref.size());
        for (int i = 0; i < n; ++i) {
            // The row is not compared with itself. If it is the last row and sorts before none of
            // the others, the loop ends here without a move, which is right because it already
            // stands at the end.
            if (i == self())
                continue;
            if (SortsBefore(k, key(ref[i]))) {
                const int from = self();
                Ref r = ref[from];
                ref.erase(ref.begin() + from);
                // Erasing a row above the target shifts the target up by one. Moving row 0 in
                // front of row 2, for example, erases index 0, the target becomes index 1, and the
                // row is inserted at 1. If the row came from below, i is still correct.
                ref.insert(ref.begin() + (from < i ? i - 1 : i), r);
                return;
            }
            // The last row has been passed as well, so the moved row goes to the end. Equal keys
            // also lead past each other, which puts a newly placed row behind its equals.
            if (i == n - 1) {
                const int from = self();
                Ref r = ref[from];
                ref.erase(ref.begin() + from);
                ref.push_back(r);
                return;
            }
        }
    };

    RecordingList list;
    // With a fixed seed and plain remainders in place of a distribution, each run makes the same
    // sequence of steps, so a reported step number can be reproduced.
    std::mt19937 rng(7);
    // The few names repeat often, which produces ties, names differing only in case, unnamed rows,
    // and "anna " matching "anna" after trimming.
    const char* names[] = { "", "anna", "Anna", "bo", "张", "李", "王", "anna ", "zed" };
    int next = 0;
    for (int step = 0; step < 4000; ++step) {
        // Out of ten values, 0 adds a row, 1 to 4 set the state, 5 and 6 set the name, 7 flips the
        // mobile flag, 8 moves to the top and 9 deletes. An empty list gets an add whatever the
        // value.
        const int op = static_cast<int>(rng() % 10);
        if (ref.empty() || op == 0) {
            const QString login = QString::number(next++);
            list.Items().Add(login);
            ref.push_back(Ref { login, QString() });
            continue;
        }
        const int i = static_cast<int>(rng() % ref.size());
        const QString login = ref[i].login;
        TTalvaneContacterListItem* item = list.Items()[list.Items().IndexOf(login)];
        if (op <= 4) {
            const auto s = static_cast<TContactPresence>(rng() % 4);
            // Taken before the reference is updated. An equal state leaves a placed row alone,
            // even one that was moved to the top, while a row not yet placed is sorted in.
            const bool same = s == ref[i].state && ref[i].placed;
            item->SetLoginState(s);
            ref[i].state = s;
            if (!same)
                place(login);
        } else if (op <= 6) {
            const QString name = QString::fromUtf8(names[rng() % 9]).trimmed();
            // Names are compared through the collator and not as strings, so a name that collates
            // equal to the old one counts as unchanged and moves nothing.
            const bool same = ref[i].placed && collator.Compare(ref[i].name, name) == 0;
            item->SetDisplayName(name);
            if (!same) {
                ref[i].name = name;
                place(login);
            }
        } else if (op == 7) {
            // The key changes but the row stays put, so the list may now be out of sort order.
            // Later placements must still match the walk, so a search that assumes sorted rows
            // would not be enough.
            item->SetHasMobilePhone(!ref[i].mobile);
            ref[i].mobile = !ref[i].mobile;
        } else if (op == 8) {
            item->MoveToTop();
            // The reference keeps the placed flag over this move, so setting the same state or
            // name afterwards leaves the row on top.
            Ref r = ref[i];
            ref.erase(ref.begin() + i);
            ref.insert(ref.begin(), r);
        } else {
            list.Items().Delete(list.Items().IndexOf(login));
            ref.erase(ref.begin() + i);
        }
        QStringList expected;
        for (const Ref& r : ref)
            expected << r.login;
        // An assertion that stops the test, because after the first difference the two lists would
        // drift apart and later failures would tell nothing.
        ASSERT_EQ(Order(list), expected) << "after step " << step;
    }
}

// ---- State transitions -----------------------------------------------------------------

struct StateCase {
    TContactPresence from;
    TContactPresence to;
    // Online and Leave count as online, Hidden and Offline do not. An event is due only when a
    // change crosses that line: Leave to Hidden takes the count from 1 to 0 with "off", while
    // Online to Leave keeps it at 1 in silence.
    int countAfter;         // OnlineNumeric after the change
    const char* events;     // "" none, "on", "off"
};

class ListStateChange : public ::testing::TestWithParam<StateCase> {};

TEST_P(ListStateChange, CountsAndEvents)
{
    const StateCase& c = GetParam();
    RecordingList list;
    TTalvaneContacterListItem* item = list.Items().Add("x");
    // The starting state is set before the handlers are attached, so the string collects events of
    // the second change alone.
    item->SetLoginState(c.from);
    std::string events;
    list.OnItemOnline = [&](TTalvaneContacterListModel&, TTalvaneContacterListItem* i) {
        EXPECT_EQ(i, item);
        events += "on";
    };
    list.OnItemOffline = [&](TTalvaneContacterListModel&, TTalvaneContacterListItem* i) {
        EXPECT_EQ(i, item);
        events += "off";
    };
    item->SetLoginState(c.to);
    EXPECT_EQ(list.OnlineNumeric(), c.countAfter);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(item->LoginState(), c.to);
}

INSTANTIATE_TEST_SUITE_P(Table, ListStateChange,
    ::testing::Values(StateCase { Offline, Online, 1, "on" }, StateCase { Offline, Leave, 1, "on" },
        StateCase { Offline, Hidden, 0, "" }, StateCase { Offline, Offline, 0, "" },
        StateCase { Online, Leave, 1, "" }, StateCase { Online, Hidden, 0, "off" },
        StateCase { Online, Offline, 0, "off" }, StateCase { Leave, Hidden, 0, "off" },
        StateCase { Hidden, Leave, 1, "on" }, StateCase { Hidden, Offline, 0, "" },
        StateCase { Online, Online, 1, "" }));

TEST(ListStates, FreeingRowsLowersTheCountWithoutEvents)
{
    RecordingList list;
    AddContact(list, { "a", "", Online, false });
    AddContact(list, { "b", "", Leave, false });
    AddContact(list, { "c", "", Hidden, false });
    EXPECT_EQ(list.OnlineNumeric(), 2);
    int events = 0;
    list.OnItemOffline = [&](auto&, auto*) { ++events; };
    // Row "b" is away and counts as online, so the count drops from 2 to 1. Clearing then removes
    // "a", which counts, and "c", which is hidden and does not.
    list.Items().Delete(list.Items().IndexOf("b"));
    EXPECT_EQ(list.OnlineNumeric(), 1);
    list.Items().Clear();
    EXPECT_EQ(list.OnlineNumeric(), 0);
    EXPECT_EQ(events, 0);
}

TEST(ListStates, AHandlerMayDeleteTheRowItIsToldAbout)
{
    RecordingList list;
    list.FlashCaptionOnOnline = true;
    TTalvaneContacterListItem* item = list.Items().Add("gone");
    list.OnItemOnline = [&](TTalvaneContacterListModel& l, TTalvaneContacterListItem* i) {
        // The row is gone when this handler returns to SetLoginState, which therefore must not
        // touch the item afterwards. Caption flashing is switched on so that a flash started for
        // the deleted row would show up in the ticker's count.
        l.Items().Delete(i->ItemIndex());
    };
    item->SetLoginState(Online);
    EXPECT_EQ(list.Items().Count(), 0);
    EXPECT_EQ(list.OnlineNumeric(), 0);
    EXPECT_EQ(list.Ticker().ActiveCount(), 0u);
}

TEST(ListItems, LinesAreLoginNamesFoundIgnoringCase)
{
    RecordingList list;
    TTalvaneContacterListItem* first = list.Items().Add("Abc");
    list.Items().Add("abc");   // duplicates are not refused
    EXPECT_EQ(list.Items().IndexOf("ABC"), 0);
    EXPECT_EQ(list.Items().GetObject(0), first);
    EXPECT_EQ(list.Items().IndexOf("nobody"), -1);
    list.Items().Insert(0, "last");   // the index is ignored
    EXPECT_EQ(list.Items().Get(2), "last");
    // Put does not rename: a row's text is its login name, and it stays "last".
    list.Items().Put(2, "renamed");
    EXPECT_EQ(list.Items().Get(2), "last");
    list.Items().Move(2, 0);
    EXPECT_EQ(Order(list), QStringList({ "last", "Abc", "abc" }));
    // The search ignores case and returns the first match, so it finds "Abc" at 1 and not the
    // exact "abc" at 2.
    EXPECT_EQ(list.Items().IndexOf("abc"), 1);
    EXPECT_EQ(first->ItemIndex(), 1);
}

// ---- Flashing --------------------------------------------------------------------------

TEST(ListFlash, CaptionFlashesEighteenStepsAndRestoresItsColour)
{
    // Declared before the list so that it is destroyed after it. The flash tests all keep this
    // order.
    platform::TestClock clock;
    RecordingList list;
    list.FlashCaptionOnOnline = true;
    int flashEvents = 0;
    list.OnItemFlashCaption = [&](auto&, auto*) { ++flashEvents; };
    TTalvaneContacterListItem* item = list.Items().Add("a");
    item->SetLoginState(Online);
    EXPECT_EQ(flashEvents, 1);
    std::vector<TColor> seen;
    // The first poll colours the caption without any wait, and each further step needs 400 ms.
    // Eighteen steps run through the six colours three times, and the poll after the last advance
    // puts the caption back to no colour.
    for (int step = 0; step < 18; ++step) {
        list.Ticker().Poll();
        seen.push_back(item->CaptionColor);
        clock.Advance(400);
    }
    for (int step = 0; step < 18; ++step)
        EXPECT_EQ(seen[step], kFlashColors[step % 6]) << "step " << step;
    list.Ticker().Poll();
    EXPECT_EQ(item->CaptionColor, kNoCaptionColor);
    EXPECT_FALSE(item->CaptionFlashing());
    EXPECT_EQ(list.Ticker().ActiveCount(), 0u);
}

TEST(ListFlash, LeavingOnlineStopsTheFlashAtOnce)
{
    platform::TestClock clock;
    RecordingList list;
    list.FlashCaptionOnOnline = true;
    TTalvaneContacterListItem* item = list.Items().Add("a");
    item->SetLoginState(Online);
    list.Ticker().Poll();
    EXPECT_EQ(item->CaptionColor, kFlashColors[0]);
    item->SetLoginState(Leave);
    EXPECT_EQ(item->CaptionColor, kNoCaptionColor);
    EXPECT_FALSE(item->CaptionFlashing());
    // Each return online flashes anew and says so.
    int events = 0;
    list.OnItemFlashCaption = [&](auto&, auto*) { ++events; };
    item->SetLoginState(Online);
    item->SetLoginState(Offline);
    item->SetLoginState(Online);
    EXPECT_EQ(events, 2);
    // Going offline ended the first of the two flashes, so one ticker entry remains and not two.
    EXPECT_EQ(list.Ticker().ActiveCount(), 1u);
}

TEST(ListFlash, RowsOutOfSightKeepTheirColour)
{
    platform::TestClock clock;
    RecordingList list;
    list.SetClientSize(200, 70);   // two rows of 35
    for (const char* login : { "a", "b", "c", "d" })
        AddContact(list, { login, login, Offline, false });
    list.FlashCaptionOnOnline = true;
    TTalvaneContacterListItem* d = list.Items()[3];
    d->MoveToTop();
    // The order goes from a, b, c, d to d, a, b, c and then to a, d, b, c. That leaves "d" in the
    // second visible row and "c", taken next, at index 3 below the view.
    list.Items()[1]->MoveToTop();   // d is second now
    TTalvaneContacterListItem* low = list.Items()[3];
    // Without this, going online would lift both rows to the top and "c" would come into view.
    list.SetAdjustPosition(false);  // keep rows where they are
    low->SetLoginState(Online);
    d->SetLoginState(Online);
    list.Ticker().Poll();
    EXPECT_EQ(d->CaptionColor, kFlashColors[0]);
    EXPECT_EQ(low->CaptionColor, kNoCaptionColor);
    // With the window not showing, a due step must not colour even a row inside the view, so "d"
    // keeps the first colour and does not advance to the second.
    list.showing = false;
    clock.Advance(400);
    list.Ticker().Poll();
    EXPECT_EQ(d->CaptionColor, kFlashColors[0]);
}

TEST(ListFlash, HeadImageStepsUntilStoppedAndADoubleClickStopsIt)
{
    platform::TestClock clock;
    RecordingList list;
    TTalvaneContacterListItem* item = AddContact(list, { "a", "a", Online, false });
    item->StartImageFlash(false);
    std::vector<int> steps;
    for (int i = 0; i < 6; ++i) {
        list.Ticker().Poll();
        steps.push_back(item->ImageFlashStep);
        clock.Advance(300);
    }
    // The head image runs through 2, 3, 2, 1 and starts over, one step per 300 ms, with the first
    // step taken at the first poll.
    EXPECT_EQ(steps, std::vector<int>({ 2, 3, 2, 1, 2, 3 }));
    item->StartImageFlash(true);   // only the mode changes
    EXPECT_TRUE(item->ImageFlashBlink);
    EXPECT_EQ(list.Ticker().ActiveCount(), 1u);
    bool stoppedFirst = false;
    list.OnItemDoubleClick = [&](auto&, TTalvaneContacterListItem* i) { stoppedFirst = !i->ImageFlashing(); };
    // DoubleClick takes no coordinates, so the row under the pointer has to be set by a move
    // first.
    list.MouseMove(100, 5);
    list.DoubleClick();
    EXPECT_TRUE(stoppedFirst);
    EXPECT_EQ(item->ImageFlashStep, 0);
}

TEST(ListFlash, FreeingAFlashingRowLeavesNothingBehind)
{
    platform::TestClock clock;
    RecordingList list;
    list.FlashCaptionOnOnline = true;
    TTalvaneContacterListItem* item = list.Items().Add("a");
    item->SetLoginState(Online);
    // The row now has two flashes running, caption and head image, and freeing it must take both
    // off the ticker.
    item->StartImageFlash(true);
    list.Ticker().Poll();
    list.Items().Clear();
    EXPECT_EQ(list.Ticker().ActiveCount(), 0u);
    clock.Advance(1000);
    list.Ticker().Poll();   // nothing left to touch a freed row
}

// ---- Scrolling and selection -----------------------------------------------------------

TEST(ListView, TopIndexKeepsTheLastPageFull)
{
    RecordingList list;
    list.SetClientSize(200, 100);   // two whole rows of 35 and a part
    for (int i = 0; i < 5; ++i)
        list.Items().Add(QString::number(i));
    list.SetTopIndex(10);
    // Two whole rows fit into 100 pixels, so the largest top index for five rows is 5 - 2 = 3.
    EXPECT_EQ(list.TopIndex(), 3);
    list.SetTopIndex(-4);
    EXPECT_EQ(list.TopIndex(), 0);
    list.SetTopIndex(2);
    // With row 2 on top, y = 40 falls into the second visible row (35 to 69), which is row 3.
    EXPECT_EQ(list.RowAt(10, 40), 3);
    // Row 4 would reach past y = 100, but the client area ends at 99, so the point hits no row.
    EXPECT_EQ(list.RowAt(10, 100), -1);
    list.SetStyle(lsBigHeadImage);
    // Only one whole row of 59 fits now, which raises the largest top index to 4, so the current 2
    // can stay.
    EXPECT_EQ(list.RowHeight(), 59);
    EXPECT_EQ(list.TopIndex(), 2);
}

TEST(ListView, SelectionThroughTheItemFiresOnlyOnChange)
{
    RecordingList list;
    TTalvaneContacterListItem* a = list.Items().Add("a");
    list.Items().Add("b");
    int changes = 0;
    list.OnSelectItemChanged = [&](auto&, auto*) { ++changes; };
    a->SetSelected(true);
    a->SetSelected(true);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(list.SelCount(), 1);
    // PressSelect changes the selection without raising OnSelectItemChanged. The selected count
    // goes to 2 and back to 1 while the number of events stays 1.
    list.PressSelect(1, Qt::ControlModifier);
    EXPECT_EQ(list.SelCount(), 2);
    list.PressSelect(0, Qt::NoModifier);
    EXPECT_EQ(list.SelCount(), 1);
    EXPECT_EQ(changes, 1);
}

// ---- Pointer ---------------------------------------------------------------------------

class ListPointer : public ::testing::Test {
protected:
    ListPointer()
    {
        list.SetClientSize(300, 200);
        list.SetStyle(lsMiddleHeadImage);
        for (const char* login : { "a", "b", "c" }) {
            TTalvaneContacterListItem* item = AddContact(list, { login, login, Online, false });
            item->HasTelephone = true;
            item->TelephoneHint = "call";
        }
        list.OnItemClick = [this](auto&, TTalvaneContacterListItem* i) { log += "click:" + Name(i) + " "; };
        list.OnItemIconButtonClick = [this](auto&, TTalvaneContacterListItem* i, auto type) {
            log += "icon" + std::to_string(type) + ":" + Name(i) + " ";
        };
        list.OnItemMouseEnter = [this](auto&, TTalvaneContacterListItem* i) { log += "enter:" + Name(i) + " "; };
        list.OnItemMouseLeave = [this](auto&, TTalvaneContacterListItem* i) { log += "leave:" + Name(i) + " "; };
    }
    // A press outside the rows reports a null item, which the log shows as "nil".
    static std::string Name(TTalvaneContacterListItem* i) { return i ? i->LoginName().toStdString() : "nil"; }
    // The telephone icon of row r (middle rows: the first icon from the right).
    QPoint Phone(int r) const { return list.RowLayout(r).icons[1].center(); }

    platform::TestClock clock;
    RecordingList list;
    std::string log;
};

TEST_F(ListPointer, CaptionEnterLeaveAndTheDelayedHint)
{
    list.MouseMove(60, 12);
    EXPECT_EQ(log, "enter:a ");
    EXPECT_TRUE(list.hint.isEmpty());
    // The hint is due after 600 ms: nothing appears at 599, and one more millisecond brings it up.
    clock.Advance(599);
    list.Ticker().Poll();
    EXPECT_TRUE(list.hint.isEmpty());
    clock.Advance(1);
    list.Ticker().Poll();
    // The first line is the display name with the state in brackets, the second is the login name.
    // Both names are "a" in this fixture.
    EXPECT_EQ(list.hint, "a(在线)\r\na");
    // Onto the next row: leave, enter, and the visible hint changes at once.
    list.MouseMove(60, 40);
    EXPECT_EQ(log, "enter:a leave:a enter:b ");
    EXPECT_EQ(list.hint, "b(在线)\r\nb");
    list.MouseLeave();
    EXPECT_EQ(log, "enter:a leave:a enter:b leave:b ");
    EXPECT_FALSE(list.hintVisible);
}

TEST_F(ListPointer, HotIconFramesAndTurnsTheClickIntoAnIconClick)
{
    const QPoint p = Phone(1);
    list.MouseMove(p.x(), p.y());
    ASSERT_EQ(list.frames.size(), 1u);
    EXPECT_FALSE(list.frames[0].second);
    EXPECT_TRUE(list.Items()[1]->Hover[cpTel]);
    list.MouseDown(Qt::LeftButton, Qt::NoModifier, p.x(), p.y());
    EXPECT_TRUE(list.frames.back().second);   // pressed
    // One press raises both events, the row click first and the icon click after it.
    EXPECT_EQ(log, "click:b icon1:b ");
    list.MouseUp(Qt::LeftButton, Qt::NoModifier, p.x(), p.y());
    EXPECT_FALSE(list.frames.back().second);  // raised again
    EXPECT_FALSE(list.ButtonHeld());
    clock.Advance(600);
    list.Ticker().Poll();
    EXPECT_TRUE(list.hint.isEmpty());         // a press hides the hint
}

TEST_F(ListPointer, AButtonSwitchedOffIsDrawnButNeverHot)
{
    list.ShowTelButton = false;
    // The switch does not change the layout: the icon keeps its rectangle, so the hover test below
    // aims at a real spot.
    EXPECT_FALSE(list.RowLayout(0).icons[1].isEmpty());
    const QPoint p = Phone(0);
    list.MouseMove(p.x(), p.y());
    EXPECT_TRUE(list.frames.empty());
    EXPECT_FALSE(list.Items()[0]->Hover[cpTel]);
}

TEST_F(ListPointer, PressesOutsideRowsAndContextPresses)
{
    list.PressSelect(0, Qt::NoModifier);
    list.PressSelect(1, Qt::ControlModifier);
    list.MouseDown(Qt::LeftButton, Qt::NoModifier, 10, 150);
    // A left press below the last row reports a click without an item and leaves the selection as
    // it was, unlike the right press further down, which clears it.
    EXPECT_EQ(log, "click:nil ");
    EXPECT_EQ(list.SelCount(), 2);
    // A right press on a row of the selection keeps it; on another row selects that row alone.
    list.MouseDown(Qt::RightButton, Qt::NoModifier, 10, 40);
    EXPECT_EQ(list.SelCount(), 2);
    list.MouseDown(Qt::RightButton, Qt::NoModifier, 10, 80);
    EXPECT_EQ(list.SelCount(), 1);
    EXPECT_TRUE(list.Items()[2]->Selected());
    list.MouseDown(Qt::RightButton, Qt::NoModifier, 10, 150);
    EXPECT_EQ(list.SelCount(), 0);
    // A left click on a row reports the press and the selection change.
    log.clear();
    // The selection is empty at this point, so the press also changes it and OnItemClick runs
    // twice.
    list.MouseDown(Qt::LeftButton, Qt::NoModifier, 60, 12);
    EXPECT_EQ(log, "click:a click:a ");
}

TEST_F(ListPointer, HiddenContactsReadAsOfflineAndAwayTextsMayBeEmpty)
{
    TTalvaneContacterListItem* a = list.Items()[list.Items().IndexOf("a")];
    a->SetLoginState(Hidden);
    a->HasCamera = true;
    a->CameraHint = "video";
    // Hiding "a" sorts it behind the two online rows, so its index has to be asked for again.
    const int r = a->ItemIndex();
    EXPECT_TRUE(list.RowLayout(r).icons[0].isEmpty());   // no camera
    EXPECT_EQ(ContactHintText(*a, cpCaption, list.StateNames), "a(离线)\r\na");
    a->SetLoginState(Leave);
    // For an away contact the brackets hold the leave message in place of a state name, and they
    // stay empty when there is none.
    EXPECT_EQ(ContactHintText(*a, cpCaption, list.StateNames), "a()\r\na");
    a->LeaveMessage = "lunch";
    a->SetWatchword("sig");
    EXPECT_EQ(ContactHintText(*a, cpCaption, list.StateNames), "a(lunch)\r\na\r\nsig");
    // The hint handler may rewrite or drop the text.
    list.OnItemShowHint = [](auto&, auto*, QString& text) { text = " "; };
    list.MouseMove(60, list.RowRect(a->ItemIndex()).top() + 5);
    clock.Advance(600);
    list.Ticker().Poll();
    EXPECT_FALSE(list.hintVisible);
}

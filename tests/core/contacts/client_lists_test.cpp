// The client's keyed lists: case-insensitive keys, order kept, owned objects freed.
#include <gtest/gtest.h>

#include "core/contacts/TalvaneListRemains.h"
#include "core/contacts/TalvaneLists.h"
#include "platform/MainThread.h"

using namespace talvane;

namespace {

struct Counted {
    explicit Counted(int* live) : live_(live) { ++*live_; }
    ~Counted() { --*live_; }
    int* live_;
};

TEST(Lists, NamesAreFoundWithoutRegardToCase)
{
    TNameList names;
    for (const char* n : {"Alice", "bob", "CAROL", "bob"}) names.Add(n);
    EXPECT_EQ(names.IndexOf("ALICE"), 0);
    EXPECT_EQ(names.IndexOf("Bob"), 1) << "the first of a repeated key";
    EXPECT_EQ(names.IndexOf("carol"), 2);
    EXPECT_EQ(names.IndexOf("dave"), -1);
    EXPECT_EQ(names.IndexOf("ALİCE"), -1) << "only ASCII letters fold";
    EXPECT_TRUE(names.Remove("BOB"));
    EXPECT_EQ(names.IndexOf("bob"), 2) << "the index follows the shifted entries";
    EXPECT_EQ(names.IndexOf("carol"), 1);
    EXPECT_TRUE(names.Remove("bob"));
    EXPECT_FALSE(names.Remove("bob"));
    ASSERT_EQ(names.Count(), 2u);
    EXPECT_EQ(names[1], "CAROL");
    names.Clear();
    EXPECT_EQ(names.IndexOf("alice"), -1);
}

// The index grows as keys arrive; what it finds must not depend on when it grew: a repeated
// key still finds its first entry, and keys that differ only in case are one key.
TEST(Lists, AnIndexThatGrewFindsAsBefore)
{
    struct Case {
        size_t reserved;
        int keys;
    };
    for (const Case& c : {Case {0, 3}, Case {0, 5000}, Case {100, 5000}, Case {20000, 5000}}) {
        SCOPED_TRACE(testing::Message() << "reserved " << c.reserved << ", keys " << c.keys);
        int live = 0;
        TOwnedList<Counted> list;
        list.Reserve(c.reserved);
        for (int i = 0; i < c.keys; ++i) list.Add("User" + std::to_string(i), std::make_unique<Counted>(&live));
        for (int i = 0; i < c.keys; i += 7) list.Add("USER" + std::to_string(i), std::make_unique<Counted>(&live));
        for (int i = 0; i < c.keys; ++i) ASSERT_EQ(list.IndexOf("user" + std::to_string(i)), i);
        EXPECT_EQ(list.IndexOf("user" + std::to_string(c.keys)), -1);
        EXPECT_EQ(list.AddIfAbsent("uSer0", [&] { return std::make_unique<Counted>(&live); }), nullptr);
        Counted* added = list.AddIfAbsent("New", [&] { return std::make_unique<Counted>(&live); });
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(list.Find("NEW"), added);
        // Taking the first of a repeated key leaves the later one found.
        list.Extract("USER0");
        EXPECT_EQ(list.KeyAt(static_cast<size_t>(list.IndexOf("user0"))), "USER0");
    }
}

TEST(Lists, OwnedObjectsAreFreedByTheList)
{
    int live = 0;
    {
        TOwnedList<Counted> list;
        for (int i = 0; i < 1000; ++i) list.Add("U" + std::to_string(i), std::make_unique<Counted>(&live));
        EXPECT_EQ(live, 1000);
        EXPECT_EQ(list.Find("u999"), list.At(999));
        EXPECT_TRUE(list.Remove("u0"));
        EXPECT_EQ(live, 999);
        EXPECT_EQ(list.IndexOf("U999"), 998);
        std::unique_ptr<Counted> taken = list.Extract("u500");
        ASSERT_TRUE(taken);
        EXPECT_EQ(live, 999) << "an extracted object belongs to the caller";
        EXPECT_EQ(list.Find("u500"), nullptr);
        taken.reset();
        EXPECT_EQ(live, 998);
        EXPECT_EQ(list.Extract("nobody"), nullptr);
        list.Clear();
        EXPECT_EQ(live, 0);
        list.Add("again", std::make_unique<Counted>(&live));
    }
    EXPECT_EQ(live, 0);
}

// The lists of an ended session: empty at once, their objects freed in steps on the main
// thread's timer, whatever a step's end leaves freed on the next.
// A list taken over whole keeps its index; an object released from it leaves its key behind
// with no object, and the list it came from starts empty with an index of its own.
TEST(Lists, TakenOverWholeAndReleasedOneByOne)
{
    int live = 0;
    TOwnedList<Counted> list;
    for (int i = 0; i < 5; ++i) list.Add("U" + std::to_string(i), std::make_unique<Counted>(&live));
    Counted* third = list.Find("u2");
    TOwnedList<Counted> taken = list.TakeList();
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.Find("u2"), nullptr);
    list.Add("U2", std::make_unique<Counted>(&live));
    EXPECT_EQ(list.IndexOf("u2"), 0) << "the emptied list indexes its own entries";
    EXPECT_EQ(taken.Find("U2"), third);
    std::unique_ptr<Counted> back = taken.ReleaseAt(static_cast<size_t>(taken.IndexOf("u2")));
    EXPECT_EQ(back.get(), third);
    EXPECT_EQ(taken.IndexOf("u2"), 2) << "the key stays";
    EXPECT_EQ(taken.Find("u2"), nullptr);
    EXPECT_EQ(taken.Find("u3"), taken.At(3));
    EXPECT_EQ(live, 6);
    while (taken.FreeOne()) {}
    EXPECT_TRUE(taken.Empty());
    EXPECT_EQ(taken.Find("u3"), nullptr);
    EXPECT_EQ(live, 2);
}

TEST(Lists, RemainsAreFreedInStepsAfterTheListsEmpty)
{
    platform::SetMainThread();
    int live = 0;
    {
        TListRemains remains;
        TOwnedList<Counted> list;
        std::unordered_map<std::string, std::unique_ptr<Counted>> retired;
        for (int i = 0; i < 3000; ++i) list.Add("U" + std::to_string(i), std::make_unique<Counted>(&live));
        for (int i = 0; i < 500; ++i) retired["r" + std::to_string(i)] = std::make_unique<Counted>(&live);
        remains.Take(list);
        remains.Take(retired);
        EXPECT_EQ(list.Count(), 0u);
        EXPECT_EQ(list.Find("u1"), nullptr) << "the index went with the entries";
        EXPECT_TRUE(retired.empty());
        EXPECT_EQ(live, 3500) << "nothing is freed in the call that empties the lists";
        // A list refilled meanwhile is the new session's: the remains leave it alone.
        list.Add("U1", std::make_unique<Counted>(&live));
        int steps = 0;
        while (!remains.FreeFor([n = 0]() mutable { return ++n >= 2; })) {
            ++steps;
            ASSERT_LT(steps, 100);
        }
        EXPECT_GT(steps, 3) << "freed in several steps";
        EXPECT_EQ(live, 1);
        EXPECT_TRUE(remains.Empty());
        EXPECT_EQ(list.Find("u1"), list.At(0));
        // The timer frees what is handed over without anyone asking.
        list.Add("U2", std::make_unique<Counted>(&live));
        remains.Take(list);
        EXPECT_TRUE(platform::ProcessMessagesFor(5000, [&] { return remains.Empty(); }));
        EXPECT_EQ(live, 0);
        // And what is left when the remains go is freed with them.
        list.Add("U3", std::make_unique<Counted>(&live));
        remains.Take(list);
    }
    EXPECT_EQ(live, 0);
}

} // namespace

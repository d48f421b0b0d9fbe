// The client's keyed lists: case-insensitive keys, order kept, owned objects freed.
#include <gtest/gtest.h>

#include "core/contacts/TalvaneLists.h"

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

} // namespace

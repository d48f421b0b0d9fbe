// Cutting a value at its end to a width: whole when it fits, the longest start with "…" when it
// does not, never half a character. Widths count characters here (the ellipsis counts one).
#include "ui/controls/logic/TalvaneTextFit.h"

#include <gtest/gtest.h>

using namespace talvane::ui;

namespace {

int Characters(const std::string& text)
{
    int n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

TEST(TextFit, ElideEndKeepsWhatFitsAndCutsTheRest)
{
    struct {
        const char* text;
        int width;
        const char* shown;
    } rows[] = {
        { "a@example.com", 20, "a@example.com" },     // room to spare
        { "a@example.com", 13, "a@example.com" },     // exactly as wide as the width
        { "a@example.com", 12, "a@example.c…" },      // one short: cut with the ellipsis
        { "a@example.com", 2, "a…" },
        { "a@example.com", 1, "…" },                  // nothing fits beside the ellipsis
        { "a@example.com", 0, "…" },
        { "", 0, "" },
        { "王小明@例子.中国", 9, "王小明@例子.中国" },
        { "王小明@例子.中国", 8, "王小明@例子.…" },      // whole characters only
        { "王小明@例子.中国", 3, "王小…" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(ElideEnd(row.text, row.width, Characters), row.shown) << row.text << " in " << row.width;
}

TEST(TextFit, ElideEndMeasuresWithTheEllipsis)
{
    // A wide ellipsis: the start that fits leaves room for it.
    const auto measure = [](const std::string& text) {
        return Characters(text) + (text.size() >= 3 && text.compare(text.size() - 3, 3, "\xE2\x80\xA6") == 0 ? 4 : 0);
    };
    EXPECT_EQ(ElideEnd("abcdefgh", 8, measure), "abcdefgh");
    EXPECT_EQ(ElideEnd("abcdefgh", 7, measure), "ab…");
}

// Prints the table of pinyin initials of the unified ideographs U+4E00 to U+9FA5 (the
// hanzi of GBK) as a C++ source file.
//
// How the initials are found: the locale collation of Chinese orders hanzi by their
// pinyin, so a character's initial is the letter of the last boundary character that does
// not sort after it. The boundaries below are the first characters of each initial in that
// order. Characters of the first level of GB2312 take the initial of their place in that
// level instead (the level is ordered by pinyin; where a character has two readings, this
// keeps the reading the first level was ordered by, as the older search did). Characters
// the collation knows no reading for would sort before the first boundary and get none.
#include "platform/Encoding.h"
#include "core/common/TalvaneUtils.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <cstdio>
#include <string>

namespace {

constexpr char32_t kFirst = 0x4E00;
constexpr char32_t kLast = 0x9FA5;

struct Boundary {
    const char* character;
    char initial;
};
// The first character of each initial in the collation's order (no initial starts with
// I, U or V in pinyin).
constexpr Boundary kBoundaries[] = {
    {"阿", 'A'}, {"丷", 'B'}, {"嚓", 'C'}, {"咑", 'D'}, {"妸", 'E'}, {"发", 'F'}, {"旮", 'G'}, {"哈", 'H'},
    {"丌", 'J'}, {"咔", 'K'}, {"垃", 'L'}, {"呣", 'M'}, {"嗯", 'N'}, {"喔", 'O'}, {"妑", 'P'}, {"七", 'Q'},
    {"呥", 'R'}, {"仨", 'S'}, {"他", 'T'}, {"屲", 'W'}, {"夕", 'X'}, {"丫", 'Y'}, {"帀", 'Z'},
};

// The first-level initial of a character, or 0 when it is not of the first level.
char FirstLevelInitial(const QString& ch)
{
    std::string gbk = platform::Utf8ToGbkLenient(ch.toStdString());
    if (gbk.size() != 2)
        return 0;
    unsigned code = unsigned(uint8_t(gbk[0])) * 256 + uint8_t(gbk[1]);
    // GBK places other characters between the rows' cells (second bytes below 0xA1).
    if (code < 0xB0A1 || code > 0xD7F9 || uint8_t(gbk[1]) < 0xA1)
        return 0;
    std::string initial = talvane::GetPinyinInitialsGbk(gbk);
    return initial.size() == 1 ? initial[0] : 0;
}

} // namespace

int main()
{
    QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    std::vector<QString> bounds;
    for (const Boundary& b : kBoundaries)
        bounds.push_back(QString::fromUtf8(b.character));
    for (size_t i = 1; i < bounds.size(); ++i) {
        if (collator.compare(bounds[i - 1], bounds[i]) >= 0) {
            std::fprintf(stderr, "boundaries out of order at %c: this collation is not the pinyin one\n",
                kBoundaries[i].initial);
            return 1;
        }
    }

    std::string table;
    int none = 0, differ = 0;
    for (char32_t c = kFirst; c <= kLast; ++c) {
        QString ch = QString::fromUcs4(&c, 1);
        char initial = '-';
        for (size_t i = 0; i < bounds.size(); ++i) {
            if (collator.compare(bounds[i], ch) > 0)
                break;
            initial = kBoundaries[i].initial;
        }
        if (char level1 = FirstLevelInitial(ch)) {
            if (level1 != initial)
                ++differ;
            initial = level1;
        }
        if (initial == '-')
            ++none;
        table += initial;
    }
    std::fprintf(stderr, "%zu characters, %d without an initial, %d first-level characters read otherwise\n",
        table.size(), none, differ);

    std::printf("// Pinyin initials of U+4E00 to U+9FA5, one letter per character in code order ('-' none).\n");
    std::printf("// Written by tools/pinyin (talvane-pinyin-table); do not edit by hand.\n");
    std::printf("#include \"ContactPinyin.h\"\n\n");
    std::printf("namespace talvane::contacts::detail {\n\n");
    std::printf("const char kPinyinInitials[] =\n");
    for (size_t i = 0; i < table.size(); i += 96)
        std::printf("    \"%s\"\n", table.substr(i, 96).c_str());
    std::printf("    ;\n\n");
    std::printf("static_assert(sizeof(kPinyinInitials) == kPinyinLast - kPinyinFirst + 2);\n\n");
    std::printf("} // namespace talvane::contacts::detail\n");
    return 0;
}

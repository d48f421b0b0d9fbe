// Text rules of the users area: see TalvaneUsersText.h.
#include "core/users/TalvaneUsersText.h"

#include <charconv>

#include "core/net/TalvaneProtocol.h"

namespace talvane {

// Pure string helpers that check head-image names, strip and write remark blocks, and translate
// extended user information between a line-based text and separate fields. They share no mutable
// state, so calls need no order. Parsing runs through TrimText and ParseInt, which turn bad
// numbers into defaults instead of errors, while the builders join values exactly as given.
bool IsHeadImageHash(std::string_view hash)
{
    if (hash.size() != 32) return false;
    for (char c : hash) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

const char* HeadImageExtension(uint8_t fileType)
{
    switch (fileType) {
    case 0: return ".JPG";
    case 1: return ".GIF";
    case 2: return ".BMP";
    default: return nullptr;
    }
}

static bool MarkerAt(std::string_view text, size_t i)
{
    static constexpr char upper[] = "NONE";
    // Guards the four reads below, so a text ending in "NON" is no match.
    if (i + 4 > text.size()) return false;
    for (size_t k = 0; k < 4; ++k) {
        char c = text[i + k];
        // Folds ASCII letters only, independent of the locale.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[k]) return false;
    }
    return true;
}

std::string RemoveRemarkMarkers(std::string_view item)
{
    std::string out;
    out.reserve(item.size());
    for (size_t i = 0; i < item.size();) {
        if (MarkerAt(item, i)) {
            i += 4;
            continue;
        }
        out.push_back(item[i++]);
    }
    return out;
}

std::string BuildRemarkBlock(const std::string& remark, const std::string& tel, const std::string& mobile)
{
    // An empty value still writes its marker, so positions hold: "Bob", "" and "5" give
    // "BobNONE\nNONE\n5NONE".
    return remark + kRemarkMarker + "\n" + tel + kRemarkMarker + "\n" + mobile + kRemarkMarker;
}

std::string RemoveLineFeeds(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (c != '\n') out.push_back(c);
    return out;
}

std::string TrimText(std::string_view text)
{
    // The unsigned casts keep bytes from 128 up, such as UTF-8 letters, from counting as negative
    // and being cut.
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return std::string(text.substr(b, e - b));
}

static bool ParseInt(const std::string& text, int32_t& value)
{
    std::string t = TrimText(text);
    if (t.empty()) return false;
    const char* first = t.data();
    // from_chars accepts a minus sign but no plus.
    if (*first == '+') ++first;
    auto [p, ec] = std::from_chars(first, t.data() + t.size(), value);
    // The whole text must be used: "12a" fails, though value already holds 12.
    return ec == std::errc() && p == t.data() + t.size();
}

TExInformationItems ParseExInformation(std::string_view text)
{
    TExInformationItems x;
    std::vector<std::string> items = SplitList(text);
    size_t n = 0;
    // Once the items run out, the field keeps its default and FieldsRead stops; five items end at
    // Company.
    auto next = [&](std::string& into) {
        if (n >= items.size()) return false;
        into = items[n++];
        ++x.FieldsRead;
        return true;
    };
    std::string number;
    if (!next(x.UserName)) return x;
    if (!next(number)) return x;
    // Resets what a failed parse may have left behind.
    if (!ParseInt(number, x.Age)) x.Age = 0;
    if (!next(x.TrueName)) return x;
    if (!next(number)) return x;
    int32_t sex = 2;
    // The range check precedes the narrowing cast, which would turn 256 into 0; here 256 gives 2.
    x.Sex = (ParseInt(number, sex) && sex >= 0 && sex <= 255) ? static_cast<uint8_t>(sex) : 2;
    for (std::string* f : {&x.Company, &x.Branch, &x.Duty, &x.Calling, &x.Country, &x.Province, &x.City, &x.Tel,
             &x.Mobile, &x.Email, &x.Post, &x.Address, &x.URL})
        if (!next(*f)) return x;
    if (n >= items.size()) return x;
    std::string intro;
    // Intro may span several items, so everything after the 17 single fields is joined again: "a"
    // and "b" become "a\r\nb".
    for (size_t i = n; i < items.size(); ++i) {
        if (i > n) intro += "\r\n";
        intro += items[i];
    }
    x.Intro = TrimText(intro);
    ++x.FieldsRead;
    return x;
}

std::string BuildModifyInformationText(int32_t age, const std::string& trueName, uint8_t sex,
    const std::vector<std::string>& companyToIntro)
{
    // Values carry no labels, so companyToIntro must already be in field order; 30, "Ann" and 1
    // start the text "30\nAnn\n1\n".
    std::string text = std::to_string(age) + "\n" + trueName + "\n" + std::to_string(sex) + "\n";
    for (const std::string& v : companyToIntro) text += v + "\n";
    return text;
}

} // namespace talvane

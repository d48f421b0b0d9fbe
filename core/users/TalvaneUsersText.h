// Small text rules of the users area, kept apart so tests reach them directly.
// Plain functions; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvane {

// The marker written after each value of a remark block.
inline constexpr const char* kRemarkMarker = "NONE";

// A head-image hash from the server may become a file name or part of an address only
// when it is exactly 32 hexadecimal digits (an MD5).
bool IsHeadImageHash(std::string_view hash);
// ".JPG", ".GIF", ".BMP" for types 0, 1, 2; null for any other type.
const char* HeadImageExtension(uint8_t fileType);

// Every occurrence of the marker, in any letter case, removed (one pass, left to right).
std::string RemoveRemarkMarkers(std::string_view item);
// Remark, RemarkTel and RemarkMobile, each followed by the marker, joined by line feeds.
std::string BuildRemarkBlock(const std::string& remark, const std::string& tel, const std::string& mobile);
// Every line feed removed.
std::string RemoveLineFeeds(std::string_view text);
// Blanks and control characters (bytes up to 32) cut from both ends.
std::string TrimText(std::string_view text);

// The extended information of type 42 after Version and Secret.
struct TExInformationItems {
    std::string UserName;
    int32_t Age = 0;
    std::string TrueName;
    uint8_t Sex = 2;
    std::string Company, Branch, Duty, Calling, Country, Province, City, Tel, Mobile, Email, Post, Address, URL,
        Intro;
    // How many leading fields were present (0..18); the rest keep the record's values.
    int FieldsRead = 0;
};
TExInformationItems ParseExInformation(std::string_view text);
// The text of type 43: Age, TrueName, Sex, Company .. Intro, each followed by a line feed.
std::string BuildModifyInformationText(int32_t age, const std::string& trueName, uint8_t sex,
    const std::vector<std::string>& companyToIntro);

} // namespace talvane

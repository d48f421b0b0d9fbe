/*
 * Keeps each chat's background picture and window colour in two XML files of the user folder, and
 * builds the menu and the entries of custom colours. ChatLooksElement names the chat's element
 * under the root; with an empty name, loads return their default and saves return false before any
 * file is touched. ChatLooksFile brings the shipped copy over on first use and throws when it
 * cannot; the loads and saves catch that and log it. Nothing is cached: a load reads the file
 * again, and a save reads it, changes one attribute and writes it whole.
 */
#include "ui/conversation/logic/ChatLooks.h"

#include "platform/Log.h"
#include "platform/XmlDocument.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace talvane::conversation {

namespace {

bool LooksNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

void LogLooks(const std::string& text)
{
    platform::Log(platform::LogLevel::Warning, "chat", text);
}

const char* RootOfLooksFile(const char* fileName)
{
    // The std::string makes == compare characters, not addresses. Any name but kBackgroundsFile
    // gets the colour root.
    return std::string(fileName) == kBackgroundsFile ? "BackGroundImages" : "WindowColors";
}

// Loads the user's copy; a copy that is no such document is taken as empty (the shipped copy
// is an empty document too).
platform::XmlDocument LoadLooksDocument(const std::string& file, const char* fileName)
{
    platform::XmlDocument doc;
    doc.LoadFromFile(file);
    // Another root throws just as unreadable XML does, so callers handle both in one catch.
    if (!doc.Root() || doc.Root().Name() != RootOfLooksFile(fileName))
        throw platform::XmlError(std::string(fileName) + " has another root element");
    return doc;
}

bool SaveLooksAttribute(const TChatLooksPlace& place, const char* fileName, const char* attribute, const std::string& value)
{
    if (place.Element.empty())
        return false;
    try {
        // Stands outside the inner try: when the user's copy cannot be made, the save fails and no
        // new document is begun.
        const std::string file = ChatLooksFile(place, fileName);
        platform::XmlDocument doc;
        try {
            doc = LoadLooksDocument(file, fileName);
        } catch (const std::exception& e) {
            // A per-user file that fails to load gives way to the shipped copy: an empty document.
            LogLooks(std::string(fileName) + " is damaged, written anew: " + e.what());
            // Starting from an empty root drops what the damaged file held for other chats once it
            // is saved.
            doc.New(RootOfLooksFile(fileName));
        }
        // An element already there is used again, so a chat does not get a second one.
        platform::XmlElement e = doc.Root().Child(place.Element);
        if (!e)
            e = doc.Root().AddChild(place.Element);
        e.SetAttribute(attribute, value);
        doc.SaveToFile(file);
        return true;
    } catch (const std::exception& e) {
        LogLooks(std::string(fileName) + " not saved: " + e.what());
        return false;
    }
}

} // namespace

std::string ChatLooksElement(bool team, const std::string& login, int32_t teamID)
{
    // The letter keeps team 5 (T5) and user "5" (U5) apart, and an XML name may not begin with a
    // digit.
    if (team)
        return "T" + std::to_string(teamID);
    if (login.empty())
        return {};
    // One other character rejects the whole login; replacing it could give two logins the same
    // element.
    for (char c : login)
        if (!LooksNameChar(c))
            return {};
    return "U" + login;
}

std::string ChatLooksFile(const TChatLooksPlace& place, const char* fileName)
{
    namespace fs = std::filesystem;
    // The parts are simply joined, so both folders must end in a separator.
    const std::string file = place.UserFolder + fileName;
    std::error_code ec;
    if (fs::exists(file, ec))
        return file;
    fs::create_directories(place.UserFolder, ec);
    // skip_existing keeps a file that turned up since the check above. This call sets ec anew, so
    // a folder that could not be created shows up as a failed copy.
    fs::copy_file(place.ProgramFolder + fileName, file, fs::copy_options::skip_existing, ec);
    if (ec)
        throw std::runtime_error(std::string(fileName) + " cannot be copied to the user folder: " + ec.message());
    return file;
}

std::string LoadChatBackground(const TChatLooksPlace& place)
{
    if (place.Element.empty())
        return {};
    try {
        const platform::XmlDocument doc = LoadLooksDocument(ChatLooksFile(place, kBackgroundsFile), kBackgroundsFile);
        const platform::XmlElement e = doc.Root().Child(place.Element);
        if (!e)
            return {};
        std::string path = e.AttributeOr("BackGroundImage", "");
        std::error_code ec;
        // A picture since moved or deleted reads as no background; its entry stays in the file.
        if (path.empty() || !std::filesystem::is_regular_file(path, ec))
            return {};
        return path;
    } catch (const std::exception& e) {
        LogLooks(std::string("chat background not read: ") + e.what());
        return {};
    }
}

bool SaveChatBackground(const TChatLooksPlace& place, const std::string& path)
{
    return SaveLooksAttribute(place, kBackgroundsFile, "BackGroundImage", path);
}

TChatWindowColor LoadChatWindowColor(const TChatLooksPlace& place, uint32_t mainColor)
{
    TChatWindowColor out { mainColor, false };
    if (place.Element.empty())
        return out;
    try {
        const platform::XmlDocument doc = LoadLooksDocument(ChatLooksFile(place, kWindowColorsFile), kWindowColorsFile);
        const platform::XmlElement e = doc.Root().Child(place.Element);
        if (!e)
            return out;
        const std::optional<int64_t> value = platform::ParseSettingsInt(e.AttributeOr("WindowColor", ""));
        // A colour value holds three bytes; anything else is no colour of this file's making.
        if (!value || *value < 0 || *value > 0xFFFFFF)
            return out;
        out.Color = uint32_t(*value);
        // A saved colour equal to the main one is not the chat's own: with 0x336699 as main, a
        // saved 3368601 gives Own false.
        out.Own = out.Color != mainColor;
    } catch (const std::exception& e) {
        LogLooks(std::string("chat window colour not read: ") + e.what());
    }
    return out;
}

bool SaveChatWindowColor(const TChatLooksPlace& place, uint32_t color)
{
    // Written in decimal; a value above 0xFFFFFF would be turned down on loading.
    return SaveLooksAttribute(place, kWindowColorsFile, "WindowColor", std::to_string(color));
}

std::vector<TColorMenuItem> ChatColorMenuItems(const std::vector<std::string>& customColors, uint32_t current)
{
    std::vector<TColorMenuItem> items;
    for (size_t i = 0; i < customColors.size(); ++i) {
        const std::string& entry = customColors[i];
        // An entry is seven characters up to "=" and six digits, as in "ColorA=1A2B3C".
        if (entry.size() != 13)
            continue;
        const std::string digits = entry.substr(7);
        bool hex = true;
        for (char c : digits)
            hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
        // The digits are checked first because stoul throws on text without a number and would
        // also take a sign, leading blanks or "0x". White is left out of the menu.
        if (!hex || digits == "FFFFFF" || digits == "ffffff")
            continue;
        const uint32_t color = uint32_t(std::stoul(digits, nullptr, 16));
        // i is the place in customColors, not in the menu, so it still points to its entry after
        // others were skipped.
        items.push_back({ int(i), color, color == current, color != current });
    }
    return items;
}

std::string ChatCustomColorEntry(int index, uint32_t color)
{
    char text[16];
    // Index 0 gives A, 27 gives B. The mask holds the colour to six digits, so the text is the 13
    // characters ChatColorMenuItems expects and fits the buffer with its closing zero.
    std::snprintf(text, sizeof text, "Color%c=%06X", char('A' + index % 26), unsigned(color & 0xFFFFFF));
    return text;
}

} // namespace talvane::conversation

#include "ui/conversation/logic/TalkGauges.h"

#include "ui/conversation/logic/TeamInvites.h"

#include <algorithm>
#include <cctype>

namespace talvane::conversation {

int TAudioMeters::MeterLevel(int level) { return std::clamp(level, 0, kMaxLevel); }

void TAudioMeters::Connected() { running_ = true; }

void TAudioMeters::Ended()
{
    running_ = false;
    mic_ = spk_ = 0;
}

void TAudioMeters::MicrophoneLevel(int level) { mic_ = running_ && micOn_ ? MeterLevel(level) : 0; }

void TAudioMeters::SpeakerLevel(int level) { spk_ = running_ && spkOn_ ? MeterLevel(level) : 0; }

void TAudioMeters::SetMicrophoneOn(bool on)
{
    micOn_ = on;
    if (!on)
        mic_ = 0;
}

void TAudioMeters::SetSpeakerOn(bool on)
{
    spkOn_ = on;
    if (!on)
        spk_ = 0;
}

std::string SnapshotFileName(std::string_view photoWord, std::string_view date)
{
    std::string name = SavedConversationName(photoWord.empty() ? std::string_view("照片") : photoWord, date, ".BMP");
    // Beyond what a saved conversation's name avoids: the characters other systems' file
    // names refuse, so a copied snapshot keeps its name.
    for (char& c : name)
        if (c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
            c = '_';
    return name;
}

const char* SnapshotFormat(std::string_view path)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "BMP";
    std::string ext(path.substr(dot + 1));
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "jpg" || ext == "jpeg")
        return "JPG";
    if (ext == "png")
        return "PNG";
    return "BMP";
}

} // namespace talvane::conversation

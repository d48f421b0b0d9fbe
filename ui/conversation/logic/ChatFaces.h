// Faces inside message texts: custom faces travel as "[IMG:" + 32 hex digits + "]" (the face
// tag), built-in faces as their shortcut texts. Before a message is shown both become
// pictures: from the user's face list, from the faces already received, or, in a chat view, a
// progress picture that is replaced when the face file arrives after one request.
//
// The text is cut into pieces first (plain text, tags, shortcuts) and each piece is written on
// its own: plain text through TextToHtml, pictures from fixed markup with escaped addresses.
// So a shortcut is never looked for inside markup made earlier, and nothing a peer writes can
// become markup. Main thread (TWaitingFaces); the functions may run on any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::conversation {

inline constexpr std::string_view kFaceTagOpen = "[IMG:";
inline constexpr size_t kFaceTagLength = 38;   // "[IMG:" + 32 + "]"

// The face tag of an id.
std::string FaceTag(std::string_view faceId);
// The id when a face tag starts at pos (the 38th character is "]" and the 32 between are
// hex digits); "" otherwise.
std::string FaceTagAt(std::string_view text, size_t pos);

struct TShortcutFace {
    std::string ShortCut;
    std::string FileName;   // full path of the picture
};

// What the conversion knows of the faces.
class IFaceSource {
public:
    virtual ~IFaceSource() = default;
    // The built-in faces in list order.
    virtual const std::vector<TShortcutFace>& BuiltInFaces() const = 0;
    // The picture file of one of the user's own custom faces; "" when not listed.
    virtual std::string CustomFaceFile(std::string_view faceId) const = 0;
    // The picture file of a face received earlier; "" when there is none.
    virtual std::string ReceivedFaceFile(std::string_view faceId) const = 0;
};

// The received face of an id in folder: the entry whose name is the id and one of the
// extensions .BMP, .JPG, .JPEG, .GIF (letter case ignored), a regular file. Entries are
// compared by name; no pattern is built from the id. "" when the id is no face id or
// nothing matches.
std::string FindReceivedFaceFile(const std::string& folder, std::string_view faceId);

// The real path of file when it is a regular file inside folder once every link is followed;
// "" otherwise. A face a peer asks for is sent only from the user's own face folders.
std::string FaceFileInFolder(const std::string& folder, const std::string& file);
// The face id of a picture a peer offers: its name must be "<face id><extension>" with one of
// the extensions above; "" for any other name.
std::string FaceIdOfOfferedFile(std::string_view fileName);
// Faces travel as files of this size at most.
inline constexpr int64_t kMaxFaceFileSize = 2 * 1024 * 1024;

enum class TFaceMarkup {
    Plain,   // viewers outside the chat window: an unknown face shows as a broken picture
    Chat,    // the chat view: an unknown face shows the progress picture and is requested
};

struct TFaceHtmlOptions {
    TFaceMarkup Markup = TFaceMarkup::Chat;
    bool ShowImages = true;          // false: every custom face as "【" + ImageText + "】"
    bool ReplaceShortcuts = true;    // chat markup only; plain markup replaces them with ShowImages
    bool MakeLinks = false;          // http addresses in the text become links
    std::string ImageText = "图片";   // the ShareUtils text StrImage
    std::string ProgressPicture;     // full path of Images/progress.gif
};

// A face shown with the progress picture: the img element with ElementId waits for FaceId.
struct TWaitingFaceRef {
    std::string FaceId;
    std::string ElementId;
};

struct TFaceHtml {
    std::string Html;
    std::vector<TWaitingFaceRef> Waiting;   // in text order
};

// elementId(faceId, position of the tag in the text counted from 1) names each progress
// picture; it must give unique ids of letters, digits and '_' (anything else is dropped).
using TElementIdMaker = std::function<std::string(std::string_view faceId, size_t position)>;

// The message text as markup.
TFaceHtml MessageTextToHtml(std::string_view text, const IFaceSource& faces, const TFaceHtmlOptions& options,
    const TElementIdMaker& elementId = {});

// The text with every face tag as "【" + imageText + "】" and nothing else changed (the recent
// messages list and other plain-text places).
std::string FaceTagsToPlainText(std::string_view text, std::string_view imageText);

// Every chat view's faces that wait for their file. Bounded: past kCapacity the oldest entry
// goes (its picture keeps the progress picture).
class TWaitingFaces {
public:
    static constexpr size_t kCapacity = 4096;

    struct Entry {
        std::string FaceId;
        const void* Owner = nullptr;   // the chat view that shows it
        std::string ElementId;
    };

    // A new element id for a face at a position of a message: the id, the tick, a serial
    // and the position, joined by "_".
    std::string NewElementId(std::string_view faceId, uint64_t tick, size_t position);
    // Adds the waiting faces of one shown message; returns the ids to request: each id that
    // had no waiting entry before, once.
    std::vector<std::string> AddWaiting(const void* owner, const std::vector<TWaitingFaceRef>& faces);
    bool IsWaiting(std::string_view faceId) const;
    // A face file arrived: every entry whose id occurs in the file name (letter case ignored)
    // is taken out, newest first.
    std::vector<Entry> TakeForFile(std::string_view fileName);
    // A chat view closes: its entries go.
    void RemoveOwner(const void* owner);
    size_t Count() const { return entries_.size(); }

private:
    std::vector<Entry> entries_;   // oldest first
    uint64_t serial_ = 0;
};

} // namespace talvane::conversation

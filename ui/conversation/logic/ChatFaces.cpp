/*
 * Turns message text into HTML or plain text with its faces replaced, finds face files on disk,
 * and tracks pictures that still lack their file. MessageTextToHtml cuts the text into pieces with
 * CutTags, splits the plain ones further with CutShortcuts, then writes the pieces in order. Tags
 * it can't resolve in chat markup come back in Waiting. Those references are what
 * TWaitingFaces::AddWaiting takes, and TakeForFile later gives back the entries a file name
 * matches. The conversion keeps no state between calls; TWaitingFaces holds the entries and the
 * serial.
 */
#include "ui/conversation/logic/ChatFaces.h"

#include "core/chat/HtmlEscape.h"
#include "core/common/MyUtils.h"

#include <dirent.h>
#include <sys/stat.h>
#include <climits>
#include <cstdlib>

#include <algorithm>
#include <cctype>
#include <memory>

namespace talvane::conversation {

namespace {

// The cast to unsigned char matters because toupper is undefined for negative values, which bytes
// of UTF-8 text can be where char is signed.
std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Only the fields of its kind carry meaning; the others keep their defaults.
struct TPiece {
    enum Kind { Text, Tag, Shortcut } kind = Text;
    std::string text;     // Text: the text; Tag: the face id
    size_t position = 0;  // Tag: where the tag starts in the message, from 1
    size_t face = 0;      // Shortcut: index among the built-in faces
};

// Joining the pieces in order gives back the message, with each tag standing for its 38
// characters. Adjacent tags produce no empty text piece between them.
std::vector<TPiece> CutTags(std::string_view text)
{
    std::vector<TPiece> pieces;
    std::string pending;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find(kFaceTagOpen, at);
        if (open == std::string_view::npos)
            break;
        std::string id = FaceTagAt(text, open);
        // Only the opener is skipped, so a real tag right behind it is still found: in
        // "[IMG:[IMG:" + id + "]" the search resumes at 5 and the tag gets position 6. The
        // rejected opener stays in pending, which keeps the surrounding text in one piece for the
        // shortcut search.
        if (id.empty()) {
            // Not a tag: keep the "[IMG:" as text and look on after it.
            pending.append(text.substr(at, open + kFaceTagOpen.size() - at));
            at = open + kFaceTagOpen.size();
            continue;
        }
        pending.append(text.substr(at, open - at));
        if (!pending.empty())
            pieces.push_back({TPiece::Text, std::move(pending)});
        // A moved-from string has an unspecified value, so it is emptied before it collects text
        // again.
        pending.clear();
        pieces.push_back({TPiece::Tag, std::move(id), open + 1});
        at = open + kFaceTagLength;
    }
    pending.append(text.substr(std::min(at, text.size())));
    if (!pending.empty())
        pieces.push_back({TPiece::Text, std::move(pending)});
    return pieces;
}

// Each built-in face in list order takes every occurrence of its shortcut out of the plain
// text pieces that are left, as the faces would be replaced one after another.
void CutShortcuts(std::vector<TPiece>& pieces, const std::vector<TShortcutFace>& faces)
{
    // List order decides between overlapping shortcuts: with ":)" listed before ":))", the text
    // ":))" becomes the first face followed by ")". Text on the two sides of a cut is never joined
    // again, so no shortcut can form across a face.
    for (size_t f = 0; f < faces.size(); ++f) {
        const std::string& shortcut = faces[f].ShortCut;
        if (shortcut.empty())
            continue;
        std::vector<TPiece> out;
        out.reserve(pieces.size());
        for (TPiece& piece : pieces) {
            if (piece.kind != TPiece::Text || piece.text.find(shortcut) == std::string::npos) {
                out.push_back(std::move(piece));
                continue;
            }
            // rest views piece.text, which must therefore stay unmoved until the loop ends.
            std::string_view rest = piece.text;
            size_t hit;
            while ((hit = rest.find(shortcut)) != std::string_view::npos) {
                if (hit > 0)
                    out.push_back({TPiece::Text, std::string(rest.substr(0, hit))});
                out.push_back({TPiece::Shortcut, {}, 0, f});
                rest.remove_prefix(hit + shortcut.size());
            }
            if (!rest.empty())
                out.push_back({TPiece::Text, std::string(rest)});
        }
        pieces = std::move(out);
    }
}

// AppendPicture writes element ids without escaping, so this filter is what keeps quotes and angle
// brackets out of the attribute. The result may be empty.
std::string ElementIdChars(std::string_view id)
{
    std::string out;
    for (char c : id)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            out += c;
    return out;
}

// Both src and elementId go in as given; callers must pass values already fit for a quoted
// attribute.
void AppendPicture(std::string& html, const std::string& src, std::string_view elementId = {})
{
    html += "<img ";
    if (!elementId.empty()) {
        html += "id=\"";
        html += elementId;
        html += "\" ";
    }
    html += "src=\"";
    html += src;
    html += "\" align=\"absBottom\" hspace=\"1\">";
}

// Plain text, not markup: the HTML path has to escape it.
std::string ImageWord(std::string_view imageText) { return "【" + std::string(imageText) + "】"; }

} // namespace

std::string FaceTag(std::string_view faceId) { return std::string(kFaceTagOpen) + std::string(faceId) + "]"; }

std::string FaceTagAt(std::string_view text, size_t pos)
{
    // The length test comes first so that the later accesses stay in range. For a tag at 0 the
    // closing bracket is at index 37.
    if (pos + kFaceTagLength > text.size() || text.substr(pos, kFaceTagOpen.size()) != kFaceTagOpen
        || text[pos + kFaceTagLength - 1] != ']')
        return {};
    std::string_view id = text.substr(pos + kFaceTagOpen.size(), 32);
    return IsFaceId(id) ? std::string(id) : std::string();
}

std::string FindReceivedFaceFile(const std::string& folder, std::string_view faceId)
{
    if (!IsFaceId(faceId) || folder.empty())
        return {};
    // The directory is closed on every return path, and unique_ptr skips the deleter when opendir
    // gave null.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return {};
    static constexpr std::string_view kExtensions[] = {".BMP", ".JPG", ".JPEG", ".GIF"};
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name.size() <= faceId.size() || !EqualNoCase(name.substr(0, faceId.size()), faceId))
            continue;
        const std::string_view extension = name.substr(faceId.size());
        if (std::none_of(std::begin(kExtensions), std::end(kExtensions),
                [&](std::string_view e) { return EqualNoCase(extension, e); }))
            continue;
        const std::string path = prefix + std::string(name);
        struct stat st {};
        // lstat does not follow links, so a symbolic link with a matching name is passed over and
        // the search goes on.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return path;
    }
    return {};
}

std::string FaceFileInFolder(const std::string& folder, const std::string& file)
{
    if (folder.empty() || file.empty())
        return {};
    char resolvedFolder[PATH_MAX];
    char resolvedFile[PATH_MAX];
    // realpath also fails for a path that does not exist, so a missing file ends here.
    if (!::realpath(folder.c_str(), resolvedFolder) || !::realpath(file.c_str(), resolvedFile))
        return {};
    std::string inside = resolvedFolder;
    // The closing slash makes the prefix test stop at a folder boundary: "/a/faces" must not
    // accept "/a/faces2/x.gif". The root folder already ends in one.
    if (inside.back() != '/')
        inside += '/';
    const std::string path = resolvedFile;
    if (path.size() <= inside.size() || path.compare(0, inside.size(), inside) != 0)
        return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return path;
}

// Everything after the 32nd character must equal an extension, so id + ".gif" passes while id +
// ".gif.exe" gives "". The id keeps the letter case of the name.
std::string FaceIdOfOfferedFile(std::string_view fileName)
{
    static constexpr size_t kIdLength = 32;
    if (fileName.size() <= kIdLength)
        return {};
    const std::string_view id = fileName.substr(0, kIdLength);
    const std::string_view extension = fileName.substr(kIdLength);
    static constexpr std::string_view kExtensions[] = {".BMP", ".JPG", ".JPEG", ".GIF"};
    if (!IsFaceId(id)
        || std::none_of(std::begin(kExtensions), std::end(kExtensions),
            [&](std::string_view e) { return EqualNoCase(extension, e); }))
        return {};
    return std::string(id);
}

TFaceHtml MessageTextToHtml(std::string_view text, const IFaceSource& faces, const TFaceHtmlOptions& options,
    const TElementIdMaker& elementId)
{
    std::vector<TPiece> pieces = CutTags(text);
    const bool chat = options.Markup == TFaceMarkup::Chat;
    // Chat markup follows ReplaceShortcuts even when ShowImages is off; plain markup looks at
    // ShowImages alone.
    if (chat ? options.ReplaceShortcuts : options.ShowImages)
        CutShortcuts(pieces, faces.BuiltInFaces());

    TFaceHtml out;
    out.Html.reserve(text.size() * 2);
    for (const TPiece& piece : pieces) {
        switch (piece.kind) {
        case TPiece::Text:
            out.Html += TextToHtml(piece.text, options.MakeLinks);
            break;
        case TPiece::Shortcut: {
            // piece.face is an index taken during CutShortcuts, so the source must return the same
            // list throughout the call.
            const TShortcutFace& face = faces.BuiltInFaces()[piece.face];
            const std::string src = FileUrl(face.FileName);
            // Without an address the face falls back to its shortcut as escaped text.
            if (src.empty())
                out.Html += TextToHtml(face.ShortCut, false);
            else
                AppendPicture(out.Html, src);
            break;
        }
        case TPiece::Tag: {
            if (!options.ShowImages) {
                AppendHtmlText(out.Html, ImageWord(options.ImageText));
                break;
            }
            // The user's own list wins over received files.
            std::string file = faces.CustomFaceFile(piece.text);
            if (file.empty())
                file = faces.ReceivedFaceFile(piece.text);
            std::string src = FileUrl(file);
            if (!src.empty()) {
                AppendPicture(out.Html, src);
            } else if (!chat) {
                // The id itself as the address: a picture that shows as missing.
                AppendPicture(out.Html, piece.text);
            } else {
                std::string id = elementId ? ElementIdChars(elementId(piece.text, piece.position)) : std::string();
                // Used when no maker was given or nothing of its id survived the filter. The
                // position makes this name unique within one message only, so a view showing
                // several messages needs a maker.
                if (id.empty())
                    id = ElementIdChars("face_" + piece.text + "_" + std::to_string(piece.position));
                AppendPicture(out.Html, FileUrl(options.ProgressPicture), id);
                out.Waiting.push_back({piece.text, std::move(id)});
            }
            break;
        }
        }
    }
    return out;
}

// Shortcuts are not cut here and stay as typed.
std::string FaceTagsToPlainText(std::string_view text, std::string_view imageText)
{
    std::string out;
    for (const TPiece& piece : CutTags(text))
        out += piece.kind == TPiece::Text ? piece.text : ImageWord(imageText);
    return out;
}

// ---- TWaitingFaces ----

std::string TWaitingFaces::NewElementId(std::string_view faceId, uint64_t tick, size_t position)
{
    // The serial grows with every call, so ids from one object differ even for the same face, tick
    // and position.
    return ElementIdChars(faceId) + "_" + std::to_string(tick) + "_" + std::to_string(++serial_) + "_"
        + std::to_string(position);
}

std::vector<std::string> TWaitingFaces::AddWaiting(const void* owner, const std::vector<TWaitingFaceRef>& faces)
{
    std::vector<std::string> requests;
    for (const TWaitingFaceRef& face : faces) {
        // This must be asked before the entry is added, or every face would count as waiting
        // already. The look into requests still catches a repeated id whose first entry was
        // evicted during this same call.
        const bool asked = IsWaiting(face.FaceId)
            || std::any_of(requests.begin(), requests.end(),
                [&](const std::string& id) { return EqualNoCase(id, face.FaceId); });
        if (!asked)
            requests.push_back(face.FaceId);
        if (entries_.size() >= kCapacity)
            entries_.erase(entries_.begin());
        // An entry is added even when no request is needed, since each picture must be pointed at
        // the file separately.
        entries_.push_back({face.FaceId, owner, face.ElementId});
    }
    return requests;
}

bool TWaitingFaces::IsWaiting(std::string_view faceId) const
{
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return EqualNoCase(e.FaceId, faceId); });
}

std::vector<TWaitingFaces::Entry> TWaitingFaces::TakeForFile(std::string_view fileName)
{
    const std::string name = Upper(fileName);
    std::vector<Entry> taken;
    // Walking from the back gives newest first, and erasing at i leaves the indexes still to be
    // visited unchanged.
    for (size_t i = entries_.size(); i-- > 0;) {
        if (name.find(Upper(entries_[i].FaceId)) == std::string::npos)
            continue;
        taken.push_back(std::move(entries_[i]));
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return taken;
}

void TWaitingFaces::RemoveOwner(const void* owner)
{
    // Owner is only compared, never dereferenced. A face that no other view waits for will be
    // requested again the next time it is added.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.Owner == owner; }),
        entries_.end());
}

} // namespace talvane::conversation

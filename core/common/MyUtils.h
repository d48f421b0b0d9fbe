// General routines: text splitting, file facts, the typed-address history of the browser
// window, and the routines that write HTML into a chat view.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvane {

// Any thread. The parts of text between separators, in order; the remainder is always
// added, so an empty text gives one empty item and a trailing separator an empty last item.
// An empty separator gives the whole text as the one item.
std::vector<std::string> SplitString(std::string_view text, std::string_view separator);

// ---- typed-address history (the browser window's address box) ----
// Kept per desktop user in $XDG_CONFIG_HOME/Ostrelo/TypedURLs (else ~/.config/...), one
// address a line. Main thread.
void SetTypedUrlsFile(const std::string& path);  // tests
std::string TypedUrlsFile();
// Adds Url unless an entry equals it without regard to case. Addresses holding a line break
// are not stored (they would split into two entries).
void AddTypedUrl(const std::string& url);
// The stored addresses in the order they were added.
std::vector<std::string> LoadTypedUrls();

// ---- file facts (any thread) ----
struct FileVersion {
    uint16_t major = 0, minor = 0, release = 0, build = 0;
    std::string text;  // "major.minor.release.build", empty without version information
};
// ELF programs carry no version resource: always zeros and an empty text.
FileVersion GetFileVersion(const std::string& fileName);
// This program's own version, compiled in from the build's project version: the parts it
// names and zeros for the rest, the text always in four parts ("0.1.0.0").
FileVersion ProgramVersion();

// Returns freed heap to the system; on the main thread then runs what other threads handed
// to it. Errors are ignored.
void TrimWorkingSet();

// Low 32 bits of the size of a readable regular file; 0 for an empty, missing or unreadable
// file or a directory.
uint32_t GetMappedFileSize(const std::string& fileName);

// Kind 1 creation (birth time where the file system keeps one, else last change of the
// inode), 2 last write, 3 last access; local time in 2-second steps, written "yyyy-M-d
// H:mm:ss". Empty for a directory, a missing file or another Kind.
std::string GetFileTimeText(const std::string& fileName, int kind);

// ---- chat view ----
// The chat view as the core sees it; the window layer implements it over its web view.
// Main thread.
class ChatView {
public:
    virtual ~ChatView() = default;
    virtual void SetBodyHtml(const std::string& html) = 0;
    virtual std::string BodyHtml() const = 0;
    // Appends at the end of the body; the default rebuilds the body.
    virtual void AppendBodyHtml(const std::string& html) { SetBodyHtml(BodyHtml() + html); }
    virtual void ScrollToEnd() = 0;
};

void ClearBrowserBody(ChatView& view);
// Appends html; with scrollToEnd, scrolls, lets queued main-thread work run (the view may
// still be laying out) and scrolls once more.
void AppendBrowserHtml(ChatView& view, const std::string& html, bool scrollToEnd);
// The "sending too fast" notice; programFolder ends with '/'.
std::string TooFastNoticeHtml(const std::string& programFolder);
void AppendTooFastNotice(ChatView& view, const std::string& programFolder);

// HTML of a chat text: &, <, >, " and ' escaped, a blank "&nbsp;", and each line break (CR,
// LF or CR LF) one "&nbsp;<br>" (a line feed itself stays after it). With makeLinks, every "http://" address (up to the
// next blank or carriage return) becomes a link opening in a new window. The text can add no
// markup, attribute or script: everything it brings is escaped before links are made.
std::string TextToHtml(std::string_view text, bool makeLinks);

// The frame of a screen-capture selection: eight 3-by-3 handles (corners and side middles,
// each from (x-1, y-1) to (x+2, y+2)) and the lines that join them. The window layer draws
// it; this gives the geometry.
struct SelectionPoint {
    int x, y;
};
struct SelectionFrame {
    SelectionPoint handles[8];  // top-left, top-middle, top-right, right-middle,
                                // bottom-right, bottom-middle, bottom-left, left-middle
    int middleX, middleY;
};
SelectionFrame GetSelectionFrame(int left, int top, int right, int bottom);

// What DrawSelectionFrame needs of a canvas; the window layer implements it with the
// canvas's current pen and brush.
class SelectionCanvas {
public:
    virtual ~SelectionCanvas() = default;
    virtual void Rectangle(int left, int top, int right, int bottom) = 0;
    virtual void InvertPixel(int x, int y) = 0;
    virtual void Line(int x1, int y1, int x2, int y2) = 0;
};
// Main thread. Draws the eight handles, each with its own point's pixel inverted, and the
// lines that join them along the four sides.
void DrawSelectionFrame(SelectionCanvas& canvas, int left, int top, int right, int bottom);

} // namespace talvane

// Second general unit: URL decoding, pinyin initials of Chinese names, disk and folder
// sizes, sounds, bringing a window to the front, silent deletion and the tray animation.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvane {

class UrlDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any thread. "%" and two hex digits become that byte, "+" a blank, the rest is copied.
// Throws UrlDecodeError("Invalid hex digit in URL") on a "%" without two hex digits after it.
std::string UrlDecode(std::string_view text);

// Any thread. Upper-case pinyin initials of the first-level GB2312 characters of a UTF-8
// text, read as GBK byte pairs from the start (see GetPinyinInitialsGbk).
std::string GetPinyinInitials(std::string_view utf8Text);
// The same on GBK bytes: each pair of bytes (a last single byte is ignored) read as
// first * 256 + second gives its initial when it lies in a first-level range; anything
// else adds nothing, and a single-byte character shifts the pairing of what follows.
std::string GetPinyinInitialsGbk(std::string_view gbk);

// Any thread. Free (all free blocks, reserved ones included) and total bytes of the file
// system that holds root; -1 when it cannot be queried.
int64_t GetDiskFreeSize(const std::string& root);
int64_t GetDiskTotalSize(const std::string& root);

// Any thread. Sum of the sizes of the regular files under folder (a trailing '/' is
// optional), recursing into subfolders but not through symbolic links; 0 for a missing
// folder. 64-bit: folders of 4 GiB and more are summed correctly.
int64_t GetFolderSize(const std::string& folder);

// Any thread. Size of a regular file; throws std::system_error when it cannot be opened or
// is not a regular file.
int64_t GetFileSizeByName(const std::string& fileName);

// Any thread. Plays a wave file without waiting for it (a new sound replaces the one
// playing); errors are ignored and without a sound device nothing plays. In the media
// library (TalvaneSound.cpp).
void PlaySoundFile(const std::string& fileName);

// Any thread. Deletes the files (not folders) of folder whose names match mask ("*.*"
// matches every name; otherwise shell wildcards, ignoring letter case). No confirmation,
// no recycle bin; failures are ignored.
void DeleteFilesSilently(const std::string& folder, const std::string& mask);

// ---- window routines ----
// The core has no windows: the window layer installs these hooks at start-up (main thread)
// and they run on the main thread. Until then they do nothing.
using WindowHandle = void*;
using ForegroundHook = std::function<bool(WindowHandle)>;
using TrayAnimationHook = std::function<void(WindowHandle, bool fromTray)>;
void SetForceForegroundWindowHook(ForegroundHook hook);
void SetAnimateTrayWindowHook(TrayAnimationHook hook);

// Restores the window when minimised and brings it to the front; true when it now is the
// foreground window (false without a hook).
bool ForceForegroundWindow(WindowHandle window);
// Draws the caption animation between the tray and the window.
void AnimateTrayWindow(WindowHandle window, bool fromTray);

} // namespace talvane

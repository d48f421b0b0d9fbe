// A skin: a folder under Skins beside the program with SkinConfig.XML and the pictures it
// names. LoadSkin reads one into a record that the skinned window composes its frame from;
// the frame's geometry (caption buttons, hit zones, caption fitting) is plain code here so it
// can be reached without a window.
#pragma once
#include "ui/controls/TalvaneColors.h"

#include <QIcon>
#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <stdexcept>
#include <string>

namespace talvane::ui {

// The text shown when a skin cannot be used.
class ESkinError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of a missing SkinConfig.XML.
extern const char* const kSkinFileMissingText;

struct TSkin {
    std::string Name;
    std::string Folder;            // ends with "/"

    // Window icon: an .ico file gives Icon, any other file IconBitmap (the other stays null).
    QIcon Icon;
    QImage IconBitmap;
    // Left and right edges: active and inactive halves side by side; caption and bottom:
    // halves one above the other, active on top; buttons: six frames side by side
    // (normal, pressed, hot of an active window, then the same for an inactive one).
    QImage Left, Caption, Right, Bottom, Min, Restore, Max, Close;
    // The active halves as loaded, never tinted: the window's outline comes from them.
    QImage LeftMask, CaptionMask, RightMask, BottomMask;

    TColor CaptionActiveColor = clCaptionText;
    TColor CaptionDeActiveColor = clInactiveCaptionText;
    TColor TextColor = clWindowText;
    TColor FormColor = clBtnFace;
    TColor TransparentColor = clMagenta;

    std::string CaptionFont;       // read, not applied: the caption uses the window font
    int CaptionFontSize = 9;

    int ImageIconLeft = 0, ImageIconTop = 0, CaptionTextLeft = 0, CaptionTop = 0;
    int LeftCaptionWidth = 0, RightCaptionWidth = 0, LeftBottomWidth = 0, RightBottomWidth = 0;
    bool AllowChangeSkinColor = false, AllowChangeFormColor = false, AllowDeactivateSkin = false;
    // Tops include CaptionTop; "right" is the distance of the button's right side from the
    // window's right side.
    int CloseBtnTop = 0, CloseBtnRight = 0, MaxBtnTop = 0, MaxBtnRight = 0, MinBtnTop = 0, MinBtnRight = 0;

    // Derived from the pictures.
    int LeftWidth = 0, CaptionHeight = 0, RightWidth = 0, BottomHeight = 0;
    int MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0, CloseWidth = 0, CloseHeight = 0;
};

// Reads Skins/<skinName>/SkinConfig.XML under programFolder (which ends with "/"). Throws
// ESkinError: kSkinFileMissingText when the file is missing, else a text naming the missing
// leaf, the unreadable picture or the bad number. Colour leaves that are missing or not
// numbers take their defaults. Main thread (pictures need the GUI application).
TSkin LoadSkin(const std::string& programFolder, const std::string& skinName);

// What a point of a skinned window is, as the window manager's hit test knows it.
enum class THitCode {
    Client, Caption, MinButton, MaxButton, Close,
    TopLeft, TopRight, BottomLeft, BottomRight, Left, Right, Top, Bottom
};
const char* HitCodeName(THitCode code);

struct TFrameOptions {
    bool Sizeable = true;
    bool ShowCaptionButtons = true;
    bool DragByCaption = true;
    bool HasIcon = false;          // a window or skin icon is drawn (not the skin's icon bitmap)
};

// Rectangles in window coordinates; empty when not laid out.
struct TFrameLayout {
    int Width = 0, Height = 0;
    QRect Icon, IconBitmap, CaptionStrip, MinButton, MaxButton, CloseButton;
};

TFrameLayout LayoutFrame(const TSkin& skin, int width, int height, const TFrameOptions& options);
THitCode FrameHitTest(const TSkin& skin, const TFrameLayout& layout, const TFrameOptions& options, int x, int y);

// Room for the caption text of a window of this width.
int CaptionRoom(const TSkin& skin, int width);
// Cuts text until width(text) fits room: a text of more than three characters loses a
// trailing "..." and then its last character and gets "..."; a shorter one loses its last
// character. Counts characters, never halves of one.
QString ShortenCaption(QString text, int room, const std::function<int(const QString&)>& width);

} // namespace talvane::ui

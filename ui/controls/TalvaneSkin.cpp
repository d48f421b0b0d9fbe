/*
 * Reads a skin's configuration and pictures into a TSkin, and works out from that record where a
 * window's frame parts lie and what a point on them means. LoadSkin answers from its kept skins
 * while their files are unchanged; otherwise ReadSkin decodes the folder anew, noting the files it
 * reads on the way. LayoutFrame turns the skin and a window size into rectangles, which
 * FrameHitTest then needs together with the same options. CaptionRoom gives the width that
 * ShortenCaption cuts a title to.
 */
#include "ui/controls/TalvaneSkin.h"

#include "ui/controls/TalvaneUIShared.h"
#include "platform/FileBytes.h"
#include "platform/XmlDocument.h"

#include <QFile>
#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

namespace talvane::ui {

const char* const kSkinFileMissingText = "没有找到指定的界面配置文件";

namespace {

// For entries a skin must have: a missing one ends the loading with an error that names it.
platform::XmlElement Leaf(const platform::XmlElement& group, const char* name)
{
    platform::XmlElement e = group.Child(name);
    if (!e)
        throw ESkinError(std::string("界面配置文件缺少项目 ") + name);
    return e;
}

// The range is checked before the cast, so 2147483648 is refused instead of turning into a
// negative number.
int Number(const platform::XmlElement& group, const char* name)
{
    const std::string text = Leaf(group, name).Text();
    auto v = platform::ParseSettingsInt(text);
    if (!v || *v < INT32_MIN || *v > INT32_MAX)
        throw ESkinError(std::string("界面配置文件的项目 ") + name + " 不是数字: " + text);
    return static_cast<int>(*v);
}

// Reads the entry's Value(), not its Text() as Number does; an entry without a value fails like an
// unreadable one.
bool Flag(const platform::XmlElement& group, const char* name)
{
    const auto value = Leaf(group, name).Value();
    auto v = value ? platform::ParseSettingsBool(*value) : std::nullopt;
    if (!v)
        throw ESkinError(std::string("界面配置文件的项目 ") + name + " 不是 True 或 False");
    return *v;
}

// Unlike Number this does not throw for a bad entry: a missing group, a missing entry, -1 or a
// number above 0xFFFFFFFF gives the fallback.
TColor Colour(const platform::XmlElement& group, const char* name, TColor fallback)
{
    platform::XmlElement e = group ? group.Child(name) : platform::XmlElement();
    if (!e)
        return fallback;
    auto v = platform::ParseSettingsInt(e.Text());
    if (!v || *v < 0 || *v > 0xFFFFFFFFLL)
        return fallback;
    return static_cast<TColor>(*v);
}

// The files a skin was read from, as they were read.
using TSkinFiles = std::vector<std::pair<std::string, platform::SeenFile>>;

// Notes the file's bytes before it is decoded: a change after this point shows as a
// difference the next time.
const platform::SeenFile& Note(TSkinFiles& files, const std::string& path)
{
    platform::SeenFile seen;
    seen.Read(path);
    // The reference points into the vector, so it holds only until the next Note, which may move
    // the elements.
    return files.emplace_back(path, std::move(seen)).second;
}

// Decoded from the bytes just noted, so the picture is the one compared later and the file
// is read once.
QImage Picture(const std::string& folder, const std::string& file, TSkinFiles& files)
{
    const platform::SeenFile& seen = Note(files, folder + file);
    if (!seen.Readable())
        throw ESkinError("无法读取界面图片 " + folder + file + ": 文件无法读取");
    // fromRawData copies nothing: the noted bytes must stay in place until the reader has
    // finished.
    QByteArray bytes = QByteArray::fromRawData(seen.Bytes().data(), static_cast<qsizetype>(seen.Bytes().size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // A buffer has no file name, so the suffix is handed over as the format hint.
    QImageReader reader(&buffer, QFileInfo(QString::fromStdString(file)).suffix().toLatin1());
    QImage image = reader.read();
    if (image.isNull())
        throw ESkinError("无法读取界面图片 " + folder + file + ": " + reader.errorString().toStdString());
    // One 32-bit format for the pictures, whatever the files hold; an alpha channel is dropped
    // here.
    return image.convertToFormat(QImage::Format_RGB32);
}

bool EndsWithIco(const std::string& name)
{
    // Without this check size() - 4 would wrap round for a short name and substr would throw.
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".ico";
}

// Fills noted as it goes, also when it throws halfway; the caller keeps the list only after a full
// read. The order of the steps matters: the sizes come from the pictures, and the final check
// compares the configured columns with them.
TSkin ReadSkin(const std::string& programFolder, const std::string& skinName, TSkinFiles& noted)
{
    TSkin skin;
    skin.Name = skinName;
    skin.Folder = programFolder + "Skins/" + skinName + "/";
    const std::string path = skin.Folder + "SkinConfig.XML";
    // With the error code a failing lookup throws nothing and counts as a missing file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw ESkinError(kSkinFileMissingText);

    Note(noted, path);
    platform::XmlDocument doc;
    try {
        doc.LoadFromFile(path);
    } catch (const platform::XmlError& e) {
        throw ESkinError(e.what());     // the caller's, as a skin error
    }
    const platform::XmlElement root = doc.Root();
    // Groups by position; their names do not count.
    const platform::XmlElement files = root.ChildAt(0), colours = root.ChildAt(1), fonts = root.ChildAt(2),
                               others = root.ChildAt(3), positions = root.ChildAt(4);
    // The colour group is left out on purpose of this check, because Colour has a fallback for
    // each of its entries.
    if (!files || !fonts || !others || !positions)
        throw ESkinError("界面配置文件缺少分组");

    const std::string iconFile = Leaf(files, "BmpIcon").Text();
    if (EndsWithIco(iconFile)) {
        Note(noted, skin.Folder + iconFile);
        // Decoded just to find out whether the file is a picture, as QIcon reports no failure when
        // it is made from a file name.
        QImageReader reader(QString::fromStdString(skin.Folder + iconFile));
        QImage first = reader.read();
        if (first.isNull())
            throw ESkinError("无法读取界面图标 " + skin.Folder + iconFile + ": " + reader.errorString().toStdString());
        skin.Icon = QIcon(QString::fromStdString(skin.Folder + iconFile));
    } else {
        skin.IconBitmap = Picture(skin.Folder, iconFile, noted);
    }
    skin.Left = Picture(skin.Folder, Leaf(files, "BmpLeft").Text(), noted);
    skin.Caption = Picture(skin.Folder, Leaf(files, "BmpCaption").Text(), noted);
    skin.Right = Picture(skin.Folder, Leaf(files, "BmpRight").Text(), noted);
    skin.Bottom = Picture(skin.Folder, Leaf(files, "BmpBottom").Text(), noted);
    skin.Min = Picture(skin.Folder, Leaf(files, "BmpMin").Text(), noted);
    skin.Restore = Picture(skin.Folder, Leaf(files, "BmpRestore").Text(), noted);
    skin.Max = Picture(skin.Folder, Leaf(files, "BmpMax").Text(), noted);
    skin.Close = Picture(skin.Folder, Leaf(files, "BmpClose").Text(), noted);

    // Edges hold two halves and buttons six frames, hence the divisors: a left picture 16 wide
    // gives LeftWidth 8, a close picture 120 wide gives CloseWidth 20. A remainder is dropped, so
    // 125 also gives 20.
    skin.LeftWidth = skin.Left.width() / 2;
    skin.RightWidth = skin.Right.width() / 2;
    skin.CaptionHeight = skin.Caption.height() / 2;
    skin.BottomHeight = skin.Bottom.height() / 2;
    skin.MinWidth = skin.Min.width() / 6;
    skin.MinHeight = skin.Min.height();
    skin.MaxWidth = skin.Max.width() / 6;
    skin.MaxHeight = skin.Max.height();
    skin.CloseWidth = skin.Close.width() / 6;
    skin.CloseHeight = skin.Close.height();

    // The active half is the left one of the side pictures and the upper one of the caption and
    // bottom pictures. copy() makes separate pixels, so later changes to the pictures do not reach
    // the masks.
    skin.LeftMask = skin.Left.copy(0, 0, skin.LeftWidth, skin.Left.height());
    skin.CaptionMask = skin.Caption.copy(0, 0, skin.Caption.width(), skin.CaptionHeight);
    skin.RightMask = skin.Right.copy(0, 0, skin.RightWidth, skin.Right.height());
    skin.BottomMask = skin.Bottom.copy(0, 0, skin.Bottom.width(), skin.BottomHeight);

    skin.CaptionActiveColor = Colour(colours, "CaptionActiveColor", clCaptionText);
    skin.CaptionDeActiveColor = Colour(colours, "CaptionDeActiveColor", clInactiveCaptionText);
    skin.TextColor = Colour(colours, "TextColor", clWindowText);
    skin.FormColor = Colour(colours, "FormColor", clBtnFace);
    skin.TransparentColor = Colour(colours, "TransparentColor", clMagenta);

    skin.CaptionFont = Leaf(fonts, "CaptionFont").Text();
    skin.CaptionFontSize = Number(fonts, "CaptionFontSize");

    skin.ImageIconLeft = Number(others, "ImageIconLeft");
    skin.ImageIconTop = Number(others, "ImageIconTop");
    skin.CaptionTextLeft = Number(others, "CaptionTextLeft");
    skin.CaptionTop = Number(others, "CaptionTop");
    skin.LeftCaptionWidth = Number(others, "LeftCaptionWidth");
    skin.RightCaptionWidth = Number(others, "RightCaptionWidth");
    skin.LeftBottomWidth = Number(others, "LeftBottomWidth");
    skin.RightBottomWidth = Number(others, "RightBottomWidth");
    skin.AllowChangeSkinColor = Flag(others, "AllowChangeSkinColor");
    skin.AllowChangeFormColor = Flag(others, "AllowChangeFormColor");
    skin.AllowDeactivateSkin = Flag(others, "AllowDeactivateSkin");

    // CaptionTop must have been read by now: with CaptionTop 4 a configured top of 6 becomes 10 in
    // window coordinates.
    skin.CloseBtnTop = Number(positions, "CloseBtnTop") + skin.CaptionTop;
    skin.CloseBtnRight = Number(positions, "CloseBtnRight");
    skin.MaxBtnTop = Number(positions, "MaxAndRestoreBtnTop") + skin.CaptionTop;
    skin.MaxBtnRight = Number(positions, "MaxAndRestoreBtnRight");
    skin.MinBtnTop = Number(positions, "MinBtnTop") + skin.CaptionTop;
    skin.MinBtnRight = Number(positions, "MinBtnRight");

    // Fixed columns wider than their picture would read outside it.
    const auto fits = [](int value, int limit) { return value >= 0 && value <= limit; };
    // The sums alone would let a negative column through: -5 and 10 add up to 5, which fits.
    // Therefore each column is also tested by itself.
    if (!fits(skin.LeftCaptionWidth + skin.RightCaptionWidth, skin.Caption.width())
        || !fits(skin.LeftBottomWidth + skin.RightBottomWidth, skin.Bottom.width()) || skin.LeftCaptionWidth < 0
        || skin.RightCaptionWidth < 0 || skin.LeftBottomWidth < 0 || skin.RightBottomWidth < 0)
        throw ESkinError("界面配置文件的固定列宽超出图片");
    return skin;
}

// Whether the files a skin was read from still hold what was read: settled files whose stat
// is unchanged are not read again.
bool FilesUnchanged(TSkinFiles& files)
{
    // Stops at the first changed file; any other answer from Look counts as unchanged.
    return std::all_of(files.begin(), files.end(), [](auto& file) {
        return file.second.Look(file.first) != platform::SeenFile::TLook::Changed;
    });
}

} // namespace

TSkin LoadSkin(const std::string& programFolder, const std::string& skinName)
{
    AssertUiThread();
    // Every skinned window reads its skin as it is made, and decoding the pictures cost more
    // than the rest of a chat window: a skin read once is kept with its files' bytes and read
    // again only when one of them differs (pictures share their data until a window tints
    // its own copy).
    struct TKept {
        TSkin skin;
        TSkinFiles files;
    };
    static std::map<std::string, TKept> kept;
    const std::string key = programFolder + "Skins/" + skinName + "/";
    if (auto it = kept.find(key); it != kept.end()) {
        if (FilesUnchanged(it->second.files))
            return it->second.skin;
        // Dropped before the new read, so if ReadSkin throws, no old skin stays behind and the
        // next call tries the files again.
        kept.erase(it);
    }
    TSkinFiles files;
    TSkin skin = ReadSkin(programFolder, skinName, files);
    constexpr size_t kMostSkins = 8;
    // A ninth skin empties the whole store before it is added. Callers hold their own TSkin, so
    // windows already made lose nothing.
    if (kept.size() >= kMostSkins)
        kept.clear();
    kept[key] = TKept { skin, std::move(files) };
    return skin;
}

const char* HitCodeName(THitCode code)
{
    switch (code) {
    case THitCode::Client: return "HTCLIENT";
    case THitCode::Caption: return "HTCAPTION";
    case THitCode::MinButton: return "HTMINBUTTON";
    case THitCode::MaxButton: return "HTMAXBUTTON";
    case THitCode::Close: return "HTCLOSE";
    case THitCode::TopLeft: return "HTTOPLEFT";
    case THitCode::TopRight: return "HTTOPRIGHT";
    case THitCode::BottomLeft: return "HTBOTTOMLEFT";
    case THitCode::BottomRight: return "HTBOTTOMRIGHT";
    case THitCode::Left: return "HTLEFT";
    case THitCode::Right: return "HTRIGHT";
    case THitCode::Top: return "HTTOP";
    case THitCode::Bottom: return "HTBOTTOM";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// Buttons are placed from the window's right side: at width 400, CloseBtnRight 10 and CloseWidth
// 20 put the close button at x 370 to 389. Parts that are not shown keep an empty QRect, which
// contains no point, so the hit test passes over them.
TFrameLayout LayoutFrame(const TSkin& skin, int width, int height, const TFrameOptions& options)
{
    TFrameLayout l;
    l.Width = width;
    l.Height = height;
    if (!options.HasIcon && !skin.IconBitmap.isNull())
        l.IconBitmap = QRect(skin.ImageIconLeft, skin.ImageIconTop, skin.IconBitmap.width(), skin.IconBitmap.height());
    // The icon is 16 by 16 and centred in the caption's height: a caption of 30 gives top 7.
    if (options.HasIcon)
        l.Icon = QRect(skin.LeftWidth + 2, (skin.CaptionHeight - 16) / 2, 16, 16);
    // A QRect made from two points includes both, hence the -1: with edges of 8 and width 400 the
    // strip runs from x 8 to 391. It starts 4 below CaptionTop, which leaves the rows above to the
    // top border.
    l.CaptionStrip = QRect(QPoint(skin.LeftWidth, skin.CaptionTop + 4), QPoint(width - skin.RightWidth - 1, skin.CaptionHeight - 1));
    if (options.ShowCaptionButtons) {
        l.CloseButton = QRect(width - skin.CloseBtnRight - skin.CloseWidth, skin.CloseBtnTop, skin.CloseWidth, skin.CloseHeight);
        if (options.Sizeable) {
            l.MaxButton = QRect(width - skin.MaxBtnRight - skin.MaxWidth, skin.MaxBtnTop, skin.MaxWidth, skin.MaxHeight);
            l.MinButton = QRect(width - skin.MinBtnRight - skin.MinWidth, skin.MinBtnTop, skin.MinWidth, skin.MinHeight);
        }
    }
    return l;
}

// The first match wins, so the order is part of the result. Buttons come before the caption strip
// they may lie on, the strip before the corners, and the corners before the sides that overlap
// them. With LeftWidth 8, CaptionTop 0 and a caption 30 high, point (10, 10) is Caption while
// DragByCaption is set and TopLeft otherwise, if the window is sizeable.
THitCode FrameHitTest(const TSkin& skin, const TFrameLayout& l, const TFrameOptions& options, int x, int y)
{
    const QPoint p(x, y);
    // Clicking the skin's icon picture drags the window even when the caption does not.
    if (l.IconBitmap.contains(p))
        return THitCode::Caption;
    if (options.Sizeable && l.MinButton.contains(p))
        return THitCode::MinButton;
    if (options.Sizeable && l.MaxButton.contains(p))
        return THitCode::MaxButton;
    if (l.CloseButton.contains(p))
        return THitCode::Close;
    if (options.DragByCaption && l.CaptionStrip.contains(p))
        return THitCode::Caption;
    if (options.Sizeable) {
        const int cw = l.Width, ch = l.Height;
        // Each corner is two overlapping rectangles, one tall and one wide. With LeftWidth 8 the
        // top left one takes x below 14 with y below 20, and x below 28 with y below 4.
        if ((x < skin.LeftWidth + 6 && y < 20) || (x < skin.LeftWidth + 20 && y < 4))
            return THitCode::TopLeft;
        if ((x > cw - skin.RightWidth - 6 && y < 20) || (x > cw - skin.RightWidth - 20 && y < 4))
            return THitCode::TopRight;
        if ((x < skin.LeftWidth && y > ch - 20) || (x < skin.LeftWidth + 20 && y > ch - skin.BottomHeight))
            return THitCode::BottomLeft;
        if ((x > cw - skin.RightWidth - 6 && y > ch - 20) || (x > cw - skin.RightWidth - 20 && y > ch - skin.BottomHeight))
            return THitCode::BottomRight;
        if (x < skin.LeftWidth)
            return THitCode::Left;
        // This zone reaches 8 further inwards than the skin's edge: at width 400 and RightWidth 8
        // it begins at x 385.
        if (x > cw - skin.RightWidth - 8)
            return THitCode::Right;
        if (y < skin.CaptionTop + 4)
            return THitCode::Top;
        if (y > ch - skin.BottomHeight)
            return THitCode::Bottom;
    }
    // In a window that is not sizeable the borders end up here too.
    return THitCode::Client;
}

// At width 400, MinBtnRight 70, MinWidth 20 and CaptionTextLeft 30 leave 400 - 70 - 20 - 2 - 30 =
// 278. A narrow window can give a negative room, for which ShortenCaption ends with an empty text.
int CaptionRoom(const TSkin& skin, int width)
{
    // The minimize button's place counts also when it is hidden.
    return width - skin.MinBtnRight - skin.MinWidth - 2 - skin.CaptionTextLeft;
}

// With one unit per character and room 6, "Untitled" becomes "Untitle...", "Untitl..." and so on
// to "Unt...". The first cut may lengthen the text, but later ones shorten it by one character
// each, so the loop ends, at the latest with an empty text.
QString ShortenCaption(QString text, int room, const std::function<int(const QString&)>& width)
{
    const auto chopOne = [](QString& s) {
        // A character outside the basic plane takes two QChars, which must go together or half a
        // pair would remain.
        if (s.size() >= 2 && s.back().isLowSurrogate() && s[s.size() - 2].isHighSurrogate())
            s.chop(2);
        else
            s.chop(1);
    };
    // Counted in code points, so a surrogate pair is one character in the comparison with 3.
    const auto characters = [](const QString& s) { return s.toUcs4().size(); };
    while (!text.isEmpty() && width(text) > room) {
        if (characters(text) > 3) {
            if (text.endsWith(QStringLiteral("...")))
                text.chop(3);
            chopOne(text);
            text += QStringLiteral("...");
        } else {
            chopOne(text);
        }
    }
    return text;
}

} // namespace talvane::ui

#include "store/settings/InputConfig.h"

#include <algorithm>
#include <cctype>

#include "core/common/MyUtils.h"
#include "core/contacts/TalvaneLists.h"

using platform::XmlDocument;
using platform::XmlElement;

namespace talvane::settings {

namespace {

XmlDocument InputDocument()
{
    XmlDocument doc;
    doc.New("InputConfig");
    doc.Root().AddChild("Font").SetText(FontToString(TFontData{}, true));
    doc.Root().AddChild("FaceCategory");
    doc.Root().AddChild("Faces");
    return doc;
}

// A new user's copy keeps the font and drops the built-in faces.
TDefaultSource UserInputSource(const TSettingsFolders& folders)
{
    TDefaultSource source;
    source.ProgramCopy = folders.ProgramFile(kInputConfigFile);
    source.BuiltIn = InputDocument;
    source.AfterCopy = [](XmlDocument& doc) { doc.Root().EnsureChild("Faces").RemoveChildren(); };
    return source;
}

TFontData ReadFont(const XmlElement& root, const TFontData& fallback, const std::string& path, TLoadReport& report)
{
    TFontData font = fallback;
    XmlElement e = root.Child("Font");
    if (!e || !StringToFont(e.Text(), font, true)) {
        report.Note(path + ": the font cannot be read; the window's font is used");
        return fallback;
    }
    return font;
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

TInputConfig LoadInputConfig(const TSettingsFolders& folders, const TFontData& windowFont, const TFaceGroupNames& names,
    TLoadReport& report)
{
    TInputConfig config;
    config.InputFont = windowFont;

    // The built-in faces, read from the program folder and never written.
    const std::string programPath = folders.ProgramFile(kInputConfigFile);
    try {
        XmlDocument doc;
        doc.LoadFromFile(programPath);
        if (!doc.Root()) throw platform::XmlError("no root element");
        config.InputFont = ReadFont(doc.Root(), windowFont, programPath, report);
        if (XmlElement faces = doc.Root().Child("Faces")) {
            for (const XmlElement& f : faces.Children()) {
                std::string shortCut = f.AttributeOr("ShortCut", "");
                auto face = std::make_unique<TFace>(ResolveStoredPath(f.Text(), folders.ProgramFolder), shortCut,
                    f.AttributeOr("Name", ""), "", names.SystemFaceGroup);
                config.Faces.Add(shortCut, std::move(face));
                ++config.SystemFaceCount;
            }
        }
    } catch (const platform::XmlError& e) {
        // Note logs it.
        report.Note(programPath + ": " + e.what() + "; no built-in faces");
    }

    const std::string path = folders.UserFile(kInputConfigFile);
    XmlDocument doc = OpenSettings(path, UserInputSource(folders), report);
    XmlElement root = doc.Root();
    config.InputFont = ReadFont(root, windowFont, path, report);

    bool add = false;
    XmlElement categories = root.Child("FaceCategory");
    if (!categories) {
        categories = root.AddChild("FaceCategory");
        report.Added.push_back("FaceCategory");
        add = true;
    }
    config.FaceCategories = SplitString(categories.Text(), ",");
    // Only the first empty name goes (the one an empty text or a leading comma leaves).
    auto empty = std::find(config.FaceCategories.begin(), config.FaceCategories.end(), std::string());
    if (empty != config.FaceCategories.end()) config.FaceCategories.erase(empty);

    XmlElement faces = root.Child("Faces");
    if (!faces) {
        root.AddChild("Faces");
        report.Added.push_back("Faces");
        add = true;
    } else {
        const std::string myFaces = folders.UserFolder + "MyFaces/";
        for (const XmlElement& f : faces.Children()) {
            std::string code = Lower(f.AttributeOr("MD5Code", ""));
            if (!IsFaceCode(code) || config.Faces.Contains(code)) {
                report.BadValues.push_back("Face/@MD5Code");
                report.Note(path + ": face '" + f.Text() + "' has " + (IsFaceCode(code) ? "a repeated" : "no valid") +
                    " MD5 code; left out");
                continue;
            }
            std::string category = f.AttributeOr("Category", names.NOFaceCategory);
            auto known = std::find_if(config.FaceCategories.begin(), config.FaceCategories.end(),
                [&](const std::string& c) { return SameText(c, category); });
            if (known == config.FaceCategories.end()) {
                if (SameText(category, names.NOFaceCategory))
                    config.FaceCategories.insert(config.FaceCategories.begin(), category);
                else
                    config.FaceCategories.push_back(category);
            }
            auto face = std::make_unique<TFace>(ResolveStoredPath(f.Text(), myFaces), f.AttributeOr("ShortCut", ""),
                f.AttributeOr("Name", ""), code, category);
            config.Faces.Add(code, std::move(face));
        }
    }
    if (add) SaveReported(doc, path, report);
    return config;
}

void SaveCustomFaces(const TSettingsFolders& folders, const TInputConfig& config)
{
    const std::string path = folders.UserFile(kInputConfigFile);
    TLoadReport report;
    XmlDocument doc = OpenSettings(path, UserInputSource(folders), report);
    XmlElement root = doc.Root();
    XmlElement faces = root.EnsureChild("Faces");
    faces.RemoveChildren();
    std::string joined;
    for (size_t c = 0; c < config.FaceCategories.size(); ++c) {
        const std::string& category = config.FaceCategories[c];
        if (c) joined += ',';
        joined += category;
        for (size_t i = static_cast<size_t>(std::max(config.SystemFaceCount, 0)); i < config.Faces.Count(); ++i) {
            const TFace& face = *config.Faces.At(i);
            if (!SameText(face.Category, category)) continue;
            XmlElement f = faces.AddChild("Face");
            f.SetText(BaseName(face.FileName));
            f.SetAttribute("ShortCut", face.ShortCut);
            f.SetAttribute("Name", face.Name);
            f.SetAttribute("MD5Code", face.MD5Code);
            f.SetAttribute("Category", face.Category);
        }
    }
    root.EnsureChild("FaceCategory").SetText(joined);
    SaveSettings(doc, path);
}

void SaveInputFont(const TSettingsFolders& folders, const TFontData& font)
{
    const std::string path = folders.UserFile(kInputConfigFile);
    TLoadReport report;
    XmlDocument doc = OpenSettings(path, UserInputSource(folders), report);
    doc.Root().EnsureChild("Font").SetText(FontToString(font, true));
    SaveSettings(doc, path);
}

} // namespace talvane::settings

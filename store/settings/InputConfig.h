// InputConfig.XML: the font of the chat input boxes and the face lists. The program folder's
// copy holds the built-in faces, the user's copy the user's own faces and their categories.
// Main thread.
#pragma once
#include <string>
#include <vector>

#include "store/settings/MainRecords.h"
#include "store/settings/SettingsFile.h"
#include "core/chat/TalvaneFontText.h"

namespace talvane::settings {

inline constexpr const char* kInputConfigFile = "InputConfig.XML";

// The names of the two face groups the language file gives.
struct TFaceGroupNames {
    std::string SystemFaceGroup = "默认表情";   // the built-in faces
    std::string NOFaceCategory = "未分组表情";   // custom faces without a category
};

struct TInputConfig {
    TFontData InputFont;
    TFaceList Faces;                           // built-in faces first, then the custom ones
    int SystemFaceCount = 0;                   // built-in faces at the head of Faces
    std::vector<std::string> FaceCategories;   // custom categories in display order
};

// A user without the file gets the program folder's copy without its built-in faces. A font
// that cannot be read is windowFont. A custom face without a valid MD5 code, or with one
// already listed, is left out and reported.
TInputConfig LoadInputConfig(const TSettingsFolders& folders, const TFontData& windowFont, const TFaceGroupNames& names,
    TLoadReport& report);
// Rewrites the categories and the custom faces, category by category in the order of
// FaceCategories; a face whose category is not listed is not written.
void SaveCustomFaces(const TSettingsFolders& folders, const TInputConfig& config);
void SaveInputFont(const TSettingsFolders& folders, const TFontData& font);

} // namespace talvane::settings

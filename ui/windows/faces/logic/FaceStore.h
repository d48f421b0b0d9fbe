// Turning picture files into the user's own faces: each stored in the MyFaces folder under
// its digest, with its small and preview pictures beside it, and appended to the face list.
// The add dialog runs it; so can anything that has a picture file. Main thread.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/windows/faces/logic/FaceRules.h"

namespace talvane::windows {

struct TFaceStoreCounts {
    int Conflicts = 0;   // shortcut already taken
    int Existing = 0;    // the picture is already a face (or the file could not be added)
    int Oversized = 0;   // the file is larger than kMaxFaceBytes
    bool Failed = false; // a picture could not be read or converted: the run stopped there
    bool Any() const { return Conflicts || Existing || Oversized; }
};

// The summary lines of a run, one per non-zero counter: "%d " + text + "\r".
struct TFaceSummaryTexts {
    std::string StrNShortcutConflict = "个表情快捷方式冲突";
    std::string StrNFaceExistent = "个表情已存在";
    std::string StrImageSizeOvertop = "个图片文件尺寸超出限定大小";
};
std::string FaceStoreSummary(const TFaceStoreCounts& counts, const TFaceSummaryTexts& texts);

// The lower-case hex MD5 of the file's bytes; "" when it cannot be read.
std::string FaceFileDigest(const std::string& path);

class TFaceStorer {
public:
    TFaceStorer(TInputConfig& store, std::string myFacesFolder, TFaceGroupNames names);

    // A face for the file, not yet stored; nothing when the MyFaces folder already holds the
    // picture under its digest.
    std::unique_ptr<TFace> MakeFace(const std::string& file, const std::string& shortCut, const std::string& group,
        const std::string& name) const;

    // Stores the faces in order and appends each to the list. The result holds, per entry,
    // the face in the list or nullptr where it was not added. progress(n, count) runs before
    // each picture is copied.
    std::vector<TFace*> StoreFaces(std::vector<std::unique_ptr<TFace>> faces, TFaceStoreCounts& counts,
        const std::function<void(int n, int count)>& progress = {});

    // The 24 x 24 small picture and (unless a GIF) the 92 x 92 preview of a stored picture.
    static bool WriteCompanions(const std::string& picture);

private:
    TInputConfig& store_;
    std::string folder_;   // with its trailing slash
    TFaceGroupNames names_;
};

} // namespace talvane::windows

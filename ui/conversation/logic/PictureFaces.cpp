/*
 * Keeps the pictures in one list that only grows, so an index handed out by Add stays good for as
 * long as the list lives. Text and FileName turn that index back into the tag and the file.
 */
#include "ui/conversation/logic/PictureFaces.h"

#include "ui/conversation/logic/ChatFaces.h"

namespace talvane::conversation {

int TPictureFaces::Add(std::string_view digest, const std::string& fileName)
{
    const std::string tag = FaceTag(digest);
    // A digest that does not form a readable face tag is refused here, before it can take an
    // index.
    if (FaceTagAt(tag, 0).empty())
        return -1;
    for (size_t i = 0; i < pictures_.size(); ++i)
        if (pictures_[i].Digest == digest) {
            pictures_[i].FileName = fileName;
            return kPictureFaceBase + int(i);
        }
    pictures_.push_back({ std::string(digest), fileName });
    return kPictureFaceBase + int(pictures_.size() - 1);
}

std::string TPictureFaces::Text(int faceIndex) const
{
    // Index 10002 is the third picture; smaller values belong to the ordinary faces.
    if (faceIndex < kPictureFaceBase || size_t(faceIndex - kPictureFaceBase) >= pictures_.size())
        return {};
    return FaceTag(pictures_[size_t(faceIndex - kPictureFaceBase)].Digest);
}

std::string TPictureFaces::FileName(int faceIndex) const
{
    if (faceIndex < kPictureFaceBase || size_t(faceIndex - kPictureFaceBase) >= pictures_.size())
        return {};
    return pictures_[size_t(faceIndex - kPictureFaceBase)].FileName;
}

TPictureFaces& ChatPictureFaces()
{
    static TPictureFaces faces;
    return faces;
}

} // namespace talvane::conversation

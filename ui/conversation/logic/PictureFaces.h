// Pictures put into chat inputs that are no faces (screen captures, picture files): each is
// listed under its digest and stands in the input as face index kPictureFaceBase + its place
// in the list, apart from the face list's indexes. It travels as the face tag of its digest;
// the peer fetches the file from the folder of faces sent and received.
// Main thread only.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace talvane::conversation {

inline constexpr int kPictureFaceBase = 10000;

class TPictureFaces {
public:
    // The face index of the picture; a digest listed already keeps its index (and takes the
    // new file name). -1 for a digest that is no face id.
    int Add(std::string_view digest, const std::string& fileName);
    // The face tag of a listed picture; "" for any other index.
    std::string Text(int faceIndex) const;
    std::string FileName(int faceIndex) const;
    size_t Count() const { return pictures_.size(); }

private:
    struct TPicture {
        std::string Digest;
        std::string FileName;
    };
    std::vector<TPicture> pictures_;
};

// The program's list (the chat windows and the main window share it).
TPictureFaces& ChatPictureFaces();

} // namespace talvane::conversation

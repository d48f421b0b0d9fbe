// The face windows (add dialog, face picker, face manager with its modify and move dialogs)
// and what they ask of the rest of the program: the main window plugs its face list, its
// saver and the user's MyFaces folder in once. Windows elsewhere open them through the entry
// points below. Main thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/windows/faces/logic/FaceRules.h"

class QWidget;

namespace talvane::windows {

struct TFaceWindowsHost {
    // The face list of the logged-in user; nullptr while logged out.
    std::function<TInputConfig*()> Store;
    // Writes the user's faces and categories.
    std::function<void()> SaveCustomFaces;
    // The user's MyFaces folder (made when missing).
    std::function<std::string()> MyFacesFolder;
    // The names of the built-in and the ungrouped groups.
    std::function<TFaceGroupNames()> GroupNames;
};

TFaceWindowsHost& FaceWindowsHost();
TFaceGroupNames FaceGroupNames();
// Saves the store through the host and rebuilds an open picker's groups.
void SaveFaceStore();

// The faces a run of the add dialog stored, one entry per chosen file, nullptr where a file
// was not added.
using TAddedFaces = std::function<void(const std::vector<TFace*>& added)>;
// Opens the add dialog (one at a time: a second request while it is open is ignored). With a
// picture file it is preset with it and its file cannot be changed. added runs after OK.
void OpenAddFace(QWidget* owner, const std::string& pictureFile = {}, TAddedFaces added = {});

// The face picker by anchor (the chat window's face button); choose runs with the face's
// picture and its index in the face list when the user clicks one.
using TFaceChoice = std::function<void(const std::string& fileName, int faceIndex)>;
void ShowFacePicker(QWidget* anchor, TFaceChoice choose);
// The picker goes; the next showing builds it again with the faces as they are then.
void FreeFacePicker();

// The face manager (made when missing, else brought forward).
void ShowCustomFacesManager();

// Closes every face window (logout).
void CloseFaceWindows();

} // namespace talvane::windows

class QLineEdit;
namespace talvane::windows {
// The edit keeps at most maxBytes GBK bytes, cut at a character boundary.
void LimitFaceEdit(QLineEdit* edit, size_t maxBytes);
// Rebuilds the picker's groups when it exists.
void ReloadFacePickerIfAny();
// A [TMainForm] text (the hint caption).
std::string FaceMainText(const std::string& key, const std::string& fallback);
} // namespace talvane::windows

// The pictures of the contact views: the picture scroll bar, default head images, the away
// mark, the contact icons and the tree's folder pictures and expand buttons.
#pragma once
#include <QString>

// Writes them under the program folder (Images/VScrollBar, Images/Small, Images); false when
// one cannot be written.
bool WriteContactViewPictures(const QString& programFolder);

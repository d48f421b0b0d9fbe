// What the send-folder and receive-folder windows share: a window whose client panel fills it,
// its texts read from its section (a missing one reads as its key). Main thread only.
#pragma once
#include "ui/windows/messages/SectionForm.h"

#include <string>

class QVBoxLayout;

namespace talvane::windows {

class TFolderForm : public TSectionForm {
protected:
    TFolderForm(QWidget* owner, const char* section, const char* captionKey)
        : TSectionForm(owner, section, captionKey, std::string())
    {
    }
    // Makes pnlClient with a column of these margins in it.
    QVBoxLayout* MakeFolderPanel(const QMargins& margins);
    std::string Text(const char* key) const;
    std::string SectionText(const char* key) const override { return Text(key); }
};

} // namespace talvane::windows

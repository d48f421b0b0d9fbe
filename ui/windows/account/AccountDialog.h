// What the change-password and mail-server windows share: a fixed-size window that stays on top
// and frees itself when closed, its texts the shipped ones where the language file lacks them.
// Main thread only.
#pragma once
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/SectionForm.h"

#include <string>

namespace talvane::windows {

class TAccountDialog : public TSectionForm {
public:
    std::string Text(const char* key) const;

protected:
    TAccountDialog(QWidget* owner, const char* objectName, const char* section, TShippedTexts texts, const char* captionKey);
    std::string SectionText(const char* key) const override { return Text(key); }

private:
    TShippedTexts texts_;
};

} // namespace talvane::windows

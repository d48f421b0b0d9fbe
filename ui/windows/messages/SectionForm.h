// A skinned window whose texts come from its own section of the language file: its caption is
// one of them, its client panel is painted and its buttons follow the skin colour. The account
// and folder windows stand on it. Main thread only.
#pragma once
#include "ui/controls/TalvaneSkinFrm.h"

#include <string>
#include <vector>

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TSectionForm : public ui::TTalvaneSkinForm {
public:
    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    QWidget* pnlClient = nullptr;

protected:
    TSectionForm(QWidget* owner, const char* section, const char* captionKey, std::string languageFile)
        : ui::TTalvaneSkinForm(owner)
        , section_(section)
        , captionKey_(captionKey)
        , languageFile_(std::move(languageFile))
    {
    }
    // A text of the window's section.
    virtual std::string SectionText(const char* key) const = 0;
    // The buttons the skin colour reaches.
    virtual std::vector<ui::TTalvaneButton*> SkinnedButtons() const = 0;

    const char* section_;
    const char* captionKey_;
    std::string languageFile_;
};

} // namespace talvane::windows

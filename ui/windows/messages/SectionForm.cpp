/*
 * Draws the caption from the window's own language section and hands the skin colour on to the
 * panel and buttons.
 */
#include "ui/windows/messages/SectionForm.h"

#include "ui/controls/TalvaneButtons.h"
#include "ui/windows/messages/MessageWindows.h"

namespace talvane::windows {

void TSectionForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    // SectionText is pure virtual here, so this must not run during the base constructor.
    setWindowTitle(QString::fromStdString(SectionText(captionKey_)));
    SetCustomCaption(windowTitle());
}

void TSectionForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : SkinnedButtons())
        b->ApplySkinColor(color);
}

} // namespace talvane::windows

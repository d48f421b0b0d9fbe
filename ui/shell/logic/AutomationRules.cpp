/*
 * Carries out the requests other programs make of the messenger. OpenTalking and AddFace pass
 * RequireLogin before anything else, so a refused call has no effect on the windows;
 * ActiveMainForm works without a login. The window's part is done through callbacks, and one that
 * is not set is skipped.
 */
#include "ui/shell/logic/AutomationRules.h"

#include "platform/IniFile.h"
#include "core/contacts/TalvaneLists.h"
#include "ui/shell/logic/TextFit.h"

namespace talvane::shell {

void TAutomationTexts::Load(const platform::IniFile& file)
{
    StrNotLogined = file.ReadString(kAutomationSection, "StrNotLogined", StrNotLogined);
    StrCannotTalkSelf = file.ReadString(kAutomationSection, "StrCannotTalkSelf", StrCannotTalkSelf);
    StrFaceAdded = file.ReadString(kAutomationSection, "StrFaceAdded", StrFaceAdded);
    StrHint = file.ReadString(kAutomationSection, "StrHint", StrHint);
}

void TAutomationRules::RequireLogin() const
{
    // A missing LoggedIn callback counts as not logged in.
    if (!LoggedIn || !LoggedIn())
        throw TAutomationError(Texts.StrNotLogined);
}

void TAutomationRules::OpenTalking(const std::string& loginName)
{
    RequireLogin();
    // The trimmed name serves both the comparison with the own login name and the window, so
    // blanks around it do not get past the self-talk check.
    std::string name = TrimBlanks(loginName);
    if (OwnLoginName && talvane::SameText(name, OwnLoginName()))
        throw TAutomationError(Texts.StrCannotTalkSelf);
    if (OpenTalkingForm)
        OpenTalkingForm(name);
    // The server hears the name as the caller gave it.
    if (SendAutomationTalk)
        SendAutomationTalk(loginName);
}

void TAutomationRules::AddFace(const std::string& fileName)
{
    RequireLogin();
    if (ActivateMainForm)
        ActivateMainForm();
    // ShowBox is tested last, so the dialog runs even when no message box can follow.
    if (AddFaceDialog && AddFaceDialog(fileName) && ShowBox)
        ShowBox(Texts.StrFaceAdded, Texts.StrHint);
}

void TAutomationRules::ActiveMainForm()
{
    if (ActivateMainForm)
        ActivateMainForm();
}

} // namespace talvane::shell

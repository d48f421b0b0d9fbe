/*
 * Works out what the own profile strip sends and shows from the values passed in, keeping no
 * state. Fitting and trimming are left to the text helpers, and the caller supplies the text
 * measure.
 */
#include "ui/shell/logic/OwnProfileRules.h"

namespace talvane::shell {

std::optional<std::string> EditedWatchword(const std::string& edited, const std::string& current,
    const std::string& placeholder, bool loggedIn)
{
    if (!loggedIn)
        return std::nullopt;
    std::string text = TrimBlanks(edited);
    if (text == current || text == placeholder)
        return std::nullopt;
    // Can be an empty string, which is a change to send, unlike nullopt.
    return text;
}

TPoint2 ProfileWindowPosition(int profileWidth, int mainLeft, int contactPanelWidth, int cursorY)
{
    TPoint2 p;
    // Width 300 and left edge 400: 290 < 400, so X is 110 and the windows overlap by 10 pixels.
    // With left edge 200 and a panel of 250, X is 470.
    p.X = profileWidth - 10 < mainLeft ? mainLeft - profileWidth + 10 : mainLeft + contactPanelWidth + 20;
    p.Y = cursorY - 50;
    return p;
}

TOwnProfileTexts OwnProfileTexts(const TOwnProfileFacts& facts, const std::string& applicationTitle,
    const std::string& watchwordPlaceholder, int stripWidth, const TMeasure& measure)
{
    TOwnProfileTexts t;
    std::string state = ProfileStateText(facts.State, facts.AwayText, facts.StateName);
    t.Name = FitProfileText(facts.LoginName, facts.DisplayName, state, stripWidth - 86, measure);
    // Uses the hint set by the line above, so the name must be fitted first.
    t.TrayHint = applicationTitle + " - " + t.Name.Hint;
    t.Signature = TrimBlanks(facts.Watchword).empty() ? watchwordPlaceholder : facts.Watchword;
    t.SignatureShown = FitToWidth(t.Signature, stripWidth - 86, measure, &t.SignatureShortened);
    t.AwayPicture = facts.State == 2;
    t.GreyHead = facts.State == 3;
    return t;
}

} // namespace talvane::shell

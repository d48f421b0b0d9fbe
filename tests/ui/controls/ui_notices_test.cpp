// Notices that wait for nobody: an action whose window is not built yet logs once and shows
// the language file's text every time it is asked for; Qt's own texts come in Chinese.
#include "ui/controls/TalvaneNotices.h"
#include "ui/controls/TalvaneUIShared.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include "platform/Log.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

using namespace talvane::ui;

TEST(Notices, NotBuiltYetLogsOnceAndTellsTheUserEachTime)
{
    uitest::App();
    std::vector<std::string> lines;
    const int sink = platform::AddLogSink(
        [&](platform::LogLevel, std::string_view area, std::string_view text) {
            lines.push_back(std::string(area) + ": " + std::string(text));
        },
        platform::LogLevel::Info);
    QWidget near;
    near.resize(200, 100);
    near.show();
    struct Step {
        const char* what;
        bool shown;
        size_t lines;       // log lines so far
        bool notice;        // a notice was shown by this step
    } steps[] = {
        { "presence alert", false, 1, false },
        { "presence alert", false, 1, false },   // thousands of presence changes: one line
        { "options window", true, 2, true },
        { "options window", true, 2, true },     // asked again: told again, not logged again
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ShowNotice(nullptr, QString());
        NotBuiltYet("shell", s.what, s.shown, &near);
        EXPECT_EQ(lines.size(), s.lines);
        EXPECT_EQ(LastNotice().isEmpty(), !s.notice);
        if (s.notice) {
            EXPECT_EQ(LastNotice(), NotProvidedText());
        }
    }
    platform::RemoveLogSink(sink);
    EXPECT_EQ(lines.front(), "shell: not built yet: presence alert");
    const auto& asked = NotBuiltYetAsked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "options window"), 1);
    // The shipped language file holds the text.
    EXPECT_EQ(NotProvidedText().toStdString(), "该功能尚未提供");
}

TEST(Notices, QtsOwnButtonsSpeakChinese)
{
    uitest::App();
    if (!InstallQtChineseTexts())
        GTEST_SKIP() << "Qt's translations are not installed (qt6-translations-l10n)";
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    const QString cancel = box.button(QDialogButtonBox::Cancel)->text();
    EXPECT_FALSE(cancel.contains(QStringLiteral("Cancel"))) << cancel.toStdString();
    EXPECT_TRUE(cancel.contains(QStringLiteral("取消"))) << cancel.toStdString();
}

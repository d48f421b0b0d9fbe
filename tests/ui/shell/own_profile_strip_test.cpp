// The own profile strip offscreen: texts per presence fitted to the strip, the grey head
// image while hidden, the away mark, and the watchword edited in place (sent only when it
// changed, never while logged out).
#include "ui/shell/OwnProfile.h"

#include "tests/ui/controls/support/UiTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace talvane::shell;

namespace {

const std::string kPlaceholder = "在此键入您的个性签名文字";

TOwnProfileFacts Facts(uint8_t state)
{
    TOwnProfileFacts f;
    f.LoggedIn = true;
    f.LoginName = "10001";
    f.DisplayName = "张三";
    f.State = state;
    f.StateName = state == 1 ? "在线" : state == 2 ? "离开" : "隐身";
    f.AwayText = state == 2 ? "外出就餐" : "";
    f.Watchword = "今天天气不错";
    return f;
}

bool IsGrey(const QPixmap& pixmap)
{
    QImage image = pixmap.toImage();
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            QColor c = image.pixelColor(x, y);
            if (c.red() != c.green() || c.green() != c.blue())
                return false;
        }
    return true;
}

// Counts the key presses that reach a widget.
class TKeyCounter : public QObject {
public:
    explicit TKeyCounter(int& count) : count_(count) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        count_ += event->type() == QEvent::KeyPress;
        return false;
    }

private:
    int& count_;
};

} // namespace

TEST(OwnProfileStrip, TextsHeadAndAwayMarkFollowThePresence)
{
    uitest::App();
    TOwnProfile strip;
    strip.resize(400, 56);
    strip.show();
    strip.Refresh(Facts(2), "", false, "Ostrelo", kPlaceholder);
    EXPECT_EQ(strip.NameButton()->text().toStdString(), "10001 - 张三(外出就餐)");
    EXPECT_EQ(strip.Texts().TrayHint, "Ostrelo - 10001 - 张三(外出就餐)");
    EXPECT_EQ(strip.WatchwordButton()->text().toStdString(), "今天天气不错");
    EXPECT_TRUE(strip.findChild<QLabel*>("imgLeave")->isVisible());
    QLabel* head = strip.findChild<QLabel*>("imgHead");
    ASSERT_FALSE(head->pixmap().isNull()) << "the default head image is missing";
    EXPECT_FALSE(IsGrey(head->pixmap()));

    strip.Refresh(Facts(3), "/nonexistent/head.gif", true, "Ostrelo", kPlaceholder);
    EXPECT_TRUE(IsGrey(head->pixmap()));
    EXPECT_FALSE(strip.findChild<QLabel*>("imgLeave")->isVisible());

    // A narrow strip shortens the name and the signature and shows them whole as hints.
    TOwnProfileFacts f = Facts(1);
    f.DisplayName = "一个非常非常长的显示名称";
    f.Watchword = "一条非常非常非常非常长的个性签名文字";
    strip.resize(200, 56);
    strip.Refresh(f, "", false, "Ostrelo", kPlaceholder);
    EXPECT_NE(strip.NameButton()->text(), strip.NameButton()->toolTip());
    EXPECT_TRUE(strip.NameButton()->text().contains("..."));
    EXPECT_EQ(strip.NameButton()->toolTip().toStdString(), "10001 - 一个非常非常长的显示名称(在线)");
    EXPECT_TRUE(strip.WatchwordButton()->text().endsWith("..."));
    EXPECT_EQ(strip.WatchwordButton()->toolTip().toStdString(), f.Watchword);
    QFontMetrics metrics(strip.WatchwordButton()->font());
    EXPECT_LE(metrics.horizontalAdvance(strip.WatchwordButton()->text()), 200 - 86);

    // A blank signature shows the placeholder.
    f.Watchword = "  ";
    strip.Refresh(f, "", false, "Ostrelo", kPlaceholder);
    EXPECT_EQ(strip.Texts().Signature, kPlaceholder);
}

TEST(OwnProfileStrip, WatchwordEditedInPlace)
{
    uitest::App();
    TOwnProfile strip;
    std::vector<std::string> sent;
    strip.OnWatchwordEdited = [&](const std::string& w) { sent.push_back(w); };
    strip.resize(400, 56);
    strip.show();
    strip.Refresh(Facts(1), "", false, "Ostrelo", kPlaceholder);

    strip.WatchwordButton()->click();
    ASSERT_TRUE(strip.Editing());
    EXPECT_FALSE(strip.WatchwordButton()->isVisible());
    EXPECT_EQ(strip.WatchwordEditor()->text().toStdString(), "今天天气不错");
    EXPECT_EQ(strip.WatchwordEditor()->selectedText(), strip.WatchwordEditor()->text());
    // Enter with the text unchanged: nothing sent, and the key goes no further (the window
    // would press the name button, whose menu is the presence menu).
    int keysPassedOn = 0;
    TKeyCounter counter(keysPassedOn);
    strip.installEventFilter(&counter);
    QTest::keyClick(strip.WatchwordEditor(), Qt::Key_Return);
    strip.removeEventFilter(&counter);
    EXPECT_EQ(keysPassedOn, 0);
    EXPECT_FALSE(strip.Editing());
    EXPECT_TRUE(strip.WatchwordButton()->isVisible());
    EXPECT_TRUE(sent.empty());

    strip.WatchwordButton()->click();
    strip.WatchwordEditor()->setText(QString::fromUtf8("  明天见 "));
    strip.EndWatchwordEdit();
    ASSERT_EQ(sent, (std::vector<std::string> { "明天见" }));
    EXPECT_EQ(strip.WatchwordButton()->text().toStdString(), "明天见");

    // Logged out: the button does not open the editor.
    TOwnProfileFacts out = Facts(1);
    out.LoggedIn = false;
    strip.Refresh(out, "", false, "Ostrelo", kPlaceholder);
    strip.WatchwordButton()->click();
    EXPECT_FALSE(strip.Editing());
    EXPECT_EQ(sent.size(), 1u);
}

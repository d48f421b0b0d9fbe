// The chat view with the real web engine: what the escaping module lets through stays inert
// in the document, every navigation is refused and handed on, the number of blocks is
// bounded, and work asked for before the document is ready is done once it is.
#include "ui/conversation/logic/ChatBlocks.h"
#include "ui/conversation/logic/ChatFaces.h"
#include "tests/ui/conversation/support/ChatUiSupport.h"
#include "ui/conversation/ChatView.h"
#include "tests/support/HostileTexts.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <gtest/gtest.h>

using namespace talvane::conversation;

namespace {

class TNoFaces : public IFaceSource {
public:
    const std::vector<TShortcutFace>& BuiltInFaces() const override { return faces_; }
    std::string CustomFaceFile(std::string_view) const override { return {}; }
    std::string ReceivedFaceFile(std::string_view) const override { return {}; }

private:
    std::vector<TShortcutFace> faces_ {{"/:)", "/tmp/smile.gif"}};
};

class ChatViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        chatui::App();
        view = std::make_unique<TChatView>();
        view->resize(480, 320);
        view->OnLink = [this](const QUrl& url) { links.push_back(url.toString().toStdString()); };
        view->LoadSkeleton();
        ASSERT_TRUE(chatui::WaitReady(*view));
    }
    int Blocks() { return chatui::Evaluate(*view, BlockCountScript()).toInt(); }

    std::unique_ptr<TChatView> view;
    std::vector<std::string> links;
};

} // namespace

TEST_F(ChatViewTest, HostileTextsStayInertInTheDocument)
{
    TFaceHtmlOptions options;
    options.MakeLinks = true;
    options.ProgressPicture = "/tmp/progress.png";
    const TNoFaces faces;
    for (const std::string& s : hostile::Texts()) {
        TMessageBlock block;
        block.ShownName = s;
        block.Font.Name = s;
        block.MakeLinks = true;
        block.Failed = true;
        block.FailedText = s;
        block.BodyHtml = MessageTextToHtml(s, faces, options).Html;
        view->AppendBlock(MessageBlockHtml(block, 46369.5));
        view->AppendBlock(ShakeNoticeHtml("/tmp/" + s, s));
    }
    EXPECT_EQ(Blocks(), static_cast<int>(hostile::Texts().size() * 2));
    EXPECT_EQ(chatui::Evaluate(*view, chatui::ActiveContentScript()).toString().toStdString(), "");
    // The texts read back as they were sent.
    const std::string text = chatui::Evaluate(*view, "document.body.innerText").toString().toStdString();
    EXPECT_NE(text.find("<script>document.title='pwned'</script>"), std::string::npos);
    uitest::PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(links.empty());
}

TEST_F(ChatViewTest, EveryNavigationIsRefusedAndHandedOn)
{
    view->show();
    auto has = [&](const std::string& url) { return std::find(links.begin(), links.end(), url) != links.end(); };
    // A refresh that slipped into the document.
    view->AppendBlock("<meta http-equiv=\"refresh\" content=\"0;url=http://evil.example/\">");
    ASSERT_TRUE(uitest::PumpUntil([&] { return has("http://evil.example/"); }, 10000));
    // Links clicked with the mouse: in place, into a new window, with Ctrl.
    view->AppendBlock("<a id=\"l\" href=\"http://example.com/x\">xxxxxxxx</a><br><br><a id=\"n\" target=\"_blank\" "
                      "href=\"https://example.com/new\">nnnnnnnn</a><br><br><a id=\"c\" href=\"http://example.com/ctrl\">cccccccc</a>");
    auto centre = [&](const char* id) {
        const QVariantList r = chatui::Evaluate(*view, std::string("(function(){var b=document.getElementById('") + id
            + "').getBoundingClientRect();return [b.left+b.width/2,b.top+b.height/2];})()").toList();
        return r.size() == 2 ? QPoint(r[0].toInt(), r[1].toInt()) : QPoint();
    };
    QWidget* surface = view->focusProxy();
    ASSERT_TRUE(surface);
    QTest::mouseClick(surface, Qt::LeftButton, {}, centre("l"));
    ASSERT_TRUE(uitest::PumpUntil([&] { return has("http://example.com/x"); }, 10000));
    QTest::mouseClick(surface, Qt::LeftButton, {}, centre("n"));
    ASSERT_TRUE(uitest::PumpUntil([&] { return has("https://example.com/new"); }, 10000));
    QTest::mouseClick(surface, Qt::LeftButton, Qt::ControlModifier, centre("c"));
    ASSERT_TRUE(uitest::PumpUntil([&] { return has("http://example.com/ctrl"); }, 10000));
    // A load asked for by the program itself.
    view->load(QUrl("http://example.com/typed"));
    ASSERT_TRUE(uitest::PumpUntil([&] { return has("http://example.com/typed"); }, 10000));
    // Still the program's own document (it reports its file: base), with its blocks.
    uitest::PumpUntil([] { return false; }, 200);
    EXPECT_EQ(view->url().toString().toStdString(), "file:///");
    EXPECT_EQ(Blocks(), 2);
}

TEST_F(ChatViewTest, KeepsAtMostTheBoundOfBlocks)
{
    view->SetMaxBlocks(5);
    for (int i = 0; i < 12; ++i)
        view->AppendBlock("<span>" + std::to_string(i) + "</span>");
    EXPECT_EQ(Blocks(), 5);
    EXPECT_EQ(chatui::Evaluate(*view, "document.body.firstElementChild.innerText").toString().toStdString(), "7");
    EXPECT_EQ(view->AppendedBlocks(), 12u);
}

// A flood past the bound: the page trims and collects as it goes, blocks stay in order, and
// the collector is out of reach of everything but the page's own script.
TEST_F(ChatViewTest, AFloodPastTheBoundKeepsOrderWhileThePageCollects)
{
    ASSERT_NE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").indexOf("--expose-gc"), -1);
    view->SetMaxBlocks(40);
    for (int i = 0; i < 400; ++i) {
        view->AppendBlock("<span>" + std::to_string(i) + "</span>");
        if (i % 10 == 9)   // hands them over, ten at a time, as a flood reaches the page
            ASSERT_EQ(chatui::Evaluate(*view, BlockCountScript()).toInt(), std::min(i + 1, 40));
    }
    std::string expected;
    for (int i = 360; i < 400; ++i)
        expected += (expected.empty() ? "" : "\n") + std::to_string(i);
    EXPECT_EQ(chatui::Evaluate(*view, "Array.from(document.body.children, function (b) { return b.innerText; }).join('\\n')")
                  .toString()
                  .toStdString(),
        expected);
    const QVariantList collections = chatui::Evaluate(*view, CollectionsScript()).toList();
    ASSERT_EQ(collections.size(), 3);
    EXPECT_GE(collections[0].toInt(), 6);   // 360 trimmed, a collection each 50
    EXPECT_EQ(chatui::Evaluate(*view, "typeof gc + ' ' + typeof window.gc").toString().toStdString(), "undefined undefined");
    // The document's own world runs nothing: a message's script never starts there.
    view->AppendBlock("<img src=\"file:///nonexistent.png\" onerror=\"document.title='ran'\">");
    EXPECT_EQ(chatui::Evaluate(*view, BlockCountScript()).toInt(), 40);
    uitest::PumpUntil([] { return false; }, 300);
    EXPECT_NE(view->page()->title(), QStringLiteral("ran"));
    EXPECT_EQ(view->AppendedBlocks(), 401u);
}

TEST_F(ChatViewTest, ABurstOfBlocksReachesTheDocumentWithinAFrameInOrder)
{
    for (int i = 0; i < 300; ++i)
        view->AppendBlock("<span>" + std::to_string(i) + "</span>");
    // Read past the view (which would hand its waiting blocks over first): the view's own
    // update brings them.
    struct TSeen {
        int count = -1;
        std::string last;
    };
    auto seen = std::make_shared<TSeen>();   // answers may come after the wait
    // The count and the last block are read in one script, so both come from the same moment.
    const QString script = QString::fromStdString("[" + BlockCountScript() + ", document.body.lastElementChild.innerText]");
    uitest::PumpUntil([&] {
        view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [seen](const QVariant& v) {
            const QVariantList both = v.toList();
            if (both.size() == 2) {
                seen->count = both[0].toInt();
                seen->last = both[1].toString().toStdString();
            }
        });
        uitest::PumpUntil([] { return false; }, 20);
        return seen->count == 300;
    }, 20000);
    EXPECT_EQ(seen->count, 300);
    EXPECT_EQ(seen->last, "299");
    EXPECT_EQ(view->AppendedBlocks(), 300u);
}

// Older blocks are laid out only when scrolled to, so the end must still be in view however
// the blocks came (a burst, one by one, tall ones among them), and an old block scrolled to
// must take its own height.
TEST_F(ChatViewTest, TheLastBlockIsInViewAndOldBlocksTakeTheirHeightWhenScrolledTo)
{
    struct TCase {
        const char* name;
        int blocks;
        int tallEvery;   // every n-th block is 150px tall, the others 17px (0: none tall)
        bool oneByOne;   // each block waits for the one before it to reach the document
    };
    const TCase cases[] = {
        {"a burst of short blocks", 300, 0, false},
        {"a burst with tall blocks among them", 200, 3, false},
        {"one by one, all tall", 60, 1, true},
        {"fewer than the laid-out tail", 10, 2, false},
    };
    view->show();
    const std::string atEnd = "(function(){var r=document.body.lastElementChild.getBoundingClientRect();"
                              "return r.bottom>0&&r.bottom<=innerHeight+1"
                              "&&scrollY+innerHeight>=document.documentElement.scrollHeight-1;})()";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        chatui::Evaluate(*view, "document.body.textContent='';window.scrollTo(0,0);");
        for (int i = 0; i < c.blocks; ++i) {
            const bool tall = c.tallEvery && i % c.tallEvery == 0;
            view->AppendBlock("<div style=\"height:" + std::string(tall ? "150" : "17") + "px\">" + std::to_string(i)
                + "</div>");
            if (c.oneByOne)
                chatui::Evaluate(*view, "0");
        }
        EXPECT_TRUE(uitest::PumpUntil([&] { return chatui::Evaluate(*view, atEnd).toBool(); }, 10000));
        // Still there once the frames after the append have run.
        uitest::PumpUntil([] { return false; }, 300);
        EXPECT_TRUE(chatui::Evaluate(*view, atEnd).toBool());
        EXPECT_EQ(chatui::Evaluate(*view, "document.body.lastElementChild.innerText").toString().toStdString(),
            std::to_string(c.blocks - 1));
        // The whole conversation reads as text (as it is saved), the blocks not laid out too.
        EXPECT_EQ(chatui::Evaluate(*view, "document.body.innerText.split('\\n').filter(String).length").toInt(),
            c.blocks);
        // The first block, scrolled to, takes its own height (not a stand-in's).
        chatui::Evaluate(*view, "document.body.firstElementChild.scrollIntoView(true);");
        const int firstHeight = c.tallEvery ? 150 : 17;
        EXPECT_TRUE(uitest::PumpUntil([&] {
            return chatui::Evaluate(*view, "Math.round(document.body.firstElementChild.getBoundingClientRect().height)")
                       .toInt()
                == firstHeight;
        }, 10000)) << chatui::Evaluate(*view, "document.body.firstElementChild.getBoundingClientRect().height").toDouble();
        EXPECT_EQ(chatui::Evaluate(*view, "document.body.firstElementChild.innerText").toString().toStdString(), "0");
    }
}

// A picture grows its block when it has loaded, after the append scrolled: the view still ends
// at the last block (a message's picture, a picture set in later as a face or capture arrives),
// unless the reader scrolled up meanwhile.
TEST_F(ChatViewTest, APictureThatLoadsAfterTheAppendStillEndsInView)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage tall(120, 900, QImage::Format_RGB32);
    tall.fill(Qt::darkCyan);
    const QString picture = folder.filePath("tall.png");
    ASSERT_TRUE(tall.save(picture));
    const std::string url = QUrl::fromLocalFile(picture).toString().toStdString();
    view->show();
    const std::string atEnd = "scrollY+innerHeight>=document.documentElement.scrollHeight-1";
    const std::string loaded = "Array.prototype.every.call(document.images,function(i){"
                               "return !i.getAttribute('src')||(i.complete&&i.naturalHeight>0);})";
    auto settle = [&] {
        EXPECT_TRUE(uitest::PumpUntil([&] { return chatui::Evaluate(*view, loaded).toBool(); }, 10000));
        uitest::PumpUntil([] { return false; }, 300);
    };
    for (int i = 0; i < 30; ++i)
        view->AppendBlock("<div>" + std::to_string(i) + "</div>");

    view->AppendBlock("<div>图片<img src=\"" + url + "\"></div>");
    settle();
    EXPECT_TRUE(uitest::PumpUntil([&] { return chatui::Evaluate(*view, atEnd).toBool(); }, 5000)) << "a message with a picture";

    view->AppendBlock("<div>截图<img id=\"face_9\" src=\"\"></div>");
    settle();
    EXPECT_TRUE(chatui::Evaluate(*view, SetPictureScript("face_9", picture.toStdString())).toBool());
    settle();
    EXPECT_TRUE(uitest::PumpUntil([&] { return chatui::Evaluate(*view, atEnd).toBool(); }, 5000)) << "a picture set in after it arrived";

    // The reader scrolls up: a picture that loads now leaves the view where the reader is.
    chatui::Evaluate(*view, "window.scrollTo(0,0)");
    uitest::PumpUntil([] { return false; }, 200);
    view->AppendBlock("<div><img src=\"" + url + "?2\"></div>", false);
    settle();
    EXPECT_EQ(chatui::Evaluate(*view, "scrollY").toInt(), 0);
}

// Text without a font of its own reads in the program's family and size, not the engine's serif.
TEST_F(ChatViewTest, TextWithoutAFontReadsInTheProgramsFamilyAndSize)
{
    const QFont font = QApplication::font();
    const QString family = chatui::Evaluate(*view, "getComputedStyle(document.body).fontFamily").toString();
    EXPECT_TRUE(family.contains(font.family())) << family.toStdString() << " for " << font.family().toStdString();
    if (font.pointSizeF() > 0) {
        EXPECT_EQ(chatui::Evaluate(*view, "getComputedStyle(document.body).fontSize").toString(),
            QString::number(qRound(font.pointSizeF() * 96 / 72)) + "px");
    }
}

TEST_F(ChatViewTest, WorkBeforeTheDocumentIsReadyWaits)
{
    TChatView early;
    early.AppendBlock("<b>one</b>");
    early.AppendBlock("<b>two</b>");
    EXPECT_FALSE(early.IsReady());
    early.LoadSkeleton();
    ASSERT_TRUE(chatui::WaitReady(early));
    EXPECT_EQ(chatui::Evaluate(early, "document.body.innerText").toString().toStdString(), "one\ntwo");
}

TEST_F(ChatViewTest, EndedBlocksAndArrivedFacesAreRewrittenThroughTheDocument)
{
    view->AppendBlock("<span id=\"Action1\">要接收吗？<a href=\"TFAccept_1\">接收</a></span>"
                      "<img id=\"face_1\" src=\"file:///tmp/progress.png\">");
    const std::string status = "</font><img src=x onerror=alert(1)>已取消";
    EXPECT_TRUE(chatui::Evaluate(*view, EndBlockScript("Action1", status)).toBool());
    EXPECT_EQ(chatui::Evaluate(*view, "document.getElementById('Action1').getElementsByTagName('a').length").toInt(), 0);
    EXPECT_EQ(chatui::Evaluate(*view, "document.getElementById('Action1').innerText").toString().toStdString(),
        "要接收吗？接收(" + status + ")");
    EXPECT_FALSE(chatui::Evaluate(*view, EndBlockScript("NoSuchBlock", "x")).toBool());
    EXPECT_TRUE(chatui::Evaluate(*view, SetPictureScript("face_1", "/tmp/a b.gif")).toBool());
    EXPECT_EQ(chatui::Evaluate(*view, "document.getElementById('face_1').getAttribute('src')").toString().toStdString(),
        "file:///tmp/a%20b.gif");
    EXPECT_EQ(chatui::Evaluate(*view, chatui::ActiveContentScript()).toString().toStdString(), "");
}

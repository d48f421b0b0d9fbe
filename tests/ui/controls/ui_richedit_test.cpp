// The rich edit's faces (a small two-frame GIF that animates, a still picture, a file that is
// not a picture) and the user card (captions from the language file, values, the web address
// and e-mail opened only through the safe opener).
#include "ui/controls/TalvaneMultiLanguage.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/TalvaneRichEdit.h"
#include "ui/controls/TalvaneUserCard.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace talvane::ui;

namespace {

class RichEdit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::App(); }
};

// A 1 x 1 GIF of two frames (red, then blue), 100 ms each, looping.
std::string TwoFrameGif()
{
    const unsigned char bytes[] = {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,                // screen, 2-colour table
        0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF,                                   // red, blue
        0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,
        0x21, 0xF9, 4, 0, 10, 0, 0, 0,                                        // 100 ms
        0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,                  // pixel 0
        0x21, 0xF9, 4, 0, 10, 0, 0, 0,
        0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0,                  // pixel 1
        0x3B,
    };
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

QRgb FacePixel(TTalvaneRichEdit& edit, int position)
{
    QTextCursor c(edit.document());
    c.setPosition(position + 1);
    const QString name = c.charFormat().toImageFormat().name();
    return edit.document()->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>().pixel(0, 0) & 0xFFFFFF;
}

} // namespace

TEST_F(RichEdit, FacesKeepTheirIndexesAndPositions)
{
    uitest::TempFolder folder;
    const std::string gif = folder.Write("smile.gif", TwoFrameGif());
    QImage still(12, 12, QImage::Format_RGB32);
    still.fill(Qt::green);
    const std::string png = folder.Path() + "still.png";
    ASSERT_TRUE(still.save(QString::fromStdString(png)));

    TTalvaneRichEdit edit;
    edit.setPlainText("ab");
    edit.moveCursor(QTextCursor::End);
    edit.InsertFace(gif, 3);
    edit.insertPlainText("cd");
    edit.InsertFace(png, 7);
    EXPECT_EQ(edit.GetFaces(), (TIndexes{{3, 2}, {7, 5}}));
    EXPECT_EQ(edit.toPlainText().size(), 6);
    // A face inserted before the others moves them on; the list stays in text order.
    QTextCursor start = edit.textCursor();
    start.setPosition(0);
    edit.setTextCursor(start);
    edit.InsertFace(png, 0);
    EXPECT_EQ(edit.GetFaces(), (TIndexes{{0, 0}, {3, 3}, {7, 6}}));
    // The same face twice side by side stays two faces.
    edit.InsertFace(png, 0);
    EXPECT_EQ(edit.GetFaces().size(), 4u);
    EXPECT_EQ(edit.GetFaces()[1], (TFaceInRichEdit{0, 1}));
}

TEST_F(RichEdit, GifFacesAnimate)
{
    uitest::TempFolder folder;
    const std::string gif = folder.Write("smile.gif", TwoFrameGif());
    TTalvaneRichEdit edit;
    edit.show();
    edit.InsertFace(gif, 1);
    EXPECT_EQ(edit.AnimatedFaceCount(), 1);
    const QRgb first = FacePixel(edit, 0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return FacePixel(edit, 0) != first; }, 3000));
    EXPECT_TRUE(FacePixel(edit, 0) == 0xFF0000u || FacePixel(edit, 0) == 0x0000FFu);
    // A face deleted from the text stops moving.
    edit.clear();
    EXPECT_EQ(edit.AnimatedFaceCount(), 0);
    EXPECT_TRUE(edit.GetFaces().empty());
}

TEST_F(RichEdit, FileThatIsNoPictureThrows)
{
    uitest::TempFolder folder;
    TTalvaneRichEdit edit;
    EXPECT_THROW(edit.InsertFace(folder.Write("bad.gif", "GIF89a and nothing"), 1), std::runtime_error);
    EXPECT_THROW(edit.InsertFace(folder.Path() + "missing.gif", 1), std::runtime_error);
    EXPECT_TRUE(edit.GetFaces().empty());
    EXPECT_TRUE(edit.toPlainText().isEmpty());
}

TEST_F(RichEdit, TranslatorGivesTheEditTheLanguageFont)
{
    uitest::TempFolder folder;
    const std::string file = folder.Write("L.ini", "[Font]\r\nName=Courier\r\nSize=14\r\n");
    QWidget form;
    auto* edit = new TTalvaneRichEdit(&form);
    edit->setObjectName("reInput");
    TTalvaneMultiLanguage translator(&form);
    translator.LoadLanguage(file);
    EXPECT_EQ(edit->font().family(), QStringLiteral("Courier"));
    EXPECT_EQ(edit->font().pointSize(), 14);
}

namespace {

class UserCard : public RichEdit {
protected:
    void SetUp() override
    {
        SetAddressOpener([this](const QUrl& url) {
            opened.push_back(url.toString().toStdString());
            return true;
        });
        // The shipped captions.
        TTalvaneUserCard loader;
        loader.LoadLanguage(uitest::BuildProgramFolder() + "Languages/CHT.ini");
    }
    void TearDown() override { SetAddressOpener(nullptr); }
    void ClickOn(QWidget& w) { uitest::SendMouse(w, QEvent::MouseButtonRelease, {3, 3}, Qt::LeftButton); }
    std::vector<std::string> opened;
};

} // namespace

TEST_F(UserCard, ShowsValuesAndCaptionsWhereValuesAreMissing)
{
    TTalvaneUserCard card;
    EXPECT_EQ(card.size(), QSize(186, 122));
    TUserCardData user;
    user.TrueName = "王小明";
    user.Branch = "研发部";
    user.Company = "  ";  // blank: the caption stays
    user.Tel = "010-1234";
    card.SetCard(user);
    EXPECT_EQ(card.TrueNameEdit()->text(), QStringLiteral("王小明"));
    EXPECT_EQ(card.BranchEdit()->text(), QStringLiteral("研发部"));
    EXPECT_EQ(card.DutyEdit()->text(), QStringLiteral("职务"));
    EXPECT_EQ(card.CompanyEdit()->text(), QStringLiteral("公司名称"));
    EXPECT_EQ(card.TelEdit()->text(), QStringLiteral("010-1234"));
    EXPECT_EQ(card.EmailEdit()->text(), QStringLiteral("信箱"));
    EXPECT_EQ(card.TelLabel()->text(), QStringLiteral("电话:"));
    // The values start 10 pixels after their caption and reach to 5 from the card's edge.
    const int textWidth = card.TelLabel()->fontMetrics().horizontalAdvance(card.TelLabel()->text());
    EXPECT_EQ(card.TelEdit()->geometry(), QRect(textWidth + 10, 66, 186 - 5 - textWidth - 10, 14));
    // Without a user only the captions show.
    card.SetCard(std::nullopt);
    EXPECT_EQ(card.TrueNameEdit()->text(), QStringLiteral("姓名"));
    EXPECT_EQ(card.TelEdit()->text(), QStringLiteral("电话"));
}

TEST_F(UserCard, WebAddressAndMailOpenThroughTheSafeOpener)
{
    TTalvaneUserCard card;
    struct Case {
        const char* url;
        const char* opened;  // nullptr: the click does nothing
    } cases[] = {
        {"www.example.com", "http://www.example.com"},
        {"HTTP://example.com/a", "http://example.com/a"},
        {"https://example.com", "https://example.com"},
        {"", nullptr},
        {"   ", nullptr},
        {"file:///etc/passwd", nullptr},  // names a scheme the opener refuses
    };
    for (const Case& c : cases) {
        opened.clear();
        TUserCardData data;
        data.Company = "Ostrelo";
        data.URL = c.url;
        card.SetCard(data);
        ClickOn(*card.CompanyEdit());
        if (c.opened) {
            EXPECT_EQ(opened, (std::vector<std::string>{c.opened})) << c.url;
            EXPECT_EQ(card.CompanyEdit()->toolTip(), QString::fromUtf8(c.url).trimmed()) << c.url;
            EXPECT_TRUE(card.CompanyEdit()->font().underline()) << c.url;
        } else {
            EXPECT_TRUE(opened.empty()) << c.url;
        }
    }
    // No address: normal colour, no underline, no hint.
    card.SetCard(TUserCardData{});
    EXPECT_FALSE(card.CompanyEdit()->font().underline());
    EXPECT_EQ(card.CompanyEdit()->palette().color(QPalette::Text), card.MobileEdit()->palette().color(QPalette::Text));
    EXPECT_TRUE(card.CompanyEdit()->toolTip().isEmpty());
    opened.clear();
    TUserCardData mail;
    mail.Email = " someone@example.com ";
    card.resize(300, 122);   // room for the whole address (a narrower card cuts it)
    card.SetCard(mail);
    EXPECT_EQ(card.EmailEdit()->text(), QStringLiteral(" someone@example.com "));
    ClickOn(*card.EmailEdit());
    EXPECT_EQ(opened, (std::vector<std::string>{"mailto:someone@example.com"}));
}

TEST_F(UserCard, EmailReadsWholeWhereverItFitsAndIsCutOnlyPastTheCard)
{
    // On a shown window, so that a resize reaches the card at once, as on a chat window.
    QWidget window;
    window.resize(600, 200);
    auto* shownCard = new TTalvaneUserCard(&window);
    window.show();
    TTalvaneUserCard& card = *shownCard;
    const QString shortAddress = QStringLiteral("wang@example.com");
    const QString longAddress = QStringLiteral("wang.xiaoming.research@department.example-company.com");
    TUserCardData data;
    data.Email = shortAddress.toStdString();
    card.SetCard(data);
    // The card width at which the short address just fits its edit: the edit starts after the
    // caption, ends 5 from the card's edge, and a line edit keeps 2 pixels each side.
    const QFontMetrics fm = card.EmailEdit()->fontMetrics();
    const int exact = card.EmailEdit()->x() + 5 + 4 + fm.horizontalAdvance(shortAddress);
    struct {
        const QString& address;
        int cardWidth;
        bool whole;
    } rows[] = {
        { shortAddress, 186, true },        // the card's own width
        { shortAddress, 300, true },
        { shortAddress, exact, true },      // not a pixel to spare
        { shortAddress, exact - 1, false },
        { shortAddress, exact - 40, false },
        { longAddress, 186, false },
        { longAddress, 500, true },
        { shortAddress, 186, true },        // narrow and wide again: the whole text comes back
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.address.toStdString() << " on a card " << row.cardWidth << " wide");
        data.Email = row.address.toStdString();
        card.SetCard(data);
        card.resize(row.cardWidth, 122);
        QLineEdit* edit = card.EmailEdit();
        const QString shown = edit->text();
        if (row.whole) {
            EXPECT_EQ(shown, row.address);
            EXPECT_TRUE(edit->toolTip().isEmpty());
        } else {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(row.address.startsWith(shown.chopped(1))) << shown.toStdString();
            EXPECT_EQ(edit->toolTip(), row.address);
        }
        // What the edit holds, it shows to its last character without scrolling.
        edit->setCursorPosition(0);
        EXPECT_EQ(edit->cursorPositionAt(QPoint(edit->width() - 2, edit->height() / 2)), shown.size());
    }
    // A click opens the whole address, cut or not.
    opened.clear();
    ClickOn(*card.EmailEdit());
    EXPECT_EQ(opened, (std::vector<std::string>{"mailto:wang@example.com"}));
}

TEST_F(UserCard, LanguageFileReplacesTheSharedCaptions)
{
    uitest::TempFolder folder;
    TTalvaneUserCard card, other;
    card.LoadLanguage(folder.Write("L.ini", "[TalvaneUserCard]\r\nTrueName=Name\r\nTel=Phone\\s\r\n"));
    EXPECT_EQ(card.TrueNameEdit()->text(), QStringLiteral("Name"));
    EXPECT_EQ(card.TelLabel()->text(), QStringLiteral("Phone :"));
    EXPECT_EQ(card.BranchEdit()->text(), QStringLiteral("部门"));  // missing key: kept
    EXPECT_EQ(TTalvaneUserCard::Captions().TrueName, QStringLiteral("Name"));
    // A file without the section leaves the captions as they were.
    card.LoadLanguage(folder.Write("M.ini", "[Other]\r\nTrueName=x\r\n"));
    EXPECT_EQ(card.TrueNameEdit()->text(), QStringLiteral("Name"));
    // The translator hands a window's cards the file it translates with.
    QWidget form;
    auto* onForm = new TTalvaneUserCard(&form);
    onForm->setObjectName("ucCard");
    TTalvaneMultiLanguage translator(&form);
    translator.LoadLanguage(folder.Write("N.ini", "[TalvaneUserCard]\r\nTrueName=Full name\r\n"));
    EXPECT_EQ(onForm->TrueNameEdit()->text(), QStringLiteral("Full name"));
}

// Every chat window that opens loads the language file into its cards: a load that changes no
// caption leaves a card as it is (a selection in it stays), and a card that showed older
// captions still takes the current ones.
TEST_F(UserCard, ALoadThatChangesNoCaptionLeavesTheCardAlone)
{
    uitest::TempFolder folder;
    const std::string first = folder.Write("L.ini", "[TalvaneUserCard]\r\nTrueName=Name\r\nTel=Phone\r\n");
    TTalvaneUserCard card, earlier;
    card.LoadLanguage(first);
    card.TrueNameEdit()->setSelection(0, 2);
    card.LoadLanguage(first);
    EXPECT_EQ(card.TrueNameEdit()->selectedText(), QStringLiteral("Na"));
    EXPECT_EQ(earlier.TrueNameEdit()->text(), QStringLiteral("姓名"));   // made before: not yet shown again
    earlier.LoadLanguage(first);
    EXPECT_EQ(earlier.TrueNameEdit()->text(), QStringLiteral("Name"));
    EXPECT_EQ(earlier.TelLabel()->text(), QStringLiteral("Phone:"));
    // A new font reaches the captions' labels even when the captions stay.
    QFont f = earlier.font();
    f.setFamilies({ QStringLiteral("DejaVu Serif") });
    f.setPointSize(14);
    earlier.setFont(f);
    earlier.LoadLanguage(first);
    EXPECT_EQ(earlier.TelLabel()->font().pointSize(), 9);
    EXPECT_EQ(earlier.TelLabel()->font().family(), QStringLiteral("DejaVu Serif"));
    card.LoadLanguage(folder.Write("M.ini", "[TalvaneUserCard]\r\nTrueName=Full name\r\n"));
    EXPECT_EQ(card.TrueNameEdit()->text(), QStringLiteral("Full name"));
}

TEST_F(UserCard, RecolouringTintsPanelAndSeparator)
{
    TTalvaneUserCard card;
    card.ApplySkinColor(0x00A000);
    EXPECT_EQ(card.SeparatorColor(), TintColor(0xC0C0C0, 0x00A000));
    EXPECT_EQ(card.BorderColor(), TintColor(clBlack, 0x00A000));
}

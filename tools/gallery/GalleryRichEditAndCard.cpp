// Gallery pages of the rich edit with faces and of the user card.
#include "tools/gallery/Gallery.h"

#include "ui/controls/TalvaneRichEdit.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/controls/TalvaneUserCard.h"

#include <QDir>
#include <QPainter>

using namespace talvane::ui;

namespace {

// Draws one face and returns the path of the PNG it wrote, since InsertFace is given a file path
// and not an image. The name decides the file, so a second call with the same name overwrites the
// first picture.
QString Face(const QString& name, const QColor& color, bool wink)
{
    QImage img(20, 20, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color.darker(170), 1));
    p.setBrush(color);
    p.drawEllipse(QRectF(1.5, 1.5, 17, 17));
    p.setBrush(Qt::black);
    p.drawEllipse(QRectF(6, 6, 2.5, 3));
    if (wink)
        p.drawLine(QPointF(11.5, 7.5), QPointF(14.5, 7.5));
    else
        p.drawEllipse(QRectF(11.5, 6, 2.5, 3));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. From
    // 200 degrees over a span of 140 the arc runs to 340 through 270, the bottom, so it curves as
    // a smile.
    p.drawArc(QRectF(5.5, 7.5, 9, 7), 200 * 16, 140 * 16);
    p.end();
    const QString path = QDir::tempPath() + "/talvane-gallery-" + name + ".png";
    img.save(path);
    return path;
}

} // namespace

TALVANE_GALLERY_PAGE(TTalvaneRichEdit)
{
    TTalvaneRichEdit edit;
    edit.resize(260, 90);
    edit.setPlainText(QStringLiteral("你好 "));
    // setPlainText leaves the cursor at the start of the text; without this move the later
    // insertions would go in front of the greeting.
    edit.moveCursor(QTextCursor::End);
    edit.InsertFace(Face("smile", QColor("#f6c945"), false).toStdString(), 0);
    edit.insertPlainText(QStringLiteral(" 今天一起吃饭吗？"));
    edit.InsertFace(Face("wink", QColor("#f59b42"), true).toStdString(), 5);
    edit.insertPlainText(QStringLiteral("\nA second line with a face "));
    edit.InsertFace(Face("smile", QColor("#f6c945"), false).toStdString(), 0);
    gallery.SaveWidget(edit, "TTalvaneRichEdit-faces");
}

TALVANE_GALLERY_PAGE(TTalvaneUserCard)
{
    TTalvaneUserCard loader;
    loader.LoadLanguage(UIProgramFolder() + "Languages/CHT.ini");
    {
        TTalvaneUserCard card;
        card.SetCard(std::nullopt);
        gallery.SaveWidget(card, "TTalvaneUserCard-captions");
    }
    {
        TTalvaneUserCard card;
        TUserCardData d;
        d.TrueName = "王小明";
        d.Branch = "研发部";
        d.Duty = "工程师";
        d.Company = "Ostrelo 软件有限公司";
        d.URL = "www.example.com";
        d.Tel = "010-12345678";
        d.Mobile = "13800000000";
        d.Email = "xiaoming@example.com";
        card.SetCard(d);
        gallery.SaveWidget(card, "TTalvaneUserCard-user");
        // Recolours the card that was just pictured, so the two pictures hold the same user and
        // differ by the skin colour.
        card.ApplySkinColor(0x2F9F4F);
        gallery.SaveWidget(card, "TTalvaneUserCard-recoloured");
    }
}

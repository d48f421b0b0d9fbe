/*
 * Keeps faces in a text document as pictures whose format carries the face index, so the document
 * itself is the record that GetFaces reads. InsertFace stores the first picture as a document
 * resource under a new name and, for a moving file, starts a movie under the same name.
 * FrameChanged replaces that resource at each frame. After a change of the document DropGoneFaces
 * ends the movies whose names no longer stand in the text.
 */
#include "ui/controls/TalvaneRichEdit.h"

#include "ui/controls/TalvaneUIShared.h"

#include <QImageReader>
#include <QMovie>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

#include <set>
#include <stdexcept>

namespace talvane::ui {

namespace {

// Calls fn(format, position) for every face character of the document, in text order.
template <class Fn>
void ForEachFace(const QTextDocument* document, Fn fn)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // A picture without the index property is no face and is passed over.
            if (!format.isImageFormat() || !format.hasProperty(TTalvaneRichEdit::kFaceIndexProperty)) continue;
            // Equal neighbouring faces may share one fragment: one object character each.
            for (int k = 0; k < fragment.length(); ++k) fn(format.toImageFormat(), fragment.position() + k);
        }
}

} // namespace

TTalvaneRichEdit::TTalvaneRichEdit(QWidget* parent)
    : QTextEdit(parent)
{
    AssertUiThread();
    connect(document(), &QTextDocument::contentsChanged, this, [this] { DropGoneFaces(); });
}

TTalvaneRichEdit::~TTalvaneRichEdit()
{
    // movies_ is destroyed before the QTextEdit base, whose teardown may still touch the document;
    // the handler must not reach the map then.
    disconnect(document(), nullptr, this, nullptr);
}

void TTalvaneRichEdit::InsertFace(const std::string& fileName, int faceIndex)
{
    const QString file = QString::fromStdString(fileName);
    QImageReader reader(file);
    // A count other than 1 may also mean that the reader cannot tell, so the movie is asked again
    // below.
    const bool animated = reader.supportsAnimation() && reader.imageCount() != 1;
    const QImage first = reader.read();
    if (first.isNull())
        throw std::runtime_error("the face picture cannot be loaded: " + fileName);

    // A new name at each insertion gives two insertions of one file their own resource and movie.
    const QString name = QStringLiteral("talvane-face:%1").arg(++nextFace_);
    document()->addResource(QTextDocument::ImageResource, QUrl(name), first);
    if (animated) {
        auto* movie = new QMovie(file, QByteArray(), this);
        if (movie->isValid() && movie->frameCount() != 1) {
            movies_[name] = movie;
            connect(movie, &QMovie::frameChanged, this, [this, name] { FrameChanged(name); });
            movie->start();
        } else {
            delete movie;
        }
    }
    QTextImageFormat format;
    format.setName(name);
    format.setWidth(first.width());
    format.setHeight(first.height());
    // Sits on the line's bottom, below the baseline, so a face does not tower over the text.
    format.setVerticalAlignment(QTextCharFormat::AlignBottom);
    format.setProperty(kFaceIndexProperty, faceIndex);
    // textCursor() hands out a copy, so the caret moves behind the face when the copy is set back.
    QTextCursor cursor = textCursor();
    cursor.insertImage(format);
    setTextCursor(cursor);
    ensureCursorVisible();
}

TIndexes TTalvaneRichEdit::GetFaces() const
{
    TIndexes out;
    ForEachFace(document(), [&](const QTextImageFormat& format, int position) {
        out.push_back({format.property(kFaceIndexProperty).toInt(), position});
    });
    return out;
}

int TTalvaneRichEdit::AnimatedFaceCount() const
{
    return static_cast<int>(movies_.size());
}

QString TTalvaneRichEdit::CopyRight() const
{
    return TalvaneUICopyRight();
}

void TTalvaneRichEdit::TranslateLanguage(const TTalvaneMultiLanguage& translator, const platform::IniFile&,
    const std::string&)
{
    translator.ApplyLanguageFont(this);
}

void TTalvaneRichEdit::FrameChanged(const QString& name)
{
    const auto it = movies_.find(name);
    if (it == movies_.end()) return;
    // The picture is fetched from the document's resources at every paint.
    document()->addResource(QTextDocument::ImageResource, QUrl(name), it->second->currentImage());
    viewport()->update();
}

void TTalvaneRichEdit::DropGoneFaces()
{
    if (movies_.empty()) return;
    // Names are compared, not positions: a face copied within the text shares its name, and the
    // movie runs until the last copy is gone.
    std::set<QString> present;
    ForEachFace(document(), [&](const QTextImageFormat& format, int) { present.insert(format.name()); });
    for (auto it = movies_.begin(); it != movies_.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        it->second->stop();
        it->second->deleteLater();
        it = movies_.erase(it);
    }
}

} // namespace talvane::ui

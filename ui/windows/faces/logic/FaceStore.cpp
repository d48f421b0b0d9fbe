/*
 * Turns picture files into entries of the face list, with a copy of each picture named by its MD5
 * in the faces folder. MakeFace is called per file and yields an unstored face or null; StoreFaces
 * takes that batch, converts bitmaps, checks size, shortcut and duplicates, copies the file, has
 * WriteCompanions make the small pictures, and appends the face to the store. What was left out is
 * counted in TFaceStoreCounts, which FaceStoreSummary turns into text.
 */
#include "ui/windows/faces/logic/FaceStore.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

#include "core/contacts/TalvaneLists.h"
#include "core/net/Wmd5.h"
#include "platform/Log.h"

namespace talvane::windows {

namespace {

void LogFaceStore(const std::string& text) { platform::Log(platform::LogLevel::Warning, "faces", text); }

// The format is taken from the bytes, so a picture with the wrong extension still reads. On
// failure the image is null, which callers must test.
QImage ReadFacePicture(const std::string& path)
{
    QImageReader reader(QString::fromStdString(path));
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

// A 24 x 24 stretched copy.
QImage SmallFacePicture(const QImage& picture)
{
    return picture.convertToFormat(QImage::Format_RGB32)
        .scaled(kSmallFaceSide, kSmallFaceSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A 92 x 92 picture: a smaller one keeps its size, a larger one is fitted with its aspect
// kept; either is centred on white.
QImage PreviewFacePicture(const QImage& picture)
{
    QImage out(kPreviewFaceSide, kPreviewFaceSide, QImage::Format_RGB32);
    out.fill(Qt::white);
    // The alpha channel is kept here so that transparent parts show the white ground.
    QImage fitted = picture.convertToFormat(QImage::Format_ARGB32);
    if (fitted.width() > kPreviewFaceSide || fitted.height() > kPreviewFaceSide)
        fitted = fitted.scaled(kPreviewFaceSide, kPreviewFaceSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&out);
    // A 184 x 92 picture is fitted to 92 x 46 and drawn at (0, 23); a 40 x 20 one keeps its size
    // and goes to (26, 36).
    p.drawImage((kPreviewFaceSide - fitted.width()) / 2, (kPreviewFaceSide - fitted.height()) / 2, fitted);
    return out;
}

// Gives -1 when the size cannot be read; that passes the upper limit in StoreFaces, and an
// unreadable file is then caught by its empty digest.
long long FaceFileSize(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<long long>(size);
}

bool FaceFileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

} // namespace

std::string FaceStoreSummary(const TFaceStoreCounts& counts, const TFaceSummaryTexts& texts)
{
    std::string text;
    const auto line = [&](int n, const std::string& what) {
        if (n > 0)
            text += std::to_string(n) + " " + what + "\r";
    };
    // Conflicts 2, Existing 0, Oversized 1 gives two lines; all zeros give an empty text.
    line(counts.Conflicts, texts.StrNShortcutConflict);
    line(counts.Existing, texts.StrNFaceExistent);
    line(counts.Oversized, texts.StrImageSizeOvertop);
    return text;
}

std::string FaceFileDigest(const std::string& path)
{
    MD5Digest digest;
    if (!MD5OfFile(path, digest))
        return {};
    return MD5DigestToHex(digest);
}

TFaceStorer::TFaceStorer(TInputConfig& store, std::string myFacesFolder, TFaceGroupNames names)
    : store_(store), folder_(std::move(myFacesFolder)), names_(std::move(names))
{
    // Targets are built as folder_ + digest, so the slash must be there. An empty folder stays
    // empty and does not become "/".
    if (!folder_.empty() && folder_.back() != '/')
        folder_ += '/';
}

std::unique_ptr<TFace> TFaceStorer::MakeFace(const std::string& file, const std::string& shortCut,
    const std::string& group, const std::string& name) const
{
    const std::string md5 = FaceFileDigest(file);
    // An unreadable file also ends here, and StoreFaces counts the null entry as Existing.
    if (md5.empty() || FaceFileExists(folder_ + md5 + FaceFileExtension(file)))
        return nullptr;
    return std::make_unique<TFace>(file, CutFaceText(shortCut, kFaceShortCutBytes), name, md5, FaceGroupOf(group, names_));
}

std::vector<TFace*> TFaceStorer::StoreFaces(std::vector<std::unique_ptr<TFace>> faces, TFaceStoreCounts& counts,
    const std::function<void(int, int)>& progress)
{
    std::vector<TFace*> stored(faces.size(), nullptr);
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const int count = static_cast<int>(faces.size());
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<TFace>& face = faces[static_cast<size_t>(i)];
        if (!face) {
            ++counts.Existing;
            continue;
        }
        // A bitmap is kept as a JPEG; the converted copy lives until this entry is done.
        QTemporaryFile converted(QDir::tempPath() + QStringLiteral("/faceXXXXXX.JPG"));
        // Only the temporary copy is converted; FileName then points to it until the copy in the
        // faces folder replaces it.
        if (SameText(FaceFileExtension(face->FileName), ".bmp")) {
            const QImage picture = ReadFacePicture(face->FileName);
            QImageWriter writer(&converted, "jpeg");
            writer.setQuality(90);
            if (picture.isNull() || !converted.open() || !writer.write(picture.convertToFormat(QImage::Format_RGB32))) {
                LogFaceStore("cannot convert " + face->FileName + " to JPEG; the faces after it are left out");
                counts.Failed = true;
                break;
            }
            converted.close();
            face->FileName = converted.fileName().toStdString();
        }
        if (FaceFileSize(face->FileName) > kMaxFaceBytes) {
            ++counts.Oversized;
            continue;
        }
        // The store grows during the run, so of two new faces with one shortcut the second is the
        // conflict. Faces without a shortcut never conflict.
        if (FaceShortCutTaken(store_, face->ShortCut) && !face->ShortCut.empty()) {
            ++counts.Conflicts;
            continue;
        }
        // A picture already in the faces folder is only listed: it keeps its MD5Code, and no copy
        // or companions are made.
        if (!SameFaceFolder(FaceFolderOf(face->FileName), folder_)) {
            if (progress)
                progress(i + 1, count);
            // Taken again because a converted bitmap has other bytes than the file MakeFace read.
            // The check below also catches the same picture given twice in one batch.
            face->MD5Code = FaceFileDigest(face->FileName);
            const std::string target = folder_ + face->MD5Code + FaceFileExtension(face->FileName);
            if (face->MD5Code.empty() || FaceFileExists(target)) {
                ++counts.Existing;
                continue;
            }
            std::filesystem::copy_file(face->FileName, target, std::filesystem::copy_options::none, ec);
            if (ec) {
                LogFaceStore("cannot copy " + face->FileName + " to " + target + ": " + ec.message());
                ++counts.Existing;
                continue;
            }
            face->FileName = target;
            // An unreadable picture takes its copy away again and ends the run; faces stored
            // before it stay in the list, and the later entries stay nullptr.
            if (!WriteCompanions(target)) {
                LogFaceStore("cannot read " + target + " as a picture; the faces after it are left out");
                std::filesystem::remove(target, ec);
                counts.Failed = true;
                break;
            }
        }
        // Copied out first, since the move in the call below may empty face before its MD5Code is
        // read.
        const std::string key = face->MD5Code;
        stored[static_cast<size_t>(i)] = store_.Faces.Add(key, std::move(face));
    }
    return stored;
}

bool TFaceStorer::WriteCompanions(const std::string& picture)
{
    const QImage image = ReadFacePicture(picture);
    if (image.isNull())
        return false;
    bool ok = SmallFacePicture(image).save(QString::fromStdString(SmallFacePath(picture)), "BMP");
    // The save stands before "&& ok" so that the preview is written even when the small picture
    // failed.
    if (!SameText(FaceFileExtension(picture), ".gif"))
        ok = PreviewFacePicture(image).save(QString::fromStdString(PreviewFacePath(picture)), "BMP") && ok;
    if (!ok)
        LogFaceStore("cannot write the small pictures of " + picture);
    // Unwritten companions are only logged; false is kept for a picture that cannot be read.
    return true;
}

} // namespace talvane::windows

// A picture file read through FilePicture: decoded once and shared while the file keeps its
// time and size, read anew once either changes, and a null picture for a file that is missing
// or not a picture (read once it becomes one).
#include "ui/controls/TalvaneUIShared.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QImage>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

using namespace talvane::ui;
namespace fs = std::filesystem;

namespace {

enum class TChange {
    None,      // the file left as it is
    Picture,   // a picture written (uncompressed, so one size gives one file size)
    Garbage,   // bytes that are no picture
    Remove,
};

struct TStep {
    const char* name;
    TChange change;
    int side;            // of the picture written
    QRgb colour;         // of the picture written; and what the read picture shows (0: null)
    int secondsLater;    // the file's modification time, from a fixed start
    bool sameFileSize;   // the picture written has the previous file's size (only its time tells)
    bool sameCopy;       // the read picture is the previous step's copy (not decoded again)
};

TEST(FilePicture, ReadsOnceWhileTheFileStaysAndAnewOnceItChanges)
{
    uitest::App();
    uitest::TempFolder folder;
    const std::string path = folder.Path() + "face.bmp";
    const QString qpath = QString::fromStdString(path);
    const auto start = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const QRgb red = qRgb(200, 0, 0), blue = qRgb(0, 0, 200), green = qRgb(0, 200, 0);
    const TStep steps[] = {
        { "missing", TChange::Remove, 0, 0, 0, false, false },
        { "appears later", TChange::Picture, 4, red, 0, false, false },
        { "read again", TChange::None, 0, red, 0, false, true },
        { "rewritten at another size, same time", TChange::Picture, 6, blue, 0, false, false },
        { "read again after the change", TChange::None, 0, blue, 0, false, true },
        { "rewritten at the same size with a new time", TChange::Picture, 6, green, 5, true, false },
        { "no picture", TChange::Garbage, 0, 0, 10, false, false },
        { "no picture read again", TChange::None, 0, 0, 10, false, false },
        { "a picture again", TChange::Picture, 6, red, 15, false, false },
        { "removed", TChange::Remove, 0, 0, 0, false, false },
    };
    QImage previous;
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.name);
        const auto sizeBefore = fs::exists(path) ? fs::file_size(path) : 0;
        switch (step.change) {
        case TChange::None:
            break;
        case TChange::Picture: {
            QImage picture(step.side, step.side, QImage::Format_RGB32);
            picture.fill(step.colour);
            ASSERT_TRUE(picture.save(qpath, "BMP"));
            break;
        }
        case TChange::Garbage:
            folder.Write("face.bmp", "not a picture at all");
            break;
        case TChange::Remove:
            fs::remove(path);
            break;
        }
        if (step.change == TChange::Picture || step.change == TChange::Garbage)
            fs::last_write_time(path, start + std::chrono::seconds(step.secondsLater));
        if (step.sameFileSize)
            ASSERT_EQ(fs::file_size(path), sizeBefore);

        const QImage read = FilePicture(qpath);
        if (step.colour == 0) {
            EXPECT_TRUE(read.isNull());
        } else {
            ASSERT_FALSE(read.isNull());
            EXPECT_EQ(read.pixel(0, 0) & 0xFFFFFF, step.colour & 0xFFFFFF);
        }
        if (!read.isNull() && !previous.isNull())
            EXPECT_EQ(read.cacheKey() == previous.cacheKey(), step.sameCopy) << "shared with the previous read";
        previous = read;
    }
}

} // namespace

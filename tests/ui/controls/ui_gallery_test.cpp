// The gallery program renders the controls and the skinned window of both skins to PNG files.
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QDir>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

TEST(Gallery, RendersControlsAndBothSkins)
{
    uitest::App();
    uitest::TempFolder out;
    QProcess gallery;
    // Passes the program's error output through to that of the test, so its own message is seen
    // when a check below fails.
    gallery.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The folder and the name are joined without a separator, so the folder has to end in one. The
    // output folder comes first, then one --only for each item to render.
    gallery.start(QString::fromStdString(uitest::BuildProgramFolder() + "talvane-gallery"),
        { QString::fromStdString(out.Path()), "--only", "TTalvaneSkinForm", "--only", "TTalvaneButton", "--only",
            "TMyInputBoxForm" });
    // Also false when the program could not be started. The exit code means something only once
    // this has passed.
    ASSERT_TRUE(gallery.waitForFinished(120000));
    EXPECT_EQ(gallery.exitCode(), 0);
    for (const char* name : { "TTalvaneSkinForm-Vista-active", "TTalvaneSkinForm-Vista-inactive", "TTalvaneSkinForm-Xp-active",
             "TTalvaneSkinForm-Xp-inactive", "TTalvaneSkinForm-Xp-hot", "TTalvaneSkinForm-Vista-pressed",
             "TTalvaneButton-normal", "TTalvaneButton-hot", "TTalvaneButton-pressed", "TTalvaneButton-disabled",
             "TMyInputBoxForm-Vista-normal", "TMyInputBoxForm-Xp-normal" }) {
        // A missing file and an unreadable one both give a null image, so one check covers both.
        const QImage image(QString::fromStdString(out.Path() + name + ".png"));
        EXPECT_FALSE(image.isNull()) << name;
    }
    // The skins differ, and the corners outside the outline are see-through.
    const QImage vista(QString::fromStdString(out.Path() + "TTalvaneSkinForm-Vista-active.png"));
    const QImage xp(QString::fromStdString(out.Path() + "TTalvaneSkinForm-Xp-active.png"));
    // The pixels are compared position by position, which needs equal sizes.
    ASSERT_EQ(vista.size(), xp.size());
    EXPECT_GT(uitest::PixelsDiffering(vista, xp, 40), 2000);
    EXPECT_EQ(qAlpha(vista.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(xp.pixel(xp.width() - 1, 0)), 0);
    EXPECT_EQ(qAlpha(vista.pixel(vista.width() / 2, vista.height() / 2)), 255);
}

} // namespace

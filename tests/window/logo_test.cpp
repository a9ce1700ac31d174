#include "window/logo.h"

#include "offscreen_app.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace lumivane;

namespace {

class ImageFiles : public testing::Test {
protected:
    static void SetUpTestSuite() { offscreenApplication<QGuiApplication>(); }

    QString image(const QString &name, const char *format, QSize size = QSize(256, 256)) const
    {
        QImage picture(size, QImage::Format_ARGB32);
        picture.fill(Qt::darkCyan);
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(picture.save(path, format)) << format;
        return path;
    }
    QString text(const QString &name, const QByteArray &bytes) const
    {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    QTemporaryDir m_dir;
};

bool imagePluginLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return !maps.open(QIODevice::ReadOnly) || maps.readAll().contains("/imageformats/");
}

// Qt's guess at a format loads every image plugin there is (on Debian 13 also
// the PDF one, with Qt's PDF library), for the rest of the run. Checked in a
// fresh process on the shipped logo: another test (or writing a picture) may
// have loaded them in this one.
TEST_F(ImageFiles, APngIsReadWithoutLoadingAnyImagePlugin)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString logo = QStringLiteral(LUMIVANE_LOGO);
    EXPECT_EXIT(
        {
            const QImage read = readImageFile(logo);
            std::exit(read.size() == QSize(256, 256) && !imagePluginLoaded() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ImageFiles, ReadsWhatTheNameMisstatesAndNothingFromWhatIsNoImage)
{
    // A JPEG named .png still shows; text or nothing gives no image.
    const QString jpeg = image(QStringLiteral("photo.jpg"), "JPEG", QSize(40, 30));
    ASSERT_TRUE(QFile::rename(jpeg, m_dir.filePath(QStringLiteral("misnamed.png"))));
    EXPECT_EQ(readImageFile(m_dir.filePath(QStringLiteral("misnamed.png"))).size(), QSize(40, 30));
    EXPECT_TRUE(readImageFile(text(QStringLiteral("notes.png"), "not an image\n")).isNull());
    EXPECT_TRUE(readImageFile(m_dir.filePath(QStringLiteral("missing.png"))).isNull());
    EXPECT_TRUE(scaledLogo(m_dir.filePath(QStringLiteral("missing.png")), 120).isNull());
}

TEST_F(ImageFiles, TheLogoIsScaledIntoItsBoxKeepingItsShape)
{
    const QPixmap square = scaledLogo(image(QStringLiteral("square.png"), "PNG"), 120);
    EXPECT_EQ(square.deviceIndependentSize().toSize(), QSize(120, 120));
    const QPixmap wide = scaledLogo(image(QStringLiteral("wide.png"), "PNG", QSize(400, 100)), 120);
    EXPECT_EQ(wide.deviceIndependentSize().toSize(), QSize(120, 30));
}

} // namespace

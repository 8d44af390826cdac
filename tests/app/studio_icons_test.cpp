// The studio's icons draw exactly as Qt's own icon of the same file, at every size asked and
// at a high-density scale, and one file makes one icon.

#include "app/studio_icons.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

QString resource(const char* name)
{
    return QDir(QStringLiteral(KIVO_SOURCE_DIR "/resources")).filePath(QString::fromUtf8(name));
}

TEST(StudioIconsTest, DrawAsTheFilesOwnIcon)
{
    for (const char* name : {"icons/compile.svg", "icons/contact.svg",
                             "KIVO_PLC_Arduino_Studio.ico", "KIVO_PLC_Arduino_Studio.png"}) {
        SCOPED_TRACE(name);
        const QString path = resource(name);
        const QIcon ours = studio_icon(path);
        const QIcon qts(path);
        ASSERT_FALSE(ours.isNull());
        EXPECT_EQ(ours.availableSizes(), qts.availableSizes());
        for (const QSize size : {QSize(16, 16), QSize(24, 24), QSize(48, 30)}) {
            EXPECT_EQ(ours.actualSize(size), qts.actualSize(size));
            for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
                for (const qreal scale : {1.0, 2.0}) {
                    const QPixmap a = ours.pixmap(size, scale, mode);
                    const QPixmap b = qts.pixmap(size, scale, mode);
                    EXPECT_EQ(a.devicePixelRatio(), b.devicePixelRatio());
                    EXPECT_EQ(a.toImage(), b.toImage()) << size.width() << " x" << scale;
                }
            }
        }
    }
}

TEST(StudioIconsTest, OneIconPerFileAndNoneForAMissingFile)
{
    const QString path = resource("icons/compile.svg");
    EXPECT_EQ(studio_icon(path).cacheKey(), studio_icon(path).cacheKey());
    EXPECT_NE(studio_icon(path).cacheKey(), studio_icon(resource("icons/contact.svg")).cacheKey());
    QTemporaryDir dir;
    EXPECT_TRUE(studio_icon(dir.filePath(QStringLiteral("no.svg"))).isNull());
}

} // namespace
} // namespace kivo::test

#include "app/main_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kivo::test {
namespace {

TEST(InstallRoot, FoundBesideTheProgramInShareOrAboveTheBuildFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir base(dir.path());
    for (const char* folder :
         {"portable/resources", "usr/bin", "usr/share/kivo-plc-studio/resources", "build/app",
          "build/resources", "bare/bin"})
        ASSERT_TRUE(base.mkpath(QString::fromLatin1(folder)));
    struct Case
    {
        const char* program_dir;
        const char* root;
    };
    const Case cases[] = {
        {"portable", "portable"},
        {"usr/bin", "usr/share/kivo-plc-studio"},
        {"build/app", "build"},
        {"bare/bin", "bare/bin"}, // nothing found: the program's folder
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainWindow::install_root(base.filePath(QString::fromLatin1(c.program_dir))),
                  QDir::cleanPath(base.filePath(QString::fromLatin1(c.root))))
            << c.program_dir;
}

// Installs the build into a fresh prefix and starts the installed studio from there.
TEST(Install, LaysOutProgramResourcesToolsAndDesktopFiles)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral("cmake"),
                  {QStringLiteral("--install"), QStringLiteral(KIVO_BINARY_DIR),
                   QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QDir p(prefix.path());
    for (const char* file :
         {"bin/kivo-plc-studio", "share/kivo-plc-studio/resources/KIVO_PLC_Arduino_Studio.ico",
          "share/kivo-plc-studio/resources/icons/compile.svg",
          "share/kivo-plc-studio/resources/legal/LICENSE_FREEWARE_EDUCATIONAL_ES.txt",
          "share/kivo-plc-studio/tools/arduino-cli/arduino-cli",
          "share/applications/kivo-plc-studio.desktop",
          "share/icons/hicolor/scalable/apps/kivo-plc-studio.svg",
          "share/mime/packages/kivo-plc-studio.xml"})
        EXPECT_TRUE(QFileInfo(p.filePath(QString::fromLatin1(file))).isFile()) << file;

    QFile desktop(p.filePath(QStringLiteral("share/applications/kivo-plc-studio.desktop")));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QByteArray entry = desktop.readAll();
    EXPECT_TRUE(entry.contains("Exec=kivo-plc-studio %f"));
    EXPECT_TRUE(entry.contains("MimeType=application/x-kivoplc;"));
    QFile mime(p.filePath(QStringLiteral("share/mime/packages/kivo-plc-studio.xml")));
    ASSERT_TRUE(mime.open(QIODevice::ReadOnly));
    EXPECT_TRUE(mime.readAll().contains("<glob pattern=\"*.kivoplc\""));

    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString shot = QDir(work.path()).filePath(QStringLiteral("shot.png"));
    QProcess studio;
    studio.setWorkingDirectory(work.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    studio.setProcessEnvironment(env);
    studio.start(p.filePath(QStringLiteral("bin/kivo-plc-studio")),
                 {QStringLiteral("--screenshot"), shot});
    ASSERT_TRUE(studio.waitForFinished(60000));
    EXPECT_EQ(studio.exitCode(), 0);
    const QImage image(shot);
    EXPECT_EQ(image.size(), QSize(1540, 920));
}

} // namespace
} // namespace kivo::test

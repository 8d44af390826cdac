#include "core/toolchain/virtual_board_launcher.h"
#include "core/toolchain/virtual_boards.h"
#include "tests/support/virtual_board.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

// Two studios starting a board at the same moment both find "uno-1" free; the board that
// loses the name ends at once. The launcher then takes the next free name instead of
// reporting a board that did not start. The loser is played by a script that takes the name
// the way a board would (its folder) and ends as a board does on a taken name.
TEST(VirtualBoardLauncher, ANameTakenMeanwhileMovesOnToTheNextOne)
{
    if (VirtualBoardProcess::program().isEmpty())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray old_runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    const QString base = virtual_board_runtime_dir();

    const QString script = dir.filePath(QStringLiteral("vboard.sh"));
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\n"
                           "if [ \"$4\" = uno-1 ]; then\n"
                           "  mkdir -p '%1/uno-1'\n"
                           "  echo 'a board named uno-1 is already running' >&2\n"
                           "  exit 1\n"
                           "fi\n"
                           "exec '%2' \"$@\"\n")
                .arg(base, VirtualBoardProcess::program())
                .toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);

    {
        VirtualBoardLauncher launcher(script);
        QString why;
        const auto started = launcher.start(QStringLiteral("uno"), &why);
        ASSERT_TRUE(started) << why.toStdString();
        EXPECT_EQ(started->name, QStringLiteral("uno-2"));
        EXPECT_TRUE(QFileInfo::exists(started->port)) << started->port.toStdString();
        EXPECT_TRUE(launcher.stop(started->name));
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(base).filePath(QStringLiteral("uno-2"))));
    qputenv("XDG_RUNTIME_DIR", old_runtime);
}

} // namespace

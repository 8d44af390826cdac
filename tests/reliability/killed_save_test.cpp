// Saves killed with SIGKILL at random moments: the file is always one complete version, the
// previous or the new, and no temporary file piles up beside it. KIVO_SAVE_KILLS sets the
// number of kills (make soak runs 1000).

#include "tests/reliability/save_versions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int kills_wanted()
{
    const int n = qEnvironmentVariableIntValue("KIVO_SAVE_KILLS");
    return n > 0 ? n : 40;
}

TEST(KilledSave, FileIsAlwaysOneCompleteVersion)
{
    QTemporaryDir refs, work;
    ASSERT_TRUE(refs.isValid() && work.isValid());
    // The bytes of each version as a save writes them.
    QByteArray version[2];
    for (int v = 0; v < 2; ++v) {
        const QString ref = refs.filePath(QStringLiteral("v%1.kivoplc").arg(v));
        kivo::test::save_version(v).save(ref);
        version[v] = read_bytes(ref);
    }
    ASSERT_NE(version[0], version[1]);

    const QString path = work.filePath(QStringLiteral("planta.kivoplc"));
    QElapsedTimer one_save;
    one_save.start();
    kivo::test::save_version(0).save(path);
    // Kills land anywhere within a few saves of the loop, not only between them.
    const int spread_ms = std::max<int>(2, int(one_save.elapsed()) * 3);

    const int kills = kills_wanted();
    int mid_write = 0, changed = 0;
    QByteArray last = version[0];
    for (int k = 0; k < kills; ++k) {
        QProcess saver;
        saver.start(QStringLiteral(KIVO_SAVE_LOOP_PATH), {path});
        ASSERT_TRUE(saver.waitForStarted(10000));
        ASSERT_TRUE(saver.waitForReadyRead(10000)) << saver.readAllStandardError().toStdString();
        QThread::usleep(QRandomGenerator::global()->bounded(spread_ms * 1000));
        ::kill(static_cast<pid_t>(saver.processId()), SIGKILL);
        ASSERT_TRUE(saver.waitForFinished(10000));
        ASSERT_EQ(saver.exitStatus(), QProcess::CrashExit);

        const QByteArray now = read_bytes(path);
        ASSERT_TRUE(now == version[0] || now == version[1])
            << "kill " << k << ": " << now.size() << " bytes, neither version";
        changed += now != last;
        last = now;
        // At most the one temporary of the killed save, left until the next save.
        const QStringList others = QDir(work.path()).entryList(QDir::Files | QDir::Hidden);
        ASSERT_LE(others.size(), 2) << others.join(' ').toStdString();
        mid_write += others.size() == 2;
    }
    kivo::test::save_version(1).save(path);
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("planta.kivoplc")});
    // The figures of the run: how often the kill caught a save writing, how often the file
    // had moved on to the other version.
    std::printf("killed saves: %d, mid-write: %d, file changed: %d\n", kills, mid_write, changed);
    EXPECT_GT(changed, 0) << "no save completed between kills";
}

} // namespace

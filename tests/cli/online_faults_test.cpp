// kivoplc's online commands through the fault-injecting relay in front of a virtual Uno that
// runs the demo project: under corruption a read-back either gives back the compiled project
// exactly or fails with a message, never a damaged project; a watch never crashes; once the
// faults stop both work again.

#include "../support/virtual_board.h"
#include "cli_runner.h"
#include "core/codegen/hmi_exposure.h"
#include "core/model/project.h"
#include "core/online/online_link.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

using namespace kivo;

namespace {

class OnlineThroughFaults : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (VirtualBoardProcess::program().isEmpty())
            return;
        use_only_the_build_trees_arduino_cli();
        dir_ = std::make_unique<QTemporaryDir>();
        const QString project = dir_->filePath(QStringLiteral("demo.kivoplc"));
        Project::demo().save(project);
        board_ = std::make_unique<VirtualBoardProcess>();
        if (!board_->start()) {
            setup_error_ = board_->error();
            return;
        }
        const CliResult up = run_kivoplc(
            {QStringLiteral("upload"), project, QStringLiteral("--port"), board_->port()}, {},
            300000);
        if (up.code != 0)
            setup_error_ = QStringLiteral("upload failed: %1\n%2").arg(up.out, up.err);
    }
    static void TearDownTestSuite()
    {
        board_.reset();
        dir_.reset();
    }

    void SetUp() override
    {
        if (VirtualBoardProcess::program().isEmpty())
            GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
        ASSERT_TRUE(setup_error_.isEmpty()) << setup_error_.toStdString();
    }
    void TearDown() override
    {
        if (relay_.state() != QProcess::NotRunning) {
            relay_.terminate();
            relay_.waitForFinished(10000);
            std::printf("%s", relay_.readAllStandardError().constData());
        }
    }

    // Starts the relay in front of the board; its terminal is the port kivoplc uses.
    void start_relay(const QStringList& faults)
    {
        relay_.start(QStringLiteral(KIVO_FAULT_RELAY_PATH),
                     QStringList{QStringLiteral("--port"), board_->port(), QStringLiteral("--seed"),
                                 QStringLiteral("20")} +
                         faults);
        ASSERT_TRUE(relay_.waitForReadyRead(10000)) << relay_.readAllStandardError().toStdString();
        relay_port_ = QString::fromLocal8Bit(relay_.readLine().trimmed());
    }
    void stop_faults() { ::kill(static_cast<pid_t>(relay_.processId()), SIGUSR1); }
    QStringList port() const { return {QStringLiteral("--port"), relay_port_}; }

    // The file the compiled project saves to (the upload stores the board's port in it).
    static QByteArray compiled_file()
    {
        Project p = Project::demo();
        p.port = board_->port();
        const QString path = dir_->filePath(QStringLiteral("expected.kivoplc"));
        p.save(path);
        return read_bytes(path);
    }

    static std::unique_ptr<QTemporaryDir> dir_;
    static std::unique_ptr<VirtualBoardProcess> board_;
    static QString setup_error_;
    QProcess relay_;
    QString relay_port_;
};

std::unique_ptr<QTemporaryDir> OnlineThroughFaults::dir_;
std::unique_ptr<VirtualBoardProcess> OnlineThroughFaults::board_;
QString OnlineThroughFaults::setup_error_;

TEST_F(OnlineThroughFaults, CorruptedReadbackIsNeverAcceptedAndARetryAfterwardsSucceeds)
{
    start_relay({QStringLiteral("--corrupt"), QStringLiteral("0.005")});
    const QByteArray expected = compiled_file();
    int failed = 0;
    const int ATTEMPTS = 3;
    for (int k = 0; k < ATTEMPTS; ++k) {
        const QString out = dir_->filePath(QStringLiteral("back%1.kivoplc").arg(k));
        const CliResult r =
            run_kivoplc(QStringList{"recover"} + port() + QStringList{out}, {}, 120000);
        ASSERT_NE(r.code, -1) << "kivoplc crashed or hung: " << r.err.toStdString();
        if (r.code == 0) {
            EXPECT_EQ(read_bytes(out), expected) << "a damaged project was accepted";
        } else {
            ++failed;
            EXPECT_FALSE(r.err.trimmed().isEmpty());
            EXPECT_FALSE(QFile::exists(out)) << "a failed read-back wrote " << out.toStdString();
        }
    }
    std::printf("read-back at 0.5%% corruption: %d of %d attempts failed (reported)\n", failed,
                ATTEMPTS);
    stop_faults();
    const QString out = dir_->filePath(QStringLiteral("after.kivoplc"));
    // The first command after the faults may still meet a byte corrupted just before.
    CliResult r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = run_kivoplc(QStringList{"recover"} + port() + QStringList{out}, {}, 120000);
        if (r.code == 0)
            break;
    }
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read_bytes(out), expected);
}

// Through frames at 1% corruption nearly every large piece is damaged: each is dropped by its
// CRC and asked for again (smaller), so every read-back ends with the compiled archive, byte
// for byte.
TEST_F(OnlineThroughFaults, FrameReadbackAtOnePercentIsTheImageByteForByte)
{
    start_relay({QStringLiteral("--corrupt"), QStringLiteral("0.01")});
    Project p = Project::demo();
    p.port = board_->port();
    const ProjectArchive archive = project_archive(p);
    int damaged = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        OnlineLink link;
        QByteArray data;
        QString failure;
        bool done = false;
        QObject::connect(&link, &OnlineLink::projectArchiveReceived,
                         [&](const QByteArray& d, const QString&) {
                             data = d;
                             done = true;
                         });
        QObject::connect(&link, &OnlineLink::projectArchiveFailed, [&](const QString& m) {
            failure = m;
            done = true;
        });
        ASSERT_EQ(link.connect_serial(relay_port_, 115200), ConnectError::None);
        ASSERT_TRUE(QTest::qWaitFor([&] { return link.firmware_catalog_ready(); }, 60000));
        // A damaged CAPS answer leaves the link on text lines: asked again until it takes.
        for (int caps = 0; caps < 20 && !link.compact_frames(); ++caps) {
            link.send(QStringLiteral("KIVO|CAPS"), true);
            if (QTest::qWaitFor([&] { return link.compact_frames(); }, 500))
                break;
        }
        ASSERT_TRUE(link.compact_frames());
        link.set_automatic_requests(false);
        ASSERT_TRUE(link.request_project_archive());
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 90000)) << "no end";
        EXPECT_EQ(failure, QString());
        EXPECT_EQ(data, archive.json) << "a damaged project was delivered";
        damaged += link.damaged_frames();
        link.disconnect_serial();
    }
    EXPECT_GT(damaged, 0) << "the relay damaged no frame: nothing was tested";
}

TEST_F(OnlineThroughFaults, WatchUnderCorruptionNeverCrashesAndRecoversOnceFaultsStop)
{
    start_relay({QStringLiteral("--corrupt"), QStringLiteral("0.01")});
    int failed = 0;
    const int ATTEMPTS = 6;
    for (int k = 0; k < ATTEMPTS; ++k) {
        const CliResult r = run_kivoplc(QStringList{"online", "--json"} + port(), {}, 120000);
        ASSERT_NE(r.code, -1) << "kivoplc crashed or hung: " << r.err.toStdString();
        if (r.code != 0) {
            ++failed;
            EXPECT_FALSE(r.err.trimmed().isEmpty());
        }
    }
    std::printf("watch at 1%% corruption: %d of %d attempts failed (reported)\n", failed, ATTEMPTS);
    stop_faults();
    CliResult r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = run_kivoplc(QStringList{"online", "--json"} + port(), {}, 120000);
        if (r.code == 0)
            break;
    }
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QStringList names;
    for (const auto& t : QJsonDocument::fromJson(r.out.toUtf8()).object().value("tags").toArray())
        names << t.toObject().value("name").toString();
    QStringList expected;
    for (const Variable& v : Project::demo().variables)
        expected << v.name;
    for (const QString& name : expected)
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
}

// The line protocol carries no checksum, so a corrupted digit of a write arrives as another
// value. Measured here: writes from one interactive session, each under 1% corruption and then
// read back with the faults stopped. A write reported done must have set what was asked; any
// other outcome must be reported as a failure.
// Runs only with KIVO_FAULT_WRITES set to the number of writes (make soak runs 100).
TEST_F(OnlineThroughFaults, WritesUnderCorruptionAreMeasured)
{
    const int WRITES = qEnvironmentVariableIntValue("KIVO_FAULT_WRITES");
    if (WRITES <= 0)
        GTEST_SKIP() << "a measurement for make soak (KIVO_FAULT_WRITES=N)";
    start_relay({QStringLiteral("--corrupt"), QStringLiteral("0.01")});
    const auto faults = [&](bool on) {
        ::kill(static_cast<pid_t>(relay_.processId()), on ? SIGUSR2 : SIGUSR1);
    };
    faults(false);
    QProcess session;
    QString out, err;
    QObject::connect(&session, &QProcess::readyReadStandardOutput,
                     [&] { out += QString::fromUtf8(session.readAllStandardOutput()); });
    QObject::connect(&session, &QProcess::readyReadStandardError,
                     [&] { err += QString::fromUtf8(session.readAllStandardError()); });
    session.start(QStringLiteral(KIVOPLC_PATH), QStringList{"online", "--interactive"} + port());
    ASSERT_TRUE(session.waitForStarted(10000));
    const auto wait = [&](const std::function<bool()>& done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms && session.state() == QProcess::Running)
            session.waitForReadyRead(50);
        return done();
    };
    ASSERT_TRUE(wait([&] { return out.contains(QStringLiteral("Setpoint")); }, 60000))
        << err.toStdString();
    // The board's value, asked on the clean line (again when a byte damaged just before the
    // faults stopped spoils the first answer).
    const auto setpoint = [&]() -> int {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const qsizetype mark = out.size();
            session.write("get Setpoint\n");
            const QString key = QStringLiteral("< KIVO|VAL|Setpoint|INT|");
            if (!wait(
                    [&] {
                        return out.indexOf(QLatin1Char('\n'), out.indexOf(key, mark)) > 0 &&
                               out.indexOf(key, mark) >= 0;
                    },
                    15000))
                continue;
            const qsizetype at = out.indexOf(key, mark) + key.size();
            bool ok = false;
            const int v = out.mid(at, out.indexOf(QLatin1Char('\n'), at) - at).toInt(&ok);
            if (ok)
                return v;
        }
        return -1;
    };
    int done = 0, reported = 0, silent_wrong = 0;
    for (int k = 0; k < WRITES; ++k) {
        const int before = setpoint();
        const int wanted = 1000 + k;
        const QString confirmed = QStringLiteral("< KIVO|WRITEACK|Setpoint|INT|%1\n").arg(wanted);
        const qsizetype out_mark = out.size(), err_mark = err.size();
        faults(true);
        session.write(QStringLiteral("write Setpoint %1\n").arg(wanted).toUtf8());
        // Done: the exact acknowledgement; failed: one line on stderr.
        const bool ended = wait(
            [&] {
                return out.indexOf(confirmed, out_mark) >= 0 ||
                       err.indexOf(QLatin1Char('\n'), err_mark) >= 0;
            },
            60000);
        faults(false);
        ASSERT_EQ(session.state(), QProcess::Running) << "the session ended: " << err.toStdString();
        ASSERT_TRUE(ended) << "write " << wanted << " never ended";
        // A failure comes after the acknowledgement line it is about.
        wait([&] { return err.indexOf(QLatin1Char('\n'), err_mark) >= 0; }, 300);
        const QString failure = err.mid(err_mark).trimmed();
        const int after = setpoint();
        if (!failure.isEmpty()) {
            ++reported;
            std::printf("write %d failed (board holds %d): %s\n", wanted, after,
                        qPrintable(failure));
        } else if (after == wanted) {
            ++done;
        } else {
            ++silent_wrong;
            std::printf("write %d reported done, board holds %d (before %d)\n", wanted, after,
                        before);
        }
    }
    session.closeWriteChannel();
    session.waitForFinished(20000);
    std::printf("writes at 1%% corruption: %d done, %d failed and reported, %d reported done "
                "with another value\n",
                done, reported, silent_wrong);
    EXPECT_EQ(silent_wrong, 0);
}

// One-shot `kivoplc write` commands, each a whole connection (handshake, catalog, write,
// echo) under 1% corruption, then checked on the clean line. A write reported done must have
// set what was asked; at least 95% of them must succeed. Runs with KIVO_FAULT_WRITES set.
TEST_F(OnlineThroughFaults, WritesOneShotUnderCorruptionAreMeasured)
{
    const int WRITES = qEnvironmentVariableIntValue("KIVO_FAULT_WRITES");
    if (WRITES <= 0)
        GTEST_SKIP() << "a measurement for make soak (KIVO_FAULT_WRITES=N)";
    start_relay({QStringLiteral("--corrupt"), QStringLiteral("0.01")});
    const auto faults = [&](bool on) {
        ::kill(static_cast<pid_t>(relay_.processId()), on ? SIGUSR2 : SIGUSR1);
    };
    const auto board_value = [&]() -> QString {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const CliResult r = run_kivoplc(QStringList{"online", "--json"} + port(), {}, 60000);
            if (r.code != 0)
                continue;
            for (const auto& t :
                 QJsonDocument::fromJson(r.out.toUtf8()).object().value("tags").toArray())
                if (t.toObject().value("name").toString() == QLatin1String("Setpoint"))
                    return t.toObject().value("value").toString();
        }
        return {};
    };
    int done = 0, reported = 0, silent_wrong = 0;
    for (int k = 0; k < WRITES; ++k) {
        const QString wanted = QString::number(2000 + k);
        faults(true);
        const CliResult w =
            run_kivoplc(QStringList{"write"} + port() + QStringList{"Setpoint", wanted}, {}, 60000);
        faults(false);
        ASSERT_NE(w.code, -1) << "kivoplc crashed or hung: " << w.err.toStdString();
        const QString after = board_value();
        if (w.code != 0) {
            ++reported;
            EXPECT_FALSE(w.err.trimmed().isEmpty());
            std::printf("write %s failed (board holds %s): %s\n", qPrintable(wanted),
                        qPrintable(after), qPrintable(w.err.trimmed()));
        } else if (after == wanted) {
            ++done;
        } else {
            ++silent_wrong;
            std::printf("write %s reported done, board holds %s\n", qPrintable(wanted),
                        qPrintable(after));
        }
    }
    std::printf("one-shot writes at 1%% corruption: %d done, %d failed and reported, %d "
                "reported done with another value\n",
                done, reported, silent_wrong);
    EXPECT_EQ(silent_wrong, 0);
    EXPECT_GE(done * 100, WRITES * 95);
}

TEST_F(OnlineThroughFaults, UnpluggedBoardIsReportedAndTheCommandEnds)
{
    start_relay({});
    // The relay's end is the board's cable: ending it hangs the port up.
    relay_.terminate();
    ASSERT_TRUE(relay_.waitForFinished(10000));
    const CliResult r = run_kivoplc(QStringList{"online", "--json"} + port(), {}, 60000);
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.err.trimmed().isEmpty());
}

} // namespace

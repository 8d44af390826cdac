// kivoplc's online commands end to end: the demo project generated, compiled and uploaded
// with the arduino-cli stand-in to a virtual Uno, then watched, written, forced, unforced and
// read back over the board's serial port.

#include "../support/raw_port.h"
#include "../support/virtual_board.h"
#include "cli_runner.h"
#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/hmi_exposure.h"
#include "core/model/project.h"
#include "core/online/command_echo.h"
#include "core/online/online_link.h"
#include "core/toolchain/arduino_cli.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kivo;

namespace {

class OnlineVirtualBoard : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (VirtualBoardProcess::program().isEmpty())
            return;
        // No other arduino-cli may win over the stand-in of the build tree.
        use_only_the_build_trees_arduino_cli();

        dir_ = std::make_unique<QTemporaryDir>();
        project_path_ = dir_->filePath(QStringLiteral("demo.kivoplc"));
        Project::demo().save(project_path_);
        board_ = std::make_unique<VirtualBoardProcess>();
        if (!board_->start()) {
            setup_error_ = board_->error();
            return;
        }
        const CliResult up = run_kivoplc(
            {QStringLiteral("upload"), project_path_, QStringLiteral("--port"), board_->port()}, {},
            300000);
        if (up.code != 0)
            setup_error_ =
                QStringLiteral("upload failed (%1): %2\n%3").arg(up.code).arg(up.out, up.err);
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
        ASSERT_TRUE(board_->running());
    }

    static QStringList port() { return {QStringLiteral("--port"), board_->port()}; }

    // How many times the firmware has started.
    static int starts()
    {
        const auto reply = board_->command(QStringLiteral("info"));
        return QJsonDocument::fromJson(reply.value_or(QString()).toUtf8())
            .object()
            .value("starts")
            .toInt(-1);
    }

    // The tags of `kivoplc online --json`, in the board's order.
    static std::vector<QJsonObject> tags_of(const QString& json)
    {
        std::vector<QJsonObject> tags;
        for (const auto& t :
             QJsonDocument::fromJson(json.toUtf8()).object().value("tags").toArray())
            tags.push_back(t.toObject());
        return tags;
    }
    static std::vector<QJsonObject> online_tags()
    {
        const CliResult r = run_kivoplc(QStringList{"online", "--json"} + port());
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return tags_of(r.out);
    }
    static QStringList names(const std::vector<QJsonObject>& tags)
    {
        QStringList out;
        for (const QJsonObject& t : tags)
            out << t.value("name").toString();
        return out;
    }
    static QJsonObject tag(const std::vector<QJsonObject>& tags, const QString& name)
    {
        for (const QJsonObject& t : tags)
            if (t.value("name").toString() == name)
                return t;
        return {};
    }

    // What was compiled: the upload copies the port it loads through into the project.
    static Project compiled()
    {
        Project p = Project::demo();
        p.port = board_->port();
        return p;
    }

    static std::unique_ptr<QTemporaryDir> dir_;
    static std::unique_ptr<VirtualBoardProcess> board_;
    static QString project_path_;
    static QString setup_error_;
};

std::unique_ptr<QTemporaryDir> OnlineVirtualBoard::dir_;
std::unique_ptr<VirtualBoardProcess> OnlineVirtualBoard::board_;
QString OnlineVirtualBoard::project_path_;
QString OnlineVirtualBoard::setup_error_;

TEST_F(OnlineVirtualBoard, OnlineListsTheDemoTagsWithTheCatalogInStep)
{
    const CliResult r =
        run_kivoplc(QStringList{"online", "--json", "--project", project_path_} + port());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(doc.value("device").toString(), QStringLiteral("KIVO Arduino PLC"));
    EXPECT_EQ(doc.value("firmware_state").toString(),
              QStringLiteral("✓ Proyecto y firmware sincronizados por catálogo de tags"));
    QStringList names;
    QJsonObject setpoint;
    for (const auto& t : doc.value("tags").toArray()) {
        names << t.toObject().value("name").toString();
        if (names.last() == QLatin1String("Setpoint"))
            setpoint = t.toObject();
    }
    EXPECT_EQ(names.mid(0, 6),
              (QStringList{"X_Start", "X_Stop", "Y_LED", "M_Run", "Counter", "Setpoint"}));
    EXPECT_TRUE(names.contains(QStringLiteral("@T_Proceso.Q")));
    EXPECT_TRUE(names.contains(QStringLiteral("@IO.Y_LED.PIN_HIGH")));
    EXPECT_EQ(setpoint.value("type").toString(), QStringLiteral("INT"));
    EXPECT_EQ(setpoint.value("value").toString(), QStringLiteral("100"));
    EXPECT_TRUE(setpoint.value("forceable").toBool());

    const CliResult ghost = run_kivoplc(QStringList{"write", "Nope", "1"} + port());
    EXPECT_EQ(ghost.code, 1);
    EXPECT_TRUE(ghost.err.contains(QStringLiteral("Proyecto ≠ firmware")))
        << ghost.err.toStdString();
}

TEST_F(OnlineVirtualBoard, OneShotWriteAndForceOfAnOutput)
{
    const CliResult w = run_kivoplc(QStringList{"write", "Setpoint", "250"} + port());
    ASSERT_EQ(w.code, 0) << w.err.toStdString();
    EXPECT_EQ(w.out, QStringLiteral("KIVO|WRITEACK|Setpoint|INT|250\n"));

    // The logic holds Y_LED off (start not pressed); the force wins and stays after kivoplc
    // has closed the port.
    ASSERT_TRUE(board_->wait_pin_level(13, 0));
    const CliResult f = run_kivoplc(QStringList{"force", "Y_LED", "1"} + port());
    ASSERT_EQ(f.code, 0) << f.err.toStdString();
    EXPECT_EQ(f.out, QStringLiteral("KIVO|FORCEACK|Y_LED|BOOL|1\n"));
    ASSERT_TRUE(board_->wait_pin_level(13, 1));
    QThread::msleep(300); // many scans
    EXPECT_EQ(board_->pin_level(13), 1);

    // The next connection does not restart the board: the force is still there.
    EXPECT_EQ(board_->pin_level(13), 1);
    const CliResult u = run_kivoplc(QStringList{"unforce-all"} + port());
    ASSERT_EQ(u.code, 0) << u.err.toStdString();
    EXPECT_EQ(u.out, QStringLiteral("KIVO|UNFORCEALLACK\n"));
    EXPECT_TRUE(board_->wait_pin_level(13, 0));
}

TEST_F(OnlineVirtualBoard, SessionForcesUnforcesAndRecovers)
{
    const QString recovered = dir_->filePath(QStringLiteral("recovered.kivoplc"));
    QProcess p;
    p.start(QStringLiteral(KIVOPLC_PATH), QStringList{"online", "--interactive"} + port());
    ASSERT_TRUE(p.waitForStarted());
    QString out;
    auto wait_out = [&](const QString& text, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!out.contains(text) && t.elapsed() < ms && p.state() == QProcess::Running) {
            p.waitForReadyRead(50);
            out += QString::fromUtf8(p.readAllStandardOutput());
        }
        return out.contains(text);
    };
    ASSERT_TRUE(wait_out(QStringLiteral("NAME "))) << out.toStdString();

    p.write("force Y_LED 1\n");
    ASSERT_TRUE(wait_out(QStringLiteral("< KIVO|FORCEACK|Y_LED|BOOL|1"))) << out.toStdString();
    ASSERT_TRUE(board_->wait_pin_level(13, 1));
    QThread::msleep(300);
    EXPECT_EQ(board_->pin_level(13), 1);
    // the refresh reports the raw pin level too
    EXPECT_TRUE(wait_out(QStringLiteral("@IO.Y_LED.PIN_HIGH = 1"))) << out.toStdString();

    p.write("unforce Y_LED\n");
    ASSERT_TRUE(wait_out(QStringLiteral("< KIVO|UNFORCEACK|Y_LED|BOOL|0"))) << out.toStdString();
    EXPECT_TRUE(board_->wait_pin_level(13, 0));

    p.write(("recover " + recovered + "\nquit\n").toUtf8());
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    out += QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("recover: proyecto"))) << err.toStdString();
    EXPECT_EQ(Project::load(recovered), compiled());
}

TEST_F(OnlineVirtualBoard, RecoverGivesBackTheCompiledProject)
{
    const QString out = dir_->filePath(QStringLiteral("back.kivoplc"));
    const CliResult r = run_kivoplc(QStringList{"recover"} + port() + QStringList{out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(Project::load(out), compiled());
    // byte for byte the file of the project that was compiled
    const QString expected = dir_->filePath(QStringLiteral("expected.kivoplc"));
    compiled().save(expected);
    QFile a(out), b(expected);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
}

TEST_F(OnlineVirtualBoard, OneShotCommandsInARowSeeEachOtherOnOneStart)
{
    const int before = starts();
    int after_first = -1;
    // 10 rounds of 5 commands: each one sees what the one before it did.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const QString value = QString::number(4500 + round);
        const QString level = round % 2 ? QStringLiteral("0") : QStringLiteral("1");

        const CliResult w = run_kivoplc(QStringList{"write", "Setpoint", value} + port());
        ASSERT_EQ(w.code, 0) << w.err.toStdString();
        EXPECT_EQ(w.out, QStringLiteral("KIVO|WRITEACK|Setpoint|INT|%1\n").arg(value));
        if (round == 0)
            after_first = starts();

        std::vector<QJsonObject> tags = online_tags();
        EXPECT_EQ(tag(tags, "Setpoint").value("value").toString(), value);
        EXPECT_FALSE(tag(tags, "Y_LED").value("forced").toBool(true));

        const CliResult f = run_kivoplc(QStringList{"force", "Y_LED", level} + port());
        ASSERT_EQ(f.code, 0) << f.err.toStdString();
        EXPECT_EQ(f.out, QStringLiteral("KIVO|FORCEACK|Y_LED|BOOL|%1\n").arg(level));

        tags = online_tags();
        EXPECT_TRUE(tag(tags, "Y_LED").value("forced").toBool());
        EXPECT_EQ(tag(tags, "Y_LED").value("value").toString(), level);
        EXPECT_EQ(tag(tags, "Setpoint").value("value").toString(), value);

        const CliResult u = run_kivoplc(QStringList{"unforce", "Y_LED"} + port());
        ASSERT_EQ(u.code, 0) << u.err.toStdString();
        EXPECT_TRUE(u.out.startsWith(QStringLiteral("KIVO|UNFORCEACK|Y_LED|BOOL|")));
    }
    // At most the first connection after the upload restarted it, and none after that.
    EXPECT_LE(after_first - before, 1);
    EXPECT_EQ(starts(), after_first);

    // --reset restarts it on purpose: initial values, no force.
    ASSERT_EQ(run_kivoplc(QStringList{"force", "Y_LED", "1"} + port()).code, 0);
    const CliResult r = run_kivoplc(QStringList{"online", "--reset", "--json"} + port());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(starts(), after_first + 1);
    const std::vector<QJsonObject> tags = tags_of(r.out);
    EXPECT_FALSE(tag(tags, "Y_LED").value("forced").toBool(true));
    EXPECT_EQ(tag(tags, "Setpoint").value("value").toString(), QStringLiteral("100"));
}

TEST_F(OnlineVirtualBoard, OnlineListsEveryTagEveryTimeBetweenUnforces)
{
    const QStringList reference = names(online_tags());
    EXPECT_EQ(reference.mid(0, 6),
              (QStringList{"X_Start", "X_Stop", "Y_LED", "M_Run", "Counter", "Setpoint"}));
    EXPECT_TRUE(reference.contains(QStringLiteral("@T_Proceso.Q")));
    EXPECT_EQ(QSet<QString>(reference.begin(), reference.end()).size(), reference.size());
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const CliResult u = run_kivoplc(QStringList{"unforce", "Y_LED"} + port());
        ASSERT_EQ(u.code, 0) << u.err.toStdString();
        EXPECT_EQ(names(online_tags()), reference);
    }
}

TEST_F(OnlineVirtualBoard, ConnectionOpenedDuringAnEarlierReplyGetsItsOwnAnswers)
{
    const QStringList reference = names(online_tags()); // also leaves DTR up
    const int before = starts();
    const struct
    {
        const char* what;
        QStringList args;
        QString out; // empty: the tag list is checked
    } cases[] = {
        {"online", {"online", "--json"}, {}},
        {"write", {"write", "Setpoint", "321"}, QStringLiteral("KIVO|WRITEACK|Setpoint|INT|321\n")},
        {"force", {"force", "M_Run", "1"}, QStringLiteral("KIVO|FORCEACK|M_Run|BOOL|1\n")},
        {"unforce-all", {"unforce-all"}, QStringLiteral("KIVO|UNFORCEALLACK\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Five catalog requests (a few hundred ms of reply) and gone without waiting.
            RawPort early(board_->port());
            ASSERT_TRUE(early.ok());
            for (int i = 0; i < 5; ++i)
                early.write_line("KIVO|ENGALL");
            ASSERT_EQ(early.read_line().left(9), QStringLiteral("KIVO|ENG|"));
            early.close(false);
        }
        const CliResult r = run_kivoplc(c.args + port());
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        if (c.out.isEmpty()) {
            EXPECT_EQ(names(tags_of(r.out)), reference);
        } else {
            EXPECT_EQ(r.out, c.out);
        }
    }
    EXPECT_EQ(starts(), before);
}

// The studio's link against the real firmware: the compact frames give every entry as
// ENGALL prints it (entries the logic does not change between two text replies compare
// exactly), in a fraction of the bytes; a client that keeps to text gets ENGALL as before.
TEST_F(OnlineVirtualBoard, CompactFramesCarryWhatEngallShowsInFewerBytes)
{
    struct Reply
    {
        QStringList names;
        QMap<QString, QString> entries; // name -> "type|access|value|forced|forceable"
        qint64 bytes = 0;               // received for it
    };
    for (const bool frames : {true, false}) {
        SCOPED_TRACE(frames ? "frames" : "text");
        OnlineLink link;
        link.set_automatic_requests(false);
        link.set_compact_frames(frames);
        std::vector<Reply> replies;
        Reply current;
        qint64 mark = 0;
        QObject::connect(&link, &OnlineLink::lineReceived, [&](const QStringList& f) {
            if (f.value(1) == QLatin1String("ENG")) {
                current.names << f.value(2);
                current.entries.insert(f.value(2), f.mid(3).join(QLatin1Char('|')));
            } else if (f.value(1) == QLatin1String("ENDENG")) {
                current.bytes = link.bytes_received() - mark;
                mark = link.bytes_received();
                replies.push_back(current);
                current = Reply();
            }
        });
        ASSERT_EQ(link.connect_serial(board_->port(), 115200), ConnectError::None);
        ASSERT_TRUE(QTest::qWaitFor([&] { return link.firmware_catalog_ready(); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !link.capabilities().isEmpty(); }, 5000));
        EXPECT_TRUE(link.capabilities().contains(QStringLiteral("FRAMES")));
        EXPECT_EQ(link.compact_frames(), frames);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !link.reply_pending(); }, 5000));
        // Text, the link's own form (the catalog once, then values), its form again, text.
        auto ask = [&](bool text) {
            const size_t before = replies.size();
            mark = link.bytes_received();
            if (text)
                link.send(QStringLiteral("KIVO|ENGALL"), true);
            else
                link.request_catalog();
            return QTest::qWaitFor([&] { return replies.size() > before; }, 10000);
        };
        ASSERT_TRUE(ask(true));
        ASSERT_TRUE(ask(false));
        ASSERT_TRUE(ask(false));
        ASSERT_TRUE(ask(true));
        const Reply& text1 = replies[replies.size() - 4];
        const Reply& own = replies[replies.size() - 2];
        const Reply& text2 = replies.back();
        EXPECT_EQ(own.names, text1.names);
        int stable = 0;
        for (const QString& name : text1.names) {
            if (text1.entries.value(name) != text2.entries.value(name))
                continue; // the logic changed it meanwhile
            ++stable;
            EXPECT_EQ(own.entries.value(name), text1.entries.value(name)) << name.toStdString();
        }
        EXPECT_GT(stable, int(text1.names.size()) / 2);
        if (frames) {
            // The values alone: well under a third of the text reply.
            EXPECT_LT(own.bytes * 3, text1.bytes) << own.bytes << " vs " << text1.bytes;
            EXPECT_EQ(link.damaged_frames(), 0);
        } else {
            // ENGALL both times: a line of twenty bytes and more per entry.
            EXPECT_GT(own.bytes, 20 * qint64(own.names.size()));
        }
        link.disconnect_serial();
    }
}

// WRITE, FORCE and UNFORCE from the studio's link against the real firmware: in frames when
// the board has them (a few bytes on the wire), as text lines otherwise; confirmed by their
// echo either way, the maps showing what the board holds.
TEST_F(OnlineVirtualBoard, WriteForceAndUnforceGoAsFramesWhenBothEndsHaveThem)
{
    for (const bool frames : {true, false}) {
        SCOPED_TRACE(frames ? "frames" : "text");
        OnlineLink link;
        link.set_compact_frames(frames);
        std::vector<CommandEcho> echoes;
        QObject::connect(&link, &OnlineLink::commandEchoed,
                         [&](const CommandEcho& e) { echoes.push_back(e); });
        ASSERT_EQ(link.connect_serial(board_->port(), 115200), ConnectError::None);
        ASSERT_TRUE(QTest::qWaitFor([&] { return link.firmware_catalog_ready(); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !link.reply_pending(); }, 5000));
        EXPECT_EQ(link.compact_frames(), frames);
        // Until the catalog has come as frames, commands go as text lines.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !frames || link.frame_catalog_ready(); }, 5000));
        const QString value = frames ? QStringLiteral("-1234") : QStringLiteral("4321");
        qint64 mark = link.bytes_sent();
        ASSERT_EQ(link.write_tag(QStringLiteral("Setpoint"), value), CommandOutcome::Sent);
        const qint64 write_bytes = link.bytes_sent() - mark;
        ASSERT_TRUE(QTest::qWaitFor([&] { return echoes.size() == 1; }, 5000));
        EXPECT_TRUE(echoes[0].confirmed()) << echoes[0].text().toStdString();
        EXPECT_EQ(echoes[0].echoed_value, value);
        EXPECT_EQ(link.values().value(QStringLiteral("Setpoint")), value);
        const qint64 text_line = QByteArray("KIVO|WRITE|Setpoint|").size() + value.size() + 1;
        if (frames)
            EXPECT_LT(write_bytes, text_line / 2);
        else
            EXPECT_EQ(write_bytes, text_line);

        ASSERT_EQ(link.force_tag(QStringLiteral("Setpoint"), QStringLiteral("77")),
                  CommandOutcome::Sent);
        ASSERT_TRUE(QTest::qWaitFor([&] { return echoes.size() == 2; }, 5000));
        EXPECT_TRUE(echoes[1].confirmed()) << echoes[1].text().toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return link.forces().value(QStringLiteral("Setpoint")); }, 5000));
        EXPECT_EQ(link.values().value(QStringLiteral("Setpoint")), QStringLiteral("77"));

        ASSERT_EQ(link.unforce_tag(QStringLiteral("Setpoint")), CommandOutcome::Sent);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !link.forces().value(QStringLiteral("Setpoint"), true); }, 5000));
        // The value from before the force is back.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return link.values().value(QStringLiteral("Setpoint")) == value; }, 5000));
        EXPECT_EQ(link.damaged_frames(), 0);
        link.disconnect_serial();
    }
}

// Refreshes of only what changed, against the real firmware: after writes, forces and
// unforces, from frames and from text, what the link shows is what a full text ENGALL of the
// board shows, entry for entry (the entries the logic changed between the two reads aside).
TEST_F(OnlineVirtualBoard, ChangedOnlyRefreshesShowWhatAFullEngallShows)
{
    OnlineLink link;
    link.set_automatic_requests(false);
    QMap<QString, QString> text; // name -> "value|forced" of the last text ENGALL
    QObject::connect(&link, &OnlineLink::lineReceived, [&](const QStringList& f) {
        if (f.value(1) == QLatin1String("ENG"))
            text.insert(f.value(2), f.value(5) + QLatin1Char('|') + f.value(6));
    });
    std::vector<CommandEcho> echoes;
    QObject::connect(&link, &OnlineLink::commandEchoed,
                     [&](const CommandEcho& e) { echoes.push_back(e); });
    int replies = 0;
    QObject::connect(&link, &OnlineLink::catalogReceived, [&] { ++replies; });
    ASSERT_EQ(link.connect_serial(board_->port(), 115200), ConnectError::None);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.frame_catalog_ready(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.reply_pending(); }, 5000));
    const auto wait_reply = [&](int seen) {
        return QTest::qWaitFor([&] { return replies > seen && !link.reply_pending(); }, 10000);
    };
    // The link's view after a changed-only refresh.
    const auto refresh = [&] {
        const int seen = replies;
        link.request_catalog();
        EXPECT_TRUE(wait_reply(seen));
        QMap<QString, QString> shown;
        for (auto it = link.values().begin(); it != link.values().end(); ++it)
            shown.insert(it.key(), it.value() + QLatin1Char('|') +
                                       (link.forces().value(it.key()) ? "1" : "0"));
        return shown;
    };
    const auto read_text = [&] {
        const int seen = replies;
        text.clear();
        link.send(QStringLiteral("KIVO|ENGALL"), true);
        EXPECT_TRUE(wait_reply(seen));
        return text;
    };
    const auto command = [&](CommandOutcome sent) {
        ASSERT_EQ(sent, CommandOutcome::Sent);
        const size_t seen = echoes.size();
        ASSERT_TRUE(QTest::qWaitFor([&] { return echoes.size() > seen; }, 5000));
        EXPECT_TRUE(echoes.back().confirmed()) << echoes.back().text().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !link.reply_pending(); }, 5000));
    };
    refresh(); // the first one after the catalog's own may still be whole
    const int whole_before = link.whole_value_replies();
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"nothing", [] {}},
        {"write", [&] { command(link.write_tag(QStringLiteral("Setpoint"), QStringLiteral("-321"))); }},
        {"force", [&] { command(link.force_tag(QStringLiteral("M_Run"), QStringLiteral("1"))); }},
        {"force of an output",
         [&] { command(link.force_tag(QStringLiteral("Y_LED"), QStringLiteral("1"))); }},
        {"write of a forced tag",
         [&] { command(link.write_tag(QStringLiteral("Setpoint"), QStringLiteral("654"))); }},
        {"unforce", [&] {
             ASSERT_EQ(link.unforce_tag(QStringLiteral("M_Run")), CommandOutcome::Sent);
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return !link.forces().value(QStringLiteral("M_Run"), true); }, 5000));
             ASSERT_TRUE(QTest::qWaitFor([&] { return !link.reply_pending(); }, 5000));
         }},
        {"unforce of the output", [&] {
             ASSERT_EQ(link.unforce_tag(QStringLiteral("Y_LED")), CommandOutcome::Sent);
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return !link.forces().value(QStringLiteral("Y_LED"), true); }, 5000));
             ASSERT_TRUE(QTest::qWaitFor([&] { return !link.reply_pending(); }, 5000));
         }},
    };
    for (const auto& [what, change] : steps) {
        SCOPED_TRACE(what);
        change();
        const QMap<QString, QString> before = read_text();
        const int changed = link.changed_value_replies();
        const QMap<QString, QString> shown = refresh();
        EXPECT_EQ(link.changed_value_replies(), changed + 1);
        const QMap<QString, QString> after = read_text();
        ASSERT_FALSE(before.isEmpty());
        int compared = 0;
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (after.value(it.key()) != it.value())
                continue; // the logic changed it meanwhile
            ++compared;
            EXPECT_EQ(shown.value(it.key()), it.value()) << it.key().toStdString();
        }
        EXPECT_GT(compared, int(before.size()) / 2);
    }
    EXPECT_EQ(link.whole_value_replies(), whole_before);
    EXPECT_EQ(link.values().value(QStringLiteral("Setpoint")), QStringLiteral("654"));
    EXPECT_EQ(link.damaged_frames(), 0);
    link.disconnect_serial();
}

// A firmware with frames but without changed-only values (built with KIVO_HMI_CHANGES 0, as
// boards programmed before it): the link asks once, takes the refusal and refreshes with every
// value, which shows what the board holds.
TEST_F(OnlineVirtualBoard, AFirmwareWithoutChangedOnlyValuesGetsEveryValueEveryTime)
{
    const Project p = compiled();
    const QString folder = dir_->filePath(QStringLiteral("no_changes"));
    const QString ino = ArduinoCodeGenerator(p).export_sketch(folder);
    QFile file(ino);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    const QByteArray include = "#include \"KIVO_HMI_Arduino.h\"";
    ASSERT_TRUE(text.contains(include));
    text.replace(include, "#define KIVO_HMI_CHANGES 0\n" + include);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    const ArduinoCLI cli(QStringLiteral(KIVO_BINARY_DIR));
    const QString sketch = QFileInfo(ino).absolutePath();
    const ToolResult built = cli.compile_sketch(sketch, p.fqbn);
    ASSERT_EQ(built.code, 0) << built.text.toStdString();
    const ToolResult up = cli.upload_sketch(sketch, p.fqbn, board.port());
    ASSERT_EQ(up.code, 0) << up.text.toStdString();

    OnlineLink link;
    link.set_automatic_requests(false);
    int replies = 0;
    QObject::connect(&link, &OnlineLink::catalogReceived, [&] { ++replies; });
    std::vector<CommandEcho> echoes;
    QObject::connect(&link, &OnlineLink::commandEchoed,
                     [&](const CommandEcho& e) { echoes.push_back(e); });
    ASSERT_EQ(link.connect_serial(board.port(), 115200), ConnectError::None);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.frame_catalog_ready(); }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.reply_pending(); }, 5000));
    ASSERT_EQ(link.write_tag(QStringLiteral("Setpoint"), QStringLiteral("-77")),
              CommandOutcome::Sent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !echoes.empty() && !link.reply_pending(); }, 5000));
    EXPECT_TRUE(echoes[0].confirmed());
    for (int i = 0; i < 3; ++i) {
        const int seen = replies;
        link.request_catalog();
        ASSERT_TRUE(QTest::qWaitFor([&] { return replies > seen && !link.reply_pending(); },
                                    10000));
        EXPECT_EQ(link.values().value(QStringLiteral("Setpoint")), QStringLiteral("-77"));
    }
    EXPECT_TRUE(link.compact_frames());
    EXPECT_EQ(link.changed_value_replies() + link.whole_value_replies(), 0);
    EXPECT_EQ(link.damaged_frames(), 0);
    link.disconnect_serial();
}

// The studio's read-back against the real firmware: through frames the image comes as raw
// pieces (little more than its own size on the line), as text lines as hexadecimal; byte
// for byte the archive that was compiled either way.
TEST_F(OnlineVirtualBoard, ReadbackGoesAsRawPiecesWhenBothEndsHaveFrames)
{
    const ProjectArchive archive = project_archive(compiled());
    for (const bool frames : {true, false}) {
        SCOPED_TRACE(frames ? "frames" : "text");
        OnlineLink link;
        link.set_compact_frames(frames);
        int hex_lines = 0;
        QObject::connect(&link, &OnlineLink::lineReceived, [&](const QStringList& f) {
            hex_lines += f.value(1) == QLatin1String("PROJDATA");
        });
        QSignalSpy received(&link, &OnlineLink::projectArchiveReceived);
        QSignalSpy failed(&link, &OnlineLink::projectArchiveFailed);
        ASSERT_EQ(link.connect_serial(board_->port(), 115200), ConnectError::None);
        ASSERT_TRUE(QTest::qWaitFor([&] { return link.firmware_catalog_ready(); }, 10000));
        link.set_automatic_requests(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !link.reply_pending(); }, 5000));
        EXPECT_EQ(link.compact_frames(), frames);
        const qint64 before = link.bytes_received();
        ASSERT_TRUE(link.request_project_archive());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty() || !failed.isEmpty(); },
                                    20000));
        ASSERT_TRUE(failed.isEmpty()) << failed[0][0].toString().toStdString();
        EXPECT_EQ(received[0][0].toByteArray(), archive.json);
        const qint64 moved = link.bytes_received() - before;
        if (frames) {
            EXPECT_EQ(hex_lines, 0);
            EXPECT_LT(moved, archive.compressed.size() * 11 / 10) << moved;
        } else {
            EXPECT_GT(hex_lines, 0);
            EXPECT_GT(moved, archive.compressed.size() * 2) << moved;
        }
        link.disconnect_serial();
    }
}

} // namespace

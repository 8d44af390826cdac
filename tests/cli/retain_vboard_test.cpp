// Retentive values end to end: a project with retentive tags and a VAR RETAIN variable
// compiled and uploaded to a virtual Uno that keeps its EEPROM in a file, cut from its supply
// at chosen moments, and read back through the engineering link and the host's decoder.

#include "../support/virtual_board.h"
#include "cli_runner.h"
#include "core/model/project.h"
#include "core/retain/retain_layout.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace kivo;

namespace {

// The demo with Counter (DINT), Setpoint (INT) and Trim (SINT) retentive, and a block that counts
// the scans in a VAR RETAIN variable and shows the count in the tag Ticks.
Project retentive_project()
{
    Project p = Project::demo();
    p.name = QStringLiteral("RetainUno");
    p.retain_interval_s = 1;
    for (Variable& v : p.variables)
        if (v.name == QLatin1String("Counter") || v.name == QLatin1String("Setpoint"))
            v.retentive = true;
    Variable ticks = p.variables.back();
    ticks.name = QStringLiteral("Ticks");
    ticks.data_type = QStringLiteral("DINT");
    ticks.area = QStringLiteral("M");
    ticks.pin.clear();
    ticks.address.clear();
    ticks.initial = QStringLiteral("0");
    ticks.retentive = false;
    p.variables.push_back(ticks);
    // Kept in one byte, held in a wider variable: loading must sign-extend it.
    Variable trim = ticks;
    trim.name = QStringLiteral("Trim");
    trim.data_type = QStringLiteral("SINT");
    trim.retentive = true;
    p.variables.push_back(trim);
    STBlock tick;
    tick.name = QStringLiteral("Tick");
    tick.code = QStringLiteral("VAR RETAIN\n    Scans : DINT := 0;\nEND_VAR\n"
                               "Scans := Scans + 1;\nTicks := Scans;\n");
    p.st_blocks.push_back(tick);
    LadderRung call;
    call.name = QStringLiteral("Tick");
    LadderElement e;
    e.kind = QStringLiteral("CALL_ST");
    e.symbol = QStringLiteral("Tick");
    call.elements = {e};
    p.ladder.push_back(call);
    return p;
}

class RetainVirtualUno : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (VirtualBoardProcess::program().isEmpty())
            return;
        use_only_the_build_trees_arduino_cli();
        dir_ = std::make_unique<QTemporaryDir>();
        project_path_ = dir_->filePath(QStringLiteral("retain.kivoplc"));
        eeprom_path_ = dir_->filePath(QStringLiteral("uno.eeprom"));
        retentive_project().save(project_path_);
        // No bootloader wait: a power cut's delay then counts from the sketch's start.
        board_ = std::make_unique<VirtualBoardProcess>(
            QString(),
            QStringList{QStringLiteral("--eeprom"), eeprom_path_, QStringLiteral("--boot-ms"),
                        QStringLiteral("0"), QStringLiteral("--no-open-reset")});
        if (!board_->start()) {
            setup_error_ = board_->error();
            return;
        }
        setup_error_ = upload(project_path_);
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

    static QString upload(const QString& project)
    {
        const CliResult up = run_kivoplc(
            {QStringLiteral("upload"), project, QStringLiteral("--port"), board_->port()}, {},
            300000);
        return up.code == 0
                   ? QString()
                   : QStringLiteral("upload failed (%1): %2\n%3").arg(up.code).arg(up.out, up.err);
    }

    // The tags' values; what the command wrote to stderr goes to `err` when given.
    static std::map<QString, QString> online(QString* err = nullptr)
    {
        const CliResult r = run_kivoplc({QStringLiteral("online"), QStringLiteral("--json"),
                                         QStringLiteral("--port"), board_->port()});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        if (err)
            *err = r.err;
        std::map<QString, QString> out;
        for (const auto& t :
             QJsonDocument::fromJson(r.out.toUtf8()).object().value("tags").toArray())
            out[t.toObject().value("name").toString()] = t.toObject().value("value").toString();
        return out;
    }

    static void write(const char* tag, const char* value)
    {
        const CliResult w =
            run_kivoplc({QStringLiteral("write"), QString::fromLatin1(tag),
                         QString::fromLatin1(value), QStringLiteral("--port"), board_->port()});
        ASSERT_EQ(w.code, 0) << w.err.toStdString();
    }

    static QJsonObject info()
    {
        return QJsonDocument::fromJson(
                   board_->command(QStringLiteral("info")).value_or(QString()).toUtf8())
            .object();
    }

    // What the board's EEPROM file holds for a layout, decoded on the host.
    static retain::DecodedImage eeprom(const retain::RetainLayout& layout)
    {
        QFile f(eeprom_path_);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return retain::decode_image(layout, f.readAll());
    }

    // Waits until the EEPROM file's newest record holds `value` for `item`.
    static bool wait_stored(const retain::RetainLayout& layout, const QString& item,
                            const QString& value, int timeout_ms = 8000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            const retain::DecodedImage image = eeprom(layout);
            if (image.state == retain::ImageState::Loaded &&
                retain::decode_values(layout, image.data).value(item) == value)
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    static std::unique_ptr<QTemporaryDir> dir_;
    static std::unique_ptr<VirtualBoardProcess> board_;
    static QString project_path_;
    static QString eeprom_path_;
    static QString setup_error_;
};

std::unique_ptr<QTemporaryDir> RetainVirtualUno::dir_;
std::unique_ptr<VirtualBoardProcess> RetainVirtualUno::board_;
QString RetainVirtualUno::project_path_;
QString RetainVirtualUno::eeprom_path_;
QString RetainVirtualUno::setup_error_;

} // namespace

TEST_F(RetainVirtualUno, ACounterSurvivesAHundredPowerCutsDuringItsRecords)
{
    const retain::RetainLayout layout = retain::layout_of(retentive_project());
    ASSERT_EQ(layout.items.size(), 4u);
    write("Setpoint", "321");
    write("Counter", "1234");
    ASSERT_TRUE(wait_stored(layout, QStringLiteral("Counter"), QStringLiteral("1234")));
    ASSERT_TRUE(wait_stored(layout, QStringLiteral("Setpoint"), QStringLiteral("321")));

    // The first record of a start is due one interval (1 s) after it and takes a few ms to
    // write; the cuts sweep 12 ms around it, so many land while its bytes are being written.
    retain::DecodedImage before = eeprom(layout);
    qint64 scans_before =
        retain::decode_values(layout, before.data).value(QStringLiteral("Tick.Scans")).toLongLong();
    int torn = 0;
    for (int k = 0; k < 100; ++k) {
        const int us = 996000 + 120 * k + QRandomGenerator::global()->bounded(120);
        const std::optional<QString> reply =
            board_->command(QStringLiteral("reset --power %1").arg(us));
        ASSERT_TRUE(reply && reply->startsWith(QLatin1String("ok")))
            << reply.value_or("none").toStdString();
        if (reply->contains(QLatin1String("cut an EEPROM write")))
            ++torn;
        const retain::DecodedImage after = eeprom(layout);
        ASSERT_EQ(after.state, retain::ImageState::Loaded) << "cut " << k << " at " << us << " us";
        const QHash<QString, QString> values = retain::decode_values(layout, after.data);
        EXPECT_EQ(values.value(QStringLiteral("Counter")), QStringLiteral("1234")) << "cut " << k;
        EXPECT_EQ(values.value(QStringLiteral("Setpoint")), QStringLiteral("321")) << "cut " << k;
        // The newest record is the one just written or, when the cut tore it, the one before.
        EXPECT_TRUE(after.sequence == before.sequence || after.sequence == before.sequence + 1)
            << "cut " << k << ": sequence " << before.sequence << " -> " << after.sequence;
        const qint64 scans = values.value(QStringLiteral("Tick.Scans")).toLongLong();
        EXPECT_GE(scans, scans_before) << "cut " << k;
        before = after;
        scans_before = scans;
    }
    EXPECT_GE(torn, 10) << "too few cuts landed inside a record's write";

    // The firmware started from the record the decoder reads.
    const std::map<QString, QString> now = online();
    EXPECT_EQ(now.at(QStringLiteral("Counter")), QStringLiteral("1234"));
    EXPECT_GE(now.at(QStringLiteral("Ticks")).toLongLong(), scans_before);

    // kivoplc reads the same image the same way.
    const CliResult r =
        run_kivoplc({QStringLiteral("retain-info"), project_path_, QStringLiteral("--json"),
                     QStringLiteral("--eeprom"), eeprom_path_});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject ee =
        QJsonDocument::fromJson(r.out.toUtf8()).object().value("eeprom").toObject();
    EXPECT_EQ(ee.value("state").toString(), QStringLiteral("loaded"));
    EXPECT_EQ(ee.value("values").toObject().value("Counter").toString(), QStringLiteral("1234"));
}

TEST_F(RetainVirtualUno, ASetPointWrittenOnlineSurvivesACutAndAnUploadOfTheSameProject)
{
    const retain::RetainLayout layout = retain::layout_of(retentive_project());
    write("Setpoint", "-777");
    write("Counter", "99000");
    write("Trim", "-5");
    ASSERT_TRUE(wait_stored(layout, QStringLiteral("Trim"), QStringLiteral("-5")));
    ASSERT_TRUE(wait_stored(layout, QStringLiteral("Setpoint"), QStringLiteral("-777")));
    ASSERT_TRUE(wait_stored(layout, QStringLiteral("Counter"), QStringLiteral("99000")));
    const int starts = info().value("starts").toInt();
    ASSERT_TRUE(board_->command(QStringLiteral("reset --power 0")).has_value());
    EXPECT_GT(info().value("starts").toInt(), starts);
    std::map<QString, QString> now = online();
    EXPECT_EQ(now.at(QStringLiteral("Setpoint")), QStringLiteral("-777"));
    EXPECT_EQ(now.at(QStringLiteral("Counter")), QStringLiteral("99000"));
    EXPECT_EQ(now.at(QStringLiteral("Trim")), QStringLiteral("-5"));

    ASSERT_EQ(upload(project_path_), QString());
    now = online();
    EXPECT_EQ(now.at(QStringLiteral("Setpoint")), QStringLiteral("-777"));
    EXPECT_EQ(now.at(QStringLiteral("Counter")), QStringLiteral("99000"));
}

TEST_F(RetainVirtualUno, AnotherRetentiveSetStartsFromTheInitialValues)
{
    const retain::RetainLayout layout = retain::layout_of(retentive_project());
    write("Setpoint", "555");
    ASSERT_TRUE(wait_stored(layout, QStringLiteral("Setpoint"), QStringLiteral("555")));

    // Setpoint's type changes: the old records are another layout's, never read as this one.
    Project changed = retentive_project();
    for (Variable& v : changed.variables)
        if (v.name == QLatin1String("Setpoint"))
            v.data_type = QStringLiteral("DINT");
    const QString path = dir_->filePath(QStringLiteral("changed.kivoplc"));
    changed.save(path);
    ASSERT_EQ(upload(path), QString());
    QString note;
    std::map<QString, QString> now = online(&note);
    // Said once, to the first client after the start.
    EXPECT_TRUE(note.contains(QStringLiteral("initial retentive values (layout)")))
        << note.toStdString();
    online(&note);
    EXPECT_FALSE(note.contains(QStringLiteral("retentive"))) << note.toStdString();
    EXPECT_EQ(now.at(QStringLiteral("Setpoint")), QStringLiteral("100"));
    EXPECT_EQ(now.at(QStringLiteral("Counter")), QStringLiteral("0"));
    EXPECT_LT(now.at(QStringLiteral("Ticks")).toLongLong(), 1000);

    // The new layout keeps its own values from then on.
    const retain::RetainLayout new_layout = retain::layout_of(changed);
    ASSERT_NE(new_layout.hash, layout.hash);
    write("Setpoint", "70000");
    ASSERT_TRUE(wait_stored(new_layout, QStringLiteral("Setpoint"), QStringLiteral("70000")));
    ASSERT_TRUE(board_->command(QStringLiteral("reset --power 0")).has_value());
    EXPECT_EQ(online().at(QStringLiteral("Setpoint")), QStringLiteral("70000"));
    ASSERT_EQ(upload(project_path_), QString()); // the other tests' project again
}

TEST_F(RetainVirtualUno, AValueChangingEveryScanWritesOnceAnIntervalAtMost)
{
    const retain::RetainLayout layout = retain::layout_of(retentive_project());
    const auto cell_writes = [] {
        std::map<int, qint64> out;
        for (const auto& c : info().value("eeprom_cell_writes").toArray())
            out[c.toArray().at(0).toInt()] = c.toArray().at(1).toInteger();
        return out;
    };
    // Records are counted by the writes of their sequence's low byte, which every record
    // changes (the slot held a sequence `slots` lower).
    ASSERT_NE(layout.slots % 256, 0);
    const auto records = [&](const std::map<int, qint64>& writes) {
        qint64 n = 0;
        for (int s = 0; s < layout.slots; ++s) {
            const auto it = writes.find(s * layout.record_size + 4);
            n += it == writes.end() ? 0 : it->second;
        }
        return n;
    };
    ASSERT_TRUE(board_->command(QStringLiteral("reset --power 0")).has_value());
    const std::map<int, qint64> first = cell_writes();
    const qint64 start = records(first);
    // Lives of 10 s of simulated time each, run as fast as the simulator goes; Scans changes
    // on every scan. Five minutes here, a simulated hour in make soak (KIVO_RETAIN_LIVES=360).
    const int LIVES = qEnvironmentVariableIntValue("KIVO_RETAIN_LIVES") > 0
                          ? qEnvironmentVariableIntValue("KIVO_RETAIN_LIVES")
                          : 30;
    constexpr qint64 LIFE_MS = 10000;
    for (int i = 0; i < LIVES; ++i)
        ASSERT_TRUE(board_->command(QStringLiteral("reset --power %1").arg(LIFE_MS * 1000), 60000)
                        .has_value());
    const std::map<int, qint64> writes = cell_writes();
    const qint64 written = records(writes) - start;
    const qint64 allowed = LIVES * (LIFE_MS / (1000 * layout.interval_s));
    EXPECT_LE(written, allowed);
    EXPECT_GE(written, allowed - 2 * LIVES) << "the store wrote too few records";
    // The ring spreads them: no cell is written more often than once per lap of the ring.
    qint64 most = 0;
    for (const auto& [address, n] : writes) {
        const auto was = first.find(address);
        most = std::max(most, n - (was == first.end() ? 0 : was->second));
    }
    EXPECT_LE(most, written / layout.slots + 1);
}

TEST_F(RetainVirtualUno, AWarmRestartKeepsTheRetentiveValuesAndAColdOneClearsThem)
{
    const auto restart = [](const char* kind) {
        return run_kivoplc({QStringLiteral("restart"), QString::fromLatin1(kind),
                            QStringLiteral("--yes"), QStringLiteral("--port"), board_->port()},
                           {}, 30000);
    };
    write("Setpoint", "321");
    CliResult r = restart("--warm");
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("KIVO|RESTARTACK|WARM"))) << r.out.toStdString();
    std::map<QString, QString> now = online();
    EXPECT_EQ(now.at(QStringLiteral("Setpoint")), QStringLiteral("321"));

    r = restart("--cold");
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("initial retentive values (cold)")))
        << r.err.toStdString();
    now = online();
    EXPECT_EQ(now.at(QStringLiteral("Setpoint")), QStringLiteral("100"));
    EXPECT_EQ(now.at(QStringLiteral("Counter")), QStringLiteral("0"));
    // Cleared for good, not only for this start: a power cut brings back no old record.
    ASSERT_TRUE(board_->command(QStringLiteral("reset --power 0")).has_value());
    EXPECT_EQ(online().at(QStringLiteral("Setpoint")), QStringLiteral("100"));

    // Without a confirmation nothing is sent.
    const CliResult refused = run_kivoplc(
        {QStringLiteral("restart"), QStringLiteral("--cold"), QStringLiteral("--port"),
         board_->port()});
    EXPECT_NE(refused.code, 0);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--yes"))) << refused.err.toStdString();
}

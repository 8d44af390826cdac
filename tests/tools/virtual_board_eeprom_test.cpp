// The virtual board's EEPROM: kept in a file across power cuts, uploads and restarts of the
// board program, cut writes, and the write count per cell, with a hand-written sketch that
// keeps a counter in the retentive record format through avr-libc's eeprom_update_block.

#include "tests/support/virtual_board.h"
#include "tests/tools/tools_fixture.h"

#include "core/retain/retain_layout.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSerialPort>

using namespace kivo;

namespace {

retain::RetainLayout counter_layout()
{
    Project p;
    Variable v;
    v.name = QStringLiteral("Counter");
    v.data_type = QStringLiteral("DINT");
    v.retentive = true;
    p.variables = {v};
    return retain::layout_of(p);
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Boot
{
    QString state;
    qint64 value = -1;
    qint64 sequence = -1;
};

class VirtualBoardEeprom : public ToolsTest
{
protected:
    // The fixture sketch with the layout hash and the write interval in front, built for the
    // Uno; returns the image.
    QString build(unsigned long interval_ms, std::uint32_t hash)
    {
        QDir(temp_path(QStringLiteral("sketches/KivoRetain"))).removeRecursively();
        const QString folder = sketch(QStringLiteral("KivoRetain"));
        const QString ino = QDir(folder).filePath(QStringLiteral("KivoRetain.ino"));
        const QByteArray body = read_file(ino);
        QFile f(ino);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("#define RETAIN_HASH 0x%1UL\n#define RETAIN_INTERVAL_MS %2UL\n")
                    .arg(hash, 8, 16, QLatin1Char('0'))
                    .arg(interval_ms)
                    .toLatin1() +
                body);
        f.close();
        const ToolResult r = cli.compile_sketch(folder, QStringLiteral("arduino:avr:uno"));
        EXPECT_EQ(r.code, 0) << r.text.toStdString();
        return folder + QStringLiteral("/build/arduino.avr.uno/KivoRetain.ino.elf");
    }

    static bool open(QSerialPort& port, const VirtualBoardProcess& board)
    {
        port.setPortName(board.port());
        port.setBaudRate(115200);
        return port.open(QIODevice::ReadWrite);
    }

    // The next "BOOT state value sequence" line.
    static Boot next_boot(QSerialPort& port, int timeout_ms = 5000)
    {
        static const QRegularExpression re(QStringLiteral("^BOOT (\\w+) (-?\\d+) (\\d+)$"));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            if (port.canReadLine()) {
                const auto m = re.match(QString::fromLatin1(port.readLine()).trimmed());
                if (m.hasMatch())
                    return {m.captured(1), m.captured(2).toLongLong(), m.captured(3).toLongLong()};
                continue;
            }
            port.waitForReadyRead(20);
        }
        return {};
    }

    static QJsonObject info(const VirtualBoardProcess& board)
    {
        return QJsonDocument::fromJson(
                   board.command(QStringLiteral("info")).value_or(QString()).toUtf8())
            .object();
    }

    QString eeprom_file() const { return temp_path(QStringLiteral("board.eeprom")); }
    QStringList board_args() const
    {
        return {QStringLiteral("--eeprom"), eeprom_file(), QStringLiteral("--boot-ms"),
                QStringLiteral("0"), QStringLiteral("--no-open-reset")};
    }
};

} // namespace

TEST_F(VirtualBoardEeprom, CounterSurvivesPowerCutsUploadsAndRestarts)
{
    const retain::RetainLayout layout = counter_layout();
    ASSERT_EQ(layout.record_size, 14);
    const QString image = build(0, layout.hash);

    VirtualBoardProcess board({}, board_args());
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    QSerialPort port;
    ASSERT_TRUE(open(port, board)) << port.errorString().toStdString();
    ASSERT_TRUE(board.load(image));
    EXPECT_EQ(next_boot(port).state, QStringLiteral("empty"));
    EXPECT_FALSE(QFile::exists(eeprom_file())); // nothing written yet

    // Count with a record written as fast as the EEPROM takes them, and cut the power at
    // random moments: the firmware always finds the newest whole record, which is what the
    // host's decoder reads in the saved file too.
    ASSERT_EQ(board.command(QStringLiteral("pin 2 low")), QStringLiteral("ok"));
    qint64 last_value = 0, last_sequence = 0;
    int cut_writes = 0;
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        const auto reply = board.command(QStringLiteral("reset --power"));
        ASSERT_TRUE(reply && reply->startsWith(QLatin1String("ok")))
            << reply.value_or("none").toStdString();
        cut_writes += reply->startsWith(QLatin1String("ok cut an EEPROM write")) ? 1 : 0;
        const Boot boot = next_boot(port);
        const retain::DecodedImage file = retain::decode_image(layout, read_file(eeprom_file()));
        if (boot.state == QLatin1String("empty")) { // cut before the first record
            EXPECT_EQ(last_sequence, 0);
            EXPECT_EQ(file.state, retain::ImageState::Empty);
            continue;
        }
        ASSERT_EQ(boot.state, QStringLiteral("loaded"));
        EXPECT_GE(boot.value, last_value);
        EXPECT_GE(boot.sequence, last_sequence);
        ASSERT_EQ(file.state, retain::ImageState::Loaded);
        EXPECT_EQ(file.sequence, static_cast<std::uint32_t>(boot.sequence));
        EXPECT_EQ(retain::decode_values(layout, file.data).value(QStringLiteral("Counter")),
                  QString::number(boot.value));
        last_value = boot.value;
        last_sequence = boot.sequence;
    }
    EXPECT_GT(last_sequence, 20);
    EXPECT_GT(cut_writes, 10); // most cuts land in a write: that is the case that matters

    // Held still, an upload of the same image and a restart of kivo-vboard keep the value.
    ASSERT_EQ(board.command(QStringLiteral("pin 2 high")), QStringLiteral("ok"));
    ASSERT_TRUE(board.command(QStringLiteral("reset --power 0")).has_value());
    const Boot held = next_boot(port);
    ASSERT_EQ(held.state, QStringLiteral("loaded"));
    ASSERT_TRUE(board.load(image));
    const Boot uploaded = next_boot(port);
    EXPECT_EQ(uploaded.state, QStringLiteral("loaded"));
    EXPECT_EQ(uploaded.value, held.value);
    port.close();
    board.stop();

    VirtualBoardProcess again(board.name(), board_args());
    ASSERT_TRUE(again.start()) << again.error().toStdString();
    QSerialPort port2;
    ASSERT_TRUE(open(port2, again));
    ASSERT_TRUE(again.load(image));
    const Boot restarted = next_boot(port2);
    EXPECT_EQ(restarted.state, QStringLiteral("loaded"));
    EXPECT_EQ(restarted.value, held.value);

    // Firmware of another layout finds records, none of its own.
    ASSERT_TRUE(again.load(build(0, layout.hash ^ 1)));
    EXPECT_EQ(next_boot(port2).state, QStringLiteral("layout"));
}

TEST_F(VirtualBoardEeprom, InfoCountsWritesPerCellAndTheIntervalBoundsThem)
{
    const retain::RetainLayout layout = counter_layout();
    const QString image = build(100, layout.hash);
    VirtualBoardProcess board({}, board_args());
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    QSerialPort port;
    ASSERT_TRUE(open(port, board));
    ASSERT_EQ(board.command(QStringLiteral("pin 2 low")), QStringLiteral("ok"));
    ASSERT_TRUE(board.load(image));
    ASSERT_EQ(next_boot(port).state, QStringLiteral("empty"));

    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < 2500)
        port.waitForReadyRead(50);
    ASSERT_EQ(board.command(QStringLiteral("pin 2 high")), QStringLiteral("ok"));
    wall.restart();
    while (wall.elapsed() < 400) // the last change is written within one interval
        port.waitForReadyRead(50);
    const QJsonObject i = info(board);
    const double uptime_ms = i.value(QStringLiteral("uptime_ms")).toDouble();
    EXPECT_EQ(i.value(QStringLiteral("eeprom_size")).toInt(), 1024);
    EXPECT_EQ(i.value(QStringLiteral("eeprom_file")).toString(), eeprom_file());

    // At most one record per 100 ms, and a record writes only the bytes that changed.
    const int records_bound = static_cast<int>(uptime_ms / 100.0) + 1;
    const qint64 total = static_cast<qint64>(i.value(QStringLiteral("eeprom_writes")).toDouble());
    EXPECT_GT(total, 0);
    EXPECT_LE(total, static_cast<qint64>(records_bound) * layout.record_size);
    qint64 sum = 0;
    int records = 0;
    for (const QJsonValue& cell : i.value(QStringLiteral("eeprom_cell_writes")).toArray()) {
        const int address = cell.toArray().at(0).toInt();
        const int writes = cell.toArray().at(1).toInt();
        sum += writes;
        // The ring has 73 slots: no cell is written twice in 2.5 s, the hash once per slot.
        EXPECT_EQ(writes, 1) << address;
        // Sequence byte 0 changes with every record: one per slot written.
        records += address % layout.record_size == 4 ? 1 : 0;
    }
    EXPECT_EQ(sum, total);
    EXPECT_GE(records, 10);
    EXPECT_LE(records, records_bound);
    EXPECT_EQ(i.value(QStringLiteral("eeprom_max_cell_writes")).toInt(), 1);

    // The record the board last wrote is in the file once the board stops.
    board.stop();
    const retain::DecodedImage file = retain::decode_image(layout, read_file(eeprom_file()));
    ASSERT_EQ(file.state, retain::ImageState::Loaded);
    EXPECT_EQ(static_cast<int>(file.sequence), records);
    EXPECT_EQ(file.good_records, records);
}

TEST_F(VirtualBoardEeprom, BadPowerCutsAndUnreadableFilesAreRefused)
{
    VirtualBoardProcess board({}, board_args());
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    for (const char* bad : {"reset --power soon", "reset --power -1", "reset --power 20000000",
                            "reset --power 5 6", "reset --cold"})
        EXPECT_TRUE(board.command(QString::fromLatin1(bad))
                        .value_or(QString())
                        .startsWith(QStringLiteral("error:")))
            << bad;
    // Without firmware a power cut finds nothing to cut, and no file is written.
    EXPECT_EQ(board.command(QStringLiteral("reset --power 100")), QStringLiteral("ok"));
    EXPECT_FALSE(QFile::exists(eeprom_file()));
    board.stop();

    // A folder where the EEPROM file belongs: the board does not start on it.
    ASSERT_TRUE(QDir().mkpath(eeprom_file()));
    VirtualBoardProcess blocked({}, board_args());
    EXPECT_FALSE(blocked.start(5000));
}

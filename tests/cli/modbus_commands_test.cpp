/*
 * Checks the modbus-map command, which prints a project's Modbus map as CSV or writes it to a file
 * when given a second path. The tests save a variant of Project::demo, run the command on it and
 * compare the result with what the modbus functions return in-process, or with the error expected
 * for a map that cannot be used.
 */
#include "cli_runner.h"

#include "core/modbus/modbus_map.h"
#include "core/model/project.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;

TEST(CliModbusMap, WritesTheMapAsCsvToAFileOrStdout)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project p = Project::demo();
    p.modbus.enabled = true;
    const QString in = dir.filePath(QStringLiteral("in.kivoplc"));
    p.save(in);
    // Built by the library itself, so the test ties the command to to_csv and map_of, not to a
    // fixed table.
    const QByteArray expected = modbus::to_csv(modbus::map_of(p));
    // Guards against an empty or trivial map, which would make the comparisons below meaningless.
    ASSERT_TRUE(expected.contains("Counter,holding_register,"));

    const CliResult to_stdout = run_kivoplc({QStringLiteral("modbus-map"), in});
    ASSERT_EQ(to_stdout.code, 0) << to_stdout.err.toStdString();
    EXPECT_EQ(to_stdout.out.toUtf8(), expected);
    EXPECT_TRUE(to_stdout.err.isEmpty()) << to_stdout.err.toStdString();

    const QString csv = dir.filePath(QStringLiteral("map.csv"));
    const CliResult to_file = run_kivoplc({QStringLiteral("modbus-map"), in, csv});
    ASSERT_EQ(to_file.code, 0) << to_file.err.toStdString();
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), expected);

    // Disabled: the map still comes, with a word on stderr.
    p.modbus.enabled = false;
    // expected is not rebuilt, so the map must come out byte for byte the same as when enabled.
    p.save(in);
    const CliResult disabled = run_kivoplc({QStringLiteral("modbus-map"), in});
    EXPECT_EQ(disabled.code, 0);
    EXPECT_EQ(disabled.out.toUtf8(), expected);
    EXPECT_TRUE(disabled.err.contains(QStringLiteral("disabled")));
}

TEST(CliModbusMap, AMapWithClashesWritesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project p = Project::demo();
    // Two variables pinned to the same address make the clash.
    for (Variable& v : p.variables)
        if (v.name == QLatin1String("Counter") || v.name == QLatin1String("Setpoint"))
            v.modbus_address = 4;
    const QString in = dir.filePath(QStringLiteral("in.kivoplc"));
    p.save(in);
    const QString csv = dir.filePath(QStringLiteral("map.csv"));
    const CliResult r = run_kivoplc({QStringLiteral("modbus-map"), in, csv});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Counter y Setpoint comparten la dirección 4")))
        << r.err.toStdString();
    // The map is refused before the CSV file is created.
    EXPECT_FALSE(QFile::exists(csv));

    const CliResult missing =
        run_kivoplc({QStringLiteral("modbus-map"), dir.filePath(QStringLiteral("none.kivoplc"))});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err.count(QLatin1Char('\n')), 1) << missing.err.toStdString();
}

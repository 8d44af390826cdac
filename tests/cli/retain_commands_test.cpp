/*
 * Checks the retain-info command against a demo project with two retentive tags. The expected text
 * comes partly from literals and partly from the retain library, whose layout_of result also
 * builds the EEPROM image that the command must read back. The first test follows that image
 * through text output, JSON output and a changed layout; the second covers a refused tag, a short
 * life, a project with nothing to keep and bad arguments.
 */
#include "cli_runner.h"

#include "core/model/json.h"
#include "core/model/project.h"
#include "core/retain/retain_layout.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

// The tags are picked by position, so the order of variables in Project::demo() matters: the tests
// expect Counter and Setpoint by name.
Project kept_demo()
{
    Project p = Project::demo();
    p.variables[4].retentive = true; // Counter, DINT
    p.variables[5].retentive = true; // Setpoint, INT
    p.retain_interval_s = 60;
    return p;
}

// A failed ASSERT_TRUE returns from this helper only and the calling test goes on. The file is
// closed when f goes out of scope, so the bytes are on disk before a command reads them.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(CliRetain, LayoutLifeAndAnEepromImage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in.kivoplc"));
    const Project project = kept_demo();
    project.save(in);
    const retain::RetainLayout layout = retain::layout_of(project);

    const CliResult r = run_kivoplc({QStringLiteral("retain-info"), in});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The 6 data bytes are a DINT of 4 plus an INT of 2; the record adds 10 more. The hash is
    // printed as eight hex digits, padded with zeros.
    EXPECT_TRUE(r.out.contains(QStringLiteral("registro de 16 bytes (6 de datos), disposición "
                                              "0x%1")
                                   .arg(layout.hash, 8, 16, QLatin1Char('0'))))
        << r.out.toStdString();
    // Each row is offset, size, type and name, split by tabs: Setpoint starts at 4, right behind
    // Counter's four bytes.
    EXPECT_TRUE(r.out.contains(QStringLiteral("0\t4\tDINT\tCounter\n4\t2\tINT\tSetpoint\n")));
    // 1024 bytes of EEPROM divided by 16 per record gives the 64 slots.
    EXPECT_TRUE(r.out.contains(QStringLiteral("64 registros en anillo, una escritura como mucho "
                                              "cada 60 s")));
    EXPECT_TRUE(r.out.contains(retain::life_text(layout) + QLatin1Char('\n')));
    EXPECT_FALSE(r.out.contains(QStringLiteral("[AVISO]")));

    // An image as the board leaves it: an older record, the newest one, a half-written one.
    QByteArray eeprom(1024, '\xFF');
    // Setpoint stays 250 in every record, so Counter alone tells which record was loaded.
    const auto record = [&](std::uint32_t seq, const char* counter) {
        return retain::encode_record(
            layout, seq,
            retain::encode_values(layout, {{"Counter", counter}, {"Setpoint", "250"}}));
    };
    eeprom.replace(0, layout.record_size, record(41, "1233"));
    eeprom.replace(layout.record_size, layout.record_size, record(42, "1234"));
    // Record 43 has the highest sequence but its last byte is inverted, so it no longer matches
    // what encode_record made. The command must pass over it and load record 42 from slot 1, with
    // Counter 1234 and not 1235.
    QByteArray torn = record(43, "1235");
    torn[layout.record_size - 1] = static_cast<char>(torn[layout.record_size - 1] ^ 0xFF);
    eeprom.replace(2 * layout.record_size, layout.record_size, torn);
    const QString image = dir.filePath(QStringLiteral("board.eeprom"));
    write_file(image, eeprom);
    const CliResult e =
        run_kivoplc({QStringLiteral("retain-info"), in, QStringLiteral("--eeprom"), image});
    ASSERT_EQ(e.code, 0) << e.err.toStdString();
    EXPECT_TRUE(e.out.contains(QStringLiteral("EEPROM: registro 42 en el slot 1; al arrancar se "
                                              "cargan:\n  Counter = 1234\n  Setpoint = 250\n")))
        << e.out.toStdString();

    const CliResult j = run_kivoplc({QStringLiteral("retain-info"), in, QStringLiteral("--json"),
                                     QStringLiteral("--eeprom"), image});
    ASSERT_EQ(j.code, 0) << j.err.toStdString();
    const JsonValue root = parse_json(j.out.toUtf8());
    const JsonObject& o = root.as_object();
    EXPECT_EQ(o.value(QStringLiteral("record_size")).as_int(), 16);
    EXPECT_EQ(o.value(QStringLiteral("slots")).as_int(), 64);
    EXPECT_EQ(o.value(QStringLiteral("items")).as_array().size(), 2u);
    const JsonObject& ee = o.value(QStringLiteral("eeprom")).as_object();
    EXPECT_EQ(ee.value(QStringLiteral("state")).as_string(), QStringLiteral("loaded"));
    EXPECT_EQ(ee.value(QStringLiteral("sequence")).as_int(), 42);
    EXPECT_EQ(
        ee.value(QStringLiteral("values")).as_object().value(QStringLiteral("Counter")).as_string(),
        QStringLiteral("1234"));

    // After a change of the layout the same image holds nothing for the project.
    Project changed = project;
    // Setpoint grows from 2 to 4 bytes, so the data takes 8 bytes instead of 6 and the records in
    // the image no longer fit the project. That is reported as a normal result with exit code 0,
    // and the initial values apply.
    changed.variables[5].data_type = QStringLiteral("DINT");
    changed.save(in);
    const CliResult c =
        run_kivoplc({QStringLiteral("retain-info"), in, QStringLiteral("--eeprom"), image});
    ASSERT_EQ(c.code, 0) << c.err.toStdString();
    EXPECT_TRUE(c.out.contains(QStringLiteral("EEPROM: ningún registro válido (layout); al "
                                              "arrancar se usan los valores iniciales.")));
}

TEST(CliRetain, RefusedSetsShortLifeAndBadArguments)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in.kivoplc"));
    Project p = kept_demo();
    // Writes may now come every 5 s instead of every 60 s, up to twelve times as often, which
    // brings the estimated life under the 5-year warning limit.
    p.retain_interval_s = 5;
    p.variables[0].retentive = true; // X_Start, an input
    p.save(in);
    const CliResult r = run_kivoplc({QStringLiteral("retain-info"), in});
    EXPECT_EQ(r.code, 1);
    // The refusal and the warning both go to standard output, unlike the argument errors below,
    // and the exit code is still 1.
    EXPECT_TRUE(r.out.contains(QStringLiteral("[ERROR] X_Start: un tag de área I no puede ser "
                                              "retentivo")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("[AVISO] Vida estimada de la EEPROM: ≈ 1,0 años: "
                                              "menos de 5 años")))
        << r.out.toStdString();
    // Table rows end in a tab and the tag's name, so this shows that the refused tag got no place
    // in the record.
    EXPECT_FALSE(r.out.contains(QStringLiteral("\tX_Start")));

    // Overwrites the same path with the plain demo, which keeps nothing: that is a success with
    // one exact line, not an error.
    Project::demo().save(in);
    const CliResult none = run_kivoplc({QStringLiteral("retain-info"), in});
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out, QStringLiteral("Sin valores retentivos: la EEPROM no se usa.\n"));

    struct Case
    {
        QStringList args;
        const char* error;
    };
    // The two cases with missing files pin only the command's prefix, leaving the reason after it
    // open. In the third, --eeprom comes last and has no value to take.
    const std::vector<Case> cases = {
        {{}, "retain-info: expected one project file"},
        {{in, QStringLiteral("--fast")}, "retain-info: unknown option '--fast'"},
        {{in, QStringLiteral("--eeprom")}, "retain-info: --eeprom needs a file"},
        {{in, QStringLiteral("--eeprom"), dir.filePath(QStringLiteral("none.eeprom"))},
         "retain-info: "},
        {{dir.filePath(QStringLiteral("missing.kivoplc"))}, "retain-info: "},
    };
    for (const Case& c : cases) {
        const CliResult bad = run_kivoplc(QStringList{QStringLiteral("retain-info")} + c.args);
        EXPECT_EQ(bad.code, 1) << c.error;
        EXPECT_TRUE(bad.err.startsWith(QStringLiteral("kivoplc: ") + QString::fromUtf8(c.error)))
            << bad.err.toStdString();
    }
}

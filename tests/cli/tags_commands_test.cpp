#include "../core/codegen/codegen_fixtures.h"
#include "cli_runner.h"

#include "core/model/json.h"
#include "core/model/project.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;
using kivo::test::element;

namespace {

Project logic_project()
{
    Project p = Project::blank();
    p.variables.clear();
    Variable start;
    start.name = QStringLiteral("Start");
    start.address = QStringLiteral("%I0.1");
    p.variables.push_back(start);
    LadderRung first;
    first.name = QStringLiteral("Network 1");
    first.elements = {element("CONTACT", "%I0.1"), element("CONTACT", "%I0.0"),
                      element("SET", "Q_Lamp")};
    LadderRung second;
    second.name = QStringLiteral("Network 2");
    second.elements = {element("CONTACT", "Pump.Speed"), element("RESET", "Q_Lamp"),
                       element("TON", "T1", "Delay_ms")};
    p.ladder = {first, second};
    return p;
}

const JsonValue& field(const JsonValue& object, const char* key)
{
    return object.as_object().value(QString::fromLatin1(key));
}

} // namespace

TEST(CliTags, SyncPrintsCreatedTagsAndReviewMessages)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in.kivoplc"));
    const QString out = dir.filePath(QStringLiteral("out.kivoplc"));
    logic_project().save(in);
    const QByteArray original = read_bytes(in);

    // Without OUT nothing is written.
    const CliResult dry = run_kivoplc({QStringLiteral("sync"), in});
    ASSERT_EQ(dry.code, 0) << dry.err.toStdString();
    EXPECT_EQ(read_bytes(in), original);

    const CliResult r = run_kivoplc({QStringLiteral("sync"), in, out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, dry.out);
    EXPECT_TRUE(r.err.isEmpty());
    EXPECT_EQ(
        r.out.split(QLatin1Char('\n')),
        (QStringList{"[TAG SYNC] Nuevos tags enganchados desde la lógica: Q_Lamp, Delay_ms",
                     "[TAG SYNC / REVISAR] OB1/Network 1: dirección absoluta %I0.0 no tiene tag "
                     "simbólico asociado",
                     "[TAG SYNC / REVISAR] OB1/Network 2: operando compuesto Pump.Speed requiere "
                     "declaración explícita",
                     ""}));
    const Project synced = Project::load(out);
    ASSERT_EQ(synced.variables.size(), 3u);
    EXPECT_EQ(synced.variables[1].name, QStringLiteral("Q_Lamp"));
    EXPECT_EQ(synced.variables[1].area, QStringLiteral("Q"));
    EXPECT_TRUE(synced.variables[1].auto_created);
    EXPECT_EQ(synced.variables[1].logic_usage,
              QStringLiteral("OB1/Network 1 [W]; OB1/Network 2 [W]"));
    EXPECT_EQ(synced.variables[2].data_type, QStringLiteral("DINT"));

    // A second run over the result finds nothing new.
    const CliResult again = run_kivoplc({QStringLiteral("sync"), out});
    EXPECT_FALSE(again.out.contains(QStringLiteral("[TAG SYNC] ")));
}

TEST(CliTags, XrefListsFiltersAndSummarises)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in.kivoplc"));
    logic_project().save(in);

    // Every listing counts the whole index and its one destructive write (Q_Lamp).
    const struct
    {
        QStringList options;
        int rows;
    } cases[] = {
        {{}, 7},
        {{"--writes"}, 2},
        {{"--multiple"}, 2},
        {{"--filter", " network 2 "}, 4},
        {{"--filter=%i0"}, 2},
    };
    for (const auto& c : cases) {
        const CliResult r = run_kivoplc(QStringList{QStringLiteral("xref"), in} + c.options);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        QStringList lines = r.out.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.takeLast(), QString());
        EXPECT_EQ(lines.takeFirst(),
                  QStringLiteral(
                      "Símbolo\tAcceso\tBloque / rutina\tNetwork / línea\tInstrucción\tDetalle"));
        EXPECT_EQ(lines.takeLast(),
                  QStringLiteral("7 referencias totales · 1 símbolo(s) con múltiples escrituras · "
                                 "mostrando %1")
                      .arg(c.rows));
        EXPECT_EQ(lines.size(), c.rows) << c.options.join(' ').toStdString();
    }
    const CliResult table = run_kivoplc({QStringLiteral("xref"), in});
    EXPECT_TRUE(table.out.contains(
        QStringLiteral("Start\tR\tOB1 [LAD]\tNetwork 1\tCONTACT\tCONTACT #1 [%I0.1]\n")));
    EXPECT_TRUE(table.out.contains(QStringLiteral("Delay_ms\tR\tOB1 [LAD]\tNetwork 2\tTON\tPT\n")));

    const CliResult json = run_kivoplc(
        {QStringLiteral("xref"), in, QStringLiteral("--json"), QStringLiteral("--writes")});
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    const JsonValue root = parse_json(json.out.toUtf8());
    const JsonArray& refs = field(root, "references").as_array();
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(field(refs[1], "detail").as_string(), QStringLiteral("RESET #2"));
    EXPECT_EQ(field(refs[1], "network").as_string(), QStringLiteral("Network 2"));
    EXPECT_EQ(field(root, "total").as_int(), 7);
    EXPECT_EQ(field(root, "shown").as_int(), 2);
    EXPECT_EQ(field(root, "multiple_writes").as_array().size(), 1u);
}

TEST(CliTags, BadInputGivesOneClearLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath(QStringLiteral("garbage.kivoplc"));
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\x00\xff{not json", 12));
    }
    const QString out = dir.filePath(QStringLiteral("out.kivoplc"));
    const QList<QStringList> cases = {
        {"sync"},
        {"sync", dir.filePath("missing.kivoplc"), out},
        {"sync", garbage, out},
        {"sync", garbage, out, "extra"},
        {"xref"},
        {"xref", garbage},
        {"xref", garbage, "--filter"},
        {"xref", garbage, "--bogus"},
    };
    for (const QStringList& args : cases) {
        const CliResult r = run_kivoplc(args);
        EXPECT_EQ(r.code, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("kivoplc: ") + args.first()))
            << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

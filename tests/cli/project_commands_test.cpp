#include "cli_runner.h"

#include "core/model/project.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using kivo::Project;

TEST(CliProject, NewWritesTheRequestedProject)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        QStringList options;
        Project expected;
    } cases[] = {{{}, Project::blank()},
                 {{QStringLiteral("--demo")}, Project::demo()},
                 {{QStringLiteral("--relay")}, Project::relay_demo()}};
    for (const Case& c : cases) {
        const QString out = dir.filePath(QStringLiteral("new.kivoplc"));
        const CliResult r =
            run_kivoplc(QStringList{QStringLiteral("new")} + c.options + QStringList{out});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty());
        EXPECT_EQ(Project::load(out), c.expected);
        // The command writes what the library writes.
        const QString ref = dir.filePath(QStringLiteral("ref.kivoplc"));
        c.expected.save(ref);
        EXPECT_EQ(read_bytes(out), read_bytes(ref));
    }
}

TEST(CliProject, NormalizeReproducesCanonicalFilesAndRewritesOthers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString canonical = QStringLiteral(TEST_DATA_DIR "/model/canonical.kivoplc");
    const QString out = dir.filePath(QStringLiteral("out.kivoplc"));
    CliResult r = run_kivoplc({QStringLiteral("normalize"), canonical, out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read_bytes(out), read_bytes(canonical));

    // A hand-written file gets every default and the canonical layout; in place works too.
    const QString hand = dir.filePath(QStringLiteral("hand.kivoplc"));
    ASSERT_TRUE(write_bytes(hand, "{\"name\":\"Mano\",\"scan_ms\":\"20\"}"));
    r = run_kivoplc({QStringLiteral("normalize"), hand, hand});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QByteArray bytes = read_bytes(hand);
    EXPECT_TRUE(bytes.startsWith("{\n  \"name\": \"Mano\",\n  \"fqbn\": \"arduino:avr:uno\",\n"
                                 "  \"port\": \"\",\n  \"scan_ms\": 20,\n  \"variables\": [],\n"
                                 "  \"ladder\": [\n    {\n      \"name\": \"Network 1\",\n"))
        << bytes.constData();
    EXPECT_TRUE(bytes.endsWith("    \"auto_publish\": true\n  }\n}")) << bytes.constData();
}

TEST(CliProject, BadInputExitsOneWithOneLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString broken = dir.filePath(QStringLiteral("broken.kivoplc"));
    ASSERT_TRUE(write_bytes(broken, "{\n  \"ladder\": [\n    {\"name\": \"N\"\n  ]\n}"));
    const QString list = dir.filePath(QStringLiteral("list.kivoplc"));
    ASSERT_TRUE(write_bytes(list, "[]"));
    const QString out = dir.filePath(QStringLiteral("out.kivoplc"));
    struct Case
    {
        QStringList args;
        const char* says;
    } cases[] = {
        {{QStringLiteral("new")}, "expected one output file"},
        {{QStringLiteral("new"), QStringLiteral("--demo"), QStringLiteral("--relay"), out},
         "at most one"},
        {{QStringLiteral("new"), QStringLiteral("--sample"), out}, "unknown option '--sample'"},
        {{QStringLiteral("new"), dir.filePath(QStringLiteral("missing/dir/x.kivoplc"))},
         "cannot write"},
        {{QStringLiteral("normalize"), broken}, "expected an input and an output"},
        {{QStringLiteral("normalize"), dir.filePath(QStringLiteral("nope.kivoplc")), out},
         "cannot read"},
        {{QStringLiteral("normalize"), broken, out}, "line 4, column 3"},
        {{QStringLiteral("normalize"), list, out}, "expected a map, found a list"},
    };
    for (const Case& c : cases) {
        const CliResult r = run_kivoplc(c.args);
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("kivoplc: ")));
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(out));
}

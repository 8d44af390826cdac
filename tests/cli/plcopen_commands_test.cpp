/*
 * Drives the PLCopen export and import commands through run_kivoplc and judges them by exit code,
 * output text and the files they leave. One test sends the demo project out to XML and back and
 * compares the two saved projects. The others import a file that converts only in part, which
 * still succeeds, and feed in bad files and arguments, which must fail without writing anything.
 */
#include "cli_runner.h"

#include "core/model/project.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;

TEST(CliPlcopen, ExportThenImportGivesTheProjectBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath(QStringLiteral("demo.kivoplc"));
    const QString xml = dir.filePath(QStringLiteral("demo.xml"));
    const QString back = dir.filePath(QStringLiteral("back.kivoplc"));
    ASSERT_EQ(run_kivoplc({QStringLiteral("new"), QStringLiteral("--demo"), project}).code, 0);

    const CliResult e = run_kivoplc({QStringLiteral("export-plcopen"), project, xml});
    ASSERT_EQ(e.code, 0) << e.err.toStdString();
    EXPECT_EQ(e.out, QStringLiteral("Exportado PLCopen XML: %1\n").arg(xml));
    // An empty error stream matters here: the import reports what it could not convert there, so
    // silence means a full conversion.
    EXPECT_EQ(e.err, QString());
    EXPECT_TRUE(read_bytes(xml).contains("<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\""));

    const CliResult i = run_kivoplc({QStringLiteral("import-plcopen"), xml, back});
    ASSERT_EQ(i.code, 0) << i.err.toStdString();
    EXPECT_EQ(i.out,
              QStringLiteral("Importado PLCopen XML: %1\n9 de 9 elementos convertidos\n").arg(xml));
    EXPECT_EQ(i.err, QString());
    const Project original = Project::load(project);
    const Project imported = Project::load(back);
    EXPECT_EQ(imported.variables, original.variables);
    EXPECT_EQ(imported.st_blocks, original.st_blocks);
    // Must stop the test on a mismatch, because the loop below indexes both ladders by the
    // original's size.
    ASSERT_EQ(imported.ladder.size(), original.ladder.size());
    for (size_t r = 0; r < original.ladder.size(); ++r) {
        EXPECT_EQ(imported.ladder[r].name, original.ladder[r].name);
        EXPECT_EQ(imported.ladder[r].comment, original.ladder[r].comment);
        // Only the number of elements is compared, so a changed symbol or parameter inside a
        // network would pass here.
        EXPECT_EQ(imported.ladder[r].elements.size(), original.ladder[r].elements.size());
    }
}

TEST(CliPlcopen, ImportReportsWhatNeedsReview)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = QStringLiteral(TEST_DATA_DIR "/plcopen/other_editor.xml");
    const QString out = dir.filePath(QStringLiteral("other.kivoplc"));
    const CliResult r = run_kivoplc({QStringLiteral("import-plcopen"), in, out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Three of the 13 elements stay unconverted, yet the exit code is 0: a partial import is a
    // success with notes on the error stream.
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("10 de 13 elementos convertidos\n")));
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("[REVISAR] Principal, Network 3: bloque PID desconocido")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("[REVISAR] POU Secuencia (SFC)")));
    EXPECT_EQ(Project::load(out).ladder.size(), 3u);
}

TEST(CliPlcopen, BadInputIsOneClearLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dtd = dir.filePath(QStringLiteral("dtd.xml"));
    QFile f(dtd);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?><!DOCTYPE project [<!ENTITY a "
            "\"aaaa\">]><project><types/></project>");
    // Closing flushes the text to disk before the command opens the file.
    f.close();
    const QString out = dir.filePath(QStringLiteral("x.kivoplc"));
    struct Case
    {
        QStringList args;
        QString err_start;
    };
    // The third case passes the DTD file without an output and expects the argument message, so
    // the argument count is judged before the file's content. The fourth pins only the prefix.
    const std::vector<Case> cases = {
        {{"import-plcopen", dtd, out}, "kivoplc: import-plcopen: El archivo declara una DTD"},
        {{"import-plcopen", dir.filePath("missing.xml"), out},
         "kivoplc: import-plcopen: No se puede leer"},
        {{"import-plcopen", dtd}, "kivoplc: import-plcopen: expected a PLCopen XML file"},
        {{"export-plcopen", dir.filePath("missing.kivoplc"), out}, "kivoplc: export-plcopen: "},
        {{"export-plcopen", "--pdf", out, out}, "kivoplc: export-plcopen: unknown option '--pdf'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliResult r = run_kivoplc(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.startsWith(c.err_start)) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1);
    }
    // Checked once after the loop, as the cases share this path.
    EXPECT_FALSE(QFile::exists(out));
}

#include "cli_runner.h"

#include "core/model/project.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;

TEST(CliImport, ImportLdmicroWritesTheProjectAndNotesOnStderr)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ld = QStringLiteral(TEST_DATA_DIR "/importers/bomba.ld");
    const QString out = dir.filePath(QStringLiteral("bomba.kivoplc"));
    const CliResult r = run_kivoplc({QStringLiteral("import-ldmicro"), ld, out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Importado LDmicro: ") + ld + QLatin1Char('\n'));
    EXPECT_EQ(r.err,
              QStringLiteral("[REVISAR] Network 1: instrucción no soportada todavía: COMMENT "
                             "Marcha/paro de la bomba pequeña\n"
                             "[REVISAR] Network 3: contiene PARALLEL/SERIES; no se convirtió "
                             "automáticamente.\n"
                             "[REVISAR] Network 4: instrucción no soportada todavía: TOF Tapagado "
                             "2500\n"));
    const Project p = Project::load(out);
    EXPECT_EQ(p.name, QStringLiteral("bomba"));
    EXPECT_EQ(p.ladder.size(), 4u);
    EXPECT_EQ(p.variables.size(), 6u);
    EXPECT_EQ(p.ladder[1].elements[2].parameter, QStringLiteral("1500"));
}

TEST(CliImport, ImportLdmicroFullConvertsNestedRungs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ld = QStringLiteral(TEST_DATA_DIR "/importers/bomba.ld");
    const QString out = dir.filePath(QStringLiteral("bomba.kivoplc"));
    const CliResult r =
        run_kivoplc({QStringLiteral("import-ldmicro"), QStringLiteral("--full"), ld, out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith(QStringLiteral(
        "[REVISAR] Conversión completa: 17 de 17 instrucciones LDmicro convertidas.\n")))
        << r.err.toStdString();
    const Project p = Project::load(out);
    // The comment line is the network's comment; the nested rung keeps its branch.
    EXPECT_EQ(p.ladder[0].comment, QStringLiteral("Marcha/paro de la bomba pequeña"));
    bool has_branch = false;
    for (const LadderRung& rung : p.ladder)
        has_branch = has_branch || !rung.branches.empty();
    EXPECT_TRUE(has_branch);
    EXPECT_EQ(p.variables[0].pin, QStringLiteral("0")); // Xarranque at package pin 2
}

TEST(CliImport, AdaptFoldsTheSketchAndPrintsNotes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in.kivoplc"));
    const QString out = dir.filePath(QStringLiteral("out.kivoplc"));
    Project::blank().save(in);
    const QString sketch = QStringLiteral(TEST_DATA_DIR "/importers/riego.ino");
    const CliResult r = run_kivoplc({QStringLiteral("adapt"), in, sketch, out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty());
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The sketch uses Serial at 9600 baud: the link takes that rate (with a note that the
    // refresh is slow), and one note says how its input reaches it.
    ASSERT_EQ(lines.size(), 7);
    for (const QString& line : lines)
        EXPECT_TRUE(line.startsWith(QStringLiteral("[INFO] "))) << line.toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("[INFO] El sketch configura Serial a 9600")));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("[INFO] El sketch usa Serial a través")));
    EXPECT_EQ(lines[5], QStringLiteral("[INFO] Variables Arduino globales detectadas y acopladas "
                                       "a KIVO HMI: 16."));
    const Project p = Project::load(out);
    EXPECT_EQ(p.arduino_source_name, QStringLiteral("riego.ino"));
    EXPECT_EQ(p.hmi.baud, 9600);
    EXPECT_TRUE(p.cpp_globals.startsWith(
        QStringLiteral("// ===== Arduino sketch adaptado: riego.ino =====\n")));
    EXPECT_EQ(p.variables.size(), Project::blank().variables.size() + 16);

    // Adapting the result again keeps one block.
    const CliResult again = run_kivoplc({QStringLiteral("adapt"), out, sketch, out});
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(Project::load(out).cpp_globals, p.cpp_globals);
}

TEST(CliImport, UnreadableInputWritesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath(QStringLiteral("p.kivoplc"));
    Project::blank().save(project);
    const QString blank_sketch = dir.filePath(QStringLiteral("blank.ino"));
    ASSERT_TRUE(write_bytes(blank_sketch, " \n\t\n"));
    const QString out = dir.filePath(QStringLiteral("out.kivoplc"));
    const QList<QStringList> cases = {
        {"import-ldmicro", dir.filePath("missing.ld"), out},
        {"import-ldmicro", dir.path(), out},
        {"import-ldmicro", QStringLiteral(TEST_DATA_DIR "/importers/bomba.ld")},
        {"import-ldmicro", "--x", QStringLiteral(TEST_DATA_DIR "/importers/bomba.ld"), out},
        {"adapt", project, dir.filePath("missing.ino"), out},
        {"adapt", project, dir.path(), out},
        {"adapt", project, blank_sketch, out},
        {"adapt", dir.filePath("missing.kivoplc"),
         QStringLiteral(TEST_DATA_DIR "/importers/riego.ino"), out},
        {"adapt", project, QStringLiteral(TEST_DATA_DIR "/importers/riego.ino")},
    };
    for (const QStringList& args : cases) {
        const CliResult r = run_kivoplc(args);
        EXPECT_EQ(r.code, 1) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("kivoplc: ") + args.first()))
            << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out)) << args.join(' ').toStdString();
    }
}

TEST(CliImport, BinaryFilesImportWithoutCrashing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray noise;
    for (unsigned i = 0; i < 300000; ++i)
        noise.append(char((i * 7919u) % 256u));
    const QString ld = dir.filePath(QStringLiteral("noise.ld"));
    ASSERT_TRUE(write_bytes(ld, QByteArray("RUNG\n") + noise));
    const CliResult imported =
        run_kivoplc({QStringLiteral("import-ldmicro"), ld, dir.filePath("noise.kivoplc")});
    EXPECT_EQ(imported.code, 0) << imported.err.left(300).toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("noise.kivoplc")));

    const QString ino = dir.filePath(QStringLiteral("noise.ino"));
    ASSERT_TRUE(write_bytes(ino, noise));
    const QString project = dir.filePath(QStringLiteral("p.kivoplc"));
    Project::blank().save(project);
    const CliResult adapted =
        run_kivoplc({QStringLiteral("adapt"), project, ino, dir.filePath("adapted.kivoplc")});
    EXPECT_EQ(adapted.code, 0) << adapted.err.toStdString();
    EXPECT_NO_THROW(Project::load(dir.filePath("adapted.kivoplc")));
}

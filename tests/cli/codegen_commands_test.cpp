#include "cli_runner.h"

#include "core/codegen/arduino_code_generator.h"
#include "core/model/project.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

using kivo::ArduinoCodeGenerator;
using kivo::Project;

namespace {

// kivoplc with its temporary folder redirected, so builds leave nothing behind.
CliResult run_in_tmp(const QStringList& args, const QString& tmp)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KIVOPLC_PATH), args);
    if (!p.waitForStarted() || !p.waitForFinished(240000))
        return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

class CliCodegen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        demo = dir.filePath(QStringLiteral("demo.kivoplc"));
        Project::demo().save(demo);
    }
    QTemporaryDir dir;
    QString demo;
};

TEST_F(CliCodegen, GeneratePrintsOrWritesTheSketch)
{
    const QString expected = ArduinoCodeGenerator(Project::load(demo)).generate();
    const CliResult printed = run_kivoplc({QStringLiteral("generate"), demo});
    EXPECT_EQ(printed.code, 0) << printed.err.toStdString();
    EXPECT_EQ(printed.out, expected);

    const QString out = dir.filePath(QStringLiteral("sketch.ino"));
    const CliResult written =
        run_kivoplc({QStringLiteral("generate"), demo, QStringLiteral("-o"), out});
    EXPECT_EQ(written.code, 0) << written.err.toStdString();
    EXPECT_TRUE(written.out.isEmpty());
    EXPECT_EQ(read_bytes(out), expected.toUtf8());
}

TEST_F(CliCodegen, BadInputGivesOneLineAndExitOne)
{
    const QStringList cases[] = {
        {QStringLiteral("generate")},
        {QStringLiteral("generate"), dir.filePath(QStringLiteral("missing.kivoplc"))},
        {QStringLiteral("generate"), demo, QStringLiteral("-o")},
        {QStringLiteral("generate"), demo, QStringLiteral("--bogus")},
        {QStringLiteral("export"), demo},
        {QStringLiteral("check")},
        {QStringLiteral("st"), dir.filePath(QStringLiteral("missing.st"))},
        {QStringLiteral("compile"), dir.filePath(QStringLiteral("missing.kivoplc"))},
        {QStringLiteral("upload"), demo, QStringLiteral("--port")},
    };
    for (const QStringList& args : cases) {
        const CliResult r = run_kivoplc(args);
        EXPECT_EQ(r.code, 1) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.startsWith(QLatin1String("kivoplc: "))) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    }
}

TEST_F(CliCodegen, GenerationFailureIsOneLine)
{
    Project p = Project::demo();
    kivo::BranchRecord record;
    record.insert(QStringLiteral("id"), QStringLiteral("B1"));
    record.insert(QStringLiteral("from_col"), QStringLiteral("dos"));
    p.ladder[0].branches.push_back(record);
    const QString bad = dir.filePath(QStringLiteral("bad_branch.kivoplc"));
    p.save(bad);
    for (const QString& command : {QStringLiteral("generate"), QStringLiteral("export")}) {
        QStringList args{command, bad};
        if (command == QLatin1String("export"))
            args << dir.filePath(QStringLiteral("out"));
        const CliResult r = run_kivoplc(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("kivoplc: ") + command + QStringLiteral(": ")))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("from_col"))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST_F(CliCodegen, ExportWritesTheSketchFolder)
{
    const QString target = dir.filePath(QStringLiteral("out"));
    const CliResult r = run_kivoplc({QStringLiteral("export"), demo, target});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QString ino = target + QStringLiteral("/KIVO_Arduino_PLC/KIVO_Arduino_PLC.ino");
    EXPECT_EQ(r.out, ino + QLatin1Char('\n'));
    EXPECT_EQ(read_bytes(ino), ArduinoCodeGenerator(Project::load(demo)).generate().toUtf8());
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/KIVO_Arduino_PLC/KIVO_HMI_Arduino.h")));
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/KIVO_Arduino_PLC/KIVO_HMI_tags.json")));
}

TEST_F(CliCodegen, CheckPrintsTheGateAndFailsOnErrors)
{
    Project p = Project::demo();
    kivo::Variable nopin;
    nopin.name = QStringLiteral("Horn");
    nopin.area = QStringLiteral("Q");
    nopin.inverted = true;
    p.variables.push_back(nopin);
    kivo::Variable mem;
    mem.name = QStringLiteral("Auto");
    mem.auto_created = true;
    p.variables.push_back(mem);
    kivo::LadderElement coil;
    coil.kind = QStringLiteral("COIL");
    coil.symbol = QStringLiteral("Horn");
    p.ladder[0].elements.push_back(coil);
    const QString bad = dir.filePath(QStringLiteral("bad.kivoplc"));
    p.save(bad);
    const CliResult r = run_kivoplc({QStringLiteral("check"), bad});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              QString::fromUtf8(
                  "[I/O ERROR] Horn: está clasificada como Q pero no tiene Pin Arduino asignado.\n"
                  "[I/O MAP] Y_LED -> pin 13 (activo HIGH) | Horn -> pin SIN PIN (activo LOW)\n"));

    p.ladder[0].elements.back().symbol = QStringLiteral("Auto");
    p.save(bad);
    const CliResult warn = run_kivoplc({QStringLiteral("check"), bad});
    EXPECT_EQ(warn.code, 0);
    EXPECT_TRUE(
        warn.out.startsWith(QString::fromUtf8("[I/O AVISO] Auto: la bobina está en área M;")))
        << warn.out.toStdString();

    const CliResult blank_check = run_kivoplc({QStringLiteral("check"), demo});
    EXPECT_EQ(blank_check.code, 0);
    EXPECT_EQ(blank_check.out, QStringLiteral("[I/O MAP] Y_LED -> pin 13 (activo HIGH)\n"));
}

// What would build but not run as written stops check and compile: an ST line that is not
// translated, an output on a pin the board does not have.
TEST_F(CliCodegen, CheckAndCompileStopOnUntranslatedStAndMissingPins)
{
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    Project p = Project::demo();
    p.st_blocks[0].code += QStringLiteral("\nIF M_Run THEN Y_LED := TRUE;");
    p.variables[2].pin = QStringLiteral("22"); // Y_LED
    const QString bad = dir.filePath(QStringLiteral("bad.kivoplc"));
    p.save(bad);
    const QString errors = QString::fromUtf8(
        "[I/O ERROR] Y_LED: el pin 22 no existe en Arduino Uno.\n"
        "[ST ERROR] FC_Calculo, línea 5: columna 29: se esperaba END_IF y no el final del "
        "bloque: IF M_Run THEN Y_LED := TRUE;\n");
    const CliResult r = run_kivoplc({QStringLiteral("check"), bad});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.startsWith(errors)) << r.out.toStdString();
    const CliResult refused = run_in_tmp({QStringLiteral("compile"), bad}, tmp);
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.out.startsWith(errors)) << refused.out.toStdString();
    EXPECT_FALSE(refused.out.contains(QStringLiteral("$ "))) << refused.out.toStdString();
}

TEST_F(CliCodegen, StTranslatesStdinOrAFile)
{
    const QByteArray code = "IF a = 1 THEN\n  x := y <> 3;\n";
    const QString expected =
        QStringLiteral("    if (a == 1) {\n        x = y != 3;\n    } // cierre automático ST\n");
    const CliResult from_stdin = run_kivoplc({QStringLiteral("st")}, code);
    EXPECT_EQ(from_stdin.code, 0);
    EXPECT_EQ(from_stdin.out, expected);
    const CliResult dash = run_kivoplc({QStringLiteral("st"), QStringLiteral("-")}, code);
    EXPECT_EQ(dash.out, expected);
    const QString file = dir.filePath(QStringLiteral("block.st"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(code);
    f.close();
    EXPECT_EQ(run_kivoplc({QStringLiteral("st"), file}).out, expected);

    const CliResult unknown = run_kivoplc({QStringLiteral("st")}, "x := 1;\nCASE x OF\n");
    EXPECT_EQ(unknown.out, QString::fromUtf8("    x = 1;\n    // ST no reconocido: CASE x OF\n"));
    EXPECT_EQ(unknown.err, QString::fromUtf8("[ST ERROR] -, línea 2: columna 10: se esperaba una "
                                             "etiqueta de CASE (valor o rango), ELSE o END_CASE y "
                                             "no el final del bloque: CASE x OF\n"));
    // A body with errors is still printed, but the command fails.
    EXPECT_EQ(unknown.code, 1);
    // Structured Text across lines is translated as a whole.
    const CliResult parsed =
        run_kivoplc({QStringLiteral("st")},
                    "(* modo *)\nCASE x OF 1, 3..4: y := 16#10; ELSE y := 0; END_CASE\n");
    EXPECT_EQ(parsed.err, QString());
    EXPECT_EQ(parsed.code, 0);
    EXPECT_EQ(parsed.out, QString::fromUtf8("    // modo\n"
                                            "    {\n"
                                            "        const long kivo_case1 = x;\n"
                                            "        if (kivo_case1 == 1 || (kivo_case1 >= 3 && "
                                            "kivo_case1 <= 4)) {\n"
                                            "            y = 16;\n"
                                            "        } else {\n"
                                            "            y = 0;\n"
                                            "        }\n"
                                            "    }\n"));
}

TEST_F(CliCodegen, CompileStreamsTheToolAndLeavesTheSketchInTmp)
{
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    const CliResult r = run_in_tmp({QStringLiteral("compile"), demo}, tmp);
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("$ "))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("--export-binaries"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Global variables use"))) << r.out.toStdString();
    const QStringList made = QDir(tmp).entryList({QStringLiteral("kivo_plc_*")}, QDir::Dirs);
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(QFile::exists(tmp + QLatin1Char('/') + made.first() +
                              QStringLiteral("/KIVO_Arduino_PLC/KIVO_Arduino_PLC.ino")));
}

TEST_F(CliCodegen, BuildsStopAtTheIoGateAndUploadNeedsAPort)
{
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    Project p = Project::demo();
    p.variables[2].pin.clear(); // Y_LED, driven by a coil, loses its pin
    const QString bad = dir.filePath(QStringLiteral("bad.kivoplc"));
    p.save(bad);
    const CliResult refused = run_in_tmp({QStringLiteral("compile"), bad}, tmp);
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.out.startsWith(QStringLiteral("[I/O ERROR] Y_LED:")))
        << refused.out.toStdString();
    const CliResult no_port = run_in_tmp({QStringLiteral("upload"), demo}, tmp);
    EXPECT_EQ(no_port.code, 2);
    EXPECT_EQ(no_port.err, QStringLiteral("No hay puerto COM seleccionado.\n"));
    EXPECT_TRUE(QDir(tmp).entryList({QStringLiteral("kivo_plc_*")}, QDir::Dirs).isEmpty());
}

TEST_F(CliCodegen, UploadCompilesFirstThenStreamsTheUploadAttempt)
{
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    const QString port = dir.filePath(QStringLiteral("no-such-port"));
    const CliResult r =
        run_in_tmp({QStringLiteral("upload"), demo, QStringLiteral("--port"), port}, tmp);
    EXPECT_NE(r.code, 0) << r.out.toStdString();
    const int compiled = r.out.indexOf(QStringLiteral("Global variables use"));
    const int upload = r.out.indexOf(QStringLiteral(" upload -p ") + port);
    EXPECT_GE(compiled, 0) << r.out.toStdString();
    EXPECT_GT(upload, compiled) << r.out.toStdString();
}

} // namespace

namespace {

// The three operands that once reached the board as code: every sketch command refuses them
// with the place named, and no sketch is written.
TEST_F(CliCodegen, OperandsThatAreCodeStopEverySketchCommand)
{
    const struct
    {
        const char* kind;
        const char* field;
        const char* text;
    } cases[] = {
        {"CONTACT", "symbol", "X_Start) && (pinMode(5, OUTPUT), digitalWrite(5, HIGH), 1"},
        {"CONTACT", "symbol", "X_Start\n#warning hola"},
        {"TON", "parameter", "1000);\n#error X\n("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Project p = Project::demo();
        kivo::LadderElement e;
        e.kind = QString::fromLatin1(c.kind);
        e.symbol = QStringLiteral("T_9");
        (QLatin1String(c.field) == QLatin1String("symbol") ? e.symbol : e.parameter) =
            QString::fromUtf8(c.text);
        p.ladder.at(0).elements.insert(p.ladder.at(0).elements.begin(), e);
        const QString file = dir.filePath(QStringLiteral("hostile.kivoplc"));
        p.save(file);
        const QString where = QStringLiteral("OB1, Network 1, elemento 1 (%1), campo %2")
                                  .arg(QString::fromLatin1(c.kind), QString::fromLatin1(c.field));

        const CliResult check = run_kivoplc({QStringLiteral("check"), file});
        EXPECT_EQ(check.code, 1);
        EXPECT_TRUE(check.out.contains(where)) << check.out.toStdString();
        const CliResult generated = run_kivoplc({QStringLiteral("generate"), file});
        EXPECT_EQ(generated.code, 1);
        EXPECT_TRUE(generated.out.isEmpty());
        EXPECT_TRUE(generated.err.contains(where)) << generated.err.toStdString();
        const QString out = dir.filePath(QStringLiteral("export"));
        EXPECT_EQ(run_kivoplc({QStringLiteral("export"), file, out}).code, 1);
        QDirIterator written(out, QDir::Files, QDirIterator::Subdirectories);
        EXPECT_FALSE(written.hasNext()) << written.next().toStdString();
        const CliResult compiled = run_kivoplc({QStringLiteral("compile"), file});
        EXPECT_EQ(compiled.code, 1);
        EXPECT_TRUE(compiled.err.contains(QStringLiteral("nothing was built")))
            << compiled.err.toStdString();
    }
}

} // namespace

// The tools of a build run in a process group of their own, out of reach of a terminal's
// Ctrl+C: the interrupt must still end them, not leave them running behind kivoplc.
TEST_F(CliCodegen, InterruptEndsTheToolAndEveryProcessItStarted)
{
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    const QString pid_file = tools.filePath(QStringLiteral("child.pid"));
    const QString script = tools.filePath(QStringLiteral("arduino-cli"));
    // A tool that starts a long child of its own, says where it is, and waits.
    ASSERT_TRUE(write_bytes(script, QStringLiteral("#!/bin/sh\nsleep 300 &\necho $! > '%1'\n"
                                                   "echo compiling\nwait\n")
                                        .arg(pid_file)
                                        .toUtf8()));
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);

    QProcess p;
    QProcessEnvironment env = cli_environment();
    env.insert(QStringLiteral("PATH"), tools.path() + QLatin1Char(':') + env.value("PATH"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KIVOPLC_PATH), {QStringLiteral("compile"), demo});
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !read_bytes(pid_file).trimmed().isEmpty(); }, 20000));
    const qint64 child = read_bytes(pid_file).trimmed().toLongLong();
    ASSERT_GT(child, 0);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(static_cast<pid_t>(child), 0) != 0; }, 5000))
        << "the tool's child is still running";
}

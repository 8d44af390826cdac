// ArduinoCLI against a real child: tests/support/test_tool.cpp stands in for arduino-cli and
// runs the script it is given as arguments.

#include "core/model/json.h"
#include "core/toolchain/arduino_cli.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

using namespace kivo;

namespace {

// An installation root whose tools/arduino-cli/arduino-cli is the test tool, a PATH that holds
// no arduino-cli and an empty working directory (a build folder holds the stand-in), for the
// length of one test.
class ToolRoot
{
public:
    ToolRoot()
    {
        EXPECT_TRUE(dir_.isValid());
        QDir(dir_.path()).mkpath(QStringLiteral("root/tools/arduino-cli"));
        QDir(dir_.path()).mkpath(QStringLiteral("bin"));
        QDir(dir_.path()).mkpath(QStringLiteral("cwd"));
        old_path_ = qgetenv("PATH");
        qputenv("PATH", bin().toLocal8Bit());
        old_cwd_ = QDir::currentPath();
        EXPECT_TRUE(QDir::setCurrent(cwd()));
    }
    ~ToolRoot()
    {
        QDir::setCurrent(old_cwd_);
        qputenv("PATH", old_path_);
    }

    QString root() const { return dir_.filePath(QStringLiteral("root")); }
    QString bin() const { return dir_.filePath(QStringLiteral("bin")); }
    QString cwd() const { return dir_.filePath(QStringLiteral("cwd")); }
    QString tool_in_root(const QString& file = QStringLiteral("arduino-cli")) const
    {
        return root() + QStringLiteral("/tools/arduino-cli/") + file;
    }
    void install_test_tool(const QString& where) const
    {
        ASSERT_TRUE(QFile::link(QStringLiteral(KIVO_TEST_TOOL_PATH), where));
    }

private:
    QTemporaryDir dir_;
    QByteArray old_path_;
    QString old_cwd_;
};

struct Recorder
{
    struct Line
    {
        QString text;
        qint64 at_ms;
        std::thread::id thread;
    };
    QElapsedTimer clock;
    std::vector<Line> lines;
    Recorder() { clock.start(); }
    ArduinoCLI::LineCallback callback()
    {
        return [this](const QString& l) {
            lines.push_back({l, clock.elapsed(), std::this_thread::get_id()});
        };
    }
    QStringList texts() const
    {
        QStringList t;
        for (const Line& l : lines)
            t << l.text;
        return t;
    }
};

} // namespace

TEST(ArduinoCliRun, StreamsMergedLinesOnTheCallingThreadWhileTheToolRuns)
{
    ToolRoot tr;
    tr.install_test_tool(tr.tool_in_root());
    ArduinoCLI cli(tr.root());
    Recorder rec;
    const QStringList args = {QStringLiteral("print"),  QStringLiteral("uno"),
                              QStringLiteral("eprint"), QStringLiteral("dos"),
                              QStringLiteral("sleep"),  QStringLiteral("1200"),
                              QStringLiteral("print"),  QStringLiteral("tres  \t"),
                              QStringLiteral("exit"),   QStringLiteral("3")};
    const ToolResult r = cli.run(args, rec.callback());
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.text, QStringLiteral("uno\ndos\ntres  \t\n"));
    const QString command = (QStringList{tr.tool_in_root()} + args).join(QLatin1Char(' '));
    EXPECT_EQ(rec.texts(), (QStringList{QStringLiteral("$ ") + command, QStringLiteral("uno"),
                                        QStringLiteral("dos"), QStringLiteral("tres")}));
    ASSERT_EQ(rec.lines.size(), 4u);
    // "dos" arrived while the tool was still sleeping, not when it ended.
    EXPECT_GE(rec.lines[3].at_ms - rec.lines[2].at_ms, 400);
    for (const auto& l : rec.lines)
        EXPECT_EQ(l.thread, std::this_thread::get_id());
}

TEST(ArduinoCliRun, ReturnsTheToolsExitCodeAndPassesArgumentsWithoutAShell)
{
    ToolRoot tr;
    tr.install_test_tool(tr.tool_in_root());
    ArduinoCLI cli(tr.root());
    for (int code : {0, 1, 42}) {
        const ToolResult r = cli.run({QStringLiteral("exit"), QString::number(code)});
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(r.text, QString());
    }
    const QStringList odd = {QStringLiteral("a b"), QStringLiteral("$(echo x)"),
                             QStringLiteral("'q'; ls"), QStringLiteral("ñ")};
    const ToolResult r = cli.run(QStringList{QStringLiteral("args")} + odd);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, odd.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

TEST(ArduinoCliRun, ConcurrentRunsOnTwoThreadsKeepTheirOwnOutput)
{
    ToolRoot tr;
    tr.install_test_tool(tr.tool_in_root());
    const ArduinoCLI cli(tr.root());
    ToolResult results[2];
    QStringList lines[2];
    auto work = [&](int i) {
        const QString tag = QStringLiteral("hilo%1").arg(i);
        QStringList script;
        for (int n = 0; n < 20; ++n)
            script << QStringLiteral("print") << tag << QStringLiteral("sleep")
                   << QStringLiteral("10");
        script << QStringLiteral("exit") << QString::number(10 + i);
        results[i] = cli.run(script, [&lines, i](const QString& l) { lines[i] << l; });
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    for (int i = 0; i < 2; ++i) {
        const QString tag = QStringLiteral("hilo%1").arg(i);
        EXPECT_EQ(results[i].code, 10 + i);
        EXPECT_EQ(results[i].text, QString(tag + QLatin1Char('\n')).repeated(20));
        ASSERT_EQ(lines[i].size(), 21);
        EXPECT_EQ(lines[i].mid(1), QStringList(20, tag));
    }
}

TEST(ArduinoCliRun, KeepsALastLineWithoutLineEnding)
{
    ToolRoot tr;
    tr.install_test_tool(tr.tool_in_root());
    Recorder rec;
    const ToolResult r = ArduinoCLI(tr.root()).run({QStringLiteral("print"), QStringLiteral("a"),
                                                    QStringLiteral("raw"), QStringLiteral("cola")},
                                                   rec.callback());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, QStringLiteral("a\ncola"));
    EXPECT_EQ(rec.texts().mid(1), (QStringList{QStringLiteral("a"), QStringLiteral("cola")}));
}

TEST(ArduinoCliRun, WaitsForOutputAChildOfTheToolStillWrites)
{
    ToolRoot tr;
    tr.install_test_tool(tr.tool_in_root());
    QElapsedTimer t;
    t.start();
    const ToolResult r = ArduinoCLI(tr.root()).run(
        {QStringLiteral("hold"), QStringLiteral("800"), QStringLiteral("tarde"),
         QStringLiteral("print"), QStringLiteral("pronto")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, QStringLiteral("pronto\ntarde\n"));
    EXPECT_GE(t.elapsed(), 700);
}

TEST(ArduinoCliRun, TimeLimitStopsTheToolWithCode124)
{
    struct Case
    {
        int timeout;
        const char* last_steps; // after "print x"
        qint64 min_ms, max_ms;
    };
    // A limit below one second allows one; a tool that ignores SIGTERM is killed 2 s later; a
    // tool that has ended while a child of its own still holds the output is not waited for
    // past the limit.
    const Case cases[] = {{1, "sleep 20000", 900, 4000},
                          {0, "sleep 20000", 900, 4000},
                          {-5, "sleep 20000", 900, 4000},
                          {1, "ignore-term sleep 20000", 2900, 7000},
                          {1, "hold 5000 tarde", 900, 4000}};
    ToolRoot tr;
    tr.install_test_tool(tr.tool_in_root());
    ArduinoCLI cli(tr.root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_steps);
        SCOPED_TRACE(c.timeout);
        const QStringList args =
            QStringList{QStringLiteral("print"), QStringLiteral("x")} +
            QString::fromLatin1(c.last_steps).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        Recorder rec;
        QElapsedTimer t;
        t.start();
        const ToolResult r = cli.run(args, rec.callback(), c.timeout);
        const qint64 elapsed = t.elapsed();
        const QString line =
            QStringLiteral("TIMEOUT: Arduino CLI excedió %1 s; proceso cancelado.").arg(c.timeout);
        EXPECT_EQ(r.code, 124);
        // On a loaded machine the tool may not even have printed its first line in time.
        EXPECT_TRUE(r.text == QStringLiteral("x\n") + line + QLatin1Char('\n') ||
                    r.text == line + QLatin1Char('\n'))
            << r.text.toStdString();
        EXPECT_EQ(rec.texts().last(), line);
        EXPECT_GE(elapsed, c.min_ms);
        EXPECT_LE(elapsed, c.max_ms);
    }
}

TEST(ArduinoCliRun, MissingToolGives127WithoutCallingBack)
{
    ToolRoot tr;
    Recorder rec;
    const ToolResult r = ArduinoCLI(tr.root()).run({QStringLiteral("version")}, rec.callback());
    EXPECT_EQ(r,
              (ToolResult{127, QStringLiteral("Arduino CLI no encontrado. Ejecuta INSTALL.bat.")}));
    EXPECT_TRUE(rec.lines.empty());
}

TEST(ArduinoCliRun, ToolThatCannotStartGivesCode1WithTheCommand)
{
    ToolRoot tr;
    QFile f(tr.tool_in_root());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a program");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const ToolResult r =
        ArduinoCLI(tr.root()).run({QStringLiteral("board"), QStringLiteral("list")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.text.startsWith(
        QStringLiteral("Error ejecutando %1 board list: ").arg(tr.tool_in_root())))
        << r.text.toStdString();
}

TEST(ArduinoCliRun, ToolThatCrashesGivesCode1WithTheCommand)
{
    ToolRoot tr;
    tr.install_test_tool(tr.tool_in_root());
    Recorder rec;
    const ToolResult r = ArduinoCLI(tr.root()).run(
        {QStringLiteral("print"), QStringLiteral("antes"), QStringLiteral("crash")},
        rec.callback());
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.text.startsWith(
        QStringLiteral("Error ejecutando %1 print antes crash: ").arg(tr.tool_in_root())))
        << r.text.toStdString();
    EXPECT_TRUE(rec.texts().contains(QStringLiteral("antes"))); // what it printed was shown
}

TEST(ArduinoCliExecutable, SearchPathFirstThenToolsFolderOfTheRoot)
{
    ToolRoot tr;
    ArduinoCLI cli(tr.root());
    EXPECT_FALSE(cli.executable().has_value());
    tr.install_test_tool(tr.tool_in_root());
    EXPECT_EQ(cli.executable(), tr.tool_in_root());
    tr.install_test_tool(tr.tool_in_root(QStringLiteral("arduino-cli.exe")));
    EXPECT_EQ(cli.executable(), tr.tool_in_root(QStringLiteral("arduino-cli.exe")));
    const QString on_path = tr.bin() + QStringLiteral("/arduino-cli");
    tr.install_test_tool(on_path);
    EXPECT_EQ(cli.executable(), on_path);
}

TEST(ArduinoCliExecutable, WorkingDirectoryIsTriedAfterTheRoot)
{
    ToolRoot tr;
    ASSERT_TRUE(QDir(tr.cwd()).mkpath(QStringLiteral("tools/arduino-cli")));
    const QString in_cwd = QDir::currentPath() + QStringLiteral("/tools/arduino-cli/arduino-cli");
    tr.install_test_tool(in_cwd);
    ArduinoCLI cli(tr.root());
    EXPECT_EQ(cli.executable(), in_cwd);
    tr.install_test_tool(tr.tool_in_root());
    EXPECT_EQ(cli.executable(), tr.tool_in_root());
}

TEST(ArduinoCliExecutable, DefaultRootOfABuildTreeHoldsTheStandIn)
{
    // Test programs live below the build folder, which holds tools/arduino-cli/.
    EXPECT_EQ(QFileInfo(ArduinoCLI().root()).canonicalFilePath(),
              QFileInfo(QStringLiteral(KIVO_BINARY_DIR)).canonicalFilePath());
}

TEST(ArduinoCliJson, ParsesTheAnswerInOrderAndFailsWithTheOutput)
{
    ToolRoot tr;
    tr.install_test_tool(tr.tool_in_root());
    ArduinoCLI cli(tr.root());
    const JsonValue v = cli.json_command(
        {QStringLiteral("print"), QStringLiteral(R"({"z": 1, "a": [true, null, "x", 2.5]})")});
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.as_object().keys(),
              (std::vector<QString>{QStringLiteral("z"), QStringLiteral("a")}));
    EXPECT_EQ(v.as_object().value(QStringLiteral("a")),
              JsonValue(JsonArray{true, nullptr, "x", 2.5}));
    EXPECT_TRUE(cli.json_command({QStringLiteral("exit"), QStringLiteral("0")}).is_null());
    EXPECT_THROW(cli.json_command({QStringLiteral("print"), QStringLiteral("no es json")}),
                 JsonParseError);
    try {
        cli.json_command({QStringLiteral("print"), QStringLiteral("fallo"), QStringLiteral("exit"),
                          QStringLiteral("4")});
        ADD_FAILURE() << "no failure";
    } catch (const ToolError& e) {
        EXPECT_EQ(e.code(), 4);
        EXPECT_EQ(e.text(), QStringLiteral("fallo\n"));
    }
}

TEST(ArduinoCliJson, BoardListTakesTheFirstListOfTheKnownKeys)
{
    struct Case
    {
        const char* answer;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"detected_ports": [{"port": {}}, 1]})", R"([{"port": {}}, 1])"},
        {R"([{"address": "/dev/ttyACM0"}])", R"([{"address": "/dev/ttyACM0"}])"},
        {R"({"detected_ports": "x", "ports": [1, 2, 3], "boards": [4]})", "[1, 2, 3]"},
        {R"({"boards": [{}]})", "[{}]"},
        {R"({"other": [1]})", "[]"},
        {R"("text")", "[]"},
        {"", "[]"},
    };
    ToolRoot tr;
    // A tool that answers every command with the contents of answer.json.
    const QString answer = tr.root() + QStringLiteral("/answer.json");
    QFile script(tr.tool_in_root());
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec /bin/cat '" + answer.toUtf8() + "'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ArduinoCLI cli(tr.root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        QFile a(answer);
        ASSERT_TRUE(a.open(QIODevice::WriteOnly | QIODevice::Truncate));
        a.write(c.answer);
        a.close();
        EXPECT_EQ(JsonValue(cli.board_list()), parse_json(QByteArray(c.expected)));
    }
}

TEST(ArduinoCliPorts, UsbIdsAreFourUpperCaseHexDigits)
{
    EXPECT_EQ(format_usb_id(0x2a), QStringLiteral("002A"));
    EXPECT_EQ(format_usb_id(0x2341), QStringLiteral("2341"));
    EXPECT_EQ(format_usb_id(0), QStringLiteral("0000"));
    for (const SerialPortRecord& p : ArduinoCLI::serial_ports()) {
        EXPECT_FALSE(p.device.isEmpty());
        for (const QString& id : {p.vid, p.pid})
            EXPECT_TRUE(id.isEmpty() || (id.size() == 4 && id == id.toUpper()));
    }
}

TEST(ArduinoCliUpload, WithoutPortGives2AndRunsNothing)
{
    ToolRoot tr;
    tr.install_test_tool(tr.tool_in_root());
    Project p;
    p.port.clear();
    Recorder rec;
    const ToolResult r = ArduinoCLI(tr.root()).upload(p, rec.callback());
    EXPECT_EQ(r, (ToolResult{2, QStringLiteral("No hay puerto COM seleccionado.")}));
    EXPECT_TRUE(rec.lines.empty());
}

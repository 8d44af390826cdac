// Long jobs the user stays in charge of: "Cancelar" ends a compile with every process it
// started and its temporary folder, and an upload to a port where no board answers fails at
// the uploader's first failed handshake, naming the boards that are there.

#include "tests/app/window_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kivo::test {
namespace {

// Five minutes, the ceiling for the long waits: TearDown grants it to whatever job a test left
// running, and the upload test to everything that happens before the upload command appears on the
// console.
constexpr int JOB_TIMEOUT_MS = 300000;

// A process that still runs (it is neither gone nor a zombie waiting to be reaped).
bool running(qint64 pid)
{
    // A process that has ended and been reaped has no entry under /proc, so a failed open already
    // means it is not running.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The program name stands in parentheses and may itself contain one, so the last closing
    // parenthesis is the reliable mark. The state letter follows it after a space: in "4711 (sh) S
    // 1" the parenthesis is at 8 and the S at 10.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

class JobControlTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        tools_.emplace(dir);
        QDir().mkpath(path(QStringLiteral("tmp")));
        // The environment belongs to the whole test process, so the earlier value is kept for
        // TearDown. A folder of the test's own lets the cancel test read "empty" as "this job left
        // nothing".
        old_tmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", path(QStringLiteral("tmp")).toLocal8Bit());
    }
    void TearDown() override
    {
        // A test that stopped at a failed ASSERT may leave its job running. The wait is an EXPECT
        // so that the clean-up below still happens when it runs out.
        if (window) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !window->busy(); }, JOB_TIMEOUT_MS));
        }
        // The window goes before the tool folder its jobs run from, and the environment is put
        // back last.
        window.reset();
        tools_.reset();
        qputenv("TMPDIR", old_tmp_);
    }

    void show_with(Project p)
    {
        show_and_settle();
        // The project is swapped inside the open window, so files().reload() has to follow. The
        // console is cleared afterwards, which leaves the tests reading just the lines of their
        // own job. F7 and F8 need the active window.
        window->document().project() = std::move(p);
        window->files().reload();
        output_of(*window)->clear();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    bool console_has_line_starting(const QString& prefix) const
    {
        for (const QString& l : console_lines())
            if (l.startsWith(prefix))
                return true;
        return false;
    }

    qint64 read_pid(const QString& name, bool* ok) const
    {
        // A file that cannot be opened and text that is not a number both end with ok false.
        // trimmed() drops the newline that echo writes after the number.
        QFile f(path(name));
        if (!f.open(QIODevice::ReadOnly)) {
            *ok = false;
            return 0;
        }
        return f.readAll().trimmed().toLongLong(ok);
    }

    // Optional because it needs the test's folder, which is at hand in SetUp, and because TearDown
    // must drop it at a set moment.
    std::optional<ToolFolder> tools_;
    QByteArray old_tmp_;
};

TEST_F(JobControlTest, CancelDuringACompileEndsItsProcessesAndLeavesNoTemporaryFolder)
{
    // A compile that never ends on its own and starts a process of its own.
    QFile tool(tools_->tool_path());
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    // The shell writes its own id, then that of the background sleep, and prints "compilando"
    // last, so once that word is on the console both files can be read. The wait keeps the shell
    // alive beside its child. Calls other than compile answer with an empty JSON list and end.
    tool.write(QStringLiteral("#!/bin/sh\n"
                              "if [ \"$1\" = compile ]; then\n"
                              "  echo $$ > '%1/tool.pid'\n"
                              "  sleep 600 &\n"
                              "  echo $! > '%1/child.pid'\n"
                              "  echo compilando\n"
                              "  wait\n"
                              "fi\n"
                              "echo '[]'\n")
                   .arg(dir.path())
                   .toUtf8());
    // Closing flushes the script and must come before it is run: Linux refuses to execute a file
    // that is still open for writing.
    tool.close();
    tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner);
    show_with(Project::demo());
    EXPECT_FALSE(button_of(*window, "cancelJob")->isVisible());

    QTest::keyClick(window.get(), Qt::Key_F7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return console_lines().contains("compilando"); }, 20000));
    EXPECT_TRUE(button_of(*window, "cancelJob")->isVisible());
    bool ok = false;
    const qint64 tool_pid = read_pid(QStringLiteral("tool.pid"), &ok);
    ASSERT_TRUE(ok);
    const qint64 child_pid = read_pid(QStringLiteral("child.pid"), &ok);
    ASSERT_TRUE(ok);
    // Both processes must be seen alive, and the temporary folder filled, before the cancel.
    // Otherwise the checks after it would pass without proving anything.
    ASSERT_TRUE(running(tool_pid));
    ASSERT_TRUE(running(child_pid));
    EXPECT_FALSE(QDir(path(QStringLiteral("tmp"))).isEmpty());

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(button_of(*window, "cancelJob"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->busy(); }, 10000));
    // The wait above allows ten seconds and this limit five, so a slow cancel is reported with its
    // time instead of as a plain timeout.
    EXPECT_LT(clock.elapsed(), 5000);
    // Polled, since a killed process can take a moment to disappear; a zombie already counts as
    // ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !running(tool_pid) && !running(child_pid); }, 5000))
        << "a process of the cancelled compile is still running";
    EXPECT_TRUE(QDir(path(QStringLiteral("tmp")))
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                    .isEmpty());
    const QStringList lines = console_lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Cancelado por el usuario.")));
    EXPECT_EQ(lines.back(), QStringLiteral("===== ERROR (130) ====="));
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("Compilar proyecto: cancelado"));
    EXPECT_FALSE(button_of(*window, "cancelJob")->isVisible());
    EXPECT_TRUE(action_of(*window, QStringLiteral("plc.bar.compile"))->isEnabled());
}

TEST_F(JobControlTest, AnUploadToAPortWithoutABoardFailsFastAndTheNextOneRuns)
{
    ASSERT_TRUE(tools_->install_stand_in());
    // A pseudo-terminal with nothing behind it: the port opens, nobody answers.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // grantpt and unlockpt have to come before the other side is opened. The master stays open
    // until the end of the test, so the port keeps existing for both attempts.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString port = QString::fromLocal8Bit(::ptsname(master));
    Project p = Project::demo();
    p.port = port;
    show_with(p);
    ASSERT_EQ(window->current_port(), port);

    // The second round shows that a failed upload leaves the window ready for the next one. The
    // questions and the console are cleared each time, so the counts belong to one attempt.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        script.asked.clear();
        output_of(*window)->clear();
        QTest::keyClick(window.get(), Qt::Key_F8);
        // The job must be under way as soon as the key is handled, or the later wait for an idle
        // window could succeed before anything ran.
        ASSERT_TRUE(window->busy()) << console_lines().join('\n').toStdString();
        // From the uploader's start to the end of the job.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return console_has_line_starting(QStringLiteral("$ ")) &&
                       console_lines().filter(QStringLiteral(" upload ")).size() > 0;
            },
            JOB_TIMEOUT_MS))
            << console_lines().join('\n').toStdString();
        QElapsedTimer clock;
        clock.start();
        // The clock starts once the upload command is on the console, so whatever ran before it
        // does not count against the ten seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->busy(); }, 60000));
        EXPECT_LT(clock.elapsed(), 10000);

        const QString message =
            QStringLiteral("No responde ninguna placa en %1. Placas detectadas: ").arg(port);
        EXPECT_TRUE(console_has_line_starting(message)) << console_lines().join('\n').toStdString();
        EXPECT_EQ(console_lines().back(), QStringLiteral("===== ERROR (3) ====="));
        // An ASSERT, because the next line takes the last question and there must be one.
        ASSERT_EQ(script.count(QStringLiteral("warning"), QStringLiteral("Cargar al Arduino")), 1);
        const QString box = script.asked.back().text;
        EXPECT_TRUE(box.startsWith(message)) << box.toStdString();
        // The uploader's own words follow the finding.
        EXPECT_TRUE(box.contains(QStringLiteral("not in sync")) ||
                    box.contains(QStringLiteral("not responding")))
            << box.toStdString();
    }
    ::close(master);
}

} // namespace
} // namespace kivo::test

#pragma once

// Starts a virtual board (kivo-vboard, path from the KIVO_VBOARD_PATH compile definition) for
// one test and stops it again by its process id. Header-only; link kivo_core.
//
//   VirtualBoardProcess board;               // a unique name per test process
//   ASSERT_TRUE(board.start()) << board.error();
//   board.port();                            // open this with QSerialPort, any baud rate
//   board.load("/path/Sketch.ino.elf");      // or upload with arduino-cli -p board.port()
//   board.command("pin 2 low");              // control socket, see kivo-vboard --help
//   board.pins();                            // {"pins":[{"pin":13,"level":1,...}],...}
//   board.pin_level(13);                     // 0, 1, or -1 when unknown
//   board.stop();                            // also done by the destructor
//
// Extra arguments (for example "--firmware", path, or "--no-open-reset") go to the
// constructor.

#include "core/toolchain/virtual_boards.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <optional>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

class VirtualBoardProcess
{
public:
    explicit VirtualBoardProcess(QString name = {}, QStringList extra_args = {})
        : name_(name.isEmpty() ? unique_name() : std::move(name)), extra_(std::move(extra_args))
    {
    }
    ~VirtualBoardProcess() { stop(); }
    VirtualBoardProcess(const VirtualBoardProcess&) = delete;
    VirtualBoardProcess& operator=(const VirtualBoardProcess&) = delete;

    static QString program()
    {
#ifdef KIVO_VBOARD_PATH
        return QStringLiteral(KIVO_VBOARD_PATH);
#else
        return {};
#endif
    }

    // Starts the board and waits for its port line. False (see error()) when it did not come up.
    bool start(int timeout_ms = 15000)
    {
        if (program().isEmpty()) {
            error_ = QStringLiteral("kivo-vboard was not built (libsimavr missing)");
            return false;
        }
        process_.setProgram(program());
        process_.setArguments(QStringList{QStringLiteral("--name"), name_} + extra_);
        // Its messages go into the test's log, and a chatty board never blocks on a full pipe
        // that nobody reads.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
        // A test process that crashes or is killed takes its board with it (SIGTERM, so the
        // board still removes its runtime folder). Linux ties this to the starting thread:
        // start a board on a thread that outlives it, such as the test's main thread.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
        process_.start();
        if (!process_.waitForStarted(timeout_ms)) {
            error_ = process_.errorString();
            return false;
        }
        QElapsedTimer t;
        t.start();
        QByteArray out;
        while (!out.contains('\n') && t.elapsed() < timeout_ms &&
               process_.state() == QProcess::Running) {
            process_.waitForReadyRead(100);
            out += process_.readAllStandardOutput();
        }
        if (!out.contains('\n')) {
            process_.waitForFinished(200);
            error_ = QStringLiteral("no port line from kivo-vboard (its messages are in the log)");
            stop();
            return false;
        }
        port_ = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
        folder_ = QFileInfo(port_).absolutePath();
        return true;
    }

    // SIGTERM to the board's process id, then SIGKILL if it does not end within 5 s; a killed
    // board cannot remove its runtime folder, so that is done here.
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
            if (!folder_.isEmpty())
                QDir(folder_).removeRecursively();
        }
    }

    bool running() const
    {
        return process_.state() == QProcess::Running;
    }
    qint64 pid() const
    {
        return process_.processId();
    }
    const QString& name() const
    {
        return name_;
    }
    const QString& port() const
    {
        return port_;
    }
    const QString& folder() const
    {
        return folder_;
    }
    QString control() const
    {
        return QDir(folder_).filePath(QStringLiteral("control"));
    }
    const QString& error() const
    {
        return error_;
    }
    QProcess& process()
    {
        return process_;
    }

    // One control command; its reply line, or absent when the board does not answer.
    std::optional<QString> command(const QString& line, int timeout_ms = 10000) const
    {
        return kivo::send_virtual_board_command(control(), line, timeout_ms);
    }

    bool load(const QString& image) const
    {
        const auto reply = command(QStringLiteral("load ") + image);
        return reply && reply->startsWith(QLatin1String("ok"));
    }

    QJsonObject pins() const
    {
        const auto reply = command(QStringLiteral("pins"));
        return reply ? QJsonDocument::fromJson(reply->toUtf8()).object() : QJsonObject();
    }

    int pin_level(int pin) const
    {
        const QJsonArray list = pins().value(QStringLiteral("pins")).toArray();
        for (const auto& p : list)
            if (p.toObject().value(QStringLiteral("pin")).toInt() == pin)
                return p.toObject().value(QStringLiteral("level")).toInt();
        return -1;
    }

    // Polls until pin_level(pin) == level or timeout_ms passes (the firmware needs a scan).
    bool wait_pin_level(int pin, int level, int timeout_ms = 5000) const
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            if (pin_level(pin) == level)
                return true;
            QThread::msleep(10);
        }
        return pin_level(pin) == level;
    }

private:
    static QString unique_name()
    {
        static QAtomicInt counter;
        return QStringLiteral("test-%1-%2")
            .arg(QCoreApplication::applicationPid())
            .arg(counter.fetchAndAddRelaxed(1));
    }

    QString name_;
    QStringList extra_;
    QProcess process_;
    QString port_;
    QString folder_;
    QString error_;
};

// Drops every PATH folder that holds an arduino-cli, so that builds and uploads in a test use
// the stand-in of the build tree (found next to the binaries) and never a tool installed on
// the machine.
inline void use_only_the_build_trees_arduino_cli()
{
    QStringList path;
    for (const QString& d : qEnvironmentVariable("PATH").split(QLatin1Char(':')))
        if (!d.isEmpty() && !QFile::exists(QDir(d).filePath(QStringLiteral("arduino-cli"))))
            path << d;
    qputenv("PATH", path.join(QLatin1Char(':')).toLocal8Bit());
}

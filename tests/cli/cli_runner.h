#pragma once

// Runs the built kivoplc with arguments and optional standard input; collects what it says.

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

struct CliResult
{
    int code = -1;
    QString out;
    QString err;
};

// The environment of every kivoplc the tests start: builds leave their sketch folder in the
// temporary directory, so each test program gets one of its own, removed when it ends.
inline QProcessEnvironment cli_environment()
{
    static QTemporaryDir tmp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (tmp.isValid())
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
    return env;
}

inline CliResult run_kivoplc(const QStringList& args, const QByteArray& input = {},
                             int timeout_ms = 120000)
{
    QProcess p;
    p.setProcessEnvironment(cli_environment());
    p.start(QStringLiteral(KIVOPLC_PATH), args);
    if (!p.waitForStarted())
        return {};
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    // Waiting keeps this thread's event loop running, so a scripted board on a
    // pseudo-terminal in the same test can answer the child.
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, timeout_ms)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    CliResult r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The whole file, or nothing when it cannot be read.
inline QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

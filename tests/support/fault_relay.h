#pragma once

// The fault relay (tools/fault-relay) between a test and a virtual board: a port of its own
// that passes the bytes on both ways, damaging a share of them while its faults are on. The
// test target defines KIVO_FAULT_RELAY_PATH.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/types.h>

class FaultRelayProcess
{
public:
    FaultRelayProcess() = default;
    FaultRelayProcess(const FaultRelayProcess&) = delete;
    FaultRelayProcess& operator=(const FaultRelayProcess&) = delete;
    ~FaultRelayProcess() { stop(); }

    // Starts it in front of board_port, corrupting that share of the bytes (seeded) once its
    // faults are on; they start off. Empty when it runs, else why not.
    QString start(const QString& board_port, const QString& corrupt, int seed)
    {
        process_.start(QStringLiteral(KIVO_FAULT_RELAY_PATH),
                       {QStringLiteral("--port"), board_port, QStringLiteral("--corrupt"), corrupt,
                        QStringLiteral("--seed"), QString::number(seed)});
        if (!process_.waitForReadyRead(10000))
            return QStringLiteral("the fault relay did not start: ") +
                   QString::fromLocal8Bit(process_.readAllStandardError());
        port_ = QString::fromLocal8Bit(process_.readLine().trimmed());
        faults(false);
        return {};
    }

    // The port to connect to instead of the board's.
    QString port() const { return port_; }

    void faults(bool on) { ::kill(static_cast<pid_t>(process_.processId()), on ? SIGUSR2 : SIGUSR1); }

    // Stops it; what it wrote on stderr (its counts of what it relayed and damaged).
    QByteArray stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return {};
        process_.terminate();
        process_.waitForFinished(10000);
        return process_.readAllStandardError();
    }

private:
    QProcess process_;
    QString port_;
};

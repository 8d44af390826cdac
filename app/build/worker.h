#pragma once

// Worker: one background job on its own thread. The job gets a line callback, which sends
// every text as the `line` signal, and returns the tool result; `done` carries it back once,
// with the part of the text the lines did not carry (wrapper texts, a failure report).

#include "core/toolchain/arduino_cli.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace kivo {

class Worker : public QObject
{
    Q_OBJECT
public:
    using Job = std::function<ToolResult(const ArduinoCLI::LineCallback&)>;

    explicit Worker(Job job, QObject* parent = nullptr);

    Job fn;

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void line(const QString& text);
    void done(int code, const QString& text, const QString& unstreamed);

private:
    QStringList streamed_;
};

} // namespace kivo

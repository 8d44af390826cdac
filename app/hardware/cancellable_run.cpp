#include "app/hardware/cancellable_run.h"

#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include <atomic>
#include <memory>

namespace kivo {

ToolResult run_cancellable(const ArduinoCLI& cli, const QStringList& args, QPlainTextEdit* log,
                           QPushButton* cancel, const QList<QWidget*>& busy, int timeout)
{
    ArduinoCLI tool = cli;
    auto flag = std::make_shared<std::atomic_bool>(false);
    tool.set_cancel_flag(flag);
    const QPointer<QPlainTextEdit> shown(log);
    if (log)
        log->clear();
    ToolResult result;
    QThread* thread = QThread::create([&result, tool, args, shown, timeout] {
        result = tool.run(
            args,
            [shown](const QString& line) {
                QMetaObject::invokeMethod(
                    shown.data(),
                    [shown, line] {
                        if (shown)
                            shown->appendPlainText(line);
                    },
                    Qt::QueuedConnection);
            },
            timeout);
    });
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    const QMetaObject::Connection cancelling =
        QObject::connect(cancel, &QPushButton::clicked, cancel, [flag, cancel] {
            flag->store(true);
            cancel->setEnabled(false);
        });
    for (QWidget* w : busy)
        w->setEnabled(false);
    cancel->setEnabled(true);
    cancel->show();
    thread->start();
    loop.exec();
    thread->wait();
    delete thread;
    QObject::disconnect(cancelling);
    cancel->hide();
    for (QWidget* w : busy)
        w->setEnabled(true);
    return result;
}

} // namespace kivo

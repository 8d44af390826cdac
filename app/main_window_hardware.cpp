// The device strip and the hardware panel: keeping both and the project in step, the hardware
// refresh (serial ports and the boards arduino-cli recognises on them) and the library and
// core managers.

#include "app/main_window.h"

#include "app/hardware/core_dialog.h"
#include "app/hardware/hardware_widget.h"
#include "app/hardware/library_dialog.h"
#include "core/toolchain/detected_boards.h"
#include "core/toolchain/device_entries.h"
#include "core/toolchain/port_choice.h"

#include <QComboBox>
#include <QProcess>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QThread>
#include <QTimer>

#include <exception>
#include <memory>

namespace kivo {

namespace {

// Board, port and scan time from the hardware panel into the project and the device strip.
void take_panel_device(MainWindow& w, const QString& fqbn, const QString& port, int scan)
{
    if (!fqbn.isEmpty())
        w.document().project().fqbn = fqbn;
    w.document().project().port = port;
    w.document().project().scan_ms = scan;
    const QSignalBlocker b1(w.top_board), b2(w.top_port);
    const int board_index = w.top_board->findData(w.document().project().fqbn);
    if (board_index >= 0)
        w.top_board->setCurrentIndex(board_index);
    else
        // An FQBN typed into the panel shows in the strip as typed; keeping the strip's
        // entry would make the next build, which reads the strip, use another board.
        w.top_board->setEditText(w.document().project().fqbn);
    const int port_index = w.top_port->findData(port);
    if (port_index >= 0)
        w.top_port->setCurrentIndex(port_index);
}

} // namespace

QWidget* MainWindow::_make_hardware_panel()
{
    hardware = new HardwareWidget(cli, pages_);
    connect(hardware, &HardwareWidget::refreshRequested, this, [this] { refresh_hardware(); });
    connect(hardware, &HardwareWidget::changed, this,
            [this](const QString& fqbn, const QString& port, int scan) {
                hardware_changed(fqbn, port, scan);
            });
    connect(hardware, &HardwareWidget::iecTimersChanged, this, [this](bool on) {
        if (document_->is_loading())
            return;
        project().iec_timers = on;
        project_changed();
    });
    return hardware;
}

void MainWindow::top_device_changed()
{
    if (document_->is_loading())
        return;
    const QString fqbn = current_fqbn();
    if (!fqbn.isEmpty())
        project().fqbn = fqbn;
    project().port = current_port();
    {
        const QSignalBlocker b1(hardware->board), b2(hardware->port);
        hardware->board->setEditText(project().fqbn);
        const int index = hardware->port->findData(project().port);
        if (index >= 0)
            hardware->port->setCurrentIndex(index);
    }
    project_changed();
}

void MainWindow::hardware_changed(const QString& fqbn, const QString& port, int scan)
{
    if (document_->is_loading())
        return;
    take_panel_device(*this, fqbn, port, scan);
    project_changed();
}

void MainWindow::refresh_hardware()
{
    _refresh_hardware_with(ArduinoCLI::serial_ports());
}

void MainWindow::_start_up_refresh()
{
    if (port_scan_)
        return;
    auto ports = std::make_shared<std::vector<SerialPortRecord>>();
    port_scan_ = QThread::create([ports] { *ports = ArduinoCLI::serial_ports(); });
    connect(port_scan_, &QThread::finished, this, [this, ports] {
        port_scan_->deleteLater();
        port_scan_ = nullptr;
        _refresh_hardware_with(*ports);
    });
    port_scan_->start();
}

void MainWindow::_refresh_hardware_with(const std::vector<SerialPortRecord>& found)
{
    const std::vector<SerialPortRecord> ports = ports_boards_first(found);
    const QString fqbn_before = project().fqbn;
    const QString port_before = project().port;
    const int scan_before = project().scan_ms;
    const QString wanted = project().port.isEmpty() ? current_port() : project().port;
    QStringList devices;
    for (const SerialPortRecord& p : ports)
        devices << p.device;
    for (const QString& gone : std::as_const(known_ports_))
        if (!devices.contains(gone))
            log(QStringLiteral("[INFO] Puerto %1 desconectado: se quitó de la lista.").arg(gone));
    // The project's port when it is there; else the board most likely to be the user's. A
    // port the project names but this window never saw (a file from another machine, a board
    // not plugged in yet) stays selected; one seen before and now gone is dropped.
    QString keep = preferred_port(ports, wanted);
    if (keep.isEmpty() && !wanted.isEmpty() && !known_ports_.contains(wanted))
        keep = wanted;
    if (!keep.isEmpty() && keep != wanted) {
        QString description;
        for (const SerialPortRecord& p : ports)
            if (p.device == keep)
                description = p.description;
        log(QStringLiteral("[INFO] Puerto seleccionado: %1.")
                .arg(device_entry_text(keep, description)));
    }
    known_ports_ = devices;
    {
        const QSignalBlocker block(top_port);
        top_port->clear();
        for (const SerialPortRecord& p : ports)
            top_port->addItem(device_entry_text(p.device, p.description), p.device);
        if (!keep.isEmpty()) {
            int index = top_port->findData(keep);
            if (index < 0) {
                top_port->addItem(keep, keep);
                index = top_port->count() - 1;
            }
            top_port->setCurrentIndex(index);
        } else {
            // No board found: no port chosen for the user (a built-in UART would only make
            // the upload wait for an answer that never comes).
            top_port->setCurrentIndex(-1);
            top_port->clearEditText();
        }
    }
    {
        // The panel's notice would run the change path, which this refresh runs once at its
        // end; its values are taken here instead.
        const QSignalBlocker quiet(hardware);
        hardware->show_ports(ports, keep);
    }
    if (!document_->is_loading())
        take_panel_device(*this, hardware->fqbn(), hardware->port_value(), hardware->scan->value());
    project().port = current_port();

    log(QStringLiteral("Hardware: %1 puerto(s) serie detectado(s).").arg(ports.size()));
    for (const SerialPortRecord& p : ports)
        log(QStringLiteral("  %1 %2 %3")
                .arg(p.device.leftJustified(8), p.description, p.manufacturer));

    if (board_panel)
        update_board_list();
    detect_boards();
    // What the refresh finds is not the user's work: it does not mark the project changed
    // (a new blank project stays clean), but the views follow a device that changed.
    if (project().fqbn != fqbn_before || project().port != port_before ||
        project().scan_ms != scan_before)
        project_changed(false);
}

void MainWindow::watch_ports(int interval_ms)
{
    if (!port_watch_) {
        port_watch_ = new QTimer(this);
        connect(port_watch_, &QTimer::timeout, this, [this] {
            if (port_scan_ || document_->is_loading())
                return;
            std::vector<SerialPortRecord> ports = ArduinoCLI::serial_ports();
            QStringList devices;
            for (const SerialPortRecord& p : ports)
                devices << p.device;
            devices.sort();
            QStringList known = known_ports_;
            known.sort();
            if (devices != known)
                _refresh_hardware_with(ports);
        });
    }
    port_watch_->start(interval_ms);
}

void MainWindow::detect_boards()
{
    if (board_detection_running())
        return;
    const auto tool = cli.executable();
    if (!tool)
        return;
    if (!board_list_) {
        board_list_ = new QProcess(this);
        board_list_->setProcessChannelMode(QProcess::MergedChannels);
        board_list_->setStandardInputFile(QProcess::nullDevice());
        // A run that did not start or crashed says so as a synchronous run did.
        const auto failure = [this] {
            return QStringLiteral("Error ejecutando %1 board list --json: %2")
                .arg(board_list_->program(), board_list_->errorString())
                .toUtf8();
        };
        connect(board_list_, &QProcess::finished, this,
                [this, failure](int code, QProcess::ExitStatus how) {
                    const QByteArray output = board_list_->readAll();
                    if (how != QProcess::NormalExit)
                        _boards_detected(ArduinoCLI::FAILED, failure());
                    else
                        _boards_detected(code, output);
                });
        connect(board_list_, &QProcess::errorOccurred, this,
                [this, failure](QProcess::ProcessError e) {
                    if (e == QProcess::FailedToStart)
                        _boards_detected(ArduinoCLI::FAILED, failure());
                });
    }
    board_list_->start(*tool,
                       {QStringLiteral("board"), QStringLiteral("list"), QStringLiteral("--json")},
                       QIODevice::ReadOnly);
}

bool MainWindow::board_detection_running() const
{
    return board_list_ && board_list_->state() != QProcess::NotRunning;
}

void MainWindow::_boards_detected(int code, const QByteArray& output)
{
    std::vector<BoardEntry> found;
    try {
        found = detected_boards(ArduinoCLI::json_answer(code, QString::fromUtf8(output)));
    } catch (const std::exception& error) {
        // ToolError carries the tool's output, JsonParseError the parser's message.
        log(QStringLiteral("Arduino CLI board list: ") + QString::fromUtf8(error.what()));
        return;
    }
    {
        const QSignalBlocker block(top_board);
        for (const BoardEntry& board : found)
            if (top_board->findData(board.fqbn) < 0)
                top_board->addItem(device_entry_text(board.name, board.fqbn), board.fqbn);
    }
    log(QStringLiteral("Arduino CLI: %1 placa(s) identificada(s).").arg(found.size()));
}

void MainWindow::open_libs()
{
    if (!cli.executable()) {
        prompts.warning(this, QStringLiteral("Arduino CLI"), ArduinoCLI::NOT_FOUND_TEXT);
        return;
    }
    LibraryDialog dialog(cli, this);
    dialog.prompts = UiPrompts::forwarding_to(&prompts);
    dialog.exec();
}

void MainWindow::open_cores()
{
    if (!cli.executable()) {
        prompts.warning(this, QStringLiteral("Arduino CLI"), ArduinoCLI::NOT_FOUND_TEXT);
        return;
    }
    CoreDialog dialog(cli, this);
    dialog.exec();
}

} // namespace kivo

// The device strip: keeping it and the project in step, and the hardware refresh (serial
// ports and the boards arduino-cli recognises on them).

#include "app/main_window.h"

#include "core/toolchain/detected_boards.h"
#include "core/toolchain/device_entries.h"

#include <QComboBox>
#include <QSignalBlocker>

#include <exception>

namespace kivo {

void MainWindow::top_device_changed()
{
    if (loading)
        return;
    const QString fqbn = current_fqbn();
    if (!fqbn.isEmpty())
        project.fqbn = fqbn;
    project.port = current_port();
    // The hardware panel shows the project's board and port here once it is part of the window.
    project_changed();
}

void MainWindow::refresh_hardware()
{
    const QString keep = project.port.isEmpty() ? current_port() : project.port;
    const std::vector<SerialPortRecord> ports = ArduinoCLI::serial_ports();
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
        }
    }
    // The hardware panel refreshes its own port list with `keep` here once it is part of the
    // window; its change signal then copies board, port and scan time into the project and
    // marks the project as changed (hardware_changed).
    project.port = current_port();

    log(QStringLiteral("Hardware: %1 puerto(s) serie detectado(s).").arg(ports.size()));
    for (const SerialPortRecord& p : ports)
        log(QStringLiteral("  %1 %2 %3")
                .arg(p.device.leftJustified(8), p.description, p.manufacturer));

    if (cli.executable())
        detect_boards();
    project_changed(false);
}

void MainWindow::detect_boards()
{
    std::vector<BoardEntry> found;
    try {
        found =
            detected_boards(cli.json_command({QStringLiteral("board"), QStringLiteral("list")}));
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

} // namespace kivo

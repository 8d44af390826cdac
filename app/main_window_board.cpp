// The virtual board from the studio: starting one of the project's board, selecting its port
// in the device strip and the hardware panel, the "Placa virtual" panel, and stopping the
// boards this window started.

#include "app/main_window.h"

#include "app/board/virtual_board_widget.h"

#include <QTabWidget>

namespace kivo {

QWidget* MainWindow::_make_board_panel()
{
    virtual_boards = std::make_unique<VirtualBoardLauncher>(QString(), root);
    board_panel = new VirtualBoardWidget(project, pages_);
    connect(board_panel, &VirtualBoardWidget::startRequested, this,
            [this] { start_virtual_board(); });
    connect(board_panel, &VirtualBoardWidget::stopRequested, this,
            [this](const QString& name) { stop_virtual_board(name); });
    return board_panel;
}

void MainWindow::start_virtual_board()
{
    const QString fqbn = current_fqbn().isEmpty() ? project.fqbn : current_fqbn();
    const QString kind = VirtualBoardLauncher::board_for_fqbn(fqbn);
    if (kind.isEmpty()) {
        const QString text =
            QStringLiteral(
                "La placa virtual simula Arduino Uno, Nano y Mega 2560; el proyecto usa %1.")
                .arg(fqbn.isEmpty() ? QStringLiteral("una placa sin definir") : fqbn);
        log(QStringLiteral("Placa virtual: ") + text);
        prompts.warning(this, QStringLiteral("Placa virtual"), text);
        return;
    }
    QString error;
    const auto board = virtual_boards->start(kind, &error);
    if (!board) {
        log(QStringLiteral("Placa virtual: ") + error);
        prompts.warning(this, QStringLiteral("Placa virtual"), error);
        return;
    }
    log(QStringLiteral("Placa virtual %1 (%2) iniciada en %3 (proceso %4).")
            .arg(board->name, board->fqbn, board->port)
            .arg(board->pid));
    // The refresh keeps the project's port: the new board's is selected in the strip and the
    // hardware panel.
    project.port = board->port;
    refresh_hardware();
    board_panel->set_boards(virtual_boards->started());
    board_panel->show_board(board->name);
    tabs->setCurrentWidget(board_panel);
}

void MainWindow::stop_virtual_board(const QString& name)
{
    if (!virtual_boards->stop(name))
        return;
    log(QStringLiteral("Placa virtual %1 detenida.").arg(name));
    board_panel->set_boards(virtual_boards->started());
    refresh_hardware();
}

void MainWindow::stop_virtual_boards()
{
    if (!virtual_boards)
        return;
    const auto boards = virtual_boards->started();
    if (board_panel)
        board_panel->set_boards({});
    virtual_boards->stop_all();
    for (const StartedVirtualBoard& b : boards)
        log(QStringLiteral("Placa virtual %1 detenida.").arg(b.name));
}

} // namespace kivo

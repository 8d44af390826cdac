// The virtual board from the studio: starting one of the project's board, selecting its port
// in the device strip and the hardware panel, the "Placa virtual" panel, and stopping the
// boards this window started.

#include "app/main_window.h"

#include "app/board/virtual_board_widget.h"
#include "app/hardware/device_strip.h"
#include "app/studio_bus.h"
#include "app/hardware/hardware_panel.h"
#include "app/online/kivo_monitor_widget.h"
#include "app/online/online_watch_widget.h"
#include "core/toolchain/virtual_boards.h"

#include <QComboBox>
#include <QDockWidget>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>

namespace kivo {

void MainWindow::_make_board_panel()
{
    virtual_boards = std::make_unique<VirtualBoardLauncher>(QString(), root);
    // The board and the live tags beside the Ladder: docks, so that an input can be pressed
    // while the rung it powers stays in view.
    board_dock = new QDockWidget(QStringLiteral("Placa virtual"), this);
    board_dock->setObjectName(QStringLiteral("dockPlacaVirtual"));
    board_panel = new VirtualBoardWidget(project(), board_dock);
    board_dock->setWidget(board_panel);
    addDockWidget(Qt::RightDockWidgetArea, board_dock);
    board_dock->hide();
    connect(board_panel, &VirtualBoardWidget::startRequested, this,
            [this] { start_virtual_board(); });
    connect(board_panel, &VirtualBoardWidget::stopRequested, this,
            [this](const QString& name) { stop_virtual_board(name); });

    watch_dock = new QDockWidget(QStringLiteral("Tabla ONLINE"), this);
    watch_dock->setObjectName(QStringLiteral("dockTablaOnline"));
    online_watch = new OnlineWatchWidget(project(), watch_dock);
    watch_dock->setWidget(online_watch);
    addDockWidget(Qt::RightDockWidgetArea, watch_dock);
    watch_dock->hide();
    connect(session_, &OnlineSession::stateChanged, online_watch,
            [this](const OnlineValueMap& state) { online_watch->set_state(state); });

    // With a dock beside it the device strip gets narrower: its lists give up width rather
    // than the strip running off the window's edge.
    const auto fit_strip = [this] {
        if (!hardware_)
            return; // the window is closing
        bool docked = false;
        for (QDockWidget* d : {board_dock, watch_dock})
            docked = docked || (d->isVisible() && !d->isFloating());
        hardware_->strip()->set_narrow(docked);
        // The palette gives way and the pages may get narrower than their widest row, so that
        // the Ladder keeps most of the width.
        palette_host->setVisible(!docked);
        tabs->setMinimumWidth(docked ? 520 : 0);
    };
    connect(bus_, &StudioBus::portsRefreshed, this, [this] { update_board_list(); });
    for (QDockWidget* d : {board_dock, watch_dock}) {
        connect(d, &QDockWidget::visibilityChanged, this, fit_strip);
        connect(d, &QDockWidget::topLevelChanged, this, fit_strip);
    }
}

void MainWindow::show_board_dock(const QString& name)
{
    update_board_list();
    if (!name.isEmpty())
        board_panel->show_board(name);
    if (board_dock->isFloating() || !board_dock->isHidden()) {
        board_dock->show();
        board_dock->raise();
        return;
    }
    board_dock->show();
    // Once the dock is laid out: the width the pin rows need, no more.
    QTimer::singleShot(0, this, [this] { resizeDocks({board_dock}, {400}, Qt::Horizontal); });
}

void MainWindow::update_board_list()
{
    // Every board of this user, started here or by hand ("kivo-vboard --name NAME"); only
    // the ones started here can be stopped from the panel.
    std::vector<StartedVirtualBoard> boards;
    for (const VirtualBoardInfo& b : running_virtual_boards())
        boards.push_back({b.name, b.board, b.fqbn, b.port, b.folder, b.control, b.pid});
    QStringList own;
    for (const StartedVirtualBoard& b : virtual_boards->started())
        own << b.name;
    board_panel->own_boards = own;
    board_panel->set_boards(boards);
}

void MainWindow::start_virtual_board()
{
    const QString fqbn = current_fqbn().isEmpty() ? project().fqbn : current_fqbn();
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
    project().port = board->port;
    refresh_hardware();
    show_board_dock(board->name);
}

void MainWindow::stop_virtual_board(const QString& name)
{
    if (!virtual_boards->stop(name))
        return;
    log(QStringLiteral("Placa virtual %1 detenida.").arg(name));
    refresh_hardware();
    update_board_list();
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

namespace kivo {

namespace {

QSettings layout_settings()
{
    return QSettings(QStringLiteral("KIVO"), QStringLiteral("KIVO PLC Arduino Studio"));
}

} // namespace

void MainWindow::restore_layout()
{
    QSettings settings = layout_settings();
    const QByteArray state = settings.value(QStringLiteral("layout/docks")).toByteArray();
    if (!state.isEmpty())
        restoreState(state);
    // A board panel without a board to show waits until one runs.
    if (running_virtual_boards().empty())
        board_dock->hide();
}

void MainWindow::save_layout() const
{
    QSettings settings = layout_settings();
    settings.setValue(QStringLiteral("layout/docks"), saveState());
}

} // namespace kivo

// The docks beside the Ladder: the "Placa virtual" widget of the board panel, the live tag
// table of the online panel and the trend, the device strip narrowed while one is docked, and their places
// across sessions.

#include "app/main_window.h"

#include "app/board/board_panel.h"
#include "app/board/virtual_board_widget.h"
#include "app/hardware/device_strip.h"
#include "app/hardware/hardware_panel.h"
#include "app/online/online_panel.h"
#include "app/online/online_watch_widget.h"
#include "app/trend/trend_panel.h"
#include "app/trend/trend_widget.h"
#include "core/toolchain/virtual_boards.h"

#include <QDockWidget>
#include <QFrame>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>

namespace kivo {

void MainWindow::_make_board_panel()
{
    // The board and the live tags beside the Ladder: docks, so that an input can be pressed
    // while the rung it powers stays in view.
    board_dock = new QDockWidget(QStringLiteral("Placa virtual"), this);
    board_dock->setObjectName(QStringLiteral("dockPlacaVirtual"));
    boards_ = new BoardPanel(context(), [this] { return current_fqbn(); }, board_dock, this);
    board_dock->setWidget(boards_->widget());
    addDockWidget(Qt::RightDockWidgetArea, board_dock);
    board_dock->hide();
    connect(boards_, &BoardPanel::showRequested, this, [this] { show_board_dock(); });

    watch_dock = new QDockWidget(QStringLiteral("Tabla ONLINE"), this);
    watch_dock->setObjectName(QStringLiteral("dockTablaOnline"));
    watch_dock->setWidget(online_->make_watch(watch_dock));
    addDockWidget(Qt::RightDockWidgetArea, watch_dock);
    watch_dock->hide();

    // The trend beside the Ladder too, shown when a pen is asked for.
    trend_dock = new QDockWidget(QStringLiteral("Tendencia"), this);
    trend_dock->setObjectName(QStringLiteral("dockTendencia"));
    auto* trend = new TrendPanel(context(), trend_dock, this);
    addDockWidget(Qt::RightDockWidgetArea, trend_dock);
    trend_dock->hide();
    connect(trend, &TrendPanel::showRequested, this, [this](TrendWidget* widget) {
        if (trend_dock->widget() != widget)
            trend_dock->setWidget(widget);
        const bool placed = trend_dock->isFloating() || !trend_dock->isHidden();
        trend_dock->show();
        trend_dock->raise();
        if (!placed)
            // Once laid out: as wide as the board panel, the Ladder keeps the rest.
            QTimer::singleShot(0, this,
                               [this] { resizeDocks({trend_dock}, {440}, Qt::Horizontal); });
    });

    // With a dock beside it the device strip gets narrower: its lists give up width rather
    // than the strip running off the window's edge.
    const auto fit_strip = [this] {
        if (!hardware_)
            return; // the window is closing
        bool docked = false;
        for (QDockWidget* d : {board_dock, watch_dock, trend_dock})
            docked = docked || (d->isVisible() && !d->isFloating());
        hardware_->strip()->set_narrow(docked);
        // The palette gives way and the pages may get narrower than their widest row, so that
        // the Ladder keeps most of the width.
        palette_host->setVisible(!docked);
        tabs->setMinimumWidth(docked ? 520 : 0);
    };
    for (QDockWidget* d : {board_dock, watch_dock, trend_dock}) {
        connect(d, &QDockWidget::visibilityChanged, this, fit_strip);
        connect(d, &QDockWidget::topLevelChanged, this, fit_strip);
    }
}

void MainWindow::show_board_dock()
{
    if (board_dock->isFloating() || !board_dock->isHidden()) {
        board_dock->show();
        board_dock->raise();
        return;
    }
    board_dock->show();
    // Once the dock is laid out: the width the pin rows need, no more.
    QTimer::singleShot(0, this, [this] { resizeDocks({board_dock}, {400}, Qt::Horizontal); });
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
    // The trend has no pens in a new session.
    if (!trend_dock->widget())
        trend_dock->hide();
}

void MainWindow::save_layout() const
{
    QSettings settings = layout_settings();
    settings.setValue(QStringLiteral("layout/docks"), saveState());
}

} // namespace kivo

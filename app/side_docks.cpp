#include "app/side_docks.h"

#include "app/board/board_panel.h"
#include "app/board/virtual_board_widget.h"
#include "app/online/online_panel.h"
#include "app/online/online_watch_widget.h"
#include "app/studio_actions.h"
#include "app/trend/trend_panel.h"
#include "app/trend/trend_widget.h"
#include "core/toolchain/virtual_boards.h"

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QSettings>
#include <QTimer>

namespace kivo {

namespace {

QSettings layout_settings()
{
    return QSettings(QStringLiteral("KIVO"), QStringLiteral("KIVO PLC Arduino Studio"));
}

QDockWidget* make_dock(QMainWindow& window, const QString& title, const QString& name)
{
    auto* dock = new QDockWidget(title, &window);
    dock->setObjectName(name);
    window.addDockWidget(Qt::RightDockWidgetArea, dock);
    dock->hide();
    return dock;
}

} // namespace

SideDocks::SideDocks(const StudioContext& context, QMainWindow& window, OnlinePanel& online,
                     std::function<QString()> current_fqbn)
    : QObject(&window), window_(window)
{
    // The board and the live tags beside the Ladder: docks, so that an input can be pressed
    // while the rung it powers stays in view.
    board_dock_ = make_dock(window, QStringLiteral("Placa virtual"),
                            QStringLiteral("dockPlacaVirtual"));
    boards_ = new BoardPanel(context, std::move(current_fqbn), board_dock_, &window);
    connect(boards_, &BoardPanel::showRequested, this, [this] { show_board_dock(); });
    // Their widgets are made the first time they show: most sessions never open them.
    connect(board_dock_, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (visible && !board_dock_->widget())
            board_dock_->setWidget(boards_->widget());
    });

    watch_dock_ = make_dock(window, QStringLiteral("Tabla ONLINE"),
                            QStringLiteral("dockTablaOnline"));
    connect(watch_dock_, &QDockWidget::visibilityChanged, this, [this, &online](bool visible) {
        if (visible && !watch_dock_->widget())
            watch_dock_->setWidget(online.make_watch(watch_dock_));
    });

    // The trend beside the Ladder too, shown when a pen is asked for.
    trend_dock_ = make_dock(window, QStringLiteral("Tendencia"), QStringLiteral("dockTendencia"));
    auto* trend = new TrendPanel(context, trend_dock_, &window);
    connect(trend, &TrendPanel::showRequested, this, [this](TrendWidget* widget) {
        if (trend_dock_->widget() != widget)
            trend_dock_->setWidget(widget);
        const bool placed = trend_dock_->isFloating() || !trend_dock_->isHidden();
        trend_dock_->show();
        trend_dock_->raise();
        if (!placed)
            // Once laid out: as wide as the board panel, the Ladder keeps the rest.
            QTimer::singleShot(0, this, [this] {
                window_.resizeDocks({trend_dock_}, {440}, Qt::Horizontal);
            });
    });

    const auto changed = [this] { Q_EMIT dockingChanged(any_docked()); };
    for (QDockWidget* d : {board_dock_, watch_dock_, trend_dock_}) {
        connect(d, &QDockWidget::visibilityChanged, this, changed);
        connect(d, &QDockWidget::topLevelChanged, this, changed);
    }
}

void SideDocks::put_actions(StudioActions& actions) const
{
    QAction* board = board_dock_->toggleViewAction();
    board->setStatusTip(QStringLiteral("Mostrar la placa virtual junto al Ladder"));
    actions.put(QStringLiteral("view.board_dock"), board);
    QAction* watch = watch_dock_->toggleViewAction();
    watch->setStatusTip(QStringLiteral("Mostrar los valores ONLINE junto al Ladder"));
    actions.put(QStringLiteral("view.watch_dock"), watch);
}

bool SideDocks::any_docked() const
{
    bool docked = false;
    for (QDockWidget* d : {board_dock_, watch_dock_, trend_dock_})
        docked = docked || (d->isVisible() && !d->isFloating());
    return docked;
}

void SideDocks::show_board_dock()
{
    if (!board_dock_->widget())
        board_dock_->setWidget(boards_->widget());
    if (board_dock_->isFloating() || !board_dock_->isHidden()) {
        board_dock_->show();
        board_dock_->raise();
        return;
    }
    board_dock_->show();
    // Once the dock is laid out: the width the pin rows need, no more.
    QTimer::singleShot(0, this,
                       [this] { window_.resizeDocks({board_dock_}, {400}, Qt::Horizontal); });
}

void SideDocks::restore_layout()
{
    QSettings settings = layout_settings();
    const QByteArray state = settings.value(QStringLiteral("layout/docks")).toByteArray();
    if (!state.isEmpty())
        window_.restoreState(state);
    // A board panel without a board to show waits until one runs.
    if (running_virtual_boards().empty())
        board_dock_->hide();
    // The trend has no pens in a new session.
    if (!trend_dock_->widget())
        trend_dock_->hide();
}

void SideDocks::save_layout() const
{
    QSettings settings = layout_settings();
    settings.setValue(QStringLiteral("layout/docks"), window_.saveState());
}

} // namespace kivo

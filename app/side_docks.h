#pragma once

// The docks beside the Ladder: the "Placa virtual" widget of the board panel, the live tag
// table of the online panel ("Tabla ONLINE") and the trend ("Tendencia"), each shown when its
// panel asks, and their places across sessions. The board's widget and the table are made
// the first time their dock shows.

#include "app/studio_context.h"

#include <QObject>

#include <functional>

class QDockWidget;
class QMainWindow;

namespace kivo {

class BoardPanel;
class OnlinePanel;
class StudioActions;

class SideDocks : public QObject
{
    Q_OBJECT
public:
    // `current_fqbn`: the board the device strip names, for the board panel made here.
    SideDocks(const StudioContext& context, QMainWindow& window, OnlinePanel& online,
              std::function<QString()> current_fqbn);

    BoardPanel& boards() const { return *boards_; }
    // The toggles of "Ver" for the board and the ONLINE table, under "view.board_dock" and
    // "view.watch_dock".
    void put_actions(StudioActions& actions) const;
    // One of the docks is shown in the window (not floating).
    bool any_docked() const;

    // Dock positions and sizes across sessions (the studio's own settings, not the project's).
    void restore_layout();
    void save_layout() const;

Q_SIGNALS:
    // A dock was shown, hidden, floated or docked again.
    void dockingChanged(bool docked);

private:
    void show_board_dock();

    QMainWindow& window_;
    BoardPanel* boards_ = nullptr;
    QDockWidget* board_dock_ = nullptr;
    QDockWidget* watch_dock_ = nullptr;
    QDockWidget* trend_dock_ = nullptr;
};

} // namespace kivo

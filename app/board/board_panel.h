#pragma once

// The virtual boards from the studio: starting one of the project's board (its port chosen
// in the device strip), the "Placa virtual" widget listing every board of the user, stopping
// the boards this studio started, and the "Placa virtual…" actions. The window docks the
// widget beside the Ladder and shows the dock when the panel asks (showRequested).

#include "app/studio_context.h"

#include <QObject>

#include <functional>
#include <memory>

class QWidget;

namespace kivo {

class VirtualBoardLauncher;
class VirtualBoardWidget;

class BoardPanel : public QObject
{
    Q_OBJECT
public:
    // `current_fqbn`: the board the device strip names.
    BoardPanel(const StudioContext& context, std::function<QString()> current_fqbn,
               QWidget* widget_parent, QObject* parent = nullptr);
    ~BoardPanel() override;

    // The "Placa virtual" widget, made (in `widget_parent`) when first asked for.
    VirtualBoardWidget* widget();
    // The boards this studio started.
    const VirtualBoardLauncher& launcher() const { return *launcher_; }

    // Starts a virtual board of the project's board, selects its port and shows the widget.
    void start();
    void stop(const QString& name);
    // Stops every board started here (the studio closes).
    void stop_all();
    // Lists every running virtual board of the user.
    void update_list();
    // Lists the boards, shows `name` (when given) and asks for the dock.
    void show_board(const QString& name = QString());

Q_SIGNALS:
    void showRequested();

private:
    StudioContext context_;
    std::function<QString()> current_fqbn_;
    std::unique_ptr<VirtualBoardLauncher> launcher_;
    QWidget* widget_parent_;
    VirtualBoardWidget* widget_ = nullptr;
};

} // namespace kivo

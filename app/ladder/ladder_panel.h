#pragma once

// The Ladder panel: the page with the routine's title, the network buttons and the canvas in
// its scroll area, the instruction palette (the window places it), the Editar / Programa /
// "Edición LAD" actions that run the canvas's editing operations, and the canvas's reactions
// to the document (another project, a routine to open), the bus and the online session.

#include "app/studio_context.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;

namespace kivo {

class InstructionPalette;
class LadderCanvas;

class LadderPanel : public QWidget
{
    Q_OBJECT
public:
    // The palette goes into `palette_host`'s layout.
    LadderPanel(const StudioContext& context, QWidget* parent, QWidget* palette_host);

    // The routine's title above the networks.
    QString title() const;

private:
    void open_routine(const QString& name, bool show);
    void select_element(int rung, int element);
    // The status bar's text for a selected element (-1: the rung).
    void inspect(int rung, int element);
    void add_actions();

    StudioContext context_;
    QLabel* title_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    LadderCanvas* canvas_ = nullptr;
    InstructionPalette* palette_ = nullptr;
};

} // namespace kivo

// Ladder editing in the main window: the instruction palette, and the menu entries, toolbar
// buttons and network buttons that run the canvas's editing operations.

#include "app/ladder/instruction_palette.h"
#include "app/ladder/ladder_canvas.h"
#include "app/main_window.h"

#include <QAction>
#include <QFrame>
#include <QLayout>
#include <QPushButton>
#include <QTabWidget>

namespace kivo {

void MainWindow::connect_ladder_editing()
{
    ladder->prompts = UiPrompts::forwarding_to(&prompts);

    palette = new InstructionPalette(palette_host, root);
    palette_host->layout()->setContentsMargins(0, 0, 0, 0);
    palette_host->layout()->addWidget(palette);
    connect(palette, &InstructionPalette::addRequested, this,
            [this](const QString& kind, bool negated) {
                // The new element and its editor must be seen where they are made.
                tabs->setCurrentIndex(TAB_LADDER);
                ladder->add_element(kind, negated);
            });

    const QHash<QString, std::function<void()>> ops = {
        {QStringLiteral("undo"), [this] { ladder->undo(); }},
        {QStringLiteral("redo"), [this] { ladder->redo(); }},
        {QStringLiteral("copy_selected"), [this] { ladder->copy_selected(); }},
        {QStringLiteral("cut_selected"), [this] { ladder->cut_selected(); }},
        {QStringLiteral("paste_selected"), [this] { ladder->paste_selected(); }},
        {QStringLiteral("delete_selected"), [this] { ladder->delete_selected(); }},
        {QStringLiteral("edit_selected"), [this] { ladder->edit_selected(); }},
        {QStringLiteral("edit_element_comment"), [this] { ladder->edit_element_comment(); }},
        {QStringLiteral("properties_selected"), [this] { ladder->properties_selected(); }},
        {QStringLiteral("add_rung"), [this] { ladder->add_rung(); }},
        {QStringLiteral("edit_rung"), [this] { ladder->edit_rung(); }},
        {QStringLiteral("add_parallel_branch"), [this] { ladder->add_parallel_branch(); }},
        {QStringLiteral("extend_branch_left"), [this] { ladder->extend_branch(-1); }},
        {QStringLiteral("extend_branch_right"), [this] { ladder->extend_branch(1); }},
    };
    for (auto it = ladder_actions.constBegin(); it != ladder_actions.constEnd(); ++it) {
        const std::function<void()> op = ops.value(it.key());
        if (!op)
            continue;
        for (QAction* action : it.value()) {
            connect(action, &QAction::triggered, this, [op] { op(); });
            action->setEnabled(true);
        }
    }

    connect(add_rung_btn, &QPushButton::clicked, this, [this] { ladder->add_rung(); });
    connect(edit_rung_btn, &QPushButton::clicked, this, [this] { ladder->edit_rung(); });
    connect(delete_rung_btn, &QPushButton::clicked, this, [this] { ladder->delete_rung(); });
    for (QPushButton* b : {add_rung_btn, edit_rung_btn, delete_rung_btn})
        b->setEnabled(true);
}

} // namespace kivo

// The Ladder editor inside the main window: the canvas in the Ladder tab's scroll area and
// its notices to the window.

#include "app/ladder/ladder_canvas.h"
#include "app/main_window.h"

#include <QScrollArea>

namespace kivo {

void MainWindow::build_ladder_canvas()
{
    ladder = new LadderCanvas(project());
    ladder->setObjectName(QStringLiteral("ladder_canvas"));
    // The canvas sizes itself to its content; the scroll area only scrolls it.
    ladder_scroll->setWidget(ladder);
    ladder->resize(ladder->sizeHint());
    connect(ladder, &LadderCanvas::changed, this, [this] { logic_changed(); });
    connect(ladder, &LadderCanvas::selectionChanged, this,
            [this](int rung, int element) { inspect(rung, element); });
    connect(ladder, &LadderCanvas::cursorInfo, this,
            [this](const QString& text) { _ladder_cursor_info(text); });
}

} // namespace kivo

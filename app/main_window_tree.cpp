// Showing a project in every panel, the device strip's lists, and the change path.

#include "app/main_window.h"

#include "app/display_text.h"

#include "app/hardware/hardware_widget.h"
#include "app/studio_bus.h"
#include "app/online/kivo_monitor_widget.h"
#include "app/tags/tags_widget.h"
#include "core/toolchain/device_entries.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabWidget>

namespace kivo {


void MainWindow::_load_project_to_ui()
{
    const TagSyncOutcome sync = document_->reload();
    _title();
    if (!sync.created.isEmpty())
        log(QStringLiteral("[TAG SYNC] Se crearon automáticamente: ") +
            sync.created.join(QStringLiteral(", ")));
    for (const QString& issue : sync.issues)
        log(QStringLiteral("[TAG SYNC / REVISAR] ") + issue);
}

void MainWindow::open_ladder_block(const QString& name, bool switch_tab)
{
    bus_->open_routine(name, switch_tab);
}

void MainWindow::logic_changed()
{
    document_->logic_changed();
}

void MainWindow::project_changed(bool set_dirty)
{
    document_->project_changed(set_dirty);
}

} // namespace kivo

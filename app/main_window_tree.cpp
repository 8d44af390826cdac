// Showing a project in every panel, the device strip's lists, and the change path.

#include "app/main_window.h"

#include "app/display_text.h"

#include "app/adapter/arduino_adapter_widget.h"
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

void MainWindow::_project_replaced()
{
    tags_widget->set_project(project());
    adapter->set_project(project());
    monitor->set_project(&project());
    _fill_top_devices();
    hardware->set_project(project());
}

void MainWindow::_fill_top_devices()
{
    const QSignalBlocker board_block(top_board);
    const QSignalBlocker port_block(top_port);
    top_board->clear();
    for (const BoardEntry& board : ArduinoCLI::COMMON_BOARDS)
        top_board->addItem(device_entry_text(board.name, board.fqbn), board.fqbn);
    const int index = top_board->findData(project().fqbn);
    if (index >= 0)
        top_board->setCurrentIndex(index);
    else
        top_board->setEditText(project().fqbn);
    top_port->clear();
    top_port->addItem(project().port, project().port);
    top_port->setCurrentText(project().port);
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

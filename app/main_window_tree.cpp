// The project tree, the ladder block shown, subroutine management and the change path.

#include "app/main_window.h"

#include "app/display_text.h"

#include "app/adapter/arduino_adapter_widget.h"
#include "app/hardware/hardware_widget.h"
#include "app/studio_actions.h"
#include "app/studio_bus.h"
#include "app/online/kivo_monitor_widget.h"
#include "app/st/st_widget.h"
#include "app/tags/tags_widget.h"
#include "core/model/subroutine_calls.h"
#include "core/toolchain/device_entries.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace kivo {

namespace {

// User data of a tree node: (kind, name).
constexpr int NODE_KIND_ROLE = Qt::UserRole;
constexpr int NODE_NAME_ROLE = Qt::UserRole + 1;

void set_node_data(QTreeWidgetItem* item, const QString& kind, const QString& name)
{
    item->setData(0, NODE_KIND_ROLE, kind);
    item->setData(0, NODE_NAME_ROLE, name);
}

QString node_kind(const QTreeWidgetItem* item)
{
    return item ? item->data(0, NODE_KIND_ROLE).toString() : QString();
}

QString node_name(const QTreeWidgetItem* item)
{
    return item ? item->data(0, NODE_NAME_ROLE).toString() : QString();
}

LadderSubroutine* find_subroutine(Project& project, const QString& name)
{
    for (LadderSubroutine& sub : project.subroutines)
        if (sub.name == name)
            return &sub;
    return nullptr;
}

} // namespace

QString MainWindow::clean_block_name(const QString& name)
{
    static const QRegularExpression non_word(QStringLiteral("[^\\w]+"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    return name.trimmed().replace(non_word, QStringLiteral("_"));
}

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
    st->set_project(project());
    tags_widget->set_project(project());
    adapter->set_project(project());
    monitor->set_project(&project());
    {
        const QSignalBlocker b1(lib_headers), b2(cpp_globals), b3(cpp_setup), b4(cpp_loop);
        lib_headers->setPlainText(project().libraries.join(QLatin1Char('\n')));
        cpp_globals->setPlainText(project().cpp_globals);
        cpp_setup->setPlainText(project().cpp_setup);
        cpp_loop->setPlainText(project().cpp_loop_pre);
    }
    _fill_tree();
    _fill_top_devices();
    hardware->set_project(project());
}

void MainWindow::_fill_tree()
{
    tree->clear();
    auto* top = new QTreeWidgetItem(tree, {project().name});
    top->setIcon(0, actions_->icon(QStringLiteral("hardware")));

    auto* device_group = new QTreeWidgetItem(top, {QStringLiteral("PLC Arduino")});
    device_group->setIcon(0, actions_->icon(QStringLiteral("hardware")));
    auto* device =
        new QTreeWidgetItem(device_group, {QStringLiteral("Dispositivo: ") + project().fqbn});
    set_node_data(device, QStringLiteral("DEVICE"), project().fqbn);

    auto* blocks = new QTreeWidgetItem(top, {QStringLiteral("Bloques de programa")});
    blocks->setIcon(0, actions_->icon(QStringLiteral("subroutine")));
    auto* ob1 = new QTreeWidgetItem(blocks, {QStringLiteral("OB1 [LAD] — Main cyclic")});
    ob1->setIcon(0, actions_->icon(QStringLiteral("contact")));
    set_node_data(ob1, QStringLiteral("LAD"), QStringLiteral("OB1"));
    for (const LadderSubroutine& sub : project().subroutines) {
        auto* item = new QTreeWidgetItem(
            blocks, {QStringLiteral("%1 [%2/LAD]").arg(sub.name, sub.block_type)});
        item->setIcon(0, actions_->icon(QStringLiteral("subroutine")));
        set_node_data(item, QStringLiteral("LAD"), sub.name);
    }
    for (const STBlock& block : project().st_blocks) {
        auto* item = new QTreeWidgetItem(
            blocks, {QStringLiteral("%1 [%2/ST]").arg(block.name, block.block_type)});
        item->setIcon(0, actions_->icon(QStringLiteral("call")));
        set_node_data(item, QStringLiteral("ST"), block.name);
    }

    auto* tags = new QTreeWidgetItem(
        top, {QStringLiteral("Tags / variables (%1)").arg(project().variables.size())});
    tags->setIcon(0, actions_->icon(QStringLiteral("tags")));
    set_node_data(tags, QStringLiteral("TAGS"), QString());

    auto* xref = new QTreeWidgetItem(top, {QStringLiteral("Referencias cruzadas")});
    xref->setIcon(0, actions_->icon(QStringLiteral("crossref")));
    set_node_data(xref, QStringLiteral("XREF"), QString());

    auto* hmi =
        new QTreeWidgetItem(top, {project().hmi.enabled ? QStringLiteral("KIVO HMI: ACTIVO")
                                                        : QStringLiteral("KIVO HMI: DESACTIVADO")});
    set_node_data(hmi, QStringLiteral("HMI"), QString());

    auto* adapter = new QTreeWidgetItem(top, {QStringLiteral("Adaptador Arduino .INO")});
    adapter->setIcon(0, actions_->icon(QStringLiteral("arduino")));
    set_node_data(adapter, QStringLiteral("ARDUINO"), QString());

    auto* libs = new QTreeWidgetItem(
        top, {QStringLiteral("Librerías Arduino (%1)").arg(project().libraries.size())});
    libs->setIcon(0, actions_->icon(QStringLiteral("library")));
    set_node_data(libs, QStringLiteral("LIBS"), QString());
    for (const QString& line : project().libraries)
        new QTreeWidgetItem(libs, {line});

    // Names from a file can be any length; a row lays out only its start.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0).size() > MAX_SHOWN_CHARS)
            (*it)->setText(0, shown_text((*it)->text(0)));
    top->setExpanded(true);
    device_group->setExpanded(true);
    blocks->setExpanded(true);
    libs->setExpanded(false);
    // The change path rebuilds only when this key changes: a node that shows another field
    // must add it to _tree_key.
    tree_key_ = _tree_key();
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

void MainWindow::add_subroutine()
{
    const QString proposal =
        QStringLiteral("FC_Subrutina%1").arg(static_cast<int>(project().subroutines.size()) + 1);
    const auto typed = prompts.get_text(this, QStringLiteral("Nueva subrutina Ladder"),
                                        QStringLiteral("Nombre simbólico:"), proposal);
    if (!typed || typed->trimmed().isEmpty())
        return;
    const QString name = clean_block_name(*typed);
    bool clash = name == QLatin1String("OB1");
    for (const LadderSubroutine& sub : project().subroutines)
        clash = clash || sub.name == name;
    for (const STBlock& block : project().st_blocks)
        clash = clash || block.name == name;
    if (clash) {
        prompts.warning(this, QStringLiteral("Subrutina"),
                        QStringLiteral("Ya existe un bloque llamado %1.").arg(name));
        return;
    }
    const auto comment =
        prompts.get_text(this, QStringLiteral("Nueva subrutina Ladder"),
                         QStringLiteral("Comentario:"), QStringLiteral("Subrutina Ladder"));
    LadderSubroutine sub;
    sub.name = name;
    sub.comment = comment ? *comment : QString();
    sub.block_type = QStringLiteral("FC");
    sub.enabled = true;
    LadderRung rung;
    rung.name = QStringLiteral("Network 1");
    sub.rungs.push_back(rung);
    project().subroutines.push_back(sub);
    document_->set_modified(true);
    _fill_tree();
    open_ladder_block(name);
    regenerate();
    _title();
}

void MainWindow::rename_subroutine(const QString& name)
{
    LadderSubroutine* sub = find_subroutine(project(), name);
    if (!sub)
        return;
    const auto typed = prompts.get_text(this, QStringLiteral("Renombrar subrutina"),
                                        QStringLiteral("Nuevo nombre:"), name);
    if (!typed || typed->trimmed().isEmpty())
        return;
    const QString new_name = clean_block_name(*typed);
    if (new_name != name) {
        bool clash = false;
        for (const LadderSubroutine& other : project().subroutines)
            clash = clash || other.name == new_name;
        for (const STBlock& block : project().st_blocks)
            clash = clash || block.name == new_name;
        if (clash) {
            prompts.warning(this, QStringLiteral("Renombrar"),
                            QStringLiteral("Ese nombre ya existe."));
            return;
        }
    }
    sub->name = new_name;
    rename_subroutine_calls(project(), name, new_name);
    if (document_->current_routine() == name)
        open_ladder_block(new_name, false);
    project_changed();
}

void MainWindow::delete_subroutine(const QString& name)
{
    if (!find_subroutine(project(), name))
        return;
    const int calls = _count_calls(name);
    QString text = QStringLiteral("Eliminar %1?").arg(name);
    if (calls != 0)
        text += QStringLiteral("\n\nHay %1 llamada(s) a este bloque. Quedarán marcadas como "
                               "referencia inválida hasta corregirlas.")
                    .arg(calls);
    if (!prompts.question(this, QStringLiteral("Eliminar subrutina"), text))
        return;
    std::erase_if(project().subroutines,
                  [&](const LadderSubroutine& sub) { return sub.name == name; });
    open_ladder_block(QStringLiteral("OB1"));
    project_changed();
}

QStringList MainWindow::tree_menu_entries(const QTreeWidgetItem* item) const
{
    QStringList entries = {QStringLiteral("Nueva subrutina LAD"),
                           QStringLiteral("Referencias cruzadas")};
    if (node_kind(item) == QLatin1String("LAD") && node_name(item) != QLatin1String("OB1"))
        entries << QStringLiteral("Renombrar subrutina") << QStringLiteral("Eliminar subrutina");
    return entries;
}

void MainWindow::tree_context_menu(const QPoint& position)
{
    QTreeWidgetItem* item = tree->itemAt(position);
    const QString name = node_name(item);
    QMenu menu(this);
    QAction* add =
        menu.addAction(actions_->icon(QStringLiteral("subroutine")), QStringLiteral("Nueva subrutina LAD"));
    QAction* xref =
        menu.addAction(actions_->icon(QStringLiteral("crossref")), QStringLiteral("Referencias cruzadas"));
    QAction* rename = nullptr;
    QAction* remove = nullptr;
    if (tree_menu_entries(item).size() > 2) {
        menu.addSeparator();
        rename = menu.addAction(QStringLiteral("Renombrar subrutina"));
        remove =
            menu.addAction(actions_->icon(QStringLiteral("delete")), QStringLiteral("Eliminar subrutina"));
    }
    QAction* chosen = menu.exec(tree->viewport()->mapToGlobal(position));
    if (!chosen)
        return;
    if (chosen == add)
        add_subroutine();
    else if (chosen == xref)
        open_xref();
    else if (chosen == rename)
        rename_subroutine(name);
    else if (chosen == remove)
        delete_subroutine(name);
}

void MainWindow::tree_open(QTreeWidgetItem* item, int /*column*/)
{
    if (!item)
        return;
    const QString kind = node_kind(item);
    const QString name = node_name(item);
    if (kind == QLatin1String("LAD")) {
        open_ladder_block(name);
    } else if (kind == QLatin1String("ST")) {
        tabs->setCurrentIndex(TAB_ST);
        const int index = st->sel->findText(name);
        if (index >= 0)
            st->sel->setCurrentIndex(index);
    } else if (kind == QLatin1String("TAGS")) {
        tabs->setCurrentIndex(TAB_TAGS);
    } else if (kind == QLatin1String("DEVICE")) {
        tabs->setCurrentIndex(TAB_HARDWARE);
    } else if (kind == QLatin1String("HMI")) {
        tabs->setCurrentIndex(TAB_ONLINE);
    } else if (kind == QLatin1String("ARDUINO")) {
        tabs->setCurrentIndex(TAB_ADAPTER);
    } else if (kind == QLatin1String("XREF")) {
        open_xref();
    } else if (kind == QLatin1String("LIBS")) {
        open_libs();
    } else if (kind.isEmpty() && item->text(0).contains(QStringLiteral("Librerías"))) {
        open_libs();
    }
}

void MainWindow::logic_changed()
{
    document_->logic_changed();
}

void MainWindow::project_changed(bool set_dirty)
{
    document_->project_changed(set_dirty);
}

void MainWindow::_sync_advanced()
{
    QStringList libraries;
    for (const QString& line : lib_headers->toPlainText().split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            libraries << line.trimmed();
    project().libraries = libraries;
    project().cpp_globals = cpp_globals->toPlainText();
    project().cpp_setup = cpp_setup->toPlainText();
    project().cpp_loop_pre = cpp_loop->toPlainText();
}

void MainWindow::advanced_changed()
{
    project_changed();
}

} // namespace kivo

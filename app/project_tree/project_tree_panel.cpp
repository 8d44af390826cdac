/*
 * Shows the project as a tree and lets the user add, rename and delete Ladder subroutines from it.
 * fill() builds the nodes from the ProjectDocument and stores a kind and a name in them, which
 * open() and context_menu() read back to choose the page, routine or action. A replaced project
 * runs fill() directly, while a regenerated sketch runs refresh(), which leaves the tree alone if
 * a rebuild would show nothing new. The edits change the project in place, then open a routine
 * through the bus and notify the document, so the project must already be consistent when those
 * calls are made.
 */
#include "app/project_tree/project_tree_panel.h"

#include "app/display_text.h"
#include "app/document/project_document.h"
#include "app/studio_actions.h"
#include "app/studio_bus.h"
#include "app/ui_prompts.h"
#include "core/model/subroutine_calls.h"
#include "core/tags/cross_reference_analyzer.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <vector>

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

// A null item, as from a right click on empty space, and a node without data both give an empty
// string, so callers need no null check of their own. node_name() does the same.
QString node_kind(const QTreeWidgetItem* item)
{
    return item ? item->data(0, NODE_KIND_ROLE).toString() : QString();
}

QString node_name(const QTreeWidgetItem* item)
{
    return item ? item->data(0, NODE_NAME_ROLE).toString() : QString();
}

// The pointer leads into project.subroutines: adding or erasing a subroutine may leave it
// dangling, so look it up again after such a change.
LadderSubroutine* find_subroutine(Project& project, const QString& name)
{
    for (LadderSubroutine& sub : project.subroutines)
        if (sub.name == name)
            return &sub;
    return nullptr;
}

} // namespace

ProjectTreePanel::ProjectTreePanel(const StudioContext& context, QWidget* parent)
    : QFrame(parent), context_(context)
{
    setObjectName(QStringLiteral("panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* title = new QLabel(QStringLiteral("PROYECTO"));
    title->setObjectName(QStringLiteral("section"));
    layout->addWidget(title);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("projectTree"));
    tree_->setHeaderHidden(true);
    // One line of text and a small icon per row: measured once, not once per row.
    tree_->setUniformRowHeights(true);
    tree_->setColumnCount(1);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(tree_, 1);
    auto* add = new QPushButton(QStringLiteral("+ Subrutina LAD"));
    add->setObjectName(QStringLiteral("treeSubroutineButton"));
    layout->addWidget(add);
    setMinimumWidth(200);

    connect(add, &QPushButton::clicked, this, [this] { add_subroutine(); });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { open(item); });
    connect(tree_, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { context_menu(pos); });

    ProjectDocument& document = context_.document;
    connect(&document, &ProjectDocument::projectReplaced, this, [this] { fill(); });
    // Whatever regenerated the sketch (an edit, a synchroniser run, a build) may have changed
    // what the tree shows.
    connect(&document, &ProjectDocument::sketchGenerated, this, [this] { refresh(); });

    // Both ids run the same method and differ only in their caption and tooltip.
    StudioActions& actions = context_.actions;
    actions.add(QStringLiteral("project.add_subroutine"),
                {QStringLiteral("Nueva subrutina LAD"), {}, QStringLiteral("subroutine"),
                 QStringLiteral("Crear FC/subrutina Ladder")},
                [this] { add_subroutine(); });
    actions.add(QStringLiteral("project.bar.add_subroutine"),
                {QStringLiteral("Subrutina"), {}, QStringLiteral("subroutine"),
                 QStringLiteral("Nueva rutina Ladder")},
                [this] { add_subroutine(); });
}

// Trims the name, then turns each run of characters other than letters, digits and underscores
// into one underscore: " Motor 1 / Año " becomes "Motor_1_Año". Text that is not blank never comes
// out empty, since "!!" still gives "_"; callers therefore test for blank input before calling.
QString ProjectTreePanel::clean_block_name(const QString& name)
{
    // Without the Unicode option \w matches ASCII only, and "Año" would turn into "A_o".
    static const QRegularExpression non_word(QStringLiteral("[^\\w]+"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    return name.trimmed().replace(non_word, QStringLiteral("_"));
}

void ProjectTreePanel::fill()
{
    const Project& project = context_.document.project();
    const StudioActions& actions = context_.actions;
    // Every node is deleted here, and the selection and the expanded state go with them. No
    // QTreeWidgetItem pointer may be kept across a call to fill().
    tree_->clear();
    auto* top = new QTreeWidgetItem(tree_, {project.name});
    top->setIcon(0, actions.icon(QStringLiteral("hardware")));

    // This group and "Bloques de programa" must stay the first two children of the root: refresh()
    // recognises the nodes that start open by their indexes 0 and 1.
    auto* device_group = new QTreeWidgetItem(top, {QStringLiteral("PLC Arduino")});
    device_group->setIcon(0, actions.icon(QStringLiteral("hardware")));
    auto* device =
        new QTreeWidgetItem(device_group, {QStringLiteral("Dispositivo: ") + project.fqbn});
    set_node_data(device, QStringLiteral("DEVICE"), project.fqbn);

    auto* blocks = new QTreeWidgetItem(top, {QStringLiteral("Bloques de programa")});
    blocks->setIcon(0, actions.icon(QStringLiteral("subroutine")));
    auto* ob1 = new QTreeWidgetItem(blocks, {QStringLiteral("OB1 [LAD] — Main cyclic")});
    ob1->setIcon(0, actions.icon(QStringLiteral("contact")));
    set_node_data(ob1, QStringLiteral("LAD"), QStringLiteral("OB1"));
    for (const LadderSubroutine& sub : project.subroutines) {
        // Both values go into one arg() call, so a name that itself contains "%2" is shown as it
        // is and not filled in with the block type.
        auto* item = new QTreeWidgetItem(
            blocks, {QStringLiteral("%1 [%2/LAD]").arg(sub.name, sub.block_type)});
        item->setIcon(0, actions.icon(QStringLiteral("subroutine")));
        // The stored name is the exact one used for lookups. The row's text cannot serve for that,
        // as it adds the type and may be shortened below.
        set_node_data(item, QStringLiteral("LAD"), sub.name);
    }
    for (const STBlock& block : project.st_blocks) {
        auto* item = new QTreeWidgetItem(
            blocks, {QStringLiteral("%1 [%2/ST]").arg(block.name, block.block_type)});
        item->setIcon(0, actions.icon(QStringLiteral("call")));
        set_node_data(item, QStringLiteral("ST"), block.name);
    }

    auto* tags = new QTreeWidgetItem(
        top, {QStringLiteral("Tags / variables (%1)").arg(project.variables.size())});
    tags->setIcon(0, actions.icon(QStringLiteral("tags")));
    set_node_data(tags, QStringLiteral("TAGS"), QString());

    auto* xref = new QTreeWidgetItem(top, {QStringLiteral("Referencias cruzadas")});
    xref->setIcon(0, actions.icon(QStringLiteral("crossref")));
    set_node_data(xref, QStringLiteral("XREF"), QString());

    auto* hmi =
        new QTreeWidgetItem(top, {project.hmi.enabled ? QStringLiteral("KIVO HMI: ACTIVO")
                                                      : QStringLiteral("KIVO HMI: DESACTIVADO")});
    set_node_data(hmi, QStringLiteral("HMI"), QString());

    auto* adapter = new QTreeWidgetItem(top, {QStringLiteral("Adaptador Arduino .INO")});
    adapter->setIcon(0, actions.icon(QStringLiteral("arduino")));
    set_node_data(adapter, QStringLiteral("ARDUINO"), QString());

    auto* libs = new QTreeWidgetItem(
        top, {QStringLiteral("Librerías Arduino (%1)").arg(project.libraries.size())});
    libs->setIcon(0, actions.icon(QStringLiteral("library")));
    set_node_data(libs, QStringLiteral("LIBS"), QString());
    for (const QString& line : project.libraries)
        new QTreeWidgetItem(libs, {line});

    // Names from a file can be any length; a row lays out only its start.
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->text(0).size() > MAX_SHOWN_CHARS)
            (*it)->setText(0, shown_text((*it)->text(0)));
    // These starting states are repeated in the fixed_open rule of refresh(). If the two disagree,
    // the tree never counts as untouched and each refresh rebuilds it.
    top->setExpanded(true);
    device_group->setExpanded(true);
    blocks->setExpanded(true);
    libs->setExpanded(false);
    // refresh() rebuilds only when this key changes: a node that shows another field must add
    // it to key().
    key_ = key();
}

// Tags enter only by their number because the tree shows only that: renaming a tag leaves the key
// equal, adding one changes it.
QStringList ProjectTreePanel::key() const
{
    const Project& project = context_.document.project();
    // The same fields fill() reads, each list with its length first.
    QStringList key{project.name, project.fqbn, QString::number(project.variables.size()),
                    project.hmi.enabled ? QStringLiteral("1") : QStringLiteral("0"),
                    QString::number(project.subroutines.size())};
    // The lengths keep neighbouring lists apart. One subroutine A of type FC and no ST block gives
    // 1, A, FC, 0; no subroutine and an ST block A of type FC gives 0, 1, A, FC. Without the
    // counts both would read A, FC.
    for (const LadderSubroutine& sub : project.subroutines)
        key << sub.name << sub.block_type;
    key << QString::number(project.st_blocks.size());
    for (const STBlock& block : project.st_blocks)
        key << block.name << block.block_type;
    key << QString::number(project.libraries.size()) << project.libraries;
    return key;
}

// Skips the rebuild only when the key is equal and the tree still looks as fill() leaves it. Once
// the user has selected, scrolled, opened or closed something, fill() runs even for an equal key
// and puts the tree back to its starting state.
void ProjectTreePanel::refresh()
{
    const auto untouched = [this] {
        // The current item is tested besides the selection, since a tree can have a current row
        // with nothing selected.
        if (tree_->topLevelItemCount() != 1 || tree_->currentItem() ||
            !tree_->selectedItems().isEmpty() || tree_->verticalScrollBar()->value() != 0 ||
            tree_->horizontalScrollBar()->value() != 0)
            return false;
        // Expanded: the root, "PLC Arduino" and "Bloques de programa"; nothing else.
        QTreeWidgetItem* root = tree_->topLevelItem(0);
        // Walks all nodes with an explicit stack; the order of the visit does not matter, because
        // a single node in another state settles the answer.
        std::vector<QTreeWidgetItem*> open{root};
        while (!open.empty()) {
            QTreeWidgetItem* item = open.back();
            open.pop_back();
            const bool fixed_open =
                item == root || (item->parent() == root && root->indexOfChild(item) < 2);
            // Nodes without children are passed over, as their expanded flag shows nothing. An
            // opened library list fails here: it has children, but its index under the root is 6,
            // so it should be closed.
            if (item->childCount() > 0 && item->isExpanded() != fixed_open)
                return false;
            for (int i = 0; i < item->childCount(); ++i)
                open.push_back(item->child(i));
        }
        return true;
    };
    // An empty key means that fill() has not run yet. The key is compared before the walk over the
    // nodes, so a changed project goes straight to the rebuild.
    if (!key_.isEmpty() && key_ == key() && untouched())
        return;
    fill();
}

void ProjectTreePanel::add_subroutine()
{
    Project& project = context_.document.project();
    const UiPrompts& prompts = *context_.prompts;
    // With two subroutines the proposal is "FC_Subrutina3". It comes from the count alone and may
    // already be taken after a deletion; the clash test below decides.
    const QString proposal =
        QStringLiteral("FC_Subrutina%1").arg(static_cast<int>(project.subroutines.size()) + 1);
    const auto typed = prompts.get_text(window(), QStringLiteral("Nueva subrutina Ladder"),
                                        QStringLiteral("Nombre simbólico:"), proposal);
    if (!typed || typed->trimmed().isEmpty())
        return;
    // The clash test uses the cleaned name, because different input can end up equal: "Motor 1"
    // and "Motor-1" both become "Motor_1".
    const QString name = clean_block_name(*typed);
    // OB1 has its own fixed node and is compared apart from the subroutines. ST blocks share the
    // same set of names, so they are checked too.
    bool clash = name == QLatin1String("OB1");
    for (const LadderSubroutine& sub : project.subroutines)
        clash = clash || sub.name == name;
    for (const STBlock& block : project.st_blocks)
        clash = clash || block.name == name;
    if (clash) {
        prompts.warning(window(), QStringLiteral("Subrutina"),
                        QStringLiteral("Ya existe un bloque llamado %1.").arg(name));
        return;
    }
    // Cancelling this second question does not cancel the creation: the subroutine is added with
    // an empty comment.
    const auto comment =
        prompts.get_text(window(), QStringLiteral("Nueva subrutina Ladder"),
                         QStringLiteral("Comentario:"), QStringLiteral("Subrutina Ladder"));
    LadderSubroutine sub;
    sub.name = name;
    sub.comment = comment ? *comment : QString();
    sub.block_type = QStringLiteral("FC");
    sub.enabled = true;
    // A new subroutine starts with one network, so there is a rung to edit as soon as it opens.
    LadderRung rung;
    rung.name = QStringLiteral("Network 1");
    sub.rungs.push_back(rung);
    // The subroutine must be in the project before the steps below: fill() lists it from there,
    // and open_routine() receives only its name.
    project.subroutines.push_back(sub);
    context_.document.set_modified(true);
    fill();
    context_.bus.open_routine(name);
    context_.document.regenerate();
}

void ProjectTreePanel::rename_subroutine(const QString& name)
{
    Project& project = context_.document.project();
    const UiPrompts& prompts = *context_.prompts;
    LadderSubroutine* sub = find_subroutine(project, name);
    if (!sub)
        return;
    const auto typed = prompts.get_text(window(), QStringLiteral("Renombrar subrutina"),
                                        QStringLiteral("Nuevo nombre:"), name);
    if (!typed || typed->trimmed().isEmpty())
        return;
    const QString new_name = clean_block_name(*typed);
    // An unchanged name skips the clash test, which would otherwise find the subroutine itself and
    // refuse.
    if (new_name != name) {
        bool clash = false;
        for (const LadderSubroutine& other : project.subroutines)
            clash = clash || other.name == new_name;
        for (const STBlock& block : project.st_blocks)
            clash = clash || block.name == new_name;
        if (clash) {
            prompts.warning(window(), QStringLiteral("Renombrar"),
                            QStringLiteral("Ese nombre ya existe."));
            return;
        }
    }
    // `name` must not be a reference to this very field: the assignment would change it too, and
    // the lines below still need the old name to find the calls and the routine on screen.
    // context_menu() passes its own copy.
    sub->name = new_name;
    // Calls refer to the block by name, so they are renamed in the same step; otherwise they would
    // point to a block that is gone.
    rename_subroutine_calls(project, name, new_name);
    // The routine on screen is known by its name as well, so it is opened again under the new one;
    // if another routine is showing, it stays.
    if (context_.document.current_routine() == name)
        context_.bus.open_routine(new_name, false);
    // The tree is not filled here; it follows when the document emits sketchGenerated, since the
    // new name changes the key.
    context_.document.project_changed();
}

void ProjectTreePanel::delete_subroutine(const QString& name)
{
    Project& project = context_.document.project();
    if (!find_subroutine(project, name))
        return;
    // Counted before the question so that the user can decide knowing how many calls will be left
    // without a target. Those calls are not removed.
    const int calls = count_calls(name);
    QString text = QStringLiteral("Eliminar %1?").arg(name);
    if (calls != 0)
        text += QStringLiteral("\n\nHay %1 llamada(s) a este bloque. Quedarán marcadas como "
                               "referencia inválida hasta corregirlas.")
                    .arg(calls);
    if (!context_.prompts->question(window(), QStringLiteral("Eliminar subrutina"), text))
        return;
    std::erase_if(project.subroutines,
                  [&](const LadderSubroutine& sub) { return sub.name == name; });
    // Goes to OB1 whichever routine was showing, after the erase and before the document is
    // notified, so the editor is not left on a routine that no longer exists.
    context_.bus.open_routine(QStringLiteral("OB1"));
    context_.document.project_changed();
}

// Analyses the cross references of the whole project for one number, which suits a single question
// to the user but would be costly for every row of the tree.
int ProjectTreePanel::count_calls(const QString& name) const
{
    int calls = 0;
    for (const CrossReference& record :
         CrossReferenceAnalyzer(context_.document.project()).references())
        if (record.access == QLatin1String("CALL") && record.symbol == name)
            ++calls;
    return calls;
}

// Two entries are present for any item, null included; a Ladder node other than OB1 has four.
// context_menu() uses only the size of this list and writes the captions again, so a new entry has
// to be added in both places, and the "more than 2" test there revised.
QStringList ProjectTreePanel::menu_entries(const QTreeWidgetItem* item) const
{
    QStringList entries = {QStringLiteral("Nueva subrutina LAD"),
                           QStringLiteral("Referencias cruzadas")};
    if (node_kind(item) == QLatin1String("LAD") && node_name(item) != QLatin1String("OB1"))
        entries << QStringLiteral("Renombrar subrutina") << QStringLiteral("Eliminar subrutina");
    return entries;
}

void ProjectTreePanel::context_menu(const QPoint& position)
{
    const StudioActions& actions = context_.actions;
    QTreeWidgetItem* item = tree_->itemAt(position);
    // Copied before the menu opens: exec() runs an event loop in which the tree may be rebuilt and
    // `item` deleted, so nothing after it may touch `item`.
    const QString name = node_name(item);
    QMenu menu(this);
    QAction* add = menu.addAction(actions.icon(QStringLiteral("subroutine")),
                                  QStringLiteral("Nueva subrutina LAD"));
    QAction* xref = menu.addAction(actions.icon(QStringLiteral("crossref")),
                                   QStringLiteral("Referencias cruzadas"));
    // These stay null when the menu does not offer them. The null check on `chosen` must therefore
    // come before the comparisons, or a dismissed menu would match `rename`.
    QAction* rename = nullptr;
    QAction* remove = nullptr;
    if (menu_entries(item).size() > 2) {
        menu.addSeparator();
        rename = menu.addAction(QStringLiteral("Renombrar subrutina"));
        remove = menu.addAction(actions.icon(QStringLiteral("delete")),
                                QStringLiteral("Eliminar subrutina"));
    }
    // The position is in the coordinates of the viewport, not of the tree widget, so the viewport
    // has to map it.
    QAction* chosen = menu.exec(tree_->viewport()->mapToGlobal(position));
    if (!chosen)
        return;
    if (chosen == add)
        add_subroutine();
    else if (chosen == xref)
        actions.trigger(QStringLiteral("tags.xref"));
    else if (chosen == rename)
        rename_subroutine(name);
    else if (chosen == remove)
        delete_subroutine(name);
}

void ProjectTreePanel::open(QTreeWidgetItem* item)
{
    if (!item)
        return;
    StudioBus& bus = context_.bus;
    // Kind and name are copied out first, as a page change or an action may lead to a rebuild that
    // deletes the node.
    const QString kind = node_kind(item);
    const QString name = node_name(item);
    if (kind == QLatin1String("LAD")) {
        bus.open_routine(name);
    } else if (kind == QLatin1String("ST")) {
        bus.show_page(StudioBus::PAGE_ST);
        Q_EMIT bus.stBlockRequested(name, 0, 0);
    } else if (kind == QLatin1String("TAGS")) {
        bus.show_page(StudioBus::PAGE_TAGS);
    } else if (kind == QLatin1String("DEVICE")) {
        bus.show_page(StudioBus::PAGE_HARDWARE);
    } else if (kind == QLatin1String("HMI")) {
        bus.show_page(StudioBus::PAGE_ONLINE);
    } else if (kind == QLatin1String("ARDUINO")) {
        bus.show_page(StudioBus::PAGE_ADAPTER);
    } else if (kind == QLatin1String("XREF")) {
        context_.actions.trigger(QStringLiteral("tags.xref"));
    } else if (kind == QLatin1String("LIBS") ||
               (kind.isEmpty() && item->text(0).contains(QStringLiteral("Librerías")))) {
        // Rows without a kind, such as the project root and the group headings, do nothing on a
        // double click unless their text contains "Librerías", which brings them here.
        context_.actions.trigger(QStringLiteral("tools.libraries"));
    }
}

} // namespace kivo

#pragma once

// The project tree beside the pages: the project's device, blocks, tags, HMI, adapter and
// libraries; opening what a node names (double click), the block commands of its context menu
// and "+ Subrutina LAD", and the "Nueva subrutina LAD" actions. It follows the document:
// filled anew for another project, rebuilt after an edit only when what it shows changed.

#include "app/studio_context.h"

#include <QFrame>
#include <QStringList>

class QPoint;
class QTreeWidget;
class QTreeWidgetItem;

namespace kivo {

class ProjectTreePanel : public QFrame
{
    Q_OBJECT
public:
    ProjectTreePanel(const StudioContext& context, QWidget* parent = nullptr);

    // Builds the tree from the project.
    void fill();
    // Rebuilds it unless it shows the nodes it would get, untouched since (nothing current or
    // selected, the fixed expansion, not scrolled): most edits rename nothing, and a rebuilt
    // tree is laid out and painted anew.
    void refresh();
    // Opens what the node names (its double click).
    void open(QTreeWidgetItem* item);
    // Entries of the context menu for that node.
    QStringList menu_entries(const QTreeWidgetItem* item) const;

    // Block commands; the names are asked for with the window's prompts.
    void add_subroutine();
    void rename_subroutine(const QString& name);
    void delete_subroutine(const QString& name);

    // Cleans a block name typed by the user: trimmed, every run of non-word characters made
    // one "_".
    static QString clean_block_name(const QString& name);

private:
    void context_menu(const QPoint& position);
    // Everything of the project the tree shows; fill() keeps what it built from.
    QStringList key() const;
    // Ladder calls of a block (cross-reference records with access CALL).
    int count_calls(const QString& name) const;

    StudioContext context_;
    QTreeWidget* tree_ = nullptr;
    QStringList key_;
};

} // namespace kivo

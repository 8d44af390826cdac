// The main window's use of the core services: sketch preview, tag synchroniser and cross
// references.

#include "app/main_window.h"

#include "app/online/kivo_monitor_widget.h"

#include "core/tags/cross_reference_analyzer.h"

#include "core/model/line_diff.h"

#include <QAbstractItemModel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeWidget>

namespace kivo {

void MainWindow::regenerate()
{
    document_->regenerate();
}

void MainWindow::_put_generated(const QString& text)
{
    QTextDocument* doc = generated->document();
    if (text == shown_generated_ && doc->characterCount() == text.size() + 1)
        return;
    const qsizetype old_lines = shown_generated_.count(QLatin1Char('\n')) + 1;
    std::vector<LineEdit> edits;
    qsizetype carried = 0;
    // The view must still hold the text last put there (nothing else writes to it).
    const bool in_step = !shown_generated_.isEmpty() && doc->blockCount() == old_lines &&
                         doc->characterCount() == shown_generated_.size() + 1;
    if (in_step) {
        edits = line_edits(shown_generated_, text);
        for (const LineEdit& e : edits)
            carried += e.lines.size() + e.count;
    }
    generated->setUndoRedoEnabled(false);
    // A text that changed nearly everywhere (another project) is filled in one go.
    if (!in_step || carried > old_lines / 2) {
        generated->setPlainText(text);
        shown_generated_ = text;
        return;
    }
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    // From the bottom up, so that the line numbers of the edits above stay valid.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        const LineEdit& e = *it;
        const QString joined = e.lines.join(QLatin1Char('\n'));
        if (e.first + e.count < old_lines) {
            // A line follows the range: replace up to its start.
            cursor.setPosition(doc->findBlockByNumber(int(e.first)).position());
            cursor.setPosition(doc->findBlockByNumber(int(e.first + e.count)).position(),
                               QTextCursor::KeepAnchor);
            cursor.insertText(e.lines.isEmpty() ? QString() : joined + QLatin1Char('\n'));
        } else if (e.count == 0) {
            // Appended after the last line.
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QLatin1Char('\n') + joined);
        } else if (!e.lines.isEmpty() || e.first == 0) {
            // The range runs to the end: replace it.
            cursor.setPosition(doc->findBlockByNumber(int(e.first)).position());
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.insertText(joined);
        } else {
            // The last lines go, with the line break in front of them.
            const QTextBlock above = doc->findBlockByNumber(int(e.first - 1));
            cursor.setPosition(above.position() + above.length() - 1);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
    }
    cursor.endEditBlock();
    shown_generated_ = text;
}

QStringList MainWindow::_tree_key() const
{
    // The same fields _fill_tree reads, each list with its length first.
    QStringList key{project().name, project().fqbn, QString::number(project().variables.size()),
                    project().hmi.enabled ? QStringLiteral("1") : QStringLiteral("0"),
                    QString::number(project().subroutines.size())};
    for (const LadderSubroutine& sub : project().subroutines)
        key << sub.name << sub.block_type;
    key << QString::number(project().st_blocks.size());
    for (const STBlock& block : project().st_blocks)
        key << block.name << block.block_type;
    key << QString::number(project().libraries.size()) << project().libraries;
    return key;
}

void MainWindow::_refresh_tree()
{
    const auto untouched = [this] {
        if (tree->topLevelItemCount() != 1 || tree->currentItem() ||
            !tree->selectedItems().isEmpty() || tree->verticalScrollBar()->value() != 0 ||
            tree->horizontalScrollBar()->value() != 0)
            return false;
        // Expanded: the root, "PLC Arduino" and "Bloques de programa"; nothing else.
        QTreeWidgetItem* root = tree->topLevelItem(0);
        std::vector<QTreeWidgetItem*> open{root};
        while (!open.empty()) {
            QTreeWidgetItem* item = open.back();
            open.pop_back();
            const bool fixed_open =
                item == root || (item->parent() == root && root->indexOfChild(item) < 2);
            if (item->childCount() > 0 && item->isExpanded() != fixed_open)
                return false;
            for (int i = 0; i < item->childCount(); ++i)
                open.push_back(item->child(i));
        }
        return true;
    };
    if (!tree_key_.isEmpty() && tree_key_ == _tree_key() && untouched())
        return;
    _fill_tree();
}

void MainWindow::_refresh_monitor_list()
{
    if (!monitor_watched_) {
        // Any change of the list's rows (values while ONLINE, a refresh from elsewhere) means
        // it may no longer show what it was filled with here.
        QAbstractItemModel* model = monitor->table->model();
        const auto touched = [this] { monitor_list_touched_ = true; };
        connect(model, &QAbstractItemModel::dataChanged, this, touched);
        connect(model, &QAbstractItemModel::rowsInserted, this, touched);
        connect(model, &QAbstractItemModel::rowsRemoved, this, touched);
        connect(model, &QAbstractItemModel::modelReset, this, touched);
        connect(model, &QAbstractItemModel::layoutChanged, this, touched);
        monitor_watched_ = true;
    }
    // ONLINE the rows carry the board's values: always refreshed then.
    const bool online = session_->is_online();
    if (!online && !monitor_list_touched_ && monitor_tags_ && *monitor_tags_ == project().variables)
        return;
    monitor->refresh_catalog_preview();
    if (online)
        monitor_tags_.reset();
    else
        monitor_tags_ = project().variables;
    monitor_list_touched_ = false;
}

int MainWindow::_count_calls(const QString& name) const
{
    int calls = 0;
    for (const CrossReference& record : CrossReferenceAnalyzer(project()).references())
        if (record.access == QLatin1String("CALL") && record.symbol == name)
            ++calls;
    return calls;
}

} // namespace kivo

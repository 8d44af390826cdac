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

} // namespace kivo

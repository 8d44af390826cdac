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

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

} // namespace kivo

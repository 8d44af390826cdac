// Opening a project quickly: the generated sketch reaches its view only when the view shows.

#include "app/main_window.h"

#include <QPlainTextEdit>
#include <QTabWidget>

namespace kivo {

void MainWindow::_show_generated(const QString& text)
{
    if (tabs->currentWidget() != generated) {
        pending_generated_ = text;
        return;
    }
    pending_generated_.reset();
    _put_generated(text);
}

void MainWindow::_fill_generated()
{
    if (pending_generated_ && tabs->currentWidget() == generated)
        generated_text();
}

QString MainWindow::generated_text()
{
    if (pending_generated_) {
        const QString text = *pending_generated_;
        pending_generated_.reset();
        _put_generated(text);
    }
    return generated->toPlainText();
}

} // namespace kivo

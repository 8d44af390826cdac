// Commands whose panels and services are not part of the window yet. Each one tells the
// user so in the console instead of pretending to work; the work that brings a command
// removes its entry here.

#include "app/main_window.h"

#include <QStatusBar>

namespace kivo {

void MainWindow::not_yet_available(const QString& what)
{
    const QString line =
        QStringLiteral("[INFO] %1: todavía no disponible en esta versión.").arg(what);
    log(line);
    statusBar()->showMessage(line, 5000);
}

void MainWindow::open_xref()
{
    not_yet_available(QStringLiteral("Referencias cruzadas"));
}
void MainWindow::import_ldmicro_project()
{
    not_yet_available(QStringLiteral("Importar LDmicro"));
}

} // namespace kivo

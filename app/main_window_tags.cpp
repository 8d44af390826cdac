// Tags created from the logic: the main window's side of the tag synchroniser.

#include "app/main_window.h"

#include "app/online/kivo_monitor_widget.h"

namespace kivo {

QPair<QStringList, QStringList> MainWindow::sync_tags_from_logic(bool manual)
{
    const auto [created, issues] = _run_synchronizer();
    if (!created.isEmpty()) {
        // The tag table is rebuilt here once it is part of the window.
        _fill_tree();
        monitor->refresh_catalog_preview();
        regenerate();
        dirty = true;
        _title();
        log(QStringLiteral("[TAG SYNC] Nuevos tags enganchados desde la lógica: ") +
            created.join(QStringLiteral(", ")));
    }
    for (const QString& issue : issues)
        log(QStringLiteral("[TAG SYNC / REVISAR] ") + issue);
    if (manual) {
        if (!created.isEmpty()) {
            prompts.information(this, QStringLiteral("Sincronizar Tags"),
                                QStringLiteral("Se detectaron y crearon %1 tag(s):\n\n%2\n\nAhora "
                                               "puedes asignar Área, dirección/pin, tipo, HMI y "
                                               "comentario.")
                                    .arg(created.size())
                                    .arg(created.join(QLatin1Char('\n'))));
        } else if (!issues.isEmpty()) {
            prompts.warning(this, QStringLiteral("Sincronizar Tags"),
                            QStringLiteral("No faltan tags escalares, pero hay operandos que "
                                           "requieren revisión. Mira la consola inferior."));
        } else {
            prompts.information(this, QStringLiteral("Sincronizar Tags"),
                                QStringLiteral("La tabla de tags ya está sincronizada con la "
                                               "lógica."));
        }
    }
    return {created, issues};
}

void MainWindow::_sync_tags_for_build()
{
    const auto [created, issues] = _run_synchronizer();
    if (!created.isEmpty()) {
        _fill_tree();
        log(QStringLiteral("[TAG SYNC / BUILD] Agregados automáticamente: ") +
            created.join(QStringLiteral(", ")));
    }
    for (const QString& issue : issues)
        log(QStringLiteral("[TAG SYNC / REVISAR] ") + issue);
}

} // namespace kivo

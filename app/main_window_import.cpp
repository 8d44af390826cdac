// Bringing foreign programs in: the LDmicro import command and the window's refresh after the
// sketch adapter has folded a sketch into the project.

#include "app/main_window.h"

#include "app/online/kivo_monitor_widget.h"
#include "app/tags/tags_widget.h"
#include "core/importers/ldmicro_importer.h"

#include <QPlainTextEdit>
#include <QSignalBlocker>

#include <exception>

namespace kivo {

void MainWindow::import_ldmicro_project(bool full)
{
    if (!confirm_discard_changes(QStringLiteral("Importar LDmicro")))
        return;
    const QString path = prompts.open_file(this, QStringLiteral("Importar LDmicro"), QString(),
                                           QStringLiteral("LDmicro (*.ld);;Todos (*.*)"));
    if (path.isEmpty())
        return;
    try {
        LdmicroImport result = import_ldmicro(path, full);
        document_->replace(std::move(result.project), QString());
        _load_project_to_ui();
        document_->set_modified(true);
        _title();
        log(QStringLiteral("Importado LDmicro: %1").arg(path));
        for (const QString& note : result.notes)
            log(QStringLiteral("[REVISAR] ") + note);
        if (!result.notes.isEmpty())
            prompts.warning(this, QStringLiteral("Importación LDmicro"),
                            QStringLiteral("Importado con %1 observaciones. Revisa la consola.")
                                .arg(result.notes.size()));
    } catch (const std::exception& error) {
        prompts.critical(this, QStringLiteral("Importar LDmicro"), QString::fromUtf8(error.what()));
    }
}

} // namespace kivo

// The window's own commands over the document: new, open, save, save as, the relay demo,
// the LDmicro and PLCopen imports, the PLCopen export, the project recovered from the board, and the unsaved-changes question
// before anything replaces or closes the open project.

#include "app/main_window.h"

#include "app/board/board_panel.h"
#include "app/build/build_jobs.h"
#include "app/online/online_panel.h"
#include "app/studio_bus.h"
#include "app/print/program_printing.h"
#include "core/importers/ldmicro_importer.h"
#include "core/plcopen/plcopen_export.h"
#include "core/plcopen/plcopen_import.h"
#include "core/online/project_readback.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QSaveFile>
#include <QStatusBar>

#include <exception>

namespace kivo {

// Replaces, saves, exports and prints the one open project, which document_ holds together with
// its path and modified flag. Commands that replace it let confirm_discard_changes refuse first,
// hand the new project to document_->replace, and then call _load_project_to_ui, which reloads the
// project already in place and logs the tags that had to be created. Projects that do not come
// from opening a file get an empty path, so the next save asks for a name. Exports and printing
// work on the same project but set neither its path nor its modified flag here.
void MainWindow::_load_project_to_ui()
{
    const TagSyncOutcome sync = document_->reload();
    _title();
    if (!sync.created.isEmpty())
        log(QStringLiteral("[TAG SYNC] Se crearon automáticamente: ") +
            sync.created.join(QStringLiteral(", ")));
    for (const QString& issue : sync.issues)
        log(QStringLiteral("[TAG SYNC / REVISAR] ") + issue);
}

// Returns true when the caller may replace or close the project: nothing was modified, the user
// chose to discard, or the save went through. Callers must stop on false and must ask before
// document_->replace, because the question concerns the project still open.
bool MainWindow::confirm_discard_changes(const QString& title)
{
    // Text typed into a Ladder inline editor is an unsaved change like any other.
    document_->commit_edits();
    if (!document_->is_modified())
        return true;
    const QString shown = document_->display_name();
    switch (prompts.unsaved_changes(
        this, title,
        QStringLiteral("Hay cambios sin guardar en «%1».\n¿Guardarlos antes de continuar?")
            .arg(shown))) {
    case UnsavedChoice::Save:
        save_project();
        // A cancelled dialog or a failed write keeps the work and the project.
        return !document_->is_modified();
    // Discarding leaves the modified flag set; it is the caller's replace or close that actually
    // drops the work.
    case UnsavedChoice::Discard:
        return true;
    case UnsavedChoice::Cancel:
        break;
    }
    return false;
}

void MainWindow::new_project()
{
    if (!confirm_discard_changes(QStringLiteral("Nuevo")))
        return;
    // The empty path makes the project unnamed, so save_project opens its dialog instead of
    // writing over the file that was open before.
    document_->replace(Project::blank(), QString());
    _load_project_to_ui();
}

void MainWindow::open_project()
{
    if (!confirm_discard_changes(QStringLiteral("Abrir proyecto")))
        return;
    const QString path =
        prompts.open_file(this, QStringLiteral("Abrir proyecto"), QString(),
                          QStringLiteral("KIVO PLC (*.kivoplc);;JSON (*.json);;Todos (*.*)"));
    // Cancelling the file dialog keeps the current project open, even when the user has just
    // chosen to discard its changes.
    if (path.isEmpty())
        return;
    load_project_path(path);
}

// Opens a file without asking about unsaved changes, so the caller has to settle those first, as
// open_project does. Returns false, after telling the user, when the file cannot be loaded.
bool MainWindow::load_project_path(const QString& path)
{
    // Loading goes into a local, so a file that throws halfway leaves the open project and its
    // path untouched.
    Project loaded;
    try {
        loaded = Project::load(path);
    } catch (const std::exception& error) {
        // The two-argument arg() fills both places in one pass, so a path that itself contains %2
        // is shown as it is.
        prompts.critical(this, QStringLiteral("Abrir proyecto"),
                         QStringLiteral("No se pudo abrir:\n%1\n\n%2")
                             .arg(path, QString::fromUtf8(error.what())));
        return false;
    }
    document_->replace(std::move(loaded), path);
    // _load_project_to_ui leaves dirty set when the synchroniser had to create tags; those
    // tags are not in the file yet, so the project stays marked as changed.
    _load_project_to_ui();
    _title();
    return true;
}

// Writes to the document's path, or asks for one when it is empty. It returns nothing: callers
// read the outcome from the document, where a cleared modified flag means the write succeeded and
// a flag still set means a cancelled dialog or an error.
void MainWindow::save_project()
{
    // Kept so that a failed write can undo a path chosen below. For a project never saved this
    // puts back the empty path, and the next save asks again.
    const QString previous_path = document_->path();
    if (document_->path().isEmpty()) {
        QString path = prompts.save_file(this, QStringLiteral("Guardar proyecto"),
                                         project().name + PROJECT_EXTENSION,
                                         QStringLiteral("KIVO PLC (*.kivoplc)"));
        if (path.isEmpty())
            return;
        // A typed name may lack the extension: with .kivoplc, "planta" becomes "planta.kivoplc",
        // while "planta.KIVOPLC" stays as typed because the comparison ignores case.
        if (!path.endsWith(PROJECT_EXTENSION, Qt::CaseInsensitive))
            path += PROJECT_EXTENSION;
        document_->set_path(path);
    }
    // Has to come before the write, so that what the editors still hold reaches the file.
    jobs_->prepare_project();
    try {
        project().save(document_->path());
    } catch (const std::exception& error) {
        // The project stays marked as changed, and a file that could not be written does not
        // become the project's file.
        const QString failed_path = document_->path();
        // failed_path was copied first because this call overwrites the path that both messages
        // have to name.
        document_->set_path(previous_path);
        prompts.critical(this, QStringLiteral("Guardar proyecto"),
                         QStringLiteral("No se pudo guardar:\n%1\n\n%2")
                             .arg(failed_path, QString::fromUtf8(error.what())));
        log(QStringLiteral("[REVISAR] No se pudo guardar %1: %2")
                .arg(failed_path, QString::fromUtf8(error.what())));
        _title();
        return;
    }
    // Reached only when the save did not throw. confirm_discard_changes relies on this flag to
    // decide whether the work may be dropped.
    document_->set_modified(false);
    _title();
    statusBar()->showMessage(QStringLiteral("Guardado: %1").arg(document_->path()), 5000);
}

void MainWindow::save_as_project()
{
    const QString previous = document_->path();
    // An empty path is what makes save_project open its dialog for a project that already has a
    // file.
    document_->set_path(QString());
    save_project();
    // Still empty means the dialog was cancelled or the write failed, since save_project then
    // leaves or restores the empty path it found. The project goes back to its former file.
    if (document_->path().isEmpty())
        document_->set_path(previous);
    _title();
}

void MainWindow::load_relay_demo()
{
    if (!confirm_discard_changes(QStringLiteral("Nuevo")))
        return;
    document_->replace(Project::relay_demo(), QString());
    _load_project_to_ui();
    // Set after the reload, so the demo counts as unsaved work whatever state the reload left the
    // flag in.
    document_->set_modified(true);
    _title();
}

void MainWindow::import_ldmicro_project(bool full)
{
    if (!confirm_discard_changes(QStringLiteral("Importar LDmicro")))
        return;
    const QString path = prompts.open_file(this, QStringLiteral("Importar LDmicro"), QString(),
                                           QStringLiteral("LDmicro (*.ld);;Todos (*.*)"));
    if (path.isEmpty())
        return;
    try {
        // The conversion finishes before anything is replaced, so a file that makes it throw
        // leaves the open project in place.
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

void MainWindow::import_plcopen_project()
{
    const QString title = QStringLiteral("Importar PLCopen XML");
    if (!confirm_discard_changes(title))
        return;
    const QString path = prompts.open_file(this, title, QString(),
                                           QStringLiteral("PLCopen XML (*.xml);;Todos (*.*)"));
    if (path.isEmpty())
        return;
    PlcopenImport result;
    try {
        // Only the conversion sits inside the try: on failure the method returns before replace,
        // and the message about a failed import cannot appear once the new project is in.
        result = import_plcopen(path);
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        log(QStringLiteral("[REVISAR] No se pudo importar %1: %2").arg(path, text));
        prompts.critical(this, title,
                         QStringLiteral("No se pudo importar:\n%1\n\n%2").arg(path, text));
        return;
    }
    document_->replace(std::move(result.project), QString());
    _load_project_to_ui();
    // Not saved anywhere yet: the project is new work.
    document_->set_modified(true);
    _title();
    log(QStringLiteral("Importado PLCopen XML: %1 (%2)").arg(path, result.summary()));
    for (const QString& note : result.notes)
        log(QStringLiteral("[REVISAR] ") + note);
    // The notes are already in the console one by one; this dialog gives their number and is
    // skipped for an import without notes.
    if (!result.notes.isEmpty())
        prompts.warning(this, QStringLiteral("Importación PLCopen XML"),
                        QStringLiteral("%1. Importado con %2 observaciones: revisa la consola y "
                                       "los Networks marcados «REQUIERE REVISIÓN».")
                            .arg(result.summary())
                            .arg(result.notes.size()));
}

void MainWindow::export_plcopen_project()
{
    const QString title = QStringLiteral("Exportar PLCopen XML");
    QString path = prompts.save_file(this, title, project().name + QStringLiteral(".xml"),
                                     QStringLiteral("PLCopen XML (*.xml)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive))
        path += QStringLiteral(".xml");
    // What the editors hold belongs to the file.
    jobs_->prepare_project();
    // The XML is built completely in memory before the target file is touched.
    const PlcopenExport result = export_plcopen(project());
    // QSaveFile writes to a temporary file and puts it in the target's place at commit, so a
    // failed export leaves an earlier file of that name intact.
    QSaveFile file(path);
    // The conditions run left to right and stop at the first failure. If only 4000 of 5000 bytes
    // are written, commit is not called and the partial output is discarded.
    if (!file.open(QIODevice::WriteOnly) || file.write(result.xml) != result.xml.size() ||
        !file.commit()) {
        const QString text = file.errorString();
        log(QStringLiteral("[REVISAR] No se pudo exportar a %1: %2").arg(path, text));
        prompts.critical(this, title,
                         QStringLiteral("No se pudo exportar:\n%1\n\n%2").arg(path, text));
        return;
    }
    log(QStringLiteral("PLCopen XML exportado: %1").arg(QFileInfo(path).absoluteFilePath()));
    for (const QString& note : result.notes)
        log(QStringLiteral("[INFO] ") + note);
    statusBar()->showMessage(QStringLiteral("Exportado: %1").arg(path), 5000);
}

void MainWindow::print_program()
{
    // What the editors hold is printed too.
    jobs_->prepare_project();
    ProgramPrinting(this, prompts).print_with_preview(project());
}

void MainWindow::export_program_pdf()
{
    jobs_->prepare_project();
    const QString path =
        ProgramPrinting(this, prompts).export_pdf(project(), document().path());
    // An empty path is taken as no PDF exported, so neither the console nor the status bar
    // announces one.
    if (path.isEmpty())
        return;
    log(QStringLiteral("PDF exportado: %1").arg(QFileInfo(path).absoluteFilePath()));
    statusBar()->showMessage(QStringLiteral("Exportado: %1").arg(path), 5000);
}

// Only starts the request, once no job is running, a port is chosen and the user agrees. The
// outcome is handled in recovered_project_received or recovered_project_failed, and unsaved
// changes are asked about there because nothing is replaced before that.
void MainWindow::download_project_from_plc()
{
    if (jobs_->running()) {
        prompts.warning(this, QStringLiteral("Recuperar proyecto"),
                        QStringLiteral("Espera a que termine la compilación/carga actual."));
        return;
    }
    if (current_port().isEmpty()) {
        prompts.warning(this, QStringLiteral("Recuperar proyecto"),
                        QStringLiteral("Selecciona el puerto COM del Arduino."));
        return;
    }
    if (!prompts.question(
            this, QStringLiteral("Recuperar proyecto desde Arduino"),
            QStringLiteral("Esta función recupera Ladder, ST, tags, comentarios y configuración "
                           "SOLO si el firmware fue generado por una versión KIVO PLC Studio que "
                           "almacenó la imagen del proyecto.\n\nUn sketch Arduino tradicional "
                           "sólo contiene código máquina: no conserva nombres, comentarios ni el "
                           "Ladder original.\n\nSe intentará leer la imagen KIVO desde el PLC.")))
        return;
    online_->request_project();
}

void MainWindow::recovered_project_received(const QByteArray& project_json, const QString& name)
{
    Project recovered;
    QString error;
    // The image is checked before the unsaved-changes question, so the user is not asked to give
    // up work for a project that cannot be built.
    if (!ProjectReadback::build_project(project_json, &recovered, &error)) {
        prompts.critical(this, QStringLiteral("Recuperar proyecto"),
                         QStringLiteral("La imagen llegó, pero no es un proyecto válido:\n") +
                             error);
        return;
    }
    if (!confirm_discard_changes(QStringLiteral("Proyecto recuperado")))
        return;
    document_->replace(std::move(recovered), QString());
    _load_project_to_ui(); // shows it in the monitor too, which closes the port
    document_->set_modified(true);
    _title();
    log(QStringLiteral("[PLC UPLOAD] Proyecto recuperado desde Arduino: ") + name);
    prompts.information(this, QStringLiteral("Proyecto recuperado"),
                        QStringLiteral("Proyecto recuperado correctamente desde el Arduino.\n\n"
                                       "Guárdalo como .kivoplc para conservar una copia en el "
                                       "PC."));
}

void MainWindow::recovered_project_failed(const QString& message)
{
    prompts.warning(this, QStringLiteral("No se pudo recuperar el proyecto"),
                    message +
                        QStringLiteral("\n\nNota: leer la memoria Flash como binario no permite "
                                       "reconstruir de forma fiable Ladder, nombres de tags ni "
                                       "comentarios. Para recuperación completa, el firmware "
                                       "debe contener la imagen KIVO del proyecto."));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Ending the ONLINE link comes first, on every close attempt.
    session_->end();
    // A close refused from here on has already ended the session; the window stays open without
    // it.
    if (jobs_->running()) {
        prompts.warning(this, QStringLiteral("Proceso activo"),
                        QStringLiteral("Hay una compilación o carga en ejecución. Espera a que "
                                       "termine antes de cerrar el IDE."));
        event->ignore();
        return;
    }
    if (!confirm_discard_changes(QStringLiteral("Salir"))) {
        event->ignore();
        return;
    }
    // From here the close is certain, so a cancelled one leaves the boards running and the stored
    // layout as it was.
    boards_->stop_all();
    if (remember_layout)
        save_layout();
    event->accept();
}

} // namespace kivo

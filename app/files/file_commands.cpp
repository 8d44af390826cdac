/*
 * Carries out the studio's file commands on the shared document and reports to the console, the
 * status bar and dialogs. Commands that bring in another project ask about unsaved changes, then
 * call document.replace() and reload(), in that order. Because reload() sets the modified flag
 * anew, the imports, the demo and the recovered project set it again afterwards. Commands that
 * write the project out call links_.prepare_project() first, so that text still held by editors is
 * included. Recovery from the board is split between the request and the methods that take its
 * result.
 */
#include "app/files/file_commands.h"

#include "app/document/project_document.h"
#include "app/print/program_printing.h"
#include "app/studio_actions.h"
#include "app/studio_bus.h"
#include "app/ui_prompts.h"
#include "core/importers/ldmicro_importer.h"
#include "core/online/project_readback.h"
#include "core/plcopen/plcopen_export.h"
#include "core/plcopen/plcopen_import.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QWidget>

#include <exception>

namespace kivo {

// The owner is also the QObject parent, so the commands are destroyed with it. The registered
// actions capture this and must not be triggered after that.
FileCommands::FileCommands(const StudioContext& context, Links links, QWidget* owner)
    : QObject(owner), context_(context), links_(std::move(links)), owner_(owner)
{
    setObjectName(QStringLiteral("fileCommands"));
    add_actions();
}

Project& FileCommands::project()
{
    return context_.document.project();
}

// An empty {} leaves a command without a shortcut, as for the imports. The lambdas hold no logic
// of their own: file.save and file.bar.save both end in save_project(), so a change there reaches
// the menu and the toolbar alike.
void FileCommands::add_actions()
{
    StudioActions& a = context_.actions;
    // The literals are UTF-8 with accents and ellipses; a Latin-1 conversion would garble words
    // such as "vacío".
    const auto s = [](const char* text) { return QString::fromUtf8(text); };
    // Menu entries.
    a.add(s("file.new"),
          {s("Nuevo proyecto"), s("Ctrl+N"), s("new"), s("Crear proyecto PLC vacío")},
          [this] { new_project(); });
    a.add(s("file.open"), {s("Abrir…"), s("Ctrl+O"), s("open"), s("Abrir proyecto .kivoplc")},
          [this] { open_project(); });
    a.add(s("file.save"), {s("Guardar"), s("Ctrl+S"), s("save"), s("Guardar proyecto")},
          [this] { save_project(); });
    a.add(s("file.save_as"),
          {s("Guardar como…"), s("Ctrl+Shift+S"), s("save_as"),
           s("Guardar una copia del proyecto")},
          [this] { save_as_project(); });
    a.add(s("file.import_ldmicro"),
          {s("Importar LDmicro…"), {}, s("import"), s("Importar proyecto LDmicro")},
          [this] { import_ldmicro_project(); });
    a.add(s("file.import_ldmicro_full"),
          {s("Importar LDmicro (conversión completa)…"), {}, s("import"),
           s("Importar proyecto LDmicro convirtiendo todas sus instrucciones y ramas")},
          [this] { import_ldmicro_project(true); });
    a.add(s("file.import_plcopen"),
          {s("Importar PLCopen XML…"), {}, s("import"),
           s("Abrir un programa PLCopen TC6 XML de otro editor como proyecto nuevo")},
          [this] { import_plcopen_project(); });
    a.add(s("file.export_plcopen"),
          {s("Exportar PLCopen XML…"), {}, s("save_as"),
           s("Guardar el proyecto como un archivo PLCopen TC6 XML")},
          [this] { export_plcopen_project(); });
    a.add(s("file.print"),
          {s("Imprimir…"), s("Ctrl+P"), s("print"),
           s("Vista previa e impresión del programa: tags, networks, ST y referencias cruzadas")},
          [this] { print_program(); });
    a.add(s("file.export_pdf"),
          {s("Exportar PDF…"), {}, s("pdf"), s("Guardar el programa impreso como PDF")},
          [this] { export_program_pdf(); });
    // QWidget::close() sends a close event, which the window's handler can still refuse.
    a.add(s("file.exit"), {s("Salir"), s("Alt+F4"), s("exit"), s("Cerrar KIVO PLC Studio")},
          [this] { owner_->close(); });
    a.add(s("plc.download"),
          {s("Recuperar proyecto desde Arduino…"), s("Ctrl+U"), s("download_plc"),
           s("Arduino → PC: recuperar el proyecto almacenado por KIVO")},
          [this] { download_project_from_plc(); });

    // Toolbar buttons: the same commands under shorter texts.
    a.add(s("file.bar.new"), {s("Nuevo"), s("Ctrl+N"), s("new"), s("Proyecto PLC vacío")},
          [this] { new_project(); });
    a.add(s("file.bar.open"), {s("Abrir"), s("Ctrl+O"), s("open"), s("Abrir proyecto")},
          [this] { open_project(); });
    a.add(s("file.bar.save"), {s("Guardar"), s("Ctrl+S"), s("save"), s("Guardar proyecto")},
          [this] { save_project(); });
    a.add(s("plc.bar.download"),
          {s("Recuperar"), s("Ctrl+U"), s("download_plc"),
           s("Arduino → PC: recuperar proyecto KIVO")},
          [this] { download_project_from_plc(); });
}

// The document goes first, because its reload refills the panels and yields the lists logged here.
// Created tags share one line, so tags A and B end it with "A, B", while issues get a line each.
void FileCommands::reload()
{
    const TagSyncOutcome sync = context_.document.reload();
    if (!sync.created.isEmpty())
        context_.bus.log(QStringLiteral("[TAG SYNC] Se crearon automáticamente: ") +
            sync.created.join(QStringLiteral(", ")));
    for (const QString& issue : sync.issues)
        context_.bus.log(QStringLiteral("[TAG SYNC / REVISAR] ") + issue);
}

// Returns true at once for an unmodified project. Otherwise anything but a completed save or a
// discard gives false, and the caller must then return before touching the document.
bool FileCommands::confirm_discard_changes(const QString& title)
{
    // Text typed into a Ladder inline editor is an unsaved change like any other.
    context_.document.commit_edits();
    if (!context_.document.is_modified())
        return true;
    const QString shown = context_.document.display_name();
    switch (context_.prompts->unsaved_changes(
        owner_, title,
        QStringLiteral("Hay cambios sin guardar en «%1».\n¿Guardarlos antes de continuar?")
            .arg(shown))) {
    case UnsavedChoice::Save:
        // save_project() has no return value, so success is read from the modified flag, which it
        // clears after writing.
        save_project();
        // A cancelled dialog or a failed write keeps the work and the project.
        return !context_.document.is_modified();
    case UnsavedChoice::Discard:
        return true;
    case UnsavedChoice::Cancel:
        break;
    }
    return false;
}

void FileCommands::new_project()
{
    if (!confirm_discard_changes(QStringLiteral("Nuevo")))
        return;
    // The empty path makes the next save ask for a file name.
    context_.document.replace(Project::blank(), QString());
    reload();
}

void FileCommands::open_project()
{
    if (!confirm_discard_changes(QStringLiteral("Abrir proyecto")))
        return;
    const QString path =
        context_.prompts->open_file(owner_, QStringLiteral("Abrir proyecto"), QString(),
                          QStringLiteral("KIVO PLC (*.kivoplc);;JSON (*.json);;Todos (*.*)"));
    if (path.isEmpty())
        return;
    load_project_path(path);
}

// Does not ask about unsaved changes; open_project() does that beforehand, and any other caller
// has to do the same. The file is read into a local project, so an exception leaves the open
// project and its path as they were.
bool FileCommands::load_project_path(const QString& path)
{
    Project loaded;
    try {
        loaded = Project::load(path);
    } catch (const std::exception& error) {
        context_.prompts->critical(owner_, QStringLiteral("Abrir proyecto"),
                         QStringLiteral("No se pudo abrir:\n%1\n\n%2")
                             .arg(path, QString::fromUtf8(error.what())));
        return false;
    }
    context_.document.replace(std::move(loaded), path);
    // _load_project_to_ui leaves dirty set when the synchroniser had to create tags; those
    // tags are not in the file yet, so the project stays marked as changed.
    reload();
    return true;
}

// Writes to the project's file, asking for one when the path is empty. A newly chosen path is set
// on the document before the write, so previous_path is kept to undo that on failure: for a
// project never saved it is empty, and the next attempt asks again. Cancelling the dialog returns
// before anything is changed.
void FileCommands::save_project()
{
    const QString previous_path = context_.document.path();
    if (context_.document.path().isEmpty()) {
        QString path = context_.prompts->save_file(owner_, QStringLiteral("Guardar proyecto"),
                                         project().name + PROJECT_EXTENSION,
                                         QStringLiteral("KIVO PLC (*.kivoplc)"));
        if (path.isEmpty())
            return;
        // Choosing line1 gives line1.kivoplc, and line1.txt gives line1.txt.kivoplc; LINE1.KIVOPLC
        // is kept because the comparison ignores case.
        if (!path.endsWith(PROJECT_EXTENSION, Qt::CaseInsensitive))
            path += PROJECT_EXTENSION;
        context_.document.set_path(path);
    }
    // Has to run before the write, since it moves the editors' text into the project that save()
    // stores.
    links_.prepare_project();
    try {
        project().save(context_.document.path());
    } catch (const std::exception& error) {
        // The project stays marked as changed, and a file that could not be written does not
        // become the project's file.
        const QString failed_path = context_.document.path();
        context_.document.set_path(previous_path);
        context_.prompts->critical(owner_, QStringLiteral("Guardar proyecto"),
                         QStringLiteral("No se pudo guardar:\n%1\n\n%2")
                             .arg(failed_path, QString::fromUtf8(error.what())));
        context_.bus.log(QStringLiteral("[REVISAR] No se pudo guardar %1: %2")
                .arg(failed_path, QString::fromUtf8(error.what())));
        return;
    }
    // Cleared after prepare_project() as well as after the write, because storing the editors'
    // text may itself mark the project modified.
    context_.document.set_modified(false);
    context_.bus.status(QStringLiteral("Guardado: %1").arg(context_.document.path()), 5000);
}

// Reuses save_project() by blanking the path, which makes it open the dialog. If the path is still
// empty afterwards, the dialog was cancelled or the write failed, and the old path returns. For
// example, starting from a.kivoplc, a failed write to b.kivoplc takes the path through empty,
// b.kivoplc, empty and back to a.kivoplc.
void FileCommands::save_as_project()
{
    const QString previous = context_.document.path();
    context_.document.set_path(QString());
    save_project();
    if (context_.document.path().isEmpty())
        context_.document.set_path(previous);
}

void FileCommands::load_relay_demo()
{
    if (!confirm_discard_changes(QStringLiteral("Nuevo")))
        return;
    context_.document.replace(Project::relay_demo(), QString());
    reload();
    // Must follow reload(), which leaves the flag false when no tags were created; the next
    // command replacing the project would then drop the demo without asking.
    context_.document.set_modified(true);
}

void FileCommands::import_ldmicro_project(bool full)
{
    if (!confirm_discard_changes(QStringLiteral("Importar LDmicro")))
        return;
    const QString path = context_.prompts->open_file(owner_, QStringLiteral("Importar LDmicro"), QString(),
                                           QStringLiteral("LDmicro (*.ld);;Todos (*.*)"));
    if (path.isEmpty())
        return;
    try {
        // The project is built completely before replace(), so an exception from the importer
        // shows a message and leaves the open project in place.
        LdmicroImport result = import_ldmicro(path, full);
        // The path stays empty instead of naming the .ld file, so a later save asks for a file and
        // does not write over the LDmicro source.
        context_.document.replace(std::move(result.project), QString());
        reload();
        context_.document.set_modified(true);
        context_.bus.log(QStringLiteral("Importado LDmicro: %1").arg(path));
        for (const QString& note : result.notes)
            context_.bus.log(QStringLiteral("[REVISAR] ") + note);
        if (!result.notes.isEmpty())
            context_.prompts->warning(owner_, QStringLiteral("Importación LDmicro"),
                            QStringLiteral("Importado con %1 observaciones. Revisa la consola.")
                                .arg(result.notes.size()));
    } catch (const std::exception& error) {
        context_.prompts->critical(owner_, QStringLiteral("Importar LDmicro"), QString::fromUtf8(error.what()));
    }
}

void FileCommands::import_plcopen_project()
{
    const QString title = QStringLiteral("Importar PLCopen XML");
    if (!confirm_discard_changes(title))
        return;
    const QString path = context_.prompts->open_file(owner_, title, QString(),
                                           QStringLiteral("PLCopen XML (*.xml);;Todos (*.*)"));
    if (path.isEmpty())
        return;
    PlcopenImport result;
    // A failed import returns before replace(), so the open project and its path stay.
    try {
        result = import_plcopen(path);
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        // The two-argument arg() fills both places in one pass, so a path that itself contains %2
        // is not substituted again.
        context_.bus.log(QStringLiteral("[REVISAR] No se pudo importar %1: %2").arg(path, text));
        context_.prompts->critical(owner_, title,
                         QStringLiteral("No se pudo importar:\n%1\n\n%2").arg(path, text));
        return;
    }
    context_.document.replace(std::move(result.project), QString());
    reload();
    // Not saved anywhere yet: the project is new work.
    context_.document.set_modified(true);
    context_.bus.log(QStringLiteral("Importado PLCopen XML: %1 (%2)").arg(path, result.summary()));
    for (const QString& note : result.notes)
        context_.bus.log(QStringLiteral("[REVISAR] ") + note);
    if (!result.notes.isEmpty())
        context_.prompts->warning(owner_, QStringLiteral("Importación PLCopen XML"),
                        QStringLiteral("%1. Importado con %2 observaciones: revisa la consola y "
                                       "los Networks marcados «REQUIERE REVISIÓN».")
                            .arg(result.summary())
                            .arg(result.notes.size()));
}

// Asks for the target first, so cancelling leaves the project and the sketch untouched. The
// document's path is not changed and its modified flag is not cleared here: the XML is a copy, and
// the project still needs its own save.
void FileCommands::export_plcopen_project()
{
    const QString title = QStringLiteral("Exportar PLCopen XML");
    QString path = context_.prompts->save_file(owner_, title, project().name + QStringLiteral(".xml"),
                                     QStringLiteral("PLCopen XML (*.xml)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive))
        path += QStringLiteral(".xml");
    // What the editors hold belongs to the file.
    links_.prepare_project();
    const PlcopenExport result = export_plcopen(project());
    QSaveFile file(path);
    // The checks run left to right, so commit() is reached only after a complete write. QSaveFile
    // collects the data in a temporary file and replaces the target on commit(), so an existing
    // file survives a failed write.
    if (!file.open(QIODevice::WriteOnly) || file.write(result.xml) != result.xml.size() ||
        !file.commit()) {
        const QString text = file.errorString();
        context_.bus.log(QStringLiteral("[REVISAR] No se pudo exportar a %1: %2").arg(path, text));
        context_.prompts->critical(owner_, title,
                         QStringLiteral("No se pudo exportar:\n%1\n\n%2").arg(path, text));
        return;
    }
    context_.bus.log(QStringLiteral("PLCopen XML exportado: %1").arg(QFileInfo(path).absoluteFilePath()));
    for (const QString& note : result.notes)
        context_.bus.log(QStringLiteral("[INFO] ") + note);
    context_.bus.status(QStringLiteral("Exportado: %1").arg(path), 5000);
}

void FileCommands::print_program()
{
    // What the editors hold is printed too.
    links_.prepare_project();
    ProgramPrinting(owner_, *context_.prompts).print_with_preview(project());
}

// The editors' text is stored before export_pdf(), which both settles the path and writes the
// file. An empty path means there is no PDF to report, so nothing is logged.
void FileCommands::export_program_pdf()
{
    links_.prepare_project();
    const QString path =
        ProgramPrinting(owner_, *context_.prompts).export_pdf(project(), context_.document.path());
    if (path.isEmpty())
        return;
    context_.bus.log(QStringLiteral("PDF exportado: %1").arg(QFileInfo(path).absoluteFilePath()));
    context_.bus.status(QStringLiteral("Exportado: %1").arg(path), 5000);
}

// A running job, a missing port or a refused question each end the command before the board is
// asked for anything. The open project is not changed here, and unsaved changes are not asked
// about until a recovered project arrives.
void FileCommands::download_project_from_plc()
{
    if (links_.busy()) {
        context_.prompts->warning(owner_, QStringLiteral("Recuperar proyecto"),
                        QStringLiteral("Espera a que termine la compilación/carga actual."));
        return;
    }
    if (links_.port().isEmpty()) {
        context_.prompts->warning(owner_, QStringLiteral("Recuperar proyecto"),
                        QStringLiteral("Selecciona el puerto COM del Arduino."));
        return;
    }
    if (!context_.prompts->question(
            owner_, QStringLiteral("Recuperar proyecto desde Arduino"),
            QStringLiteral("Esta función recupera Ladder, ST, tags, comentarios y configuración "
                           "SOLO si el firmware fue generado por una versión KIVO PLC Studio que "
                           "almacenó la imagen del proyecto.\n\nUn sketch Arduino tradicional "
                           "sólo contiene código máquina: no conserva nombres, comentarios ni el "
                           "Ladder original.\n\nSe intentará leer la imagen KIVO desde el PLC.")))
        return;
    links_.request_project();
}

// The image is checked before the question, so an invalid one does not make the user decide about
// unsaved changes. Asking now, and not when the download was requested, also covers edits made in
// between. On Cancel the recovered project is dropped and the open one stays.
void FileCommands::recovered_project_received(const QByteArray& project_json, const QString& name)
{
    Project recovered;
    QString error;
    if (!ProjectReadback::build_project(project_json, &recovered, &error)) {
        context_.prompts->critical(owner_, QStringLiteral("Recuperar proyecto"),
                         QStringLiteral("La imagen llegó, pero no es un proyecto válido:\n") +
                             error);
        return;
    }
    if (!confirm_discard_changes(QStringLiteral("Proyecto recuperado")))
        return;
    context_.document.replace(std::move(recovered), QString());
    reload(); // shows it in the monitor too, which closes the port
    context_.document.set_modified(true);
    context_.bus.log(QStringLiteral("[PLC UPLOAD] Proyecto recuperado desde Arduino: ") + name);
    context_.prompts->information(owner_, QStringLiteral("Proyecto recuperado"),
                        QStringLiteral("Proyecto recuperado correctamente desde el Arduino.\n\n"
                                       "Guárdalo como .kivoplc para conservar una copia en el "
                                       "PC."));
}

// Puts a fixed explanation below the given reason. The document is not touched, so the open
// project keeps its unsaved changes.
void FileCommands::recovered_project_failed(const QString& message)
{
    context_.prompts->warning(owner_, QStringLiteral("No se pudo recuperar el proyecto"),
                    message +
                        QStringLiteral("\n\nNota: leer la memoria Flash como binario no permite "
                                       "reconstruir de forma fiable Ladder, nombres de tags ni "
                                       "comentarios. Para recuperación completa, el firmware "
                                       "debe contener la imagen KIVO del proyecto."));
}

} // namespace kivo

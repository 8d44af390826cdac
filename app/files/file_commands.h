#pragma once

// The commands over the project file: new, open, save, save as, the relay demo, the LDmicro
// and PLCopen imports, the PLCopen export, printing and the PDF, the project recovered from
// the board, "Salir", and the unsaved-changes question before anything replaces or closes the
// open project. They work on the document; what they need of the build and ONLINE panels comes
// in as Links, so that this unit includes no panel.

#include "app/studio_context.h"

#include <QObject>
#include <QString>

#include <functional>

class QByteArray;
class QWidget;

namespace kivo {
struct Project;
}

namespace kivo {

class FileCommands : public QObject
{
    Q_OBJECT
public:
    static inline const QString PROJECT_EXTENSION = QStringLiteral(".kivoplc");

    // What the commands ask of other parts of the studio; the window fills them in.
    struct Links
    {
        // The editors' text into the project, tags synchronised, the sketch regenerated.
        std::function<void()> prepare_project;
        // A build job runs.
        std::function<bool()> busy;
        // The serial port chosen on the device strip.
        std::function<QString()> port;
        // Asks the board for the project image it stores.
        std::function<void()> request_project;
    };

    // Dialogs open over `owner`, which "Salir" closes.
    FileCommands(const StudioContext& context, Links links, QWidget* owner);

    void new_project();
    void open_project();
    bool load_project_path(const QString& path);
    void save_project();
    void save_as_project();
    void load_relay_demo();
    // `full`: the full conversion instead of the shallow import.
    void import_ldmicro_project(bool full = false);
    // PLCopen TC6 XML: a file of another editor as a new project (with its conversion report),
    // the open project as one file.
    void import_plcopen_project();
    void export_plcopen_project();
    // The program on paper: the print preview, and a PDF written where the user chooses.
    void print_program();
    void export_program_pdf();
    void download_project_from_plc();
    void recovered_project_received(const QByteArray& project_json, const QString& name);
    void recovered_project_failed(const QString& message);
    // Before a command replaces or closes the open project: with unsaved changes, asks
    // "Guardar / Descartar / Cancelar" under `title`. True when the command may go on (saved,
    // discarded, or nothing to lose); false leaves everything as it was.
    bool confirm_discard_changes(const QString& title);
    // Shows the document's project in every panel anew (after replace()), logging what the
    // synchroniser did.
    void reload();

private:
    void add_actions();
    Project& project();

    StudioContext context_;
    Links links_;
    QWidget* owner_;
};

} // namespace kivo

#pragma once

// The studio's one top-level window: the composition of the studio. It creates the project
// document, the online session and the panels (one folder each, see app/README.md), lays them
// out (device strip, project tree, pages, palette, docks, console, status bar), places the
// actions the panels contribute into its menus and toolbars in their order, and offers the
// file commands over the document.

#include "app/document/online_session.h"
#include "app/document/project_document.h"
#include "app/studio_context.h"
#include "app/ui_prompts.h"
#include "core/toolchain/arduino_cli.h"
#include "core/version.h"

#include <QMainWindow>
#include <QString>

class QByteArray;
class QDockWidget;
class QFrame;
class QLabel;
class QSplitter;
class QTabWidget;

namespace kivo {

class BoardPanel;
class BuildJobs;
class BuildOutput;
class HardwarePanel;
class OnlinePanel;
class ProjectTreePanel;
class StudioActions;
class StudioBus;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static inline const QString APP_NAME = QStringLiteral("KIVO PLC Arduino Studio");
    static inline const QString VERSION = kivo::version();
    static inline const QString PROJECT_EXTENSION = QStringLiteral(".kivoplc");

    // The pages, in their order (StudioBus::Page).
    enum Tab {
        TAB_LADDER = 0,
        TAB_ST = 1,
        TAB_TAGS = 2,
        TAB_HARDWARE = 3,
        TAB_ONLINE = 4,
        TAB_ADAPTER = 5,
        TAB_ADVANCED = 6,
        TAB_GENERATED = 7,
    };

    // `root` is the installation folder every resource is looked up in; empty means the
    // folder found by install_root().
    explicit MainWindow(const QString& root = QString(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // The folder holding the program's own files (resources/, tools/) for a program that
    // lives in `program_dir` (default: the running program's folder).
    static QString install_root(const QString& program_dir = QString());

    QString root;
    ArduinoCLI cli;
    // The open project, its file, modified state and change path.
    ProjectDocument& document() { return *document_; }
    const ProjectDocument& document() const { return *document_; }
    // The ONLINE link to the board, its state and values.
    OnlineSession& session() { return *session_; }

    // Questions and notices; tests replace these.
    UiPrompts prompts = UiPrompts::standard();

    // File commands (main_window_files.cpp).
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
    void _load_project_to_ui();
    void _title();
    // Appends one whole line to the console.
    void log(const QString& line);

    // Shows the page at `index` (Tab); opens a Ladder routine in the editor.
    void show_page(int index);
    void open_ladder_block(const QString& name, bool switch_tab = true);

    // The panels' state the start-up and the tests wait on.
    bool busy() const; // a build job runs
    QString current_fqbn() const;
    QString current_port() const;
    void refresh_hardware();
    // Checks the serial ports every interval and refreshes when a port came or went.
    void watch_ports(int interval_ms = 2000);
    // `arduino-cli board list` runs beside the window (one run at a time).
    bool board_detection_running() const;

    // Dock positions and sizes across sessions (the studio's own settings, not the project's).
    void restore_layout();
    void save_layout() const;
    bool remember_layout = false;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Composition (main_window.cpp): the layout and the panels in it.
    void build_ui();
    void connect_bus();
    void connect_document();
    // What every panel is made with.
    StudioContext context();
    // The window's own actions (main_window_menus.cpp), then the menus and toolbars.
    void add_window_actions();
    void build_menubar();
    void build_toolbar();
    // The docks beside the Ladder (main_window_board.cpp).
    void _make_board_panel();
    void show_board_dock();

    Project& project() { return document_->project(); }
    const Project& project() const { return document_->project(); }

    ProjectDocument* document_ = nullptr;
    OnlineSession* session_ = nullptr;
    StudioActions* actions_ = nullptr;
    StudioBus* bus_ = nullptr;
    // The panels the window talks to itself (the others only meet it through the bus).
    ProjectTreePanel* tree_panel_ = nullptr;
    BuildOutput* output_ = nullptr;
    HardwarePanel* hardware_ = nullptr;
    OnlinePanel* online_ = nullptr;
    BuildJobs* jobs_ = nullptr;
    BoardPanel* boards_ = nullptr;
    // The layout: the splitter of tree, pages and palette; the pages and their stack, where
    // pages are made; the palette's place; the docks; the status bar's cursor text and timed
    // messages.
    QSplitter* splitter = nullptr;
    QTabWidget* tabs = nullptr;
    QWidget* pages_ = nullptr;
    QFrame* palette_host = nullptr;
    QDockWidget* board_dock = nullptr;
    QDockWidget* watch_dock = nullptr;
    QDockWidget* trend_dock = nullptr;
    QLabel* cursor_status = nullptr;
    QLabel* status_message = nullptr;
};

} // namespace kivo

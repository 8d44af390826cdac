#pragma once

// The studio's one top-level window. It creates the project document (the one owner of the
// open project and its change path) and every panel, offers the file commands, the project
// tree, the menus and the toolbars, and reacts to the document's signals.

#include "app/document/online_session.h"
#include "app/document/project_document.h"
#include "app/studio_context.h"
#include "app/ui_prompts.h"
#include "core/model/project.h"
#include "core/toolchain/arduino_cli.h"
#include "core/toolchain/size_report.h"
#include "core/toolchain/virtual_board_launcher.h"
#include "core/version.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QByteArray;
class QComboBox;
class QDockWidget;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProcess;
class QThread;
class QTimer;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTabWidget;
class QThread;
class QTreeWidget;
class QTreeWidgetItem;

namespace kivo {

class HardwareWidget;
class StudioActions;
class StudioBus;
class ProjectTreePanel;
class BuildOutput;
class HardwarePanel;
class OnlinePanel;
class BuildJobs;
class BoardPanel;
class KivoMonitorWidget;
class STWidget;
struct MemoryGate;
// Tags, cross references, LDmicro import and the sketch adapter.
class TagsWidget;
class VirtualBoardWidget;
class OnlineWatchWidget;
class ArduinoAdapterWidget;
struct CrossReference;
struct BuildFinding;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static inline const QString APP_NAME = QStringLiteral("KIVO PLC Arduino Studio");
    static inline const QString VERSION = kivo::version();
    static inline const QString PROJECT_EXTENSION = QStringLiteral(".kivoplc");

    // Tab indices other code switches to.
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

    // Window state.
    QString root;
    ArduinoCLI cli;
    // The open project, its file, modified state and change path.
    ProjectDocument& document() { return *document_; }
    const ProjectDocument& document() const { return *document_; }
    // The ONLINE link to the board, its state and values.
    OnlineSession& session() { return *session_; }

    // Questions and notices; tests replace these.
    UiPrompts prompts = UiPrompts::standard();

    // Shows the page at `index` (Tab).
    void show_page(int index);


    // Start-up and file commands.
    void build_ui();
    // The window's reactions to the document's signals and the panels' requests.
    void connect_document();
    void connect_bus();
    void _title();
    void new_project();
    void open_project();
    bool load_project_path(const QString& path);
    void save_project();
    void save_as_project();
    void load_relay_demo();
    // Before a command replaces or closes the open project: with unsaved changes, asks
    // "Guardar / Descartar / Cancelar" under `title`. True when the command may go on (saved,
    // discarded, or nothing to lose); false leaves everything as it was.
    bool confirm_discard_changes(const QString& title);
    // Appends one whole line to the console.
    void log(const QString& line);

    // Menus, toolbars and help.
    // The window's own commands (file, build, ONLINE, help), menu entries before toolbar
    // buttons; then every panel's actions placed into the menus and toolbars.
    void add_window_actions();
    void build_menubar();
    void build_toolbar();

    // Project tree, blocks and the change path.
    void _load_project_to_ui();
    void open_ladder_block(const QString& name, bool switch_tab = true);


    // True while a build job runs.
    bool busy() const;
    QString current_fqbn() const;
    QString current_port() const;

    void download_project_from_plc();

    // ----- Tags, cross references, LDmicro import and the sketch adapter -----
    // `full`: the full conversion instead of the shallow import.
    void import_ldmicro_project(bool full = false);
    // ----- end of tags area -----

    // Device strip and hardware refresh.
    void refresh_hardware();
    // Checks the serial ports every interval and refreshes when a port came or went.
    void watch_ports(int interval_ms = 2000);

    // --- Online monitor and project recovery (main_window_online.cpp) ---
    void recovered_project_received(const QByteArray& project_json, const QString& name);
    void recovered_project_failed(const QString& message);
    // end_online_link() (declared with the build pipeline) also runs on close.
    // --- end online ---


    // ---- The docks beside the Ladder (main_window_board.cpp)
    void _make_board_panel();
    // Shows the board dock beside the Ladder.
    void show_board_dock();
    // Dock positions and sizes across sessions (the studio's own settings, not the project's).
    void restore_layout();
    void save_layout() const;
    bool remember_layout = false;
    // ---- end of the docks

    // ---- Opening speed (main_window_open.cpp)
    // `arduino-cli board list` runs beside the window (the real tool takes seconds); its
    // boards and its log line come when it ends. One run at a time.
    bool board_detection_running() const;
    // ---- end of opening speed

    // ---- Speed of the change path (main_window_services.cpp)
    // ---- end of change path speed

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The layout: the pages, the palette's place beside them, the docks, the status bar's
    // cursor text and timed messages.
    QTabWidget* tabs = nullptr;
    QFrame* palette_host = nullptr;
    QDockWidget* board_dock = nullptr;
    QDockWidget* watch_dock = nullptr;
    QLabel* cursor_status = nullptr;
    QLabel* status_message = nullptr;
    // What every panel is made with.
    StudioContext context();
    ProjectDocument* document_ = nullptr;
    OnlineSession* session_ = nullptr;
    StudioActions* actions_ = nullptr;
    StudioBus* bus_ = nullptr;
    ProjectTreePanel* tree_panel_ = nullptr;
    BuildOutput* output_ = nullptr;
    HardwarePanel* hardware_ = nullptr;
    OnlinePanel* online_ = nullptr;
    BuildJobs* jobs_ = nullptr;
    BoardPanel* boards_ = nullptr;
    QSplitter* splitter = nullptr;
    Project& project() { return document_->project(); }
    const Project& project() const { return document_->project(); }
    // Where the tab pages are made (the tab widget's page stack).
    QWidget* pages_ = nullptr;
};

} // namespace kivo

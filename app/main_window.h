#pragma once

// The studio's one top-level window: the composition of the studio. It creates the project
// document, the online session, the file commands and the panels (one folder each, see
// app/README.md), lays them out (device strip, project tree, pages, palette, docks, console,
// status bar) and places the actions they contribute into the menus and toolbars of the
// composition table (studio_layout.cpp).

#include "app/document/online_session.h"
#include "app/document/project_document.h"
#include "app/studio_context.h"
#include "app/studio_layout.h"
#include "app/ui_prompts.h"
#include "core/toolchain/arduino_cli.h"
#include "core/version.h"

#include <QMainWindow>
#include <QString>

class QFrame;
class QLabel;
class QTabWidget;

namespace kivo {

class BuildJobs;
class FileCommands;
class HardwarePanel;
class OnlinePanel;
class ProjectTreePanel;
class SideDocks;
class StudioActions;
class StudioBus;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static inline const QString APP_NAME = QStringLiteral("KIVO PLC Arduino Studio");
    static inline const QString VERSION = kivo::version();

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
    // New, open, save, imports, exports, printing, the project recovered from the board.
    FileCommands& files() { return *files_; }

    // Questions and notices; tests replace these.
    UiPrompts prompts = UiPrompts::standard();

    // Shows the page at `index` (StudioTab); opens a Ladder routine in the editor.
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
    void build_ui();
    void build_status_bar();
    void connect_bus();
    void update_title();
    // What every panel is made with.
    StudioContext context();

    ProjectDocument* document_ = nullptr;
    OnlineSession* session_ = nullptr;
    StudioActions* actions_ = nullptr;
    StudioBus* bus_ = nullptr;
    FileCommands* files_ = nullptr;
    // The panels the window talks to itself (the others only meet it through the bus).
    ProjectTreePanel* tree_panel_ = nullptr;
    HardwarePanel* hardware_ = nullptr;
    OnlinePanel* online_ = nullptr;
    BuildJobs* jobs_ = nullptr;
    SideDocks* docks_ = nullptr;
    // The pages and their stack, where pages are made; the palette's place; the status bar's
    // cursor text.
    QTabWidget* tabs_ = nullptr;
    QWidget* pages_ = nullptr;
    QFrame* palette_host_ = nullptr;
    QLabel* cursor_status_ = nullptr;
};

} // namespace kivo

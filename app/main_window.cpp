#include "app/main_window.h"

#include "app/adapter/adapter_panel.h"
#include "app/board/board_panel.h"
#include "app/build/build_jobs.h"
#include "app/build/code_panels.h"
#include "app/files/file_commands.h"
#include "app/hardware/device_strip.h"
#include "app/hardware/hardware_panel.h"
#include "app/hardware/hardware_widget.h"
#include "app/help/help_panel.h"
#include "app/install_root.h"
#include "app/ladder/ladder_panel.h"
#include "app/modbus/modbus_panel.h"
#include "app/online/kivo_monitor_widget.h"
#include "app/online/online_panel.h"
#include "app/project_tree/project_tree_panel.h"
#include "app/retain/retain_panel.h"
#include "app/side_docks.h"
#include "app/st/st_panel.h"
#include "app/studio_actions.h"
#include "app/studio_bus.h"
#include "app/studio_icons.h"
#include "app/tags/tags_panel.h"
#include "app/tags/tags_widget.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kivo {

QString MainWindow::install_root(const QString& program_dir)
{
    return kivo::install_root(program_dir);
}

MainWindow::MainWindow(const QString& root_folder, QWidget* parent)
    : QMainWindow(parent),
      root(root_folder.isEmpty() ? install_root() : QDir::cleanPath(root_folder)), cli(root)
{
    document_ = new ProjectDocument(this);
    // Made before the panels, it goes before them too; closing its link emits nothing then.
    session_ = new OnlineSession(this);
    actions_ = new StudioActions(this, root);
    bus_ = new StudioBus(this);
    const QString icon_path =
        QDir(root).filePath(QStringLiteral("resources/KIVO_PLC_Arduino_Studio.ico"));
    if (QFileInfo::exists(icon_path))
        setWindowIcon(studio_icon(icon_path));
    setWindowTitle(APP_NAME + QStringLiteral(" ") + VERSION);
    resize(1540, 920);
    setMinimumSize(1180, 720);

    // The commands without a page of their own come first: their menu entries own the keys
    // their toolbar buttons share.
    files_ = new FileCommands(
        context(),
        {[this] { jobs_->prepare_project(); }, [this] { return busy(); },
         [this] { return current_port(); }, [this] { online_->request_project(); }},
        this);
    add_page_actions(*actions_, [this](int page) { show_page(page); });
    new HelpCommands(context(), this);
    build_ui();
    place_menus(*this, *actions_);
    place_toolbars(*this, *actions_);
    connect_bus();
    for (auto signal : {&ProjectDocument::projectReplaced, &ProjectDocument::changed})
        connect(document_, signal, this, &MainWindow::update_title);
    connect(document_, &ProjectDocument::modifiedChanged, this, &MainWindow::update_title);
    connect(document_, &ProjectDocument::pathChanged, this, &MainWindow::update_title);
    files_->reload();
    // Not the board box, where a stray key would edit the FQBN.
    tree_panel_->findChild<QWidget*>(QStringLiteral("projectTree"))->setFocus();
    QTimer::singleShot(300, this, [this] { hardware_->start_up_refresh(); });
}

MainWindow::~MainWindow()
{
    // Its board detection and port scan end before the widgets they fill go.
    delete hardware_;
    hardware_ = nullptr;
    jobs_->wait();
}

void MainWindow::build_ui()
{
    // Every container is put in its place before it is filled: under the studio's style
    // sheet each move of a widget restyles all it holds, and building from the leaves up
    // restyled the window once per level.
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Splitter: project tree, pages, palette. On a smaller screen the pages give up width
    // first; the tree stays readable.
    auto* splitter = new QSplitter(Qt::Horizontal, central);
    outer->addWidget(splitter, 1);
    tree_panel_ = new ProjectTreePanel(context(), splitter);
    splitter->addWidget(tree_panel_);
    tabs_ = new QTabWidget(splitter);
    tabs_->setObjectName(QStringLiteral("pages"));
    splitter->addWidget(tabs_);
    palette_host_ = new QFrame(splitter);
    splitter->addWidget(palette_host_);
    palette_host_->setObjectName(QStringLiteral("panel"));
    new QVBoxLayout(palette_host_);
    splitter->setSizes({250, 1040, 290});
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 0);

    // The pages are made in the tab widget's own page stack, where adding a tab would
    // otherwise move them (any parent works, only slower).
    pages_ = tabs_->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (!pages_)
        pages_ = tabs_;
    // The device strip above everything, made with the hardware page.
    hardware_ = new HardwarePanel(context(), cli, central, pages_, this);
    outer->insertWidget(0, hardware_->strip());
    // The pages in the order of StudioTab, one line each.
    tabs_->addTab(new LadderPanel(context(), pages_, palette_host_), QStringLiteral("OB1 [LAD]"));
    tabs_->addTab(make_st_panel(context(), pages_), QStringLiteral("Bloques [ST]"));
    tabs_->addTab((new TagsPanel(context(), pages_, this))->page(), QStringLiteral("Tags / Variables"));
    tabs_->addTab(hardware_->page(), QStringLiteral("Hardware / E-S"));
    online_ = new OnlinePanel(context(), [this] { return current_port(); }, pages_, this);
    tabs_->addTab(online_->page(), QStringLiteral("KIVO HMI Online"));
    tabs_->addTab(make_adapter_panel(context(), pages_), QStringLiteral("Adaptar .INO"));
    tabs_->addTab(new AdvancedCodePanel(context(), pages_), QStringLiteral("Arduino / C++"));
    tabs_->addTab(new GeneratedCodePanel(context(), pages_), QStringLiteral("Código generado"));

    connect(online_->page(), &KivoMonitorWidget::projectArchiveReceived, files_,
            &FileCommands::recovered_project_received);
    connect(online_->page(), &KivoMonitorWidget::projectArchiveFailed, files_,
            &FileCommands::recovered_project_failed);

    outer->addWidget(new BuildOutput(context(), central));
    jobs_ = new BuildJobs(context(), cli, this);
    jobs_->cancel_readback = [this] { online_->cancel_project_request(); };
    build_status_bar();

    // The docks beside the Ladder. With one docked the device strip gets narrower (its lists
    // give up width rather than the strip running off the window's edge), the palette gives
    // way and the pages may get narrower than their widest row, so that the Ladder keeps most
    // of the width.
    // Panels whose pages are dialogs of their own.
    new ModbusPanel(context(), this, this);
    new RetainPanel(context(), this, this);

    docks_ = new SideDocks(context(), *this, *online_, [this] { return current_fqbn(); });
    docks_->put_actions(*actions_);
    connect(docks_, &SideDocks::dockingChanged, this, [this](bool docked) {
        if (!hardware_)
            return; // the window is closing
        hardware_->strip()->set_narrow(docked);
        palette_host_->setVisible(!docked);
        tabs_->setMinimumWidth(docked ? 520 : 0);
    });
}

void MainWindow::build_status_bar()
{
    cursor_status_ = new QLabel(QStringLiteral("LADDER: listo"));
    cursor_status_->setObjectName(QStringLiteral("cursorStatus"));
    cursor_status_->setTextFormat(Qt::PlainText);
    cursor_status_->setStyleSheet(
        QStringLiteral("color:white;padding:0 8px;font-family:Consolas;background:transparent;"));
    statusBar()->addPermanentWidget(cursor_status_, 1);
    // QStatusBar paints timed messages only left of the first permanent widget, which the
    // stretching cursor label leaves no room for; a label beside it shows them instead.
    auto* message = new QLabel;
    message->setObjectName(QStringLiteral("statusMessage"));
    message->setTextFormat(Qt::PlainText);
    message->setStyleSheet(QStringLiteral("color:white;padding:0 8px;background:transparent;"));
    statusBar()->addPermanentWidget(message);
    connect(statusBar(), &QStatusBar::messageChanged, message, &QLabel::setText);
    statusBar()->addPermanentWidget(jobs_->cancel_button());
    statusBar()->setSizeGripEnabled(false);
}

StudioContext MainWindow::context()
{
    return {*document_, *session_, *actions_, *bus_, &prompts, root};
}

void MainWindow::connect_bus()
{
    connect(bus_, &StudioBus::statusMessage, this,
            [this](const QString& text, int ms) { statusBar()->showMessage(text, ms); });
    connect(bus_, &StudioBus::cursorInfo, cursor_status_, &QLabel::setText);
    connect(bus_, &StudioBus::showPage, tabs_, &QTabWidget::setCurrentIndex);
    connect(bus_, &StudioBus::routineShown, this,
            [this](const QString&, const QString& title, bool show) {
                tabs_->setTabText(TAB_LADDER, title);
                if (show)
                    tabs_->setCurrentIndex(TAB_LADDER);
            });
}

void MainWindow::update_title()
{
    setWindowTitle((document_->is_modified() ? QStringLiteral("*") : QString()) +
                   document_->display_name() + QStringLiteral(" — KIVO PLC Arduino Studio ") +
                   VERSION);
}

QString MainWindow::current_fqbn() const
{
    return hardware_->current_fqbn();
}

QString MainWindow::current_port() const
{
    return hardware_->current_port();
}

void MainWindow::refresh_hardware()
{
    hardware_->refresh();
}

void MainWindow::watch_ports(int interval_ms)
{
    hardware_->watch_ports(interval_ms);
}

void MainWindow::show_page(int index)
{
    tabs_->setCurrentIndex(index);
}

bool MainWindow::busy() const
{
    return jobs_->running();
}

bool MainWindow::board_detection_running() const
{
    return hardware_->board_detection_running();
}

void MainWindow::open_ladder_block(const QString& name, bool switch_tab)
{
    bus_->open_routine(name, switch_tab);
}

void MainWindow::restore_layout()
{
    docks_->restore_layout();
}

void MainWindow::save_layout() const
{
    docks_->save_layout();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Ending the ONLINE link comes first, on every close attempt.
    session_->end();
    if (jobs_->running()) {
        prompts.warning(this, QStringLiteral("Proceso activo"),
                        QStringLiteral("Hay una compilación o carga en ejecución. Espera a que "
                                       "termine antes de cerrar el IDE."));
        event->ignore();
        return;
    }
    if (!files_->confirm_discard_changes(QStringLiteral("Salir"))) {
        event->ignore();
        return;
    }
    docks_->boards().stop_all();
    if (remember_layout)
        save_layout();
    event->accept();
}

} // namespace kivo

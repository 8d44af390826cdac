#include "app/main_window.h"

#include "app/adapter/adapter_panel.h"
#include "app/board/board_panel.h"
#include "app/build/build_jobs.h"
#include "app/build/code_panels.h"
#include "app/hardware/device_strip.h"
#include "app/hardware/hardware_panel.h"
#include "app/hardware/hardware_widget.h"
#include "app/help/help_panel.h"
#include "app/install_root.h"
#include "app/ladder/ladder_panel.h"
#include "app/online/kivo_monitor_widget.h"
#include "app/online/online_panel.h"
#include "app/project_tree/project_tree_panel.h"
#include "app/st/st_panel.h"
#include "app/studio_actions.h"
#include "app/studio_bus.h"
#include "app/studio_icons.h"
#include "app/tags/tags_panel.h"
#include "app/tags/tags_widget.h"
#include "core/toolchain/device_entries.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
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

    add_window_actions();
    new HelpCommands(context(), this);
    build_ui();
    _make_board_panel();
    build_menubar();
    build_toolbar();
    connect_bus();
    connect_document();
    _load_project_to_ui();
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

    // Splitter: project tree, tabs, palette.
    splitter = new QSplitter(Qt::Horizontal, central);
    outer->addWidget(splitter, 1);
    tree_panel_ = new ProjectTreePanel(context(), splitter);
    splitter->addWidget(tree_panel_);

    tabs = new QTabWidget(splitter);
    tabs->setObjectName(QStringLiteral("pages"));
    splitter->addWidget(tabs);

    palette_host = new QFrame(splitter);
    splitter->addWidget(palette_host);
    palette_host->setObjectName(QStringLiteral("panel"));
    new QVBoxLayout(palette_host);
    splitter->setSizes({250, 1040, 290});
    // On a smaller screen the tabs give up width first; the tree stays readable.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 0);

    // Tab 0: the Ladder page. The pages are made in the tab widget's own page stack, where
    // adding a tab would otherwise move them (any parent works, only slower).
    pages_ = tabs->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (!pages_)
        pages_ = tabs;
    // The device strip above everything, made with the hardware page.
    hardware_ = new HardwarePanel(context(), cli, central, pages_, this);
    outer->insertWidget(0, hardware_->strip());
    auto* ladder_page = new LadderPanel(context(), pages_, palette_host);
    tabs->addTab(ladder_page, QStringLiteral("OB1 [LAD]"));

    // Tab 1: Structured Text.
    tabs->addTab(make_st_panel(context(), pages_), QStringLiteral("Bloques [ST]"));

    // Tab 2: the tag table.
    tabs->addTab((new TagsPanel(context(), pages_, this))->page(),
                 QStringLiteral("Tags / Variables"));

    // Tab 3: the hardware panel; tab 4: the ONLINE monitor.
    tabs->addTab(hardware_->page(), QStringLiteral("Hardware / E-S"));
    online_ = new OnlinePanel(context(), [this] { return current_port(); }, pages_, this);
    connect(online_->page(), &KivoMonitorWidget::projectArchiveReceived, this,
            [this](const QByteArray& data, const QString& name) {
                recovered_project_received(data, name);
            });
    connect(online_->page(), &KivoMonitorWidget::projectArchiveFailed, this,
            [this](const QString& message) { recovered_project_failed(message); });
    tabs->addTab(online_->page(), QStringLiteral("KIVO HMI Online"));

    // Tab 5: the sketch adapter.
    tabs->addTab(make_adapter_panel(context(), pages_), QStringLiteral("Adaptar .INO"));

    // Tab 6: advanced C++; tab 7: the generated sketch.
    tabs->addTab(new AdvancedCodePanel(context(), pages_), QStringLiteral("Arduino / C++"));
    tabs->addTab(new GeneratedCodePanel(context(), pages_), QStringLiteral("Código generado"));

    output_ = new BuildOutput(context(), central);
    outer->addWidget(output_);

    cursor_status = new QLabel(QStringLiteral("LADDER: listo"));
    cursor_status->setObjectName(QStringLiteral("cursorStatus"));
    cursor_status->setTextFormat(Qt::PlainText);
    cursor_status->setStyleSheet(
        QStringLiteral("color:white;padding:0 8px;font-family:Consolas;background:transparent;"));
    statusBar()->addPermanentWidget(cursor_status, 1);
    // QStatusBar paints timed messages only left of the first permanent widget, which the
    // stretching cursor label leaves no room for; a label beside it shows them instead.
    status_message = new QLabel;
    status_message->setObjectName(QStringLiteral("statusMessage"));
    status_message->setTextFormat(Qt::PlainText);
    status_message->setStyleSheet(
        QStringLiteral("color:white;padding:0 8px;background:transparent;"));
    statusBar()->addPermanentWidget(status_message);
    connect(statusBar(), &QStatusBar::messageChanged, status_message, &QLabel::setText);
    jobs_ = new BuildJobs(context(), cli, this);
    jobs_->cancel_readback = [this] { online_->cancel_project_request(); };
    statusBar()->addPermanentWidget(jobs_->cancel_button());
    statusBar()->setSizeGripEnabled(false);

    // Connections. The Ladder editor, the palette and the other panels connect themselves
    // to the buttons and slots below when they are plugged in.
}

StudioContext MainWindow::context()
{
    return {*document_, *session_, *actions_, *bus_, &prompts, root};
}

void MainWindow::connect_bus()
{
    connect(bus_, &StudioBus::statusMessage, this,
            [this](const QString& text, int ms) { statusBar()->showMessage(text, ms); });
    connect(bus_, &StudioBus::cursorInfo, cursor_status, &QLabel::setText);
    connect(bus_, &StudioBus::showPage, tabs, &QTabWidget::setCurrentIndex);
    connect(bus_, &StudioBus::routineShown, this,
            [this](const QString&, const QString& title, bool show) {
                tabs->setTabText(TAB_LADDER, title);
                if (show)
                    tabs->setCurrentIndex(TAB_LADDER);
            });
}

void MainWindow::connect_document()
{
    connect(document_, &ProjectDocument::modifiedChanged, this, [this] { _title(); });
    connect(document_, &ProjectDocument::changed, this, [this] {
        _title();
    });
}

void MainWindow::log(const QString& line)
{
    bus_->log(line);
}

void MainWindow::_title()
{
    const QString shown = document_->display_name();
    setWindowTitle((document_->is_modified() ? QStringLiteral("*") : QString()) + shown +
                   QStringLiteral(" — KIVO PLC Arduino Studio ") + VERSION);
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
    tabs->setCurrentIndex(index);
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

} // namespace kivo

#include "app/hardware/hardware_panel.h"

#include "app/document/project_document.h"
#include "app/hardware/core_dialog.h"
#include "app/hardware/device_strip.h"
#include "app/hardware/hardware_widget.h"
#include "app/hardware/library_dialog.h"
#include "app/studio_actions.h"
#include "app/studio_bus.h"
#include "app/ui_prompts.h"
#include "core/toolchain/detected_boards.h"
#include "core/toolchain/device_entries.h"
#include "core/toolchain/port_choice.h"

#include <QComboBox>
#include <QProcess>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QThread>
#include <QTimer>

#include <exception>
#include <memory>

namespace kivo {

HardwarePanel::HardwarePanel(const StudioContext& context, ArduinoCLI& cli, QWidget* strip_parent,
                             QWidget* page_parent, QObject* parent)
    : QObject(parent), context_(context), cli_(cli)
{
    strip_ = new DeviceStrip(context_, strip_parent);
    page_ = new HardwareWidget(cli_, page_parent);
    ProjectDocument& document = context_.document;

    connect(strip_, &DeviceStrip::deviceEdited, this, [this] { strip_edited(); });
    connect(page_, &HardwareWidget::refreshRequested, this, [this] { refresh(); });
    connect(page_, &HardwareWidget::changed, this,
            [this](const QString& fqbn, const QString& port, int scan) {
                if (context_.document.is_loading())
                    return;
                take_page_device(fqbn, port, scan);
                context_.document.project_changed();
            });
    connect(page_, &HardwareWidget::iecTimersChanged, this, [this](bool on) {
        if (context_.document.is_loading())
            return;
        project().iec_timers = on;
        context_.document.project_changed();
    });
    connect(&context_.bus, &StudioBus::memoryMeasured, page_,
            [this](const MemoryUse& use, const QString& fqbn) { page_->show_memory(use, fqbn); });
    connect(&document, &ProjectDocument::projectReplaced, this, [this] {
        strip_->show_project(project());
        page_->set_project(project());
    });
    // What is saved or built uses the strip's board and port.
    connect(&document, &ProjectDocument::commitRequested, this, [this] {
        const QString fqbn = current_fqbn();
        if (!fqbn.isEmpty())
            project().fqbn = fqbn;
        project().port = current_port();
    });

    StudioActions& actions = context_.actions;
    actions.add(QStringLiteral("plc.refresh_hardware"),
                {QStringLiteral("Actualizar hardware"), {}, QStringLiteral("hardware"),
                 QStringLiteral("Detectar puertos y placas")},
                [this] { refresh(); });
    actions.add(QStringLiteral("tools.libraries"),
                {QStringLiteral("Librerías Arduino…"), {}, QStringLiteral("library"),
                 QStringLiteral("Buscar/instalar librerías Arduino")},
                [this] { open_libraries(); });
    actions.add(QStringLiteral("tools.cores"),
                {QStringLiteral("Cores / plataformas…"), {}, QStringLiteral("core"),
                 QStringLiteral("Gestionar plataformas Arduino")},
                [this] { open_cores(); });
    actions.add(QStringLiteral("tools.bar.libraries"),
                {QStringLiteral("Librerías"), {}, QStringLiteral("library"),
                 QStringLiteral("Gestor de librerías Arduino")},
                [this] { open_libraries(); });
}

HardwarePanel::~HardwarePanel()
{
    if (board_list_) {
        // Its answer would land in a panel half gone.
        board_list_->disconnect(this);
        board_list_->kill();
        board_list_->waitForFinished(2000);
    }
    if (port_scan_) {
        port_scan_->disconnect(this);
        port_scan_->wait();
        delete port_scan_;
    }
}

Project& HardwarePanel::project()
{
    return context_.document.project();
}

QString HardwarePanel::current_fqbn() const
{
    return strip_->fqbn();
}

QString HardwarePanel::current_port() const
{
    return strip_->port();
}

void HardwarePanel::strip_edited()
{
    if (context_.document.is_loading())
        return;
    const QString fqbn = current_fqbn();
    if (!fqbn.isEmpty())
        project().fqbn = fqbn;
    project().port = current_port();
    {
        const QSignalBlocker b1(page_->board), b2(page_->port);
        page_->board->setEditText(project().fqbn);
        const int index = page_->port->findData(project().port);
        if (index >= 0)
            page_->port->setCurrentIndex(index);
    }
    context_.document.project_changed();
}

void HardwarePanel::take_page_device(const QString& fqbn, const QString& port, int scan)
{
    if (!fqbn.isEmpty())
        project().fqbn = fqbn;
    project().port = port;
    project().scan_ms = scan;
    strip_->choose(project().fqbn, port);
}

void HardwarePanel::refresh()
{
    refresh_with(ArduinoCLI::serial_ports());
}

void HardwarePanel::start_up_refresh()
{
    if (port_scan_)
        return;
    auto ports = std::make_shared<std::vector<SerialPortRecord>>();
    port_scan_ = QThread::create([ports] { *ports = ArduinoCLI::serial_ports(); });
    connect(port_scan_, &QThread::finished, this, [this, ports] {
        port_scan_->deleteLater();
        port_scan_ = nullptr;
        refresh_with(*ports);
    });
    port_scan_->start();
}

void HardwarePanel::refresh_with(const std::vector<SerialPortRecord>& found)
{
    StudioBus& bus = context_.bus;
    const std::vector<SerialPortRecord> ports = ports_boards_first(found);
    const QString fqbn_before = project().fqbn;
    const QString port_before = project().port;
    const int scan_before = project().scan_ms;
    const QString wanted = project().port.isEmpty() ? current_port() : project().port;
    QStringList devices;
    for (const SerialPortRecord& p : ports)
        devices << p.device;
    for (const QString& gone : std::as_const(known_ports_))
        if (!devices.contains(gone))
            bus.log(QStringLiteral("[INFO] Puerto %1 desconectado: se quitó de la lista.").arg(gone));
    // The project's port when it is there; else the board most likely to be the user's. A
    // port the project names but this window never saw (a file from another machine, a board
    // not plugged in yet) stays selected; one seen before and now gone is dropped.
    QString keep = preferred_port(ports, wanted);
    if (keep.isEmpty() && !wanted.isEmpty() && !known_ports_.contains(wanted))
        keep = wanted;
    if (!keep.isEmpty() && keep != wanted) {
        QString description;
        for (const SerialPortRecord& p : ports)
            if (p.device == keep)
                description = p.description;
        bus.log(QStringLiteral("[INFO] Puerto seleccionado: %1.")
                    .arg(device_entry_text(keep, description)));
    }
    known_ports_ = devices;
    strip_->show_ports(ports, keep);
    {
        // The page's notice would run the change path, which this refresh runs once at its
        // end; its values are taken here instead.
        const QSignalBlocker quiet(page_);
        page_->show_ports(ports, keep);
    }
    if (!context_.document.is_loading())
        take_page_device(page_->fqbn(), page_->port_value(), page_->scan->value());
    project().port = current_port();

    bus.log(QStringLiteral("Hardware: %1 puerto(s) serie detectado(s).").arg(ports.size()));
    for (const SerialPortRecord& p : ports)
        bus.log(QStringLiteral("  %1 %2 %3")
                    .arg(p.device.leftJustified(8), p.description, p.manufacturer));

    Q_EMIT bus.portsRefreshed();
    detect_boards();
    // What the refresh finds is not the user's work: it does not mark the project changed
    // (a new blank project stays clean), but the views follow a device that changed.
    if (project().fqbn != fqbn_before || project().port != port_before ||
        project().scan_ms != scan_before)
        context_.document.project_changed(false);
}

void HardwarePanel::watch_ports(int interval_ms)
{
    if (!port_watch_) {
        port_watch_ = new QTimer(this);
        connect(port_watch_, &QTimer::timeout, this, [this] {
            if (port_scan_ || context_.document.is_loading())
                return;
            std::vector<SerialPortRecord> ports = ArduinoCLI::serial_ports();
            QStringList devices;
            for (const SerialPortRecord& p : ports)
                devices << p.device;
            devices.sort();
            QStringList known = known_ports_;
            known.sort();
            if (devices != known)
                refresh_with(ports);
        });
    }
    port_watch_->start(interval_ms);
}

void HardwarePanel::detect_boards()
{
    if (board_detection_running())
        return;
    const auto tool = cli_.executable();
    if (!tool)
        return;
    if (!board_list_) {
        board_list_ = new QProcess(this);
        board_list_->setProcessChannelMode(QProcess::MergedChannels);
        board_list_->setStandardInputFile(QProcess::nullDevice());
        // A run that did not start or crashed says so as a synchronous run did.
        const auto failure = [this] {
            return QStringLiteral("Error ejecutando %1 board list --json: %2")
                .arg(board_list_->program(), board_list_->errorString())
                .toUtf8();
        };
        connect(board_list_, &QProcess::finished, this,
                [this, failure](int code, QProcess::ExitStatus how) {
                    const QByteArray output = board_list_->readAll();
                    if (how != QProcess::NormalExit)
                        boards_detected(ArduinoCLI::FAILED, failure());
                    else
                        boards_detected(code, output);
                });
        connect(board_list_, &QProcess::errorOccurred, this,
                [this, failure](QProcess::ProcessError e) {
                    if (e == QProcess::FailedToStart)
                        boards_detected(ArduinoCLI::FAILED, failure());
                });
    }
    board_list_->start(*tool,
                       {QStringLiteral("board"), QStringLiteral("list"), QStringLiteral("--json")},
                       QIODevice::ReadOnly);
}

bool HardwarePanel::board_detection_running() const
{
    return board_list_ && board_list_->state() != QProcess::NotRunning;
}

void HardwarePanel::boards_detected(int code, const QByteArray& output)
{
    std::vector<BoardEntry> found;
    try {
        found = detected_boards(ArduinoCLI::json_answer(code, QString::fromUtf8(output)));
    } catch (const std::exception& error) {
        // ToolError carries the tool's output, JsonParseError the parser's message.
        context_.bus.log(QStringLiteral("Arduino CLI board list: ") +
                         QString::fromUtf8(error.what()));
        return;
    }
    strip_->add_boards(found);
    context_.bus.log(QStringLiteral("Arduino CLI: %1 placa(s) identificada(s).").arg(found.size()));
}

void HardwarePanel::open_libraries()
{
    QWidget* window = strip_->window();
    if (!cli_.executable()) {
        context_.prompts->warning(window, QStringLiteral("Arduino CLI"), ArduinoCLI::NOT_FOUND_TEXT);
        return;
    }
    LibraryDialog dialog(cli_, window);
    dialog.prompts = UiPrompts::forwarding_to(context_.prompts);
    dialog.exec();
}

void HardwarePanel::open_cores()
{
    QWidget* window = strip_->window();
    if (!cli_.executable()) {
        context_.prompts->warning(window, QStringLiteral("Arduino CLI"), ArduinoCLI::NOT_FOUND_TEXT);
        return;
    }
    CoreDialog dialog(cli_, window);
    dialog.exec();
}

} // namespace kivo

#include "app/online/kivo_monitor_widget.h"

#include "app/display_text.h"
#include "app/flow_layout.h"

#include "core/online/tag_value_check.h"

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace kivo {

namespace {

const QString STATUS_OFFLINE_STYLE = QStringLiteral("font-weight:700; color:#8b2e2e;");
const QString STATUS_ONLINE_STYLE = QStringLiteral("font-weight:700; color:#15713d;");
const QColor FORCED_BACKGROUND(0xff, 0xe0, 0xa3);

const QString NOTE_TEXT = QStringLiteral(
    "ONLINE engineering: WRITE cambia una vez. FORCE mantiene el valor en cada scan. Quitar "
    "FORCE restaura inmediatamente el valor previo al primer forzado y luego la lógica normal "
    "vuelve a tomar el control. Si la lógica cambió, el Studio compara el catálogo del "
    "proyecto con el firmware antes de escribir/forzar.");

} // namespace

KivoMonitorWidget::KivoMonitorWidget(OnlineSession& session, QWidget* parent)
    : KivoMonitorWidget(nullptr, &session, parent)
{
}

KivoMonitorWidget::KivoMonitorWidget(QWidget* parent)
    : KivoMonitorWidget(std::make_unique<OnlineSession>(), nullptr, parent)
{
}

KivoMonitorWidget::KivoMonitorWidget(std::unique_ptr<OnlineSession> own, OnlineSession* session,
                                     QWidget* parent)
    : QWidget(parent), own_session_(std::move(own)),
      link_(session ? session->link() : own_session_->link())
{
    auto* layout = new QVBoxLayout(this);

    // The channel settings and the note fold away under "Ajustes del canal": the tag table
    // keeps the height (ten rows and more at 1280 × 800).
    settings_box = new QWidget(this);
    settings_box->setObjectName(QStringLiteral("monitorSettingsBox"));
    auto* settings_layout = new QVBoxLayout(settings_box);
    settings_layout->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(QStringLiteral("KIVO HMI / PLC Engineering Channel"), settings_box);
    // Two rows rather than four, so the tag table keeps its height on a small screen.
    auto* form = new QGridLayout(group);
    enabled_check = new QCheckBox(
        QStringLiteral("Generar integración KIVO HMI + ONLINE automáticamente"), group);
    enabled_check->setObjectName(QStringLiteral("monitorEnabled"));
    embed_check = new QCheckBox(
        QStringLiteral("Guardar copia recuperable del proyecto dentro del firmware"), group);
    embed_check->setObjectName(QStringLiteral("monitorEmbed"));
    embed_check->setToolTip(
        QStringLiteral("Permite recuperar Ladder, ST, tags y comentarios desde un Arduino "
                       "cargado por KIVO PLC Studio. Consume memoria Flash."));
    baud_spin = new QSpinBox(group);
    baud_spin->setObjectName(QStringLiteral("monitorBaud"));
    baud_spin->setRange(1200, 2000000);
    baud_spin->setValue(115200);
    baud_spin->setMinimumWidth(110);
    device_edit = new QLineEdit(group);
    device_edit->setObjectName(QStringLiteral("monitorDevice"));
    form->addWidget(enabled_check, 0, 0, 1, 2);
    form->addWidget(embed_check, 0, 2, 1, 2);
    form->addWidget(new QLabel(QStringLiteral("Baud:")), 1, 0);
    form->addWidget(baud_spin, 1, 1);
    form->addWidget(new QLabel(QStringLiteral("Nombre dispositivo:")), 1, 2);
    form->addWidget(device_edit, 1, 3);
    form->setColumnStretch(3, 1);
    settings_layout->addWidget(group);

    auto* bar = new FlowLayout;
    connect_btn = new QPushButton(QStringLiteral("▶ Conectar ONLINE"));
    connect_btn->setObjectName(QStringLiteral("primary"));
    hello_btn = new QPushButton(QStringLiteral("HELLO"));
    hello_btn->setObjectName(QStringLiteral("monitorHello"));
    refresh_btn = new QPushButton(QStringLiteral("Actualizar ahora"));
    refresh_btn->setObjectName(QStringLiteral("monitorRefresh"));
    recover_btn = new QPushButton(QStringLiteral("⇧ Recuperar proyecto del PLC"));
    recover_btn->setObjectName(QStringLiteral("monitorRecover"));
    recover_btn->setToolTip(
        QStringLiteral("Descarga el proyecto Ladder/ST almacenado por KIVO dentro del firmware."));
    for (QPushButton* b : {connect_btn, hello_btn, refresh_btn, recover_btn})
        bar->addWidget(b);
    restart_btn = new QPushButton(QStringLiteral("Reiniciar PLC"));
    restart_btn->setObjectName(QStringLiteral("monitorRestart"));
    restart_btn->setToolTip(QStringLiteral("Reinicia el programa de la placa ONLINE"));
    auto* restart_menu = new QMenu(restart_btn);
    restart_menu->addAction(QStringLiteral("Reinicio en caliente"), this,
                            [this] { restart_program(false); });
    restart_menu->addAction(QStringLiteral("Reinicio en frío"), this,
                            [this] { restart_program(true); });
    restart_btn->setMenu(restart_menu);
    bar->addWidget(restart_btn);
    settings_btn = new QToolButton(this);
    settings_btn->setObjectName(QStringLiteral("monitorSettings"));
    settings_btn->setText(QStringLiteral("Ajustes del canal"));
    settings_btn->setCheckable(true);
    settings_btn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    settings_btn->setArrowType(Qt::DownArrow);
    bar->addWidget(settings_btn);
    layout->addLayout(bar);
    layout->addWidget(settings_box);
    connect(settings_btn, &QToolButton::toggled, this, [this](bool shown) {
        settings_box->setVisible(shown);
        settings_btn->setArrowType(shown ? Qt::UpArrow : Qt::DownArrow);
    });

    // The link state and the firmware state share one line.
    auto* states = new QHBoxLayout;
    status_label = new QLabel;
    status_label->setObjectName(QStringLiteral("monitorStatus"));
    status_label->setTextFormat(Qt::PlainText);
    states->addWidget(status_label);
    firmware_label = new QLabel;
    firmware_label->setObjectName(QStringLiteral("monitorFirmware"));
    firmware_label->setTextFormat(Qt::PlainText);
    firmware_label->setWordWrap(true);
    states->addWidget(firmware_label, 1);
    layout->addLayout(states);

    // The read-back: bytes read of the total, and how long the board has been silent.
    readback_box = new QWidget(this);
    readback_box->setObjectName(QStringLiteral("monitorReadback"));
    auto* readback_row = new QHBoxLayout(readback_box);
    readback_row->setContentsMargins(0, 0, 0, 0);
    readback_bar = new QProgressBar(readback_box);
    readback_bar->setObjectName(QStringLiteral("monitorReadbackBar"));
    readback_bar->setFormat(QStringLiteral("%v / %m bytes"));
    readback_label = new QLabel;
    readback_label->setObjectName(QStringLiteral("monitorReadbackLabel"));
    readback_label->setTextFormat(Qt::PlainText);
    readback_cancel_btn = new QPushButton(QStringLiteral("Cancelar recuperación"));
    readback_cancel_btn->setObjectName(QStringLiteral("monitorReadbackCancel"));
    readback_row->addWidget(readback_bar, 1);
    readback_row->addWidget(readback_label);
    readback_row->addWidget(readback_cancel_btn);
    readback_box->hide();
    layout->addWidget(readback_box);

    note_label = new QLabel(NOTE_TEXT, settings_box);
    note_label->setObjectName(QStringLiteral("monitorNote"));
    note_label->setWordWrap(true);
    note_label->setStyleSheet(QStringLiteral(
        "background:#fff4d6; border:1px solid #d5a33a; font-weight:700; padding:6px;"));
    settings_layout->addWidget(note_label);
    settings_box->hide();

    table = new QTableWidget(0, COLUMN_COUNT, this);
    table->setObjectName(QStringLiteral("monitorTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Tag"), QStringLiteral("Tipo"),
                                      QStringLiteral("Área"), QStringLiteral("HMI"),
                                      QStringLiteral("Valor"), QStringLiteral("FORCE"),
                                      QStringLiteral("Comentario")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(22);
    table->setToolTip(NOTE_TEXT);
    QHeaderView* header = table->horizontalHeader();
    for (int c = 0; c < COLUMN_COUNT; ++c)
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(COL_TAG, QHeaderView::Stretch);
    header->setSectionResizeMode(COL_COMMENT, QHeaderView::Stretch);
    // Fitting measures the visible rows and this many more: measuring every row of a long
    // project on each refresh would hold up opening it and every update while ONLINE.
    header->setResizeContentsPrecision(200);
    layout->addWidget(table, 1);

    auto* actions = new FlowLayout;
    write_btn = new QPushButton(QStringLiteral("Escribir valor"));
    write_btn->setObjectName(QStringLiteral("monitorWrite"));
    force1_btn = new QPushButton(QStringLiteral("FORCE 1"));
    force1_btn->setObjectName(QStringLiteral("monitorForce1"));
    force0_btn = new QPushButton(QStringLiteral("FORCE 0"));
    force0_btn->setObjectName(QStringLiteral("monitorForce0"));
    force_value_btn = new QPushButton(QStringLiteral("FORCE valor…"));
    force_value_btn->setObjectName(QStringLiteral("monitorForceValue"));
    unforce_btn = new QPushButton(QStringLiteral("Quitar FORCE"));
    unforce_btn->setObjectName(QStringLiteral("monitorUnforce"));
    unforce_all_btn = new QPushButton(QStringLiteral("Quitar TODOS los FORCE"));
    unforce_all_btn->setObjectName(QStringLiteral("danger"));
    for (QPushButton* b :
         {write_btn, force1_btn, force0_btn, force_value_btn, unforce_btn, unforce_all_btn})
        actions->addWidget(b);
    layout->addLayout(actions);

    set_status(link_.status_text());
    _update_sync_state();

    connect(enabled_check, &QCheckBox::toggled, this, [this] { sync_config(); });
    connect(embed_check, &QCheckBox::toggled, this, [this] { sync_config(); });
    connect(baud_spin, &QSpinBox::valueChanged, this, [this] { sync_config(); });
    connect(device_edit, &QLineEdit::textChanged, this, [this] { sync_config(); });
    connect(connect_btn, &QPushButton::clicked, this, [this] { toggle(); });
    connect(hello_btn, &QPushButton::clicked, this, [this] { send(QStringLiteral("KIVO|HELLO")); });
    connect(refresh_btn, &QPushButton::clicked, this,
            [this] { send(QStringLiteral("KIVO|ENGALL")); });
    connect(recover_btn, &QPushButton::clicked, this, [this] { request_project_archive(); });
    connect(readback_cancel_btn, &QPushButton::clicked, this, [this] { cancel_project_archive(); });
    connect(write_btn, &QPushButton::clicked, this, [this] { write_selected(); });
    connect(force1_btn, &QPushButton::clicked, this,
            [this] { force_selected(QStringLiteral("1")); });
    connect(force0_btn, &QPushButton::clicked, this,
            [this] { force_selected(QStringLiteral("0")); });
    connect(force_value_btn, &QPushButton::clicked, this, [this] { force_selected(); });
    connect(unforce_btn, &QPushButton::clicked, this, [this] { unforce_selected(); });
    connect(unforce_all_btn, &QPushButton::clicked, this, [this] { unforce_all(); });

    connect(&link_, &OnlineLink::log, this, &KivoMonitorWidget::log);
    connect(&link_, &OnlineLink::onlineChanged, this, [this](bool online) {
        connect_btn->setText(online ? QStringLiteral("■ Desconectar ONLINE")
                                    : QStringLiteral("▶ Conectar ONLINE"));
        if (!online) {
            // Closing the port drops an unfinished read-back without a message.
            readback_watch_.stop();
            readback_box->hide();
            archive_after_catalog_ = false;
        }
        Q_EMIT onlineChanged(online);
    });
    connect(&link_, &OnlineLink::stateChanged, this, &KivoMonitorWidget::stateChanged);
    connect(&link_, &OnlineLink::statusChanged, this, &KivoMonitorWidget::set_status);
    connect(&link_, &OnlineLink::firmwareStateChanged, this,
            &KivoMonitorWidget::_update_sync_state);
    connect(&link_, &OnlineLink::tagReported, this, &KivoMonitorWidget::tag_reported);
    connect(&link_, &OnlineLink::boardError, this, &KivoMonitorWidget::board_error);
    connect(&link_, &OnlineLink::boardInfo, this, &KivoMonitorWidget::board_info);
    connect(&link_, &OnlineLink::programRestarting, this, [this](bool cold) {
        set_status(cold ? QStringLiteral("PLC reiniciado en frío; reconectando…")
                        : QStringLiteral("PLC reiniciado en caliente; reconectando…"));
    });
    // The row keeps the board's value: the link reads the values again after such a reply.
    connect(&link_, &OnlineLink::commandEchoed, this, [this](const CommandEcho& echo) {
        if (!echo.text().isEmpty()) // a refusal has the board error's own box
            prompts.warning(this, QStringLiteral("PLC ONLINE"), echo.text());
    });
    connect(&link_, &OnlineLink::catalogReceived, this, &KivoMonitorWidget::catalog_received);
    connect(&link_, &OnlineLink::projectProgress, this, &KivoMonitorWidget::show_readback);
    connect(&link_, &OnlineLink::projectArchiveReceived, this,
            &KivoMonitorWidget::projectArchiveReceived);
    connect(&link_, &OnlineLink::projectArchiveFailed, this,
            &KivoMonitorWidget::projectArchiveFailed);

    // The board may fall silent in the middle of a read-back (the transfer has no time-out);
    // the line keeps counting so the user sees it and can cancel.
    readback_watch_.setInterval(READBACK_WATCH_MS);
    connect(&readback_watch_, &QTimer::timeout, this,
            [this] { show_readback(link_.readback_progress()); });
}

const Variable* KivoMonitorWidget::project_tag(const QString& name) const
{
    if (!project_)
        return nullptr;
    for (const Variable& v : project_->variables)
        if (v.name == name)
            return &v;
    return nullptr;
}

void KivoMonitorWidget::set_project(Project* project)
{
    project_ = project;
    link_.set_project(project_);
    handshake_repeated_ = false;
    if (project_) {
        // Showing the settings must not write them back.
        loading_ = true;
        const QSignalBlocker b1(enabled_check), b2(embed_check), b3(baud_spin), b4(device_edit);
        enabled_check->setChecked(project_->hmi.enabled);
        embed_check->setChecked(project_->embed_project);
        baud_spin->setValue(project_->hmi.baud);
        device_edit->setText(project_->hmi.device_name);
        loading_ = false;
        // A project whose link is off shows where to switch it on.
        if (!project_->hmi.enabled)
            settings_btn->setChecked(true);
    }
    refresh_catalog_preview();
}

void KivoMonitorWidget::sync_config()
{
    if (loading_ || !project_)
        return;
    project_->hmi.enabled = enabled_check->isChecked();
    project_->embed_project = embed_check->isChecked();
    project_->hmi.baud = baud_spin->value();
    const QString device = device_edit->text().trimmed();
    project_->hmi.device_name = device.isEmpty() ? project_->name : device;
    Q_EMIT configChanged();
    refresh_catalog_preview();
}

void KivoMonitorWidget::refresh_catalog_preview()
{
    rows_due_ = true;
    if (isVisible())
        _fill_rows();
    _update_sync_state();
}

QTableWidget* KivoMonitorWidget::filled_table()
{
    if (rows_due_)
        _fill_rows();
    return table;
}

void KivoMonitorWidget::showEvent(QShowEvent* event)
{
    if (rows_due_)
        _fill_rows();
    QWidget::showEvent(event);
}

void KivoMonitorWidget::_fill_rows()
{
    rows_due_ = false;
    const QString selected = selected_tag();
    table->setRowCount(0);
    if (project_) {
        // One row per name, where the name first comes, showing its last tag; found by a
        // lookup rather than by a search of the rows so far, which grew with the square.
        QHash<QString, int> rows;
        rows.reserve(static_cast<qsizetype>(project_->variables.size()));
        for (const Variable& v : project_->variables) {
            if (v.name.startsWith(QLatin1Char('@')))
                continue;
            const auto value = link_.values().constFind(v.name);
            const auto known = rows.constFind(v.name);
            const int row = known != rows.constEnd() ? *known : table->rowCount();
            if (known == rows.constEnd())
                rows.insert(v.name, row);
            _fill_row(row, v.name, v.data_type, v.hmi_access,
                      value != link_.values().constEnd() ? *value : v.initial,
                      link_.forces().value(v.name, false), v.area, v.comment);
        }
    }
    if (!selected.isEmpty())
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, COL_TAG)->text() == selected) {
                table->selectRow(r);
                break;
            }
}

void KivoMonitorWidget::upsert_row(const QString& name, const QString& type, const QString& access,
                                   const QString& value, bool forced, const QString& area,
                                   const QString& comment)
{
    if (name.startsWith(QLatin1Char('@')))
        return;
    if (rows_due_)
        _fill_rows();
    int row = -1;
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, COL_TAG)->text() == name) {
            row = r;
            break;
        }
    _fill_row(row < 0 ? table->rowCount() : row, name, type, access, value, forced, area, comment);
}

void KivoMonitorWidget::_fill_row(int row, const QString& name, const QString& type,
                                  const QString& access, const QString& value, bool forced,
                                  const QString& area, const QString& comment)
{
    if (row == table->rowCount()) {
        table->insertRow(row);
        for (int c = 0; c < COLUMN_COUNT; ++c)
            table->setItem(row, c, new QTableWidgetItem);
    }
    // A retentive tag comes back after a power cut: the area says so.
    const Variable* tag = project_tag(name);
    const bool kept = tag && tag->retentive;
    const QString cells[COLUMN_COUNT] = {name,
                                         type,
                                         kept ? area + QStringLiteral(" · RET") : area,
                                         access,
                                         value,
                                         forced ? QStringLiteral("FORZADO") : QString(),
                                         shown_text(comment)};
    const QBrush background(forced ? FORCED_BACKGROUND : QColor(Qt::white));
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        QTableWidgetItem* item = table->item(row, c);
        item->setText(cells[c]);
        item->setBackground(background);
    }
    table->item(row, COL_AREA)->setToolTip(
        kept ? QStringLiteral("Retentivo: el valor se guarda en la EEPROM de la placa y vuelve "
                              "tras un corte de corriente.")
             : QString());
}

void KivoMonitorWidget::tag_reported(const TagReport& report)
{
    const Variable* tag = project_tag(report.name);
    if (!tag)
        return;
    // ENG lines carry the board's access; acknowledgements leave the tag's own.
    upsert_row(report.name, report.type,
               report.from_engineering_list ? report.access : tag->hmi_access, report.value,
               report.forced, tag->area, tag->comment);
}

void KivoMonitorWidget::set_status(const QString& text)
{
    status_label->setText(text);
    status_label->setStyleSheet(link_.is_open() ? STATUS_ONLINE_STYLE : STATUS_OFFLINE_STYLE);
}

void KivoMonitorWidget::_update_sync_state()
{
    const FirmwareState state = link_.firmware_state();
    firmware_label->setText(state.text);
    firmware_label->setStyleSheet(state.style);
}

bool KivoMonitorWidget::connect_serial(const QString& port)
{
    QString why;
    switch (link_.connect_serial(port, baud_spin->value(), &why)) {
    case ConnectError::None:
        break;
    case ConnectError::EmptyPort:
        prompts.warning(this, QStringLiteral("PLC ONLINE"),
                        QStringLiteral("Selecciona un puerto COM."));
        return false;
    case ConnectError::LinkDisabled:
        prompts.warning(this, QStringLiteral("PLC ONLINE"),
                        QStringLiteral("Este proyecto tiene desactivado KIVO HMI/Engineering. "
                                       "Actívalo, compila y vuelve a cargar el Arduino."));
        return false;
    case ConnectError::OpenFailed:
        prompts.critical(this, QStringLiteral("PLC ONLINE"),
                         QStringLiteral("No se pudo abrir %1:\n%2").arg(port, why));
        return false;
    }
    handshake_repeated_ = false;
    archive_after_catalog_ = false;
    return true;
}

void KivoMonitorWidget::disconnect_serial()
{
    link_.disconnect_serial();
}

void KivoMonitorWidget::toggle()
{
    if (link_.is_open())
        disconnect_serial();
    else
        connect_serial(current_port ? current_port() : QString());
}

bool KivoMonitorWidget::send(const QString& line, bool quiet)
{
    return link_.send(line, quiet);
}

void KivoMonitorWidget::catalog_received()
{
    // The board restarted when the port opened and missed HELLO and CAPS; the refresh got
    // through, so it listens now.
    if (archive_after_catalog_) {
        archive_after_catalog_ = false;
        link_.request_project_archive();
    }
    if (handshake_repeated_)
        return;
    handshake_repeated_ = true;
    // CAPS after HELLO, so the status line ends up with both answers.
    if (link_.device_name().isEmpty()) {
        send(QStringLiteral("KIVO|HELLO"));
        send(QStringLiteral("KIVO|CAPS"), true);
    } else if (link_.capabilities().isEmpty()) {
        send(QStringLiteral("KIVO|CAPS"), true);
    }
}

bool KivoMonitorWidget::_ensure_firmware_tag(const QString& name)
{
    const TagGuard guard = link_.ensure_firmware_tag(name);
    if (guard != TagGuard::Allowed)
        report_outcome(guard == TagGuard::Offline          ? CommandOutcome::Offline
                       : guard == TagGuard::CatalogPending ? CommandOutcome::CatalogPending
                                                           : CommandOutcome::NotInFirmware,
                       name);
    return guard == TagGuard::Allowed;
}

void KivoMonitorWidget::report_outcome(CommandOutcome outcome, const QString& name)
{
    switch (outcome) {
    case CommandOutcome::CatalogPending:
        prompts.information(this, QStringLiteral("PLC ONLINE"),
                            QStringLiteral("Aún estoy verificando el catálogo de variables del "
                                           "Arduino. Espera un instante y vuelve a intentar."));
        break;
    case CommandOutcome::NotInFirmware:
        _update_sync_state();
        prompts.warning(this, QStringLiteral("Proyecto ≠ firmware"),
                        QStringLiteral("El tag “%1” existe en la lógica/proyecto, pero NO existe "
                                       "en el programa que está cargado actualmente en el "
                                       "Arduino.\n\nNo enviaré WRITE/FORCE para evitar "
                                       "UNKNOWN_VAR.\n\nSolución: Compilar (F7) → Cargar "
                                       "Arduino (F8) → volver ONLINE.")
                            .arg(name));
        break;
    case CommandOutcome::Sent:
    case CommandOutcome::EmptyArgument:
    case CommandOutcome::Offline:
    case CommandOutcome::SendFailed: // already in the console
        break;
    }
}

std::optional<QString> KivoMonitorWidget::checked_value(const QString& name, const QString& value)
{
    const QString type = tag_type_on_link(link_, name);
    if (type.isEmpty())
        return value; // a name neither side knows: the link's guard refuses it
    const TagValueCheck check = check_tag_value(name, type, value);
    if (check.ok)
        return check.value;
    if (!check.rounded.isEmpty()) {
        if (prompts.question(this, QStringLiteral("Valor no entero"),
                             check.message + QStringLiteral("\n\n¿Enviar %1?").arg(check.rounded)))
            return check.rounded;
        return std::nullopt;
    }
    prompts.warning(this, QStringLiteral("Valor no válido"), check.message);
    return std::nullopt;
}

void KivoMonitorWidget::write_tag(const QString& name, const QString& value)
{
    if (value.trimmed().isEmpty())
        return;
    const std::optional<QString> checked = checked_value(name, value);
    if (!checked)
        return;
    report_outcome(link_.write_tag(name, *checked), name);
}

void KivoMonitorWidget::force_tag(const QString& name, const QString& value)
{
    if (name.isEmpty() || !_ensure_firmware_tag(name))
        return;
    const std::optional<QString> checked = checked_value(name, value);
    if (!checked)
        return;
    if (link_.is_output_tag(name) &&
        !prompts.question(this, QStringLiteral("FORCE de salida"),
                          QStringLiteral("Vas a FORZAR la salida %1 a %2.\n\nEl valor se "
                                         "impondrá en cada scan y puede energizar hardware "
                                         "físico. ¿Continuar?")
                              .arg(name, *checked)))
        return;
    report_outcome(link_.force_tag(name, *checked), name);
}

void KivoMonitorWidget::unforce_tag(const QString& name)
{
    if (name.isEmpty())
        return;
    report_outcome(link_.unforce_tag(name), name);
}

QString KivoMonitorWidget::selected_tag() const
{
    const int row = table->currentRow();
    if (row < 0 || !table->item(row, COL_TAG) || table->selectedItems().isEmpty())
        return {};
    return table->item(row, COL_TAG)->text();
}

void KivoMonitorWidget::write_selected()
{
    const QString name = selected_tag();
    if (name.isEmpty())
        return;
    const std::optional<QString> value =
        prompts.get_text(this, QStringLiteral("Escribir variable"), name + QStringLiteral(" ="),
                         link_.values().value(name));
    if (value && !value->trimmed().isEmpty())
        write_tag(name, *value);
}

std::optional<QString> KivoMonitorWidget::ask_force_value(const QString& name)
{
    const std::optional<QString> value =
        prompts.get_text(this, QStringLiteral("FORCE"), QStringLiteral("Forzar %1 =").arg(name),
                         link_.values().value(name));
    if (!value || value->trimmed().isEmpty())
        return std::nullopt;
    return value->trimmed();
}

void KivoMonitorWidget::force_selected(const std::optional<QString>& value)
{
    const QString name = selected_tag();
    if (name.isEmpty())
        return;
    const Variable* tag = project_tag(name);
    std::optional<QString> v = value;
    if (!v || !tag || tag->data_type.toUpper() != QLatin1String("BOOL"))
        v = ask_force_value(name);
    if (v)
        force_tag(name, *v);
}

void KivoMonitorWidget::unforce_selected()
{
    unforce_tag(selected_tag());
}

void KivoMonitorWidget::unforce_all()
{
    const auto& forces = link_.forces();
    if (std::none_of(forces.cbegin(), forces.cend(), [](bool f) { return f; }))
        return;
    if (!prompts.question(this, QStringLiteral("Quitar todos los FORCE"),
                          QStringLiteral("¿Quitar todos los forzados activos?")))
        return;
    link_.unforce_all();
}

void KivoMonitorWidget::restart_program(bool cold)
{
    const QString title = cold ? QStringLiteral("Reinicio en frío")
                               : QStringLiteral("Reinicio en caliente");
    if (!link_.is_open()) {
        prompts.warning(this, title, QStringLiteral("Conecte ONLINE con la placa primero."));
        return;
    }
    if (!link_.restart_available()) {
        prompts.warning(this, title,
                        QStringLiteral("El firmware de la placa no admite reinicios desde el "
                                       "canal. Cargue de nuevo el proyecto con esta versión."));
        return;
    }
    const QString text =
        cold ? QStringLiteral("El programa del PLC se reinicia y los valores retentivos se "
                              "borran: contadores, consignas y horas vuelven a sus valores "
                              "iniciales. Las salidas se apagan mientras arranca.\n\n"
                              "¿Reiniciar en frío?")
             : QStringLiteral("El programa del PLC se reinicia conservando los valores "
                              "retentivos; los demás vuelven a sus valores iniciales. Las "
                              "salidas se apagan mientras arranca.\n\n¿Reiniciar en caliente?");
    if (!prompts.question(this, title, text))
        return;
    cold_restart_asked_ = cold;
    report_outcome(link_.restart_program(cold), QString());
}

void KivoMonitorWidget::board_info(const QString& kind, const QString& detail)
{
    if (kind != QLatin1String("RETAIN_RESET"))
        return;
    const bool expected = std::exchange(cold_restart_asked_, false);
    QString why;
    if (detail == QLatin1String("layout"))
        why = QStringLiteral("los valores guardados eran de otra disposición (cambiaron los "
                             "valores retentivos, sus tipos o su orden)");
    else if (detail == QLatin1String("crc"))
        why = QStringLiteral("los valores guardados en la EEPROM estaban dañados");
    else
        why = QStringLiteral("la EEPROM no tenía valores guardados");
    const QString text =
        QStringLiteral("La placa arrancó con los valores iniciales: %1.").arg(why);
    Q_EMIT log(QStringLiteral("RETENTIVOS: ") + text);
    set_status(QStringLiteral("ONLINE — valores retentivos reiniciados"));
    // An erased EEPROM (a new board, a cold restart) is not news; the others lost values.
    if (!expected && detail != QLatin1String("empty"))
        prompts.warning(this, QStringLiteral("Valores retentivos reiniciados"), text);
}

void KivoMonitorWidget::engineering_command(const QString& name, const QString& command,
                                            const QString& value)
{
    if (!link_.is_open() && !connect_serial(current_port ? current_port() : QString()))
        return;
    if (command == QLatin1String("WRITE"))
        write_tag(name, value);
    else if (command == QLatin1String("FORCE"))
        force_tag(name, value);
    else if (command == QLatin1String("UNFORCE"))
        unforce_tag(name);
}

void KivoMonitorWidget::board_error(BoardErrorKind kind, const QString& message)
{
    switch (kind) {
    case BoardErrorKind::UnknownCommand:
        prompts.warning(this, QStringLiteral("Firmware PLC antiguo"),
                        QStringLiteral("El Arduino respondió UNKNOWN_COMMAND.\n\nPara usar "
                                       "monitor Ladder, WRITE y FORCE debes COMPILAR y CARGAR "
                                       "el proyecto con esta versión v0.5.5."));
        break;
    case BoardErrorKind::UnknownVar:
        _update_sync_state();
        prompts.warning(this, QStringLiteral("Variable no presente en firmware"),
                        QStringLiteral("El Arduino respondió UNKNOWN_VAR. El proyecto abierto y "
                                       "el firmware cargado no tienen el mismo catálogo de "
                                       "tags.\n\nEsta versión bloquea nuevos WRITE/FORCE cuando "
                                       "detecta esa diferencia. Compila (F7) y carga (F8) el "
                                       "proyecto actual."));
        break;
    case BoardErrorKind::Other:
        prompts.warning(this, QStringLiteral("PLC ONLINE"),
                        QStringLiteral("El Arduino respondió: ") + message);
        break;
    }
}

void KivoMonitorWidget::request_project_archive()
{
    if (!link_.is_open() && !connect_serial(current_port ? current_port() : QString()))
        return;
    if (!link_.firmware_catalog_ready()) {
        // A board that restarts when the port opens would miss the request, and the
        // transfer has no time-out: it is sent once the board has answered.
        archive_after_catalog_ = true;
        show_readback(link_.readback_progress());
        return;
    }
    archive_after_catalog_ = false;
    link_.request_project_archive();
}

void KivoMonitorWidget::cancel_project_archive()
{
    const bool waiting = archive_after_catalog_;
    archive_after_catalog_ = false;
    if (link_.readback_progress().phase == ReadbackProgress::Phase::Idle) {
        if (waiting)
            show_readback(link_.readback_progress());
        else
            return;
    } else {
        link_.cancel_project_archive();
    }
    log(QStringLiteral("[PLC UPLOAD] Recuperación cancelada por el usuario."));
}

void KivoMonitorWidget::show_readback(const ReadbackProgress& progress)
{
    if (progress.phase == ReadbackProgress::Phase::Idle) {
        readback_watch_.stop();
        if (archive_after_catalog_) {
            readback_box->show();
            readback_bar->setRange(0, 0);
            readback_label->setText(QStringLiteral("Esperando respuesta del PLC…"));
        } else {
            readback_box->hide();
        }
        return;
    }
    if (!readback_watch_.isActive())
        readback_watch_.start();
    readback_box->show();
    if (progress.size > 0) {
        readback_bar->setRange(0, static_cast<int>(progress.size));
        readback_bar->setValue(static_cast<int>(progress.received));
    } else {
        readback_bar->setRange(0, 0); // size not known yet
    }
    readback_label->setText(QStringLiteral("Última respuesta del PLC hace %1 s")
                                .arg(progress.ms_since_reply / 1000.0, 0, 'f', 1));
}

} // namespace kivo

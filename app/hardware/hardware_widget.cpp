#include "app/hardware/hardware_widget.h"

#include "app/hardware/editable_combo.h"
#include "core/toolchain/device_entries.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kivo {

namespace {

const QString GAUGE_STYLE =
    QStringLiteral("QProgressBar{border:1px solid #9faab3;background:white;text-align:center;"
                   "min-height:20px;}QProgressBar::chunk{background:%1;}");

// Light fills, so that the figures printed across them stay readable.
const QString GAUGE_OK = QStringLiteral("#9fcde6");
const QString GAUGE_TIGHT = QStringLiteral("#eea39b");

QProgressBar* make_gauge()
{
    auto* gauge = new QProgressBar;
    gauge->setRange(0, 100);
    gauge->setValue(0);
    gauge->setTextVisible(true);
    gauge->setFormat(QStringLiteral("—"));
    gauge->setStyleSheet(GAUGE_STYLE.arg(GAUGE_OK));
    return gauge;
}

// A figure of the size report on a gauge; a board whose tool names no maximum shows only the
// bytes used.
void fill_gauge(QProgressBar* gauge, qint64 used, qint64 max, bool tight)
{
    if (used < 0) {
        gauge->setRange(0, 100);
        gauge->setValue(0);
        gauge->setFormat(QStringLiteral("—"));
    } else if (max <= 0) {
        gauge->setRange(0, 1);
        gauge->setValue(0);
        gauge->setFormat(QStringLiteral("%1 bytes").arg(used));
    } else {
        gauge->setRange(0, static_cast<int>(max));
        gauge->setValue(static_cast<int>(std::min(used, max)));
        gauge->setFormat(
            QStringLiteral("%1 de %2 bytes (%3%)").arg(used).arg(max).arg(used * 100 / max));
    }
    gauge->setStyleSheet(GAUGE_STYLE.arg(tight ? GAUGE_TIGHT : GAUGE_OK));
    // The figure is the point of the gauge: it is never cut (the panel beside it gives way).
    gauge->setMinimumWidth(gauge->fontMetrics().horizontalAdvance(gauge->text()) + 24);
}

} // namespace

HardwareWidget::HardwareWidget(const ArduinoCLI& shared_cli, QWidget* parent)
    : QWidget(parent), cli(shared_cli)
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;

    auto* device = new QGroupBox(QStringLiteral("Configuración del dispositivo"), this);
    auto* form = new QFormLayout(device);
    board = new QComboBox(device);
    board->setObjectName(QStringLiteral("hwBoard"));
    make_editable(board);
    board->setMinimumWidth(320);
    // Inline completion would turn an FQBN typed by hand into a known board's entry text
    // half-way through ("esp32" completes to "ESP32 Dev Module — ..."), and that text reads
    // as the current entry's FQBN.
    board->setCompleter(nullptr);
    port = new QComboBox(device);
    port->setObjectName(QStringLiteral("hwPort"));
    make_editable(port);
    scan = new QSpinBox(device);
    scan->setObjectName(QStringLiteral("hwScan"));
    scan->setRange(1, 10000);
    scan->setSuffix(QStringLiteral(" ms"));
    form->addRow(QStringLiteral("CPU / FQBN:"), board);
    form->addRow(QStringLiteral("Puerto:"), port);
    form->addRow(QStringLiteral("Tiempo de scan:"), scan);
    iec_timers = new QCheckBox(QStringLiteral("Temporizadores IEC 61131-3"), device);
    iec_timers->setObjectName(QStringLiteral("hwIecTimers"));
    iec_timers->setToolTip(QStringLiteral(
        "ET se detiene en PT y TP no es redisparable. Los proyectos guardados antes de esta "
        "opción la tienen desactivada y conservan su comportamiento."));
    form->addRow(QStringLiteral("Temporizadores:"), iec_timers);
    top->addWidget(device, 3);

    auto* memory = new QGroupBox(QStringLiteral("Memoria del programa"), this);
    auto* memory_form = new QFormLayout(memory);
    flash_gauge = make_gauge();
    flash_gauge->setObjectName(QStringLiteral("hwFlash"));
    sram_gauge = make_gauge();
    sram_gauge->setObjectName(QStringLiteral("hwSram"));
    memory_form->addRow(QStringLiteral("Flash:"), flash_gauge);
    memory_form->addRow(QStringLiteral("SRAM:"), sram_gauge);
    memory_note = new QLabel(QStringLiteral("Compile (F7) para ver el uso de memoria."));
    memory_note->setObjectName(QStringLiteral("hwMemoryNote"));
    memory_note->setWordWrap(true);
    memory_note->setTextFormat(Qt::PlainText);
    memory_note->setStyleSheet(
        QStringLiteral("color:#64747d;font-weight:400;background:transparent;"));
    memory_form->addRow(memory_note);
    top->addWidget(memory, 2);
    layout->addLayout(top);

    auto* buttons = new QHBoxLayout;
    refresh_btn = new QPushButton(QStringLiteral("Actualizar hardware"));
    refresh_btn->setObjectName(QStringLiteral("hwRefresh"));
    buttons->addWidget(refresh_btn);
    buttons->addStretch();
    layout->addLayout(buttons);

    table = new QTableWidget(0, 6, this);
    table->setObjectName(QStringLiteral("hwPorts"));
    table->setHorizontalHeaderLabels({QStringLiteral("Puerto"), QStringLiteral("Descripción"),
                                      QStringLiteral("Fabricante"), QStringLiteral("VID"),
                                      QStringLiteral("PID"), QStringLiteral("HWID")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    for (int c = 0; c < 6; ++c)
        table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(table, 1);

    connect(refresh_btn, &QPushButton::clicked, this, [this] { Q_EMIT refreshRequested(); });
    connect(board, &QComboBox::currentTextChanged, this, [this] { emit_changed(); });
    connect(port, &QComboBox::currentTextChanged, this, [this] { emit_changed(); });
    connect(scan, &QSpinBox::valueChanged, this, [this] { emit_changed(); });
    connect(iec_timers, &QCheckBox::toggled, this,
            [this](bool on) { Q_EMIT iecTimersChanged(on); });
}

void HardwareWidget::set_project(const Project& project)
{
    const QSignalBlocker b1(board), b2(port), b3(scan), b4(iec_timers);
    iec_timers->setChecked(project.iec_timers);
    board->clear();
    for (const BoardEntry& known : ArduinoCLI::COMMON_BOARDS)
        board->addItem(device_entry_text(known.name, known.fqbn), known.fqbn);
    const int index = board->findData(project.fqbn);
    if (index >= 0) {
        board->setCurrentIndex(index);
    } else {
        board->setCurrentIndex(0);
        board->setEditText(project.fqbn);
    }
    port->clear();
    port->addItem(project.port, project.port);
    port->setEditText(project.port);
    scan->setValue(project.scan_ms);
}

QString HardwareWidget::fqbn() const
{
    return fqbn_from_entry(board->currentText(), board->currentData().toString());
}

QString HardwareWidget::port_value() const
{
    return port_from_entry(port->currentText(), port->currentData().toString());
}

void HardwareWidget::emit_changed()
{
    Q_EMIT changed(fqbn(), port_value(), scan->value());
}

std::vector<SerialPortRecord> HardwareWidget::refresh_ports(const QString& current)
{
    const std::vector<SerialPortRecord> ports = ArduinoCLI::serial_ports();
    show_ports(ports, current);
    return ports;
}

void HardwareWidget::show_ports(const std::vector<SerialPortRecord>& ports, const QString& current)
{
    table->setRowCount(0);
    {
        const QSignalBlocker block(port);
        port->clear();
        for (const SerialPortRecord& p : ports) {
            port->addItem(device_entry_text(p.device, p.description), p.device);
            const int row = table->rowCount();
            table->insertRow(row);
            const QStringList cells = {p.device, p.description, p.manufacturer,
                                       p.vid,    p.pid,         p.hwid};
            for (int c = 0; c < cells.size(); ++c) {
                auto* item = new QTableWidgetItem(cells[c]);
                item->setToolTip(cells[c]); // the stretching column elides on small screens
                table->setItem(row, c, item);
            }
        }
        if (!current.isEmpty()) {
            int index = port->findData(current);
            if (index < 0) {
                port->addItem(current, current);
                index = port->count() - 1;
            }
            port->setCurrentIndex(index);
        } else {
            port->setCurrentIndex(-1);
            port->clearEditText();
        }
    }
    emit_changed();
}

void HardwareWidget::show_memory(const MemoryUse& use, const QString& fqbn_shown)
{
    fill_gauge(flash_gauge, use.flash_used, use.flash_max, false);
    fill_gauge(sram_gauge, use.sram_used, use.sram_max, use.sram_tight());
    QString note = QStringLiteral("Última compilación correcta para %1.").arg(fqbn_shown);
    if (use.sram_tight())
        note += QStringLiteral(" SRAM por encima del %1%: la placa puede quedarse sin memoria.")
                    .arg(MemoryUse::SRAM_WARNING_PERCENT);
    memory_note->setText(note);
}

} // namespace kivo

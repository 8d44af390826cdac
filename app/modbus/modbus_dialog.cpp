#include "app/modbus/modbus_dialog.h"

#include "app/ui_prompts.h"
#include "core/codegen/modbus_sketch.h"
#include "core/modbus/modbus_map.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kivo {

namespace {

void select_data(QComboBox* box, const QVariant& value)
{
    const int i = box->findData(value);
    if (i >= 0) {
        box->setCurrentIndex(i);
    } else {
        // A value a hand-edited file holds stays as it is, and the check names it.
        box->addItem(value.toString(), value);
        box->setCurrentIndex(box->count() - 1);
    }
}

} // namespace

ModbusDialog::ModbusDialog(const Project& project, const QString& project_path,
                           const UiPrompts& prompts, QWidget* parent)
    : QDialog(parent), project_(project), project_path_(project_path), prompts_(prompts)
{
    setWindowTitle(QStringLiteral("Modbus RTU (esclavo)"));
    setObjectName(QStringLiteral("modbusDialog"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    layout->addLayout(top);

    auto* form = new QFormLayout;
    top->addLayout(form);
    enabled_ = new QCheckBox(QStringLiteral("Activar esclavo Modbus RTU"));
    enabled_->setObjectName(QStringLiteral("modbusEnabled"));
    form->addRow(enabled_);
    unit_ = new QSpinBox;
    unit_->setObjectName(QStringLiteral("modbusUnit"));
    unit_->setRange(0, 255); // out-of-range ids of a hand-edited file stay visible to the check
    form->addRow(QStringLiteral("Dirección de esclavo:"), unit_);
    port_ = new QComboBox;
    port_->setObjectName(QStringLiteral("modbusPort"));
    port_->addItem(QStringLiteral("USB (compartido con el enlace)"), QStringLiteral("USB"));
    for (const char* p : {"Serial1", "Serial2", "Serial3"})
        port_->addItem(QString::fromLatin1(p), QString::fromLatin1(p));
    form->addRow(QStringLiteral("Puerto:"), port_);
    baud_ = new QComboBox;
    baud_->setObjectName(QStringLiteral("modbusBaud"));
    for (int b : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        baud_->addItem(QString::number(b), b);
    form->addRow(QStringLiteral("Velocidad (baudios):"), baud_);
    parity_ = new QComboBox;
    parity_->setObjectName(QStringLiteral("modbusParity"));
    parity_->addItem(QStringLiteral("Ninguna"), QStringLiteral("none"));
    parity_->addItem(QStringLiteral("Par"), QStringLiteral("even"));
    parity_->addItem(QStringLiteral("Impar"), QStringLiteral("odd"));
    form->addRow(QStringLiteral("Paridad:"), parity_);
    stop_ = new QComboBox;
    stop_->setObjectName(QStringLiteral("modbusStop"));
    stop_->addItem(QStringLiteral("1"), 1);
    stop_->addItem(QStringLiteral("2"), 2);
    form->addRow(QStringLiteral("Bits de parada:"), stop_);
    de_pin_ = new QSpinBox;
    de_pin_->setObjectName(QStringLiteral("modbusDePin"));
    de_pin_->setRange(-1, 69);
    de_pin_->setSpecialValueText(QStringLiteral("Ninguno"));
    form->addRow(QStringLiteral("Pin DE (RS-485):"), de_pin_);
    word_order_ = new QComboBox;
    word_order_->setObjectName(QStringLiteral("modbusWordOrder"));
    word_order_->addItem(QStringLiteral("Palabra alta primero (big-endian)"),
                         QStringLiteral("big"));
    word_order_->addItem(QStringLiteral("Palabra baja primero (little-endian)"),
                         QStringLiteral("little"));
    form->addRow(QStringLiteral("Valores de 32 bits:"), word_order_);

    auto* side = new QVBoxLayout;
    top->addLayout(side, 1);
    auto* note = new QLabel(QStringLiteral(
        "Direcciones desde 0, como viajan en la línea: la dirección 0 es 40001 en los registros "
        "de retención, 30001 en los de entrada, 00001 en los coils y 10001 en las entradas "
        "discretas. Cada tag conserva su dirección; se cambia en la columna «Modbus» de la "
        "tabla de tags. Temporizadores y contadores (ET/PT, CV/PV) se leen desde el registro "
        "de entrada 1000."));
    note->setWordWrap(true);
    note->setStyleSheet(
        QStringLiteral("color:#66757e;background:#f6f9fb;border:1px solid #cbd5dc;padding:6px;"));
    side->addWidget(note);
    errors_ = new QLabel;
    errors_->setObjectName(QStringLiteral("modbusErrors"));
    errors_->setWordWrap(true);
    errors_->setStyleSheet(QStringLiteral("color:#b00020;font-weight:600;"));
    side->addWidget(errors_);
    side->addStretch();

    map_ = new QTableWidget(0, 6, this);
    map_->setObjectName(QStringLiteral("modbusMap"));
    map_->setHorizontalHeaderLabels({QStringLiteral("Tag"), QStringLiteral("Tabla"),
                                     QStringLiteral("Dirección"), QStringLiteral("Referencia"),
                                     QStringLiteral("Tipo"), QStringLiteral("Acceso")});
    map_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    map_->verticalHeader()->setVisible(false);
    map_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(map_, 1);

    // The export on the left, away from the buttons that close the dialog.
    auto* bottom = new QHBoxLayout;
    auto* export_button = new QPushButton(QStringLiteral("Exportar CSV…"));
    export_button->setObjectName(QStringLiteral("modbusExport"));
    export_button->setAutoDefault(false);
    bottom->addWidget(export_button);
    bottom->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(export_button, &QPushButton::clicked, this, [this] { ask_export(); });

    const ModbusConfig& m = project_.modbus;
    enabled_->setChecked(m.enabled);
    unit_->setValue(m.unit_id);
    select_data(port_, m.port);
    select_data(baud_, m.baud);
    select_data(parity_, m.parity);
    select_data(stop_, m.stop_bits);
    de_pin_->setValue(m.de_pin);
    select_data(word_order_, m.word_order);

    const auto changed = [this] { refresh_errors(); };
    connect(enabled_, &QCheckBox::toggled, this, changed);
    connect(unit_, &QSpinBox::valueChanged, this, changed);
    connect(de_pin_, &QSpinBox::valueChanged, this, changed);
    for (QComboBox* box : {port_, baud_, parity_, stop_, word_order_})
        connect(box, &QComboBox::currentIndexChanged, this, changed);

    fill_map();
    refresh_errors();
    resize(900, 600);
}

ModbusConfig ModbusDialog::config() const
{
    ModbusConfig m;
    m.enabled = enabled_->isChecked();
    m.unit_id = unit_->value();
    m.port = port_->currentData().toString();
    m.baud = baud_->currentData().toInt();
    m.parity = parity_->currentData().toString();
    m.stop_bits = stop_->currentData().toInt();
    m.de_pin = de_pin_->value();
    m.word_order = word_order_->currentData().toString();
    return m;
}

void ModbusDialog::fill_map()
{
    const modbus::ModbusMap map = modbus::map_of(project_);
    map_->setRowCount(static_cast<int>(map.entries.size()));
    int row = 0;
    for (const modbus::MapEntry& e : map.entries) {
        const QString address = e.count > 1 ? QStringLiteral("%1–%2").arg(e.address).arg(
                                                  e.address + e.count - 1)
                                            : QString::number(e.address);
        const QString cells[] = {e.name,
                                 modbus::table_title(e.table),
                                 address,
                                 modbus::reference(e.table, e.address),
                                 e.data_type,
                                 e.writable ? QStringLiteral("Lectura/escritura")
                                            : QStringLiteral("Solo lectura")};
        for (int c = 0; c < 6; ++c)
            map_->setItem(row, c, new QTableWidgetItem(cells[c]));
        ++row;
    }
    map_->resizeColumnsToContents();
}

void ModbusDialog::refresh_errors()
{
    Project p = project_;
    p.modbus = config();
    // What the build would refuse; the map's clashes also while Modbus is off.
    const QStringList errors =
        p.modbus.enabled ? modbus_build_errors(p) : modbus::map_of(project_).errors;
    errors_->setText(errors.join(QLatin1Char('\n')));
    errors_->setVisible(!errors.isEmpty());
}

std::optional<QString> ModbusDialog::export_csv(const QString& path) const
{
    const modbus::ModbusMap map = modbus::map_of(project_);
    if (!map.errors.isEmpty())
        return map.errors.join(QLatin1Char('\n'));
    const QByteArray csv = modbus::to_csv(map);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(csv) != csv.size() || !out.commit())
        return out.errorString();
    return std::nullopt;
}

void ModbusDialog::ask_export()
{
    const QFileInfo info(project_path_);
    const QString start = project_path_.isEmpty()
                              ? project_.name + QStringLiteral("_modbus.csv")
                              : info.dir().filePath(info.completeBaseName() +
                                                    QStringLiteral("_modbus.csv"));
    const QString path = prompts_.save_file(this, QStringLiteral("Exportar mapa Modbus"), start,
                                            QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    if (const std::optional<QString> why = export_csv(path))
        prompts_.critical(this, QStringLiteral("Exportar mapa Modbus"),
                          QStringLiteral("No se pudo escribir %1:\n%2").arg(path, *why));
}

} // namespace kivo

#include "app/tags/tags_widget.h"

#include "core/tags/tag_table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kivo {

namespace {

// What a row was built from, kept on its name cell: the fields without a column, for a row
// whose new name no longer finds its tag.
constexpr int IO_MODE_ROLE = Qt::UserRole;
constexpr int INVERTED_ROLE = Qt::UserRole + 1;
constexpr int AUTO_CREATED_ROLE = Qt::UserRole + 2;
constexpr int LOGIC_USAGE_ROLE = Qt::UserRole + 3;

constexpr int FIT_ROWS = 200;

const QColor DETECTED_BACKGROUND(0xff, 0xf2, 0xc7);
const QColor MISSING_PIN_BACKGROUND(0xff, 0xd6, 0xd6);

const QString DETECTED_TIP = QStringLiteral("Detectado automáticamente desde la lógica. ");
const QString MISSING_PIN_TIP =
    QStringLiteral("Salida Q sin Pin Arduino: el Ladder puede ponerse TRUE, pero no existe "
                   "salida física que escribir.");
const QString WRITTEN_MEMORY_TIP =
    QStringLiteral("Este símbolo se escribe desde la lógica y actualmente es memoria. Si debe "
                   "manejar un pin, cambia Área a Q y asigna Pin.");

constexpr int TEXT_COLUMNS[] = {
    TagsWidget::COL_NAME,    TagsWidget::COL_ADDRESS, TagsWidget::COL_PIN,
    TagsWidget::COL_INITIAL, TagsWidget::COL_ALIAS,   TagsWidget::COL_RAW_MIN,
    TagsWidget::COL_RAW_MAX, TagsWidget::COL_ENG_MIN, TagsWidget::COL_ENG_MAX,
    TagsWidget::COL_COMMENT,
};

} // namespace

const QStringList& TagsWidget::HEADERS()
{
    static const QStringList headers = {
        QStringLiteral("Nombre"),         QStringLiteral("Tipo"),    QStringLiteral("Área"),
        QStringLiteral("Dirección PLC"),  QStringLiteral("Pin"),     QStringLiteral("Inicial"),
        QStringLiteral("Alias de"),       QStringLiteral("HMI"),     QStringLiteral("Fuente"),
        QStringLiteral("Auto escala AI"), QStringLiteral("Raw min"), QStringLiteral("Raw max"),
        QStringLiteral("Ing min"),        QStringLiteral("Ing max"), QStringLiteral("Comentario"),
    };
    return headers;
}

TagsWidget::TagsWidget(Project& project, QWidget* parent) : QWidget(parent), project_(&project)
{
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Tags / variables simbólicas"));
    title->setObjectName(QStringLiteral("section"));
    bar->addWidget(title);
    bar->addStretch();
    scan_button = new QPushButton(QStringLiteral("↻ Leer tags de la lógica"));
    scan_button->setObjectName(QStringLiteral("primary"));
    scan_button->setToolTip(QStringLiteral("Escanea OB1, subrutinas LAD y bloques ST; crea los "
                                           "tags faltantes sin borrar los existentes."));
    add_memory_button = new QPushButton(QStringLiteral("+ M"));
    add_di_button = new QPushButton(QStringLiteral("+ DI"));
    add_do_button = new QPushButton(QStringLiteral("+ DO"));
    add_ai_button = new QPushButton(QStringLiteral("+ AI"));
    add_ao_button = new QPushButton(QStringLiteral("+ AO/PWM"));
    map_button = new QPushButton(QStringLiteral("⚡ Mapear seleccionado → DO"));
    map_button->setToolTip(QStringLiteral("Convierte el tag seleccionado en salida Q, asigna Pin "
                                          "Arduino y permite elegir polaridad activa LOW/HIGH."));
    delete_button = new QPushButton(QStringLiteral("Eliminar"));
    // Two rows, so the tab fits a 1280-pixel screen beside the project tree and the palette.
    bar->addWidget(scan_button);
    layout->addLayout(bar);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {add_memory_button, add_di_button, add_do_button, add_ai_button,
                           add_ao_button, map_button, delete_button})
        buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* note = new QLabel(QStringLiteral(
        "Puedes programar primero y clasificar después. Los símbolos nuevos usados en Ladder/ST "
        "se enganchan automáticamente como tags; este botón vuelve a escanear toda la lógica. "
        "Luego asigna Área (I/Q/M/AI/AQ/DB), dirección/pin, tipo, acceso HMI y comentario. "
        "IMPORTANTE: una bobina simbólica en M/DB es memoria; sólo un tag Q con Pin asignado "
        "conmuta una salida digital física del Arduino."));
    note->setWordWrap(true);
    note->setStyleSheet(
        QStringLiteral("color:#66757e;background:#f6f9fb;border:1px solid #cbd5dc;padding:6px;"));
    layout->addWidget(note);

    summary = new QLabel;
    summary->setStyleSheet(QStringLiteral("color:#7a5a00;font-weight:600;"));
    layout->addWidget(summary);

    table = new QTableWidget(0, COLUMN_COUNT);
    table->setHorizontalHeaderLabels(HEADERS());
    table->verticalHeader()->setVisible(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Columns are fitted to their contents when rows are built rather than by the header on
    // every change: measuring a thousand rows per edited cell would stall typing.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setSectionResizeMode(COL_COMMENT, QHeaderView::Stretch);
    // Fitting measures the visible rows and this many more, not every row of a long table.
    table->horizontalHeader()->setResizeContentsPrecision(FIT_ROWS);
    table->verticalHeader()->setResizeContentsPrecision(FIT_ROWS);
    layout->addWidget(table, 1);

    connect(table, &QTableWidget::itemChanged, this, [this] { _emit(); });
    connect(scan_button, &QPushButton::clicked, this, [this] { Q_EMIT scanRequested(); });
    connect(add_memory_button, &QPushButton::clicked, this, [this] { add_row(); });
    connect(add_di_button, &QPushButton::clicked, this, [this] { add_io(QStringLiteral("I")); });
    connect(add_do_button, &QPushButton::clicked, this, [this] { add_io(QStringLiteral("Q")); });
    connect(add_ai_button, &QPushButton::clicked, this, [this] { add_io(QStringLiteral("AI")); });
    connect(add_ao_button, &QPushButton::clicked, this, [this] { add_io(QStringLiteral("AQ")); });
    connect(map_button, &QPushButton::clicked, this, [this] { map_selected_output(); });
    connect(delete_button, &QPushButton::clicked, this, [this] { delete_row(); });

    reload();
}

void TagsWidget::set_project(Project& project)
{
    project_ = &project;
    reload();
}

void TagsWidget::reload()
{
    loading = true;
    table->setUpdatesEnabled(false);
    // Row i shows tag i. Rows that stay keep their editor widgets; rows are added in one go,
    // since inserting them one by one into a visible table moves every cell widget already
    // placed (quadratic in the row count).
    const int count = static_cast<int>(project_->variables.size());
    if (table->rowCount() > count)
        table->setRowCount(count);
    table->setRowCount(count);
    rows_.resize(static_cast<size_t>(count));
    int row = 0;
    for (const Variable& v : project_->variables)
        _fill_row(row++, v);
    _fit_columns();
    table->setUpdatesEnabled(true);
    loading = false;
    summary->setText(TagTable::summary(project_->variables));
}

void TagsWidget::_fit_columns()
{
    for (int c = 0; c < COL_COMMENT; ++c)
        table->resizeColumnToContents(c);
}

void TagsWidget::_append_row(const Variable& v)
{
    const int row = table->rowCount();
    table->insertRow(row);
    rows_.emplace_back();
    _fill_row(row, v);
}

void TagsWidget::_fill_row(int row, const Variable& v)
{
    const QString texts[COLUMN_COUNT] = {
        v.name,
        QString(),
        QString(),
        v.address,
        v.pin,
        v.initial,
        v.alias_of,
        QString(),
        QString(),
        QString(),
        TagTable::number_text(v.analog_raw_min),
        TagTable::number_text(v.analog_raw_max),
        TagTable::number_text(v.analog_eng_min),
        TagTable::number_text(v.analog_eng_max),
        v.comment,
    };
    QTableWidgetItem* items[COLUMN_COUNT] = {};
    for (const int c : TEXT_COLUMNS) {
        items[c] = new QTableWidgetItem(texts[c]);
        if (v.auto_created)
            items[c]->setToolTip(DETECTED_TIP + v.logic_usage);
    }
    if (v.auto_created) {
        items[COL_NAME]->setBackground(DETECTED_BACKGROUND);
        items[COL_COMMENT]->setBackground(DETECTED_BACKGROUND);
    }
    const QString area = v.area.toUpper();
    if (area == QLatin1String("Q") && v.pin.trimmed().isEmpty()) {
        for (const int c : {int(COL_NAME), int(COL_PIN)}) {
            items[c]->setBackground(MISSING_PIN_BACKGROUND);
            items[c]->setToolTip(MISSING_PIN_TIP);
        }
    } else if (v.auto_created && (area == QLatin1String("M") || area == QLatin1String("DB")) &&
               v.logic_usage.contains(QLatin1String("[W]"))) {
        QTableWidgetItem* name = items[COL_NAME];
        name->setBackground(DETECTED_BACKGROUND);
        const QString tip = name->toolTip();
        name->setToolTip(tip + (tip.isEmpty() ? QString() : QStringLiteral("\n")) +
                         WRITTEN_MEMORY_TIP);
    }
    items[COL_NAME]->setData(IO_MODE_ROLE, v.io_mode);
    items[COL_NAME]->setData(INVERTED_ROLE, v.inverted);
    items[COL_NAME]->setData(AUTO_CREATED_ROLE, v.auto_created);
    items[COL_NAME]->setData(LOGIC_USAGE_ROLE, v.logic_usage);
    for (const int c : TEXT_COLUMNS)
        table->setItem(row, c, items[c]);

    const std::pair<int, const QStringList*> combos[] = {
        {COL_TYPE, &TagTable::DATA_TYPES()},
        {COL_AREA, &TagTable::AREAS()},
        {COL_HMI, &TagTable::HMI_ACCESS()},
        {COL_SOURCE, &TagTable::SOURCES()},
    };
    const QString values[COLUMN_COUNT] = {
        {}, v.data_type, v.area, {}, {}, {}, {}, v.hmi_access, v.source,
    };
    RowWidgets& widgets = rows_[static_cast<size_t>(row)];
    if (widgets.type) {
        // A row being rebuilt keeps its editors: making thousands of widgets again is what
        // a rebuild of a long table would spend its time on.
        for (const auto& [column, choices] : combos) {
            QComboBox* combo = column == COL_TYPE   ? widgets.type
                               : column == COL_AREA ? widgets.area
                               : column == COL_HMI  ? widgets.hmi
                                                    : widgets.source;
            const QSignalBlocker quiet(combo);
            combo->setCurrentIndex(std::max(0, static_cast<int>(choices->indexOf(values[column]))));
        }
        const QSignalBlocker quiet(widgets.auto_scale);
        widgets.auto_scale->setChecked(v.analog_auto_scale);
        return;
    }
    for (const auto& [column, choices] : combos) {
        auto* combo = new QComboBox;
        combo->addItems(*choices);
        // Exact match only: a value in another letter case is not one of the items.
        combo->setCurrentIndex(std::max(0, static_cast<int>(choices->indexOf(values[column]))));
        combo->installEventFilter(this);
        connect(combo, &QComboBox::currentTextChanged, this, [this] { _emit(); });
        table->setCellWidget(row, column, combo);
        (column == COL_TYPE   ? widgets.type
         : column == COL_AREA ? widgets.area
         : column == COL_HMI  ? widgets.hmi
                              : widgets.source) = combo;
    }
    auto* holder = new QWidget;
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch();
    auto* check = new QCheckBox;
    check->setChecked(v.analog_auto_scale);
    check->installEventFilter(this);
    centre->addWidget(check);
    centre->addStretch();
    connect(check, &QCheckBox::stateChanged, this, [this] { _emit(); });
    table->setCellWidget(row, COL_AUTO_SCALE, holder);
    widgets.auto_scale = check;
}

bool TagsWidget::eventFilter(QObject* watched, QEvent* event)
{
    // A combo or check box taking the focus makes its row the current one, so that "Mapear"
    // and "Eliminar" act on the row the user is working in.
    if (event->type() == QEvent::FocusIn) {
        if (auto* w = qobject_cast<QWidget*>(watched)) {
            QWidget* cell = w->parentWidget() == table->viewport() ? w : w->parentWidget();
            const QModelIndex index = table->indexAt(cell->geometry().center());
            if (index.isValid() && index.row() != table->currentRow())
                table->setCurrentCell(index.row(), index.column());
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString TagsWidget::_text(int row, int column) const
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text().trimmed() : QString();
}

Variable TagsWidget::_row_variable(int row, const Variable* old) const
{
    const RowWidgets& widgets = rows_[static_cast<size_t>(row)];
    Variable v;
    v.name = _text(row, COL_NAME);
    // The items are fixed, so the index names the text without asking each combo's model.
    v.data_type = TagTable::DATA_TYPES().value(widgets.type->currentIndex());
    v.area = TagTable::AREAS().value(widgets.area->currentIndex());
    v.address = _text(row, COL_ADDRESS);
    v.pin = _text(row, COL_PIN);
    v.initial = _text(row, COL_INITIAL);
    if (v.initial.isEmpty())
        v.initial =
            v.data_type == QLatin1String("BOOL") ? QStringLiteral("FALSE") : QStringLiteral("0");
    v.alias_of = _text(row, COL_ALIAS);
    v.hmi_access = TagTable::HMI_ACCESS().value(widgets.hmi->currentIndex());
    v.source = TagTable::SOURCES().value(widgets.source->currentIndex());
    v.analog_auto_scale = widgets.auto_scale->isChecked();
    v.analog_raw_min = TagTable::parse_number(_text(row, COL_RAW_MIN), 0.0);
    v.analog_raw_max = TagTable::parse_number(_text(row, COL_RAW_MAX), 1023.0);
    v.analog_eng_min = TagTable::parse_number(_text(row, COL_ENG_MIN), 0.0);
    v.analog_eng_max = TagTable::parse_number(_text(row, COL_ENG_MAX), 100.0);
    v.comment = _text(row, COL_COMMENT);
    if (old) {
        v.io_mode = old->io_mode;
        v.inverted = old->inverted;
        v.auto_created = old->auto_created;
        v.logic_usage = old->logic_usage;
    } else if (const QTableWidgetItem* name = table->item(row, COL_NAME)) {
        // A renamed row keeps what its tag had.
        v.io_mode = name->data(IO_MODE_ROLE).toString();
        v.inverted = name->data(INVERTED_ROLE).toBool();
        v.auto_created = name->data(AUTO_CREATED_ROLE).toBool();
        v.logic_usage = name->data(LOGIC_USAGE_ROLE).toString();
    }
    if (v.io_mode.isEmpty())
        v.io_mode = QStringLiteral("AUTO");
    return v;
}

void TagsWidget::_emit()
{
    if (loading)
        return;
    QHash<QString, const Variable*> first;
    first.reserve(static_cast<qsizetype>(project_->variables.size()));
    for (const Variable& v : project_->variables)
        if (!first.contains(v.name))
            first.insert(v.name, &v);
    std::vector<Variable> rows;
    rows.reserve(static_cast<size_t>(table->rowCount()));
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString name = _text(row, COL_NAME);
        if (name.isEmpty())
            continue;
        rows.push_back(_row_variable(row, first.value(name, nullptr)));
    }
    project_->variables = std::move(rows);
    Q_EMIT changed();
}

void TagsWidget::_append_new(const Variable& v)
{
    loading = true;
    _append_row(v);
    loading = false;
    _emit();
    table->scrollToBottom();
}

void TagsWidget::add_row()
{
    _append_new(TagTable::memory_tag(table->rowCount() + 1));
}

void TagsWidget::add_io(const QString& area)
{
    _append_new(TagTable::io_tag(area, table->rowCount() + 1));
}

void TagsWidget::map_selected_output()
{
    const int row = table->currentRow();
    if (row < 0) {
        prompts.information(this, QStringLiteral("Mapear salida"),
                            QStringLiteral("Selecciona primero el tag/bobina que quieres asociar "
                                           "a una salida física."));
        return;
    }
    _emit();
    const QString name = _text(row, COL_NAME);
    Variable* tag = nullptr;
    for (Variable& v : project_->variables) {
        if (v.name == name) {
            tag = &v;
            break;
        }
    }
    if (name.isEmpty() || !tag)
        return;
    const std::optional<QString> pin =
        prompts.get_text(this, QStringLiteral("Mapear salida digital"),
                         QStringLiteral("Pin Arduino para %1:").arg(name), tag->pin);
    if (!pin || pin->trimmed().isEmpty())
        return;
    const bool active_low = prompts.question(
        this, QStringLiteral("Polaridad de salida"),
        QStringLiteral("¿%1 es ACTIVA EN LOW?\n\nSí = TRUE escribe LOW (típico en muchas tarjetas "
                       "de relés).\nNo = TRUE escribe HIGH.")
            .arg(name));
    TagTable::map_to_output(*tag, *pin, active_low);
    reload();
    table->setCurrentCell(row, COL_NAME);
    Q_EMIT changed();
}

void TagsWidget::delete_row()
{
    const int row = table->currentRow();
    if (row < 0)
        return;
    table->removeRow(row);
    rows_.erase(rows_.begin() + row);
    _emit();
}

} // namespace kivo

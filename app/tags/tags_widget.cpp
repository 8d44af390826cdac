#include "app/tags/tags_widget.h"

#include "app/flow_layout.h"
#include "app/tags/tags_delegate.h"
#include "core/modbus/modbus_map.h"
#include "core/retain/retain_layout.h"
#include "core/tags/tag_table.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kivo {

namespace {

// Fitting the columns measures the visible rows and this many more, not every row.
constexpr int FIT_ROWS = 200;

} // namespace

const QStringList& TagsWidget::HEADERS()
{
    return TagsModel::HEADERS();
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
    add_memory_button->setObjectName(QStringLiteral("tagsAddMemory"));
    add_di_button = new QPushButton(QStringLiteral("+ DI"));
    add_di_button->setObjectName(QStringLiteral("tagsAddDi"));
    add_do_button = new QPushButton(QStringLiteral("+ DO"));
    add_do_button->setObjectName(QStringLiteral("tagsAddDo"));
    add_ai_button = new QPushButton(QStringLiteral("+ AI"));
    add_ai_button->setObjectName(QStringLiteral("tagsAddAi"));
    add_ao_button = new QPushButton(QStringLiteral("+ AO/PWM"));
    add_ao_button->setObjectName(QStringLiteral("tagsAddAo"));
    map_button = new QPushButton(QStringLiteral("⚡ Mapear seleccionado → DO"));
    map_button->setObjectName(QStringLiteral("tagsMap"));
    map_button->setToolTip(QStringLiteral("Convierte el tag seleccionado en salida Q, asigna Pin "
                                          "Arduino y permite elegir polaridad activa LOW/HIGH."));
    delete_button = new QPushButton(QStringLiteral("Eliminar"));
    delete_button->setObjectName(QStringLiteral("tagsDelete"));
    // Two rows, so the tab fits a 1280-pixel screen beside the project tree and the palette.
    bar->addWidget(scan_button);
    layout->addLayout(bar);
    // Beside a dock the row wraps rather than cutting the buttons' texts.
    auto* buttons = new FlowLayout;
    for (QPushButton* b : {add_memory_button, add_di_button, add_do_button, add_ai_button,
                           add_ao_button, map_button, delete_button})
        buttons->addWidget(b);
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
    summary->setObjectName(QStringLiteral("tagsSummary"));
    summary->setStyleSheet(QStringLiteral("color:#7a5a00;font-weight:600;"));
    layout->addWidget(summary);

    // A model with a delegate rather than a widget per cell: a thousand tags open at once, and
    // a choice gets its combo box only while it is edited.
    model = new TagsModel(this);
    table = new QTableView(this);
    table->setObjectName(QStringLiteral("tagsTable"));
    table->setModel(model);
    table->setItemDelegate(new TagsDelegate(table));
    table->verticalHeader()->setVisible(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Columns are fitted to their contents when rows are built rather than by the header on
    // every change: measuring a thousand rows per edited cell would stall typing.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setSectionResizeMode(COL_COMMENT, QHeaderView::Stretch);
    table->horizontalHeader()->setResizeContentsPrecision(FIT_ROWS);
    table->verticalHeader()->setResizeContentsPrecision(FIT_ROWS);
    layout->addWidget(table, 1);

    connect(model, &TagsModel::edited, this, [this] { _emit(); });
    // One click on a choice opens its list, as a combo box in the cell would.
    connect(table, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (!TagsModel::choices(index.column()))
            return;
        table->edit(index);
        if (auto* combo = qobject_cast<QComboBox*>(table->indexWidget(index)))
            combo->showPopup();
    });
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
    model->set_rows(project_->variables);
    std::vector<int> row_of(project_->variables.size());
    for (size_t i = 0; i < row_of.size(); ++i)
        row_of[i] = static_cast<int>(i);
    _mark_pins(project_->variables, row_of);
    _show_modbus(row_of);
    fit_pending_ = !isVisible();
    if (!fit_pending_)
        _fit_columns();
    _show_summary();
}

void TagsWidget::_mark_pins(const std::vector<Variable>& tags, const std::vector<int>& row_of)
{
    std::vector<QString> notes(static_cast<size_t>(model->rowCount()));
    for (const TagTable::PinClash& clash : TagTable::pin_clashes(tags, project_->fqbn)) {
        for (const int i : clash.tags) {
            QStringList others;
            for (const int j : clash.tags)
                if (j != i)
                    others << tags[static_cast<size_t>(j)].name;
            const size_t row = static_cast<size_t>(row_of[static_cast<size_t>(i)]);
            if (row < notes.size())
                notes[row] =
                    QStringLiteral("Pin %1 compartido con: %2%3")
                        .arg(clash.pin, others.join(QStringLiteral(", ")),
                             clash.output ? QStringLiteral(" — una salida no puede compartir "
                                                           "su pin (la compilación se detiene).")
                                          : QString());
        }
    }
    model->set_pin_notes(std::move(notes));
}

void TagsWidget::_show_summary()
{
    QString text = TagTable::summary(project_->variables);
    // What the retentive set costs the board's EEPROM, once anything is retentive.
    const retain::RetainLayout kept = retain::layout_of(*project_);
    const QString life = retain::life_text(kept);
    const bool short_life = !retain::life_warning(kept).isEmpty();
    if (!life.isEmpty())
        text += QStringLiteral(" · %1 valor(es) retentivo(s) · %2%3")
                    .arg(kept.items.size())
                    .arg(life, short_life ? QStringLiteral(" ⚠") : QString());
    summary->setText(text);
    summary->setToolTip(short_life ? retain::life_warning(kept) : QString());
}

void TagsWidget::_show_modbus(const std::vector<int>& row_of)
{
    const modbus::ModbusMap map = modbus::map_of(*project_);
    QHash<QString, const modbus::MapEntry*> by_name;
    by_name.reserve(static_cast<qsizetype>(map.entries.size()));
    for (const modbus::MapEntry& e : map.entries)
        by_name.insert(e.name, &e);
    const bool enabled = project_->modbus.enabled;
    std::vector<TagsModel::ModbusPlace> places(static_cast<size_t>(model->rowCount()));
    for (size_t i = 0; i < project_->variables.size() && i < row_of.size(); ++i) {
        const Variable& v = project_->variables[i];
        const size_t row = static_cast<size_t>(row_of[i]);
        if (row >= places.size())
            continue;
        TagsModel::ModbusPlace& place = places[row];
        place.enabled = enabled;
        place.fixed = v.modbus_address >= 0;
        const QString off = enabled ? QString()
                                    : QStringLiteral("\nModbus está desactivado en este "
                                                     "proyecto (PLC / Arduino → Modbus RTU…).");
        if (!modbus::table_of(v)) {
            place.text = QStringLiteral("—");
            place.tip = QStringLiteral("Sin dirección Modbus: un alias o un tag con acceso HMI "
                                       "NONE no se publica.");
            continue;
        }
        const modbus::MapEntry* e = by_name.value(v.name.trimmed(), nullptr);
        if (!e || e->source != modbus::Source::Tag) {
            // Left out of the map: its address clashes with another one.
            place.text = QStringLiteral("⚠ %1").arg(v.modbus_address);
            QStringList why;
            for (const QString& error : map.errors)
                if (error.contains(v.name.trimmed()))
                    why << error;
            place.tip = why.join(QLatin1Char('\n'));
            continue;
        }
        const QString reference = modbus::reference(e->table, e->address);
        place.text = QStringLiteral("%1 · %2").arg(e->address).arg(reference);
        place.tip = QStringLiteral("%1 %2 (%3)%4, %5; dirección 0 = %6. Escriba otra dirección "
                                   "o deje la celda vacía para la automática.%7")
                        .arg(modbus::table_title(e->table))
                        .arg(e->address)
                        .arg(reference)
                        .arg(e->count > 1 ? QStringLiteral(" y %1 más").arg(e->count - 1)
                                          : QString())
                        .arg(place.fixed ? QStringLiteral("propia") : QStringLiteral("automática"))
                        .arg(modbus::reference(e->table, 0))
                        .arg(off);
    }
    model->set_modbus_places(std::move(places));
}

void TagsWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (fit_pending_) {
        fit_pending_ = false;
        _fit_columns();
    }
}

void TagsWidget::_fit_columns()
{
    for (int c = 0; c < COL_COMMENT; ++c)
        table->resizeColumnToContents(c);
}

int TagsWidget::_current_row() const
{
    return table->currentIndex().row();
}

void TagsWidget::_emit()
{
    QHash<QString, const Variable*> first;
    first.reserve(static_cast<qsizetype>(project_->variables.size()));
    for (const Variable& v : project_->variables)
        if (!first.contains(v.name))
            first.insert(v.name, &v);
    std::vector<Variable> rows;
    std::vector<int> row_of;
    rows.reserve(static_cast<size_t>(model->rowCount()));
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString name = model->name(row);
        if (name.isEmpty())
            continue;
        rows.push_back(model->variable(row, first.value(name, nullptr)));
        row_of.push_back(row);
    }
    _mark_pins(rows, row_of);
    project_->variables = std::move(rows);
    _show_modbus(row_of);
    _show_summary();
    Q_EMIT changed();
}

void TagsWidget::_append_new(const Variable& v)
{
    model->append_row(v);
    _emit();
    table->scrollToBottom();
}

void TagsWidget::add_row()
{
    _append_new(TagTable::memory_tag(model->rowCount() + 1));
}

void TagsWidget::add_io(const QString& area)
{
    _append_new(TagTable::io_tag(area, model->rowCount() + 1, project_->variables, project_->fqbn));
}
void TagsWidget::map_selected_output()
{
    const int row = _current_row();
    if (row < 0) {
        prompts.information(this, QStringLiteral("Mapear salida"),
                            QStringLiteral("Selecciona primero el tag/bobina que quieres asociar "
                                           "a una salida física."));
        return;
    }
    _emit();
    const QString name = model->name(row);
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
    table->setCurrentIndex(model->index(row, COL_NAME));
    Q_EMIT changed();
}

void TagsWidget::delete_row()
{
    const int row = _current_row();
    if (row < 0)
        return;
    model->remove_row(row);
    _emit();
}

} // namespace kivo

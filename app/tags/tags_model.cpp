#include "app/tags/tags_model.h"

#include "app/display_text.h"

#include "core/tags/tag_table.h"

#include <QBrush>
#include <QColor>

namespace kivo {

namespace {

const QColor DETECTED_BACKGROUND(0xff, 0xf2, 0xc7);
const QColor MISSING_PIN_BACKGROUND(0xff, 0xd6, 0xd6);
const QColor SHARED_PIN_BACKGROUND(0xff, 0xcc, 0x80);

const QString DETECTED_TIP = QStringLiteral("Detectado automáticamente desde la lógica. ");
const QString MISSING_PIN_TIP =
    QStringLiteral("Salida Q sin Pin Arduino: el Ladder puede ponerse TRUE, pero no existe "
                   "salida física que escribir.");
const QString WRITTEN_MEMORY_TIP =
    QStringLiteral("Este símbolo se escribe desde la lógica y actualmente es memoria. Si debe "
                   "manejar un pin, cambia Área a Q y asigna Pin.");

bool is_text_column(int column)
{
    return !TagsModel::is_check_column(column) && !TagsModel::choices(column);
}

// Exact match only: a value in another letter case is not one of the choices. The I/O
// mode is a keyword the generator compares in upper case.
int choice_index(int column, const QString& value)
{
    const QString wanted = column == TagsModel::COL_IO_MODE ? value.trimmed().toUpper() : value;
    return std::max(0, static_cast<int>(TagsModel::choices(column)->indexOf(wanted)));
}

} // namespace

const QStringList& TagsModel::HEADERS()
{
    static const QStringList headers = {
        QStringLiteral("Nombre"),     QStringLiteral("Tipo"),
        QStringLiteral("Área"),       QStringLiteral("Dirección PLC"),
        QStringLiteral("Pin"),        QStringLiteral("Modo E/S"),
        QStringLiteral("Activo LOW"), QStringLiteral("Inicial"),
        QStringLiteral("Retentivo"),  QStringLiteral("Alias de"),
        QStringLiteral("HMI"),        QStringLiteral("Modbus"),
        QStringLiteral("Fuente"),     QStringLiteral("Auto escala AI"),
        QStringLiteral("Raw min"),    QStringLiteral("Raw max"),
        QStringLiteral("Ing min"),    QStringLiteral("Ing max"),
        QStringLiteral("Comentario"),
    };
    return headers;
}

const QStringList* TagsModel::choices(int column)
{
    switch (column) {
    case COL_TYPE:
        return &TagTable::DATA_TYPES();
    case COL_AREA:
        return &TagTable::AREAS();
    case COL_IO_MODE:
        return &TagTable::IO_MODES();
    case COL_HMI:
        return &TagTable::HMI_ACCESS();
    case COL_SOURCE:
        return &TagTable::SOURCES();
    default:
        return nullptr;
    }
}

TagsModel::TagsModel(QObject* parent) : QAbstractTableModel(parent) {}

TagsModel::Row TagsModel::_row(const Variable& v)
{
    Row r;
    r.texts[COL_NAME] = v.name;
    r.texts[COL_ADDRESS] = v.address;
    r.texts[COL_PIN] = v.pin;
    r.texts[COL_INITIAL] = v.initial;
    r.texts[COL_ALIAS] = v.alias_of;
    r.texts[COL_RAW_MIN] = TagTable::number_text(v.analog_raw_min);
    r.texts[COL_RAW_MAX] = TagTable::number_text(v.analog_raw_max);
    r.texts[COL_ENG_MIN] = TagTable::number_text(v.analog_eng_min);
    r.texts[COL_ENG_MAX] = TagTable::number_text(v.analog_eng_max);
    r.texts[COL_COMMENT] = v.comment;
    r.choice[COL_TYPE] = choice_index(COL_TYPE, v.data_type);
    r.choice[COL_AREA] = choice_index(COL_AREA, v.area);
    r.choice[COL_HMI] = choice_index(COL_HMI, v.hmi_access);
    r.choice[COL_SOURCE] = choice_index(COL_SOURCE, v.source);
    r.choice[COL_IO_MODE] = choice_index(COL_IO_MODE, v.io_mode);
    r.retentive = v.retentive;
    r.modbus_address = v.modbus_address;
    r.auto_scale = v.analog_auto_scale;
    r.inverted = v.inverted;
    r.auto_created = v.auto_created;
    r.logic_usage = v.logic_usage;
    const QString area = v.area.toUpper();
    if (area == QLatin1String("Q") && v.pin.trimmed().isEmpty())
        r.mark = Mark::MISSING_PIN;
    else if (v.auto_created && (area == QLatin1String("M") || area == QLatin1String("DB")) &&
             v.logic_usage.contains(QLatin1String("[W]")))
        r.mark = Mark::WRITTEN_MEMORY;
    return r;
}

void TagsModel::set_rows(const std::vector<Variable>& variables)
{
    beginResetModel();
    rows_.clear();
    pin_notes_.clear();
    rows_.reserve(variables.size());
    for (const Variable& v : variables)
        rows_.push_back(_row(v));
    endResetModel();
}

void TagsModel::append_row(const Variable& v)
{
    const int row = rowCount();
    beginInsertRows({}, row, row);
    rows_.push_back(_row(v));
    endInsertRows();
}

void TagsModel::remove_row(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    if (row < static_cast<int>(pin_notes_.size()))
        pin_notes_.erase(pin_notes_.begin() + row);
    endRemoveRows();
}

void TagsModel::set_pin_notes(std::vector<QString> notes)
{
    notes.resize(rows_.size());
    if (notes == pin_notes_)
        return;
    const size_t n = std::max(notes.size(), pin_notes_.size());
    int first = -1;
    int last = -1;
    for (size_t i = 0; i < n; ++i) {
        const QString before = i < pin_notes_.size() ? pin_notes_[i] : QString();
        const QString after = i < notes.size() ? notes[i] : QString();
        if (before != after) {
            if (first < 0)
                first = static_cast<int>(i);
            last = static_cast<int>(i);
        }
    }
    pin_notes_ = std::move(notes);
    if (first >= 0)
        Q_EMIT dataChanged(index(first, COL_NAME), index(last, COL_PIN));
}

bool TagsModel::may_retain(const QString& area)
{
    const QString a = area.trimmed().toUpper();
    return a != QLatin1String("I") && a != QLatin1String("AI");
}

bool TagsModel::_may_retain(const Row& r) const
{
    return may_retain(TagTable::AREAS().value(r.choice[COL_AREA]));
}

void TagsModel::set_modbus_places(std::vector<ModbusPlace> places)
{
    modbus_places_ = std::move(places);
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0, COL_MODBUS), index(rowCount() - 1, COL_MODBUS));
}

bool TagsModel::_may_invert(const Row& r) const
{
    return TagTable::may_invert(TagTable::DATA_TYPES().value(r.choice[COL_TYPE]),
                                TagTable::AREAS().value(r.choice[COL_AREA]));
}

QString TagsModel::_text(int row, int column) const
{
    return rows_[static_cast<size_t>(row)].texts[column].trimmed();
}

QString TagsModel::name(int row) const
{
    return _text(row, COL_NAME);
}

Variable TagsModel::variable(int row, const Variable* old) const
{
    const Row& r = rows_[static_cast<size_t>(row)];
    Variable v;
    v.name = _text(row, COL_NAME);
    v.data_type = TagTable::DATA_TYPES().value(r.choice[COL_TYPE]);
    v.area = TagTable::AREAS().value(r.choice[COL_AREA]);
    v.address = _text(row, COL_ADDRESS);
    v.pin = _text(row, COL_PIN);
    v.initial = _text(row, COL_INITIAL);
    if (v.initial.isEmpty())
        v.initial =
            v.data_type == QLatin1String("BOOL") ? QStringLiteral("FALSE") : QStringLiteral("0");
    v.alias_of = _text(row, COL_ALIAS);
    v.hmi_access = TagTable::HMI_ACCESS().value(r.choice[COL_HMI]);
    v.source = TagTable::SOURCES().value(r.choice[COL_SOURCE]);
    v.analog_auto_scale = r.auto_scale;
    v.analog_raw_min = TagTable::parse_number(_text(row, COL_RAW_MIN), 0.0);
    v.analog_raw_max = TagTable::parse_number(_text(row, COL_RAW_MAX), 1023.0);
    v.analog_eng_min = TagTable::parse_number(_text(row, COL_ENG_MIN), 0.0);
    v.analog_eng_max = TagTable::parse_number(_text(row, COL_ENG_MAX), 100.0);
    v.comment = _text(row, COL_COMMENT);
    v.io_mode = TagTable::IO_MODES().value(r.choice[COL_IO_MODE]);
    v.inverted = r.inverted;
    v.retentive = r.retentive && _may_retain(r);
    v.modbus_address = r.modbus_address;
    // A renamed row keeps what its tag had.
    const bool kept = old != nullptr;
    v.auto_created = kept ? old->auto_created : r.auto_created;
    v.logic_usage = kept ? old->logic_usage : r.logic_usage;
    if (v.io_mode.isEmpty())
        v.io_mode = QStringLiteral("AUTO");
    return v;
}

int TagsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TagsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant TagsModel::_tip(const Row& r, int column) const
{
    if (column == COL_ACTIVE_LOW)
        return _may_invert(r) ? QStringLiteral("Marcado: TRUE cuando el pin está en LOW (entrada "
                                               "con pull-up a un pulsador a GND, relé activo "
                                               "en LOW).")
                              : QVariant();
    if (column == COL_RETENTIVE)
        return _may_retain(r) ? QStringLiteral("Marcado: el valor se guarda en la EEPROM de la "
                                               "placa y vuelve tras un corte de corriente.")
                              : QStringLiteral("Una entrada se lee de nuevo en cada ciclo: no "
                                               "puede ser retentiva.");
    if (!is_text_column(column))
        return {};
    const size_t row = static_cast<size_t>(&r - rows_.data());
    if (column == COL_MODBUS)
        return row < modbus_places_.size() && !modbus_places_[row].tip.isEmpty()
                   ? QVariant(modbus_places_[row].tip)
                   : QVariant();
    if (row < pin_notes_.size() && !pin_notes_[row].isEmpty() &&
        (column == COL_NAME || column == COL_PIN))
        return pin_notes_[row];
    if (r.mark == Mark::MISSING_PIN && (column == COL_NAME || column == COL_PIN))
        return MISSING_PIN_TIP;
    const QString tip = r.auto_created ? DETECTED_TIP + r.logic_usage : QString();
    if (r.mark == Mark::WRITTEN_MEMORY && column == COL_NAME)
        return tip + (tip.isEmpty() ? QString() : QStringLiteral("\n")) + WRITTEN_MEMORY_TIP;
    return tip.isEmpty() ? QVariant() : QVariant(tip);
}

QVariant TagsModel::_background(const Row& r, int column) const
{
    const size_t row = static_cast<size_t>(&r - rows_.data());
    if (row < pin_notes_.size() && !pin_notes_[row].isEmpty() &&
        (column == COL_NAME || column == COL_PIN))
        return QBrush(SHARED_PIN_BACKGROUND);
    if (r.mark == Mark::MISSING_PIN && (column == COL_NAME || column == COL_PIN))
        return QBrush(MISSING_PIN_BACKGROUND);
    if ((r.auto_created && (column == COL_NAME || column == COL_COMMENT)) ||
        (r.mark == Mark::WRITTEN_MEMORY && column == COL_NAME))
        return QBrush(DETECTED_BACKGROUND);
    return {};
}

QVariant TagsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& r = rows_[static_cast<size_t>(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (const QStringList* list = choices(column))
            return list->value(r.choice[column]);
        if (is_check_column(column))
            return {};
        if (column == COL_MODBUS) {
            // The editor gets the tag's own address (empty: automatic).
            if (role == Qt::EditRole)
                return r.modbus_address >= 0 ? QString::number(r.modbus_address) : QString();
            const size_t row = static_cast<size_t>(index.row());
            return row < modbus_places_.size() ? modbus_places_[row].text : QString();
        }
        // The editor gets the whole text; the view lays out only what a cell shows.
        return role == Qt::DisplayRole ? shown_text(r.texts[column]) : r.texts[column];
    case Qt::CheckStateRole:
        if (column == COL_AUTO_SCALE)
            return r.auto_scale ? Qt::Checked : Qt::Unchecked;
        if (column == COL_ACTIVE_LOW && _may_invert(r))
            return r.inverted ? Qt::Checked : Qt::Unchecked;
        if (column == COL_RETENTIVE && _may_retain(r))
            return r.retentive ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::ToolTipRole: {
        const QVariant tip = _tip(r, column);
        if (tip.isValid())
            return shown_text(tip.toString(), MAX_TIP_CHARS);
        // A cut text shows its beginning in full as its tooltip.
        if (is_text_column(column) && r.texts[column].size() > MAX_SHOWN_CHARS)
            return shown_text(r.texts[column], MAX_TIP_CHARS);
        return {};
    }
    case Qt::BackgroundRole:
        return _background(r, column);
    case Qt::ForegroundRole: {
        // An automatic address, or any while Modbus is off, is a suggestion: grey.
        const size_t row = static_cast<size_t>(index.row());
        if (column == COL_MODBUS && row < modbus_places_.size() &&
            (!modbus_places_[row].fixed || !modbus_places_[row].enabled))
            return QBrush(QColor(0x80, 0x80, 0x80));
        return {};
    }
    default:
        return {};
    }
}

bool TagsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= rowCount())
        return false;
    Row& r = rows_[static_cast<size_t>(index.row())];
    const int column = index.column();
    if (column == COL_AUTO_SCALE) {
        if (role != Qt::CheckStateRole)
            return false;
        const bool on = value.value<Qt::CheckState>() == Qt::Checked;
        if (on == r.auto_scale)
            return true;
        r.auto_scale = on;
    } else if (column == COL_ACTIVE_LOW) {
        if (role != Qt::CheckStateRole || !_may_invert(r))
            return false;
        const bool on = value.value<Qt::CheckState>() == Qt::Checked;
        if (on == r.inverted)
            return true;
        r.inverted = on;
    } else if (column == COL_RETENTIVE) {
        if (role != Qt::CheckStateRole || !_may_retain(r))
            return false;
        const bool on = value.value<Qt::CheckState>() == Qt::Checked;
        if (on == r.retentive)
            return true;
        r.retentive = on;
    } else if (column == COL_MODBUS) {
        if (role != Qt::EditRole)
            return false;
        // A 0-based address of the tag's table, or nothing for the automatic one.
        const QString text = value.toString().trimmed();
        int address = -1;
        if (!text.isEmpty()) {
            bool ok = false;
            address = text.toInt(&ok);
            if (!ok || address < 0 || address > 65535)
                return false;
        }
        if (address == r.modbus_address)
            return true;
        r.modbus_address = address;
    } else if (role != Qt::EditRole) {
        return false;
    } else if (const QStringList* list = choices(column)) {
        const int chosen = static_cast<int>(list->indexOf(value.toString()));
        if (chosen < 0)
            return false;
        if (chosen == r.choice[column])
            return true;
        r.choice[column] = chosen;
        // The check boxes of "Activo LOW" and "Retentivo" come and go with the type and the
        // area.
        if (column == COL_TYPE || column == COL_AREA) {
            const QModelIndex check = this->index(index.row(), COL_ACTIVE_LOW);
            Q_EMIT dataChanged(check, check);
            const QModelIndex kept = this->index(index.row(), COL_RETENTIVE);
            Q_EMIT dataChanged(kept, kept);
        }
    } else {
        // An unchanged text is no edit.
        const QString text = value.toString();
        if (text == r.texts[column])
            return true;
        r.texts[column] = text;
    }
    Q_EMIT dataChanged(index, index);
    Q_EMIT edited();
    return true;
}

Qt::ItemFlags TagsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == COL_ACTIVE_LOW)
        return index.row() < rowCount() && _may_invert(rows_[static_cast<size_t>(index.row())])
                   ? base | Qt::ItemIsUserCheckable
                   : base;
    if (index.column() == COL_RETENTIVE)
        return index.row() < rowCount() && _may_retain(rows_[static_cast<size_t>(index.row())])
                   ? base | Qt::ItemIsUserCheckable
                   : base;
    return index.column() == COL_AUTO_SCALE ? base | Qt::ItemIsUserCheckable
                                            : base | Qt::ItemIsEditable;
}

QVariant TagsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return HEADERS().value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace kivo

#include "core/modbus/modbus_map.h"

#include "core/model/instruction_set.h"
#include "core/toolchain/board_pins.h"

#include <QSet>

#include <algorithm>
#include <array>

namespace kivo::modbus {

namespace {

QString up(const QString& s)
{
    return s.trimmed().toUpper();
}

bool bit_table(Table t)
{
    return t == Table::Coil || t == Table::DiscreteInput;
}

QString table_text(Table t)
{
    switch (t) {
    case Table::Coil:
        return QStringLiteral("coils");
    case Table::DiscreteInput:
        return QStringLiteral("entradas discretas");
    case Table::InputRegister:
        return QStringLiteral("registros de entrada");
    case Table::HoldingRegister:
        return QStringLiteral("registros de retención");
    }
    return {};
}

// Which addresses of the four tables are taken, and who took them. Grown as far as the
// highest address in use, so a small project costs a few bytes, not four whole tables.
class Occupancy
{
public:
    // The entry that holds one of the addresses, or -1 when all are free.
    int taken_by(Table t, int address, int count) const
    {
        const std::vector<int>& o = owner_[index(t)];
        for (int a = address; a < address + count && a < static_cast<int>(o.size()); ++a)
            if (o[static_cast<size_t>(a)] >= 0)
                return o[static_cast<size_t>(a)];
        return -1;
    }

    void take(Table t, int address, int count, int entry)
    {
        std::vector<int>& o = owner_[index(t)];
        if (static_cast<int>(o.size()) < address + count)
            o.resize(static_cast<size_t>(address + count), -1);
        for (int a = address; a < address + count; ++a)
            o[static_cast<size_t>(a)] = entry;
    }

    // The lowest address with `count` free ones from it; -1 when the table is full.
    int first_free(Table t, int count)
    {
        const std::vector<int>& o = owner_[index(t)];
        const int size = static_cast<int>(o.size());
        const auto taken = [&](int a) { return a < size && o[static_cast<size_t>(a)] >= 0; };
        int& low = low_[index(t)];
        while (taken(low))
            ++low;
        for (int a = low; a + count - 1 <= MAX_ADDRESS;) {
            int run = 0;
            while (run < count && !taken(a + run))
                ++run;
            if (run == count)
                return a;
            a += run + 1;
        }
        return -1;
    }

private:
    static size_t index(Table t) { return static_cast<size_t>(t); }
    std::array<std::vector<int>, 4> owner_;
    std::array<int, 4> low_{};
};

struct Instance
{
    QString name;
    bool counter = false;
};

// Timer and counter instances in program order, each once.
std::vector<Instance> instances_of(const Project& p)
{
    std::vector<Instance> out;
    QSet<QString> seen;
    const auto collect = [&](const std::vector<LadderRung>& rungs, int base) {
        for (size_t r = 0; r < rungs.size(); ++r)
            for (const LadderElement& e : rungs[r].elements) {
                const QString kind = up(e.kind);
                const bool counter = InstructionSet::is_counter_kind(kind);
                if (!counter && !InstructionSet::is_timer_kind(kind))
                    continue;
                const QString name =
                    e.symbol.trimmed().isEmpty()
                        ? QStringLiteral("I%1").arg(base + static_cast<int>(r) + 1)
                        : InstructionSet::instance_name(e.symbol);
                if (name.isEmpty() || seen.contains(name))
                    continue;
                seen.insert(name);
                out.push_back({name, counter});
            }
    };
    collect(p.ladder, 0);
    for (size_t s = 0; s < p.subroutines.size(); ++s)
        collect(p.subroutines[s].rungs, 1000 + 100 * static_cast<int>(s));
    return out;
}

struct Built
{
    ModbusMap map;
    // Per mapped tag: its index in the project and the entry it became (-1: left out).
    std::vector<std::pair<size_t, int>> tags;
};

Built build(const Project& p)
{
    Built out;
    ModbusMap& map = out.map;
    Occupancy occ;
    std::vector<size_t> automatic; // entries still without an address

    const auto add_entry = [&](MapEntry e) {
        map.entries.push_back(std::move(e));
        return static_cast<int>(map.entries.size()) - 1;
    };

    // Tags with an address of their own first: nobody may move them.
    for (size_t i = 0; i < p.variables.size(); ++i) {
        const Variable& v = p.variables[i];
        const std::optional<Table> table = table_of(v);
        if (!table)
            continue;
        MapEntry e;
        e.name = v.name.trimmed();
        e.table = *table;
        e.data_type = up(v.data_type);
        e.count = bit_table(*table) ? 1 : register_count(e.data_type);
        const bool input = *table == Table::DiscreteInput || *table == Table::InputRegister;
        e.writable = !input && up(v.hmi_access) == QLatin1String("RW");
        if (v.modbus_address < 0) {
            e.automatic = true;
            const int index = add_entry(e);
            automatic.push_back(static_cast<size_t>(index));
            out.tags.emplace_back(i, index);
            continue;
        }
        e.address = v.modbus_address;
        if (e.address + e.count - 1 > MAX_ADDRESS) {
            map.errors << QStringLiteral("Modbus: %1 no cabe en la dirección %2 de los %3 "
                                         "(la última es %4)")
                              .arg(e.name)
                              .arg(e.address)
                              .arg(table_text(e.table))
                              .arg(MAX_ADDRESS);
            out.tags.emplace_back(i, -1);
            continue;
        }
        const int other = occ.taken_by(e.table, e.address, e.count);
        if (other >= 0) {
            map.errors << QStringLiteral("Modbus: %1 y %2 comparten la dirección %3 de los %4")
                              .arg(map.entries[static_cast<size_t>(other)].name, e.name)
                              .arg(e.address)
                              .arg(table_text(e.table));
            out.tags.emplace_back(i, -1);
            continue;
        }
        const int index = add_entry(e);
        occ.take(e.table, e.address, e.count, index);
        out.tags.emplace_back(i, index);
    }

    // Timers and counters in their block of input registers.
    int next = INSTANCE_BASE;
    for (const Instance& inst : instances_of(p)) {
        const Source first = inst.counter ? Source::CounterValue : Source::TimerElapsed;
        const Source second = inst.counter ? Source::CounterPreset : Source::TimerPreset;
        const QString type = inst.counter ? QStringLiteral("DINT") : QStringLiteral("UDINT");
        const QString a = inst.counter ? QStringLiteral(".CV") : QStringLiteral(".ET");
        const QString b = inst.counter ? QStringLiteral(".PV") : QStringLiteral(".PT");
        for (const auto& [member, source] : {std::pair{a, first}, std::pair{b, second}}) {
            MapEntry e;
            e.name = inst.name + member;
            e.table = Table::InputRegister;
            e.address = next;
            e.count = 2;
            e.data_type = type;
            e.source = source;
            next += 2;
            if (e.address + e.count - 1 > MAX_ADDRESS) {
                map.errors << QStringLiteral("Modbus: %1 no cabe en los registros de entrada")
                                  .arg(e.name);
                continue;
            }
            const int other = occ.taken_by(e.table, e.address, e.count);
            if (other >= 0) {
                map.errors << QStringLiteral("Modbus: %1 ocupa los registros de entrada "
                                             "%2–%3, reservados a %4")
                                  .arg(map.entries[static_cast<size_t>(other)].name)
                                  .arg(e.address)
                                  .arg(e.address + e.count - 1)
                                  .arg(e.name);
                continue;
            }
            const int index = add_entry(e);
            occ.take(e.table, e.address, e.count, index);
        }
    }

    // Then the tags without an address, in table order, each at the lowest room for it.
    std::vector<bool> dropped(map.entries.size(), false);
    for (const size_t index : automatic) {
        MapEntry& e = map.entries[index];
        const int address = occ.first_free(e.table, e.count);
        if (address < 0) {
            map.errors << QStringLiteral("Modbus: no queda sitio para %1 en los %2")
                              .arg(e.name, table_text(e.table));
            dropped[index] = true;
            continue;
        }
        e.address = address;
        occ.take(e.table, address, e.count, static_cast<int>(index));
    }

    // Map order, and the tags' entries followed through it.
    std::vector<int> order;
    for (size_t i = 0; i < map.entries.size(); ++i)
        if (!dropped[i])
            order.push_back(static_cast<int>(i));
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        const MapEntry& a = map.entries[static_cast<size_t>(x)];
        const MapEntry& b = map.entries[static_cast<size_t>(y)];
        return a.table != b.table ? a.table < b.table : a.address < b.address;
    });
    std::vector<int> moved_to(map.entries.size(), -1);
    std::vector<MapEntry> sorted;
    sorted.reserve(order.size());
    for (const int i : order) {
        moved_to[static_cast<size_t>(i)] = static_cast<int>(sorted.size());
        sorted.push_back(std::move(map.entries[static_cast<size_t>(i)]));
    }
    map.entries = std::move(sorted);
    for (auto& [tag, entry] : out.tags)
        if (entry >= 0)
            entry = moved_to[static_cast<size_t>(entry)];
    return out;
}

// The serial port's pins (RX, TX) on the boards that have more than one.
std::vector<int> port_pins(const QString& fqbn, const QString& port)
{
    const QString board = fqbn.trimmed().toLower().section(QLatin1Char(':'), 2, 2);
    if (board.startsWith(QLatin1String("mega"))) {
        if (port == QLatin1String("Serial1"))
            return {19, 18};
        if (port == QLatin1String("Serial2"))
            return {17, 16};
        if (port == QLatin1String("Serial3"))
            return {15, 14};
    }
    if ((board == QLatin1String("leonardo") || board == QLatin1String("micro")) &&
        port == QLatin1String("Serial1"))
        return {0, 1};
    return {};
}

// Whether the board is one whose serial ports this table knows.
bool known_board(const QString& fqbn)
{
    const QString id = fqbn.trimmed().toLower();
    return id.startsWith(QLatin1String("arduino:avr:"));
}

} // namespace

const MapEntry* ModbusMap::find(const QString& name) const
{
    for (const MapEntry& e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

std::optional<Table> table_of(const Variable& v)
{
    if (v.name.trimmed().isEmpty() || !v.alias_of.trimmed().isEmpty() ||
        up(v.hmi_access) == QLatin1String("NONE"))
        return std::nullopt;
    const QString area = up(v.area);
    const bool is_bool = up(v.data_type) == QLatin1String("BOOL");
    if (area == QLatin1String("I"))
        return is_bool ? Table::DiscreteInput : Table::InputRegister;
    if (area == QLatin1String("AI"))
        return Table::InputRegister;
    if (area == QLatin1String("AQ"))
        return Table::HoldingRegister;
    return is_bool ? Table::Coil : Table::HoldingRegister;
}

int register_count(const QString& data_type)
{
    const QString t = up(data_type);
    static const QSet<QString> wide = {
        QStringLiteral("DINT"), QStringLiteral("UDINT"), QStringLiteral("DWORD"),
        QStringLiteral("TIME"), QStringLiteral("REAL"),  QStringLiteral("LREAL")};
    static const QSet<QString> widest = {QStringLiteral("LINT"), QStringLiteral("ULINT"),
                                         QStringLiteral("LWORD")};
    if (wide.contains(t))
        return 2;
    if (widest.contains(t))
        return 4;
    return 1;
}

ModbusMap map_of(const Project& project)
{
    return build(project).map;
}

int assign_addresses(Project& project)
{
    const Built built = build(project);
    int given = 0;
    for (const auto& [tag, entry] : built.tags) {
        if (entry < 0)
            continue;
        const MapEntry& e = built.map.entries[static_cast<size_t>(entry)];
        Variable& v = project.variables[tag];
        if (e.automatic && v.modbus_address < 0) {
            v.modbus_address = e.address;
            ++given;
        }
    }
    return given;
}

QStringList config_errors(const Project& project)
{
    const ModbusConfig& m = project.modbus;
    QStringList out;
    if (!m.enabled)
        return out;
    if (m.unit_id < 1 || m.unit_id > 247)
        out << QStringLiteral("Modbus: la dirección de esclavo %1 no es válida (1–247)")
                   .arg(m.unit_id);
    static const QList<int> bauds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    if (!bauds.contains(m.baud))
        out << QStringLiteral("Modbus: la velocidad %1 no es válida (1200–115200 baudios)")
                   .arg(m.baud);
    static const QStringList parities = {QStringLiteral("none"), QStringLiteral("even"),
                                         QStringLiteral("odd")};
    if (!parities.contains(m.parity))
        out << QStringLiteral("Modbus: la paridad «%1» no es válida (none, even, odd)")
                   .arg(m.parity);
    if (m.stop_bits != 1 && m.stop_bits != 2)
        out << QStringLiteral("Modbus: %1 bits de parada no es válido (1 o 2)").arg(m.stop_bits);
    if (m.word_order != QLatin1String("big") && m.word_order != QLatin1String("little"))
        out << QStringLiteral("Modbus: el orden de palabras «%1» no es válido (big, little)")
                   .arg(m.word_order);

    const bool usb = m.port == QLatin1String("USB");
    static const QStringList ports = {QStringLiteral("USB"), QStringLiteral("Serial1"),
                                      QStringLiteral("Serial2"), QStringLiteral("Serial3")};
    if (!ports.contains(m.port)) {
        out << QStringLiteral("Modbus: el puerto «%1» no existe (USB, Serial1, Serial2, Serial3)")
                   .arg(m.port);
        return out;
    }
    if (usb) {
        // On the shared port a request is told from the link's by its first byte: the unit
        // id must not be one a line or a compact frame starts with.
        if (project.hmi.enabled && (m.unit_id == '\n' || m.unit_id == '\r' || m.unit_id == 'K'))
            out << QStringLiteral("Modbus: por el puerto USB la dirección de esclavo %1 se "
                                  "confunde con el enlace de ingeniería (es el carácter %2); "
                                  "use otra, que no sea 10, 13 ni 75")
                       .arg(m.unit_id)
                       .arg(m.unit_id == 'K'    ? QStringLiteral("«K»")
                            : m.unit_id == '\r' ? QStringLiteral("retorno de carro")
                                                : QStringLiteral("salto de línea"));
        if (project.hmi.enabled &&
            (m.baud != project.hmi.baud || m.parity != QLatin1String("none") || m.stop_bits != 1))
            out << QStringLiteral("Modbus: por el puerto USB comparte la línea con el enlace de "
                                  "ingeniería: use %1 baudios, sin paridad y 1 bit de parada")
                       .arg(project.hmi.baud);
        if (m.de_pin >= 0)
            out << QStringLiteral("Modbus: el pin de dirección RS-485 solo se usa con Serial1–3");
        // With the link on, the link's own check refuses tags on the port's pins.
        const BoardPins* board = project.hmi.enabled ? nullptr : BoardPins::find(project.fqbn);
        for (const Variable& v : project.variables) {
            if (!board || v.pin.trimmed().isEmpty())
                continue;
            const std::optional<BoardPins::Pin> pin = board->pin(v.pin);
            if (pin && pin->digital >= 0 && board->is_serial(pin->digital))
                out << QStringLiteral("Modbus: el pin %1 de %2 es del puerto USB")
                           .arg(v.pin.trimmed(), v.name.trimmed());
        }
        return out;
    }
    const std::vector<int> pins = port_pins(project.fqbn, m.port);
    if (known_board(project.fqbn) && pins.empty()) {
        out << QStringLiteral("Modbus: la placa %1 no tiene el puerto %2")
                   .arg(project.fqbn.trimmed(), m.port);
        return out;
    }
    const BoardPins* board = BoardPins::find(project.fqbn);
    for (const Variable& v : project.variables) {
        if (!board || v.pin.trimmed().isEmpty())
            continue;
        const std::optional<BoardPins::Pin> pin = board->pin(v.pin);
        if (!pin || pin->digital < 0)
            continue;
        if (std::find(pins.begin(), pins.end(), pin->digital) != pins.end())
            out << QStringLiteral("Modbus: el pin %1 de %2 es del puerto %3")
                       .arg(v.pin.trimmed(), v.name.trimmed(), m.port);
        else if (pin->digital == m.de_pin)
            out << QStringLiteral("Modbus: el pin de dirección RS-485 %1 ya lo usa %2")
                       .arg(m.de_pin)
                       .arg(v.name.trimmed());
    }
    if (m.de_pin >= 0 && board) {
        if (m.de_pin >= board->digital_count)
            out << QStringLiteral("Modbus: la placa no tiene el pin %1 para la dirección RS-485")
                       .arg(m.de_pin);
        else if (std::find(pins.begin(), pins.end(), m.de_pin) != pins.end() ||
                 board->is_serial(m.de_pin))
            out << QStringLiteral("Modbus: el pin de dirección RS-485 %1 es de un puerto serie")
                       .arg(m.de_pin);
    }
    return out;
}

QString table_name(Table table)
{
    switch (table) {
    case Table::Coil:
        return QStringLiteral("coil");
    case Table::DiscreteInput:
        return QStringLiteral("discrete_input");
    case Table::InputRegister:
        return QStringLiteral("input_register");
    case Table::HoldingRegister:
        return QStringLiteral("holding_register");
    }
    return {};
}

QString table_title(Table table)
{
    switch (table) {
    case Table::Coil:
        return QStringLiteral("Coil");
    case Table::DiscreteInput:
        return QStringLiteral("Entrada discreta");
    case Table::InputRegister:
        return QStringLiteral("Registro de entrada");
    case Table::HoldingRegister:
        return QStringLiteral("Registro de retención");
    }
    return {};
}

QString reference(Table table, int address)
{
    int prefix = 0;
    switch (table) {
    case Table::Coil:
        prefix = 0;
        break;
    case Table::DiscreteInput:
        prefix = 1;
        break;
    case Table::InputRegister:
        prefix = 3;
        break;
    case Table::HoldingRegister:
        prefix = 4;
        break;
    }
    const int number = address + 1;
    return QStringLiteral("%1%2").arg(prefix).arg(number, number <= 9999 ? 4 : 5, 10,
                                                  QLatin1Char('0'));
}

QByteArray to_csv(const ModbusMap& map)
{
    const auto field = [](const QString& text) {
        if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
            !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
            return text;
        QString quoted = text;
        quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QStringLiteral("\"%1\"").arg(quoted);
    };
    QString out = QStringLiteral("tag,table,address,type,access\n");
    for (const MapEntry& e : map.entries)
        out += QStringLiteral("%1,%2,%3,%4,%5\n")
                   .arg(field(e.name), table_name(e.table))
                   .arg(e.address)
                   .arg(field(e.data_type), e.writable ? QStringLiteral("RW")
                                                       : QStringLiteral("RO"));
    return out.toUtf8();
}

} // namespace kivo::modbus

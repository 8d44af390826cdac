#pragma once

// The board as a Modbus RTU slave: which tag sits at which address of which table, the
// checks of the Modbus settings, and the map as the CSV a SCADA tool imports.
//
// Addresses are 0-based, as they travel on the wire; the 1-based reference a panel shows
// beside them ("40001" for holding register 0) comes from reference().
//
//   I  BOOL                        discrete input    read only
//   Q, M BOOL                      coil              as the tag's access
//   AI (raw or scaled)             input register(s) read only
//   AQ, Q/M numbers                holding register(s) as the tag's access
//   timers' ET, PT; counters' CV, PV  input registers from INSTANCE_BASE, read only
//
// 8- and 16-bit numbers take one register; 32-bit ones (DINT, UDINT, DWORD, TIME, REAL and
// LREAL, sent as a 32-bit float) take two, in the project's word order; 64-bit ones four.
// Tags whose access is "NONE" and aliases (no storage of their own) are not mapped.
//
// A tag keeps the address it was given (Variable::modbus_address), so adding or removing
// other tags moves nobody. A tag without one takes the lowest free address of its table
// that has room for it, in table order. Timers and counters follow the program order (OB1,
// then the subroutines), four registers each: ET/CV then PT/PV, each a 32-bit value.

#include "core/model/project.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kivo::modbus {

enum class Table : quint8 { Coil, DiscreteInput, InputRegister, HoldingRegister };

enum class Source : quint8 { Tag, TimerElapsed, TimerPreset, CounterValue, CounterPreset };

inline constexpr int INSTANCE_BASE = 1000;
inline constexpr int MAX_ADDRESS = 65535;

struct MapEntry
{
    QString name;      // the tag, or "T_1.ET" / "C_1.CV" of a timer or counter
    Table table = Table::Coil;
    int address = 0;   // the first bit or register, 0-based
    int count = 1;     // bits or registers
    QString data_type; // upper-cased: "BOOL", "INT", "REAL", "UDINT" for ET/PT, "DINT" for CV/PV
    bool writable = false;
    Source source = Source::Tag;
    bool automatic = false; // the tag has no address of its own: it was given this one

    bool operator==(const MapEntry&) const = default;
};

struct ModbusMap
{
    // Ascending by table, then address.
    std::vector<MapEntry> entries;
    // Two tags on one address, an address beyond the table: in Spanish, one per problem.
    QStringList errors;

    const MapEntry* find(const QString& name) const;
};

// The table a tag lives in; none when it is not mapped (access "NONE", an alias, no name).
std::optional<Table> table_of(const Variable& v);
// Registers a value of this type takes (1 for BOOL, which lives in a bit table).
int register_count(const QString& data_type);

// The whole map of the project (whether Modbus is enabled or not).
ModbusMap map_of(const Project& project);

// Stores the automatic address of every mapped tag that has none in the tag, so that it
// keeps it from now on. Returns how many tags got one.
int assign_addresses(Project& project);

// The Modbus settings checked against the board and the engineering link, in Spanish;
// empty when they are fine or Modbus is off. The map's own errors are not repeated here.
QStringList config_errors(const Project& project);

// "coil", "discrete_input", "input_register", "holding_register".
QString table_name(Table table);
// As the studio shows it: "Coil", "Entrada discreta", "Registro de entrada", "Registro de
// retención".
QString table_title(Table table);
// The 1-based reference of an address: 00001, 10001, 30001, 40001 for address 0; six digits
// from address 9999 on (400001 … 465536).
QString reference(Table table, int address);

// "tag,table,address,type,access" and one line per entry, in map order; access "RO" or
// "RW"; a name with a comma or a quote is quoted. UTF-8, "\n" line ends.
QByteArray to_csv(const ModbusMap& map);

} // namespace kivo::modbus

#pragma once

// The project records: plain values with public fields in file order. Copies are deep,
// equality compares every field. Every field has an initialiser, so positional construction
// may stop after the required fields without a missing-initialiser warning.

#include "core/model/json_value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace kivo {

struct Variable
{
    QString name{};
    QString data_type = QStringLiteral("BOOL");
    QString area = QStringLiteral("M");
    QString pin{};
    QString initial = QStringLiteral("FALSE");
    QString comment{};
    QString hmi_access = QStringLiteral("RW");
    QString io_mode = QStringLiteral("AUTO");
    bool inverted = false;
    QString address{};
    QString alias_of{};
    QString source = QStringLiteral("PLC");
    double analog_raw_min = 0.0;
    double analog_raw_max = 1023.0;
    double analog_eng_min = 0.0;
    double analog_eng_max = 100.0;
    bool analog_auto_scale = false;
    bool auto_created = false;
    QString logic_usage{};
    // Kept across a power cut in the board's EEPROM. Written to the file only when set.
    bool retentive = false;
    // Address in the tag's Modbus table, 0-based on the wire; -1 until one is assigned.
    // Written to the file only when assigned.
    int modbus_address = -1;

    bool operator==(const Variable&) const = default;
};

struct LadderElement
{
    QString kind{};
    QString symbol{};
    QString parameter{};
    bool negated = false;
    QString parameter2{};
    QString parameter3{};
    QString parameter4{};
    QString parameter5{};
    QString comment{};
    int column = -1;
    int lane = 0;
    QString branch_id{};
    // A counter's CV (CTU, CTD) or a retentive timer's ET (RTO) kept across a power cut.
    // Written to the file only when set.
    bool retentive = false;

    bool operator==(const LadderElement&) const = default;
};

// One parallel leg of a rung: keys "id", "group", "lane", "from_col", "to_col" and any
// further keys a file carried, in their order.
using BranchRecord = JsonObject;

struct LadderRung
{
    QString name = QStringLiteral("Network 1");
    QString comment{};
    std::vector<LadderElement> elements{};
    QString title{};
    std::vector<BranchRecord> branches{};

    bool operator==(const LadderRung&) const = default;
};

struct LadderSubroutine
{
    QString name = QStringLiteral("FC_Subrutina");
    QString comment{};
    std::vector<LadderRung> rungs{};
    QString block_type = QStringLiteral("FC");
    bool enabled = true;

    bool operator==(const LadderSubroutine&) const = default;
};

struct STBlock
{
    QString name{};
    QString code{};
    QString comment{};
    QString block_type = QStringLiteral("FC");
    bool enabled = true;

    bool operator==(const STBlock&) const = default;
};

struct HMIConfig
{
    bool enabled = true;
    int baud = 115200;
    QString device_name = QStringLiteral("KIVO Arduino PLC");
    QString protocol_version = QStringLiteral("1");
    bool auto_publish = true;

    bool operator==(const HMIConfig&) const = default;
};

// The board as a Modbus RTU slave. The object is written to the file only when it differs
// from these defaults, so older files save unchanged.
struct ModbusConfig
{
    bool enabled = false;
    int unit_id = 1;
    // The port's speed; on "USB" while the engineering link is on, it must be the link's.
    int baud = 115200;
    QString parity = QStringLiteral("none"); // "none", "even", "odd"
    int stop_bits = 1;
    QString port = QStringLiteral("USB");    // "USB", "Serial1" … "Serial3"
    int de_pin = -1;                         // RS-485 driver enable, -1 for none
    // 32-bit values in two registers: "big" sends the high word first, "little" the low one.
    QString word_order = QStringLiteral("big");

    bool operator==(const ModbusConfig&) const = default;
};

// A failure to read a project file; message() is fit to show to the user.
class ProjectFileError : public std::runtime_error
{
public:
    explicit ProjectFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

struct Project
{
    QString name = QStringLiteral("KIVO_Arduino_PLC");
    QString fqbn = QStringLiteral("arduino:avr:uno");
    QString port{};
    int scan_ms = 10;
    std::vector<Variable> variables{};
    std::vector<LadderRung> ladder{};
    std::vector<STBlock> st_blocks{};
    std::vector<LadderSubroutine> subroutines{};
    QStringList libraries{};
    QString cpp_globals{};
    QString cpp_setup{};
    QString cpp_loop_pre{};
    QString arduino_source{};
    QString arduino_source_name{};
    bool embed_project = true;
    HMIConfig hmi{};
    // Timers as IEC 61131-3 defines them (ET stops at PT, TP is not retriggerable). New
    // projects have it; a file without the key keeps the earlier timers, so it behaves as
    // it did when it was saved.
    bool iec_timers = false;
    // Shortest time between two writes of the retentive values to the EEPROM, in seconds.
    // Written to the file only when it differs from the default.
    int retain_interval_s = DEFAULT_RETAIN_INTERVAL_S;
    ModbusConfig modbus{};

    static constexpr int DEFAULT_RETAIN_INTERVAL_S = 5;

    bool operator==(const Project&) const = default;

    // Deep conversion into ordered maps and lists, keys in field order.
    JsonValue to_dict() const;
    // Tolerant rebuild with every default and repair of the file format. Throws
    // ProjectFileError when the containers have the wrong shape.
    static Project from_dict(const JsonValue& data);

    // The project file's text, as save() writes it.
    QByteArray to_file_bytes() const;
    // A project file's text read as load() reads it, with the same errors.
    static Project from_file_bytes(const QByteArray& utf8);

    // Writes the project file atomically (temporary file beside it, then rename).
    // Throws ProjectFileError when it cannot be written.
    void save(const QString& path) const;
    // Throws ProjectFileError for a missing or unreadable file, invalid UTF-8 or JSON,
    // or containers of the wrong shape; nothing is returned in that case.
    static Project load(const QString& path);

    static Project blank();
    static Project demo();
    static Project relay_demo();
};

// One record's text in the project's canonical JSON (the embedded image: compact, keys in
// ascending order), exactly as write_json_compact(to_dict(), true) writes it in its list.
QByteArray canonical_json(const Variable& v);
QByteArray canonical_json(const LadderRung& r);
QByteArray canonical_json(const STBlock& b);
QByteArray canonical_json(const LadderSubroutine& s);

} // namespace kivo

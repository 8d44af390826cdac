#pragma once

// Retentive memory: which values of a project survive a power cut, and how they lie in the
// board's EEPROM. The firmware and the host-side decoder both follow this one definition.
//
// The EEPROM is a ring of equal slots from address 0; a slot holds one record:
//
//     offset 0  layout hash  uint32, little endian
//     offset 4  sequence     uint32, little endian, one more than the record written before
//     offset 8  data         the values in layout order, each in its AVR type's bytes
//     offset 8+n CRC         uint16, little endian: CRC-16/MODBUS over hash, sequence, data
//
// A record is written into the slot after the newest one, so a write cut half-way spoils only
// that slot: its CRC fails and the newest good record (highest sequence, matching hash) still
// wins. CRC-16/MODBUS rather than CRC-32: the AVR computes it with a few instructions per
// byte (avr-libc's _crc16_update is exactly this CRC), a record is at most a few hundred bytes,
// and the 32-bit layout hash already stands in front of it; the link's compact frames use
// the same CRC, so there is one to test.

#include "core/model/project.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace kivo::retain {

inline constexpr int HEADER_SIZE = 8;
inline constexpr int CRC_SIZE = 2;
inline constexpr int MIN_SLOTS = 2;                   // a cut write must leave a good record behind
inline constexpr double CELL_WRITE_CYCLES = 100000.0; // AVR EEPROM endurance per cell
inline constexpr double WARN_LIFE_YEARS = 5.0;

enum class ItemSource { Tag, CounterValue, TimerElapsed, StVariable };

struct RetainItem
{
    QString name;      // tag name, "C_1.CV" / "T_1.ET", or "Block.variable" of a VAR RETAIN
    QString data_type; // BOOL ... LREAL as stored upper-cased; DINT for CV, UDINT for ET
    ItemSource source = ItemSource::Tag;
    int size = 0;   // bytes in the record
    int offset = 0; // from the start of the data

    bool operator==(const RetainItem&) const = default;
};

struct RetainLayout
{
    std::vector<RetainItem> items;
    int data_size = 0;
    int record_size = 0; // HEADER_SIZE + data_size + CRC_SIZE; 0 without items
    std::uint32_t hash = 0;
    int eeprom_size = 0; // of the project's board; 0 when unknown
    int slots = 0;       // records the ring holds; 0 when none fits
    int interval_s = 0;  // shortest time between two records

    bool empty() const { return items.empty(); }
};

// EEPROM bytes of a board id ("arduino:avr:uno"; options after the third part matter only
// for a Nano or Pro Mini with an ATmega168); 0 for a board whose EEPROM we do not know.
int eeprom_size(const QString& fqbn);

// Bytes of a value of this type on the AVR (double is 4 bytes there, so is LREAL).
int type_size(const QString& data_type);

// The retentive set of the project in order: tags in table order, then the counter and
// retentive timer instances (OB1 first, then the subroutines, each instance once), then what
// the VAR RETAIN sections of the enabled Structured Text blocks declare, block by block.
// Alias tags (no storage of their own) and inputs (overwritten on every scan) are left out;
// the check names them.
RetainLayout layout_of(const Project& project);

// The hash of an item list: changes with the set, the types and the order, nothing else.
std::uint32_t layout_hash(const std::vector<RetainItem>& items);

// Years until the most written EEPROM cell reaches its write cycles when a value changes
// all the time, so that a record is written every interval; empty without items or slots.
std::optional<double> eeprom_life_years(const RetainLayout& layout);
// "Vida estimada de la EEPROM: ≈ N años"; empty without an estimate.
QString life_text(const RetainLayout& layout);
// The warning below WARN_LIFE_YEARS; empty otherwise.
QString life_warning(const RetainLayout& layout);

// Problems that stop a build: retentive inputs, retentive aliases, a set that does not fit
// the board's EEPROM (twice at least), a board without a known EEPROM.
QStringList retain_errors(const Project& project);

// One record in its slot form.
QByteArray encode_record(const RetainLayout& layout, std::uint32_t sequence,
                         const QByteArray& data);
// The data of a record from value texts by item name ("1234", "TRUE", "2.5"); a missing
// name is zero. Throws std::invalid_argument for a text that is no value of its type.
QByteArray encode_values(const RetainLayout& layout, const QHash<QString, QString>& values);
// Value texts of the data, by item name: integers in decimal, BOOL as 0 or 1, REAL and LREAL
// as the shortest text that reads back to the same float.
QHash<QString, QString> decode_values(const RetainLayout& layout, const QByteArray& data);

enum class ImageState {
    Loaded,        // a good record of this layout
    Empty,         // a blank (erased) EEPROM
    LayoutChanged, // records of another layout, none of this one
    BadCrc,        // records that carry this layout's hash, none with a good CRC
};

struct DecodedImage
{
    ImageState state = ImageState::Empty;
    int slot = -1;              // slot of the record taken
    std::uint32_t sequence = 0; // its sequence
    QByteArray data;            // its data
    int good_records = 0;       // slots holding a good record of this layout
};

// What a board starting with this EEPROM content finds: the newest good record of the
// layout, or why it starts from the initial values.
DecodedImage decode_image(const RetainLayout& layout, const QByteArray& eeprom);

// The word the firmware reports for a start from the initial values: "layout", "crc",
// "empty"; empty for ImageState::Loaded.
QString reset_reason(ImageState state);

} // namespace kivo::retain

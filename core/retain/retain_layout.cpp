/*
 * Decides which values of a project outlast a power cut, gives each a place in a fixed byte
 * record, and converts between value texts, records and an EEPROM image. layout_of is the base of
 * the rest: the life estimate, the build check, the encoders and the decoders work from the
 * RetainLayout it returns. Writing goes from value texts through encode_values to encode_record;
 * reading goes from decode_image, which picks the newest good record, to decode_values. The order
 * in which items are collected is part of the stored format, because it sets both the offsets and
 * the hash.
 */
#include "core/retain/retain_layout.h"

#include "core/codegen/st_parser.h"
#include "core/model/instruction_set.h"
#include "core/online/compact_frame.h"

#include <QSet>

#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace kivo::retain {

namespace {

// Types, kinds and areas are compared in this form, so " int " and "INT" count as the same.
QString up(const QString& s)
{
    return s.trimmed().toUpper();
}

// Low byte first: 0x01020304 is stored as 04 03 02 01. The array must already hold the four bytes
// from `at` on, which is why encode_record starts from a zero-filled header.
void put_u32(QByteArray& out, int at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get_u32(const QByteArray& in, qsizetype at)
{
    std::uint32_t v = 0;
    // Going through unsigned char stops a byte of 0x80 or more from being sign-extended where char
    // is signed; that would set all the higher bits of the word.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

std::uint16_t get_u16(const QByteArray& in, qsizetype at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(in[at]) |
                                      (static_cast<unsigned char>(in[at + 1]) << 8));
}

// Signed are INT, DINT, SINT and the int32_t that any other word is declared as.
bool is_signed(const QString& type)
{
    // A type that is not listed, an unknown one included, is handled as signed. type_size gives an
    // unknown type 4 bytes, so the two together store it as an int32_t.
    static const QStringList unsigned_types = {QStringLiteral("BOOL"),  QStringLiteral("BYTE"),
                                               QStringLiteral("WORD"),  QStringLiteral("DWORD"),
                                               QStringLiteral("USINT"), QStringLiteral("UINT"),
                                               QStringLiteral("UDINT"), QStringLiteral("TIME"),
                                               QStringLiteral("REAL"),  QStringLiteral("LREAL")};
    return !unsigned_types.contains(type);
}

bool is_real(const QString& type)
{
    return type == QLatin1String("REAL") || type == QLatin1String("LREAL");
}

// The retentive instances of a routine list, each name once.
void collect_instances(const std::vector<LadderRung>& rungs, int base, QSet<QString>& seen,
                       std::vector<RetainItem>& out)
{
    for (size_t r = 0; r < rungs.size(); ++r)
        for (const LadderElement& e : rungs[r].elements) {
            if (!e.retentive)
                continue;
            const QString kind = up(e.kind);
            const bool counter = InstructionSet::is_counter_kind(kind);
            // A retentive mark on another kind, such as TON, has no effect: apart from counters
            // only RTO gets an item.
            if (!counter && kind != QLatin1String("RTO"))
                continue;
            // An element without a symbol is named after its rung: rung index 2 of the main ladder
            // (base 0) gives I3, and rung index 0 of the second subroutine (base 1100) gives
            // I1101. The name enters the layout hash, so inserting a rung before an unnamed
            // instance changes the layout.
            const QString instance = e.symbol.isEmpty()
                                         ? QStringLiteral("I%1").arg(base + static_cast<int>(r) + 1)
                                         : InstructionSet::instance_name(e.symbol);
            if (seen.contains(instance))
                continue;
            seen.insert(instance);
            // The last value, the offset, stays 0 here; layout_of fills it in once the list is
            // complete.
            if (counter)
                out.push_back({instance + QStringLiteral(".CV"), QStringLiteral("DINT"),
                               ItemSource::CounterValue, 4, 0});
            else
                out.push_back({instance + QStringLiteral(".ET"), QStringLiteral("UDINT"),
                               ItemSource::TimerElapsed, 4, 0});
        }
}

// layout_of and retain_errors share this test, so a retentive tag left out of the layout as an
// input is also one that the check reports.
bool counts_as_input(const Variable& v)
{
    const QString area = up(v.area);
    return area == QLatin1String("I") || area == QLatin1String("AI");
}

} // namespace

int eeprom_size(const QString& fqbn)
{
    // The id is split at colons, so "arduino:avr:nano:cpu=atmega168" has the board in part 2 and
    // its options in part 3. Fewer than three parts, or another vendor or architecture, gives 0,
    // which retain_errors turns into a build error.
    const QStringList parts = fqbn.trimmed().toLower().split(QLatin1Char(':'));
    if (parts.size() < 3 || parts[0] != QLatin1String("arduino") ||
        parts[1] != QLatin1String("avr"))
        return 0;
    const QString& board = parts[2];
    // Consulted for nano, pro and mini only; there it halves the size from 1024 to 512.
    const bool atmega168 = parts.size() > 3 && parts[3].contains(QLatin1String("atmega168"));
    if (board == QLatin1String("uno") || board == QLatin1String("leonardo") ||
        board == QLatin1String("micro"))
        return 1024;
    if (board == QLatin1String("nano") || board == QLatin1String("pro") ||
        board == QLatin1String("mini"))
        return atmega168 ? 512 : 1024;
    if (board == QLatin1String("mega") || board == QLatin1String("megaadk"))
        return 4096;
    return 0;
}

int type_size(const QString& data_type)
{
    // The size sets the bytes taken in the record and also the range of integers that
    // encode_values accepts, so a change here alters both.
    const QString t = up(data_type);
    if (t == QLatin1String("BOOL") || t == QLatin1String("BYTE") || t == QLatin1String("SINT") ||
        t == QLatin1String("USINT"))
        return 1;
    if (t == QLatin1String("WORD") || t == QLatin1String("INT") || t == QLatin1String("UINT"))
        return 2;
    return 4; // DINT, DWORD, REAL, LREAL (a 4-byte double on the AVR) and the int32_t fallback
}

std::uint32_t layout_hash(const std::vector<RetainItem>& items)
{
    // Name, type and size of each item in order, separated by bytes no name holds.
    QByteArray text;
    // Without the separators different lists could give the same text, as the names "AB" and "A"
    // followed by "B" would. Offsets are left out because they follow from the sizes and the
    // order.
    for (const RetainItem& item : items) {
        text += item.name.toUtf8();
        text += '\x1f';
        text += item.data_type.toUtf8();
        text += '\x1f';
        text += QByteArray::number(item.size);
        text += '\x1e';
    }
    // The inner call with Z_NULL returns zlib's starting value for a CRC-32.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.constData()),
                            static_cast<uInt>(text.size()));
    return static_cast<std::uint32_t>(crc);
}

RetainLayout layout_of(const Project& project)
{
    RetainLayout layout;
    for (const Variable& v : project.variables)
        if (v.retentive && v.alias_of.trimmed().isEmpty() && !counts_as_input(v)) {
            const QString type = up(v.data_type);
            layout.items.push_back({v.name, type, ItemSource::Tag, type_size(type), 0});
        }
    // One set serves the main ladder, the subroutines and the Structured Text counters, so a name
    // met in several of them takes up a single item, at its first place.
    QSet<QString> seen;
    collect_instances(project.ladder, 0, seen, layout.items);
    for (size_t s = 0; s < project.subroutines.size(); ++s)
        collect_instances(project.subroutines[s].rungs, 1000 + 100 * static_cast<int>(s), seen,
                          layout.items);
    // VAR RETAIN of the Structured Text blocks: counters by their value, the block's own
    // variables as block.variable.
    for (const STBlock& block : project.st_blocks) {
        if (!block.enabled)
            continue;
        for (const auto& [name, kind] : st_retained_declarations(block.code)) {
            // A counter is stored under its bare name and checked against the ladder's instances.
            // Any other instance kind gets no item, and a plain variable is prefixed with its
            // block's name, so equal names in two differently named blocks stay apart.
            if (InstructionSet::is_counter_kind(kind)) {
                if (seen.contains(name))
                    continue;
                seen.insert(name);
                layout.items.push_back({name + QStringLiteral(".CV"), QStringLiteral("DINT"),
                                        ItemSource::CounterValue, 4, 0});
            } else if (!InstructionSet::is_instance_kind(kind)) {
                layout.items.push_back({block.name + QLatin1Char('.') + name, kind,
                                        ItemSource::StVariable, type_size(kind), 0});
            }
        }
    }
    // Items are packed without padding. An INT, a BOOL and an RTO take 2, 1 and 4 bytes at offsets
    // 0, 2 and 3; data_size is 7, the record 8 + 7 + 2 = 17 bytes, and a 1024-byte EEPROM holds 60
    // slots.
    int offset = 0;
    for (RetainItem& item : layout.items) {
        item.offset = offset;
        offset += item.size;
    }
    layout.data_size = offset;
    layout.hash = layout_hash(layout.items);
    // Without items the size is 0, not the bare 10 bytes of header and CRC. That zero guards the
    // division below and tells decode_image that there is no record to look for.
    layout.record_size = layout.items.empty() ? 0 : HEADER_SIZE + offset + CRC_SIZE;
    layout.eeprom_size = eeprom_size(project.fqbn);
    layout.slots = layout.record_size > 0 ? layout.eeprom_size / layout.record_size : 0;
    // At least one second, so that a zero or negative setting cannot bring the life estimate to
    // zero or below.
    layout.interval_s = std::max(1, project.retain_interval_s);
    return layout;
}

std::optional<double> eeprom_life_years(const RetainLayout& layout)
{
    if (layout.empty() || layout.slots < MIN_SLOTS)
        return std::nullopt;
    // Every cell of a slot is written at most once per record in that slot, and the ring
    // spreads the records evenly over the slots.
    constexpr double SECONDS_PER_YEAR = 365.25 * 24 * 3600;
    // One DINT makes a 14-byte record, so 1024 bytes hold 73 slots. With a record every 60 s that
    // is 100000 * 73 * 60 / 31557600, about 13.9 years.
    return CELL_WRITE_CYCLES * layout.slots * layout.interval_s / SECONDS_PER_YEAR;
}

QString life_text(const RetainLayout& layout)
{
    const std::optional<double> years = eeprom_life_years(layout);
    if (!years)
        return {};
    QString n;
    // From ten years on the number is rounded to a whole one, 13.9 to 14; below that it keeps one
    // decimal, with the comma of Spanish text, as in "3,5".
    if (*years >= 10.0)
        n = QString::number(std::llround(*years));
    else
        n = QString::number(*years, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
    return QStringLiteral("Vida estimada de la EEPROM: ≈ %1 años").arg(n);
}

QString life_warning(const RetainLayout& layout)
{
    const std::optional<double> years = eeprom_life_years(layout);
    // A layout without an estimate gives no warning either; too few slots or an unknown board are
    // left to retain_errors.
    if (!years || *years >= WARN_LIFE_YEARS)
        return {};
    return QStringLiteral("%1: menos de %2 años si los valores retentivos cambian sin parar. "
                          "Aumenta el intervalo de escritura (%3 s) o reduce los valores "
                          "retentivos.")
        .arg(life_text(layout))
        .arg(static_cast<int>(WARN_LIFE_YEARS))
        .arg(layout.interval_s);
}

QStringList retain_errors(const Project& project)
{
    QStringList errors;
    for (const Variable& v : project.variables) {
        if (!v.retentive)
            continue;
        // The input test comes first, so a retentive alias in an input area gets one message and
        // not two.
        if (counts_as_input(v))
            errors << QStringLiteral("%1: un tag de área %2 no puede ser retentivo; la lectura "
                                     "de entradas lo sobrescribe en cada ciclo. Quita la marca "
                                     "Retentivo.")
                          .arg(v.name, up(v.area));
        else if (!v.alias_of.trimmed().isEmpty())
            errors << QStringLiteral("%1: un alias no puede ser retentivo; marca como retentivo "
                                     "el tag %2.")
                          .arg(v.name, v.alias_of.trimmed());
    }
    const RetainLayout layout = layout_of(project);
    // layout_of has already dropped inputs and aliases. If nothing else is retentive, the board's
    // EEPROM does not matter and only the messages above are returned.
    if (layout.empty())
        return errors;
    // An unknown board also has 0 slots, so this case must come before the slot test, which would
    // otherwise blame the record size.
    if (layout.eeprom_size == 0)
        errors << QStringLiteral("Memoria retentiva: la placa %1 no tiene una EEPROM conocida; "
                                 "los valores retentivos no se pueden conservar.")
                      .arg(project.fqbn);
    else if (layout.slots < MIN_SLOTS)
        errors << QStringLiteral("Memoria retentiva: cada registro ocupa %1 bytes y la EEPROM "
                                 "de la placa (%2 bytes) debe alojar al menos %3. Reduce los "
                                 "valores retentivos.")
                      .arg(layout.record_size)
                      .arg(layout.eeprom_size)
                      .arg(MIN_SLOTS);
    return errors;
}

QByteArray encode_record(const RetainLayout& layout, std::uint32_t sequence, const QByteArray& data)
{
    // Data of another length would shift the CRC away from the place where decode_image reads it,
    // so it is refused.
    if (data.size() != layout.data_size)
        throw std::invalid_argument("record data of the wrong size");
    QByteArray out(HEADER_SIZE, '\0');
    put_u32(out, 0, layout.hash);
    put_u32(out, 4, sequence);
    out += data;
    // Taken before its own two bytes are appended, so it covers hash, sequence and data. The low
    // byte goes first, as get_u16 expects.
    const std::uint16_t crc = compact::crc16(out);
    out += static_cast<char>(crc & 0xFF);
    out += static_cast<char>(crc >> 8);
    return out;
}

QByteArray encode_values(const RetainLayout& layout, const QHash<QString, QString>& values)
{
    QByteArray data(layout.data_size, '\0');
    for (const RetainItem& item : layout.items) {
        const auto found = values.constFind(item.name);
        if (found == values.constEnd())
            continue;
        const QString text = found->trimmed();
        std::uint32_t bits = 0;
        bool ok = false;
        if (item.data_type == QLatin1String("BOOL")) {
            const QString t = text.toUpper();
            ok = t == QLatin1String("TRUE") || t == QLatin1String("1") ||
                 t == QLatin1String("FALSE") || t == QLatin1String("0");
            bits = (t == QLatin1String("TRUE") || t == QLatin1String("1")) ? 1 : 0;
        } else if (is_real(item.data_type)) {
            const float f = text.toFloat(&ok);
            // LREAL passes through a float too, as its item has only 4 bytes.
            bits = std::bit_cast<std::uint32_t>(f);
        } else if (is_signed(item.data_type)) {
            const qlonglong n = text.toLongLong(&ok);
            // An INT may run from -32768 to 32767. The cast to 32 bits keeps the two's complement,
            // so -2 becomes 0xFFFFFFFE, of which the loop below stores the low bytes FE FF.
            const qlonglong lo = -(1LL << (8 * item.size - 1)),
                            hi = (1LL << (8 * item.size - 1)) - 1;
            ok = ok && n >= lo && n <= hi;
            bits = static_cast<std::uint32_t>(n);
        } else {
            const qulonglong n = text.toULongLong(&ok);
            // The upper bound follows from the size: 255 for a BYTE, 65535 for a UINT. A larger
            // number is refused and not cut to its low bytes.
            ok = ok && n <= (item.size == 4 ? 0xFFFFFFFFULL : (1ULL << (8 * item.size)) - 1);
            bits = static_cast<std::uint32_t>(n);
        }
        if (!ok)
            throw std::invalid_argument(QStringLiteral("%1: '%2' is no %3")
                                            .arg(item.name, text, item.data_type)
                                            .toStdString());
        for (int i = 0; i < item.size; ++i)
            data[item.offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
    return data;
}

QHash<QString, QString> decode_values(const RetainLayout& layout, const QByteArray& data)
{
    QHash<QString, QString> out;
    // Short data gives an empty result and not a partial one; bytes beyond data_size are ignored.
    if (data.size() < layout.data_size)
        return out;
    for (const RetainItem& item : layout.items) {
        std::uint32_t bits = 0;
        for (int i = 0; i < item.size; ++i)
            bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[item.offset + i]))
                    << (8 * i);
        QString text;
        if (item.data_type == QLatin1String("BOOL")) {
            text = bits ? QStringLiteral("1") : QStringLiteral("0");
        } else if (is_real(item.data_type)) {
            text = QString::number(std::bit_cast<float>(bits), 'g',
                                   std::numeric_limits<float>::max_digits10);
            // The shortest of the texts that read back to the same float.
            for (int digits = 1; digits < std::numeric_limits<float>::max_digits10; ++digits) {
                const QString shorter = QString::number(std::bit_cast<float>(bits), 'g', digits);
                // Comparing bits and not floats keeps -0 apart from 0. For the float nearest to
                // 0.1 one digit is enough, and "0.1" replaces the nine-digit text set above.
                if (std::bit_cast<std::uint32_t>(shorter.toFloat()) == bits) {
                    text = shorter;
                    break;
                }
            }
        } else if (is_signed(item.data_type)) {
            // Moves the value's sign bit up to bit 31 and back down with sign extension. For an
            // INT the shift is 16: 0xFFFE becomes 0xFFFE0000 and then -2.
            const int shift = 32 - 8 * item.size;
            const std::int32_t n = static_cast<std::int32_t>(bits << shift) >> shift;
            text = QString::number(n);
        } else {
            text = QString::number(bits);
        }
        out.insert(item.name, text);
    }
    return out;
}

DecodedImage decode_image(const RetainLayout& layout, const QByteArray& eeprom)
{
    DecodedImage result;
    // An image of no bytes counts as blank too, since all_of is true for an empty range.
    const bool blank =
        std::all_of(eeprom.begin(), eeprom.end(), [](char c) { return c == '\xFF'; });
    if (layout.record_size == 0) {
        result.state = blank ? ImageState::Empty : ImageState::LayoutChanged;
        return result;
    }
    bool hash_seen = false;
    // Rounded down, so bytes at the end that are too few for a whole record are not read.
    const int slots = static_cast<int>(eeprom.size() / layout.record_size);
    for (int slot = 0; slot < slots; ++slot) {
        const qsizetype at = static_cast<qsizetype>(slot) * layout.record_size;
        // The hash is tested before the CRC so that hash_seen can tell damaged records of this
        // layout (BadCrc) from records of another one (LayoutChanged).
        if (get_u32(eeprom, at) != layout.hash)
            continue;
        hash_seen = true;
        const qsizetype body = HEADER_SIZE + layout.data_size;
        const QByteArrayView record(eeprom.constData() + at, body);
        if (compact::crc16(record) != get_u16(eeprom, at + body))
            continue;
        ++result.good_records;
        const std::uint32_t sequence = get_u32(eeprom, at + 4);
        // The slot test lets the first good record in even when its sequence is 0, the value
        // result.sequence starts with. Of two equal sequences the lower slot is kept.
        if (result.slot < 0 || sequence > result.sequence) {
            result.slot = slot;
            result.sequence = sequence;
            result.data = eeprom.mid(at + HEADER_SIZE, layout.data_size);
        }
    }
    if (result.slot >= 0)
        result.state = ImageState::Loaded;
    else if (hash_seen)
        result.state = ImageState::BadCrc;
    else
        result.state = blank ? ImageState::Empty : ImageState::LayoutChanged;
    return result;
}

QString reset_reason(ImageState state)
{
    switch (state) {
    case ImageState::Loaded:
        return {};
    case ImageState::Empty:
        return QStringLiteral("empty");
    case ImageState::LayoutChanged:
        return QStringLiteral("layout");
    case ImageState::BadCrc:
        return QStringLiteral("crc");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

} // namespace kivo::retain

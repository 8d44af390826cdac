#include "core/codegen/hmi_exposure.h"
#include "core/codegen/modbus_sketch.h"

#include "core/codegen/generation_cache.h"

#include "core/tags/operand_tokens.h"

#include "core/codegen/generated_text.h"
#include "core/model/json.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <iterator>
#include <vector>

// The bridge header is a resource of the static core library; its initialiser must be
// referenced from outside any namespace so that the linker keeps it.
static void init_firmware_resource()
{
    Q_INIT_RESOURCE(kivo_firmware);
}

namespace kivo {

namespace {

const char* const TIMER_MEMBERS[] = {"Q", "DN", "TT", "EN", "IN", "ET", "PT"};
const char* const COUNTER_MEMBERS[] = {"Q", "DN", "CV", "PV"};

bool is_digital_output(const Variable& v)
{
    return v.area.toUpper() == QLatin1String("Q") &&
           v.data_type.toUpper() == QLatin1String("BOOL") && !v.pin.trimmed().isEmpty();
}

// RO and RW tags are visible to HMIs: listed by the bridge and in the catalog.
bool is_visible_access(const QString& upper_access)
{
    return upper_access == QLatin1String("RO") || upper_access == QLatin1String("RW");
}

QString bool_word(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

bool is_avr_fqbn(const QString& fqbn)
{
    return fqbn.toLower().contains(QStringLiteral("avr:"));
}

std::vector<DiagEntry> runtime_diag_entries(const Project& p, const RuntimeInstances& instances)
{
    std::vector<DiagEntry> entries;
    auto add_members = [&](const QStringList& names, const auto& members, RuntimeFamily family) {
        for (const QString& name : names)
            for (const char* m : members) {
                const QString member = QString::fromLatin1(m);
                entries.push_back({QLatin1Char('@') + name + QLatin1Char('.') + member,
                                   name + QLatin1Char('.') + member, name,
                                   runtime_flag_bit(family, member)});
            }
    };
    add_members(timer_instance_names(instances), TIMER_MEMBERS, RuntimeFamily::Timer);
    add_members(sorted_instance_names(instances.counters), COUNTER_MEMBERS, RuntimeFamily::Counter);
    const char* const edge_members[] = {"Q"};
    add_members(sorted_instance_names(instances.edges), edge_members, RuntimeFamily::Edge);
    for (const Variable& v : p.variables)
        if (is_digital_output(v))
            entries.push_back({QStringLiteral("@IO.") + v.name + QStringLiteral(".PIN_HIGH"),
                               QStringLiteral("__kivo_pinraw_") + codegen::safe_ident(v.name),
                               QString(), -1});
    return entries;
}

int hmi_sketch_registrations(const Project& p)
{
    static const QRegularExpression call(QStringLiteral(
        "\\b(KIVO_HMI_EXPOSE|KIVO_PLC_REGISTER|KIVO_HMI\\s*\\.\\s*add(Bit)?)\\s*\\("));
    int n = 0;
    for (const QString* code : {&p.cpp_globals, &p.cpp_setup, &p.cpp_loop_pre}) {
        const QString text = OperandTokens::cpp_code_only(*code);
        for (auto it = call.globalMatch(text); it.hasNext(); it.next())
            ++n;
    }
    return n;
}

int hmi_max_vars(const Project& p, const RuntimeInstances& instances)
{
    const size_t n = p.variables.size() + runtime_diag_entries(p, instances).size() +
                     static_cast<size_t>(hmi_sketch_registrations(p));
    return std::max<int>(1, static_cast<int>(std::min<size_t>(n, INT_MAX)));
}

QHash<QString, int> hmi_tag_bits(const Project& p)
{
    QHash<QString, int> bits;
    if (!p.hmi.enabled)
        return bits;
    for (const Variable& v : p.variables)
        if (!v.name.isEmpty() && !bits.contains(v.name))
            bits.insert(v.name, static_cast<int>(bits.size()));
    return bits;
}

namespace {

// The bridge's memory of what its last changed-only values reply sent: a byte per entry that
// is not a BOOL, two bits per BOOL. What the project's own C++ registers counts as a byte.
int hmi_change_bytes(const Project& p, const RuntimeInstances& instances)
{
    long long bytes = hmi_sketch_registrations(p);
    long long bools = 0;
    for (const Variable& v : p.variables) {
        if (v.data_type.trimmed().toUpper() == QLatin1String("BOOL"))
            ++bools;
        else
            ++bytes;
    }
    for (const DiagEntry& e : runtime_diag_entries(p, instances)) {
        const QString member = e.name.section(QLatin1Char('.'), -1);
        if (member == QLatin1String("ET") || member == QLatin1String("PT") ||
            member == QLatin1String("CV") || member == QLatin1String("PV"))
            ++bytes;
        else
            ++bools;
    }
    // A 2 KB AVR cannot spare a byte per entry of a large registry, and a memory too small
    // for the whole registry is of no use: the bridge then sends every reply whole (the
    // entries that do not fit are in each one, and no reply is one to go on from). So past
    // the cap the board keeps none. A Mega has room for more.
    const QString fqbn = p.fqbn.trimmed().toLower();
    const long long cap = !is_avr_fqbn(p.fqbn)                    ? INT_MAX
                          : fqbn.startsWith(QLatin1String("arduino:avr:mega")) ? 1024
                                                                  : 64;
    const long long need = bytes + (bools + 3) / 4;
    return need > cap ? 0 : static_cast<int>(std::max<long long>(need, 1));
}

// The bridge's room for the values of its forces (on AVR): the forced value and the one
// from before of each of the HMI_MAX_FORCES largest forceable entries, in their size on the
// board. Every tag is forceable; a tag whose C++ type the project's own code declares (an
// adapted sketch's, an alias) and a hand-written registration count as the largest, 4 bytes
// (a double is a float there).
int hmi_force_bytes(const Project& p)
{
    std::vector<int> sizes;
    QSet<QString> seen;
    for (const Variable& v : p.variables) {
        if (v.name.isEmpty() || seen.contains(v.name))
            continue; // the registry keeps a name's first entry
        seen.insert(v.name);
        const QString type = v.data_type.trimmed().toUpper();
        int size = 4;
        if (v.source.toUpper() != QLatin1String("ARDUINO") && v.alias_of.trimmed().isEmpty()) {
            if (type == QLatin1String("BOOL") || type == QLatin1String("BYTE"))
                size = 1;
            else if (type == QLatin1String("INT") || type == QLatin1String("WORD"))
                size = 2;
        }
        sizes.push_back(size);
    }
    sizes.insert(sizes.end(), static_cast<size_t>(hmi_sketch_registrations(p)), 4);
    std::sort(sizes.begin(), sizes.end(), std::greater<int>());
    if (sizes.size() > static_cast<size_t>(HMI_MAX_FORCES))
        sizes.resize(static_cast<size_t>(HMI_MAX_FORCES));
    int bytes = 0;
    for (const int size : sizes)
        bytes += 2 * size;
    return std::max(bytes, 2);
}

} // namespace

QString hmi_defines(const Project& p, const RuntimeInstances& instances)
{
    QStringList lines;
    lines << QStringLiteral("#define KIVO_HMI_MAX_VARS %1").arg(hmi_max_vars(p, instances));
    lines << QStringLiteral("#define KIVO_HMI_FORCE_BITS %1").arg(hmi_tag_bits(p).size());
    // On AVR the project's registry is a table in flash: RAM entries only for what the
    // project's own C++ code registers (else add() would refuse it without a word).
    if (is_avr_fqbn(p.fqbn))
        lines << QStringLiteral("#define KIVO_HMI_RAM_VARS %1").arg(hmi_sketch_registrations(p));
    lines << QStringLiteral("#define KIVO_HMI_RX_BUFFER 160");
    lines << QStringLiteral("#define KIVO_HMI_CHANGE_BYTES %1").arg(hmi_change_bytes(p, instances));
    if (is_avr_fqbn(p.fqbn))
        lines << QStringLiteral("#define KIVO_HMI_FORCE_BYTES %1").arg(hmi_force_bytes(p));
    // Without a REAL or LREAL entry the bridge leaves its real formatting and parsing out
    // (the project's own C++ may register anything, so it keeps them).
    const bool reals =
        hmi_sketch_registrations(p) > 0 ||
        std::any_of(p.variables.begin(), p.variables.end(), [](const Variable& v) {
            const QString type = v.data_type.trimmed().toUpper();
            return type == QLatin1String("REAL") || type == QLatin1String("LREAL");
        });
    if (!reals)
        lines << QStringLiteral("#define KIVO_HMI_REALS 0");
    // User code that reads through the bridge's Serial (an adapted sketch) gets its input.
    if (OperandTokens::cpp_code_only(p.cpp_globals)
            .contains(QLatin1String("KIVO_HMI_HAS_SKETCH_SERIAL")))
        lines << QStringLiteral("#define KIVO_HMI_SKETCH_INPUT 64");
    return lines.join(QLatin1Char('\n'));
}

QString c_string_literal(const QString& text, bool keep_quotes)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('"')) {
            if (keep_quotes)
                out += QStringLiteral("\\\"");
            continue;
        }
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (u < 0x20 || u == 0x7F)
            // Three octal digits always, so a following digit cannot join the escape.
            out += QStringLiteral("\\%1").arg(u, 3, 8, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

namespace {

struct Registration
{
    QString name;
    QString expression;
    QString address; // what a constant table takes the address of (an alias's target)
    bool writable = false;
    bool visible = false;
    bool forceable = false;
    int bit = -1; // a flag member: bit `bit` of the first byte of `address`
};

// Every project tag, then every diagnostic entry, in registration order.
std::vector<Registration> registrations(const Project& p, const RuntimeInstances& instances)
{
    // An alias tag is a reference, whose address is no constant for the compiler: a table
    // entry takes the tag it refers to (through a chain of aliases).
    QHash<QString, QString> alias_target;
    for (const Variable& v : p.variables)
        if (!v.alias_of.trimmed().isEmpty())
            alias_target.insert(v.name, v.alias_of.trimmed());
    auto address_of = [&](const QString& name) {
        QString target = name;
        for (int hops = 0; hops <= alias_target.size() && alias_target.contains(target); ++hops)
            target = alias_target.value(target);
        return target;
    };
    std::vector<Registration> out;
    for (const Variable& v : p.variables) {
        const QString access = v.hmi_access.toUpper();
        out.push_back({v.name, v.name, address_of(v.name), access == QLatin1String("RW"),
                       is_visible_access(access), true, -1});
    }
    for (const DiagEntry& e : runtime_diag_entries(p, instances))
        out.push_back({e.name, e.expression, e.bit >= 0 ? e.object : e.expression, false, false,
                       false, e.bit});
    return out;
}

// A runtime block as one registry item (the bridge lists its members, see KIVO_HMI_BLOCK),
// named as its members' names start: "@T_1" for a timer, counter or edge detector, "@IO.Y_1"
// for a digital output's pin read-back, whose name string the tag's shares (the tag's name
// is its end). Same order and entries as runtime_diag_entries.
struct BlockItem
{
    QString name;
    QString object;
    const char* kind;
    int members;
    bool tag_name; // name is a tag's: the string "@IO.<tag>", the tag's entry its end
};

std::vector<BlockItem> block_items(const Project& p, const RuntimeInstances& instances)
{
    std::vector<BlockItem> items;
    for (const QString& name : timer_instance_names(instances))
        items.push_back({QLatin1Char('@') + name, name, "KIVO_HMI_TIMER",
                         int(std::size(TIMER_MEMBERS)), false});
    for (const QString& name : sorted_instance_names(instances.counters))
        items.push_back({QLatin1Char('@') + name, name, "KIVO_HMI_COUNTER",
                         int(std::size(COUNTER_MEMBERS)), false});
    for (const QString& name : sorted_instance_names(instances.edges))
        items.push_back({QLatin1Char('@') + name, name, "KIVO_HMI_EDGE", 1, false});
    for (const Variable& v : p.variables)
        if (is_digital_output(v))
            items.push_back({v.name, QStringLiteral("__kivo_pinraw_") + codegen::safe_ident(v.name),
                             "KIVO_HMI_PIN", 1, true});
    return items;
}

QString access_flags(const Registration& r)
{
    QStringList access;
    if (r.writable)
        access << QStringLiteral("KivoHmiBridge::WRITABLE");
    if (r.visible)
        access << QStringLiteral("KivoHmiBridge::VISIBLE");
    if (r.forceable)
        access << QStringLiteral("KivoHmiBridge::FORCEABLE");
    return access.isEmpty() ? QStringLiteral("0") : access.join(QStringLiteral(" | "));
}

// The registry as constant tables in program memory: names first (each its own flash
// string), then one entry per name. A repeated name keeps its first entry, as add() would.
// The runtime blocks' entries (what follows the tags) are one descriptor per block when
// `blocks` lists them; the bridge names and lists their members itself.
QStringList flash_registry(const std::vector<Registration>& entries, size_t tags,
                           const std::vector<BlockItem>& blocks, const QString& indent)
{
    QStringList names;
    QStringList rows;
    QSet<QString> seen;
    QHash<QString, QString> name_ids;
    QSet<QString> pin_tags;
    for (const BlockItem& b : blocks)
        if (b.tag_name)
            pin_tags.insert(b.name);
    const size_t row_count = blocks.empty() ? entries.size() : tags;
    for (size_t i = 0; i < row_count; ++i) {
        const Registration& r = entries[i];
        if (r.name.isEmpty() || seen.contains(r.name))
            continue;
        seen.insert(r.name);
        const QString id = QStringLiteral("KIVO_HMI_N%1").arg(names.size());
        name_ids.insert(r.name, id);
        const bool pin = pin_tags.contains(r.name);
        const QString prefix = pin ? QStringLiteral("@IO.") : QString();
        names << indent + QStringLiteral("static const char %1[] PROGMEM = %2;")
                              .arg(id, c_string_literal(prefix + r.name, true));
        const QString name = pin ? id + QStringLiteral(" + 4") : id;
        if (r.bit >= 0)
            rows << indent + QStringLiteral("    KIVO_HMI_BIT_ENTRY(%1, %2, %3, %4)")
                                 .arg(name, r.address)
                                 .arg(r.bit)
                                 .arg(access_flags(r));
        else
            rows << indent + QStringLiteral("    KIVO_HMI_ENTRY(%1, %2, %3)")
                                 .arg(name, r.address, access_flags(r));
    }
    QStringList block_names;
    QStringList block_rows;
    for (const BlockItem& b : blocks) {
        QString id = b.tag_name ? name_ids.value(b.name) : QString();
        if (id.isEmpty()) {
            id = QStringLiteral("KIVO_HMI_B%1").arg(block_names.size());
            const QString name = b.tag_name ? QStringLiteral("@IO.") + b.name : b.name;
            block_names << indent + QStringLiteral("static const char %1[] PROGMEM = %2;")
                                        .arg(id, c_string_literal(name, true));
        }
        block_rows << indent + QStringLiteral("    KIVO_HMI_BLOCK(%1, %2, %3)")
                                   .arg(id, b.object, QString::fromLatin1(b.kind));
    }
    QStringList lines = names + block_names;
    QString table = QStringLiteral("0, 0");
    if (!rows.isEmpty()) {
        lines << indent + QStringLiteral("static constexpr KivoHmiBridge::VarRef KIVO_HMI_TABLE[] "
                                         "PROGMEM = {");
        lines << rows.join(QStringLiteral(",\n"));
        lines << indent + QStringLiteral("};");
        table = QStringLiteral("KIVO_HMI_TABLE, sizeof KIVO_HMI_TABLE / sizeof KIVO_HMI_TABLE[0]");
    }
    if (block_rows.isEmpty()) {
        lines << indent + QStringLiteral("KIVO_HMI.setRegistry(%1);").arg(table);
        return lines;
    }
    lines << indent + QStringLiteral("static constexpr KivoHmiBridge::Block KIVO_HMI_BLOCKS[] "
                                     "PROGMEM = {");
    lines << block_rows.join(QStringLiteral(",\n"));
    lines << indent + QStringLiteral("};");
    lines << indent + QStringLiteral("KIVO_HMI.setRegistry(%1, KIVO_HMI_BLOCKS, sizeof "
                                     "KIVO_HMI_BLOCKS / sizeof KIVO_HMI_BLOCKS[0]);")
                          .arg(table);
    return lines;
}

} // namespace

QString hmi_setup(const Project& p, const RuntimeInstances& instances, bool image_emitted)
{
    if (!p.hmi.enabled)
        return {};
    const QString indent = QStringLiteral("    ");
    QStringList lines;
    lines << indent + QStringLiteral("Serial.begin(%1);").arg(p.hmi.baud);
    // Modbus on the USB port: the bridge reads the port through the demultiplexer.
    const bool shared = modbus_shares_usb(p);
    if (shared)
        lines << modbus_usb_link_lines(p);
    // On AVR the device name stays in flash.
    const QString name = c_string_literal(p.hmi.device_name);
    lines << indent + QStringLiteral("KIVO_HMI.begin(%1, %2);")
                          .arg(shared ? QStringLiteral("KIVO_Modbus_USB.link")
                                      : QStringLiteral("Serial"),
                               is_avr_fqbn(p.fqbn) ? QStringLiteral("F(%1)").arg(name) : name);
    if (image_emitted)
        lines << indent + QStringLiteral("KIVO_HMI.setProjectImage(KIVO_PROJECT_IMAGE, "
                                         "KIVO_PROJECT_IMAGE_SIZE, KIVO_PROJECT_IMAGE_CRC);");
    const std::vector<Registration> entries = registrations(p, instances);
    // On AVR boards the registry costs no RAM: constant tables in flash (names included).
    if (is_avr_fqbn(p.fqbn) && !entries.empty()) {
        std::vector<BlockItem> blocks = block_items(p, instances);
        // The blocks stand for the diagnostic entries only when their members are those
        // entries, each named once (a repeated name keeps its first entry).
        const size_t tags = p.variables.size();
        size_t members = 0;
        for (const BlockItem& b : blocks)
            members += size_t(b.members);
        QSet<QString> names;
        bool repeated = false;
        for (size_t i = 0; i < entries.size(); ++i) {
            repeated = repeated || (i >= tags && names.contains(entries[i].name));
            names.insert(entries[i].name);
        }
        if (tags + members != entries.size() || repeated)
            blocks.clear();
        lines << flash_registry(entries, tags, blocks, indent);
        return lines.join(QLatin1Char('\n'));
    }
    // Hand-written registrations in the user's set-up code come first here.
    lines << indent + QStringLiteral("KIVO_HMI.holdBitsFrom(KIVO_HMI.count());");
    for (const Registration& r : entries) {
        const QString flags =
            QStringLiteral("%1, %2, %3")
                .arg(bool_word(r.writable), bool_word(r.visible), bool_word(r.forceable));
        if (r.bit >= 0)
            lines << indent + QStringLiteral("KIVO_HMI.addBit(%1, %2, %3, %4);")
                                  .arg(c_string_literal(r.name, true), r.address)
                                  .arg(r.bit)
                                  .arg(flags);
        else
            lines << indent + QStringLiteral("KIVO_HMI.add(%1, %2, %3);")
                                  .arg(c_string_literal(r.name, true), r.expression, flags);
    }
    return lines.join(QLatin1Char('\n'));
}

ProjectArchive project_archive(const Project& p)
{
    ProjectArchive archive;
    archive.json = write_json_compact(p.to_dict(), true);
    uLongf size = compressBound(static_cast<uLong>(archive.json.size()));
    archive.compressed.resize(static_cast<qsizetype>(size));
    const int rc = compress2(reinterpret_cast<Bytef*>(archive.compressed.data()), &size,
                             reinterpret_cast<const Bytef*>(archive.json.constData()),
                             static_cast<uLong>(archive.json.size()), 9);
    if (rc != Z_OK)
        throw std::runtime_error("zlib compression of the project archive failed");
    archive.compressed.resize(static_cast<qsizetype>(size));
    archive.crc = archive_crc(archive.compressed);
    return archive;
}

std::uint32_t archive_crc(const QByteArray& compressed)
{
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                            reinterpret_cast<const Bytef*>(compressed.constData()),
                                            static_cast<uInt>(compressed.size())));
}

ProjectImageBlock project_image_cpp(const Project& p, GenerationCache* cache)
{
    if (!p.hmi.enabled || !p.embed_project)
        return {QStringLiteral("// Project image recovery disabled"), false};
    const ProjectArchive archive = cache ? cache->archive(p) : project_archive(p);
    const qsizetype n = archive.compressed.size();
    if (n > PROJECT_IMAGE_LIMIT)
        return {
            QStringLiteral("// Project image omitted: compressed archive is %1 bytes (> %2 byte "
                           "safety limit)")
                .arg(n)
                .arg(PROJECT_IMAGE_LIMIT),
            false};
    QStringList lines;
    lines << QStringLiteral("// Recoverable KIVO PLC project image (zlib-compressed JSON)");
    const QString storage = is_avr_fqbn(p.fqbn) ? QStringLiteral("PROGMEM") : QString();
    lines << QStringLiteral("const uint8_t KIVO_PROJECT_IMAGE[] ") + storage +
                 QStringLiteral(" = {");
    // "    0x1F, 0x8B, ..." with 20 bytes a row, rows joined by ",\n": written character by
    // character, since this runs on every change of the project.
    static const char HEX[] = "0123456789ABCDEF";
    QString rows;
    rows.reserve(n * 6 + (n / 20 + 1) * 6);
    for (qsizetype i = 0; i < n; ++i) {
        if (i % 20 == 0)
            rows += i == 0 ? QLatin1String("    ") : QLatin1String(",\n    ");
        else
            rows += QLatin1String(", ");
        const auto b = static_cast<unsigned char>(archive.compressed[i]);
        const char text[] = {'0', 'x', HEX[b >> 4], HEX[b & 0xF]};
        rows += QLatin1String(text, 4);
    }
    lines << rows;
    lines << QStringLiteral("};");
    lines << QStringLiteral("const uint32_t KIVO_PROJECT_IMAGE_SIZE = %1UL;").arg(n);
    lines << QStringLiteral("const uint32_t KIVO_PROJECT_IMAGE_CRC = %1UL;").arg(archive.crc);
    return {lines.join(QLatin1Char('\n')), true, static_cast<std::uint32_t>(n), archive.crc};
}

JsonValue hmi_catalog(const Project& p)
{
    JsonArray tags;
    for (const Variable& v : p.variables) {
        const QString access = v.hmi_access.toUpper();
        if (!is_visible_access(access))
            continue;
        tags.push_back(JsonObject{{QStringLiteral("name"), v.name},
                                  {QStringLiteral("type"), v.data_type.toUpper()},
                                  {QStringLiteral("access"), access},
                                  {QStringLiteral("area"), v.area.toUpper()},
                                  {QStringLiteral("pin"), v.pin},
                                  {QStringLiteral("address"), v.address},
                                  {QStringLiteral("alias_of"), v.alias_of},
                                  {QStringLiteral("source"), v.source},
                                  {QStringLiteral("comment"), v.comment}});
    }
    return JsonObject{{QStringLiteral("format"), "KIVO_HMI_TAG_CATALOG"},
                      {QStringLiteral("version"), 2},
                      {QStringLiteral("device"), p.hmi.device_name},
                      {QStringLiteral("baud"), p.hmi.baud},
                      {QStringLiteral("protocol"), "KIVO Native Serial"},
                      {QStringLiteral("engineering_online"), true},
                      {QStringLiteral("force_supported"), true},
                      {QStringLiteral("port"), p.port},
                      {QStringLiteral("tags"), std::move(tags)}};
}

QString bridge_header_text()
{
    init_firmware_resource();
    QFile file(QStringLiteral(":/kivo/firmware/KIVO_HMI_Arduino.h"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the bridge header resource is missing");
    return QString::fromUtf8(file.readAll());
}

} // namespace kivo

#include "core/model/json.h"
#include "core/model/json_document.h"
#include "core/model/project.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <string_view>
#include <system_error>
#include <variant>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace kivo {

namespace {

// The scalar fields of the flat records, in file order: the writer and the reader walk the
// same table, so a key cannot be spelt, typed or placed differently in the two directions.
template <class Record> struct Field
{
    std::string_view key;
    std::variant<QString Record::*, bool Record::*, int Record::*, double Record::*> member;
    // A flag added after files were in use: written only when set, so a file without it
    // is written back byte for byte as it was.
    bool only_when_set = false;
};

// An optional number is "set" when it is not negative.
template <class Record> bool skipped(const Record& record, const Field<Record>& f)
{
    if (!f.only_when_set)
        return false;
    if (const auto number = std::get_if<int Record::*>(&f.member))
        return record.**number < 0;
    return !(record.*std::get<bool Record::*>(f.member));
}

const Field<Variable> VARIABLE_FIELDS[] = {
    {"name", &Variable::name},
    {"data_type", &Variable::data_type},
    {"area", &Variable::area},
    {"pin", &Variable::pin},
    {"initial", &Variable::initial},
    {"comment", &Variable::comment},
    {"hmi_access", &Variable::hmi_access},
    {"io_mode", &Variable::io_mode},
    {"inverted", &Variable::inverted},
    {"address", &Variable::address},
    {"alias_of", &Variable::alias_of},
    {"source", &Variable::source},
    {"analog_raw_min", &Variable::analog_raw_min},
    {"analog_raw_max", &Variable::analog_raw_max},
    {"analog_eng_min", &Variable::analog_eng_min},
    {"analog_eng_max", &Variable::analog_eng_max},
    {"analog_auto_scale", &Variable::analog_auto_scale},
    {"auto_created", &Variable::auto_created},
    {"logic_usage", &Variable::logic_usage},
    {"retentive", &Variable::retentive, true},
    {"modbus_address", &Variable::modbus_address, true},
};

const Field<LadderElement> ELEMENT_FIELDS[] = {
    {"kind", &LadderElement::kind},
    {"symbol", &LadderElement::symbol},
    {"parameter", &LadderElement::parameter},
    {"negated", &LadderElement::negated},
    {"parameter2", &LadderElement::parameter2},
    {"parameter3", &LadderElement::parameter3},
    {"parameter4", &LadderElement::parameter4},
    {"parameter5", &LadderElement::parameter5},
    {"comment", &LadderElement::comment},
    {"column", &LadderElement::column},
    {"lane", &LadderElement::lane},
    {"branch_id", &LadderElement::branch_id},
    {"retentive", &LadderElement::retentive, true},
};

const Field<STBlock> ST_BLOCK_FIELDS[] = {
    {"name", &STBlock::name},       {"code", &STBlock::code},
    {"comment", &STBlock::comment}, {"block_type", &STBlock::block_type},
    {"enabled", &STBlock::enabled},
};

const Field<HMIConfig> HMI_FIELDS[] = {
    {"enabled", &HMIConfig::enabled},           {"baud", &HMIConfig::baud},
    {"device_name", &HMIConfig::device_name},   {"protocol_version", &HMIConfig::protocol_version},
    {"auto_publish", &HMIConfig::auto_publish},
};

const Field<ModbusConfig> MODBUS_FIELDS[] = {
    {"enabled", &ModbusConfig::enabled},     {"unit_id", &ModbusConfig::unit_id},
    {"baud", &ModbusConfig::baud},           {"parity", &ModbusConfig::parity},
    {"stop_bits", &ModbusConfig::stop_bits}, {"port", &ModbusConfig::port},
    {"de_pin", &ModbusConfig::de_pin},       {"word_order", &ModbusConfig::word_order},
};

// ---- writing ----

// The keys of a field table as shared strings, made once per table.
template <class Record>
const std::vector<QString>& field_keys(std::span<const Field<Record>> fields)
{
    static const std::vector<QString> keys = [fields] {
        std::vector<QString> out;
        for (const Field<Record>& f : fields)
            out.push_back(QString::fromLatin1(f.key.data(), static_cast<qsizetype>(f.key.size())));
        return out;
    }();
    return keys;
}

template <class Record>
JsonObject fields_to_json(const Record& record, std::span<const Field<Record>> fields)
{
    const std::vector<QString>& keys = field_keys<Record>(fields);
    JsonObject out;
    for (size_t i = 0; i < fields.size(); ++i)
        if (!skipped(record, fields[i]))
            std::visit([&](auto member) { out.append_new(keys[i], record.*member); },
                       fields[i].member);
    return out;
}

// Members moved in, in order (an initializer list would copy every nested list).
template <class... Rest>
void append_members(JsonObject& out, const QString& key, JsonValue value, Rest&&... rest)
{
    out.append_new(key, std::move(value));
    if constexpr (sizeof...(rest) > 0)
        append_members(out, std::forward<Rest>(rest)...);
}

template <class... Members> JsonObject object_of(Members&&... members)
{
    JsonObject out;
    append_members(out, std::forward<Members>(members)...);
    return out;
}

#define KEY(text) QStringLiteral(text)

JsonValue texts_to_json(const QStringList& list)
{
    JsonArray out;
    for (const QString& s : list)
        out.emplace_back(s);
    return out;
}

JsonValue rung_to_json(const LadderRung& r)
{
    JsonArray elements;
    for (const LadderElement& e : r.elements)
        elements.push_back(fields_to_json<LadderElement>(e, ELEMENT_FIELDS));
    JsonArray branches(r.branches.begin(), r.branches.end());
    return object_of(KEY("name"), r.name, KEY("comment"), r.comment, KEY("elements"),
                     std::move(elements), KEY("title"), r.title, KEY("branches"),
                     std::move(branches));
}

JsonValue rungs_to_json(const std::vector<LadderRung>& rungs)
{
    JsonArray out;
    for (const LadderRung& r : rungs)
        out.push_back(rung_to_json(r));
    return out;
}

// A field table's members in ascending key order: the keys are plain ASCII, where byte order
// is the UTF-16 order the canonical layout sorts by.
template <class Record>
const std::vector<size_t>& sorted_fields(std::span<const Field<Record>> fields)
{
    static const std::vector<size_t> order = [fields] {
        std::vector<size_t> out(fields.size());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = i;
        std::sort(out.begin(), out.end(),
                  [fields](size_t a, size_t b) { return fields[a].key < fields[b].key; });
        return out;
    }();
    return order;
}

// The same layouts written straight into bytes (saving, and the generator's cache of the
// embedded image: no value tree between). Pretty keeps the table's order, canonical sorts.
template <class Record>
void write_fields(JsonWriter& w, const Record& record, std::span<const Field<Record>> fields)
{
    w.begin_object();
    const auto write = [&](const Field<Record>& f) {
        if (skipped(record, f))
            return;
        w.key(QLatin1StringView(f.key.data(), static_cast<qsizetype>(f.key.size())));
        std::visit([&](auto member) { w.value(record.*member); }, f.member);
    };
    if (w.pretty())
        for (const Field<Record>& f : fields)
            write(f);
    else
        for (const size_t i : sorted_fields<Record>(fields))
            write(fields[i]);
    w.end_object();
}

// A member holding a list of flat records.
template <class Record>
void write_records(JsonWriter& w, const char* key, const std::vector<Record>& records,
                   std::span<const Field<Record>> fields)
{
    w.key(QLatin1StringView(key));
    w.begin_array();
    for (const Record& r : records)
        write_fields<Record>(w, r, fields);
    w.end_array();
}

void write_rungs(JsonWriter& w, const std::vector<LadderRung>& rungs)
{
    w.begin_array();
    for (const LadderRung& r : rungs) {
        w.begin_object();
        w.member(QLatin1StringView("name"), r.name);
        w.member(QLatin1StringView("comment"), r.comment);
        write_records<LadderElement>(w, "elements", r.elements, ELEMENT_FIELDS);
        w.member(QLatin1StringView("title"), r.title);
        w.key(QLatin1StringView("branches"));
        w.begin_array();
        for (const BranchRecord& b : r.branches)
            w.value(b);
        w.end_array();
        w.end_object();
    }
    w.end_array();
}

QByteArray file_bytes_of(const Project& p)
{
    QByteArray out;
    JsonWriter w(out, JsonWriter::Layout::Pretty);
    w.begin_object();
    w.member(QLatin1StringView("name"), p.name);
    w.member(QLatin1StringView("fqbn"), p.fqbn);
    w.member(QLatin1StringView("port"), p.port);
    w.member(QLatin1StringView("scan_ms"), p.scan_ms);
    write_records<Variable>(w, "variables", p.variables, VARIABLE_FIELDS);
    w.key(QLatin1StringView("ladder"));
    write_rungs(w, p.ladder);
    write_records<STBlock>(w, "st_blocks", p.st_blocks, ST_BLOCK_FIELDS);
    w.key(QLatin1StringView("subroutines"));
    w.begin_array();
    for (const LadderSubroutine& s : p.subroutines) {
        w.begin_object();
        w.member(QLatin1StringView("name"), s.name);
        w.member(QLatin1StringView("comment"), s.comment);
        w.key(QLatin1StringView("rungs"));
        write_rungs(w, s.rungs);
        w.member(QLatin1StringView("block_type"), s.block_type);
        w.member(QLatin1StringView("enabled"), s.enabled);
        w.end_object();
    }
    w.end_array();
    w.key(QLatin1StringView("libraries"));
    w.begin_array();
    for (const QString& lib : p.libraries)
        w.value(lib);
    w.end_array();
    w.member(QLatin1StringView("cpp_globals"), p.cpp_globals);
    w.member(QLatin1StringView("cpp_setup"), p.cpp_setup);
    w.member(QLatin1StringView("cpp_loop_pre"), p.cpp_loop_pre);
    w.member(QLatin1StringView("arduino_source"), p.arduino_source);
    w.member(QLatin1StringView("arduino_source_name"), p.arduino_source_name);
    w.member(QLatin1StringView("embed_project"), p.embed_project);
    w.key(QLatin1StringView("hmi"));
    write_fields<HMIConfig>(w, p.hmi, HMI_FIELDS);
    // Written only when set, so a file saved before the field existed saves unchanged.
    if (p.iec_timers)
        w.member(QLatin1StringView("iec_timers"), true);
    if (p.retain_interval_s != Project::DEFAULT_RETAIN_INTERVAL_S)
        w.member(QLatin1StringView("retain_interval_s"), p.retain_interval_s);
    if (p.modbus != ModbusConfig{}) {
        w.key(QLatin1StringView("modbus"));
        write_fields<ModbusConfig>(w, p.modbus, MODBUS_FIELDS);
    }
    w.end_object();
    return out;
}

// ---- the canonical text of one record (the generator's cache builds the image from them) ----

void write_canonical_rung(JsonWriter& w, const LadderRung& r)
{
    w.begin_object();
    w.key(QLatin1StringView("branches"));
    w.begin_array();
    for (const BranchRecord& b : r.branches)
        w.value(b);
    w.end_array();
    w.member(QLatin1StringView("comment"), r.comment);
    w.key(QLatin1StringView("elements"));
    w.begin_array();
    for (const LadderElement& e : r.elements)
        write_fields<LadderElement>(w, e, ELEMENT_FIELDS);
    w.end_array();
    w.member(QLatin1StringView("name"), r.name);
    w.member(QLatin1StringView("title"), r.title);
    w.end_object();
}

template <class Write> QByteArray canonical_text(const Write& write)
{
    QByteArray out;
    JsonWriter w(out, JsonWriter::Layout::Canonical);
    write(w);
    return out;
}

} // namespace

QByteArray canonical_json(const Variable& v)
{
    return canonical_text([&](JsonWriter& w) { write_fields<Variable>(w, v, VARIABLE_FIELDS); });
}

QByteArray canonical_json(const LadderRung& r)
{
    return canonical_text([&](JsonWriter& w) { write_canonical_rung(w, r); });
}

QByteArray canonical_json(const STBlock& b)
{
    return canonical_text([&](JsonWriter& w) { write_fields<STBlock>(w, b, ST_BLOCK_FIELDS); });
}

QByteArray canonical_json(const LadderSubroutine& s)
{
    return canonical_text([&](JsonWriter& w) {
        w.begin_object();
        w.member(QLatin1StringView("block_type"), s.block_type);
        w.member(QLatin1StringView("comment"), s.comment);
        w.member(QLatin1StringView("enabled"), s.enabled);
        w.member(QLatin1StringView("name"), s.name);
        w.key(QLatin1StringView("rungs"));
        w.begin_array();
        for (const LadderRung& r : s.rungs)
            write_canonical_rung(w, r);
        w.end_array();
        w.end_object();
    });
}

JsonValue Project::to_dict() const
{
    JsonArray vars;
    for (const Variable& v : variables)
        vars.push_back(fields_to_json<Variable>(v, VARIABLE_FIELDS));
    JsonArray blocks;
    for (const STBlock& b : st_blocks)
        blocks.push_back(fields_to_json<STBlock>(b, ST_BLOCK_FIELDS));
    JsonArray subs;
    for (const LadderSubroutine& s : subroutines)
        subs.push_back(object_of(KEY("name"), s.name, KEY("comment"), s.comment, KEY("rungs"),
                                 rungs_to_json(s.rungs), KEY("block_type"), s.block_type,
                                 KEY("enabled"), s.enabled));
    JsonObject out = object_of(
        KEY("name"), name, KEY("fqbn"), fqbn, KEY("port"), port, KEY("scan_ms"), scan_ms,
        KEY("variables"), std::move(vars), KEY("ladder"), rungs_to_json(ladder), KEY("st_blocks"),
        std::move(blocks), KEY("subroutines"), std::move(subs), KEY("libraries"),
        texts_to_json(libraries), KEY("cpp_globals"), cpp_globals, KEY("cpp_setup"), cpp_setup,
        KEY("cpp_loop_pre"), cpp_loop_pre, KEY("arduino_source"), arduino_source,
        KEY("arduino_source_name"), arduino_source_name, KEY("embed_project"), embed_project,
        KEY("hmi"), fields_to_json<HMIConfig>(hmi, HMI_FIELDS));
    // Only when set: the file and the embedded image of a project saved before the field
    // existed stay as they were.
    if (iec_timers)
        out.append_new(KEY("iec_timers"), true);
    if (retain_interval_s != DEFAULT_RETAIN_INTERVAL_S)
        out.append_new(KEY("retain_interval_s"), retain_interval_s);
    if (modbus != ModbusConfig{})
        out.append_new(KEY("modbus"), fields_to_json<ModbusConfig>(modbus, MODBUS_FIELDS));
    return out;
}

#undef KEY

// ---- reading ----
//
// Values of an unexpected JSON type. Files come from older versions and from hand editing,
// so a scalar is converted to the field's type when its meaning is plain, and null counts
// as an absent key (the field keeps its default). Anything else is an error naming the
// field, and no project is produced; the loader never guesses:
// - text field: a string as it is; a number or a flag as its JSON text ("13", "2.5", "true").
// - flag field: true or false; a number (0 is false, anything else true); the strings
//   "true" and "false" in any case, blanks around ignored.
// - whole-number field: an integer; a real truncated toward zero; a string of decimal
//   digits with an optional sign, blanks around ignored. Out of range or not finite: error.
// - real field: any number; a string holding a decimal number, NaN, Infinity or -Infinity.
// - list field: a list (null: empty); each item of a list of records must be a map.
// - the "hmi" map: a map (null: the defaults).
// A container where a scalar belongs, or a scalar where a container belongs, is an error.
// A key given twice counts with its last value.

namespace {

const QString OBSOLETE_AUTO_COMMENT = QStringLiteral(
    "Detectado automáticamente desde la lógica; revisar clasificación, dirección/pin y "
    "comentario.");

// The reader takes two trees: the ordered value tree (from_dict) and the parser's own
// document (load, which so skips building the value tree of a whole file). These overloads
// are all it asks of either.
using DocValue = rapidjson::Value;

JsonValue::Type type_of(const JsonValue& v)
{
    return v.type();
}

JsonValue::Type type_of(const DocValue& v)
{
    switch (v.GetType()) {
    case rapidjson::kNullType:
        return JsonValue::Type::Null;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
        return JsonValue::Type::Bool;
    case rapidjson::kNumberType:
        return v.IsDouble() ? JsonValue::Type::Real : JsonValue::Type::Int;
    case rapidjson::kStringType:
        return JsonValue::Type::String;
    case rapidjson::kArrayType:
        return JsonValue::Type::Array;
    case rapidjson::kObjectType:
        return JsonValue::Type::Object;
    }
    return JsonValue::Type::Null;
}

bool flag_of(const JsonValue& v)
{
    return v.as_bool();
}
bool flag_of(const DocValue& v)
{
    return v.GetBool();
}
std::int64_t int_of(const JsonValue& v)
{
    return v.as_int();
}
std::int64_t int_of(const DocValue& v)
{
    return v.GetInt64();
}
double real_of(const JsonValue& v)
{
    return v.as_real();
}
double real_of(const DocValue& v)
{
    return v.GetDouble();
}
QString text_of(const JsonValue& v)
{
    return v.as_string();
}
QString text_of(const DocValue& v)
{
    return QString::fromUtf8(v.GetString(), static_cast<qsizetype>(v.GetStringLength()));
}

// A text into a field. Most texts of a file equal the field's default ("BOOL", "M", ""):
// the default is then kept as it is, without a string of its own.
void set_text(QString& field, const JsonValue& v)
{
    field = v.as_string();
}
void set_text(QString& field, const DocValue& v)
{
    const char* s = v.GetString();
    const qsizetype n = static_cast<qsizetype>(v.GetStringLength());
    if (n == field.size()) {
        const QChar* f = field.constData();
        qsizetype i = 0;
        while (i < n && static_cast<unsigned char>(s[i]) < 0x80 &&
               f[i].unicode() == static_cast<unsigned char>(s[i]))
            ++i;
        if (i == n)
            return;
    }
    field = QString::fromUtf8(s, n);
}

int member_count(const JsonValue& v)
{
    return v.as_object().size();
}
int member_count(const DocValue& v)
{
    return static_cast<int>(v.MemberCount());
}
bool key_is(const JsonValue& v, int i, std::string_view key)
{
    return v.as_object().key_at(i) ==
           QLatin1StringView(key.data(), static_cast<qsizetype>(key.size()));
}
bool key_is(const DocValue& v, int i, std::string_view key)
{
    const DocValue& name = (v.MemberBegin() + i)->name;
    std::string_view text(name.GetString(), name.GetStringLength());
    // Keys read as the value tree reads them: its UTF-8 decoding drops a byte-order mark at
    // the start of a text, so "\uFEFFname" is the key "name" there.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text == key;
}
const JsonValue& member_at(const JsonValue& v, int i)
{
    return v.as_object().value_at(i);
}
const DocValue& member_at(const DocValue& v, int i)
{
    return (v.MemberBegin() + i)->value;
}

size_t item_count(const JsonValue& v)
{
    return v.as_array().size();
}
size_t item_count(const DocValue& v)
{
    return v.Size();
}
const JsonValue& item_at(const JsonValue& v, size_t i)
{
    return v.as_array()[i];
}
const DocValue& item_at(const DocValue& v, size_t i)
{
    return v[static_cast<rapidjson::SizeType>(i)];
}

// The document's value as an ordered value; a repeated key keeps its first position and
// takes its last value, as parse_json has it.
JsonValue tree_of(const DocValue& v)
{
    switch (type_of(v)) {
    case JsonValue::Type::Null:
        return JsonValue();
    case JsonValue::Type::Bool:
        return JsonValue(v.GetBool());
    case JsonValue::Type::Int:
        return JsonValue(v.GetInt64());
    case JsonValue::Type::Real:
        return JsonValue(v.GetDouble());
    case JsonValue::Type::String:
        return JsonValue(text_of(v));
    case JsonValue::Type::Array: {
        JsonArray out;
        out.reserve(v.Size());
        for (const DocValue& item : v.GetArray())
            out.push_back(tree_of(item));
        return out;
    }
    case JsonValue::Type::Object: {
        JsonObject out;
        for (const auto& m : v.GetObject()) {
            QString key = text_of(m.name);
            if (JsonValue* old = out.find(key))
                *old = tree_of(m.value);
            else
                out.append_new(key, tree_of(m.value));
        }
        return out;
    }
    }
    return JsonValue();
}

BranchRecord branch_of(const JsonValue& v)
{
    return v.as_object();
}
BranchRecord branch_of(const DocValue& v)
{
    return std::move(tree_of(v).as_object());
}

QString type_name(JsonValue::Type type)
{
    switch (type) {
    case JsonValue::Type::Null:
        return QStringLiteral("null");
    case JsonValue::Type::Bool:
        return QStringLiteral("a flag");
    case JsonValue::Type::Int:
        return QStringLiteral("a whole number");
    case JsonValue::Type::Real:
        return QStringLiteral("a real number");
    case JsonValue::Type::String:
        return QStringLiteral("a text");
    case JsonValue::Type::Array:
        return QStringLiteral("a list");
    case JsonValue::Type::Object:
        return QStringLiteral("a map");
    }
    return {};
}

template <class V>
[[noreturn]] void bad(const QString& where, const QString& expected, const V& found)
{
    QString shown = type_name(type_of(found));
    if (type_of(found) == JsonValue::Type::String)
        shown += QStringLiteral(" \"%1\"").arg(text_of(found).left(40));
    throw ProjectFileError(
        QStringLiteral("%1: expected %2, found %3")
            .arg(where.isEmpty() ? QStringLiteral("file") : where, expected, shown));
}

// Where a value sits in the file ("ladder[2].elements[1]"): a chain of links on the stack,
// put into words only for an error message.
struct Where
{
    const Where* parent = nullptr;
    const char* key = nullptr; // a member of the parent
    size_t index = 0;          // otherwise an item of the parent list

    Where member(const char* k) const { return {this, k, 0}; }
    Where item(size_t i) const { return {this, nullptr, i}; }

    QString text() const
    {
        if (!parent)
            return {};
        const QString above = parent->text();
        if (key)
            return above.isEmpty() ? QString::fromLatin1(key)
                                   : above + QLatin1Char('.') + QString::fromLatin1(key);
        return QStringLiteral("%1[%2]").arg(above).arg(index);
    }
};

template <class V>
[[noreturn]] void bad(const Where& where, const QString& expected, const V& found)
{
    bad(where.text(), expected, found);
}

// A list of a file: none when absent or null.
template <class V> struct List
{
    const V* list = nullptr;

    size_t size() const { return list ? item_count(*list) : 0; }
    const V& operator[](size_t i) const { return item_at(*list, i); }
};

// Reads the members of one map into typed fields, each key optional.
template <class V> class MapReader
{
public:
    MapReader(const V& value, const Where& where) : where_(where)
    {
        if (type_of(value) != JsonValue::Type::Object)
            bad(where_, QStringLiteral("a map"), value);
        map_ = &value;
    }

    // Null when absent or null; the last one of a repeated key.
    const V* get(std::string_view key) const
    {
        for (int i = member_count(*map_); i-- > 0;)
            if (key_is(*map_, i, key))
                return present(member_at(*map_, i));
        return nullptr;
    }

    Where at(const char* key) const { return where_.member(key); }

    // One field, converted by its type as described above.
    template <class T> void read(const char* key, T& field) const
    {
        if (const V* v = get(key))
            convert(*v, at(key), field);
    }

    // Every field of the table that the map holds, in the table's order.
    template <class Record>
    void read_fields(Record& record, std::span<const Field<Record>> fields) const
    {
        // One pass over the members: a file written here has them in the table's order, so
        // the field after the last one found is tried first.
        constexpr size_t MAX_FIELDS = 32;
        Q_ASSERT(fields.size() <= MAX_FIELDS);
        const V* found[MAX_FIELDS] = {};
        size_t next = 0;
        const int n = member_count(*map_);
        for (int i = 0; i < n; ++i)
            for (size_t k = 0; k < fields.size(); ++k) {
                const size_t f = (next + k) % fields.size();
                if (key_is(*map_, i, fields[f].key)) {
                    found[f] = &member_at(*map_, i);
                    next = f + 1;
                    break;
                }
            }
        for (size_t f = 0; f < fields.size(); ++f)
            if (const V* v = found[f] ? present(*found[f]) : nullptr)
                std::visit(
                    [&](auto member) { convert(*v, at(fields[f].key.data()), record.*member); },
                    fields[f].member);
    }

    List<V> list(const char* key) const
    {
        const V* v = get(key);
        if (v && type_of(*v) != JsonValue::Type::Array)
            bad(at(key), QStringLiteral("a list"), *v);
        return {v};
    }

    static QString to_text(const V& v, const Where& where)
    {
        switch (type_of(v)) {
        case JsonValue::Type::String:
            return text_of(v);
        case JsonValue::Type::Int:
            return QString::number(int_of(v));
        case JsonValue::Type::Real:
            return QString::fromLatin1(format_json_real(real_of(v)));
        case JsonValue::Type::Bool:
            return flag_of(v) ? QStringLiteral("true") : QStringLiteral("false");
        default:
            bad(where, QStringLiteral("a text"), v);
        }
    }

private:
    static const V* present(const V& v)
    {
        return type_of(v) == JsonValue::Type::Null ? nullptr : &v;
    }

    static void convert(const V& v, const Where& where, QString& field)
    {
        if (type_of(v) == JsonValue::Type::String)
            set_text(field, v);
        else
            field = to_text(v, where);
    }

    static void convert(const V& v, const Where& where, bool& field)
    {
        const JsonValue::Type t = type_of(v);
        if (t == JsonValue::Type::Bool) {
            field = flag_of(v);
        } else if (t == JsonValue::Type::Int) {
            field = int_of(v) != 0;
        } else if (t == JsonValue::Type::Real) {
            field = real_of(v) != 0.0;
        } else if (t == JsonValue::Type::String &&
                   text_of(v).trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
            field = true;
        } else if (t == JsonValue::Type::String &&
                   text_of(v).trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
            field = false;
        } else {
            bad(where, QStringLiteral("a flag"), v);
        }
    }

    static void convert(const V& v, const Where& where, int& field)
    {
        constexpr double LO = std::numeric_limits<int>::min();
        constexpr double HI = std::numeric_limits<int>::max();
        double d = std::nan("");
        const JsonValue::Type t = type_of(v);
        if (t == JsonValue::Type::Int) {
            d = static_cast<double>(int_of(v));
        } else if (t == JsonValue::Type::Real) {
            d = std::trunc(real_of(v));
        } else if (t == JsonValue::Type::String) {
            bool ok = false;
            const qlonglong n = text_of(v).trimmed().toLongLong(&ok, 10);
            if (ok)
                d = static_cast<double>(n);
        }
        if (std::isnan(d) || d < LO || d > HI)
            bad(where, QStringLiteral("a whole number"), v);
        field = static_cast<int>(d);
    }

    static void convert(const V& v, const Where& where, double& field)
    {
        const JsonValue::Type t = type_of(v);
        if (t == JsonValue::Type::Int) {
            field = static_cast<double>(int_of(v));
            return;
        }
        if (t == JsonValue::Type::Real) {
            field = real_of(v);
            return;
        }
        if (t == JsonValue::Type::String) {
            const QString s = text_of(v).trimmed();
            if (s == QLatin1String("NaN")) {
                field = std::numeric_limits<double>::quiet_NaN();
                return;
            }
            if (s == QLatin1String("Infinity") || s == QLatin1String("-Infinity")) {
                field = s.startsWith(QLatin1Char('-')) ? -std::numeric_limits<double>::infinity()
                                                       : std::numeric_limits<double>::infinity();
                return;
            }
            bool ok = false;
            const double d = s.toDouble(&ok);
            if (ok && std::isfinite(d)) {
                field = d;
                return;
            }
        }
        bad(where, QStringLiteral("a real number"), v);
    }

    const V* map_ = nullptr;
    const Where& where_;
};

template <class V> Variable read_variable(const V& value, const Where& where)
{
    const MapReader<V> m(value, where);
    Variable v;
    v.name = QStringLiteral("x");
    m.read_fields(v, std::span<const Field<Variable>>(VARIABLE_FIELDS));
    // Older synchronisers wrote this comment on every tag they created; it is noise now.
    if (v.auto_created && v.comment.trimmed() == OBSOLETE_AUTO_COMMENT)
        v.comment.clear();
    return v;
}

template <class V> LadderElement read_element(const V& value, const Where& where)
{
    const MapReader<V> m(value, where);
    LadderElement e;
    e.kind = QStringLiteral("CONTACT");
    m.read_fields(e, std::span<const Field<LadderElement>>(ELEMENT_FIELDS));
    return e;
}

template <class V> LadderRung read_rung(const V& value, const Where& where)
{
    const MapReader<V> m(value, where);
    LadderRung r;
    r.name = QStringLiteral("Network");
    m.read("name", r.name);
    m.read("comment", r.comment);
    const List<V> elements = m.list("elements");
    r.elements.reserve(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        const Where at = m.at("elements");
        r.elements.push_back(read_element(elements[i], at.item(i)));
    }
    m.read("title", r.title);
    const List<V> branches = m.list("branches");
    for (size_t i = 0; i < branches.size(); ++i) {
        if (type_of(branches[i]) != JsonValue::Type::Object)
            bad(m.at("branches").item(i), QStringLiteral("a map"), branches[i]);
        r.branches.push_back(branch_of(branches[i]));
    }
    return r;
}

template <class V> std::vector<LadderRung> read_rungs(const List<V>& list, const Where& where)
{
    std::vector<LadderRung> out;
    out.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        out.push_back(read_rung(list[i], where.item(i)));
    return out;
}

template <class V> Project read_project(const V& data)
{
    const Where file;
    const MapReader<V> m(data, file);
    Project p;

    // Link settings: absent, null and {} all give the defaults.
    if (const V* h = m.get("hmi")) {
        const Where at = file.member("hmi");
        const MapReader<V> hm(*h, at);
        hm.read_fields(p.hmi, std::span<const Field<HMIConfig>>(HMI_FIELDS));
    }

    const List<V> vars = m.list("variables");
    p.variables.reserve(vars.size());
    for (size_t i = 0; i < vars.size(); ++i) {
        const Where at = file.member("variables");
        p.variables.push_back(read_variable(vars[i], at.item(i)));
    }

    p.ladder = read_rungs(m.list("ladder"), file.member("ladder"));

    const List<V> blocks = m.list("st_blocks");
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Where list = file.member("st_blocks");
        const Where at = list.item(i);
        const MapReader<V> bm(blocks[i], at);
        STBlock b;
        b.name = QStringLiteral("FC");
        bm.read_fields(b, std::span<const Field<STBlock>>(ST_BLOCK_FIELDS));
        p.st_blocks.push_back(std::move(b));
    }

    const List<V> subs = m.list("subroutines");
    for (size_t i = 0; i < subs.size(); ++i) {
        const Where list = file.member("subroutines");
        const Where at = list.item(i);
        const MapReader<V> sm(subs[i], at);
        LadderSubroutine s;
        sm.read("name", s.name);
        sm.read("comment", s.comment);
        s.rungs = read_rungs(sm.list("rungs"), sm.at("rungs"));
        sm.read("block_type", s.block_type);
        sm.read("enabled", s.enabled);
        p.subroutines.push_back(std::move(s));
    }

    m.read("name", p.name);
    m.read("fqbn", p.fqbn);
    m.read("port", p.port);
    m.read("scan_ms", p.scan_ms);
    // OB1 always has a network to edit.
    if (p.ladder.empty()) {
        LadderRung first;
        first.name = QStringLiteral("Network 1");
        p.ladder.push_back(first);
    }
    const List<V> libs = m.list("libraries");
    for (size_t i = 0; i < libs.size(); ++i) {
        const Where list = file.member("libraries");
        p.libraries << MapReader<V>::to_text(libs[i], list.item(i));
    }
    m.read("cpp_globals", p.cpp_globals);
    m.read("cpp_setup", p.cpp_setup);
    m.read("cpp_loop_pre", p.cpp_loop_pre);
    m.read("arduino_source", p.arduino_source);
    m.read("arduino_source_name", p.arduino_source_name);
    m.read("embed_project", p.embed_project);
    m.read("iec_timers", p.iec_timers); // absent in older files: their timers stay as they were
    m.read("retain_interval_s", p.retain_interval_s);
    // Absent, null and {} all give the defaults (no Modbus).
    if (const V* mb = m.get("modbus")) {
        const Where at = file.member("modbus");
        const MapReader<V> mm(*mb, at);
        mm.read_fields(p.modbus, std::span<const Field<ModbusConfig>>(MODBUS_FIELDS));
    }
    return p;
}

} // namespace

Project Project::from_dict(const JsonValue& data)
{
    return read_project(data);
}

namespace {

// Temporary files of a save are "<file>.<pid>-<n>.saving" beside the file: a save killed
// half-way leaves one behind, and the next save removes those whose process is gone.
const QLatin1String SAVING_SUFFIX(".saving");

bool process_alive(qint64 pid)
{
#ifdef Q_OS_UNIX
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#else
    Q_UNUSED(pid);
    return true; // no cheap check here: leave the file
#endif
}

void remove_stale_temporaries(const QFileInfo& target)
{
    const QString prefix = target.fileName() + QLatin1Char('.');
    QDir dir = target.absoluteDir();
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        if (!entry.startsWith(prefix) || !entry.endsWith(SAVING_SUFFIX))
            continue;
        const QString middle =
            entry.mid(prefix.size(), entry.size() - prefix.size() - SAVING_SUFFIX.size());
        bool ok = false;
        const qint64 pid = middle.section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
        if (ok && pid != QCoreApplication::applicationPid() && !process_alive(pid))
            dir.remove(entry);
    }
}

void sync_to_disk(QFile& file)
{
#ifdef Q_OS_UNIX
    ::fsync(file.handle());
#else
    Q_UNUSED(file);
#endif
}

void sync_directory(const QString& dir)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(dir);
#endif
}

} // namespace

void Project::save(const QString& path) const
{
    // Written beside the target, flushed to disk and renamed over it: a failure or a kill
    // half-way never leaves a truncated file or loses the previous one.
    const QByteArray bytes = to_file_bytes();
    QFileInfo target(path);
    if (target.isSymLink())
        target = QFileInfo(target.symLinkTarget());
    remove_stale_temporaries(target);

    static std::atomic<int> serial{0};
    const QString temp =
        target.absoluteFilePath() +
        QStringLiteral(".%1-%2").arg(QCoreApplication::applicationPid()).arg(serial.fetch_add(1)) +
        SAVING_SUFFIX;
    const auto fail = [&](const QString& why) {
        QFile::remove(temp);
        return ProjectFileError(QStringLiteral("cannot write the file: %1").arg(why));
    };
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw fail(file.errorString());
    if (target.exists())
        file.setPermissions(target.permissions());
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw fail(file.errorString());
    sync_to_disk(file);
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw fail(file.errorString());
    std::error_code ec;
    std::filesystem::rename(QFile::encodeName(temp).toStdString(),
                            QFile::encodeName(target.absoluteFilePath()).toStdString(), ec);
    if (ec)
        throw fail(QString::fromStdString(ec.message()));
    sync_directory(target.absolutePath());
}

Project Project::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ProjectFileError(QStringLiteral("cannot read the file: %1").arg(file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ProjectFileError(QStringLiteral("cannot read the file: %1").arg(file.errorString()));
    return from_file_bytes(bytes);
}

QByteArray Project::to_file_bytes() const
{
    return file_bytes_of(*this);
}

Project Project::from_file_bytes(const QByteArray& utf8)
{
    QByteArray text = utf8;
    rapidjson::Document data;
    try {
        parse_json_document(text, data);
    } catch (const JsonParseError& e) {
        throw ProjectFileError(e.message());
    }
    return read_project<DocValue>(data);
}

// ---- factory projects ----

namespace {

Variable tag(const char* name, const char* type, const char* area, const char* pin,
             const char* initial, const QString& comment, const char* access, const char* io_mode,
             bool inverted = false)
{
    Variable v;
    v.name = QString::fromLatin1(name);
    v.data_type = QString::fromLatin1(type);
    v.area = QString::fromLatin1(area);
    v.pin = QString::fromLatin1(pin);
    v.initial = QString::fromLatin1(initial);
    v.comment = comment;
    v.hmi_access = QString::fromLatin1(access);
    v.io_mode = QString::fromLatin1(io_mode);
    v.inverted = inverted;
    return v;
}

LadderElement element(const char* kind, const char* symbol, const char* parameter = "",
                      bool negated = false)
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.symbol = QString::fromLatin1(symbol);
    e.parameter = QString::fromLatin1(parameter);
    e.negated = negated;
    return e;
}

LadderRung rung(int n, const QString& comment, std::vector<LadderElement> elements)
{
    LadderRung r;
    r.name = QStringLiteral("Network %1").arg(n);
    r.comment = comment;
    r.elements = std::move(elements);
    return r;
}

STBlock st_block(const char* name, const QString& code, const QString& comment)
{
    STBlock b;
    b.name = QString::fromLatin1(name);
    b.code = code;
    b.comment = comment;
    return b;
}

} // namespace

Project Project::blank()
{
    Project p;
    p.iec_timers = true; // a new project
    p.name = QStringLiteral("Nuevo_Proyecto_PLC");
    p.ladder.push_back(rung(1, QString(), {}));
    p.hmi.device_name = QStringLiteral("Nuevo Proyecto PLC");
    return p;
}

Project Project::demo()
{
    Project p;
    p.iec_timers = true; // a new project
    p.name = QStringLiteral("KIVO_Arduino_PLC");
    p.variables = {
        tag("X_Start", "BOOL", "I", "2", "FALSE", QStringLiteral("Pulsador de marcha"), "RO",
            "INPUT_PULLUP", true),
        tag("X_Stop", "BOOL", "I", "3", "FALSE", QStringLiteral("Pulsador de paro"), "RO",
            "INPUT_PULLUP", true),
        tag("Y_LED", "BOOL", "Q", "13", "FALSE", QStringLiteral("Salida LED"), "RW", "OUTPUT"),
        tag("M_Run", "BOOL", "M", "", "FALSE", QStringLiteral("Memoria de marcha"), "RW", "AUTO"),
        tag("Counter", "DINT", "M", "", "0", QStringLiteral("Contador libre"), "RW", "AUTO"),
        tag("Setpoint", "INT", "M", "", "100", QStringLiteral("Setpoint HMI"), "RW", "AUTO"),
    };
    p.ladder = {
        rung(1, QStringLiteral("Marcha y paro"),
             {element("CONTACT", "X_Start"), element("CONTACT", "X_Stop", "", true),
              element("COIL", "Y_LED")}),
        rung(2, QStringLiteral("Temporizador IEC"),
             {element("CONTACT", "Y_LED"), element("TON", "T_Proceso", "1000"),
              element("COIL", "M_Run")}),
        rung(3, QStringLiteral("Llamada a bloque ST"),
             {element("CONTACT", "M_Run"), element("CALL_ST", "FC_Calculo")}),
    };
    p.st_blocks = {st_block("FC_Calculo",
                            QStringLiteral("// Structured Text IEC\n"
                                           "IF M_Run THEN\n"
                                           "    Counter := Counter + 1;\n"
                                           "END_IF;"),
                            QStringLiteral("Bloque de cálculo de ejemplo"))};
    p.hmi.device_name = QStringLiteral("KIVO Arduino PLC");
    return p;
}

Project Project::relay_demo()
{
    Project p;
    p.iec_timers = true; // a new project
    p.name = QStringLiteral("KIVO_4_Reles_Power");
    p.scan_ms = 20;
    p.variables = {
        tag("Relay1", "BOOL", "Q", "4", "FALSE", QStringLiteral("Relé 1"), "RW", "OUTPUT"),
        tag("Relay2", "BOOL", "Q", "5", "FALSE", QStringLiteral("Relé 2"), "RW", "OUTPUT"),
        tag("Relay3", "BOOL", "Q", "6", "FALSE", QStringLiteral("Relé 3"), "RW", "OUTPUT"),
        tag("Relay4", "BOOL", "Q", "7", "FALSE", QStringLiteral("Relé 4"), "RW", "OUTPUT"),
        tag("AutoRun", "BOOL", "M", "", "TRUE", QStringLiteral("Secuencias automáticas"), "RW",
            "AUTO"),
        tag("Sequence", "INT", "M", "", "1", QStringLiteral("Secuencia 1..10"), "RW", "AUTO"),
        tag("SpeedMs", "INT", "M", "", "250", QStringLiteral("Velocidad secuencia"), "RW", "AUTO"),
        tag("Step", "INT", "M", "", "0", QStringLiteral("Paso actual"), "RO", "AUTO"),
    };
    p.ladder = {rung(1, QStringLiteral("Ejecuta el secuenciador"),
                     {element("CONTACT", "AutoRun"), element("CALL_ST", "FC_Secuencias")})};
    p.st_blocks = {
        st_block("FC_Secuencias",
                 QStringLiteral("// Use CXX: para código Arduino avanzado si se necesita\n"
                                "Step := Step + 1;\n"
                                "IF Step > 15 THEN\n"
                                "    Step := 0;\n"
                                "END_IF;"),
                 QStringLiteral("Demo 4 relés"))};
    p.hmi.device_name = QStringLiteral("KIVO 4 Reles");
    return p;
}

} // namespace kivo

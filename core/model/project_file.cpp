#include "core/model/json.h"
#include "core/model/project.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <span>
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
    const char* key;
    std::variant<QString Record::*, bool Record::*, int Record::*, double Record::*> member;
};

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

// ---- writing ----

// The keys of a field table as shared strings, made once per table.
template <class Record>
const std::vector<QString>& field_keys(std::span<const Field<Record>> fields)
{
    static const std::vector<QString> keys = [fields] {
        std::vector<QString> out;
        for (const Field<Record>& f : fields)
            out.push_back(QString::fromLatin1(f.key));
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
        std::visit([&](auto member) { out.append_new(keys[i], record.*member); }, fields[i].member);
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

} // namespace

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
    return object_of(KEY("name"), name, KEY("fqbn"), fqbn, KEY("port"), port, KEY("scan_ms"),
                     scan_ms, KEY("variables"), std::move(vars), KEY("ladder"),
                     rungs_to_json(ladder), KEY("st_blocks"), std::move(blocks), KEY("subroutines"),
                     std::move(subs), KEY("libraries"), texts_to_json(libraries),
                     KEY("cpp_globals"), cpp_globals, KEY("cpp_setup"), cpp_setup,
                     KEY("cpp_loop_pre"), cpp_loop_pre, KEY("arduino_source"), arduino_source,
                     KEY("arduino_source_name"), arduino_source_name, KEY("embed_project"),
                     embed_project, KEY("hmi"), fields_to_json<HMIConfig>(hmi, HMI_FIELDS));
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

namespace {

const QString OBSOLETE_AUTO_COMMENT = QStringLiteral(
    "Detectado automáticamente desde la lógica; revisar clasificación, dirección/pin y "
    "comentario.");

QString type_name(const JsonValue& v)
{
    switch (v.type()) {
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

[[noreturn]] void bad(const QString& where, const QString& expected, const JsonValue& found)
{
    QString shown = type_name(found);
    if (found.is_string())
        shown += QStringLiteral(" \"%1\"").arg(found.as_string().left(40));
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

[[noreturn]] void bad(const Where& where, const QString& expected, const JsonValue& found)
{
    bad(where.text(), expected, found);
}

// Reads the members of one map into typed fields, each key optional.
class MapReader
{
public:
    MapReader(const JsonValue& value, const Where& where) : where_(where)
    {
        if (!value.is_object())
            bad(where_, QStringLiteral("a map"), value);
        map_ = &value.as_object();
    }

    // Null when absent or null.
    const JsonValue* get(const char* key) const
    {
        const JsonValue* v = map_->find(QLatin1StringView(key));
        return v && !v->is_null() ? v : nullptr;
    }

    Where at(const char* key) const { return where_.member(key); }

    // One field, converted by its type as described above.
    void read(const char* key, QString& field) const
    {
        if (const JsonValue* v = get(key))
            field = to_text(*v, at(key));
    }

    void read(const char* key, bool& field) const
    {
        const JsonValue* v = get(key);
        if (!v)
            return;
        if (v->is_bool()) {
            field = v->as_bool();
        } else if (v->is_number()) {
            field = v->as_number() != 0.0;
        } else if (v->is_string() && v->as_string().trimmed().compare(QLatin1String("true"),
                                                                      Qt::CaseInsensitive) == 0) {
            field = true;
        } else if (v->is_string() && v->as_string().trimmed().compare(QLatin1String("false"),
                                                                      Qt::CaseInsensitive) == 0) {
            field = false;
        } else {
            bad(at(key), QStringLiteral("a flag"), *v);
        }
    }

    void read(const char* key, int& field) const
    {
        const JsonValue* v = get(key);
        if (!v)
            return;
        constexpr double LO = std::numeric_limits<int>::min();
        constexpr double HI = std::numeric_limits<int>::max();
        double d = std::nan("");
        if (v->is_int()) {
            d = static_cast<double>(v->as_int());
        } else if (v->is_real()) {
            d = std::trunc(v->as_real());
        } else if (v->is_string()) {
            bool ok = false;
            const qlonglong n = v->as_string().trimmed().toLongLong(&ok, 10);
            if (ok)
                d = static_cast<double>(n);
        }
        if (std::isnan(d) || d < LO || d > HI)
            bad(at(key), QStringLiteral("a whole number"), *v);
        field = static_cast<int>(d);
    }

    void read(const char* key, double& field) const
    {
        const JsonValue* v = get(key);
        if (!v)
            return;
        if (v->is_number()) {
            field = v->as_number();
            return;
        }
        if (v->is_string()) {
            const QString s = v->as_string().trimmed();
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
        bad(at(key), QStringLiteral("a real number"), *v);
    }

    // Every field of the table that the map holds.
    template <class Record>
    void read_fields(Record& record, std::span<const Field<Record>> fields) const
    {
        for (const Field<Record>& f : fields)
            std::visit([&](auto member) { read(f.key, record.*member); }, f.member);
    }

    // The list under key, empty when absent or null.
    const JsonArray& list(const char* key) const
    {
        static const JsonArray none;
        const JsonValue* v = get(key);
        if (!v)
            return none;
        if (!v->is_array())
            bad(at(key), QStringLiteral("a list"), *v);
        return v->as_array();
    }

    static QString to_text(const JsonValue& v, const Where& where)
    {
        switch (v.type()) {
        case JsonValue::Type::String:
            return v.as_string();
        case JsonValue::Type::Int:
            return QString::number(v.as_int());
        case JsonValue::Type::Real:
            return QString::fromLatin1(format_json_real(v.as_real()));
        case JsonValue::Type::Bool:
            return v.as_bool() ? QStringLiteral("true") : QStringLiteral("false");
        default:
            bad(where, QStringLiteral("a text"), v);
        }
    }

private:
    const JsonObject* map_ = nullptr;
    const Where& where_;
};

Variable read_variable(const JsonValue& value, const Where& where)
{
    const MapReader m(value, where);
    Variable v;
    v.name = QStringLiteral("x");
    m.read_fields<Variable>(v, VARIABLE_FIELDS);
    // Older synchronisers wrote this comment on every tag they created; it is noise now.
    if (v.auto_created && v.comment.trimmed() == OBSOLETE_AUTO_COMMENT)
        v.comment.clear();
    return v;
}

LadderElement read_element(const JsonValue& value, const Where& where)
{
    const MapReader m(value, where);
    LadderElement e;
    e.kind = QStringLiteral("CONTACT");
    m.read_fields<LadderElement>(e, ELEMENT_FIELDS);
    return e;
}

LadderRung read_rung(const JsonValue& value, const Where& where)
{
    const MapReader m(value, where);
    LadderRung r;
    r.name = QStringLiteral("Network");
    m.read("name", r.name);
    m.read("comment", r.comment);
    const JsonArray& elements = m.list("elements");
    for (size_t i = 0; i < elements.size(); ++i) {
        const Where at = m.at("elements");
        r.elements.push_back(read_element(elements[i], at.item(i)));
    }
    m.read("title", r.title);
    const JsonArray& branches = m.list("branches");
    for (size_t i = 0; i < branches.size(); ++i) {
        if (!branches[i].is_object())
            bad(m.at("branches").item(i), QStringLiteral("a map"), branches[i]);
        r.branches.push_back(branches[i].as_object());
    }
    return r;
}

std::vector<LadderRung> read_rungs(const JsonArray& list, const Where& where)
{
    std::vector<LadderRung> out;
    for (size_t i = 0; i < list.size(); ++i)
        out.push_back(read_rung(list[i], where.item(i)));
    return out;
}

} // namespace

Project Project::from_dict(const JsonValue& data)
{
    const Where file;
    const MapReader m(data, file);
    Project p;

    // Link settings: absent, null and {} all give the defaults.
    if (const JsonValue* h = m.get("hmi")) {
        const Where at = file.member("hmi");
        const MapReader hm(*h, at);
        hm.read_fields<HMIConfig>(p.hmi, HMI_FIELDS);
    }

    const JsonArray& vars = m.list("variables");
    for (size_t i = 0; i < vars.size(); ++i) {
        const Where at = file.member("variables");
        p.variables.push_back(read_variable(vars[i], at.item(i)));
    }

    p.ladder = read_rungs(m.list("ladder"), file.member("ladder"));

    const JsonArray& blocks = m.list("st_blocks");
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Where list = file.member("st_blocks");
        const Where at = list.item(i);
        const MapReader bm(blocks[i], at);
        STBlock b;
        b.name = QStringLiteral("FC");
        bm.read_fields<STBlock>(b, ST_BLOCK_FIELDS);
        p.st_blocks.push_back(std::move(b));
    }

    const JsonArray& subs = m.list("subroutines");
    for (size_t i = 0; i < subs.size(); ++i) {
        const Where list = file.member("subroutines");
        const Where at = list.item(i);
        const MapReader sm(subs[i], at);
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
    const JsonArray& libs = m.list("libraries");
    for (size_t i = 0; i < libs.size(); ++i) {
        const Where list = file.member("libraries");
        p.libraries << MapReader::to_text(libs[i], list.item(i));
    }
    m.read("cpp_globals", p.cpp_globals);
    m.read("cpp_setup", p.cpp_setup);
    m.read("cpp_loop_pre", p.cpp_loop_pre);
    m.read("arduino_source", p.arduino_source);
    m.read("arduino_source_name", p.arduino_source_name);
    m.read("embed_project", p.embed_project);
    return p;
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
    const QByteArray bytes = write_json_pretty(to_dict());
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
    JsonValue data;
    try {
        data = parse_json(bytes);
    } catch (const JsonParseError& e) {
        throw ProjectFileError(e.message());
    }
    return from_dict(data);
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
    p.name = QStringLiteral("Nuevo_Proyecto_PLC");
    p.ladder.push_back(rung(1, QString(), {}));
    p.hmi.device_name = QStringLiteral("Nuevo Proyecto PLC");
    return p;
}

Project Project::demo()
{
    Project p;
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

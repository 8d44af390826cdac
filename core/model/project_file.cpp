#include "core/model/json.h"
#include "core/model/project.h"

#include <QFile>
#include <QSaveFile>

#include <cmath>
#include <limits>

namespace kivo {

// ---- writing ----

namespace {

JsonValue texts_to_json(const QStringList& list)
{
    JsonArray out;
    for (const QString& s : list)
        out.emplace_back(s);
    return out;
}

JsonValue variable_to_json(const Variable& v)
{
    return JsonObject{{"name", v.name},
                      {"data_type", v.data_type},
                      {"area", v.area},
                      {"pin", v.pin},
                      {"initial", v.initial},
                      {"comment", v.comment},
                      {"hmi_access", v.hmi_access},
                      {"io_mode", v.io_mode},
                      {"inverted", v.inverted},
                      {"address", v.address},
                      {"alias_of", v.alias_of},
                      {"source", v.source},
                      {"analog_raw_min", v.analog_raw_min},
                      {"analog_raw_max", v.analog_raw_max},
                      {"analog_eng_min", v.analog_eng_min},
                      {"analog_eng_max", v.analog_eng_max},
                      {"analog_auto_scale", v.analog_auto_scale},
                      {"auto_created", v.auto_created},
                      {"logic_usage", v.logic_usage}};
}

JsonValue element_to_json(const LadderElement& e)
{
    return JsonObject{{"kind", e.kind},
                      {"symbol", e.symbol},
                      {"parameter", e.parameter},
                      {"negated", e.negated},
                      {"parameter2", e.parameter2},
                      {"parameter3", e.parameter3},
                      {"parameter4", e.parameter4},
                      {"parameter5", e.parameter5},
                      {"comment", e.comment},
                      {"column", e.column},
                      {"lane", e.lane},
                      {"branch_id", e.branch_id}};
}

JsonValue rung_to_json(const LadderRung& r)
{
    JsonArray elements;
    for (const LadderElement& e : r.elements)
        elements.push_back(element_to_json(e));
    JsonArray branches(r.branches.begin(), r.branches.end());
    return JsonObject{{"name", r.name},
                      {"comment", r.comment},
                      {"elements", std::move(elements)},
                      {"title", r.title},
                      {"branches", std::move(branches)}};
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
        vars.push_back(variable_to_json(v));
    JsonArray blocks;
    for (const STBlock& b : st_blocks)
        blocks.push_back(JsonObject{{"name", b.name},
                                    {"code", b.code},
                                    {"comment", b.comment},
                                    {"block_type", b.block_type},
                                    {"enabled", b.enabled}});
    JsonArray subs;
    for (const LadderSubroutine& s : subroutines)
        subs.push_back(JsonObject{{"name", s.name},
                                  {"comment", s.comment},
                                  {"rungs", rungs_to_json(s.rungs)},
                                  {"block_type", s.block_type},
                                  {"enabled", s.enabled}});
    const JsonObject link{{"enabled", hmi.enabled},
                          {"baud", hmi.baud},
                          {"device_name", hmi.device_name},
                          {"protocol_version", hmi.protocol_version},
                          {"auto_publish", hmi.auto_publish}};
    return JsonObject{{"name", name},
                      {"fqbn", fqbn},
                      {"port", port},
                      {"scan_ms", scan_ms},
                      {"variables", std::move(vars)},
                      {"ladder", rungs_to_json(ladder)},
                      {"st_blocks", std::move(blocks)},
                      {"subroutines", std::move(subs)},
                      {"libraries", texts_to_json(libraries)},
                      {"cpp_globals", cpp_globals},
                      {"cpp_setup", cpp_setup},
                      {"cpp_loop_pre", cpp_loop_pre},
                      {"arduino_source", arduino_source},
                      {"arduino_source_name", arduino_source_name},
                      {"embed_project", embed_project},
                      {"hmi", link}};
}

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

// Reads the members of one map into typed fields, each key optional.
class MapReader
{
public:
    MapReader(const JsonValue& value, QString where) : where_(std::move(where))
    {
        if (!value.is_object())
            bad(where_, QStringLiteral("a map"), value);
        map_ = &value.as_object();
    }

    // Null when absent or null.
    const JsonValue* get(const char* key) const
    {
        const JsonValue* v = map_->find(QString::fromLatin1(key));
        return v && !v->is_null() ? v : nullptr;
    }

    QString at(const char* key) const
    {
        return where_.isEmpty() ? QString::fromLatin1(key)
                                : where_ + QLatin1Char('.') + QString::fromLatin1(key);
    }

    void text(const char* key, QString& field) const
    {
        if (const JsonValue* v = get(key))
            field = to_text(*v, at(key));
    }

    void flag(const char* key, bool& field) const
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

    void whole(const char* key, int& field) const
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

    void real(const char* key, double& field) const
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

    static QString to_text(const JsonValue& v, const QString& where)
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
    QString where_;
};

QString item(const QString& list_where, size_t i)
{
    return QStringLiteral("%1[%2]").arg(list_where).arg(i);
}

Variable read_variable(const JsonValue& value, const QString& where)
{
    const MapReader m(value, where);
    Variable v;
    v.name = QStringLiteral("x");
    m.text("name", v.name);
    m.text("data_type", v.data_type);
    m.text("area", v.area);
    m.text("pin", v.pin);
    m.text("initial", v.initial);
    m.text("comment", v.comment);
    m.text("hmi_access", v.hmi_access);
    m.text("io_mode", v.io_mode);
    m.flag("inverted", v.inverted);
    m.text("address", v.address);
    m.text("alias_of", v.alias_of);
    m.text("source", v.source);
    m.real("analog_raw_min", v.analog_raw_min);
    m.real("analog_raw_max", v.analog_raw_max);
    m.real("analog_eng_min", v.analog_eng_min);
    m.real("analog_eng_max", v.analog_eng_max);
    m.flag("analog_auto_scale", v.analog_auto_scale);
    m.flag("auto_created", v.auto_created);
    m.text("logic_usage", v.logic_usage);
    // Older synchronisers wrote this comment on every tag they created; it is noise now.
    if (v.auto_created && v.comment.trimmed() == OBSOLETE_AUTO_COMMENT)
        v.comment.clear();
    return v;
}

LadderElement read_element(const JsonValue& value, const QString& where)
{
    const MapReader m(value, where);
    LadderElement e;
    e.kind = QStringLiteral("CONTACT");
    m.text("kind", e.kind);
    m.text("symbol", e.symbol);
    m.text("parameter", e.parameter);
    m.flag("negated", e.negated);
    m.text("parameter2", e.parameter2);
    m.text("parameter3", e.parameter3);
    m.text("parameter4", e.parameter4);
    m.text("parameter5", e.parameter5);
    m.text("comment", e.comment);
    m.whole("column", e.column);
    m.whole("lane", e.lane);
    m.text("branch_id", e.branch_id);
    return e;
}

LadderRung read_rung(const JsonValue& value, const QString& where)
{
    const MapReader m(value, where);
    LadderRung r;
    r.name = QStringLiteral("Network");
    m.text("name", r.name);
    m.text("comment", r.comment);
    const JsonArray& elements = m.list("elements");
    for (size_t i = 0; i < elements.size(); ++i)
        r.elements.push_back(read_element(elements[i], item(m.at("elements"), i)));
    m.text("title", r.title);
    const JsonArray& branches = m.list("branches");
    for (size_t i = 0; i < branches.size(); ++i) {
        if (!branches[i].is_object())
            bad(item(m.at("branches"), i), QStringLiteral("a map"), branches[i]);
        r.branches.push_back(branches[i].as_object());
    }
    return r;
}

std::vector<LadderRung> read_rungs(const JsonArray& list, const QString& where)
{
    std::vector<LadderRung> out;
    for (size_t i = 0; i < list.size(); ++i)
        out.push_back(read_rung(list[i], item(where, i)));
    return out;
}

} // namespace

Project Project::from_dict(const JsonValue& data)
{
    const MapReader m(data, QString());
    Project p;

    // Link settings: absent, null and {} all give the defaults.
    if (const JsonValue* h = m.get("hmi")) {
        const MapReader hm(*h, QStringLiteral("hmi"));
        hm.flag("enabled", p.hmi.enabled);
        hm.whole("baud", p.hmi.baud);
        hm.text("device_name", p.hmi.device_name);
        hm.text("protocol_version", p.hmi.protocol_version);
        hm.flag("auto_publish", p.hmi.auto_publish);
    }

    const JsonArray& vars = m.list("variables");
    for (size_t i = 0; i < vars.size(); ++i)
        p.variables.push_back(read_variable(vars[i], item(QStringLiteral("variables"), i)));

    p.ladder = read_rungs(m.list("ladder"), QStringLiteral("ladder"));

    const JsonArray& blocks = m.list("st_blocks");
    for (size_t i = 0; i < blocks.size(); ++i) {
        const MapReader bm(blocks[i], item(QStringLiteral("st_blocks"), i));
        STBlock b;
        b.name = QStringLiteral("FC");
        bm.text("name", b.name);
        bm.text("code", b.code);
        bm.text("comment", b.comment);
        bm.text("block_type", b.block_type);
        bm.flag("enabled", b.enabled);
        p.st_blocks.push_back(std::move(b));
    }

    const JsonArray& subs = m.list("subroutines");
    for (size_t i = 0; i < subs.size(); ++i) {
        const MapReader sm(subs[i], item(QStringLiteral("subroutines"), i));
        LadderSubroutine s;
        sm.text("name", s.name);
        sm.text("comment", s.comment);
        s.rungs = read_rungs(sm.list("rungs"), sm.at("rungs"));
        sm.text("block_type", s.block_type);
        sm.flag("enabled", s.enabled);
        p.subroutines.push_back(std::move(s));
    }

    m.text("name", p.name);
    m.text("fqbn", p.fqbn);
    m.text("port", p.port);
    m.whole("scan_ms", p.scan_ms);
    // OB1 always has a network to edit.
    if (p.ladder.empty()) {
        LadderRung first;
        first.name = QStringLiteral("Network 1");
        p.ladder.push_back(first);
    }
    const JsonArray& libs = m.list("libraries");
    for (size_t i = 0; i < libs.size(); ++i)
        p.libraries << MapReader::to_text(libs[i], item(QStringLiteral("libraries"), i));
    m.text("cpp_globals", p.cpp_globals);
    m.text("cpp_setup", p.cpp_setup);
    m.text("cpp_loop_pre", p.cpp_loop_pre);
    m.text("arduino_source", p.arduino_source);
    m.text("arduino_source_name", p.arduino_source_name);
    m.flag("embed_project", p.embed_project);
    return p;
}

void Project::save(const QString& path) const
{
    // Written beside the target and renamed over it: a failure half-way never leaves a
    // truncated file or loses the previous one.
    const QByteArray bytes = write_json_pretty(to_dict());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ProjectFileError(QStringLiteral("cannot write the file: %1").arg(file.errorString()));
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        throw ProjectFileError(QStringLiteral("cannot write the file: %1").arg(why));
    }
    if (!file.commit())
        throw ProjectFileError(QStringLiteral("cannot write the file: %1").arg(file.errorString()));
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

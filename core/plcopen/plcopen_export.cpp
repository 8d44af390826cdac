#include "core/plcopen/plcopen_export.h"

#include "core/ladder/ladder_grid.h"
#include "core/model/instruction_set.h"
#include "core/plcopen/plcopen_common.h"
#include "core/version.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamWriter>

#include <algorithm>
#include <map>

namespace kivo {

using namespace plcopen;

namespace {

// Grid of the drawing other editors show: one column of elements every COL_DX, one lane
// every LANE_DY, rungs stacked from the top.
constexpr int RAIL_X = 20;
constexpr int COL_X0 = 80;
constexpr int COL_DX = 120;
constexpr int LANE_DY = 70;
constexpr int RUNG_GAP = 90;

// Where the power of a rung comes from: outputs of earlier objects (several mean a wired OR).
struct Source
{
    qint64 id = 0;
    QString formal; // output pin of a block or a rail; empty for contacts and coils
    bool operator==(const Source&) const = default;
};
using Power = std::vector<Source>;

Power merged(Power a, const Power& b)
{
    for (const Source& s : b)
        if (std::find(a.begin(), a.end(), s) == a.end())
            a.push_back(s);
    return a;
}

bool is_whole_number(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]+$"));
    return re.match(text).hasMatch();
}

QString elementary_type(const QString& data_type)
{
    static const QStringList known = {"BOOL", "BYTE",  "WORD", "INT",
                                      "DINT", "DWORD", "REAL", "LREAL"};
    const QString t = data_type.trimmed().toUpper();
    return known.contains(t) ? t : QStringLiteral("DINT");
}

QString pou_type(const QString& block_type)
{
    const QString t = block_type.trimmed().toUpper();
    if (t == QLatin1String("FB"))
        return QStringLiteral("functionBlock");
    if (t == QLatin1String("OB"))
        return QStringLiteral("program");
    return QStringLiteral("function");
}

QString flag(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// An operand as the file writes it: trimmed, without our ignored leading "@", the kind's
// default when empty.
QString operand(const LadderElement& e, const QString& text, OperandField field)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('@')))
        t = t.mid(1).trimmed();
    if (t.isEmpty())
        t = InstructionSet::translation_default(e.kind, field);
    return t.isEmpty() ? QStringLiteral("0") : t;
}

class Exporter
{
public:
    Exporter(const Project& project, QByteArray& out) : project_(project), w_(&out) {}
    QStringList run(const QDateTime& created);

private:
    struct Input
    {
        QString formal;
        Power power;        // wired from these sources, or
        QString expression; // from a variable or literal in an inVariable
    };

    qint64 new_id() { return next_id_++; }
    void position(int x, int y, const QString& tag = QStringLiteral("position"));
    void connection_in(const Power& power, int rel_x = 0, int rel_y = 15);
    void connection_out(int rel_x, int rel_y);
    void documentation(const QString& text, const QString& tag = QStringLiteral("documentation"));
    void kivo_data(const QString& data_name, const QString& element,
                   const std::vector<std::pair<QString, QString>>& attributes);

    void write_header(const QDateTime& created);
    void write_variable(const Variable& v, QSet<QString>& used_addresses, int& spare_bit,
                        int& spare_word_in, int& spare_word_out);
    void write_ld_pou(const QString& name, const QString& type, const QString& block_type,
                      bool enabled, const QString& comment, const std::vector<LadderRung>& rungs,
                      int rung_base);
    void write_rung(const LadderRung& rung, int index, int rung_number, int& y);
    Power write_element(const LadderElement& e, const Power& in, int x, int y, int rung_number);
    Power write_block(const QString& type, const QString& instance, const std::vector<Input>& in,
                      const QStringList& outputs, const QString& power_out,
                      const std::vector<std::pair<QString, QString>>& destinations, int x, int y,
                      const QString& comment);
    void write_contact_like(const QString& tag, qint64 id, const Power& in, const QString& variable,
                            bool negated, const QString& storage, int x, int y,
                            const QString& comment, const QString& kind_hint = {});

    const Project& project_;
    QXmlStreamWriter w_;
    qint64 next_id_ = 1;
    QStringList notes_;
    // Instances of the POU being written: name -> type, in order of first use.
    std::vector<std::pair<QString, QString>> instances_;
};

void Exporter::position(int x, int y, const QString& tag)
{
    w_.writeEmptyElement(tag);
    w_.writeAttribute(QStringLiteral("x"), QString::number(x));
    w_.writeAttribute(QStringLiteral("y"), QString::number(y));
}

void Exporter::connection_in(const Power& power, int rel_x, int rel_y)
{
    w_.writeStartElement(QStringLiteral("connectionPointIn"));
    position(rel_x, rel_y, QStringLiteral("relPosition"));
    for (const Source& s : power) {
        w_.writeEmptyElement(QStringLiteral("connection"));
        w_.writeAttribute(QStringLiteral("refLocalId"), QString::number(s.id));
        if (!s.formal.isEmpty())
            w_.writeAttribute(QStringLiteral("formalParameter"), s.formal);
    }
    w_.writeEndElement();
}

void Exporter::connection_out(int rel_x, int rel_y)
{
    w_.writeStartElement(QStringLiteral("connectionPointOut"));
    position(rel_x, rel_y, QStringLiteral("relPosition"));
    w_.writeEndElement();
}

void Exporter::documentation(const QString& text, const QString& tag)
{
    w_.writeStartElement(tag);
    w_.writeTextElement(XHTML_NS, QStringLiteral("p"), text);
    w_.writeEndElement();
}

void Exporter::kivo_data(const QString& data_name, const QString& element,
                         const std::vector<std::pair<QString, QString>>& attributes)
{
    w_.writeStartElement(QStringLiteral("addData"));
    w_.writeStartElement(QStringLiteral("data"));
    w_.writeAttribute(QStringLiteral("name"), data_name);
    w_.writeAttribute(QStringLiteral("handleUnknown"), QStringLiteral("preserve"));
    w_.writeEmptyElement(KIVO_NS, element);
    for (const auto& [key, value] : attributes)
        w_.writeAttribute(key, value);
    w_.writeEndElement();
    w_.writeEndElement();
}

void Exporter::write_header(const QDateTime& created)
{
    const QString stamp = created.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    w_.writeEmptyElement(QStringLiteral("fileHeader"));
    w_.writeAttribute(QStringLiteral("companyName"), QStringLiteral("KIVO"));
    w_.writeAttribute(QStringLiteral("productName"), QStringLiteral("KIVO PLC Arduino Studio"));
    w_.writeAttribute(QStringLiteral("productVersion"), version());
    w_.writeAttribute(QStringLiteral("creationDateTime"), stamp);

    w_.writeStartElement(QStringLiteral("contentHeader"));
    w_.writeAttribute(QStringLiteral("name"), project_.name);
    w_.writeAttribute(QStringLiteral("modificationDateTime"), stamp);
    w_.writeStartElement(QStringLiteral("coordinateInfo"));
    for (const char* language : {"fbd", "ld", "sfc"}) {
        w_.writeStartElement(QLatin1String(language));
        w_.writeEmptyElement(QStringLiteral("scaling"));
        w_.writeAttribute(QStringLiteral("x"), QStringLiteral("1"));
        w_.writeAttribute(QStringLiteral("y"), QStringLiteral("1"));
        w_.writeEndElement();
    }
    w_.writeEndElement(); // coordinateInfo
    w_.writeEndElement(); // contentHeader
}

void Exporter::write_variable(const Variable& v, QSet<QString>& used, int& spare_bit,
                              int& spare_word_in, int& spare_word_out)
{
    const QString area = v.area.trimmed().toUpper();
    const QString prefix = address_prefix(area);
    QString address;
    if (!prefix.isEmpty()) {
        const QString pin = v.pin.trimmed();
        const bool word = prefix.endsWith(QLatin1Char('W'));
        QString number = pin;
        if (word && area == QLatin1String("AI") && pin.size() > 1 &&
            pin.at(0).toUpper() == QLatin1Char('A'))
            number = pin.mid(1);
        if (is_whole_number(number) && number.size() < 6) {
            const int n = number.toInt();
            address = word ? prefix + QString::number(n)
                           : QStringLiteral("%1%2.%3").arg(prefix).arg(n / 8).arg(n % 8);
        }
        if (address.isEmpty() || used.contains(address)) {
            // No numbered pin, or a pin another tag already has: a spare address keeps the
            // variable located and unique.
            do {
                if (!word) {
                    address = QStringLiteral("%1%2.%3")
                                  .arg(prefix)
                                  .arg(SPARE_ADDRESS_START + spare_bit / 8)
                                  .arg(spare_bit % 8);
                    ++spare_bit;
                } else {
                    int& counter =
                        prefix.startsWith(QLatin1String("%I")) ? spare_word_in : spare_word_out;
                    address = prefix + QString::number(SPARE_ADDRESS_START + counter++);
                }
            } while (used.contains(address));
        }
        used.insert(address);
    }

    w_.writeStartElement(QStringLiteral("variable"));
    w_.writeAttribute(QStringLiteral("name"), v.name);
    if (!address.isEmpty())
        w_.writeAttribute(QStringLiteral("address"), address);
    w_.writeStartElement(QStringLiteral("type"));
    w_.writeEmptyElement(elementary_type(v.data_type));
    w_.writeEndElement();
    if (!v.initial.trimmed().isEmpty()) {
        w_.writeStartElement(QStringLiteral("initialValue"));
        w_.writeEmptyElement(QStringLiteral("simpleValue"));
        w_.writeAttribute(QStringLiteral("value"), v.initial.trimmed());
        w_.writeEndElement();
    }
    std::vector<std::pair<QString, QString>> attributes = {
        {QStringLiteral("data_type"), v.data_type},
        {QStringLiteral("area"), v.area},
        {QStringLiteral("pin"), v.pin},
        {QStringLiteral("initial"), v.initial},
        {QStringLiteral("hmi_access"), v.hmi_access},
        {QStringLiteral("io_mode"), v.io_mode},
        {QStringLiteral("inverted"), flag(v.inverted)},
        {QStringLiteral("address"), v.address},
        {QStringLiteral("alias_of"), v.alias_of},
        {QStringLiteral("source"), v.source},
        {QStringLiteral("analog_raw_min"), QString::number(v.analog_raw_min, 'g', 17)},
        {QStringLiteral("analog_raw_max"), QString::number(v.analog_raw_max, 'g', 17)},
        {QStringLiteral("analog_eng_min"), QString::number(v.analog_eng_min, 'g', 17)},
        {QStringLiteral("analog_eng_max"), QString::number(v.analog_eng_max, 'g', 17)},
        {QStringLiteral("analog_auto_scale"), flag(v.analog_auto_scale)},
        {QStringLiteral("auto_created"), flag(v.auto_created)}};
    if (v.retentive) // only when set: exports of projects without it stay as they were
        attributes.emplace_back(QStringLiteral("retentive"), flag(true));
    kivo_data(DATA_TAG, QStringLiteral("tag"), attributes);
    if (!v.comment.isEmpty())
        documentation(v.comment);
    w_.writeEndElement();
}

void Exporter::write_contact_like(const QString& tag, qint64 id, const Power& in,
                                  const QString& variable, bool negated, const QString& storage,
                                  int x, int y, const QString& comment, const QString& kind_hint)
{
    w_.writeStartElement(tag);
    w_.writeAttribute(QStringLiteral("localId"), QString::number(id));
    w_.writeAttribute(QStringLiteral("width"), QStringLiteral("21"));
    w_.writeAttribute(QStringLiteral("height"), QStringLiteral("20"));
    w_.writeAttribute(QStringLiteral("negated"), flag(negated));
    if (!storage.isEmpty())
        w_.writeAttribute(QStringLiteral("storage"), storage);
    position(x, y);
    connection_in(in, 0, 10);
    connection_out(21, 10);
    w_.writeTextElement(QStringLiteral("variable"), variable);
    if (!kind_hint.isEmpty())
        kivo_data(DATA_ELEMENT, QStringLiteral("element"), {{QStringLiteral("kind"), kind_hint}});
    if (!comment.isEmpty())
        documentation(comment);
    w_.writeEndElement();
}

Power Exporter::write_block(const QString& type, const QString& instance,
                            const std::vector<Input>& inputs, const QStringList& outputs,
                            const QString& power_out,
                            const std::vector<std::pair<QString, QString>>& destinations, int x,
                            int y, const QString& comment)
{
    // Operands first, as inVariables left of the block.
    std::vector<std::pair<QString, qint64>> operand_ids;
    int row = 0;
    for (const Input& in : inputs) {
        ++row;
        if (!in.power.empty() || in.expression.isEmpty())
            continue;
        const qint64 id = new_id();
        operand_ids.emplace_back(in.formal, id);
        w_.writeStartElement(QStringLiteral("inVariable"));
        w_.writeAttribute(QStringLiteral("localId"), QString::number(id));
        w_.writeAttribute(QStringLiteral("width"), QStringLiteral("40"));
        w_.writeAttribute(QStringLiteral("height"), QStringLiteral("20"));
        position(x - 50, y + row * 20);
        connection_out(40, 10);
        w_.writeTextElement(QStringLiteral("expression"), in.expression);
        w_.writeEndElement();
    }

    const qint64 id = new_id();
    const int height =
        20 * (static_cast<int>(std::max<qsizetype>(inputs.size(), outputs.size())) + 1);
    w_.writeStartElement(QStringLiteral("block"));
    w_.writeAttribute(QStringLiteral("localId"), QString::number(id));
    w_.writeAttribute(QStringLiteral("width"), QStringLiteral("60"));
    w_.writeAttribute(QStringLiteral("height"), QString::number(height));
    w_.writeAttribute(QStringLiteral("typeName"), type);
    if (!instance.isEmpty())
        w_.writeAttribute(QStringLiteral("instanceName"), instance);
    position(x, y);
    w_.writeStartElement(QStringLiteral("inputVariables"));
    row = 0;
    for (const Input& in : inputs) {
        ++row;
        w_.writeStartElement(QStringLiteral("variable"));
        w_.writeAttribute(QStringLiteral("formalParameter"), in.formal);
        if (!in.power.empty()) {
            connection_in(in.power, 0, row * 20);
        } else {
            qint64 from = 0;
            for (const auto& [formal, oid] : operand_ids)
                if (formal == in.formal)
                    from = oid;
            connection_in({Source{from, {}}}, 0, row * 20);
        }
        w_.writeEndElement();
    }
    w_.writeEndElement();
    w_.writeEmptyElement(QStringLiteral("inOutVariables"));
    w_.writeStartElement(QStringLiteral("outputVariables"));
    row = 0;
    for (const QString& out : outputs) {
        ++row;
        w_.writeStartElement(QStringLiteral("variable"));
        w_.writeAttribute(QStringLiteral("formalParameter"), out);
        connection_out(60, row * 20);
        w_.writeEndElement();
    }
    w_.writeEndElement();
    if (!comment.isEmpty())
        documentation(comment);
    w_.writeEndElement(); // block

    row = 0;
    for (const auto& [formal, target] : destinations) {
        ++row;
        w_.writeStartElement(QStringLiteral("outVariable"));
        w_.writeAttribute(QStringLiteral("localId"), QString::number(new_id()));
        w_.writeAttribute(QStringLiteral("width"), QStringLiteral("40"));
        w_.writeAttribute(QStringLiteral("height"), QStringLiteral("20"));
        position(x + 70, y + (static_cast<int>(outputs.indexOf(formal)) + 1) * 20);
        connection_in({Source{id, formal}}, 0, 10);
        w_.writeTextElement(QStringLiteral("expression"), target);
        w_.writeEndElement();
    }
    if (power_out.isEmpty())
        return {};
    return {Source{id, power_out}};
}

Power Exporter::write_element(const LadderElement& e, const Power& in, int x, int y,
                              int rung_number)
{
    const QString kind = e.kind.trimmed().toUpper();
    auto op = [&](const QString& text, OperandField field) { return operand(e, text, field); };
    const QString sym = op(e.symbol, OperandField::Symbol);
    const QString p1 = op(e.parameter, OperandField::Parameter);
    const QString p2 = op(e.parameter2, OperandField::Parameter2);
    const QString p3 = op(e.parameter3, OperandField::Parameter3);
    const QString p4 = op(e.parameter4, OperandField::Parameter4);
    const QString p5 = op(e.parameter5, OperandField::Parameter5);
    const QString comment = e.comment;
    auto power = [&](const QString& formal) { return Input{formal, in, {}}; };
    auto value = [&](const QString& formal, const QString& text) {
        return Input{formal, {}, text};
    };

    if (kind == QLatin1String("CONTACT")) {
        const qint64 id = new_id();
        write_contact_like(QStringLiteral("contact"), id, in, sym, e.negated, {}, x, y, comment);
        return {Source{id, {}}};
    }
    if (kind == QLatin1String("PARALLEL_CONTACTS")) {
        const qint64 a = new_id();
        write_contact_like(QStringLiteral("contact"), a, in, sym, e.negated, {}, x, y, comment,
                           QStringLiteral("PARALLEL_CONTACTS"));
        const QString nc = e.parameter3.trimmed().toUpper();
        const bool b_negated =
            nc == QLatin1String("1") || nc == QLatin1String("TRUE") || nc == QLatin1String("NC");
        const qint64 b = new_id();
        write_contact_like(QStringLiteral("contact"), b, in, p1, b_negated, {}, x, y + 35, {});
        return {Source{a, {}}, Source{b, {}}};
    }
    if (InstructionSet::is_output_kind(kind)) {
        const qint64 id = new_id();
        const QString storage = kind == QLatin1String("SET")     ? QStringLiteral("set")
                                : kind == QLatin1String("RESET") ? QStringLiteral("reset")
                                                                 : QString();
        write_contact_like(QStringLiteral("coil"), id, in, sym,
                           kind == QLatin1String("COIL") && e.negated, storage, x, y, comment);
        return {Source{id, {}}};
    }
    if (InstructionSet::is_instance_kind(kind)) {
        const QString instance = e.symbol.isEmpty() ? QStringLiteral("I%1").arg(rung_number)
                                                    : InstructionSet::instance_name(e.symbol);
        if (std::none_of(instances_.begin(), instances_.end(),
                         [&](const auto& i) { return i.first == instance; }))
            instances_.emplace_back(instance, kind);
        if (kind == QLatin1String("RTO")) {
            const QString pt = is_whole_number(p1) ? QStringLiteral("T#%1ms").arg(p1) : p1;
            return write_block(kind, instance,
                               {power(QStringLiteral("IN")), value("PT", pt), value("R", p2)},
                               {QStringLiteral("Q"), QStringLiteral("ET")}, QStringLiteral("Q"), {},
                               x, y, comment);
        }
        if (InstructionSet::is_timer_kind(kind)) {
            const QString pt = is_whole_number(p1) ? QStringLiteral("T#%1ms").arg(p1) : p1;
            return write_block(kind, instance, {power(QStringLiteral("IN")), value("PT", pt)},
                               {QStringLiteral("Q"), QStringLiteral("ET")}, QStringLiteral("Q"), {},
                               x, y, comment);
        }
        if (kind == QLatin1String("CTU"))
            return write_block(kind, instance,
                               {power(QStringLiteral("CU")), value("R", p2), value("PV", p1)},
                               {QStringLiteral("Q"), QStringLiteral("CV")}, QStringLiteral("Q"), {},
                               x, y, comment);
        if (kind == QLatin1String("CTD"))
            return write_block(kind, instance,
                               {power(QStringLiteral("CD")), value("LD", p2), value("PV", p1)},
                               {QStringLiteral("Q"), QStringLiteral("CV")}, QStringLiteral("Q"), {},
                               x, y, comment);
        return write_block(kind, instance, {power(QStringLiteral("CLK"))}, {QStringLiteral("Q")},
                           QStringLiteral("Q"), {}, x, y, comment);
    }
    const QStringList en_out = {QStringLiteral("ENO"), QStringLiteral("OUT")};
    if (InstructionSet::is_comparator_kind(kind))
        // The comparison's OUT carries the rung on: power AND (A op B).
        return write_block(kind, {}, {power("EN"), value("IN1", sym), value("IN2", p1)}, en_out,
                           QStringLiteral("OUT"), {}, x, y, comment);
    if (kind == QLatin1String("MOVE"))
        return write_block(kind, {}, {power("EN"), value("IN", p1)}, en_out, QStringLiteral("ENO"),
                           {{QStringLiteral("OUT"), sym}}, x, y, comment);
    if (InstructionSet::is_arithmetic_kind(kind))
        return write_block(kind, {}, {power("EN"), value("IN1", p1), value("IN2", p2)}, en_out,
                           QStringLiteral("ENO"), {{QStringLiteral("OUT"), sym}}, x, y, comment);
    if (kind == QLatin1String("LIMIT"))
        return write_block(kind, {},
                           {power("EN"), value("MN", p2), value("IN", p1), value("MX", p3)}, en_out,
                           QStringLiteral("ENO"), {{QStringLiteral("OUT"), sym}}, x, y, comment);
    if (kind == QLatin1String("SCALE"))
        return write_block(QStringLiteral("KIVO_SCALE"), {},
                           {power("EN"), value("IN", p1), value("RAW_MIN", p2),
                            value("RAW_MAX", p3), value("ENG_MIN", p4), value("ENG_MAX", p5)},
                           en_out, QStringLiteral("ENO"), {{QStringLiteral("OUT"), sym}}, x, y,
                           comment);
    if (kind == QLatin1String("ANALOG_READ"))
        return write_block(QStringLiteral("KIVO_ANALOG_READ"), {}, {power("EN"), value("PIN", p1)},
                           en_out, QStringLiteral("ENO"), {{QStringLiteral("OUT"), sym}}, x, y,
                           comment);
    if (kind == QLatin1String("PWM_WRITE"))
        return write_block(QStringLiteral("KIVO_PWM_WRITE"), {},
                           {power("EN"), value("VALUE", sym), value("PIN", p1)},
                           {QStringLiteral("ENO")}, QStringLiteral("ENO"), {}, x, y, comment);
    if (kind == QLatin1String("CALL_SUB") || kind == QLatin1String("CALL_ST"))
        return write_block(e.symbol.trimmed(), {}, {power("EN")}, {QStringLiteral("ENO")},
                           QStringLiteral("ENO"), {}, x, y, comment);
    // NOP, and words outside our instruction set, keep their place as a pass-through block.
    return write_block(QStringLiteral("KIVO_") + (kind.isEmpty() ? QStringLiteral("NOP") : kind),
                       {}, {power("EN")}, {QStringLiteral("ENO")}, QStringLiteral("ENO"), {}, x, y,
                       comment);
}

void Exporter::write_rung(const LadderRung& original, int index, int rung_number, int& y)
{
    LadderRung rung = original;
    _normalize_rung(rung);
    const int top = y;
    const int max_lane = _max_lane(rung);
    auto lane_y = [&](int lane) { return top + 40 + lane * LANE_DY; };
    auto col_x = [&](int col) { return COL_X0 + std::max(0, col) * COL_DX; };

    if (!rung.comment.isEmpty() || !rung.title.isEmpty()) {
        w_.writeStartElement(QStringLiteral("comment"));
        w_.writeAttribute(QStringLiteral("localId"), QString::number(new_id()));
        w_.writeAttribute(QStringLiteral("height"), QStringLiteral("30"));
        w_.writeAttribute(QStringLiteral("width"), QStringLiteral("600"));
        position(COL_X0, top);
        QString text = rung.title;
        if (!rung.comment.isEmpty())
            text = text.isEmpty() ? rung.comment : text + QStringLiteral(" — ") + rung.comment;
        documentation(text, QStringLiteral("content"));
        kivo_data(DATA_RUNG, QStringLiteral("rungComment"),
                  {{QStringLiteral("index"), QString::number(index)},
                   {QStringLiteral("title"), rung.title},
                   {QStringLiteral("comment"), rung.comment}});
        w_.writeEndElement();
    }

    const qint64 rail = new_id();
    w_.writeStartElement(QStringLiteral("leftPowerRail"));
    w_.writeAttribute(QStringLiteral("localId"), QString::number(rail));
    w_.writeAttribute(QStringLiteral("width"), QStringLiteral("3"));
    w_.writeAttribute(QStringLiteral("height"), QString::number((max_lane + 1) * LANE_DY));
    position(RAIL_X, lane_y(0) - 10);
    w_.writeStartElement(QStringLiteral("connectionPointOut"));
    w_.writeAttribute(QStringLiteral("formalParameter"), QString());
    position(3, 10, QStringLiteral("relPosition"));
    w_.writeEndElement();
    kivo_data(
        DATA_RUNG, QStringLiteral("rung"),
        {{QStringLiteral("index"), QString::number(index)}, {QStringLiteral("name"), rung.name}});
    w_.writeEndElement();

    // The rung's meaning, in the generator's order: main line, branch groups over their
    // stretch of it, outputs at the end fed by the final power.
    const auto& els = rung.elements;
    std::vector<int> outputs;
    std::vector<int> main;
    std::vector<int> rest;
    for (int i = 0; i < static_cast<int>(els.size()); ++i) {
        const LadderElement& e = els[static_cast<size_t>(i)];
        if (InstructionSet::is_output_kind(e.kind))
            outputs.push_back(i);
        else if (e.lane == 0 && e.branch_id.isEmpty())
            main.push_back(i);
        else
            rest.push_back(i);
    }
    auto by_column = [&](std::vector<int>& list) {
        std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
            return els[static_cast<size_t>(a)].column < els[static_cast<size_t>(b)].column;
        });
    };
    by_column(main);

    Power power = {Source{rail, QString()}};
    auto put = [&](int i, const Power& in) {
        const LadderElement& e = els[static_cast<size_t>(i)];
        return write_element(e, in, col_x(e.column), lane_y(e.lane), rung_number);
    };

    if (rung.branches.empty()) {
        for (int i : main)
            power = put(i, power);
        for (int i : rest)
            power = put(i, power);
    } else {
        struct Group
        {
            QString name;
            int start = 0;
            int end = 0;
            std::vector<const BranchRecord*> records;
        };
        std::vector<Group> groups;
        for (const BranchRecord& rec : rung.branches) {
            const QString g = rec_group(rec);
            auto it = std::find_if(groups.begin(), groups.end(),
                                   [&](const Group& gr) { return gr.name == g; });
            const int from = rec_int(rec, QStringLiteral("from_col"), 0);
            const int to = rec_int(rec, QStringLiteral("to_col"), from);
            if (it == groups.end()) {
                groups.push_back(Group{g, from, to, {&rec}});
            } else {
                it->start = std::min(it->start, from);
                it->end = std::max(it->end, to);
                it->records.push_back(&rec);
            }
        }
        std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
            return std::pair(a.start, a.end) < std::pair(b.start, b.end);
        });
        int cursor = -1000000000;
        auto main_between = [&](int lo, int hi) { // lo < column <= hi
            for (int i : main) {
                const int c = els[static_cast<size_t>(i)].column;
                if (c > lo && c <= hi)
                    power = put(i, power);
            }
        };
        for (const Group& g : groups) {
            int s = g.start;
            if (s <= cursor) {
                notes_.append(QStringLiteral("%1: grupos de ramas solapados; exportado como "
                                             "los ordena el generador")
                                  .arg(rung.name));
                s = cursor + 1;
            }
            main_between(cursor, s - 1);
            const Power in = power;
            main_between(s - 1, g.end);
            Power out = power;
            std::vector<const BranchRecord*> legs = g.records;
            std::stable_sort(legs.begin(), legs.end(), [](const auto* a, const auto* b) {
                return rec_int(*a, QStringLiteral("lane"), 1) <
                       rec_int(*b, QStringLiteral("lane"), 1);
            });
            for (const BranchRecord* rec : legs) {
                const QString id = rec_text(*rec, QStringLiteral("id"));
                std::vector<int> leg;
                for (int i = 0; i < static_cast<int>(els.size()); ++i)
                    if (els[static_cast<size_t>(i)].branch_id == id &&
                        !InstructionSet::is_output_kind(els[static_cast<size_t>(i)].kind))
                        leg.push_back(i);
                by_column(leg);
                Power p = in;
                for (int i : leg)
                    p = put(i, p);
                out = merged(out, p);
            }
            power = out;
            cursor = std::max(cursor, g.end);
        }
        main_between(cursor, 1000000000);
    }

    Power ends;
    int out_row = 0;
    for (int i : outputs) {
        LadderElement e = els[static_cast<size_t>(i)];
        const Power done = write_element(e, power, col_x(e.column), lane_y(out_row++), rung_number);
        ends = merged(ends, done);
    }
    if (outputs.empty())
        ends = power;
    w_.writeStartElement(QStringLiteral("rightPowerRail"));
    w_.writeAttribute(QStringLiteral("localId"), QString::number(new_id()));
    w_.writeAttribute(QStringLiteral("width"), QStringLiteral("3"));
    w_.writeAttribute(QStringLiteral("height"), QString::number((max_lane + 1) * LANE_DY));
    position(col_x(terminal_column(rung) + 1), lane_y(0) - 10);
    for (const Source& s : ends)
        connection_in({s}, 0, 10);
    w_.writeEndElement();

    y = top + 40 + (std::max(max_lane, out_row - 1) + 1) * LANE_DY + RUNG_GAP;
}

void Exporter::write_ld_pou(const QString& name, const QString& type, const QString& block_type,
                            bool enabled, const QString& comment,
                            const std::vector<LadderRung>& rungs, int rung_base)
{
    // The interface lists the instances the body uses, so they are gathered first. A counter
    // or retentive timer kept across a power cut is declared in a RETAIN list of its own.
    instances_.clear();
    QSet<QString> retained;
    for (size_t i = 0; i < rungs.size(); ++i) {
        for (const LadderElement& e : rungs[i].elements) {
            const QString kind = e.kind.trimmed().toUpper();
            if (!InstructionSet::is_instance_kind(kind))
                continue;
            const QString instance =
                e.symbol.isEmpty() ? QStringLiteral("I%1").arg(rung_base + static_cast<int>(i) + 1)
                                   : InstructionSet::instance_name(e.symbol);
            if (std::none_of(instances_.begin(), instances_.end(),
                             [&](const auto& known) { return known.first == instance; }))
                instances_.emplace_back(instance, kind);
            if (e.retentive &&
                (InstructionSet::is_counter_kind(kind) || kind == QLatin1String("RTO")))
                retained.insert(instance);
        }
    }

    w_.writeStartElement(QStringLiteral("pou"));
    w_.writeAttribute(QStringLiteral("name"), name);
    w_.writeAttribute(QStringLiteral("pouType"), type);
    w_.writeStartElement(QStringLiteral("interface"));
    for (const bool retain : {false, true}) {
        bool open = false;
        for (const auto& [instance, kind] : instances_) {
            if (retained.contains(instance) != retain)
                continue;
            if (!open) {
                w_.writeStartElement(QStringLiteral("localVars"));
                if (retain)
                    w_.writeAttribute(QStringLiteral("retain"), QStringLiteral("true"));
                open = true;
            }
            w_.writeStartElement(QStringLiteral("variable"));
            w_.writeAttribute(QStringLiteral("name"), instance);
            w_.writeStartElement(QStringLiteral("type"));
            w_.writeEmptyElement(QStringLiteral("derived"));
            w_.writeAttribute(QStringLiteral("name"), kind);
            w_.writeEndElement();
            w_.writeEndElement();
        }
        if (open)
            w_.writeEndElement(); // localVars
    }
    w_.writeEndElement(); // interface
    w_.writeStartElement(QStringLiteral("body"));
    w_.writeStartElement(QStringLiteral("LD"));
    int y = 20;
    for (size_t i = 0; i < rungs.size(); ++i)
        write_rung(rungs[i], static_cast<int>(i), rung_base + static_cast<int>(i) + 1, y);
    w_.writeEndElement(); // LD
    w_.writeEndElement(); // body
    kivo_data(DATA_BLOCK, QStringLiteral("block"),
              {{QStringLiteral("language"), QStringLiteral("LD")},
               {QStringLiteral("block_type"), block_type},
               {QStringLiteral("enabled"), flag(enabled)},
               {QStringLiteral("comment"), comment}});
    if (!comment.isEmpty())
        documentation(comment);
    w_.writeEndElement(); // pou
}

QStringList Exporter::run(const QDateTime& created)
{
    w_.setAutoFormatting(true);
    w_.setAutoFormattingIndent(2);
    w_.writeStartDocument();
    w_.writeDefaultNamespace(TC6_NS);
    w_.writeNamespace(XHTML_NS, QStringLiteral("xhtml"));
    w_.writeNamespace(KIVO_NS, QStringLiteral("kivo"));
    w_.writeStartElement(TC6_NS, QStringLiteral("project"));
    write_header(created.isValid() ? created : QDateTime::currentDateTimeUtc());

    w_.writeStartElement(QStringLiteral("types"));
    w_.writeEmptyElement(QStringLiteral("dataTypes"));
    w_.writeStartElement(QStringLiteral("pous"));
    write_ld_pou(QStringLiteral("OB1"), QStringLiteral("program"), QStringLiteral("OB"), true,
                 QStringLiteral("Programa principal"), project_.ladder, 0);
    for (size_t s = 0; s < project_.subroutines.size(); ++s) {
        const LadderSubroutine& sub = project_.subroutines[s];
        write_ld_pou(sub.name, pou_type(sub.block_type), sub.block_type, sub.enabled, sub.comment,
                     sub.rungs, 1000 + 100 * static_cast<int>(s));
    }
    for (const STBlock& block : project_.st_blocks) {
        w_.writeStartElement(QStringLiteral("pou"));
        w_.writeAttribute(QStringLiteral("name"), block.name);
        w_.writeAttribute(QStringLiteral("pouType"), pou_type(block.block_type));
        w_.writeEmptyElement(QStringLiteral("interface"));
        w_.writeStartElement(QStringLiteral("body"));
        w_.writeStartElement(QStringLiteral("ST"));
        w_.writeStartElement(XHTML_NS, QStringLiteral("p"));
        // Plain text, not CDATA: the writer's indentation would otherwise slip into the code.
        w_.writeCharacters(block.code);
        w_.writeEndElement();
        w_.writeEndElement(); // ST
        w_.writeEndElement(); // body
        kivo_data(DATA_BLOCK, QStringLiteral("block"),
                  {{QStringLiteral("language"), QStringLiteral("ST")},
                   {QStringLiteral("block_type"), block.block_type},
                   {QStringLiteral("enabled"), flag(block.enabled)},
                   {QStringLiteral("comment"), block.comment}});
        if (!block.comment.isEmpty())
            documentation(block.comment);
        w_.writeEndElement(); // pou
    }
    w_.writeEndElement(); // pous
    w_.writeEndElement(); // types

    w_.writeStartElement(QStringLiteral("instances"));
    w_.writeStartElement(QStringLiteral("configurations"));
    w_.writeStartElement(QStringLiteral("configuration"));
    w_.writeAttribute(QStringLiteral("name"), QStringLiteral("Config0"));
    w_.writeStartElement(QStringLiteral("resource"));
    w_.writeAttribute(QStringLiteral("name"), QStringLiteral("Res0"));
    w_.writeStartElement(QStringLiteral("task"));
    w_.writeAttribute(QStringLiteral("name"), QStringLiteral("PLC_SCAN"));
    w_.writeAttribute(QStringLiteral("interval"),
                      QStringLiteral("T#%1ms").arg(std::max(1, project_.scan_ms)));
    w_.writeAttribute(QStringLiteral("priority"), QStringLiteral("0"));
    w_.writeEmptyElement(QStringLiteral("pouInstance"));
    w_.writeAttribute(QStringLiteral("name"), QStringLiteral("OB1_instance"));
    w_.writeAttribute(QStringLiteral("typeName"), QStringLiteral("OB1"));
    w_.writeEndElement(); // task
    w_.writeEndElement(); // resource
    w_.writeStartElement(QStringLiteral("globalVars"));
    QSet<QString> used;
    int spare_bit = 0;
    int spare_in = 0;
    int spare_out = 0;
    for (const Variable& v : project_.variables)
        write_variable(v, used, spare_bit, spare_in, spare_out);
    w_.writeEndElement(); // globalVars
    w_.writeEndElement(); // configuration
    w_.writeEndElement(); // configurations
    w_.writeEndElement(); // instances

    kivo_data(DATA_PROJECT, QStringLiteral("project"),
              {{QStringLiteral("name"), project_.name},
               {QStringLiteral("fqbn"), project_.fqbn},
               {QStringLiteral("scan_ms"), QString::number(project_.scan_ms)},
               {QStringLiteral("device_name"), project_.hmi.device_name},
               {QStringLiteral("baud"), QString::number(project_.hmi.baud)},
               {QStringLiteral("hmi_enabled"), flag(project_.hmi.enabled)},
               {QStringLiteral("embed_project"), flag(project_.embed_project)},
               {QStringLiteral("iec_timers"), flag(project_.iec_timers)}});
    documentation(QStringLiteral(
        "Exportado por KIVO PLC Arduino Studio. Direcciones de E/S: pin digital n de un tag I "
        "o Q = %IX/%QX<n div 8>.<n mod 8>; entrada analógica An (AI) = %IW<n>; salida PWM n "
        "(AQ) = %QW<n>; los pines sin número toman direcciones libres desde el byte/palabra 32 "
        "y su pin exacto va en addData (urn:kivo-plc:tag)."));
    w_.writeEndElement(); // project
    w_.writeEndDocument();

    if (!project_.libraries.isEmpty() || !project_.cpp_globals.trimmed().isEmpty() ||
        !project_.cpp_setup.trimmed().isEmpty() || !project_.cpp_loop_pre.trimmed().isEmpty())
        notes_.append(QStringLiteral("Las librerías y el código C++ avanzado del proyecto no "
                                     "tienen lugar en PLCopen y no se exportan."));
    notes_.removeDuplicates();
    return notes_;
}

} // namespace

PlcopenExport export_plcopen(const Project& project, const QDateTime& created)
{
    PlcopenExport result;
    Exporter exporter(project, result.xml);
    result.notes = exporter.run(created);
    return result;
}

} // namespace kivo

#include "core/model/instruction_set.h"

#include <QHash>

namespace kivo {

namespace {

QString up(const QString& kind)
{
    return kind.toUpper();
}

const std::vector<PaletteGroup>& palette_data()
{
    static const std::vector<PaletteGroup> groups = {
        {QStringLiteral("Lógica de bits"),
         {
             {QStringLiteral("Contacto NO"), QStringLiteral("CONTACT"), false},
             {QStringLiteral("Contacto NC"), QStringLiteral("CONTACT"), true},
             {QStringLiteral("Bobina"), QStringLiteral("COIL"), false},
             {QStringLiteral("SET"), QStringLiteral("SET"), false},
             {QStringLiteral("RESET"), QStringLiteral("RESET"), false},
             {QStringLiteral("Flanco positivo"), QStringLiteral("R_TRIG"), false},
             {QStringLiteral("Flanco negativo"), QStringLiteral("F_TRIG"), false},
             {QStringLiteral("Rama paralela 2 contactos"), QStringLiteral("PARALLEL_CONTACTS"),
              false},
         }},
        {QStringLiteral("Temporizadores IEC"),
         {
             {QStringLiteral("TON — retardo conexión"), QStringLiteral("TON"), false},
             {QStringLiteral("TOF — retardo desconexión"), QStringLiteral("TOF"), false},
             {QStringLiteral("TP — pulso"), QStringLiteral("TP"), false},
             {QStringLiteral("RTO — retardo conexión retentivo"), QStringLiteral("RTO"), false},
         }},
        {QStringLiteral("Contadores IEC"),
         {
             {QStringLiteral("CTU — contador ascendente"), QStringLiteral("CTU"), false},
             {QStringLiteral("CTD — contador descendente"), QStringLiteral("CTD"), false},
         }},
        {QStringLiteral("Comparadores"),
         {
             {QStringLiteral("=="), QStringLiteral("EQ"), false},
             {QStringLiteral("<>"), QStringLiteral("NE"), false},
             {QStringLiteral(">"), QStringLiteral("GT"), false},
             {QStringLiteral(">="), QStringLiteral("GE"), false},
             {QStringLiteral("<"), QStringLiteral("LT"), false},
             {QStringLiteral("<="), QStringLiteral("LE"), false},
         }},
        {QStringLiteral("Transferencia / Matemática"),
         {
             {QStringLiteral("MOVE"), QStringLiteral("MOVE"), false},
             {QStringLiteral("ADD"), QStringLiteral("ADD"), false},
             {QStringLiteral("SUB"), QStringLiteral("SUB"), false},
             {QStringLiteral("MUL"), QStringLiteral("MUL"), false},
             {QStringLiteral("DIV"), QStringLiteral("DIV"), false},
             {QStringLiteral("MOD"), QStringLiteral("MOD"), false},
             {QStringLiteral("LIMIT"), QStringLiteral("LIMIT"), false},
         }},
        {QStringLiteral("Analógicas"),
         {
             {QStringLiteral("ANALOG READ"), QStringLiteral("ANALOG_READ"), false},
             {QStringLiteral("SCALE — escalar señal"), QStringLiteral("SCALE"), false},
             {QStringLiteral("PWM / ANALOG WRITE"), QStringLiteral("PWM_WRITE"), false},
         }},
        {QStringLiteral("Control de programa"),
         {
             {QStringLiteral("CALL subrutina LAD"), QStringLiteral("CALL_SUB"), false},
             {QStringLiteral("CALL bloque ST"), QStringLiteral("CALL_ST"), false},
             {QStringLiteral("NOP"), QStringLiteral("NOP"), false},
         }},
    };
    return groups;
}

const QHash<QString, QString>& help_texts()
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("CONTACT"),
         QStringLiteral("Contacto booleano. También acepta miembros de instancia: T_Llenado.Q, "
                        "T_Llenado.DN o C_Piezas.Q.")},
        {QStringLiteral("TON"),
         QStringLiteral("Temporizador IEC con nombre de instancia. IN llega por el flujo del "
                        "rung; PT es el tiempo. Expone Q, ET y también DN/TT/EN para referencias "
                        "cruzadas.")},
        {QStringLiteral("TOF"),
         QStringLiteral("Temporizador IEC de retardo a la desconexión. La instancia queda "
                        "disponible en cualquier Network.")},
        {QStringLiteral("TP"),
         QStringLiteral("Temporizador de pulso. Use por ejemplo T_Pulso.Q como contacto en otro "
                        "Network.")},
        {QStringLiteral("RTO"),
         QStringLiteral("Temporizador retentivo: acumula ET mientras IN es TRUE y lo conserva "
                        "cuando IN cae; Q cuando ET llega a PT. Se pone a 0 con la condición "
                        "de reset o con MOVE 0 a T.ET. Marque Retentivo para conservarlo tras "
                        "un corte de alimentación.")},
        {QStringLiteral("CTU"),
         QStringLiteral("Contador ascendente con instancia nombrada. Expone CV/PV/Q/DN.")},
        {QStringLiteral("CTD"),
         QStringLiteral("Contador descendente con instancia nombrada. Expone CV/PV/Q/DN.")},
        {QStringLiteral("SCALE"),
         QStringLiteral("Escala una señal: OUT = EngMin + (IN-RawMin)*(EngMax-EngMin)/"
                        "(RawMax-RawMin).")},
        {QStringLiteral("ANALOG_READ"),
         QStringLiteral("Lee analogRead(pin) hacia un tag numérico. Para lectura cíclica "
                        "automática, use un tag de área AI.")},
        {QStringLiteral("PWM_WRITE"),
         QStringLiteral("Escribe 0..255 mediante analogWrite(). En AVR normalmente corresponde "
                        "a PWM, no a DAC real.")},
        {QStringLiteral("CALL_SUB"),
         QStringLiteral("Ejecuta una subrutina Ladder creada en Bloques de programa.")},
        {QStringLiteral("CALL_ST"), QStringLiteral("Ejecuta un FC/FB escrito en Structured Text.")},
        {QStringLiteral("MOVE"),
         QStringLiteral("Copia un valor o tag al destino. Puede usarse con tags M/DB y aliases "
                        "para intercambio interno.")},
    };
    return texts;
}

struct FieldValue
{
    OperandField field;
    const char* value;
};

// What an empty operand field means when translated. Close to, but not the same as, the
// operands of a new element (a new CTU starts with "FALSE", LIMIT and SCALE leave their
// input empty).
const QHash<QString, std::vector<FieldValue>>& translation_defaults()
{
    using F = OperandField;
    static const std::vector<FieldValue> timer = {{F::Parameter, "1000"}};
    static const std::vector<FieldValue> retentive_timer = {{F::Parameter, "1000"},
                                                            {F::Parameter2, "false"}};
    static const std::vector<FieldValue> counter = {{F::Parameter, "10"}, {F::Parameter2, "false"}};
    static const std::vector<FieldValue> arith = {{F::Parameter, "0"}, {F::Parameter2, "0"}};
    static const QHash<QString, std::vector<FieldValue>> table = {
        {QStringLiteral("CONTACT"), {{F::Symbol, "false"}}},
        {QStringLiteral("PARALLEL_CONTACTS"), {{F::Symbol, "false"}, {F::Parameter, "false"}}},
        {QStringLiteral("TON"), timer},
        {QStringLiteral("TOF"), timer},
        {QStringLiteral("TP"), timer},
        {QStringLiteral("RTO"), retentive_timer},
        {QStringLiteral("CTU"), counter},
        {QStringLiteral("CTD"), counter},
        {QStringLiteral("MOVE"), {{F::Parameter, "0"}}},
        {QStringLiteral("ADD"), arith},
        {QStringLiteral("SUB"), arith},
        {QStringLiteral("MUL"), arith},
        {QStringLiteral("DIV"), arith},
        {QStringLiteral("MOD"), arith},
        {QStringLiteral("LIMIT"),
         {{F::Parameter, "0"}, {F::Parameter2, "0"}, {F::Parameter3, "100"}}},
        {QStringLiteral("ANALOG_READ"), {{F::Parameter, "A0"}}},
        {QStringLiteral("PWM_WRITE"), {{F::Parameter, "3"}}},
        {QStringLiteral("SCALE"),
         {{F::Parameter, "0"},
          {F::Parameter2, "0"},
          {F::Parameter3, "1023"},
          {F::Parameter4, "0"},
          {F::Parameter5, "100"}}},
    };
    return table;
}

// The fixed operands a new element starts with; generated names are added by new_element.
const QHash<QString, std::vector<FieldValue>>& initial_operands()
{
    using F = OperandField;
    static const std::vector<FieldValue> timer = {{F::Parameter, "1000"}};
    static const std::vector<FieldValue> retentive_timer = {{F::Parameter, "1000"},
                                                            {F::Parameter2, "FALSE"}};
    static const std::vector<FieldValue> counter = {{F::Parameter, "10"}, {F::Parameter2, "FALSE"}};
    static const std::vector<FieldValue> edge = {{F::Symbol, "Edge1"}};
    static const std::vector<FieldValue> second = {{F::Parameter, "0"}};
    static const std::vector<FieldValue> arith = {{F::Parameter, "0"}, {F::Parameter2, "0"}};
    static const QHash<QString, std::vector<FieldValue>> table = {
        {QStringLiteral("TON"), timer},
        {QStringLiteral("TOF"), timer},
        {QStringLiteral("TP"), timer},
        {QStringLiteral("RTO"), retentive_timer},
        {QStringLiteral("CTU"), counter},
        {QStringLiteral("CTD"), counter},
        {QStringLiteral("R_TRIG"), edge},
        {QStringLiteral("F_TRIG"), edge},
        {QStringLiteral("EQ"), second},
        {QStringLiteral("NE"), second},
        {QStringLiteral("GT"), second},
        {QStringLiteral("GE"), second},
        {QStringLiteral("LT"), second},
        {QStringLiteral("LE"), second},
        {QStringLiteral("PARALLEL_CONTACTS"), {{F::Parameter3, "0"}}},
        {QStringLiteral("MOVE"), second},
        {QStringLiteral("ADD"), arith},
        {QStringLiteral("SUB"), arith},
        {QStringLiteral("MUL"), arith},
        {QStringLiteral("DIV"), arith},
        {QStringLiteral("MOD"), arith},
        {QStringLiteral("LIMIT"), {{F::Parameter2, "0"}, {F::Parameter3, "100"}}},
        {QStringLiteral("ANALOG_READ"), {{F::Parameter, "A0"}}},
        {QStringLiteral("SCALE"),
         {{F::Parameter2, "0"},
          {F::Parameter3, "1023"},
          {F::Parameter4, "0"},
          {F::Parameter5, "100"}}},
        {QStringLiteral("PWM_WRITE"), {{F::Parameter, "3"}}},
    };
    return table;
}

void set_field(LadderElement& e, OperandField field, const QString& value)
{
    switch (field) {
    case OperandField::Symbol:
        e.symbol = value;
        break;
    case OperandField::Parameter:
        e.parameter = value;
        break;
    case OperandField::Parameter2:
        e.parameter2 = value;
        break;
    case OperandField::Parameter3:
        e.parameter3 = value;
        break;
    case OperandField::Parameter4:
        e.parameter4 = value;
        break;
    case OperandField::Parameter5:
        e.parameter5 = value;
        break;
    }
}

int count_kinds(const std::vector<LadderRung>& routine, bool (*pred)(const QString&))
{
    int n = 0;
    for (const LadderRung& rung : routine)
        for (const LadderElement& e : rung.elements)
            if (pred(e.kind))
                ++n;
    return n;
}

} // namespace

const QStringList& InstructionSet::kinds()
{
    static const QStringList list = [] {
        QStringList out;
        for (const PaletteGroup& g : palette_data())
            for (const PaletteEntry& e : g.entries)
                if (!out.contains(e.kind))
                    out << e.kind;
        return out;
    }();
    return list;
}

bool InstructionSet::is_known_kind(const QString& kind)
{
    return kinds().contains(up(kind));
}

KindClass InstructionSet::kind_class(const QString& kind)
{
    if (is_output_kind(kind))
        return KindClass::Output;
    if (is_instance_kind(kind))
        return KindClass::Instance;
    return KindClass::InLine;
}

bool InstructionSet::is_output_kind(const QString& kind)
{
    const QString k = up(kind);
    return k == QLatin1String("COIL") || k == QLatin1String("SET") || k == QLatin1String("RESET");
}

bool InstructionSet::is_instance_kind(const QString& kind)
{
    return is_timer_kind(kind) || is_counter_kind(kind) || is_edge_kind(kind);
}

bool InstructionSet::is_timer_kind(const QString& kind)
{
    const QString k = up(kind);
    return k == QLatin1String("TON") || k == QLatin1String("TOF") || k == QLatin1String("TP") ||
           k == QLatin1String("RTO");
}

bool InstructionSet::is_counter_kind(const QString& kind)
{
    const QString k = up(kind);
    return k == QLatin1String("CTU") || k == QLatin1String("CTD");
}

bool InstructionSet::is_edge_kind(const QString& kind)
{
    const QString k = up(kind);
    return k == QLatin1String("R_TRIG") || k == QLatin1String("F_TRIG");
}

bool InstructionSet::is_comparator_kind(const QString& kind)
{
    static const QStringList list = {QStringLiteral("EQ"), QStringLiteral("NE"),
                                     QStringLiteral("GT"), QStringLiteral("GE"),
                                     QStringLiteral("LT"), QStringLiteral("LE")};
    return list.contains(up(kind));
}

bool InstructionSet::is_arithmetic_kind(const QString& kind)
{
    static const QStringList list = {QStringLiteral("ADD"), QStringLiteral("SUB"),
                                     QStringLiteral("MUL"), QStringLiteral("DIV"),
                                     QStringLiteral("MOD")};
    return list.contains(up(kind));
}

QStringList InstructionSet::instance_members(const QString& kind)
{
    if (is_timer_kind(kind))
        return {QStringLiteral("Q"),  QStringLiteral("DN"), QStringLiteral("TT"),
                QStringLiteral("EN"), QStringLiteral("IN"), QStringLiteral("ET"),
                QStringLiteral("PT")};
    if (is_counter_kind(kind))
        return {QStringLiteral("Q"), QStringLiteral("DN"), QStringLiteral("CV"),
                QStringLiteral("PV")};
    if (is_edge_kind(kind))
        return {QStringLiteral("Q")};
    return {};
}

QStringList InstructionSet::picker_members(const QString& kind)
{
    if (is_timer_kind(kind))
        return {QStringLiteral("Q"),  QStringLiteral("DN"), QStringLiteral("TT"),
                QStringLiteral("EN"), QStringLiteral("ET"), QStringLiteral("PT")};
    if (is_counter_kind(kind))
        return instance_members(kind);
    return {};
}

const std::vector<PaletteGroup>& InstructionSet::palette()
{
    return palette_data();
}

QString InstructionSet::help_text(const QString& kind)
{
    return help_texts().value(up(kind));
}

QString InstructionSet::palette_tooltip(const QString& kind)
{
    const QString help = help_text(kind);
    return help.isEmpty() ? QStringLiteral("Doble clic para insertar") : help;
}

QString InstructionSet::dialog_description(const QString& kind)
{
    const QString help = help_text(kind);
    return help.isEmpty() ? QStringLiteral("Instrucción PLC. Use tags simbólicos para que "
                                           "referencias cruzadas y monitor ONLINE puedan "
                                           "localizar cada uso.")
                          : help;
}

QString InstructionSet::translation_default(const QString& kind, OperandField field)
{
    const auto& table = translation_defaults();
    const auto it = table.constFind(up(kind));
    if (it == table.constEnd())
        return {};
    for (const FieldValue& fv : *it)
        if (fv.field == field)
            return QString::fromLatin1(fv.value);
    return {};
}

LadderElement InstructionSet::new_element(const QString& kind, bool negated, const Project& project,
                                          const std::vector<LadderRung>& routine)
{
    const QString k = up(kind);
    LadderElement e;
    e.kind = k;
    e.negated = negated;
    for (const FieldValue& fv : initial_operands().value(k))
        set_field(e, fv.field, QString::fromLatin1(fv.value));
    // A retentive timer is placed to keep its time, power cuts included (as an imported RTO).
    e.retentive = k == QLatin1String("RTO");
    // Instance names count the routine's elements of the same family; calls name the
    // project's first block of their sort.
    if (is_timer_kind(k))
        e.symbol = QStringLiteral("T_%1").arg(count_kinds(routine, &is_timer_kind) + 1);
    else if (is_counter_kind(k))
        e.symbol = QStringLiteral("C_%1").arg(count_kinds(routine, &is_counter_kind) + 1);
    else if (k == QLatin1String("CALL_SUB"))
        e.symbol = project.subroutines.empty() ? QStringLiteral("FC_Subrutina")
                                               : project.subroutines.front().name;
    else if (k == QLatin1String("CALL_ST"))
        e.symbol = project.st_blocks.empty() ? QStringLiteral("FC_Calculo")
                                             : project.st_blocks.front().name;
    return e;
}

QString InstructionSet::instance_name(const QString& symbol)
{
    // Letters and digits of any script count; a run of anything else becomes one underscore.
    QString out;
    out.reserve(symbol.size());
    bool in_run = false;
    for (char32_t c : symbol.toUcs4()) {
        const bool word = c == U'_' || QChar::isLetterOrNumber(c);
        if (word) {
            out.append(QString::fromUcs4(&c, 1));
            in_run = false;
        } else if (!in_run) {
            out.append(QLatin1Char('_'));
            in_run = true;
        }
    }
    return out;
}

} // namespace kivo

#include "core/model/instruction_set.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace kivo;

namespace {

LadderRung rung_of(std::initializer_list<const char*> kinds)
{
    LadderRung r;
    for (const char* k : kinds) {
        LadderElement e;
        e.kind = QString::fromLatin1(k);
        r.elements.push_back(e);
    }
    return r;
}

} // namespace

TEST(InstructionSet, PaletteHas33EntriesIn7GroupsFor32Kinds)
{
    const auto& groups = InstructionSet::palette();
    ASSERT_EQ(groups.size(), 7u);
    int entries = 0;
    QSet<QString> kinds;
    for (const auto& g : groups)
        for (const auto& e : g.entries) {
            ++entries;
            kinds.insert(e.kind);
            EXPECT_TRUE(InstructionSet::is_known_kind(e.kind)) << e.kind.toStdString();
        }
    EXPECT_EQ(entries, 33);
    EXPECT_EQ(kinds.size(), 32);
    EXPECT_EQ(InstructionSet::kinds().size(), 32);
    EXPECT_EQ(groups[0].title, QStringLiteral("Lógica de bits"));
    EXPECT_EQ(groups[0].entries[1].label, QStringLiteral("Contacto NC"));
    EXPECT_TRUE(groups[0].entries[1].negated);
    EXPECT_EQ(groups[1].entries[0].label, QStringLiteral("TON — retardo conexión"));
    EXPECT_EQ(groups[6].entries.back().kind, QStringLiteral("NOP"));
}

TEST(InstructionSet, ClassesAreCaseInsensitive)
{
    struct Case
    {
        const char* kind;
        KindClass cls;
    } cases[] = {{"COIL", KindClass::Output},     {"set", KindClass::Output},
                 {"Reset", KindClass::Output},    {"TON", KindClass::Instance},
                 {"tp", KindClass::Instance},     {"CTD", KindClass::Instance},
                 {"f_trig", KindClass::Instance}, {"CONTACT", KindClass::InLine},
                 {"MOVE", KindClass::InLine},     {"WHATEVER", KindClass::InLine}};
    for (const Case& c : cases)
        EXPECT_EQ(InstructionSet::kind_class(QString::fromLatin1(c.kind)), c.cls) << c.kind;
    EXPECT_FALSE(InstructionSet::is_known_kind(QStringLiteral("WHATEVER")));
    EXPECT_TRUE(InstructionSet::is_known_kind(QStringLiteral("call_st")));
}

TEST(InstructionSet, MembersOfInstances)
{
    EXPECT_EQ(InstructionSet::instance_members(QStringLiteral("TOF")).join(','),
              QStringLiteral("Q,DN,TT,EN,IN,ET,PT"));
    EXPECT_EQ(InstructionSet::picker_members(QStringLiteral("TON")).join(','),
              QStringLiteral("Q,DN,TT,EN,ET,PT"));
    EXPECT_EQ(InstructionSet::instance_members(QStringLiteral("ctu")).join(','),
              QStringLiteral("Q,DN,CV,PV"));
    EXPECT_EQ(InstructionSet::picker_members(QStringLiteral("CTD")).join(','),
              QStringLiteral("Q,DN,CV,PV"));
    EXPECT_EQ(InstructionSet::instance_members(QStringLiteral("R_TRIG")).join(','),
              QStringLiteral("Q"));
    EXPECT_TRUE(InstructionSet::picker_members(QStringLiteral("R_TRIG")).isEmpty());
    EXPECT_TRUE(InstructionSet::instance_members(QStringLiteral("COIL")).isEmpty());
}

TEST(InstructionSet, HelpTooltipAndDescription)
{
    EXPECT_TRUE(InstructionSet::help_text(QStringLiteral("move"))
                    .startsWith(QStringLiteral("Copia un valor o tag al destino.")));
    EXPECT_EQ(InstructionSet::palette_tooltip(QStringLiteral("CTU")),
              QStringLiteral("Contador ascendente con instancia nombrada. Expone CV/PV/Q/DN."));
    EXPECT_EQ(InstructionSet::palette_tooltip(QStringLiteral("COIL")),
              QStringLiteral("Doble clic para insertar"));
    EXPECT_TRUE(InstructionSet::dialog_description(QStringLiteral("NOP"))
                    .startsWith(QStringLiteral("Instrucción PLC. Use tags simbólicos")));
    int with_help = 0;
    for (const QString& k : InstructionSet::kinds())
        with_help += InstructionSet::help_text(k).isEmpty() ? 0 : 1;
    EXPECT_EQ(with_help, 13);
}

TEST(InstructionSet, TranslationDefaults)
{
    using F = OperandField;
    struct Case
    {
        const char* kind;
        F field;
        const char* value;
    } cases[] = {{"CONTACT", F::Symbol, "false"},
                 {"PARALLEL_CONTACTS", F::Parameter, "false"},
                 {"ton", F::Parameter, "1000"},
                 {"CTD", F::Parameter, "10"},
                 {"CTU", F::Parameter2, "false"},
                 {"RTO", F::Parameter, "1000"},
                 {"RTO", F::Parameter2, "false"},
                 {"MOD", F::Parameter2, "0"},
                 {"LIMIT", F::Parameter3, "100"},
                 {"ANALOG_READ", F::Parameter, "A0"},
                 {"PWM_WRITE", F::Parameter, "3"},
                 {"SCALE", F::Parameter3, "1023"},
                 {"SCALE", F::Parameter5, "100"},
                 {"EQ", F::Parameter, ""},
                 {"COIL", F::Symbol, ""},
                 {"TON", F::Symbol, ""},
                 {"PARALLEL_CONTACTS", F::Parameter3, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(InstructionSet::translation_default(QString::fromLatin1(c.kind), c.field),
                  QString::fromLatin1(c.value))
            << c.kind << " " << static_cast<int>(c.field);
}

QString operands_of(const LadderElement& e)
{
    return QStringList(
               {e.symbol, e.parameter, e.parameter2, e.parameter3, e.parameter4, e.parameter5})
        .join('|');
}

TEST(InstructionSet, NewElementStartsWithTheOperandsOfItsKind)
{
    // symbol|parameter|parameter2|parameter3|parameter4|parameter5 of every kind, inserted into
    // an empty routine of a project without blocks.
    const struct
    {
        const char* kind;
        const char* operands;
    } cases[] = {
        {"CONTACT", "|||||"},
        {"COIL", "|||||"},
        {"SET", "|||||"},
        {"RESET", "|||||"},
        {"R_TRIG", "Edge1|||||"},
        {"F_TRIG", "Edge1|||||"},
        {"PARALLEL_CONTACTS", "|||0||"},
        {"TON", "T_1|1000||||"},
        {"TOF", "T_1|1000||||"},
        {"TP", "T_1|1000||||"},
        {"RTO", "T_1|1000|FALSE|||"},
        {"CTU", "C_1|10|FALSE|||"},
        {"CTD", "C_1|10|FALSE|||"},
        {"EQ", "|0||||"},
        {"NE", "|0||||"},
        {"GT", "|0||||"},
        {"GE", "|0||||"},
        {"LT", "|0||||"},
        {"LE", "|0||||"},
        {"MOVE", "|0||||"},
        {"ADD", "|0|0|||"},
        {"SUB", "|0|0|||"},
        {"MUL", "|0|0|||"},
        {"DIV", "|0|0|||"},
        {"MOD", "|0|0|||"},
        {"LIMIT", "||0|100||"},
        {"ANALOG_READ", "|A0||||"},
        {"SCALE", "||0|1023|0|100"},
        {"PWM_WRITE", "|3||||"},
        {"CALL_SUB", "FC_Subrutina|||||"},
        {"CALL_ST", "FC_Calculo|||||"},
        {"NOP", "|||||"},
    };
    QStringList covered;
    const Project p;
    for (const auto& c : cases) {
        const QString kind = QString::fromLatin1(c.kind);
        covered << kind;
        const LadderElement e = InstructionSet::new_element(kind, false, p, {});
        EXPECT_EQ(operands_of(e), QString::fromLatin1(c.operands)) << c.kind;
        EXPECT_EQ(e.kind, kind);
        EXPECT_FALSE(e.negated);
        EXPECT_EQ(e.column, -1);
        EXPECT_EQ(e.lane, 0);
        EXPECT_TRUE(e.branch_id.isEmpty() && e.comment.isEmpty());
        // Only the retentive timer starts retentive; a counter is made so in its dialog.
        EXPECT_EQ(e.retentive, kind == QLatin1String("RTO")) << c.kind;
    }
    covered.sort();
    QStringList kinds = InstructionSet::kinds();
    kinds.sort();
    EXPECT_EQ(covered, kinds);
}

TEST(InstructionSet, NewElementNamesCountTheRoutineAndCallsNameTheFirstBlock)
{
    Project p;
    const std::vector<LadderRung> routine = {rung_of({"TON", "CONTACT"}), rung_of({"tp", "CTU"})};
    EXPECT_EQ(InstructionSet::new_element(QStringLiteral("TON"), false, p, routine).symbol,
              QStringLiteral("T_3"));
    EXPECT_EQ(InstructionSet::new_element(QStringLiteral("TOF"), false, p, routine).symbol,
              QStringLiteral("T_3"));
    EXPECT_EQ(InstructionSet::new_element(QStringLiteral("CTD"), false, p, routine).symbol,
              QStringLiteral("C_2"));
    EXPECT_TRUE(InstructionSet::new_element(QStringLiteral("CONTACT"), true, p, {}).negated);
    // Keyword fields are stored in upper case whatever spelling the caller used.
    const LadderElement lower = InstructionSet::new_element(QStringLiteral("ton"), false, p, {});
    EXPECT_EQ(lower.kind, QStringLiteral("TON"));
    EXPECT_EQ(lower.parameter, QStringLiteral("1000"));

    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Motor");
    p.subroutines = {sub, LadderSubroutine()};
    STBlock st;
    st.name = QStringLiteral("FC_Rampa");
    p.st_blocks = {st, STBlock()};
    EXPECT_EQ(InstructionSet::new_element(QStringLiteral("CALL_SUB"), false, p, {}).symbol,
              QStringLiteral("FC_Motor"));
    EXPECT_EQ(InstructionSet::new_element(QStringLiteral("CALL_ST"), false, p, {}).symbol,
              QStringLiteral("FC_Rampa"));
}

TEST(InstructionSet, InstanceName)
{
    struct Case
    {
        QString in;
        QString out;
    } cases[] = {{QStringLiteral("T_Llenado"), QStringLiteral("T_Llenado")},
                 {QStringLiteral("T Llenado-1"), QStringLiteral("T_Llenado_1")},
                 {QStringLiteral("a  - b"), QStringLiteral("a_b")},
                 {QStringLiteral("Temporización"), QStringLiteral("Temporización")},
                 {QStringLiteral(" x."), QStringLiteral("_x_")},
                 {QString(), QString()}};
    for (const Case& c : cases)
        EXPECT_EQ(InstructionSet::instance_name(c.in), c.out) << c.in.toStdString();
}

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

TEST(InstructionSet, PaletteHas32EntriesIn7GroupsFor31Kinds)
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
    EXPECT_EQ(entries, 32);
    EXPECT_EQ(kinds.size(), 31);
    EXPECT_EQ(InstructionSet::kinds().size(), 31);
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
    EXPECT_EQ(with_help, 12);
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

TEST(InstructionSet, NewElementOperands)
{
    Project p;
    std::vector<LadderRung> routine = {rung_of({"TON", "CONTACT"}), rung_of({"tp", "CTU"})};

    const LadderElement ton = InstructionSet::new_element(QStringLiteral("TON"), false, p, routine);
    EXPECT_EQ(ton.symbol, QStringLiteral("T_3"));
    EXPECT_EQ(ton.parameter, QStringLiteral("1000"));
    EXPECT_EQ(ton.column, -1);

    const LadderElement ctd = InstructionSet::new_element(QStringLiteral("CTD"), false, p, routine);
    EXPECT_EQ(ctd.symbol, QStringLiteral("C_2"));
    EXPECT_EQ(ctd.parameter2, QStringLiteral("FALSE"));

    const LadderElement nc = InstructionSet::new_element(QStringLiteral("CONTACT"), true, p, {});
    EXPECT_TRUE(nc.negated);
    EXPECT_TRUE(nc.symbol.isEmpty());

    EXPECT_EQ(InstructionSet::new_element(QStringLiteral("R_TRIG"), false, p, routine).symbol,
              QStringLiteral("Edge1"));
    const LadderElement scale = InstructionSet::new_element(QStringLiteral("SCALE"), false, p, {});
    EXPECT_EQ(QStringList({scale.parameter, scale.parameter2, scale.parameter3, scale.parameter4,
                           scale.parameter5})
                  .join('|'),
              QStringLiteral("|0|1023|0|100"));
    EXPECT_EQ(
        InstructionSet::new_element(QStringLiteral("PARALLEL_CONTACTS"), false, p, {}).parameter3,
        QStringLiteral("0"));

    EXPECT_EQ(InstructionSet::new_element(QStringLiteral("CALL_SUB"), false, p, {}).symbol,
              QStringLiteral("FC_Subrutina"));
    EXPECT_EQ(InstructionSet::new_element(QStringLiteral("CALL_ST"), false, p, {}).symbol,
              QStringLiteral("FC_Calculo"));
    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Motor");
    p.subroutines.push_back(sub);
    STBlock st;
    st.name = QStringLiteral("FC_Rampa");
    p.st_blocks.push_back(st);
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

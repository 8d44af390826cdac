// Tags created from Structured Text written the IEC way: comments, VAR sections, literals and
// the parameter names of calls name no tags; instances declared in VAR are instances.

#include "core/tags/logic_tag_synchronizer.h"

#include <gtest/gtest.h>

using namespace kivo;

TEST(StTagScan, IecCodeCreatesOnlyTheTagsItUses)
{
    Project p = Project::blank();
    p.variables.clear();
    STBlock tank;
    tank.name = QStringLiteral("FC_Tank");
    tank.code =
        QString::fromUtf8("(* Control de depósito:\n   Modo 0 reposo (* anidado *) *)\n"
                          "VAR\n  T_Drain : TON;\n  E_Start, E_Stop : R_TRIG;\nEND_VAR\n"
                          "CASE Modo OF 1: Bomba := TRUE; ELSE Bomba := FALSE; END_CASE;\n"
                          "T_Drain(IN := Modo = 2, PT := T#1m30s);\n"
                          "E_Start(CLK := Marcha);\n"
                          "Porcentaje := REAL_TO_INT(Nivel * 1.5E2) + 16#1F; // redondeo IEC\n"
                          "Listo := T_Drain.Q AND E_Start.Q;\n");
    p.st_blocks = {tank};
    const TagSyncResult r = LogicTagSynchronizer::synchronize(p);
    QStringList added = r.added;
    added.sort();
    EXPECT_EQ(added, QStringList({QStringLiteral("Bomba"), QStringLiteral("Listo"),
                                  QStringLiteral("Marcha"), QStringLiteral("Modo"),
                                  QStringLiteral("Nivel"), QStringLiteral("Porcentaje")}));
    EXPECT_TRUE(r.messages.isEmpty()) << r.messages.join(QLatin1Char('\n')).toStdString();
}

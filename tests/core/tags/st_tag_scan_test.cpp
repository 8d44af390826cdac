// Tags created from Structured Text written the IEC way: comments, VAR sections, literals and
// the parameter names of calls name no tags; instances declared in VAR are instances.

#include "core/tags/cross_reference_analyzer.h"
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

// Cross references of the same kind of code: a tag named in a comment or as a parameter name
// is not referenced there; the detail shows the line as written.
TEST(StTagScan, CrossReferencesSkipCommentsAndParameterNames)
{
    Project p = Project::blank();
    Variable in;
    in.name = QStringLiteral("IN");
    Variable level;
    level.name = QStringLiteral("Level");
    level.data_type = QStringLiteral("INT");
    p.variables = {in, level};
    STBlock b;
    b.name = QStringLiteral("FC_X");
    b.code = QStringLiteral("(* Level is read below *)\nVAR T1 : TON; END_VAR\n"
                            "T1(IN := Level > 16#10, PT := T#1s);");
    p.st_blocks = {b};
    QStringList found;
    for (const CrossReference& r : CrossReferenceAnalyzer(p).references())
        if (r.block.startsWith(QStringLiteral("FC_X")))
            found << QStringLiteral("%1 %2 %3 %4").arg(r.symbol, r.network, r.access, r.detail);
    EXPECT_EQ(found,
              QStringList({QStringLiteral("Level Line 3 R T1(IN := Level > 16#10, PT := T#1s);")}));
}

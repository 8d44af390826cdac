#include "core/toolchain/build_findings.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

using Kind = BuildFinding::Kind;

LadderElement element(const char* kind, const char* symbol)
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.symbol = QString::fromLatin1(symbol);
    return e;
}

Variable tag(const char* name, const char* area, const char* pin)
{
    Variable v;
    v.name = QString::fromLatin1(name);
    v.area = QString::fromLatin1(area);
    v.pin = QString::fromLatin1(pin);
    v.data_type = QStringLiteral("BOOL");
    return v;
}

} // namespace

// One project with a finding of each kind: each is sorted to its kind with its place.
TEST(BuildFindings, EachErrorNamesItsKindAndItsPlace)
{
    Project p = Project::blank();
    p.variables = {tag("Y_Lamp", "Q", ""), tag("X_In", "I", "2")};
    p.ladder.clear();
    LadderRung first;
    first.name = QStringLiteral("Network 1");
    first.elements = {element("CONTACT", "X_In"), element("COIL", "Y_Lamp")};
    p.ladder.push_back(first);
    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Aux");
    LadderRung aux;
    aux.name = QStringLiteral("Network 4");
    aux.elements = {element("CONTACT", "X_In"), element("SET", "Tanque.Nivel")};
    sub.rungs.push_back(aux);
    p.subroutines.push_back(sub);
    STBlock st;
    st.name = QStringLiteral("FC_Texto");
    st.code = QStringLiteral("Y_Lamp := TRUE;\nIF X_In THN\nEND_IF;\n");
    p.st_blocks = {st};

    const BuildGate gate = check_build(p);
    const auto st_errors = gate.of_kind(Kind::StructuredText);
    ASSERT_FALSE(st_errors.empty());
    EXPECT_EQ(st_errors[0].block, QStringLiteral("FC_Texto"));
    EXPECT_EQ(st_errors[0].line, 2);
    EXPECT_GE(st_errors[0].column, 1);

    const auto ladder_errors = gate.of_kind(Kind::Ladder);
    ASSERT_EQ(ladder_errors.size(), 1u);
    EXPECT_EQ(ladder_errors[0].routine, QStringLiteral("FC_Aux"));
    EXPECT_EQ(ladder_errors[0].rung, 0);
    EXPECT_EQ(ladder_errors[0].element, 1);

    const auto io_errors = gate.of_kind(Kind::Io);
    ASSERT_FALSE(io_errors.empty());
    EXPECT_EQ(io_errors[0].tag, QStringLiteral("Y_Lamp"));

    // Structured Text comes first, and each kind has its own title.
    EXPECT_EQ(gate.first_kind(), Kind::StructuredText);
    EXPECT_EQ(finding_title(Kind::StructuredText), QStringLiteral("Error de Structured Text"));
    EXPECT_EQ(finding_title(Kind::Io), QStringLiteral("Mapeo de E/S inválido"));
    EXPECT_EQ(gate.errors.size(), st_errors.size() + ladder_errors.size() + io_errors.size());
}

TEST(BuildFindings, AProjectThatBuildsHasNone)
{
    Project p = Project::demo();
    EXPECT_TRUE(check_build(p).errors.empty());
}

#include "core/codegen/structured_text_compiler.h"

#include <QStringList>

#include "codegen_fixtures.h"

#include <gtest/gtest.h>

using kivo::StructuredTextCompiler;
using kivo::test::S;

namespace {

struct LineCase
{
    const char* st;
    const char* cpp; // at level 1, without the four-blank indentation
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << kivo::test::param_label(S(c.st));
}

class StLine : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(StLine, TranslatesOneLine)
{
    const LineCase& c = GetParam();
    const QString body = StructuredTextCompiler::compile(S(c.st));
    const QStringList lines = body.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 1);
    EXPECT_EQ(lines.first().toStdString(), std::string("    ") + c.cpp);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, StLine,
    ::testing::Values(
        LineCase{"IF a = 1 AND NOT b THEN", "if (a == 1 && ! b) {"},
        LineCase{"x := y <> 3;", "x = y != 3;"}, LineCase{"z := a >= b;", "z = a >= b;"},
        LineCase{"if x then", "if (x) {"}, LineCase{"x := a mod 4;", "x = a % 4;"},
        LineCase{"FOR i := 0 TO 9 DO", "for (i = 0; i <= 9; ++i) {"},
        LineCase{"for i:=1 to N - 1 do;", "for (i = 1; i <= N - 1; ++i) {"},
        LineCase{"CXX: Serial.println(Step);", "Serial.println(Step);"},
        LineCase{"cxx:   digitalWrite(5, HIGH);  ", "digitalWrite(5, HIGH);"},
        LineCase{"CASE Step OF", "// ST no reconocido: CASE Step OF"},
        LineCase{"WHILE n < 10 DO", "while (n < 10) {"}, LineCase{"RETURN;", "return;"},
        LineCase{"// nota libre", "// nota libre"},
        LineCase{"  Out := a XOR b OR c AND TRUE;  ", "Out = a != b || c && true;"},
        LineCase{"ok := a == b;", "ok = a == b;"},
        LineCase{"ok := NOTE AND ANDY;", "ok = NOTE && ANDY;"},
        LineCase{"ok := x = FALSE;;", "ok = x == false;"},
        LineCase{"ok := a <= b OR c != d;", "ok = a <= b || c != d;"},
        LineCase{"ok := T1.Q AND NOT C1.DN;", "ok = T1.Q && ! C1.DN;"},
        LineCase{"ELSE", "} else {"}, LineCase{"END_IF", "}"},
        // Forms the compiler does not know become comments, never code.
        LineCase{"REPEAT", "// ST no reconocido: REPEAT"},
        LineCase{"x[1] := 2;", "// ST no reconocido: x[1] := 2;"},
        LineCase{"T1.PT := 2;", "// ST no reconocido: T1.PT := 2;"},
        LineCase{"IF a THEN x := 1; END_IF;", "// ST no reconocido: IF a THEN x := 1; END_IF;"},
        LineCase{"VAR x : INT; END_VAR", "// ST no reconocido: VAR x : INT; END_VAR"},
        LineCase{"FOR i := 0 TO 9 BY 2 DO", "// ST no reconocido: FOR i := 0 TO 9 BY 2 DO"},
        LineCase{"FOR i := 0 BY 2 TO 9 DO", "// ST no reconocido: FOR i := 0 BY 2 TO 9 DO"},
        LineCase{"FOR i := 0 TO BYTES DO", "for (i = 0; i <= BYTES; ++i) {"},
        LineCase{"x :=", "// ST no reconocido: x :="},
        LineCase{"x := ;", "// ST no reconocido: x := ;"},
        // Identifiers are ASCII, also where caseless matching would fold a letter into a-z.
        LineCase{"\u017F := 1;", "// ST no reconocido: \u017F := 1;"},
        LineCase{"\u212A := 1;", "// ST no reconocido: \u212A := 1;"},
        LineCase{"FOR \u212A := 0 TO 9 DO", "// ST no reconocido: FOR \u212A := 0 TO 9 DO"},
        // A comment line ending in a backslash would splice the next generated line into it.
        LineCase{"// ruta C:\\", "// ruta C:\\ ."},
        LineCase{"(* nota *) \\", "// ST no reconocido: (* nota *) \\ ."}));

TEST(StCompiler, DemoBlockGivesFourLinesOnTwoLevels)
{
    const QString code = QStringLiteral(
        "// Structured Text IEC\nIF M_Run THEN\n    Counter := Counter + 1;\nEND_IF;");
    EXPECT_EQ(StructuredTextCompiler::compile(code),
              QStringLiteral("    // Structured Text IEC\n"
                             "    if (M_Run) {\n"
                             "        Counter = Counter + 1;\n"
                             "    }"));
}

TEST(StCompiler, BlocksLeftOpenAreClosedAutomatically)
{
    const QString code = QStringLiteral("IF a THEN\nWHILE b DO\nx := x + 1;");
    EXPECT_EQ(StructuredTextCompiler::compile(code),
              QStringLiteral("    if (a) {\n"
                             "        while (b) {\n"
                             "            x = x + 1;\n"
                             "        } // cierre automático ST\n"
                             "    } // cierre automático ST"));
}

TEST(StCompiler, ElsifElseAndStrayClosersNeverDropBelowLevelOne)
{
    const QString code = QStringLiteral("IF a > 1 THEN\r\n  x := 1;\r\nELSIF a < 0 THEN\r\n  x := "
                                        "2;\r\nelse;\r\n  x := 3;\r\nend_if;\r\n"
                                        "END_WHILE\nEND_FOR\ny := 0;");
    EXPECT_EQ(StructuredTextCompiler::compile(code), QStringLiteral("    if (a > 1) {\n"
                                                                    "        x = 1;\n"
                                                                    "    } else if (a < 0) {\n"
                                                                    "        x = 2;\n"
                                                                    "    } else {\n"
                                                                    "        x = 3;\n"
                                                                    "    }\n"
                                                                    "    }\n"
                                                                    "    }\n"
                                                                    "    y = 0;"));
}

TEST(StCompiler, EmptyAndBlankCodeGiveAnEmptyBody)
{
    EXPECT_EQ(StructuredTextCompiler::compile(QString()), QString());
    EXPECT_EQ(StructuredTextCompiler::compile(QStringLiteral("\n   \n\t\n")), QString());
}

struct ExprCase
{
    const char* st;
    const char* cpp;
};

void PrintTo(const ExprCase& c, std::ostream* os)
{
    *os << kivo::test::param_label(S(c.st));
}

class StExpr : public ::testing::TestWithParam<ExprCase>
{
};

TEST_P(StExpr, Translates)
{
    EXPECT_EQ(StructuredTextCompiler::expr(S(GetParam().st)).toStdString(), GetParam().cpp);
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, StExpr,
    ::testing::Values(ExprCase{"  a = b;;; ", "a == b"}, ExprCase{"a<>b", "a!=b"},
                      ExprCase{"a >= b AND c <= d", "a >= b && c <= d"}, ExprCase{"not(x)", "!(x)"},
                      ExprCase{"x_AND or y", "x_AND || y"},
                      ExprCase{"ñAND and Señal", "ñAND && Señal"},
                      ExprCase{"True Or false", "true || false"}, ExprCase{"7 Mod 2", "7 % 2"},
                      ExprCase{"a === b", "a === b"}, ExprCase{"", ""}));

} // namespace

namespace {

struct DiagCase
{
    const char* line;
    int column;        // 0: the line is translated faithfully, no diagnostic
    const char* start; // the diagnostic's message starts so
};

void PrintTo(const DiagCase& c, std::ostream* os)
{
    *os << kivo::test::param_label(S(c.line));
}

class StDiagnosticLine : public ::testing::TestWithParam<DiagCase>
{
};

// The second line of a block, after a recognised first one.
TEST_P(StDiagnosticLine, NamesBlockLineColumnAndText)
{
    const DiagCase& c = GetParam();
    const auto known = [](const QString& name) {
        return StructuredTextCompiler::is_arduino_function(name) || name == QLatin1String("Mine");
    };
    const QString code = QStringLiteral("x := 1;\n") + S(c.line) + QStringLiteral("\n");
    const auto found = StructuredTextCompiler::diagnostics(code, QStringLiteral("FC_Test"), known);
    if (c.column == 0) {
        EXPECT_TRUE(found.empty()) << found.front().describe().toStdString();
        return;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].block, QStringLiteral("FC_Test"));
    EXPECT_EQ(found[0].line, 2);
    EXPECT_EQ(found[0].column, c.column);
    EXPECT_EQ(found[0].text, S(c.line).trimmed());
    EXPECT_TRUE(found[0].message.startsWith(S(c.start))) << found[0].message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StDiagnosticLine,
    ::testing::Values(
        DiagCase{"IF Run THEN Lamp := TRUE; END_IF;", 1, "ST no reconocido"},
        DiagCase{"  CASE Step OF", 3, "ST no reconocido"},
        DiagCase{"ELSIF b THEN y := 2;", 1, "ST no reconocido"},
        DiagCase{"(* nota *)", 1, "ST no reconocido"}, DiagCase{"REPEAT", 1, "ST no reconocido"},
        DiagCase{"Level := Raw * 2; (* escala *)", 19, "comentario (* … *)"},
        DiagCase{"IF a (* marcha *) THEN", 6, "comentario (* … *)"},
        DiagCase{"Out := LIMIT(0, Level, 100);", 8, "función desconocida LIMIT()"},
        DiagCase{"WHILE Check (n) DO", 7, "función desconocida Check()"},
        DiagCase{"FOR i := 0 TO Count() DO", 15, "función desconocida Count()"},
        // Translated as written: known calls, member access, C++ passed through, comments.
        DiagCase{"Out := constrain(Level, 0, 100) + Mine(2);", 0, ""},
        DiagCase{"Out := NOT (a AND b);", 0, ""}, DiagCase{"Out := T1.Q;", 0, ""},
        DiagCase{"CXX: Foo(); /* c */", 0, ""}, DiagCase{"// nota (* libre *)", 0, ""},
        DiagCase{"IF a THEN", 0, ""}, DiagCase{"END_IF;", 0, ""}));

TEST(StDiagnostics, WithoutACallCheckOnlyUntranslatedLinesAreReported)
{
    const auto found = StructuredTextCompiler::diagnostics(
        QStringLiteral("\n\nOut := LIMIT(0, a, 9);\nCASE x OF"), QStringLiteral("FC"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].describe(), S("FC, línea 4: ST no reconocido; la línea no se ejecutaría: "
                                     "CASE x OF"));
}

} // namespace

// Structured Text written as PLC programmers write it: snippets translated, compiled for the
// host with the runtime blocks and run, then the tags compared; parse errors with position;
// and the line forms that must keep their translation.

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/runtime_blocks.h"
#include "core/codegen/structured_text_compiler.h"

#include "codegen_fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kivo::StDiagnostic;
using kivo::StructuredTextCompiler;
using kivo::StSymbols;
using kivo::test::S;

namespace {

struct Snippet
{
    const char* decls;    // "Name:TYPE[=initial]" separated by blanks; TYPE may be TON, CTU, …
    const char* code;     // the block
    const char* expect;   // "Name=value" separated by blanks, after the scans
    int scans = 1;        // calls of the block, 100 ms of clock apart
    const char* cpp = ""; // extra C++ globals (arrays, structures)
};

const QStringList FB_KINDS = {S("TON"), S("TOF"),    S("TP"),    S("CTU"),
                              S("CTD"), S("R_TRIG"), S("F_TRIG")};

QString c_type(const QString& kind)
{
    static const QHash<QString, QString> blocks = {
        {S("TON"), S("KIVO_TON")},     {S("TOF"), S("KIVO_TOF")},     {S("TP"), S("KIVO_TP")},
        {S("CTU"), S("KIVO_COUNTER")}, {S("CTD"), S("KIVO_COUNTER")}, {S("R_TRIG"), S("KIVO_EDGE")},
        {S("F_TRIG"), S("KIVO_EDGE")}, {S("TIME"), S("uint32_t")},    {S("UINT"), S("uint16_t")},
    };
    return blocks.value(kind, kivo::ArduinoCodeGenerator::cpp_types().value(kind));
}

struct Decl
{
    QString name, type, initial;
};

std::vector<Decl> parse_decls(const char* text)
{
    std::vector<Decl> out;
    for (const QString& d : S(text).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = d.split(QRegularExpression(S("[:=]")));
        out.push_back({parts.value(0), parts.value(1), parts.value(2)});
    }
    return out;
}

// Builds one host program holding every snippet in its own namespace, runs it, and returns
// its output lines by snippet index.
class HostRun
{
public:
    explicit HostRun(const std::vector<Snippet>& cases)
    {
        if (!dir.isValid()) {
            failure = S("no temporary folder");
            return;
        }
        kivo::RuntimeInstances all;
        all.on_delay = {S("a")};
        all.off_delay = {S("a")};
        all.pulse = {S("a")};
        all.counters = {S("a")};
        all.edges = {S("a")};
        QString program = S("#include <math.h>\n#include <stdint.h>\n#include <stdio.h>\n"
                            "#include <stdlib.h>\n"
                            "static uint32_t kivo_now = 0;\n"
                            "unsigned long millis() { return kivo_now; }\n") +
                          kivo::runtime_classes(all).definitions + QLatin1Char('\n');
        QString main = S("int main() {\n");
        for (size_t i = 0; i < cases.size(); ++i) {
            const Snippet& c = cases[i];
            StSymbols symbols;
            QString globals;
            for (const Decl& d : parse_decls(c.decls)) {
                if (FB_KINDS.contains(d.type))
                    symbols.instances.insert(d.name, d.type);
                else
                    symbols.tags.insert(d.name, d.type);
                globals +=
                    S("%1 %2 = %3;\n")
                        .arg(c_type(d.type), d.name, d.initial.isEmpty() ? S("{}") : d.initial);
                if (FB_KINDS.contains(d.type))
                    globals.replace(S(" = {};\n"), S(";\n"));
            }
            std::vector<StDiagnostic> found;
            const QString body =
                StructuredTextCompiler::translate(S(c.code), S("FC_T"), found, symbols);
            for (const StDiagnostic& d : found)
                failure += S("case %1: %2\n").arg(i).arg(d.describe());
            QString prints = S("printf(\"%1\");\n").arg(i);
            const auto decls = parse_decls(c.decls);
            for (const QString& e : S(c.expect).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QString name = e.section(QLatin1Char('='), 0, 0);
                const bool real = std::any_of(decls.begin(), decls.end(), [&](const Decl& d) {
                    return d.name == name && (d.type == S("REAL") || d.type == S("LREAL"));
                });
                prints += real ? S("printf(\" %1=%g\", (double)(%1));\n").arg(name)
                               : S("printf(\" %1=%ld\", (long)(%1));\n").arg(name);
            }
            program += S("namespace c%1 {\n%2%3\nvoid block() {\n%4\n}\nvoid run() {\n"
                         "for (int s = 0; s < %5; ++s) { kivo_now = 100u * s; block(); }\n"
                         "%6printf(\"\\n\");\n}\n}\n")
                           .arg(i)
                           .arg(globals, S(c.cpp), body)
                           .arg(c.scans)
                           .arg(prints);
            main += S("c%1::run();\n").arg(i);
        }
        program += main + S("return 0;\n}\n");
        source = program;
        const QString cpp = dir.filePath(S("st_host.cpp"));
        const QString exe = dir.filePath(S("st_host"));
        QFile f(cpp);
        if (!f.open(QIODevice::WriteOnly)) {
            failure += S("cannot write the program");
            return;
        }
        f.write(program.toUtf8());
        f.close();
        QProcess cc;
        cc.setProcessChannelMode(QProcess::MergedChannels);
        cc.start(S(KIVO_HOST_CXX), {S("-std=c++11"), S("-Wall"), S("-Wextra"), S("-Werror"),
                                    S("-o"), exe, cpp, S("-lm")});
        if (!cc.waitForFinished(180000) || cc.exitCode() != 0) {
            failure += S("host compiler: ") + QString::fromUtf8(cc.readAll());
            return;
        }
        QProcess run;
        run.start(exe, {});
        if (!run.waitForFinished(60000) || run.exitCode() != 0) {
            failure += S("the program failed");
            return;
        }
        for (const QString& line : QString::fromUtf8(run.readAllStandardOutput()).split('\n')) {
            const qsizetype blank = line.indexOf(QLatin1Char(' '));
            if (blank > 0)
                lines.insert(line.left(blank).toInt(), line.mid(blank + 1));
        }
    }

    QTemporaryDir dir;
    QString failure;
    QString source;
    QHash<int, QString> lines;
};

const std::vector<Snippet>& snippets()
{
    static const std::vector<Snippet> cases = {
        // Statements share a line; a one-line IF with ELSE.
        {"Level:INT=5 Out:INT Lamp:BOOL",
         "IF Level > 3 THEN Out := 1; ELSE Out := 2; END_IF; Lamp := TRUE;", "Out=1 Lamp=1"},
        // Comments anywhere, nested (* *), and // after code.
        {"Out:INT", "Out := 1; (* a (* b *) Out := 9; *) Out := Out + 1; // Out := 7;\n", "Out=2"},
        // CASE with a list, a range and ELSE, over every selector value.
        {"i:INT Sum:DINT",
         "Sum := 0;\nFOR i := 0 TO 6 DO\n  CASE i OF\n    1, 3..5: Sum := Sum + 10;\n"
         "    2: Sum := Sum + 100;\n  ELSE\n    Sum := Sum + 1000;\n  END_CASE\nEND_FOR;",
         "Sum=2140"},
        // A negative step, EXIT from a WHILE, REPEAT that runs at least once.
        {"i:INT Sum:INT n:INT m:INT",
         "Sum := 0; FOR i := 10 TO 0 BY -3 DO Sum := Sum + i; END_FOR;\n"
         "n := 0; WHILE TRUE DO n := n + 1; IF n >= 7 THEN EXIT; END_IF; END_WHILE;\n"
         "m := 100; REPEAT m := m + 1; UNTIL TRUE END_REPEAT;",
         "Sum=22 n=7 m=101"},
        {"n:INT", "n := 0;\nREPEAT\n  n := n + 2;\nUNTIL n > 5\nEND_REPEAT;", "n=6"},
        // Precedence: ** over * over +, NOT over AND, AND over XOR over OR, comparisons over
        // equality.
        {"A:DINT B:BOOL C:BOOL D:BOOL E:BOOL N:INT",
         "A := 2 + 3 * REAL_TO_DINT(4 ** 2); B := NOT FALSE AND FALSE;\n"
         "C := TRUE XOR TRUE AND FALSE; D := FALSE OR TRUE XOR TRUE; E := 2 < 3 = TRUE;\n"
         "N := 7 MOD 3 * 2;",
         "A=50 B=0 C=1 D=0 E=1 N=2"},
        // Literals: based, separated, durations in milliseconds, exponents, typed.
        {"A:DINT T:TIME R:REAL I:INT D:DINT W:WORD",
         "A := 16#FF + 2#1010 + 8#17 + 1_000; T := T#1s500ms + TIME#2m + t#1.5s;\n"
         "R := 1.5E2; I := INT#5 * 2; D := DINT#16#7FFF_FFFF; W := NOT WORD#16#00FF;",
         "A=1280 T=123000 R=150 I=10 D=2147483647 W=65280"},
        // AND/OR/NOT are bitwise on integers, logical on BOOL.
        {"W:WORD K:WORD B:BOOL X:BOOL",
         "W := 16#F0 AND 16#3C OR 16#01; K := W XOR 16#FF; B := NOT X & TRUE;", "W=49 K=206 B=1"},
        // Conversions: REAL to integer rounds, halves away from zero; TRUNC cuts.
        {"I1:INT I2:INT I3:INT I4:DINT B:BOOL R:REAL D:DINT X:REAL=-7.5",
         "I1 := REAL_TO_INT(2.5); I2 := REAL_TO_INT(X); I3 := REAL_TO_INT(1.4);\n"
         "I4 := TRUNC(-1.9); B := INT_TO_BOOL(3); R := INT_TO_REAL(7) / 2;\n"
         "D := TIME_TO_DINT(T#3s);",
         "I1=3 I2=-8 I3=1 I4=-1 B=1 R=3.5 D=3000"},
        // Standard functions.
        {"A:INT R:REAL M:INT X:INT L:INT S:INT U:INT",
         "A := ABS(-5); R := SQRT(16.0); M := MIN(4, 2, 9); X := MAX(4, 2, 9);\n"
         "L := LIMIT(0, 150, 100); S := SEL(TRUE, 1, 2); U := MUX(2, 10, 20, 30);",
         "A=5 R=4 M=2 X=9 L=100 S=2 U=30"},
        // Assignment to array elements and structure members of the user's C++; tag names
        // are matched ignoring case.
        {"Out:INT i:INT Level:INT=4",
         "FOR i := 0 TO 3 DO Buf[i] := i * i; END_FOR; Cfg.Gain := 3;\n"
         "out := Buf[3] + Buf[2] * Cfg.Gain + LEVEL;",
         "Out=25", 1, "int16_t Buf[4]; struct { int Gain; } Cfg;"},
        // CXX lines pass through; RETURN leaves the block; empty statements.
        {"Out:INT",
         "CASE 1 OF 1: Out := 5; END_CASE;\nCXX: Out = Out * 2;\n;;\n"
         "IF Out = 10 THEN RETURN; END_IF; Out := 0;",
         "Out=10"},
        // Instance calls in IEC form: a timer with a T# preset and an output parameter, a
        // counter on the timer's output, an edge; five scans 100 ms apart.
        {"T1:TON C1:CTU E1:R_TRIG Lamp:BOOL Edges:INT",
         "T1(IN := TRUE, PT := T#250ms, Q => Lamp);\nC1(CU := T1.Q, PV := 2);\n"
         "E1(CLK := Lamp); IF E1.Q THEN Edges := Edges + 1; END_IF;",
         "Lamp=1 Edges=1 C1.CV=1 C1.Q=0 T1.ET=400", 5},
        // The block's own variables: VAR keeps its value from call to call, VAR_TEMP starts
        // from its initial value on each; three calls.
        {"Out:INT Sum:DINT Flag:BOOL",
         "VAR\n  n : INT := 10;\n  acc : DINT;\n  t : TIME := T#2s;\n  r : REAL := 1.5;\nEND_VAR\n"
         "VAR_TEMP k : INT := 3; END_VAR\n"
         "n := n + 1; acc := acc + k; k := k + 100;\n"
         "Out := n; Sum := acc + TIME_TO_DINT(t); Flag := r > 1.0;",
         "Out=13 Sum=2009 Flag=1", 3},
        // VAR RETAIN keeps its values from call to call as VAR does; a variable may be
        // called retain.
        {"Out:INT",
         "VAR RETAIN\n  h : DINT := 5;\nEND_VAR\nVAR retain, b : INT; END_VAR\n"
         "h := h + 1; retain := retain + 2; b := retain;\nOut := h + b;",
         "Out=14", 3},
        // Setting an instance member, then calling it without that input.
        {"T1:TON Lamp:BOOL", "T1.PT := T#150ms; T1(IN := TRUE); Lamp := T1.Q;", "Lamp=1", 3},
    };
    return cases;
}

TEST(StHost, SnippetsBehaveAsWrittenOnTheHost)
{
    const HostRun run(snippets());
    ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString() << run.source.toStdString();
    for (size_t i = 0; i < snippets().size(); ++i)
        EXPECT_EQ(run.lines.value(static_cast<int>(i)).toStdString(), snippets()[i].expect)
            << snippets()[i].code;
}

struct Broken
{
    const char* code;
    int line;
    int column;
    const char* message; // the start of the message after "columna N: "
};

void PrintTo(const Broken& c, std::ostream* os)
{
    *os << kivo::test::param_label(S(c.code));
}

class StParseErrors : public ::testing::TestWithParam<Broken>
{
};

TEST_P(StParseErrors, NameLineColumnAndWhatWasExpected)
{
    const Broken& c = GetParam();
    StSymbols symbols;
    symbols.instances.insert(S("T1"), S("TON"));
    symbols.tags.insert(S("Lamp"), S("BOOL"));
    symbols.tags.insert(S("Count"), S("INT"));
    std::vector<StDiagnostic> found;
    const QString body = StructuredTextCompiler::translate(S(c.code), S("FC_Mal"), found, symbols);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].block, S("FC_Mal"));
    EXPECT_EQ(found[0].line, c.line);
    EXPECT_EQ(found[0].column, c.column);
    EXPECT_EQ(found[0].text, S(c.code).split(QLatin1Char('\n')).value(c.line - 1).trimmed());
    const QString prefix = S("columna %1: ").arg(c.column);
    EXPECT_TRUE(found[0].message.startsWith(prefix + S(c.message)))
        << found[0].message.toStdString();
    // What does not parse never becomes code: the body is the line translation.
    EXPECT_EQ(body, StructuredTextCompiler::compile(S(c.code)));
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, StParseErrors,
    ::testing::Values(
        Broken{"x := 1;\nIF a THEN x := 2;", 2, 18, "se esperaba END_IF y no el final"},
        Broken{"y := 1; x := (1 + 2;", 1, 20, "se esperaba «)» y no «;»"},
        Broken{"x := 1\ny := 2; z := 3;", 1, 7, "se esperaba «;» y no «y»"},
        Broken{"CASE n OF 1: x := 1; END_IF;", 1, 22, "se esperaba END_CASE y no «END_IF»"},
        Broken{"CASE n OF\n  x := 1;\nEND_CASE;", 2, 3, "se esperaba una etiqueta de CASE"},
        Broken{"y := 0;\n  (* sin cerrar\nx := 1;", 2, 3, "comentario (* sin cerrar"},
        Broken{"x := T#5q;", 1, 6, "duración mal formada"},
        Broken{"x := 3 $ 4; y := 1;", 1, 8, "carácter inesperado «$»"},
        Broken{"T1(IN := a, PV := 2);", 1, 13, "TON no tiene la entrada PV"},
        Broken{"T1(a, T#1s);", 1, 4, "se esperaba un parámetro con nombre"},
        Broken{"x := T1(IN := a);", 1, 6, "la llamada a T1 va sola"},
        Broken{"x := T1.QQ; y := 1;", 1, 9, "T1 (TON) no tiene el miembro QQ"},
        Broken{"IF a THEN EXIT; END_IF;", 1, 11, "EXIT fuera de un bucle"},
        Broken{"FOR i := 1 TO 5 BY 0 DO x := i; END_FOR;", 1, 20, "FOR con paso BY 0"},
        Broken{"x := 16#1_0000_0000;", 1, 6, "número fuera de rango"},
        Broken{"Y := REAL_TO_INT(1.5, 2);", 1, 6, "REAL_TO_INT necesita 1 argumento"},
        // Nesting no block needs stops with an error rather than exhausting the stack.
        Broken{"y := 1; x := ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
               "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
               "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
               "(((((((((((((((((((((((((((((((((((((((((((1;",
               1, 114, "anidamiento demasiado profundo"},
        Broken{"REPEAT x := 1; END_REPEAT;", 1, 16, "se esperaba UNTIL y no «END_REPEAT»"},
        Broken{"VAR\n  T2 : TON;\n  x : STRING;\nEND_VAR", 3, 7, "VAR declara variables BOOL"},
        Broken{"VAR Lamp : INT; END_VAR", 1, 5, "Lamp ya es un tag del proyecto"},
        Broken{"VAR i : INT; i : BOOL; END_VAR", 1, 14, "i ya está declarada en el bloque"},
        Broken{"VAR T1 : INT; END_VAR", 1, 5, "T1 ya es una instancia TON del proyecto"},
        Broken{"VAR i : INT := 1.5; END_VAR", 1, 16, "se esperaba un valor INT y no REAL"},
        Broken{"VAR_TEMP T9 : TON; END_VAR", 1, 15, "VAR_TEMP no declara instancias"},
        Broken{"VAR_TEMP RETAIN k : INT; END_VAR", 1, 10, "VAR_TEMP no puede ser RETAIN"},
        Broken{"VAR T3, T1 : TP; END_VAR", 1, 9, "T1 ya es una instancia TON del proyecto"},
        Broken{"VAR Lamp : TON; END_VAR", 1, 5, "Lamp ya es un tag del proyecto"},
        Broken{"Lamp := TRUE; Count := Count * 1.5;", 1, 24, "se esperaba un valor INT y no REAL"},
        Broken{"WHILE a DO x := 1; END_IF;", 1, 20, "se esperaba END_WHILE y no «END_IF»"}));

// Code made only of the line forms keeps exactly its line translation; the demonstration
// block, blocks left open and every line of the table.
TEST(StTranslate, LineFormCodeKeepsItsLineTranslation)
{
    const char* const codes[] = {
        "// Structured Text IEC\nIF M_Run THEN\n    Counter := Counter + 1;\nEND_IF;",
        "IF a THEN\nWHILE b DO\nx := x + 1;",
        "IF a = 1 AND NOT b THEN",
        "x := y <> 3;",
        "z := a >= b;",
        "if x then",
        "x := a mod 4;",
        "FOR i := 0 TO 9 DO",
        "CXX: Serial.println(Step);",
        "CASE Step OF",
        "  Out := a XOR b OR c AND TRUE;  ",
        "ELSE\nEND_WHILE\nEND_FOR\ny := 0;",
        "",
    };
    for (const char* code : codes) {
        std::vector<StDiagnostic> found;
        EXPECT_EQ(StructuredTextCompiler::translate(S(code), S("FC"), found),
                  StructuredTextCompiler::compile(S(code)))
            << code;
    }
}

// Unknown calls are named with the position of the call also in parsed code.
TEST(StTranslate, ParsedCodeNamesUnknownCalls)
{
    const auto known = [](const QString& name) { return name == S("Mine"); };
    std::vector<StDiagnostic> found;
    StructuredTextCompiler::translate(S("x := Mine(1); (* ok *)\nIF a THEN y := Other(2); END_IF;"),
                                      S("FC"), found, {}, known);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].line, 2);
    EXPECT_EQ(found[0].column, 16);
    EXPECT_TRUE(found[0].message.startsWith(S("función desconocida Other()")));
}

} // namespace

namespace {

// Each character of a line as its span kind: k keyword, f function, c comment, l literal,
// t tag or instance, m member, x CXX, '.' plain.
std::string kinds(const QString& line, int depth, int* depth_out)
{
    StSymbols symbols;
    symbols.tags.insert(S("Start"), S("BOOL"));
    symbols.tags.insert(S("Lamp"), S("BOOL"));
    symbols.instances.insert(S("T1"), S("TON"));
    std::vector<kivo::StSpan> spans;
    *depth_out = kivo::st_line_spans(line, depth, symbols, spans);
    std::string out(static_cast<size_t>(line.size()), '.');
    const char letters[] = {'k', 'f', 'c', 'l', 't', 'm', 'x'};
    for (const kivo::StSpan& s : spans)
        for (int i = s.start; i < s.start + s.length; ++i)
            out[static_cast<size_t>(i)] = letters[static_cast<int>(s.kind)];
    return out;
}

struct SpanCase
{
    const char* line;
    int depth_in;
    const char* kinds;
    int depth_out;
};

void PrintTo(const SpanCase& c, std::ostream* os)
{
    *os << kivo::test::param_label(S(c.line));
}

class StSpans : public ::testing::TestWithParam<SpanCase>
{
};

TEST_P(StSpans, ClassifyEveryCharacter)
{
    const SpanCase& c = GetParam();
    int depth = -1;
    EXPECT_EQ(kinds(S(c.line), c.depth_in, &depth), c.kinds);
    EXPECT_EQ(depth, c.depth_out);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StSpans,
    ::testing::Values(
        SpanCase{"IF start THEN lamp := TRUE; END_IF", 0, "kk.ttttt.kkkk.tttt....llll..kkkkkk", 0},
        SpanCase{"T1(IN := T#2s); x := T1.Q;", 0, "tt.......llll........tt.m.", 0},
        SpanCase{"x := 16#FF + 1.5E-3 (* a (* b *)", 0, ".....lllll...llllll.cccccccccccc", 1},
        SpanCase{"still *) *) Lamp", 2, "ccccccccccc.tttt", 0},
        SpanCase{"  CXX: Lamp = 1; // c", 0, "..xxxxxxxxxxxxxxxxxxx", 0},
        SpanCase{"y := REAL_TO_INT(r) MOD 2; // n", 0, ".....fffffffffff....kkk.l..cccc", 0},
        SpanCase{"CASE m OF 1..3: VAR", 0, "kkkk...kk.l..l..kkk", 0}));

} // namespace

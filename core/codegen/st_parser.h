#pragma once

// Structured Text as PLC programmers write it: a tokenizer and a recursive-descent parser that
// turn a block's whole code into the body of a C++ function. Statements may share a line or
// span several; (* … *) comments nest; expressions follow IEC precedence and know the types
// of the project's tags, so operators, literals and conversions mean what they mean in ST.

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace kivo {

// What a block can see: the project's tags with their IEC type ("BOOL", "INT", "REAL", …) and
// its function-block instances with their kind ("TON", "TOF", "TP", "CTU", "CTD", "R_TRIG",
// "F_TRIG"). Both are looked up ignoring case, as ST names are.
struct StSymbols
{
    QHash<QString, QString> tags;
    QHash<QString, QString> instances;
};

// Where the code stops making sense: 1-based line and column, and what was expected there.
struct StParseError
{
    int line = 0;
    int column = 0;
    QString message;
    bool operator==(const StParseError&) const = default;
};

struct StParseResult
{
    QString body;                     // the function body, four blanks per level
    std::vector<StParseError> errors; // empty when the body is complete
    // Names called as functions, with where they were called, for the caller's call check.
    struct Call
    {
        QString name;
        int line = 0;
        int column = 0;
    };
    std::vector<Call> calls;
};

StParseResult parse_structured_text(const QString& code, const StSymbols& symbols = {});

// The function-block instances a block declares in VAR … END_VAR ("T_Drain : TON;"), name and
// kind in the order written. They are global objects of the sketch like the Ladder instances,
// so every block reaches them. Code that does not tokenize declares nothing.
std::vector<std::pair<QString, QString>> st_declared_instances(const QString& code);

// What the VAR RETAIN sections of a block declare, name and kind or IEC type ("C : CTU;",
// "Horas : DINT;") in the order written. Code that does not tokenize declares nothing.
std::vector<std::pair<QString, QString>> st_retained_declarations(const QString& code);

// The code with what names no tag blanked out, line breaks kept: comments, VAR sections,
// numbers and typed or duration literals, the parameter names of calls. Code that does not
// tokenize comes back unchanged.
QString st_tag_scan_text(const QString& code);

// Highlighting of one line of the editor: what each span of text is.
enum class StSpanKind { Keyword, Function, Comment, Literal, Tag, Member, Cxx };

struct StSpan
{
    int start = 0;
    int length = 0;
    StSpanKind kind = StSpanKind::Keyword;
    bool operator==(const StSpan&) const = default;
};

// The spans of `line`. `depth` is the number of (* *) comments open where the line starts;
// the result is that number where it ends, for the next line. Text that does not tokenize
// is simply left plain.
int st_line_spans(const QString& line, int depth, const StSymbols& symbols,
                  std::vector<StSpan>& spans);

// The tag and instance names of `symbols` as st_line_spans compares them (case-insensitive).
// A caller colouring many lines builds them once and passes them to the overload below.
QSet<QString> st_span_names(const StSymbols& symbols);
int st_line_spans(const QString& line, int depth, const QSet<QString>& names,
                  std::vector<StSpan>& spans);

} // namespace kivo

#pragma once

// Translates Structured Text (a practical subset of IEC 61131-3) into the body of a C++
// function, line by line with textual rules: each line is one recognised statement form or
// becomes a comment, so unrecognised text never silently changes the logic. What it cannot
// translate faithfully is also reported as diagnostics, which the build gate turns into errors.

#include "core/codegen/st_parser.h"

#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace kivo {

// One finding in a block's code: where (1-based line and column of the block's code), the
// line as written, and why.
struct StDiagnostic
{
    QString block;
    int line = 0;
    int column = 0;
    QString text;
    QString message;

    // "<block>, línea <line>: <message>: <text>"
    QString describe() const;
    bool operator==(const StDiagnostic&) const = default;
};

class StructuredTextCompiler
{
public:
    // Whether a function name may be called from a block (known to the sketch).
    using CallCheck = std::function<bool(const QString& name)>;

    // The translated lines joined by line feeds, without a trailing line feed.
    static QString compile(const QString& code);
    // The same, and every line it could not translate faithfully appended to `diagnostics`:
    // lines that became "// ST no reconocido" comments, recognised lines holding a (* … *)
    // comment, and calls of functions that `known_call` does not know (no call check when it
    // is empty). `block` names the block in each diagnostic.
    static QString compile(const QString& code, const QString& block,
                           std::vector<StDiagnostic>& diagnostics,
                           const CallCheck& known_call = {});
    static std::vector<StDiagnostic> diagnostics(const QString& code, const QString& block,
                                                 const CallCheck& known_call = {});
    // The body a block gets in the sketch. Code whose every line is one of the line forms
    // above, translated faithfully, gives exactly the line translation; any other code is
    // parsed as a whole (statements across lines, CASE, REPEAT, (* *) comments, typed
    // literals, standard functions, calls of the project's instances). Code that does not
    // parse keeps the line translation, and each parse error is appended to `diagnostics`
    // with its line, column and what was expected; so are calls `known_call` does not know.
    static QString translate(const QString& code, const QString& block,
                             std::vector<StDiagnostic>& diagnostics, const StSymbols& symbols = {},
                             const CallCheck& known_call = {});

    // The C++ form of one ST expression.
    static QString expr(const QString& text);

    // Functions and casts of the Arduino core and its math library, callable from any sketch.
    static bool is_arduino_function(const QString& name);

    // Word operators, replaced as whole words ignoring case, in this order.
    static const std::vector<std::pair<QString, QString>>& _word_ops();
};

} // namespace kivo

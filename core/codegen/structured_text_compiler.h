#pragma once

// Translates Structured Text (a practical subset of IEC 61131-3) into the body of a C++
// function, line by line with textual rules: each line is one recognised statement form or
// becomes a comment, so unrecognised text never silently changes the logic.

#include <QString>

#include <utility>
#include <vector>

namespace kivo {

class StructuredTextCompiler
{
public:
    // The translated lines joined by line feeds, without a trailing line feed.
    static QString compile(const QString& code);
    // The C++ form of one ST expression.
    static QString expr(const QString& text);

    // Word operators, replaced as whole words ignoring case, in this order.
    static const std::vector<std::pair<QString, QString>>& _word_ops();
};

} // namespace kivo

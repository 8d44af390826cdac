#pragma once

// Small text rules shared by every piece of generated C++.

#include <QString>

namespace kivo::codegen {

// Every run of characters other than letters, digits and underscore (Unicode letters and
// digits count) becomes one underscore. No trimming, no fall-back.
QString word_name(const QString& text);

// The identifier of an output shadow: word_name, then outer underscores stripped; "IO" when
// nothing is left.
QString safe_ident(const QString& text);

// Every run of characters other than ASCII letters, digits and underscore becomes one
// underscore, then outer underscores are stripped. No fall-back.
QString ascii_name(const QString& text);

// Text made fit to sit inside a // comment: control characters (CR and LF above all, which
// would turn the rest of the text into code) and line/paragraph separators become blanks.
// Texts beyond 4096 characters are cut there and end in "…".
QString comment_text(const QString& text);

// A finished // comment line must not end in a backslash: the compiler would splice the
// next generated line into the comment. Such a line gets " ." appended.
QString guard_comment_line(const QString& line);

// The shortest decimal that reads back to the same double, always with a fraction or an
// exponent (0.0, 1023.0, 12.5, 1e-05, 1e+16); NAN, INFINITY and -INFINITY otherwise.
QString real_literal(double value);

} // namespace kivo::codegen

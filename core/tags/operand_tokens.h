#pragma once

// The operand token rule shared by the tag synchroniser and the cross references: how an
// operand field that may hold an expression ("Level * 2 + T1.ET", "%I0.0") splits into the
// symbols and absolute addresses it names.

#include <QChar>
#include <QString>
#include <QStringList>

namespace kivo {

class OperandTokens
{
public:
    // Instance members a symbol token may carry after a point, in matching order.
    static const QStringList& MEMBER_NAMES();

    // Every token of `text`, left to right: an absolute address ("%", ASCII letters, then
    // digits or points) or a symbol (optional "@", ASCII letter or underscore, word
    // characters, optionally "." and the first member name the text continues with).
    // Everything else separates tokens. Linear in the length of the text.
    static QStringList tokens(const QString& text);

    // Letters of any alphabet, digits and underscore.
    static bool is_word_char(QChar c);
    static bool is_ascii_letter(QChar c);
    // An ASCII letter or underscore followed by word characters.
    static bool is_identifier(const QString& text);
    // After trimming: optional sign, digits, optionally a point and digits.
    static bool is_number(const QString& text);
    // The length of the identifier starting at `pos` of `text` (0 when none starts there).
    static qsizetype identifier_length(const QString& text, qsizetype pos);
    // `text` with every run of characters other than letters, digits and underscore
    // replaced by one underscore.
    static QString underscore_runs(const QString& text);

    // A Structured Text line without its "//" comment.
    static QString without_line_comment(const QString& line);
    // The identifier that begins `line` after optional blanks when optional blanks and ":="
    // follow it; empty otherwise.
    static QString assigned_identifier(const QString& line);
    // A token without its leading "@" and without everything from its first point: the
    // name a member access or an "@" reference stands on.
    static QString token_base(const QString& token);
    // C++ text with its comments and the contents of its string and character literals
    // replaced by blanks (the quotes stay); line breaks and positions are kept, so what a
    // scan of the result finds is code, at the same place in the original.
    static QString cpp_code_only(const QString& text);
    // "Network <n>" for a network without a name (n counted from 1).
    static QString network_name(const QString& name, int n);
};

} // namespace kivo

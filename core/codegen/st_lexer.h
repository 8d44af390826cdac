#pragma once

// The tokens of Structured Text, shared by the parser, the highlighter and the tag scan.
// Internal to core/codegen.

#include <QHash>
#include <QString>
#include <QStringList>

#include "core/codegen/st_parser.h"

#include <vector>

namespace kivo::st_detail {

enum class Tok { End, Ident, Number, Op, Cxx };

struct Token
{
    Tok kind = Tok::End;
    QString text; // Ident: as written; Number: its C++ form; Op: the operator; Cxx: the C++
    QString type; // Number: its IEC type ("" for an untyped integer)
    int line = 1;
    int column = 1;
    int end_column = 1; // just after the token, on its line
    qsizetype offset = 0;
    qsizetype end_offset = 0;
};

struct Comment
{
    qsizetype offset = 0;
    QStringList lines;
    qsizetype end = 0; // just after the comment
};

struct Failure
{
    StParseError error;
};

[[noreturn]] inline void fail(int line, int column, const QString& message)
{
    throw Failure{{line, column, message}};
}

inline bool is_ident_start(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('_');
}

inline bool is_ident_char(QChar c)
{
    return is_ident_start(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

inline int digit_value(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    const QChar l = c.toLower();
    if (l >= QLatin1Char('a') && l <= QLatin1Char('f'))
        return l.unicode() - 'a' + 10;
    return 99;
}

// C++ types of the IEC elementary types a block can name.
inline const QHash<QString, QString>& c_types()
{
    static const QHash<QString, QString> types = {
        {QStringLiteral("BOOL"), QStringLiteral("bool")},
        {QStringLiteral("BYTE"), QStringLiteral("uint8_t")},
        {QStringLiteral("WORD"), QStringLiteral("uint16_t")},
        {QStringLiteral("DWORD"), QStringLiteral("uint32_t")},
        {QStringLiteral("SINT"), QStringLiteral("int8_t")},
        {QStringLiteral("USINT"), QStringLiteral("uint8_t")},
        {QStringLiteral("INT"), QStringLiteral("int16_t")},
        {QStringLiteral("UINT"), QStringLiteral("uint16_t")},
        {QStringLiteral("DINT"), QStringLiteral("int32_t")},
        {QStringLiteral("UDINT"), QStringLiteral("uint32_t")},
        {QStringLiteral("REAL"), QStringLiteral("float")},
        {QStringLiteral("LREAL"), QStringLiteral("double")},
        {QStringLiteral("TIME"), QStringLiteral("uint32_t")},
    };
    return types;
}

inline bool is_real_type(const QString& t)
{
    return t == QLatin1String("REAL") || t == QLatin1String("LREAL");
}

struct FbKind
{
    QStringList inputs;  // in call order
    QStringList outputs; // members that "=>" may read
};

inline const QHash<QString, FbKind>& fb_kinds()
{
    static const QHash<QString, FbKind> kinds = {
        {QStringLiteral("TON"),
         {{QStringLiteral("IN"), QStringLiteral("PT")},
          {QStringLiteral("Q"), QStringLiteral("ET")}}},
        {QStringLiteral("TOF"),
         {{QStringLiteral("IN"), QStringLiteral("PT")},
          {QStringLiteral("Q"), QStringLiteral("ET")}}},
        {QStringLiteral("TP"),
         {{QStringLiteral("IN"), QStringLiteral("PT")},
          {QStringLiteral("Q"), QStringLiteral("ET")}}},
        {QStringLiteral("CTU"),
         {{QStringLiteral("CU"), QStringLiteral("R"), QStringLiteral("PV")},
          {QStringLiteral("Q"), QStringLiteral("CV")}}},
        {QStringLiteral("CTD"),
         {{QStringLiteral("CD"), QStringLiteral("LD"), QStringLiteral("PV")},
          {QStringLiteral("Q"), QStringLiteral("CV")}}},
        {QStringLiteral("R_TRIG"), {{QStringLiteral("CLK")}, {QStringLiteral("Q")}}},
        {QStringLiteral("F_TRIG"), {{QStringLiteral("CLK")}, {QStringLiteral("Q")}}},
    };
    return kinds;
}

struct Lexed
{
    std::vector<Token> tokens; // ends with a Tok::End token
    std::vector<Comment> comments;
};

// Throws Failure at the first text that is no token.
Lexed lex(const QString& code);

enum class Declarations {
    Instances, // the function-block instances of every VAR section
    Retained,  // instances and variables of VAR RETAIN sections
};

// Names and kinds or types that the VAR sections of these tokens declare.
std::vector<std::pair<QString, QString>> declared_in(const std::vector<Token>& t,
                                                     Declarations which = Declarations::Instances);

} // namespace kivo::st_detail

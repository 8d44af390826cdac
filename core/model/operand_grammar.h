#pragma once

// What a Ladder operand, an element parameter or any other name that becomes C++ may be.
// Text that reaches the sketch as code must be one of: a name (tag or instance), an
// instance member (T_1.Q), a tag's address, or a literal (TRUE/FALSE, decimal numbers,
// based integers 16#FF, typed literals INT#5, durations T#1s). Anything else would be pasted
// into the sketch as code, so the check, the generator, the editors and the importers all
// refuse it here.

#include "core/model/project.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace kivo {

class OperandGrammar
{
public:
    // An ASCII C identifier: a letter or '_' followed by letters, digits and '_'.
    static bool is_identifier(const QString& text);
    // A member name of a timer, counter or edge instance (Q, DN, TT, EN, IN, ET, PT, CV, PV).
    static bool is_instance_member(const QString& text);
    // A literal the generator writes as C++ (IEC forms included).
    static bool is_literal(const QString& text);
    // Milliseconds of an IEC duration (T#5s, TIME#1m30s, T#250ms); -1 when the text is none or
    // longer than a timer's 32-bit preset.
    static qint64 duration_ms(const QString& text);
    // The literal without its IEC type prefix ("INT#5" → "5"); other text unchanged.
    static QString strip_type_prefix(const QString& text);

    // Why `operand` (as stored: blanks and one leading '@' allowed) is no operand; empty when
    // it is one. `addresses` holds the tags' trimmed addresses, which stand for their tags.
    static QString problem(const QString& operand, const QSet<QString>& addresses = {});
    // The trimmed addresses of the project's tags.
    static QSet<QString> addresses(const Project& project);

    // Why a text that becomes a C++ name (tag, block, alias target) is none; empty when fine.
    static QString name_problem(const QString& name);

    // The operand fields `kind` puts into the sketch as code (instance names and called blocks
    // are converted to names, so they are not among them). Field keys as in the file.
    static QStringList code_fields(const QString& kind);
    static QString field_value(const LadderElement& e, const QString& field);

    // One finding with its place: routine, network (1-based), element (1-based), field.
    struct Issue
    {
        QString routine;
        int network = 0;
        int element = 0;
        QString kind;
        QString field;
        QString text;
        QString why;
        QString message() const;
    };
    // Every Ladder operand of one element, one rung list, or a whole project that is no
    // operand.
    static std::vector<Issue> element_issues(const LadderElement& e,
                                             const QSet<QString>& addresses);
    static std::vector<Issue> ladder_issues(const Project& project);
    // Everything in the project that the sketch takes as code and that is neither a checked
    // name nor a literal: Ladder operands, tag names, pins, initial values, alias targets,
    // I/O modes and the names of blocks and called blocks. One message per finding.
    // `for_check` leaves out what the build check reports in words of its own: tag names
    // (and operands that are a tag's name), and tag fields with line breaks.
    static QStringList code_issues(const Project& project, bool for_check = false);

    // Text cut to one line and at most `limit` characters, for messages.
    static QString shown(const QString& text, qsizetype limit = 60);
};

} // namespace kivo

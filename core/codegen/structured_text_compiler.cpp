#include "core/codegen/structured_text_compiler.h"

#include "core/codegen/generated_text.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace kivo {

namespace {

using RE = QRegularExpression;

const RE& re(const char* pattern)
{
    // Patterns are few and fixed; each thread compiles each once.
    static thread_local QHash<const char*, RE> cache;
    auto it = cache.find(pattern);
    if (it == cache.end())
        it = cache.insert(pattern, RE(QString::fromLatin1(pattern),
                                      RE::CaseInsensitiveOption | RE::UseUnicodePropertiesOption));
    return *it;
}

const std::vector<RE>& word_op_patterns()
{
    static thread_local std::vector<RE> patterns = [] {
        std::vector<RE> v;
        for (const auto& op : StructuredTextCompiler::_word_ops())
            v.emplace_back(
                QStringLiteral("(?<![\\p{L}\\p{N}_])%1(?![\\p{L}\\p{N}_])").arg(op.first),
                RE::CaseInsensitiveOption | RE::UseUnicodePropertiesOption);
        return v;
    }();
    return patterns;
}

// A line may end with blanks and one optional semicolon. Identifiers in the patterns are
// matched case-sensitively, "(?-i)": caseless matching would fold the Kelvin sign or the
// long s into [A-Za-z] and let them through as variable names.
#define END_OPT "\\s*;?$"

} // namespace

const std::vector<std::pair<QString, QString>>& StructuredTextCompiler::_word_ops()
{
    static const std::vector<std::pair<QString, QString>> ops = {
        {QStringLiteral("AND"), QStringLiteral("&&")},
        {QStringLiteral("OR"), QStringLiteral("||")},
        {QStringLiteral("XOR"), QStringLiteral("!=")},
        {QStringLiteral("NOT"), QStringLiteral("!")},
        {QStringLiteral("TRUE"), QStringLiteral("true")},
        {QStringLiteral("FALSE"), QStringLiteral("false")},
        {QStringLiteral("MOD"), QStringLiteral("%")},
    };
    return ops;
}

QString StructuredTextCompiler::expr(const QString& text)
{
    QString s = text.trimmed();
    while (s.endsWith(QLatin1Char(';')))
        s.chop(1);
    s.replace(QStringLiteral("<>"), QStringLiteral("!="));
    s.replace(re("(?<![<>!=])=(?!=)"), QStringLiteral("=="));
    const auto& ops = _word_ops();
    const auto& patterns = word_op_patterns();
    for (size_t i = 0; i < ops.size(); ++i)
        s.replace(patterns[i], ops[i].second);
    return s;
}

QString StructuredTextCompiler::compile(const QString& code)
{
    QStringList out;
    int level = 1;
    const auto emit = [&](const QString& line) {
        out << QString(4 * level, QLatin1Char(' ')) + line;
    };
    const auto lower = [&] { level = std::max(1, level - 1); };

    const QStringList lines = code.split(RE(QStringLiteral("\r\n|\r|\n")));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        QRegularExpressionMatch m;
        if (line.startsWith(QLatin1String("//"))) {
            emit(codegen::guard_comment_line(line));
        } else if ((m = re("^IF\\s+(.+?)\\s+THEN" END_OPT).match(line)).hasMatch()) {
            emit(QStringLiteral("if (%1) {").arg(expr(m.captured(1))));
            ++level;
        } else if ((m = re("^ELSIF\\s+(.+?)\\s+THEN" END_OPT).match(line)).hasMatch()) {
            lower();
            emit(QStringLiteral("} else if (%1) {").arg(expr(m.captured(1))));
            ++level;
        } else if (re("^ELSE" END_OPT).match(line).hasMatch()) {
            lower();
            emit(QStringLiteral("} else {"));
            ++level;
        } else if (re("^END_IF" END_OPT).match(line).hasMatch()) {
            lower();
            emit(QStringLiteral("}"));
        } else if ((m = re("^WHILE\\s+(.+?)\\s+DO" END_OPT).match(line)).hasMatch()) {
            emit(QStringLiteral("while (%1) {").arg(expr(m.captured(1))));
            ++level;
        } else if (re("^END_WHILE" END_OPT).match(line).hasMatch()) {
            lower();
            emit(QStringLiteral("}"));
        } else if ((m = re("^FOR\\s+((?-i)[A-Za-z0-9_]+)\\s*:=\\s*(.+?)\\s+TO\\s+(.+?)\\s+"
                           "DO" END_OPT)
                            .match(line))
                       .hasMatch() &&
                   !re("(?<![\\p{L}\\p{N}_])BY(?![\\p{L}\\p{N}_])")
                        .match(m.captured(2) + QLatin1Char(' ') + m.captured(3))
                        .hasMatch()) {
            // FOR with a step (BY) is not supported; it falls through to a comment.
            const QString var = m.captured(1);
            emit(QStringLiteral("for (%1 = %2; %1 <= %3; ++%1) {")
                     .arg(var, expr(m.captured(2)), expr(m.captured(3))));
            ++level;
        } else if (re("^END_FOR" END_OPT).match(line).hasMatch()) {
            lower();
            emit(QStringLiteral("}"));
        } else if (re("^RETURN" END_OPT).match(line).hasMatch()) {
            emit(QStringLiteral("return;"));
        } else if ((m = re("^((?-i)[A-Za-z_][A-Za-z0-9_]*)\\s*:=\\s*(.*?)\\s*;?$").match(line))
                       .hasMatch() &&
                   !expr(m.captured(2)).isEmpty()) {
            // An assignment without a right-hand side is not a statement we know.
            emit(m.captured(1) + QStringLiteral(" = ") + expr(m.captured(2)) + QLatin1Char(';'));
        } else if (line.startsWith(QLatin1String("CXX:"), Qt::CaseInsensitive)) {
            emit(line.mid(4).trimmed());
        } else {
            emit(codegen::guard_comment_line(QStringLiteral("// ST no reconocido: ") + line));
        }
    }
    while (level > 1) {
        --level;
        emit(QStringLiteral("} // cierre automático ST"));
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace kivo

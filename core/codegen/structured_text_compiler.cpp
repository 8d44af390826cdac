#include "core/codegen/structured_text_compiler.h"

#include "core/codegen/generated_text.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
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

QString StDiagnostic::describe() const
{
    return QStringLiteral("%1, línea %2: %3: %4").arg(block).arg(line).arg(message, text);
}

bool StructuredTextCompiler::is_arduino_function(const QString& name)
{
    static const QSet<QString> names = [] {
        const QStringList list =
            QStringLiteral(
                "pinMode digitalWrite digitalRead analogRead analogWrite analogReference millis "
                "micros delay delayMicroseconds pulseIn pulseInLong shiftIn shiftOut tone noTone "
                "min max abs constrain map pow sqrt sq sin cos tan asin acos atan atan2 exp log "
                "log10 fabs floor ceil round trunc fmod fmin fmax isnan isinf random randomSeed "
                "bitRead bitWrite bitSet bitClear bit lowByte highByte radians degrees interrupts "
                "noInterrupts int long float double bool byte word char unsigned int8_t uint8_t "
                "int16_t uint16_t int32_t uint32_t sizeof")
                .split(QLatin1Char(' '));
        return QSet<QString>(list.begin(), list.end());
    }();
    return names.contains(name);
}

namespace {

// Why an unrecognised line is not translated, in the user's terms.
QString unrecognised_reason(const QString& line)
{
    const RE& head = re("^(IF|ELSIF|WHILE|FOR)\\s.*\\s(THEN|DO)\\s+\\S");
    if (head.match(line).hasMatch())
        return QStringLiteral("ST no reconocido (la instrucción tras THEN/DO debe ir en una "
                              "línea propia)");
    if (line.startsWith(QLatin1String("(*")))
        return QStringLiteral("ST no reconocido (comentario (* … *): usa // al inicio de la "
                              "línea)");
    return QStringLiteral("ST no reconocido; la línea no se ejecutaría");
}

} // namespace

QString StructuredTextCompiler::compile(const QString& code)
{
    std::vector<StDiagnostic> ignored;
    return compile(code, QString(), ignored);
}

std::vector<StDiagnostic> StructuredTextCompiler::diagnostics(const QString& code,
                                                              const QString& block,
                                                              const CallCheck& known_call)
{
    std::vector<StDiagnostic> found;
    compile(code, block, found, known_call);
    return found;
}

QString StructuredTextCompiler::compile(const QString& code, const QString& block,
                                        std::vector<StDiagnostic>& diagnostics,
                                        const CallCheck& known_call)
{
    QStringList out;
    int line_number = 0;
    QString raw_line;
    const auto report = [&](int column, const QString& message) {
        diagnostics.push_back({block, line_number, column, raw_line.trimmed(), message});
    };
    const auto first_column = [&] {
        int i = 0;
        while (i < raw_line.size() && raw_line.at(i).isSpace())
            ++i;
        return i + 1;
    };
    // A recognised line: a (* … *) comment or an unknown call would reach the C++ compiler.
    const auto check_translated = [&](const QStringList& expressions) {
        if (const qsizetype at = raw_line.indexOf(QLatin1String("(*")); at >= 0) {
            report(static_cast<int>(at) + 1,
                   QStringLiteral("comentario (* … *) dentro de una instrucción; el compilador "
                                  "C++ no lo admite (usa // en una línea propia)"));
            return;
        }
        if (!known_call)
            return;
        QSet<QString> seen;
        for (const QString& e : expressions) {
            auto it = re("(?<![\\p{L}\\p{N}_.>:])((?-i)[A-Za-z_][A-Za-z0-9_]*)\\s*\\(")
                          .globalMatch(expr(e));
            while (it.hasNext()) {
                const QString name = it.next().captured(1);
                if (seen.contains(name) || known_call(name))
                    continue;
                seen.insert(name);
                const qsizetype at = raw_line.indexOf(QRegularExpression(
                    QStringLiteral("(?<![\\w.])%1\\s*\\(").arg(QRegularExpression::escape(name))));
                report(at >= 0 ? static_cast<int>(at) + 1 : first_column(),
                       QStringLiteral("función desconocida %1(); el compilador C++ la rechazaría "
                                      "(usa CXX: para código Arduino)")
                           .arg(name));
            }
        }
    };
    int level = 1;
    const auto emit = [&](const QString& line) {
        out << QString(4 * level, QLatin1Char(' ')) + line;
    };
    const auto lower = [&] { level = std::max(1, level - 1); };

    const QStringList lines = code.split(RE(QStringLiteral("\r\n|\r|\n")));
    for (const QString& raw : lines) {
        ++line_number;
        raw_line = raw;
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        QRegularExpressionMatch m;
        if (line.startsWith(QLatin1String("//"))) {
            emit(codegen::guard_comment_line(line));
        } else if ((m = re("^IF\\s+(.+?)\\s+THEN" END_OPT).match(line)).hasMatch()) {
            check_translated({m.captured(1)});
            emit(QStringLiteral("if (%1) {").arg(expr(m.captured(1))));
            ++level;
        } else if ((m = re("^ELSIF\\s+(.+?)\\s+THEN" END_OPT).match(line)).hasMatch()) {
            lower();
            check_translated({m.captured(1)});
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
            check_translated({m.captured(1)});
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
            check_translated({m.captured(2), m.captured(3)});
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
            check_translated({m.captured(2)});
            emit(m.captured(1) + QStringLiteral(" = ") + expr(m.captured(2)) + QLatin1Char(';'));
        } else if (line.startsWith(QLatin1String("CXX:"), Qt::CaseInsensitive)) {
            emit(line.mid(4).trimmed());
        } else {
            report(first_column(), unrecognised_reason(line));
            emit(codegen::guard_comment_line(QStringLiteral("// ST no reconocido: ") + line));
        }
    }
    while (level > 1) {
        --level;
        emit(QStringLiteral("} // cierre automático ST"));
    }
    return out.join(QLatin1Char('\n'));
}

namespace {

// Text the line forms would pass to the C++ compiler unchanged although it means something
// else in ST: several statements on a line, based and typed literals, durations, powers,
// output parameters, and the standard functions C++ does not have.
bool needs_parser(const QString& code)
{
    for (const QString& raw : code.split(RE(QStringLiteral("\r\n|\r|\n")))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("//")) ||
            line.startsWith(QLatin1String("CXX:"), Qt::CaseInsensitive))
            continue;
        if (line.contains(QLatin1Char('#')) || line.contains(QLatin1String("**")) ||
            line.contains(QLatin1String("=>")))
            return true;
        // A semicolon before the end, or a second ":=", means several statements: the
        // assignment form would take everything after the first ":=" as its expression.
        QString head = line;
        while (head.endsWith(QLatin1Char(';')) || head.endsWith(QLatin1Char(' ')) ||
               head.endsWith(QLatin1Char('\t')))
            head.chop(1);
        if (head.contains(QLatin1Char(';')) || head.count(QLatin1String(":=")) > 1)
            return true;
        static const RE standard(QStringLiteral(
            "(?<![\\w.])([A-Z]+_TO_[A-Z]+|TRUNC|LIMIT|SEL|MUX|SQRT|ABS|MIN|MAX)\\s*\\("));
        if (standard.match(line).hasMatch())
            return true;
    }
    return false;
}

} // namespace

QString StructuredTextCompiler::translate(const QString& code, const QString& block,
                                          std::vector<StDiagnostic>& diagnostics,
                                          const StSymbols& symbols, const CallCheck& known_call)
{
    std::vector<StDiagnostic> line_findings;
    const QString by_lines = compile(code, block, line_findings, known_call);
    if (line_findings.empty() && !needs_parser(code))
        return by_lines;
    const StParseResult parsed = parse_structured_text(code, symbols);
    const QStringList lines = code.split(RE(QStringLiteral("\r\n|\r|\n")));
    const auto line_text = [&](int line) { return lines.value(line - 1).trimmed(); };
    if (!parsed.errors.empty()) {
        for (const StParseError& e : parsed.errors)
            diagnostics.push_back({block, e.line, e.column, line_text(e.line),
                                   QStringLiteral("columna %1: %2").arg(e.column).arg(e.message)});
        return by_lines;
    }
    if (known_call) {
        QSet<QString> seen;
        for (const StParseResult::Call& c : parsed.calls) {
            if (seen.contains(c.name) || known_call(c.name))
                continue;
            seen.insert(c.name);
            diagnostics.push_back({block, c.line, c.column, line_text(c.line),
                                   QStringLiteral("función desconocida %1(); el compilador C++ "
                                                  "la rechazaría (usa CXX: para código Arduino)")
                                       .arg(c.name)});
        }
    }
    return parsed.body;
}

} // namespace kivo

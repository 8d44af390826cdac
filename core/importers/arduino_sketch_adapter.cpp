#include "core/importers/arduino_sketch_adapter.h"

#include "core/importers/import_file.h"
#include "core/tags/operand_tokens.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace kivo {

const QString ArduinoSketchAdapter::DEFAULT_SOURCE_NAME = QStringLiteral("PastedSketch.ino");
const QString ArduinoSketchAdapter::SETUP_CALL =
    QStringLiteral("    KIVO_USER_setup(); // sketch Arduino adaptado");
const QString ArduinoSketchAdapter::LOOP_CALL =
    QStringLiteral("    KIVO_USER_loop(); // sketch Arduino adaptado");
const QString ArduinoSketchAdapter::END_MARKER =
    QStringLiteral("// ===== FIN Arduino sketch adaptado =====");

namespace {

const QString BEGIN_MARKER_PREFIX = QStringLiteral("// ===== Arduino sketch adaptado:");
const QString CALL_COMMENT = QStringLiteral("// sketch Arduino adaptado");
// Around a sketch that uses Serial: inside the block its Serial is the bridge's stream, which
// hands the sketch the input that is not a request and writes to the same port.
const QString SKETCH_SERIAL_BEGIN = QStringLiteral(
    "#ifdef KIVO_HMI_HAS_SKETCH_SERIAL\n#define Serial KIVO_HMI_SKETCH_SERIAL\n#endif\n");
const QString SKETCH_SERIAL_END =
    QStringLiteral("\n#ifdef KIVO_HMI_HAS_SKETCH_SERIAL\n#undef Serial\n#endif");

bool is_blank(QChar c)
{
    return c.isSpace();
}

bool is_ascii_word(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'_';
}

qsizetype skip_blanks(const QString& s, qsizetype i)
{
    while (i < s.size() && is_blank(s.at(i)))
        ++i;
    return i;
}

bool at_word_start(const QString& s, qsizetype i)
{
    return i == 0 || !OperandTokens::is_word_char(s.at(i - 1));
}

QString rstrip(const QString& s)
{
    qsizetype end = s.size();
    while (end > 0 && is_blank(s.at(end - 1)))
        --end;
    return s.left(end);
}

QString lstrip(const QString& s)
{
    return s.mid(skip_blanks(s, 0));
}

bool is_include_line(const QString& line)
{
    qsizetype i = skip_blanks(line, 0);
    if (!QStringView(line).mid(i).startsWith(QLatin1String("#include")))
        return false;
    i = skip_blanks(line, i + 8);
    return i < line.size() && (line.at(i) == QLatin1Char('<') || line.at(i) == QLatin1Char('"'));
}

// The first "void <name> ( )" or "void <name> (void)" with the word void at a word boundary:
// [start, end), or start -1 when there is none.
std::pair<qsizetype, qsizetype> find_header(const QString& body, QLatin1StringView name)
{
    const QLatin1StringView kw("void");
    qsizetype from = 0;
    while (true) {
        const qsizetype at = body.indexOf(kw, from);
        if (at < 0)
            return {-1, -1};
        from = at + 1;
        if (!at_word_start(body, at))
            continue;
        qsizetype i = at + kw.size();
        const qsizetype blanks = i;
        i = skip_blanks(body, i);
        if (i == blanks || !QStringView(body).mid(i).startsWith(name))
            continue;
        i = skip_blanks(body, i + name.size());
        if (i >= body.size() || body.at(i) != QLatin1Char('('))
            continue;
        i = skip_blanks(body, i + 1);
        // "setup(void)" is the C spelling of the same header.
        if (QStringView(body).mid(i).startsWith(kw) &&
            (i + kw.size() >= body.size() || !OperandTokens::is_word_char(body.at(i + kw.size()))))
            i = skip_blanks(body, i + kw.size());
        if (i >= body.size() || body.at(i) != QLatin1Char(')'))
            continue;
        return {at, i + 1};
    }
}

// Whether `body` holds `word` at a word boundary followed by the pieces of `then`, each
// preceded by optional blanks (for "delay" "(" or "Serial" "." "begin" "(").
bool contains_call(const QString& body, QLatin1StringView word,
                   std::initializer_list<QLatin1StringView> then)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype at = body.indexOf(word, from);
        if (at < 0)
            return false;
        from = at + 1;
        if (!at_word_start(body, at))
            continue;
        qsizetype i = at + word.size();
        bool ok = true;
        for (const QLatin1StringView piece : then) {
            i = skip_blanks(body, i);
            if (!QStringView(body).mid(i).startsWith(piece)) {
                ok = false;
                break;
            }
            i += piece.size();
        }
        if (ok)
            return true;
    }
}

const QStringList& return_types()
{
    static const QStringList types = {
        QStringLiteral("void"),     QStringLiteral("bool"),     QStringLiteral("boolean"),
        QStringLiteral("byte"),     QStringLiteral("char"),     QStringLiteral("short"),
        QStringLiteral("int"),      QStringLiteral("long"),     QStringLiteral("float"),
        QStringLiteral("double"),   QStringLiteral("int8_t"),   QStringLiteral("int16_t"),
        QStringLiteral("int32_t"),  QStringLiteral("int64_t"),  QStringLiteral("uint8_t"),
        QStringLiteral("uint16_t"), QStringLiteral("uint32_t"), QStringLiteral("uint64_t")};
    return types;
}

// Length of one of `words` at `i` that is directly followed by a blank, 0 when none.
qsizetype word_then_blank(const QString& s, qsizetype i, const QStringList& words)
{
    for (const QString& w : words) {
        const qsizetype end = i + w.size();
        if (end < s.size() && is_blank(s.at(end)) && QStringView(s).mid(i).startsWith(w))
            return w.size();
    }
    return 0;
}

// End of the return type starting at `i` (optional "static", then a type word, each
// followed by a blank), or -1.
qsizetype return_type_end(const QString& s, qsizetype i)
{
    static const QStringList statics = {QStringLiteral("static")};
    static const QStringList unsigned_word = {QStringLiteral("unsigned")};
    static const QStringList unsigned_types = {QStringLiteral("char"), QStringLiteral("short"),
                                               QStringLiteral("int"), QStringLiteral("long")};
    if (const qsizetype len = word_then_blank(s, i, statics))
        i = skip_blanks(s, i + len);
    if (const qsizetype len = word_then_blank(s, i, return_types()))
        return i + len;
    if (const qsizetype len = word_then_blank(s, i, unsigned_word)) {
        const qsizetype j = skip_blanks(s, i + len);
        if (const qsizetype tlen = word_then_blank(s, j, unsigned_types))
            return j + tlen;
    }
    return -1;
}

// Tries a function definition whose header starts at `line`; on a match records its
// prototype and moves `resume` past the opening brace.
struct Prototype
{
    QString text;
    QString parameters;
};

void prototype_at(const QString& body, qsizetype line, qsizetype& resume, qsizetype& stop_from,
                  qsizetype& stop_at, std::vector<Prototype>& prototypes, QSet<QString>& seen)
{
    const qsizetype n = body.size();
    qsizetype i = line;
    while (i < n && body.at(i) != QLatin1Char('\n') && is_blank(body.at(i)))
        ++i;
    const qsizetype type_start = i;
    const qsizetype type_end = return_type_end(body, i);
    if (type_end < 0)
        return;
    i = skip_blanks(body, type_end);
    const qsizetype name_start = i;
    if (i >= n || !(OperandTokens::is_ascii_letter(body.at(i)) || body.at(i) == QLatin1Char('_')))
        return;
    while (i < n && is_ascii_word(body.at(i)))
        ++i;
    const qsizetype name_end = i;
    i = skip_blanks(body, i);
    if (i >= n || body.at(i) != QLatin1Char('('))
        return;
    const qsizetype open = i;
    if (!(stop_from >= 0 && stop_from <= open && open <= stop_at)) {
        stop_from = open;
        stop_at = open + 1;
        while (stop_at < n && body.at(stop_at) != QLatin1Char(';') &&
               body.at(stop_at) != QLatin1Char('{') && body.at(stop_at) != QLatin1Char('}'))
            ++stop_at;
    }
    if (stop_at >= n || body.at(stop_at) != QLatin1Char('{'))
        return;
    qsizetype close = stop_at - 1;
    while (close > open && is_blank(body.at(close)))
        --close;
    if (close <= open || body.at(close) != QLatin1Char(')'))
        return;
    resume = stop_at + 1;
    const QString name = body.mid(name_start, name_end - name_start);
    if (name == QLatin1String("KIVO_USER_setup") || name == QLatin1String("KIVO_USER_loop"))
        return;
    const QString parameters = body.mid(open + 1, close - open - 1).trimmed();
    const QString prototype =
        QStringLiteral("%1 %2(%3);")
            .arg(body.mid(type_start, type_end - type_start).trimmed(), name, parameters);
    if (!seen.contains(prototype)) {
        seen.insert(prototype);
        prototypes.push_back({prototype, parameters});
    }
}

// Prototypes of the functions defined in `body` whose header starts a line, each once, in
// the order first found. Linear: the search for the brace that ends a parameter list is
// shared by every candidate that reaches the same brace.
std::vector<Prototype> find_prototypes(const QString& body)
{
    std::vector<Prototype> prototypes;
    QSet<QString> seen;
    qsizetype resume = 0;     // candidates must start at or after the end of the last match
    qsizetype stop_from = -1; // the stop search cache: first of ";{}" at or after stop_from
    qsizetype stop_at = -1;
    for (qsizetype line = 0;;) {
        if (line >= resume)
            prototype_at(body, line, resume, stop_from, stop_at, prototypes, seen);
        const qsizetype next = body.indexOf(QLatin1Char('\n'), line);
        if (next < 0)
            break;
        line = next + 1;
    }
    return prototypes;
}

// Removes every earlier adapted block, each replaced by one line break.
QString remove_adapted_block(const QString& globals)
{
    QString out;
    qsizetype from = 0;
    while (true) {
        qsizetype start = globals.indexOf(BEGIN_MARKER_PREFIX, from);
        if (start < 0)
            break;
        const qsizetype end =
            globals.indexOf(ArduinoSketchAdapter::END_MARKER, start + BEGIN_MARKER_PREFIX.size());
        if (end < 0)
            break;
        if (start > from && globals.at(start - 1) == QLatin1Char('\n')) {
            --start;
            if (start > from && globals.at(start - 1) == QLatin1Char('\r'))
                --start;
        }
        qsizetype after = end + ArduinoSketchAdapter::END_MARKER.size();
        if (QStringView(globals).mid(after).startsWith(QLatin1String("\r\n")))
            after += 2;
        else if (after < globals.size() && globals.at(after) == QLatin1Char('\n'))
            ++after;
        out += QStringView(globals).mid(from, start - from);
        out += QLatin1Char('\n');
        from = after;
    }
    out += QStringView(globals).mid(from);
    return out;
}

// Removes every line that holds only `call` and the marker comment, with the blank lines
// directly above it.
QString remove_call_lines(const QString& code, const QString& call)
{
    const QStringList lines = code.split(QLatin1Char('\n'));
    QStringList kept;
    for (const QString& line : lines) {
        const QString t = line.trimmed();
        bool is_call = false;
        if (t.startsWith(call)) {
            const QString rest = t.mid(call.size()).trimmed();
            is_call = rest == CALL_COMMENT;
        }
        if (!is_call) {
            kept.append(line);
            continue;
        }
        while (!kept.isEmpty() && kept.back().trimmed().isEmpty())
            kept.removeLast();
    }
    return kept.join(QLatin1Char('\n'));
}

QString append_call(const QString& code, const QString& call_line)
{
    QString out = rstrip(code) + QLatin1Char('\n') + call_line + QLatin1Char('\n');
    qsizetype lead = 0;
    while (lead < out.size() &&
           (out.at(lead) == QLatin1Char('\n') || out.at(lead) == QLatin1Char('\r')))
        ++lead;
    return out.mid(lead);
}

QString strip_inline_block_comments(const QString& line)
{
    qsizetype open = line.indexOf(QLatin1String("/*"));
    if (open < 0)
        return line;
    QString out;
    qsizetype from = 0;
    while (open >= 0) {
        const qsizetype close = line.indexOf(QLatin1String("*/"), open + 2);
        if (close < 0)
            break;
        out += QStringView(line).mid(from, open - from);
        from = close + 2;
        open = line.indexOf(QLatin1String("/*"), from);
    }
    out += QStringView(line).mid(from);
    return out;
}

const QRegularExpression& declaration_pattern()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(const\\s+)?"
                       "(unsigned\\s+long|unsigned\\s+int|boolean|bool|byte|uint8_t|int8_t|short|"
                       "int16_t|int32_t|int|uint16_t|long|uint32_t|float|double)"
                       "\\s+([A-Za-z_][A-Za-z0-9_]*)\\s*(?:=\\s*([^;]+))?;\\s*(?://(.*))?$"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

struct Declaration
{
    QString name;
    QString data_type;
    QString initial;
    QString comment;
    bool is_const = false;
    qsizetype line = -1;
    // The line declaring the global as a tag the bridge can hold while forced (see
    // KIVO_HMI_TAG in the bridge header), in the sketch's text and in its code-only form.
    QString tag_line;
    QString tag_code_line;
};

QString tag_type_for(const QString& type_word)
{
    const QString lower = type_word.toLower();
    for (const auto& [word, type] : ArduinoSketchAdapter::TYPE_MAP()) {
        if (word == lower)
            return type;
    }
    return QStringLiteral("DINT");
}

// A global of a tag type that cannot be a tag: an array or a volatile variable.
const QRegularExpression& unpublished_pattern()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*((?:(?:static|const|volatile)\\s+)*)"
                       "(?:unsigned\\s+long|unsigned\\s+int|boolean|bool|byte|uint8_t|int8_t|"
                       "short|int16_t|int32_t|int|uint16_t|long|uint32_t|float|double)"
                       "\\s+(?:volatile\\s+)?([A-Za-z_][A-Za-z0-9_]*)\\s*(\\[|=|;)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// `code_lines` are `body_lines` with comments and literals blanked: the scan sees code only,
// and takes the initialiser and the trailing comment from the sketch's own line.
std::vector<Declaration> global_declarations(const QStringList& body_lines,
                                             const QStringList& code_lines,
                                             QStringList& unpublished)
{
    std::vector<Declaration> found;
    qsizetype depth = 0;
    for (qsizetype n = 0; n < code_lines.size(); ++n) {
        const QString& line = code_lines.at(n);
        const QString& raw = body_lines.at(n);
        if (depth == 0) {
            const QRegularExpressionMatch m = declaration_pattern().match(line);
            if (m.hasMatch()) {
                Declaration d;
                d.is_const = m.capturedLength(1) > 0;
                d.data_type = tag_type_for(m.captured(2));
                d.name = m.captured(3);
                if (m.capturedStart(4) >= 0)
                    d.initial = raw.mid(m.capturedStart(4), m.capturedLength(4));
                else
                    d.initial = d.data_type == QLatin1String("BOOL") ? QStringLiteral("FALSE")
                                                                     : QStringLiteral("0");
                const qsizetype semicolon =
                    line.indexOf(QLatin1Char(';'),
                                 m.capturedStart(4) >= 0 ? m.capturedEnd(4) : m.capturedEnd(3));
                const QString rest = strip_inline_block_comments(raw.mid(semicolon + 1)).trimmed();
                if (rest.startsWith(QLatin1String("//")))
                    d.comment = rest.mid(2);
                d.line = n;
                const QString head =
                    raw.left(line.size() - lstrip(line).size()) + QStringLiteral("KIVO_HMI_TAG(") +
                    m.captured(2).simplified() + QStringLiteral(", ") + d.name +
                    QStringLiteral(")(") +
                    (m.capturedStart(4) >= 0 ? d.initial.trimmed() : QStringLiteral("0")) +
                    QStringLiteral(");");
                d.tag_line = head + raw.mid(semicolon + 1);
                d.tag_code_line = head + line.mid(semicolon + 1);
                found.push_back(d);
            } else {
                const QRegularExpressionMatch u = unpublished_pattern().match(line);
                if (u.hasMatch() &&
                    (u.captured(3) == QLatin1String("[") ||
                     u.captured(0).contains(QLatin1String("volatile"), Qt::CaseInsensitive)))
                    unpublished.append(u.captured(2));
            }
        }
        depth += line.count(QLatin1Char('{')) - line.count(QLatin1Char('}'));
        if (depth < 0)
            depth = 0;
    }
    return found;
}

// The types the sketch defines at its top level (struct, class, union, enum, typedef,
// using), each with the position of the ";" that ends its first definition.
QHash<QString, qsizetype> defined_types(const QString& code)
{
    static const QStringList keywords = {QStringLiteral("struct"),  QStringLiteral("class"),
                                         QStringLiteral("union"),   QStringLiteral("enum"),
                                         QStringLiteral("typedef"), QStringLiteral("using")};
    QHash<QString, qsizetype> types;
    const qsizetype n = code.size();
    qsizetype depth = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = code.at(i);
        if (c == QLatin1Char('{')) {
            ++depth;
            continue;
        }
        if (c == QLatin1Char('}')) {
            depth = depth > 0 ? depth - 1 : 0;
            continue;
        }
        if (depth > 0 || !OperandTokens::is_ascii_letter(c) || !at_word_start(code, i))
            continue;
        const qsizetype len = OperandTokens::identifier_length(code, i);
        const QString word = code.mid(i, len);
        if (!keywords.contains(word)) {
            i += len - 1;
            continue;
        }
        // The end of the declaration: the first ";" outside its braces.
        qsizetype end = i + len;
        qsizetype inner = 0;
        bool braces = false;
        for (; end < n; ++end) {
            const QChar e = code.at(end);
            if (e == QLatin1Char('{')) {
                ++inner;
                braces = true;
            } else if (e == QLatin1Char('}')) {
                --inner;
            } else if (e == QLatin1Char(';') && inner <= 0) {
                break;
            }
        }
        if (end >= n)
            break;
        QString name;
        if (word == QLatin1String("typedef")) {
            // The last identifier before the ";" ("typedef struct {...} Punto;").
            qsizetype j = end;
            while (j > i && !OperandTokens::is_word_char(code.at(j - 1)))
                --j;
            qsizetype k = j;
            while (k > i && OperandTokens::is_word_char(code.at(k - 1)))
                --k;
            name = code.mid(k, j - k);
        } else {
            qsizetype j = skip_blanks(code, i + len);
            qsizetype l = OperandTokens::identifier_length(code, j);
            const QString first = code.mid(j, l);
            if (word == QLatin1String("enum") &&
                (first == QLatin1String("class") || first == QLatin1String("struct"))) {
                j = skip_blanks(code, j + l);
                l = OperandTokens::identifier_length(code, j);
            }
            name = code.mid(j, l);
            const qsizetype after = skip_blanks(code, j + l);
            const QChar next = after < n ? code.at(after) : QChar();
            if (word == QLatin1String("using")) {
                if (name == QLatin1String("namespace") || next != QLatin1Char('='))
                    name.clear();
            } else if (!braces || !(next == QLatin1Char('{') || next == QLatin1Char(':'))) {
                name.clear(); // a variable of the type, or a declaration without a body
            }
        }
        if (OperandTokens::is_identifier(name) && !types.contains(name))
            types.insert(name, end);
        // Definitions nested in this one are not top-level types.
        i = end;
    }
    return types;
}

// The end of the latest definition among the sketch's types that `parameters` names, or -1.
qsizetype needed_type_end(const QString& parameters, const QHash<QString, qsizetype>& types)
{
    qsizetype end = -1;
    for (qsizetype i = 0; i < parameters.size();) {
        const qsizetype len = OperandTokens::identifier_length(parameters, i);
        if (len > 0 && at_word_start(parameters, i)) {
            const auto it = types.constFind(parameters.mid(i, len));
            if (it != types.constEnd())
                end = std::max(end, it.value());
            i += len;
        } else {
            ++i;
        }
    }
    return end;
}

// Whether the code names `word` as a whole word.
bool uses_word(const QString& code, QLatin1StringView word)
{
    for (qsizetype at = code.indexOf(word); at >= 0; at = code.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        if (at_word_start(code, at) &&
            (end >= code.size() || !OperandTokens::is_word_char(code.at(end))))
            return true;
    }
    return false;
}

} // namespace

const std::vector<std::pair<QString, QString>>& ArduinoSketchAdapter::TYPE_MAP()
{
    static const std::vector<std::pair<QString, QString>> map = {
        {QStringLiteral("bool"), QStringLiteral("BOOL")},
        {QStringLiteral("boolean"), QStringLiteral("BOOL")},
        {QStringLiteral("byte"), QStringLiteral("BYTE")},
        {QStringLiteral("uint8_t"), QStringLiteral("BYTE")},
        {QStringLiteral("int8_t"), QStringLiteral("INT")},
        {QStringLiteral("short"), QStringLiteral("INT")},
        {QStringLiteral("int"), QStringLiteral("INT")},
        {QStringLiteral("int16_t"), QStringLiteral("INT")},
        {QStringLiteral("unsigned int"), QStringLiteral("WORD")},
        {QStringLiteral("uint16_t"), QStringLiteral("WORD")},
        {QStringLiteral("long"), QStringLiteral("DINT")},
        {QStringLiteral("int32_t"), QStringLiteral("DINT")},
        {QStringLiteral("unsigned long"), QStringLiteral("DWORD")},
        {QStringLiteral("uint32_t"), QStringLiteral("DWORD")},
        {QStringLiteral("float"), QStringLiteral("REAL")},
        {QStringLiteral("double"), QStringLiteral("LREAL")}};
    return map;
}

QString ArduinoSketchAdapter::begin_marker(const QString& source_name)
{
    return BEGIN_MARKER_PREFIX + QLatin1Char(' ') + source_name + QStringLiteral(" =====");
}

QStringList ArduinoSketchAdapter::adapt(Project& project, const QString& source,
                                        const QString& source_name)
{
    QStringList notes;

    // 1. Line ends.
    QString text = source;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    project.arduino_source = text;
    project.arduino_source_name = source_name;

    // 2-4. Include lines to the library list; the rest is the body. Every scan below looks
    // at `code`, the body with comments and literals blanked (same positions), so text in a
    // comment or a string never becomes a header, a prototype, a tag or a note.
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QStringList code_of_lines = OperandTokens::cpp_code_only(text).split(QLatin1Char('\n'));
    QStringList body_lines;
    QStringList code_lines;
    QSet<QString> libraries(project.libraries.begin(), project.libraries.end());
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString& line = lines.at(n);
        if (!is_include_line(code_of_lines.at(n))) {
            body_lines.append(line);
            code_lines.append(code_of_lines.at(n));
            continue;
        }
        const QString entry = line.trimmed();
        if (!libraries.contains(entry)) {
            libraries.insert(entry);
            project.libraries.append(entry);
        }
    }
    // 11 (scan). The sketch's global scalars, taken from its own lines: those that become tags
    // are declared so that a force holds against the sketch's own writes.
    QStringList unpublished;
    const std::vector<Declaration> declarations =
        global_declarations(body_lines, code_lines, unpublished);
    for (const Declaration& d : declarations) {
        if (d.is_const)
            continue;
        body_lines[d.line] = d.tag_line;
        code_lines[d.line] = d.tag_code_line;
    }
    QString body = body_lines.join(QLatin1Char('\n'));
    QString code = code_lines.join(QLatin1Char('\n'));
    auto rename = [&body, &code](std::pair<qsizetype, qsizetype> at, const QString& header) {
        body.replace(at.first, at.second - at.first, header);
        code.replace(at.first, at.second - at.first, header);
    };

    // 5. setup()/loop() renamed.
    const auto setup = find_header(code, QLatin1StringView("setup"));
    const bool has_setup = setup.first >= 0;
    if (has_setup)
        rename(setup, QStringLiteral("void KIVO_USER_setup()"));
    const auto loop = find_header(code, QLatin1StringView("loop"));
    const bool has_loop = loop.first >= 0;
    if (has_loop)
        rename(loop, QStringLiteral("void KIVO_USER_loop()"));

    // 6-7. Prototypes for functions defined below their use. One whose parameters name a
    // type the sketch defines goes right below that type's definition: above it, it would
    // not compile.
    const std::vector<Prototype> prototypes = find_prototypes(code);
    if (!prototypes.empty()) {
        const QHash<QString, qsizetype> types = defined_types(code);
        QStringList head;
        std::vector<std::pair<qsizetype, QString>> below; // insert position, prototype
        for (const Prototype& proto : prototypes) {
            const qsizetype end = needed_type_end(proto.parameters, types);
            if (end < 0) {
                head.append(proto.text);
                continue;
            }
            const qsizetype line_end = body.indexOf(QLatin1Char('\n'), end);
            below.emplace_back(line_end < 0 ? body.size() : line_end, proto.text);
        }
        // From the last position back, so the earlier positions stay valid.
        std::stable_sort(below.begin(), below.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (qsizetype k = 0; k < qsizetype(below.size());) {
            qsizetype last = k;
            QStringList here;
            while (last < qsizetype(below.size()) &&
                   below[size_t(last)].first == below[size_t(k)].first)
                ++last;
            for (qsizetype j = k; j < last; ++j)
                here.append(below[size_t(j)].second);
            const QString inserted = QLatin1Char('\n') + here.join(QLatin1Char('\n'));
            body.insert(below[size_t(k)].first, inserted);
            code.insert(below[size_t(k)].first, inserted);
            k = last;
        }
        if (!head.isEmpty()) {
            const QString top =
                QStringLiteral("// Prototipos conservadores generados por el adaptador Arduino\n") +
                head.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
            body = top + body;
            code = top + code;
        }
        notes.append(QStringLiteral("Se generaron %1 prototipo(s) de funciones Arduino para "
                                    "conservar llamadas a funciones declaradas más abajo.")
                         .arg(prototypes.size()));
    }

    // 8. What the sketch does that matters to the PLC scan.
    if (!has_setup)
        notes.append(QStringLiteral("No se encontró setup(); se integró sólo el código global."));
    if (!has_loop)
        notes.append(
            QStringLiteral("No se encontró loop(); el sketch no aportará ciclo de usuario."));
    if (contains_call(code, QLatin1StringView("delay"), {QLatin1StringView("(")}))
        notes.append(QStringLiteral("El sketch usa delay(); puede bloquear temporalmente el "
                                    "scan PLC y el canal HMI."));
    // The sketch's own rate becomes the link's, so its prints keep their speed (a serial
    // monitor at the sketch's rate reads them, and loops paced by printing keep their pace).
    static const QRegularExpression serial_begin(
        QStringLiteral("\\bSerial\\s*\\.\\s*begin\\s*\\(\\s*(\\d+)\\s*[uUlL]*\\s*[,)]"));
    const QRegularExpressionMatch rate = serial_begin.match(code);
    const qint64 baud = rate.hasMatch() ? rate.captured(1).toLongLong() : 0;
    if (baud >= MIN_LINK_BAUD && baud <= MAX_LINK_BAUD) {
        project.hmi.baud = static_cast<int>(baud);
        notes.append(QStringLiteral("El sketch configura Serial a %1 baudios: el enlace KIVO HMI "
                                    "del proyecto usa ahora %1 baudios, así los envíos del sketch "
                                    "conservan su velocidad.")
                         .arg(baud));
        if (baud < 19200)
            notes.append(QStringLiteral("A %1 baudios el refresco ONLINE de los tags será lento.")
                             .arg(baud));
    } else if (contains_call(
                   code, QLatin1StringView("Serial"),
                   {QLatin1StringView("."), QLatin1StringView("begin"), QLatin1StringView("(")})) {
        notes.append(QStringLiteral("El sketch configura Serial. KIVO HMI volverá a fijar el baud "
                                    "del proyecto después de KIVO_USER_setup()."));
    }
    // The sketch's Serial is the bridge's pass-through: it receives what is not a request.
    const bool uses_serial = uses_word(code, QLatin1StringView("Serial"));
    if (uses_serial) {
        body = SKETCH_SERIAL_BEGIN + body + SKETCH_SERIAL_END;
        notes.append(QStringLiteral(
            "El sketch usa Serial a través del canal KIVO HMI: recibe la entrada serie que no "
            "es una petición \"KIVO|\" y sus envíos salen por el mismo puerto. El sketch no "
            "debe enviar líneas que empiecen por \"KIVO|\" ni llamar a Serial.end()."));
    }

    // 9-10. Replace an earlier adaptation with this one.
    const QString globals = rstrip(remove_adapted_block(project.cpp_globals));
    project.cpp_globals =
        lstrip(globals + QStringLiteral("\n\n") + begin_marker(source_name) + QLatin1Char('\n') +
               body + QLatin1Char('\n') + END_MARKER + QLatin1Char('\n'));
    project.cpp_setup = remove_call_lines(project.cpp_setup, QStringLiteral("KIVO_USER_setup();"));
    project.cpp_loop_pre =
        remove_call_lines(project.cpp_loop_pre, QStringLiteral("KIVO_USER_loop();"));
    if (has_setup)
        project.cpp_setup = append_call(project.cpp_setup, SETUP_CALL);
    if (has_loop)
        project.cpp_loop_pre = append_call(project.cpp_loop_pre, LOOP_CALL);

    // 11-12. Global scalars become tags backed by the sketch's variables.
    QHash<QString, qsizetype> first_of; // the known names and the first tag of each
    for (qsizetype i = qsizetype(project.variables.size()) - 1; i >= 0; --i)
        first_of.insert(project.variables[size_t(i)].name, i);
    int added = 0;
    int skipped = 0;
    for (const Declaration& d : declarations) {
        const auto known = first_of.constFind(d.name);
        if (known != first_of.constEnd()) {
            if (d.is_const) {
                notes.append(QStringLiteral("Conflicto: el sketch declara const %1 y ya existe un "
                                            "tag PLC con ese nombre. Renombre uno de los dos "
                                            "antes de compilar.")
                                 .arg(d.name));
                continue;
            }
            Variable& tag = project.variables[size_t(known.value())];
            tag.source = QStringLiteral("ARDUINO");
            tag.data_type = d.data_type;
            notes.append(QStringLiteral("Tag existente %1 enlazado con la variable global del "
                                        "sketch Arduino.")
                             .arg(d.name));
            continue;
        }
        if (d.is_const) {
            ++skipped;
            continue;
        }
        Variable tag;
        tag.name = d.name;
        tag.data_type = d.data_type;
        tag.area = QStringLiteral("M");
        tag.pin.clear();
        tag.initial = d.initial.trimmed();
        const QString comment = d.comment.trimmed();
        tag.comment =
            comment.isEmpty() ? QStringLiteral("Global importada desde Arduino") : comment;
        tag.hmi_access = QStringLiteral("RW");
        tag.io_mode = QStringLiteral("AUTO");
        tag.inverted = false;
        tag.address.clear();
        tag.alias_of.clear();
        tag.source = QStringLiteral("ARDUINO");
        first_of.insert(d.name, qsizetype(project.variables.size()));
        project.variables.push_back(tag);
        ++added;
    }

    // 13. Summary.
    notes.append(QStringLiteral("Variables Arduino globales detectadas y acopladas a KIVO HMI: %1.")
                     .arg(added));
    if (skipped > 0)
        notes.append(QStringLiteral("Se omitieron %1 constante(s) global(es); KIVO HMI publica "
                                    "variables modificables, no constantes de compilación.")
                         .arg(skipped));
    if (!unpublished.isEmpty())
        notes.append(QStringLiteral("Globales no publicadas como tags (arrays o volatile): %1. "
                                    "KIVO HMI publica variables escalares; copie el valor a una "
                                    "global escalar si debe verse online.")
                         .arg(unpublished.join(QStringLiteral(", "))));
    return notes;
}

QString ArduinoSketchAdapter::read_sketch(const QString& path)
{
    QString error;
    const std::optional<QByteArray> bytes =
        read_import_file(path, MAX_FILE_BYTES, QStringLiteral("un sketch"), error);
    if (!bytes)
        throw ArduinoSketchError(error);
    return QString::fromUtf8(*bytes);
}

} // namespace kivo

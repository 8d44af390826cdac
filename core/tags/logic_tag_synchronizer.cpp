#include "core/tags/logic_tag_synchronizer.h"

#include "core/tags/operand_tokens.h"

#include "core/codegen/st_parser.h"

namespace kivo {

namespace {

const QString BOOL_T = QStringLiteral("BOOL");
const QString INT_T = QStringLiteral("INT");
const QString DINT_T = QStringLiteral("DINT");
const QString REAL_T = QStringLiteral("REAL");
const QString LREAL_T = QStringLiteral("LREAL");
const QString READ = QStringLiteral("R");
const QString WRITE = QStringLiteral("W");

// Usage texts kept in a summary before the rest is only counted.
constexpr int SUMMARY_USAGES = 8;

bool is_instance_kind(const QString& kind)
{
    static const QSet<QString> kinds = {QStringLiteral("TON"),   QStringLiteral("TOF"),
                                        QStringLiteral("TP"),    QStringLiteral("CTU"),
                                        QStringLiteral("CTD"),   QStringLiteral("R_TRIG"),
                                        QStringLiteral("F_TRIG")};
    return kinds.contains(kind);
}

QString clean_symbol(const QString& text)
{
    QString s = text.trimmed();
    qsizetype at = 0;
    while (at < s.size() && s.at(at) == QLatin1Char('@'))
        ++at;
    return s.mid(at);
}

bool is_analog_pin_name(const QString& s)
{
    if (s.size() < 2 || (s.at(0) != QLatin1Char('A') && s.at(0) != QLatin1Char('a')))
        return false;
    for (qsizetype i = 1; i < s.size(); ++i) {
        if (!s.at(i).isDigit())
            return false;
    }
    return true;
}

bool starts_with_letter_digit(const QString& upper, QLatin1StringView prefix)
{
    return upper.startsWith(prefix) && upper.size() > prefix.size() &&
           upper.at(prefix.size()).isDigit();
}

bool is_io_area(const QString& area)
{
    return area == QLatin1String("I") || area == QLatin1String("Q") ||
           area == QLatin1String("AI") || area == QLatin1String("AQ");
}

// Every maximal run of word characters in `line` that is followed by optional blanks and
// "(": the words used as function or block calls on that line.
QSet<QString> called_words(const QString& line)
{
    QSet<QString> words;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        if (!OperandTokens::is_word_char(line.at(i))) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < n && OperandTokens::is_word_char(line.at(i)))
            ++i;
        qsizetype j = i;
        while (j < n && line.at(j).isSpace())
            ++j;
        if (j < n && line.at(j) == QLatin1Char('('))
            words.insert(line.mid(start, i - start));
    }
    return words;
}

// The first identifier after a leading IF, ELSIF or WHILE (any letter case) and blanks.
QString condition_identifier(const QString& line)
{
    qsizetype i = 0;
    while (i < line.size() && line.at(i).isSpace())
        ++i;
    const QStringView rest = QStringView(line).mid(i);
    qsizetype keyword = 0;
    for (const auto word : {QLatin1String("ELSIF"), QLatin1String("WHILE"), QLatin1String("IF")}) {
        if (rest.startsWith(word, Qt::CaseInsensitive)) {
            keyword = word.size();
            break;
        }
    }
    if (keyword == 0)
        return {};
    qsizetype j = i + keyword;
    const qsizetype blanks = j;
    while (j < line.size() && line.at(j).isSpace())
        ++j;
    if (j == blanks)
        return {};
    const qsizetype len = OperandTokens::identifier_length(line, j);
    return len == 0 ? QString() : line.mid(j, len);
}

} // namespace

const QString LogicTagSynchronizer::NOT_USED = QStringLiteral("NO USADO EN LÓGICA ACTUAL");

const QStringList& LogicTagSynchronizer::RESERVED_WORDS()
{
    static const QStringList words = {
        QStringLiteral("DO"),       QStringLiteral("IF"),      QStringLiteral("OF"),
        QStringLiteral("OR"),       QStringLiteral("TO"),      QStringLiteral("AND"),
        QStringLiteral("CXX"),      QStringLiteral("FOR"),     QStringLiteral("INT"),
        QStringLiteral("LOW"),      QStringLiteral("MOD"),     QStringLiteral("NOT"),
        QStringLiteral("XOR"),      QStringLiteral("BOOL"),    QStringLiteral("BYTE"),
        QStringLiteral("CASE"),     QStringLiteral("DINT"),    QStringLiteral("ELSE"),
        QStringLiteral("HIGH"),     QStringLiteral("REAL"),    QStringLiteral("THEN"),
        QStringLiteral("TRUE"),     QStringLiteral("VOID"),    QStringLiteral("WORD"),
        QStringLiteral("DWORD"),    QStringLiteral("ELSIF"),   QStringLiteral("FALSE"),
        QStringLiteral("LREAL"),    QStringLiteral("WHILE"),   QStringLiteral("END_IF"),
        QStringLiteral("RETURN"),   QStringLiteral("END_FOR"), QStringLiteral("END_CASE"),
        QStringLiteral("END_WHILE")};
    return words;
}

const QStringList& LogicTagSynchronizer::INSTANCE_MEMBERS()
{
    static const QStringList members = {
        QStringLiteral("Q"),  QStringLiteral("CV"), QStringLiteral("DN"),
        QStringLiteral("EN"), QStringLiteral("ET"), QStringLiteral("IN"),
        QStringLiteral("PT"), QStringLiteral("PV"), QStringLiteral("TT")};
    return members;
}

static bool is_reserved(const QString& word)
{
    static const QSet<QString> reserved(LogicTagSynchronizer::RESERVED_WORDS().begin(),
                                        LogicTagSynchronizer::RESERVED_WORDS().end());
    return reserved.contains(word.toUpper());
}

QString LogicTagSynchronizer::suggest_area(const QString& name)
{
    const QString u = name.toUpper();
    auto starts = [&u](const char* prefix) { return u.startsWith(QLatin1String(prefix)); };
    auto letter_digit = [&u](const char* prefix) {
        return starts_with_letter_digit(u, QLatin1String(prefix));
    };
    if (starts("I_") || letter_digit("I") || starts("DI_") || starts("X_") || letter_digit("X") ||
        starts("INPUT"))
        return QStringLiteral("I");
    if (starts("Q_") || letter_digit("Q") || starts("DO_") || starts("Y_") || letter_digit("Y") ||
        starts("OUT"))
        return QStringLiteral("Q");
    if (starts("AI_") || letter_digit("AI") || starts("ANALOG_IN"))
        return QStringLiteral("AI");
    if (starts("AQ_") || letter_digit("AQ") || starts("AO_") || starts("PWM_"))
        return QStringLiteral("AQ");
    return QStringLiteral("M");
}

bool LogicTagSynchronizer::is_valid_scalar(const QString& cleaned)
{
    return !cleaned.isEmpty() && !OperandTokens::is_number(cleaned) && !is_reserved(cleaned) &&
           !is_analog_pin_name(cleaned) && !cleaned.startsWith(QLatin1Char('%')) &&
           !cleaned.contains(QLatin1Char('.')) && OperandTokens::is_identifier(cleaned);
}

// One scan's working state.
class LogicTagSynchronizer::Scan
{
public:
    Scan(const QSet<QString>& instances, const QSet<QString>& blocks,
         const QSet<QString>& addresses)
        : instances_(instances), blocks_(blocks), addresses_(addresses)
    {
    }

    void record(const QString& text, const QString& data_type, const QString& area,
                const QString& role, const QString& location, const QString& pin = {})
    {
        const QString name = clean_symbol(text);
        if (name.isEmpty())
            return;
        // An operand equal to a tag's address stands for that tag.
        if (addresses_.contains(text.trimmed()) || addresses_.contains(name))
            return;
        if (name.startsWith(QLatin1Char('%'))) {
            message(QStringLiteral("%1: dirección absoluta %2 no tiene tag simbólico asociado")
                        .arg(location, name));
            return;
        }
        const qsizetype point = name.lastIndexOf(QLatin1Char('.'));
        if (point >= 0) {
            const QString base = OperandTokens::underscore_runs(name.left(point));
            const QString member = name.mid(point + 1).toUpper();
            if (instances_.contains(base) && INSTANCE_MEMBERS().contains(member))
                return;
            message(QStringLiteral("%1: operando compuesto %2 requiere declaración explícita")
                        .arg(location, name));
            return;
        }
        // An instance is declared by the runtime: a tag of the same name would clash with it.
        if (!is_valid_scalar(name) || blocks_.contains(name) || instances_.contains(name))
            return;

        const QString effective_area = area.isEmpty() ? suggest_area(name) : area;
        const QString usage = QStringLiteral("%1 [%2]").arg(location, role);
        const auto found = index_.constFind(name);
        if (found == index_.constEnd()) {
            index_.insert(name, candidates_.size());
            candidates_.push_back({name, data_type, effective_area, pin, {role}, {usage}});
            usage_sets_.push_back({usage});
            return;
        }
        TagCandidate& candidate = candidates_[found.value()];
        if (!candidate.roles.contains(role))
            candidate.roles.append(role);
        QSet<QString>& usages = usage_sets_[found.value()];
        if (!usages.contains(usage)) {
            usages.insert(usage);
            candidate.usages.append(usage);
        }
        const bool given_real = data_type == REAL_T || data_type == LREAL_T;
        const bool current_real = candidate.data_type == REAL_T || candidate.data_type == LREAL_T;
        if (given_real && !current_real)
            candidate.data_type = data_type;
        if (candidate.area == QLatin1String("M") && is_io_area(effective_area))
            candidate.area = effective_area;
        if (candidate.pin.isEmpty() && !pin.isEmpty())
            candidate.pin = pin;
    }

    void record_tokens(const QString& field, const QString& data_type, const QString& role,
                       const QString& location)
    {
        if (addresses_.contains(field.trimmed()) || addresses_.contains(clean_symbol(field)))
            return;
        for (const QString& token : OperandTokens::tokens(field))
            record(token, data_type, {}, role, location);
    }

    void ladder_element(const LadderElement& e, const QString& location)
    {
        const QString kind = e.kind.trimmed().toUpper();
        auto is = [&kind](std::initializer_list<const char*> kinds) {
            for (const char* k : kinds) {
                if (kind == QLatin1String(k))
                    return true;
            }
            return false;
        };
        if (is({"CONTACT"})) {
            record(e.symbol, BOOL_T, {}, READ, location);
        } else if (is({"PARALLEL_CONTACTS"})) {
            record(e.symbol, BOOL_T, {}, READ, location);
            record(e.parameter, BOOL_T, {}, READ, location);
        } else if (is({"SET", "COIL", "RESET"})) {
            record(e.symbol, BOOL_T, {}, WRITE, location);
        } else if (is({"TON", "TOF", "TP"})) {
            record_tokens(e.parameter, DINT_T, READ, location);
        } else if (is({"CTU", "CTD"})) {
            record_tokens(e.parameter, DINT_T, READ, location);
            record_tokens(e.parameter2, BOOL_T, READ, location);
        } else if (is({"EQ", "NE", "GT", "GE", "LT", "LE"})) {
            record_tokens(e.symbol, DINT_T, READ, location);
            record_tokens(e.parameter, DINT_T, READ, location);
        } else if (is({"MOVE"})) {
            record(e.symbol, DINT_T, {}, WRITE, location);
            record_tokens(e.parameter, DINT_T, READ, location);
        } else if (is({"ADD", "SUB", "MUL", "DIV", "MOD"})) {
            record(e.symbol, DINT_T, {}, WRITE, location);
            record_tokens(e.parameter, DINT_T, READ, location);
            record_tokens(e.parameter2, DINT_T, READ, location);
        } else if (is({"ANALOG_READ"})) {
            const QString pin = e.parameter.trimmed();
            record(e.symbol, INT_T, QStringLiteral("AI"), WRITE, location,
                   pin.isEmpty() ? QStringLiteral("A0") : pin);
        } else if (is({"PWM_WRITE"})) {
            const QString pin = e.parameter.trimmed();
            record(e.symbol, INT_T, QStringLiteral("AQ"), READ, location,
                   pin.isEmpty() ? QStringLiteral("3") : pin);
        } else if (is({"SCALE"})) {
            record(e.symbol, REAL_T, {}, WRITE, location);
            record_tokens(e.parameter, INT_T, READ, location);
            for (const QString* p : {&e.parameter2, &e.parameter3, &e.parameter4, &e.parameter5})
                record_tokens(*p, REAL_T, READ, location);
        } else if (is({"LIMIT"})) {
            record(e.symbol, REAL_T, {}, WRITE, location);
            for (const QString* p : {&e.parameter, &e.parameter2, &e.parameter3})
                record_tokens(*p, REAL_T, READ, location);
        }
    }

    void ladder_block(const QString& block, const std::vector<LadderRung>& rungs)
    {
        int n = 0;
        for (const LadderRung& rung : rungs) {
            ++n;
            const QString location =
                block + QLatin1Char('/') + OperandTokens::network_name(rung.name, n);
            for (const LadderElement& e : rung.elements)
                ladder_element(e, location);
        }
    }

    void st_line(const QString& raw, const QString& location)
    {
        const QString line = OperandTokens::without_line_comment(raw);
        const QString assigned = OperandTokens::assigned_identifier(line);
        if (!assigned.isEmpty())
            record(assigned, DINT_T, {}, WRITE, location);
        const QString condition = condition_identifier(line);
        if (!condition.isEmpty())
            record(condition, BOOL_T, {}, READ, location);

        const QStringList tokens = OperandTokens::tokens(line);
        if (tokens.isEmpty())
            return;
        const QSet<QString> calls = called_words(line);
        for (const QString& token : tokens) {
            if (!assigned.isEmpty() && token == assigned)
                continue;
            const QString base = OperandTokens::token_base(token);
            if (is_reserved(base) || calls.contains(base))
                continue;
            record(token, DINT_T, {}, READ, location);
        }
    }

    void st_block(const STBlock& block)
    {
        // Comments, declarations, literals and parameter names of IEC code name no tags.
        const QStringList lines = st_tag_scan_text(block.code).split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i)
            st_line(lines.at(i),
                    QStringLiteral("%1/Line %2").arg(block.name, QString::number(i + 1)));
    }

    TagScan result() const { return {candidates_, messages_}; }

private:
    void message(const QString& text)
    {
        if (!seen_messages_.contains(text)) {
            seen_messages_.insert(text);
            messages_.append(text);
        }
    }

    const QSet<QString>& instances_;
    const QSet<QString>& blocks_;
    const QSet<QString>& addresses_;
    std::vector<TagCandidate> candidates_;
    std::vector<QSet<QString>> usage_sets_; // the usages of each symbol, for look-up
    QHash<QString, qsizetype> index_;
    QStringList messages_;
    QSet<QString> seen_messages_;
};

LogicTagSynchronizer::LogicTagSynchronizer(Project& project) : project_(project)
{
    auto collect = [this](const std::vector<LadderRung>& rungs) {
        for (const LadderRung& rung : rungs) {
            for (const LadderElement& e : rung.elements) {
                if (is_instance_kind(e.kind.trimmed().toUpper()) && !e.symbol.isEmpty())
                    instance_names_.insert(OperandTokens::underscore_runs(e.symbol.trimmed()));
            }
        }
    };
    collect(project_.ladder);
    for (const LadderSubroutine& sub : project_.subroutines) {
        collect(sub.rungs);
        block_names_.insert(sub.name);
    }
    for (const STBlock& block : project_.st_blocks) {
        block_names_.insert(block.name);
        for (const auto& [name, kind] : st_declared_instances(block.code))
            instance_names_.insert(name);
    }
    block_names_.insert(QStringLiteral("OB1"));
    for (const Variable& tag : project_.variables) {
        const QString address = tag.address.trimmed();
        if (!address.isEmpty())
            addresses_.insert(address);
    }
}

TagSyncResult LogicTagSynchronizer::synchronize(Project& project)
{
    return LogicTagSynchronizer(project).sync();
}

TagScan LogicTagSynchronizer::scan() const
{
    Scan scan(instance_names_, block_names_, addresses_);
    scan.ladder_block(QStringLiteral("OB1"), project_.ladder);
    for (const LadderSubroutine& sub : project_.subroutines)
        scan.ladder_block(sub.name, sub.rungs);
    for (const STBlock& block : project_.st_blocks)
        scan.st_block(block);
    return scan.result();
}

TagSyncResult LogicTagSynchronizer::sync()
{
    const TagScan found = scan();
    TagSyncResult result;
    result.messages = found.messages;

    // Last tag of each name, as the table resolves duplicates.
    QHash<QString, qsizetype> last_of;
    for (qsizetype i = 0; i < qsizetype(project_.variables.size()); ++i)
        last_of.insert(project_.variables[i].name, i);

    QSet<QString> used;
    for (const TagCandidate& candidate : found.candidates) {
        used.insert(candidate.name);
        QString summary = candidate.usages.mid(0, SUMMARY_USAGES).join(QLatin1String("; "));
        if (candidate.usages.size() > SUMMARY_USAGES)
            summary += QStringLiteral("; +%1 uso(s)").arg(candidate.usages.size() - SUMMARY_USAGES);

        const auto existing = last_of.constFind(candidate.name);
        if (existing != last_of.constEnd()) {
            Variable& tag = project_.variables[existing.value()];
            if (tag.auto_created)
                tag.logic_usage = summary;
            continue;
        }
        Variable tag;
        tag.name = candidate.name;
        tag.data_type = candidate.data_type;
        tag.area = candidate.area;
        tag.pin = candidate.pin;
        tag.initial = candidate.data_type == BOOL_T ? QStringLiteral("FALSE") : QStringLiteral("0");
        tag.comment.clear();
        const bool input =
            candidate.area == QLatin1String("I") || candidate.area == QLatin1String("AI");
        const bool output =
            candidate.area == QLatin1String("Q") || candidate.area == QLatin1String("AQ");
        tag.hmi_access = input ? QStringLiteral("RO") : QStringLiteral("RW");
        tag.io_mode = input    ? QStringLiteral("INPUT")
                      : output ? QStringLiteral("OUTPUT")
                               : QStringLiteral("AUTO");
        tag.auto_created = true;
        tag.logic_usage = summary;
        last_of.insert(candidate.name, qsizetype(project_.variables.size()));
        project_.variables.push_back(tag);
        result.added.append(candidate.name);
    }
    for (Variable& tag : project_.variables) {
        if (tag.auto_created && !used.contains(tag.name))
            tag.logic_usage = NOT_USED;
    }
    return result;
}

} // namespace kivo

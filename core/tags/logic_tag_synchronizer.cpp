#include "core/tags/logic_tag_synchronizer.h"

#include "core/tags/operand_tokens.h"

#include "core/codegen/st_parser.h"

#include <algorithm>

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

// Whether a block's code parses. Every edit re-runs the scan over unchanged blocks, so the
// answers for the codes seen last are kept.
bool st_code_parses(const QString& code)
{
    thread_local QHash<QString, bool> known;
    const auto found = known.constFind(code);
    if (found != known.constEnd())
        return found.value();
    if (known.size() > 64)
        known.clear();
    const bool ok = parse_structured_text(code).errors.empty();
    known.insert(code, ok);
    return ok;
}

// Texts of a project are only read here, in place: a copy of each (even a shared one) would
// write to every string of a large project and cost more than the reading.
bool is_ascii(QStringView s)
{
    for (const QChar c : s)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

char16_t ascii_upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - (u'a' - u'A')) : c;
}

// An element kind as kind.trimmed().toUpper() has it. Other characters than ASCII may
// upper-case into ASCII letters (ı into I): such a kind is compared through a copy.
class KindText
{
public:
    explicit KindText(const QString& kind) : view_(QStringView(kind).trimmed())
    {
        if (!is_ascii(view_)) {
            upper_ = view_.toString().toUpper();
            ascii_ = false;
        }
    }

    bool is(QLatin1StringView kind) const
    {
        if (!ascii_)
            return upper_ == kind;
        if (view_.size() != kind.size())
            return false;
        for (qsizetype i = 0; i < kind.size(); ++i)
            if (ascii_upper(view_[i].unicode()) != char16_t(kind[i].unicode()))
                return false;
        return true;
    }

    bool is_any(std::initializer_list<QLatin1StringView> kinds) const
    {
        for (const QLatin1StringView k : kinds)
            if (is(k))
                return true;
        return false;
    }

private:
    QStringView view_;
    QString upper_;
    bool ascii_ = true;
};

bool is_instance_kind(const KindText& kind)
{
    using L1 = QLatin1StringView;
    return kind.is_any({L1("TON"), L1("TOF"), L1("TP"), L1("RTO"), L1("CTU"), L1("CTD"),
                        L1("R_TRIG"), L1("F_TRIG")});
}

// The text without blanks around and without leading "@".
QStringView clean_view(const QString& text)
{
    QStringView s = QStringView(text).trimmed();
    qsizetype at = 0;
    while (at < s.size() && s.at(at) == QLatin1Char('@'))
        ++at;
    return s.mid(at);
}

QString clean_symbol(const QString& text)
{
    const QStringView s = clean_view(text);
    return s.size() == text.size() ? text : s.toString();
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
    // Plain ASCII is upper-cased into a buffer of its own (no reserved word is longer).
    constexpr qsizetype LONGEST = 9;
    if (!is_ascii(word))
        return reserved.contains(word.toUpper());
    if (word.size() > LONGEST)
        return false;
    QChar upper[LONGEST];
    for (qsizetype i = 0; i < word.size(); ++i)
        upper[i] = QChar(ascii_upper(word[i].unicode()));
    return reserved.contains(QString::fromRawData(upper, word.size()));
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
        // Nearly always the text itself: used as it is, not even as a shared copy.
        const QStringView cleaned = clean_view(text);
        QString owned;
        const QString& name = cleaned.size() == text.size() ? text : (owned = cleaned.toString());
        if (name.isEmpty())
            return;
        // An operand equal to a tag's address stands for that tag.
        if (!addresses_.isEmpty() &&
            (addresses_.contains(text.trimmed()) || addresses_.contains(name)))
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
            const bool member_ok = INSTANCE_MEMBERS().contains(member);
            if (instances_.contains(base) && member_ok)
                return;
            // A Ladder instance declared further on makes it a member after all.
            message(QStringLiteral("%1: operando compuesto %2 requiere declaración explícita")
                        .arg(location, name),
                    member_ok ? base : QString());
            return;
        }
        // An instance is declared by the runtime: a tag of the same name would clash with it.
        if (!is_valid_scalar(name) || blocks_.contains(name) || instances_.contains(name))
            return;

        const qsizetype usage = usage_id(location, role);
        const auto found = index_.constFind(name);
        if (found == index_.constEnd()) {
            const QString effective_area = area.isEmpty() ? suggest_area(name) : area;
            index_.insert(name, candidates_.size());
            candidates_.push_back({name, data_type, effective_area, pin, {role}, {}});
            hot_.push_back({is_real(data_type), effective_area == QLatin1String("M"),
                            !area.isEmpty(), !pin.isEmpty(), role_bit(role), false, !provisional_});
            usage_log_.push_back({candidates_.size() - 1, usage});
            return;
        }
        // The look-ups of a symbol seen before stay in the small flags: the candidates
        // themselves are scattered over a large project.
        const qsizetype at = found.value();
        Hot& hot = hot_[size_t(at)];
        usage_log_.push_back({at, usage});
        if (!provisional_)
            hot.settled = true;
        const quint8 bit = role_bit(role);
        if (!(hot.roles & bit) || bit == 0) {
            QStringList& roles = candidates_[size_t(at)].roles;
            if (!roles.contains(role))
                roles.append(role);
            hot.roles |= bit;
        }
        if (!hot.real && is_real(data_type)) {
            candidates_[size_t(at)].data_type = data_type;
            hot.real = true;
        }
        if (hot.in_m) {
            // A name suggests the same area each time: when it gave the candidate's area, only
            // a given area can change it.
            const QString effective_area = !area.isEmpty()  ? area
                                           : hot.area_given ? suggest_area(name)
                                                            : QString();
            if (is_io_area(effective_area)) {
                candidates_[size_t(at)].area = effective_area;
                hot.in_m = false;
            }
        }
        if (!hot.has_pin && !pin.isEmpty()) {
            candidates_[size_t(at)].pin = pin;
            hot.has_pin = true;
        }
    }

    void record_tokens(const QString& field, const QString& data_type, const QString& role,
                       const QString& location)
    {
        if (!addresses_.isEmpty() &&
            (addresses_.contains(field.trimmed()) || addresses_.contains(clean_symbol(field))))
            return;
        for (const QString& token : OperandTokens::tokens(field))
            record(token, data_type, {}, role, location);
    }

    void ladder_element(const LadderElement& e, const QString& location)
    {
        const KindText kind(e.kind);
        if (!e.symbol.isEmpty() && is_instance_kind(kind))
            add_instance(OperandTokens::underscore_runs(e.symbol.trimmed()));
        // Literal kinds: their lengths are known when compiling.
        auto is = [&kind](const auto&... kinds) {
            return kind.is_any({QLatin1StringView(kinds, sizeof(kinds) - 1)...});
        };
        if (is("CONTACT")) {
            record(e.symbol, BOOL_T, {}, READ, location);
        } else if (is("PARALLEL_CONTACTS")) {
            record(e.symbol, BOOL_T, {}, READ, location);
            record(e.parameter, BOOL_T, {}, READ, location);
        } else if (is("SET", "COIL", "RESET")) {
            record(e.symbol, BOOL_T, {}, WRITE, location);
        } else if (is("TON", "TOF", "TP")) {
            record_tokens(e.parameter, DINT_T, READ, location);
        } else if (is("RTO")) {
            record_tokens(e.parameter, DINT_T, READ, location);
            record_tokens(e.parameter2, BOOL_T, READ, location);
        } else if (is("CTU", "CTD")) {
            record_tokens(e.parameter, DINT_T, READ, location);
            record_tokens(e.parameter2, BOOL_T, READ, location);
        } else if (is("EQ", "NE", "GT", "GE", "LT", "LE")) {
            record_tokens(e.symbol, DINT_T, READ, location);
            record_tokens(e.parameter, DINT_T, READ, location);
        } else if (is("MOVE")) {
            record(e.symbol, DINT_T, {}, WRITE, location);
            record_tokens(e.parameter, DINT_T, READ, location);
        } else if (is("ADD", "SUB", "MUL", "DIV", "MOD")) {
            record(e.symbol, DINT_T, {}, WRITE, location);
            record_tokens(e.parameter, DINT_T, READ, location);
            record_tokens(e.parameter2, DINT_T, READ, location);
        } else if (is("ANALOG_READ")) {
            const QString pin = e.parameter.trimmed();
            record(e.symbol, INT_T, QStringLiteral("AI"), WRITE, location,
                   pin.isEmpty() ? QStringLiteral("A0") : pin);
        } else if (is("PWM_WRITE")) {
            const QString pin = e.parameter.trimmed();
            record(e.symbol, INT_T, QStringLiteral("AQ"), READ, location,
                   pin.isEmpty() ? QStringLiteral("3") : pin);
        } else if (is("SCALE")) {
            record(e.symbol, REAL_T, {}, WRITE, location);
            record_tokens(e.parameter, INT_T, READ, location);
            for (const QString* p : {&e.parameter2, &e.parameter3, &e.parameter4, &e.parameter5})
                record_tokens(*p, REAL_T, READ, location);
        } else if (is("LIMIT")) {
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
        // Code being typed names partial words: it keeps tags in use but makes none.
        provisional_ = !st_code_parses(block.code);
        // Comments, declarations, literals and parameter names of IEC code name no tags.
        const QStringList lines = st_tag_scan_text(block.code).split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i)
            st_line(lines.at(i),
                    QStringLiteral("%1/Line %2").arg(block.name, QString::number(i + 1)));
        provisional_ = false;
    }

    // Ladder instances are found in the same pass as the operands (the elements of a large
    // project are read once): an operand recorded before its instance was seen is dropped
    // here, as if the instance had been known from the start.
    void add_instance(const QString& name)
    {
        if (instances_.contains(name))
            return;
        instances_.insert(name);
        const auto found = index_.constFind(name);
        if (found != index_.constEnd())
            hot_[size_t(found.value())].dropped = true;
    }

    TagScan take()
    {
        // The usages of each symbol, each once, in the order found.
        std::vector<qsizetype> start(candidates_.size() + 1, 0);
        for (const auto& [candidate, usage] : usage_log_)
            ++start[size_t(candidate) + 1];
        for (size_t i = 1; i < start.size(); ++i)
            start[i] += start[i - 1];
        std::vector<qsizetype> by_symbol(usage_log_.size());
        std::vector<qsizetype> fill(start.begin(), start.end() - 1);
        for (const auto& [candidate, usage] : usage_log_)
            by_symbol[size_t(fill[size_t(candidate)]++)] = usage;
        std::vector<qsizetype> taken_by(usage_texts_.size(), -1); // the last symbol with it
        std::vector<TagCandidate> kept;
        kept.reserve(candidates_.size());
        QSet<QString> unsettled;
        for (size_t c = 0; c < candidates_.size(); ++c) {
            if (hot_[c].dropped)
                continue;
            if (!hot_[c].settled)
                unsettled.insert(candidates_[c].name);
            kept.push_back(std::move(candidates_[c]));
            QStringList& usages = kept.back().usages;
            usages.reserve(start[c + 1] - start[c]);
            for (qsizetype i = start[c]; i < start[c + 1]; ++i) {
                const qsizetype usage = by_symbol[size_t(i)];
                if (taken_by[size_t(usage)] == qsizetype(c))
                    continue;
                taken_by[size_t(usage)] = qsizetype(c);
                usages.append(usage_texts_[size_t(usage)]);
            }
        }
        QStringList messages;
        for (const auto& [text, base] : messages_)
            if (base.isEmpty() || !instances_.contains(base))
                messages.append(text);
        return {std::move(kept), std::move(messages), std::move(unsettled)};
    }

private:
    // What record() asks of a candidate it has seen before.
    struct Hot
    {
        bool real;       // REAL or LREAL
        bool in_m;       // area "M", which an I/O area replaces
        bool area_given; // the area came with the first record, not from the name
        bool has_pin;    // a pin given
        quint8 roles;    // READ and WRITE seen (other roles are looked up)
        bool dropped;    // an instance of this name turned up
        bool settled;    // seen in Ladder or in Structured Text that parses
    };

    static bool is_real(const QString& type) { return type == REAL_T || type == LREAL_T; }

    static quint8 role_bit(const QString& role) { return role == READ ? 1 : role == WRITE ? 2 : 0; }

    // The number of the text "<location> [<role>]": the same text has the same number, so
    // that usages compare as numbers. Made once for the records of one location and role.
    qsizetype usage_id(const QString& location, const QString& role)
    {
        if (location != usage_location_ || role != usage_role_) {
            usage_location_ = location;
            usage_role_ = role;
            const QString text = QStringLiteral("%1 [%2]").arg(location, role);
            const auto found = usage_ids_.constFind(text);
            if (found != usage_ids_.constEnd()) {
                usage_ = found.value();
            } else {
                usage_ = qsizetype(usage_texts_.size());
                usage_ids_.insert(text, usage_);
                usage_texts_.push_back(text);
            }
        }
        return usage_;
    }

    // A message each once; one naming an instance member is kept only if no instance of
    // that base name turns up.
    void message(const QString& text, const QString& unless_instance = {})
    {
        if (!seen_messages_.contains(text)) {
            seen_messages_.insert(text);
            messages_.push_back({text, unless_instance});
        }
    }

    QSet<QString> instances_;
    const QSet<QString>& blocks_;
    const QSet<QString>& addresses_;
    std::vector<TagCandidate> candidates_;
    std::vector<Hot> hot_; // one per candidate
    // Every usage recorded (symbol, usage text number), in the order found: appended here
    // instead of to the scattered candidates, sorted out once at the end.
    std::vector<std::pair<qsizetype, qsizetype>> usage_log_;
    std::vector<QString> usage_texts_;
    QHash<QString, qsizetype> usage_ids_;
    QString usage_location_;
    QString usage_role_;
    qsizetype usage_ = -1;
    QHash<QString, qsizetype> index_;
    std::vector<std::pair<QString, QString>> messages_; // text, and the base name that drops it
    QSet<QString> seen_messages_;
    bool provisional_ = false; // the Structured Text being read does not parse
};

LogicTagSynchronizer::LogicTagSynchronizer(Project& project) : project_(project)
{
    // The instances of Ladder elements are collected by the scan itself.
    for (const LadderSubroutine& sub : project_.subroutines)
        block_names_.insert(sub.name);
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

TagSyncResult LogicTagSynchronizer::synchronize(Project& project, const QSet<QString>& removable)
{
    return LogicTagSynchronizer(project).sync(removable);
}

TagScan LogicTagSynchronizer::scan() const
{
    Scan scan(instance_names_, block_names_, addresses_);
    scan.ladder_block(QStringLiteral("OB1"), project_.ladder);
    for (const LadderSubroutine& sub : project_.subroutines)
        scan.ladder_block(sub.name, sub.rungs);
    for (const STBlock& block : project_.st_blocks)
        scan.st_block(block);
    return scan.take();
}

TagSyncResult LogicTagSynchronizer::sync(const QSet<QString>& removable)
{
    const TagScan found = scan();
    TagSyncResult result;
    result.messages = found.messages;

    // Last tag of each name, as the table resolves duplicates.
    QHash<QString, qsizetype> last_of;
    last_of.reserve(qsizetype(project_.variables.size() + found.candidates.size()));
    for (qsizetype i = 0; i < qsizetype(project_.variables.size()); ++i)
        last_of.insert(project_.variables[i].name, i);

    // Only tags created before need to know whether the logic still uses them.
    const bool any_auto = std::any_of(project_.variables.begin(), project_.variables.end(),
                                      [](const Variable& v) { return v.auto_created; });
    QSet<QString> used;
    if (any_auto)
        used.reserve(qsizetype(found.candidates.size()));
    auto summary_of = [](const TagCandidate& candidate) {
        QString summary = candidate.usages.mid(0, SUMMARY_USAGES).join(QLatin1String("; "));
        if (candidate.usages.size() > SUMMARY_USAGES)
            summary += QStringLiteral("; +%1 uso(s)").arg(candidate.usages.size() - SUMMARY_USAGES);
        return summary;
    };
    for (const TagCandidate& candidate : found.candidates) {
        if (any_auto)
            used.insert(candidate.name);
        const auto existing = last_of.constFind(candidate.name);
        if (existing != last_of.constEnd()) {
            Variable& tag = project_.variables[existing.value()];
            if (tag.auto_created)
                tag.logic_usage = summary_of(candidate);
            continue;
        }
        if (found.unsettled.contains(candidate.name))
            continue;
        const QString summary = summary_of(candidate);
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
        if (any_auto && tag.auto_created && !used.contains(tag.name))
            tag.logic_usage = NOT_USED;
    }
    if (!removable.isEmpty())
        result.removed = _take_back(removable, used);
    return result;
}

QStringList LogicTagSynchronizer::_take_back(const QSet<QString>& removable,
                                             const QSet<QString>& used)
{
    // Other tags and the C++ snippets may name a tag the scan does not see.
    QSet<QString> named;
    for (const Variable& tag : project_.variables)
        if (!tag.alias_of.trimmed().isEmpty())
            named.insert(tag.alias_of.trimmed());
    const QString snippets = project_.cpp_globals + QLatin1Char('\n') + project_.cpp_setup +
                             QLatin1Char('\n') + project_.cpp_loop_pre;
    auto in_snippets = [&snippets](const QString& name) {
        qsizetype from = 0;
        while ((from = snippets.indexOf(name, from)) >= 0) {
            const qsizetype end = from + name.size();
            auto word = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
            if ((from == 0 || !word(snippets.at(from - 1))) &&
                (end >= snippets.size() || !word(snippets.at(end))))
                return true;
            from = end;
        }
        return false;
    };
    QStringList removed;
    std::vector<Variable> kept;
    kept.reserve(project_.variables.size());
    for (Variable& tag : project_.variables) {
        if (tag.auto_created && removable.contains(tag.name) && !used.contains(tag.name) &&
            !named.contains(tag.name) && !in_snippets(tag.name)) {
            removed.append(tag.name);
            continue;
        }
        kept.push_back(std::move(tag));
    }
    project_.variables = std::move(kept);
    return removed;
}

void AutoTagLedger::note(const Project& project, const QStringList& added)
{
    if (added.isEmpty())
        return;
    const QSet<QString> names(added.begin(), added.end());
    for (const Variable& tag : project.variables)
        if (tag.auto_created && names.contains(tag.name))
            made_.insert(tag.name, tag);
}

QSet<QString> AutoTagLedger::untouched(const Project& project) const
{
    QSet<QString> names;
    if (made_.isEmpty())
        return names;
    for (const Variable& tag : project.variables) {
        const auto made = made_.constFind(tag.name);
        if (made == made_.constEnd())
            continue;
        Variable as_made = made.value();
        as_made.logic_usage = tag.logic_usage;
        if (as_made == tag)
            names.insert(tag.name);
    }
    return names;
}

void AutoTagLedger::forget(const QStringList& names)
{
    for (const QString& name : names)
        made_.remove(name);
}

} // namespace kivo

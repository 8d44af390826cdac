#include "core/tags/cross_reference_analyzer.h"

#include "core/tags/operand_tokens.h"

#include "core/codegen/st_parser.h"

#include <QRegularExpression>

namespace kivo {

namespace {

const QString R = QStringLiteral("R");
const QString W = QStringLiteral("W");
const QString INSTANCE = QStringLiteral("INSTANCE");
const QString CALL = QStringLiteral("CALL");

QString cut_line(const QString& line)
{
    return line.trimmed().left(CrossReferenceAnalyzer::DETAIL_LENGTH);
}

bool is_st_keyword(const QString& upper)
{
    static const QSet<QString> words = {
        QStringLiteral("IF"),    QStringLiteral("THEN"),      QStringLiteral("ELSIF"),
        QStringLiteral("ELSE"),  QStringLiteral("END_IF"),    QStringLiteral("FOR"),
        QStringLiteral("TO"),    QStringLiteral("DO"),        QStringLiteral("END_FOR"),
        QStringLiteral("WHILE"), QStringLiteral("END_WHILE"), QStringLiteral("AND"),
        QStringLiteral("OR"),    QStringLiteral("NOT"),       QStringLiteral("MOD"),
        QStringLiteral("TRUE"),  QStringLiteral("FALSE")};
    return words.contains(upper);
}

bool is_literal_word(const QString& token)
{
    const QString u = token.toUpper();
    return u == QLatin1String("TRUE") || u == QLatin1String("FALSE") ||
           u == QLatin1String("HIGH") || u == QLatin1String("LOW");
}

// Whether the C++ name that ends at `end` of `line` (and starts at `start`) is assigned
// there: "=" but not "==", a compound assignment, or an increment or decrement on either
// side. Comparisons ("==", "<=", "!=") are reads.
bool cpp_assigns(const QString& line, qsizetype start, qsizetype end)
{
    const qsizetype size = line.size();
    qsizetype j = end;
    while (j < size && line.at(j).isSpace())
        ++j;
    auto at = [&line, size](qsizetype k) { return k >= 0 && k < size ? line.at(k) : QChar(); };
    const QChar a = at(j);
    const QChar b = at(j + 1);
    if (a == QLatin1Char('='))
        return b != QLatin1Char('=');
    if (QStringLiteral("+-*/%&|^").contains(a) && a != QChar() && b == QLatin1Char('='))
        return true;
    if ((a == QLatin1Char('+') || a == QLatin1Char('-')) && b == a)
        return true;
    if ((a == QLatin1Char('<') || a == QLatin1Char('>')) && b == a && at(j + 2) == QLatin1Char('='))
        return true;
    qsizetype k = start - 1;
    while (k >= 0 && line.at(k).isSpace())
        --k;
    return k >= 1 && (line.at(k) == QLatin1Char('+') || line.at(k) == QLatin1Char('-')) &&
           line.at(k - 1) == line.at(k);
}

bool all_word_chars(const QString& s)
{
    for (const QChar c : s) {
        if (!OperandTokens::is_word_char(c))
            return false;
    }
    return !s.isEmpty();
}

} // namespace

class CrossReferenceAnalyzer::Index
{
public:
    explicit Index(const CrossReferenceAnalyzer& owner) : owner_(owner) {}

    void add_token(const QString& raw, const QString& block, const QString& network,
                   const QString& access, const QString& kind, const QString& detail)
    {
        QString token = raw.trimmed();
        QString text = detail;
        const auto mapped = owner_.address_map_.constFind(token);
        if (mapped != owner_.address_map_.constEnd()) {
            text = detail.trimmed() + QStringLiteral(" [") + token + QLatin1Char(']');
            token = mapped.value();
        }
        if (token.isEmpty() || is_literal_word(token) || OperandTokens::is_number(token))
            return;
        records_.push_back({token, block, network, access, kind, text});
    }

    void add_tokens(const QString& field, const QString& block, const QString& network,
                    const QString& access, const QString& kind, const QString& detail)
    {
        for (const QString& token : OperandTokens::tokens(field))
            add_token(token, block, network, access, kind, detail);
    }

    void ladder(const QString& block, const std::vector<LadderRung>& rungs)
    {
        int n = 0;
        for (const LadderRung& rung : rungs) {
            ++n;
            const QString network = OperandTokens::network_name(rung.name, n);
            int i = 0;
            for (const LadderElement& e : rung.elements)
                ladder_element(e, ++i, block, network);
        }
    }

    void ladder_element(const LadderElement& e, int position, const QString& block,
                        const QString& network)
    {
        const QString k = e.kind.trimmed().toUpper();
        const QString own = QStringLiteral("%1 #%2").arg(k, QString::number(position));
        auto is = [&k](std::initializer_list<const char*> kinds) {
            for (const char* kind : kinds) {
                if (k == QLatin1String(kind))
                    return true;
            }
            return false;
        };
        auto whole = [&](const QString& field, const QString& access, const QString& detail) {
            add_token(field, block, network, access, k, detail);
        };
        auto tokens = [&](const QString& field, const QString& access, const QString& detail) {
            add_tokens(field, block, network, access, k, detail);
        };
        const QString in = QStringLiteral("IN");
        const QString out = QStringLiteral("OUT");
        if (is({"CONTACT"})) {
            whole(e.symbol, R, own);
        } else if (is({"PARALLEL_CONTACTS"})) {
            whole(e.symbol, R, own);
            whole(e.parameter, R, own);
        } else if (is({"COIL", "SET", "RESET"})) {
            whole(e.symbol, W, own);
        } else if (is({"TON", "TOF", "TP", "RTO"})) {
            whole(e.symbol, INSTANCE, own);
            tokens(e.parameter, R, QStringLiteral("PT"));
            if (is({"RTO"}))
                tokens(e.parameter2, R, QStringLiteral("RESET"));
        } else if (is({"CTU", "CTD"})) {
            whole(e.symbol, INSTANCE, own);
            tokens(e.parameter, R, QStringLiteral("PV"));
            tokens(e.parameter2, R, QStringLiteral("RESET/LOAD"));
        } else if (is({"R_TRIG", "F_TRIG"})) {
            whole(e.symbol, INSTANCE, own);
        } else if (is({"EQ", "NE", "GT", "GE", "LT", "LE"})) {
            tokens(e.symbol, R, QStringLiteral("A"));
            tokens(e.parameter, R, QStringLiteral("B"));
        } else if (is({"MOVE"})) {
            whole(e.symbol, W, out);
            tokens(e.parameter, R, in);
        } else if (is({"ADD", "SUB", "MUL", "DIV", "MOD"})) {
            whole(e.symbol, W, out);
            tokens(e.parameter, R, in);
            tokens(e.parameter2, R, in);
        } else if (is({"ANALOG_READ"})) {
            whole(e.symbol, W, out);
        } else if (is({"PWM_WRITE"})) {
            tokens(e.symbol, R, in);
        } else if (is({"SCALE", "LIMIT"})) {
            whole(e.symbol, W, out);
            for (const QString* p :
                 {&e.parameter, &e.parameter2, &e.parameter3, &e.parameter4, &e.parameter5})
                tokens(*p, R, in);
        } else if (is({"CALL_ST", "CALL_SUB"})) {
            whole(e.symbol, CALL, own);
        }
    }

    void structured_text(const STBlock& st)
    {
        const QString block = QStringLiteral("%1 [%2/ST]").arg(st.name, st.block_type);
        // A tag named in a (* *) comment or as a call's parameter name is not used there.
        const QStringList lines = st_tag_scan_text(st.code).split(QLatin1Char('\n'));
        const QStringList written = st.code.split(QLatin1Char('\n'));
        for (qsizetype n = 0; n < lines.size(); ++n) {
            const QString line = OperandTokens::without_line_comment(lines.at(n));
            const QString network = QStringLiteral("Line %1").arg(n + 1);
            const QString assigned = OperandTokens::assigned_identifier(line);
            if (!assigned.isEmpty())
                add_token(assigned, block, network, W, QStringLiteral("ST"),
                          QStringLiteral("assignment"));
            const QStringList tokens = OperandTokens::tokens(line);
            if (tokens.isEmpty())
                continue;
            const QString detail = cut_line(OperandTokens::without_line_comment(written.value(n)));
            for (const QString& token : tokens) {
                if (!assigned.isEmpty() && token == assigned)
                    continue;
                const QString base = OperandTokens::token_base(token);
                if (is_st_keyword(base.toUpper()))
                    continue;
                if (owner_.tag_names_.contains(base) || token.contains(QLatin1Char('.')))
                    add_token(token, block, network, R, QStringLiteral("ST"), detail);
            }
        }
    }

    void snippet(const QString& block, const QString& code)
    {
        // Tag names made of word characters are found by walking the words of each line;
        // any other name (rare) by a pattern.
        std::vector<std::pair<QString, QRegularExpression>> odd_names;
        for (const QString& name : owner_.tag_order_) {
            if (!name.isEmpty() && !all_word_chars(name)) {
                const QString word = QStringLiteral("\\b") + QRegularExpression::escape(name) +
                                     QStringLiteral("\\b");
                odd_names.emplace_back(
                    name, QRegularExpression(word, QRegularExpression::UseUnicodePropertiesOption));
            }
        }
        // Names are looked for in the code only: comments and literals are blanked.
        const QStringList originals = code.split(QLatin1Char('\n'));
        const QStringList lines = OperandTokens::cpp_code_only(code).split(QLatin1Char('\n'));
        for (qsizetype n = 0; n < lines.size(); ++n) {
            const QString& line = lines.at(n);
            const QString network = QStringLiteral("Line %1").arg(n + 1);
            QStringList found; // in the order first seen on the line
            QHash<QString, bool> written;
            const qsizetype size = line.size();
            qsizetype i = 0;
            while (i < size) {
                if (!OperandTokens::is_word_char(line.at(i))) {
                    ++i;
                    continue;
                }
                const qsizetype start = i;
                while (i < size && OperandTokens::is_word_char(line.at(i)))
                    ++i;
                const QString word = line.mid(start, i - start);
                if (!owner_.tag_names_.contains(word))
                    continue;
                const bool assigns = cpp_assigns(line, start, i);
                auto it = written.find(word);
                if (it == written.end()) {
                    found.append(word);
                    written.insert(word, assigns);
                } else if (assigns) {
                    it.value() = true;
                }
            }
            for (const auto& [name, pattern] : odd_names) {
                auto matches = pattern.globalMatch(line);
                bool any = false;
                bool assigns = false;
                while (matches.hasNext()) {
                    const auto m = matches.next();
                    any = true;
                    if (cpp_assigns(line, m.capturedStart(), m.capturedEnd()))
                        assigns = true;
                }
                if (any) {
                    found.append(name);
                    written.insert(name, assigns);
                }
            }
            if (found.isEmpty())
                continue;
            const QString detail = cut_line(originals.at(n));
            for (const QString& name : found)
                records_.push_back({name, block, network, written.value(name) ? W : R,
                                    QStringLiteral("C++"), detail});
        }
    }

    std::vector<CrossReference> take() { return std::move(records_); }

private:
    const CrossReferenceAnalyzer& owner_;
    std::vector<CrossReference> records_;
};

CrossReferenceAnalyzer::CrossReferenceAnalyzer(const Project& project) : project_(project)
{
    for (const Variable& tag : project_.variables) {
        if (!tag_names_.contains(tag.name)) {
            tag_names_.insert(tag.name);
            tag_order_.append(tag.name);
        }
        const QString address = tag.address.trimmed();
        if (!address.isEmpty())
            address_map_.insert(address, tag.name);
    }
}

std::vector<CrossReference> CrossReferenceAnalyzer::references() const
{
    Index index(*this);
    index.ladder(QStringLiteral("OB1 [LAD]"), project_.ladder);
    for (const LadderSubroutine& sub : project_.subroutines)
        index.ladder(QStringLiteral("%1 [%2/LAD]").arg(sub.name, sub.block_type), sub.rungs);
    for (const STBlock& st : project_.st_blocks)
        index.structured_text(st);
    index.snippet(QStringLiteral("Arduino globals"), project_.cpp_globals);
    index.snippet(QStringLiteral("Arduino setup"), project_.cpp_setup);
    index.snippet(QStringLiteral("Arduino loop"), project_.cpp_loop_pre);
    return index.take();
}

std::vector<DestructiveWrite> CrossReferenceAnalyzer::destructive_writes() const
{
    std::vector<DestructiveWrite> groups;
    QHash<QString, qsizetype> position;
    for (const CrossReference& ref : references()) {
        if (ref.access != W)
            continue;
        auto it = position.constFind(ref.symbol);
        if (it == position.constEnd()) {
            position.insert(ref.symbol, qsizetype(groups.size()));
            groups.push_back({ref.symbol, {ref}});
        } else {
            groups[it.value()].writes.push_back(ref);
        }
    }
    std::erase_if(groups, [](const DestructiveWrite& g) { return g.writes.size() < 2; });
    return groups;
}

std::vector<CrossReference>
CrossReferenceFilter::apply(const std::vector<CrossReference>& index,
                            const std::vector<DestructiveWrite>& multiple) const
{
    QSet<QString> multiple_symbols;
    for (const DestructiveWrite& g : multiple)
        multiple_symbols.insert(g.symbol);
    const QString q = query.trimmed().toLower();
    std::vector<CrossReference> kept;
    for (const CrossReference& ref : index) {
        if (writes_only && ref.access != W)
            continue;
        if (multiple_writes_only && !multiple_symbols.contains(ref.symbol))
            continue;
        if (!q.isEmpty()) {
            const QString text =
                QStringList{ref.symbol, ref.block, ref.network, ref.access, ref.kind, ref.detail}
                    .join(QLatin1Char(' '))
                    .toLower();
            if (!text.contains(q))
                continue;
        }
        kept.push_back(ref);
    }
    return kept;
}

QString cross_reference_summary(qsizetype total, qsizetype multiple, qsizetype shown)
{
    return QStringLiteral("%1 referencias totales · %2 símbolo(s) con múltiples escrituras · "
                          "mostrando %3")
        .arg(total)
        .arg(multiple)
        .arg(shown);
}

} // namespace kivo

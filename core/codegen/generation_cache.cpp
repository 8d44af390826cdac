#include "core/codegen/generation_cache.h"

#include "core/model/json.h"

#include <algorithm>
#include <array>

namespace kivo {

namespace {

// The project file's keys of the four record lists.
const QString VARIABLES = QStringLiteral("variables");
const QString LADDER = QStringLiteral("ladder");
const QString ST_BLOCKS = QStringLiteral("st_blocks");
const QString SUBROUTINES = QStringLiteral("subroutines");

bool has_surrogate(const QString& key)
{
    return std::any_of(key.begin(), key.end(), [](QChar c) { return c.isSurrogate(); });
}

} // namespace

template <class Record>
QByteArray GenerationCache::list_json(const std::vector<Record>& records,
                                      std::vector<Piece<Record>>& old,
                                      QByteArray (*text_of)(const Record&))
{
    std::vector<Piece<Record>> now;
    now.reserve(records.size());
    // A record is looked for at its own index and, after an insertion or a removal, at the
    // index it had before.
    const auto shift =
        static_cast<std::ptrdiff_t>(old.size()) - static_cast<std::ptrdiff_t>(records.size());
    QByteArray out;
    out.append('[');
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        const Piece<Record>* found = nullptr;
        for (const std::ptrdiff_t at :
             {static_cast<std::ptrdiff_t>(i), static_cast<std::ptrdiff_t>(i) + shift}) {
            if (at >= 0 && at < static_cast<std::ptrdiff_t>(old.size()) &&
                old[static_cast<size_t>(at)].record == record) {
                found = &old[static_cast<size_t>(at)];
                break;
            }
        }
        now.push_back({record, found ? found->text : text_of(record)});
        if (i > 0)
            out.append(',');
        out.append(now.back().text);
    }
    out.append(']');
    old = std::move(now);
    return out;
}

ProjectArchive GenerationCache::archive(const Project& p)
{
    // Everything but the four lists is converted as it is (a few fields).
    Project rest = p;
    rest.variables.clear();
    rest.ladder.clear();
    rest.st_blocks.clear();
    rest.subroutines.clear();
    const JsonValue dict = rest.to_dict();
    const JsonObject& o = dict.as_object();
    const std::array<const QString*, 4> lists = {&VARIABLES, &LADDER, &ST_BLOCKS, &SUBROUTINES};
    // The writer sorts keys in UTF-16 order unless one holds a surrogate; the project's keys
    // never do. Anything unexpected is left to the writer.
    const bool usual = std::none_of(o.keys().begin(), o.keys().end(), has_surrogate) &&
                       std::all_of(lists.begin(), lists.end(), [&o](const QString* key) {
                           const JsonValue* v = o.find(*key);
                           return v && v->type() == JsonValue::Type::Array && v->as_array().empty();
                       });
    QByteArray json;
    if (!usual) {
        json = write_json_compact(p.to_dict(), true);
    } else {
        std::vector<int> order(static_cast<size_t>(o.size()));
        for (int i = 0; i < o.size(); ++i)
            order[static_cast<size_t>(i)] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&o](int a, int b) { return o.key_at(a) < o.key_at(b); });
        json.append('{');
        for (size_t k = 0; k < order.size(); ++k) {
            const QString& key = o.key_at(order[k]);
            if (k > 0)
                json.append(',');
            json.append(write_json_compact(JsonValue(key)));
            json.append(':');
            if (key == VARIABLES)
                json.append(list_json(p.variables, variables_, &canonical_json));
            else if (key == LADDER)
                json.append(list_json(p.ladder, ladder_, &canonical_json));
            else if (key == ST_BLOCKS)
                json.append(list_json(p.st_blocks, st_blocks_, &canonical_json));
            else if (key == SUBROUTINES)
                json.append(list_json(p.subroutines, subroutines_, &canonical_json));
            else
                json.append(write_json_compact(o.value_at(order[k]), true));
        }
        json.append('}');
    }
    if (last_ && last_->json == json)
        return *last_;
    ProjectArchive archive;
    archive.json = std::move(json);
    archive.compressed = deflate_.compress(archive.json);
    archive.crc = archive_crc(archive.compressed);
    last_ = std::move(archive);
    return *last_;
}

void GenerationCache::use_addresses(const QHash<QString, QString>& addresses)
{
    if (addresses == rung_addresses_)
        return;
    rungs_.clear();
    rung_addresses_ = addresses;
}

const GenerationCache::Rung* GenerationCache::rung(int number, const LadderRung& rung) const
{
    const auto it = rungs_.constFind(number);
    return it != rungs_.constEnd() && it->before == rung ? &*it : nullptr;
}

void GenerationCache::keep_rung(int number, Rung translated)
{
    rungs_.insert(number, std::move(translated));
}

void GenerationCache::use_st_context(const StSymbols& symbols, const StCallContext& calls)
{
    if (st_symbols_ && st_symbols_->tags == symbols.tags &&
        st_symbols_->instances == symbols.instances && st_calls_ == calls)
        return;
    st_bodies_.clear();
    st_symbols_ = symbols;
    st_calls_ = calls;
}

const QString* GenerationCache::st_body(const QString& name, const QString& code) const
{
    const auto it = st_bodies_.constFind(name);
    return it != st_bodies_.constEnd() && it->first == code ? &it->second : nullptr;
}

void GenerationCache::keep_st_body(const QString& name, const QString& code, const QString& body)
{
    st_bodies_.insert(name, {code, body});
}

} // namespace kivo

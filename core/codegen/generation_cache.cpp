#include "core/codegen/generation_cache.h"

#include "core/model/json.h"
#include "core/model/project.h"

#include <algorithm>

namespace kivo {

ProjectArchive GenerationCache::archive(const Project& p)
{
    QByteArray json = canonical_json(p.to_dict());
    if (last_ && last_->json == json)
        return *last_;
    last_ = compress_archive(std::move(json));
    return *last_;
}

QByteArray GenerationCache::canonical_json(const JsonValue& dict)
{
    if (dict.type() != JsonValue::Type::Object || dict.as_object().empty())
        return write_json_compact(dict, true);
    const JsonObject& o = dict.as_object();
    // The writer sorts keys in UTF-16 order unless one holds a surrogate; the project's keys
    // never do, anything else is left to the writer.
    for (const QString& key : o.keys())
        if (std::any_of(key.begin(), key.end(), [](QChar c) { return c.isSurrogate(); }))
            return write_json_compact(dict, true);
    std::vector<int> order(static_cast<size_t>(o.size()));
    for (int i = 0; i < o.size(); ++i)
        order[static_cast<size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&o](int a, int b) { return o.key_at(a) < o.key_at(b); });
    QByteArray out;
    out.append('{');
    for (size_t k = 0; k < order.size(); ++k) {
        const int i = order[k];
        if (k > 0)
            out.append(',');
        out.append(write_json_compact(JsonValue(o.key_at(i))));
        out.append(':');
        const JsonValue& value = o.value_at(i);
        if (value.type() == JsonValue::Type::Array)
            out.append(list_json(o.key_at(i), value.as_array()));
        else
            out.append(write_json_compact(value, true));
    }
    out.append('}');
    // Lists gone from the project are not kept.
    for (auto it = pieces_.begin(); it != pieces_.end();)
        it = o.contains(it.key()) ? std::next(it) : pieces_.erase(it);
    return out;
}

QByteArray GenerationCache::list_json(const QString& key, const JsonArray& items)
{
    std::vector<Piece>& old = pieces_[key];
    std::vector<Piece> now;
    now.reserve(items.size());
    // An item is looked for at its own index and, after an insertion or a removal, at the
    // index it had before.
    const auto shift =
        static_cast<std::ptrdiff_t>(old.size()) - static_cast<std::ptrdiff_t>(items.size());
    QByteArray out;
    out.append('[');
    for (size_t i = 0; i < items.size(); ++i) {
        const JsonValue& item = items[i];
        const Piece* found = nullptr;
        for (const std::ptrdiff_t at :
             {static_cast<std::ptrdiff_t>(i), static_cast<std::ptrdiff_t>(i) + shift}) {
            if (at >= 0 && at < static_cast<std::ptrdiff_t>(old.size()) &&
                old[static_cast<size_t>(at)].value == item) {
                found = &old[static_cast<size_t>(at)];
                break;
            }
        }
        now.push_back({item, found ? found->text : write_json_compact(item, true)});
        if (i > 0)
            out.append(',');
        out.append(now.back().text);
    }
    out.append(']');
    old = std::move(now);
    return out;
}

} // namespace kivo

#include "core/toolchain/detected_boards.h"

namespace kivo {

namespace {

QString text_member(const JsonObject& o, const char* key)
{
    const JsonValue* v = o.find(QString::fromLatin1(key));
    return v && v->is_string() ? v->as_string() : QString();
}

bool is_empty_value(const JsonValue& v)
{
    return v.is_null() || (v.is_array() && v.as_array().empty()) ||
           (v.is_object() && v.as_object().empty()) || (v.is_string() && v.as_string().isEmpty());
}

void walk(const JsonValue& v, std::vector<BoardEntry>& found)
{
    if (v.is_array()) {
        for (const JsonValue& item : v.as_array())
            walk(item, found);
        return;
    }
    if (!v.is_object())
        return;
    const JsonObject& o = v.as_object();
    const JsonValue* list = o.find(QStringLiteral("matching_boards"));
    if (!list || is_empty_value(*list))
        list = o.find(QStringLiteral("boards"));
    if (list && list->is_array()) {
        for (const JsonValue& entry : list->as_array()) {
            if (!entry.is_object())
                continue;
            const JsonObject& board = entry.as_object();
            const QString fqbn = text_member(board, "fqbn");
            if (fqbn.isEmpty())
                continue;
            QString name = text_member(board, "name");
            if (name.isEmpty())
                name = text_member(board, "board_name");
            if (name.isEmpty())
                name = QStringLiteral("Detectada");
            found.push_back({name, fqbn});
        }
    }
    for (int i = 0; i < o.size(); ++i)
        walk(o.value_at(i), found);
}

} // namespace

std::vector<BoardEntry> detected_boards(const JsonValue& answer)
{
    std::vector<BoardEntry> found;
    walk(answer, found);
    return found;
}

} // namespace kivo

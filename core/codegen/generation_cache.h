#pragma once

// What one generation can hand to the next over the same project: the window regenerates the
// sketch after every edit, and an edit changes one block or one network of many. Everything
// kept here is checked against the project on use, so a generator with a cache writes the
// same bytes as one without.

#include "core/codegen/hmi_exposure.h"
#include "core/model/json_value.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace kivo {

struct Project;

class GenerationCache
{
public:
    // The same archive as project_archive(p). The canonical JSON reuses the text of every
    // list item (tag, network, block) equal to one of the previous call; the compression
    // runs only when the text differs from the previous one.
    ProjectArchive archive(const Project& p);

private:
    QByteArray canonical_json(const JsonValue& dict);
    QByteArray list_json(const QString& key, const JsonArray& items);

    struct Piece
    {
        JsonValue value;
        QByteArray text;
    };
    QHash<QString, std::vector<Piece>> pieces_; // per top-level list, in list order
    std::optional<ProjectArchive> last_;
};

} // namespace kivo

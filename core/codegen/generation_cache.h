#pragma once

// What one generation can hand to the next over the same project: the window regenerates the
// sketch after every edit, and an edit changes one block or one network of many. Everything
// kept here is checked against the project on use, so a generator with a cache writes the
// same bytes as one without.

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/hmi_exposure.h"
#include "core/codegen/incremental_deflate.h"
#include "core/model/project.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kivo {

class GenerationCache
{
public:
    // The same archive as project_archive(p). The canonical JSON reuses the text of every
    // tag, network, block and subroutine equal to one of the previous call; the compression
    // runs only when the text differs from the previous one, and then from the last point
    // before the first difference.
    ProjectArchive archive(const Project& p);

    // Translated networks. A network's lines depend on the network, its number and the map
    // from tag addresses to tags: a generation names its map first, which drops every kept
    // network when it differs from the last one.
    struct Rung
    {
        LadderRung before; // as handed to the translation
        LadderRung after;  // as the translation left it (columns placed)
        QStringList lines;
    };
    void use_addresses(const QHash<QString, QString>& addresses);
    // The kept translation of the same network under the same number, or null.
    const Rung* rung(int number, const LadderRung& rung) const;
    void keep_rung(int number, Rung translated);

    // Translated Structured Text bodies. A body depends on the block's name and code, the
    // symbols the project gives it and the calls it may make: a generation names these first,
    // which drops every kept body when they differ from the last ones.
    void use_st_context(const StSymbols& symbols, const StCallContext& calls);
    const QString* st_body(const QString& name, const QString& code) const;
    void keep_st_body(const QString& name, const QString& code, const QString& body);

private:
    template <class Record> struct Piece
    {
        Record record;
        QByteArray text;
    };
    template <class Record>
    QByteArray list_json(const std::vector<Record>& records, std::vector<Piece<Record>>& old,
                         QByteArray (*text_of)(const Record&));

    std::vector<Piece<Variable>> variables_;
    std::vector<Piece<LadderRung>> ladder_;
    std::vector<Piece<STBlock>> st_blocks_;
    std::vector<Piece<LadderSubroutine>> subroutines_;
    std::optional<ProjectArchive> last_;
    IncrementalDeflate deflate_;

    QHash<QString, QString> rung_addresses_;
    QHash<int, Rung> rungs_;

    std::optional<StSymbols> st_symbols_;
    StCallContext st_calls_;
    QHash<QString, std::pair<QString, QString>> st_bodies_; // name -> (code, body)
};

} // namespace kivo

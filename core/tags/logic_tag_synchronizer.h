#pragma once

// Creates tags for the plain symbols the logic uses and the tag table lacks, inferring type,
// area, pin, HMI access and I/O mode from how and where each one is used. Existing tags are
// never removed, renamed or reclassified; only the usage summary of auto-created tags is kept
// current. Operands that cannot become a scalar tag are reported for review.

#include "core/model/project.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace kivo {

// What a scan learnt about one symbol.
struct TagCandidate
{
    QString name;
    QString data_type;
    QString area;
    QString pin;
    QStringList roles;  // "R" and/or "W", in the order first seen
    QStringList usages; // distinct "<location> [<role>]" texts, in the order found

    bool operator==(const TagCandidate&) const = default;
};

struct TagScan
{
    std::vector<TagCandidate> candidates; // in the order first found
    QStringList messages;                 // review messages, each once
};

struct TagSyncResult
{
    QStringList added;    // names of the tags appended, in order
    QStringList messages; // review messages, each once, in the order found
};

class LogicTagSynchronizer
{
public:
    // The 34 words never made into tags (compared in upper case).
    static const QStringList& RESERVED_WORDS();
    // Members of a timer, counter or edge instance.
    static const QStringList& INSTANCE_MEMBERS();
    // Usage summary of an auto-created tag the logic no longer uses.
    static const QString NOT_USED;

    explicit LogicTagSynchronizer(Project& project);

    static TagSyncResult synchronize(Project& project);

    // Scans, appends the missing tags and refreshes the usage summaries.
    TagSyncResult sync();
    // The candidates and review messages; the project is not changed.
    TagScan scan() const;

    // The area a name suggests: "I", "Q", "AI", "AQ" or "M".
    static QString suggest_area(const QString& name);
    // Cleaned text that may become a scalar tag.
    static bool is_valid_scalar(const QString& cleaned);

private:
    class Scan;

    Project& project_;
    QSet<QString> instance_names_; // declared in Structured Text
    QSet<QString> block_names_;
    QSet<QString> addresses_; // trimmed tag addresses: operands that already name a tag
};

} // namespace kivo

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
    // Candidates seen only in Structured Text that does not parse yet (a word being typed):
    // they keep an existing tag in use but create none.
    QSet<QString> unsettled;
};

struct TagSyncResult
{
    QStringList added;    // names of the tags appended, in order
    QStringList messages; // review messages, each once, in the order found
    QStringList removed;  // auto-created tags taken back, in table order
};

// The tags a session's synchroniser created, as it created them. One that the user has not
// touched since (only its usage summary may differ) may be taken back once the logic stops
// using it; a tag the user edited, or one from a loaded file, is never taken back.
class AutoTagLedger
{
public:
    // Notes the tags of `project` named in `added`.
    void note(const Project& project, const QStringList& added);
    // The noted names whose tag is still exactly as created.
    QSet<QString> untouched(const Project& project) const;
    void forget(const QStringList& names);
    void clear() { made_.clear(); }
    bool empty() const { return made_.isEmpty(); }

private:
    QHash<QString, Variable> made_;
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

    // `removable`: auto-created tags that may be removed when nothing references them.
    static TagSyncResult synchronize(Project& project, const QSet<QString>& removable = {});

    // Scans, appends the missing tags, refreshes the usage summaries and removes the
    // `removable` auto-created tags that nothing references any more.
    TagSyncResult sync(const QSet<QString>& removable = {});
    // The candidates and review messages; the project is not changed.
    TagScan scan() const;

    // The area a name suggests: "I", "Q", "AI", "AQ" or "M".
    static QString suggest_area(const QString& name);
    // Cleaned text that may become a scalar tag.
    static bool is_valid_scalar(const QString& cleaned);

private:
    class Scan;

    QStringList _take_back(const QSet<QString>& removable, const QSet<QString>& used);

    Project& project_;
    QSet<QString> instance_names_; // declared in Structured Text
    QSet<QString> block_names_;
    QSet<QString> addresses_; // trimmed tag addresses: operands that already name a tag
};

} // namespace kivo

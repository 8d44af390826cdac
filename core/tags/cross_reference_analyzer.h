#pragma once

// The cross-reference index: every place where the logic (Ladder networks of OB1 and the
// subroutines, Structured Text blocks, the three C++ snippets) reads, writes, instantiates or
// calls a symbol, and the symbols written in more than one place.

#include "core/model/project.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace kivo {

struct CrossReference
{
    QString symbol;
    QString block;
    QString network;
    QString access; // "R", "W", "INSTANCE" or "CALL"
    QString kind;
    QString detail;

    bool operator==(const CrossReference&) const = default;
};

// One symbol written in more than one place, with its "W" records in index order.
struct DestructiveWrite
{
    QString symbol;
    std::vector<CrossReference> writes;

    bool operator==(const DestructiveWrite&) const = default;
};

class CrossReferenceAnalyzer
{
public:
    // Longest line text kept in a record's detail.
    static constexpr qsizetype DETAIL_LENGTH = 80;

    explicit CrossReferenceAnalyzer(const Project& project);

    // The whole index: OB1, subroutines, Structured Text blocks, then the snippets.
    std::vector<CrossReference> references() const;
    // Symbols with at least two "W" records, in the order of their first write.
    std::vector<DestructiveWrite> destructive_writes() const;

private:
    class Index;

    const Project& project_;
    QSet<QString> tag_names_;
    QStringList tag_order_; // distinct tag names in table order
    QHash<QString, QString> address_map_;
};

// The dialog's filters: only writes, only symbols with multiple writes, and a text query
// matched case-insensitively against the six fields joined by blanks.
struct CrossReferenceFilter
{
    bool writes_only = false;
    bool multiple_writes_only = false;
    QString query;

    std::vector<CrossReference> apply(const std::vector<CrossReference>& index,
                                      const std::vector<DestructiveWrite>& multiple) const;
};

// "<t> referencias totales · <m> símbolo(s) con múltiples escrituras · mostrando <s>"
QString cross_reference_summary(qsizetype total, qsizetype multiple, qsizetype shown);

} // namespace kivo

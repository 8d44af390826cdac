#include "core/model/line_diff.h"

namespace kivo {

namespace {

// How far ahead a lost line is looked for before a stretch counts as changed.
constexpr qsizetype LOOKAHEAD = 64;

} // namespace

std::vector<LineEdit> line_edits(QStringView before, QStringView after)
{
    const QList<QStringView> a = before.split(u'\n');
    const QList<QStringView> b = after.split(u'\n');
    std::vector<LineEdit> edits;
    qsizetype i = 0;
    qsizetype j = 0;
    // The common tail is matched first, so that the walk below stops in front of it.
    qsizetype tail = 0;
    while (tail < a.size() && tail < b.size() && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    const qsizetype a_end = a.size() - tail;
    const qsizetype b_end = b.size() - tail;
    auto add = [&edits, &b](qsizetype first, qsizetype count, qsizetype from, qsizetype to) {
        LineEdit e{first, count, {}};
        for (qsizetype k = from; k < to; ++k)
            e.lines << b[k].toString();
        if (!edits.empty() && edits.back().first + edits.back().count == first) {
            edits.back().count += count;
            edits.back().lines += e.lines;
        } else {
            edits.push_back(std::move(e));
        }
    };
    while (i < a_end || j < b_end) {
        if (i < a_end && j < b_end && a[i] == b[j]) {
            ++i;
            ++j;
            continue;
        }
        if (i >= a_end) { // only new lines left
            add(i, 0, j, b_end);
            j = b_end;
            break;
        }
        if (j >= b_end) { // only old lines left
            add(i, a_end - i, j, j);
            i = a_end;
            break;
        }
        // Lines inserted (a[i] reappears soon in b) or removed (b[j] reappears soon in a);
        // otherwise the two lines differ.
        qsizetype inserted = -1;
        qsizetype removed = -1;
        for (qsizetype k = 1; k <= LOOKAHEAD && (inserted < 0 && removed < 0); ++k) {
            if (j + k < b_end && b[j + k] == a[i])
                inserted = k;
            else if (i + k < a_end && a[i + k] == b[j])
                removed = k;
        }
        if (inserted > 0) {
            add(i, 0, j, j + inserted);
            j += inserted;
        } else if (removed > 0) {
            add(i, removed, j, j);
            i += removed;
        } else {
            add(i, 1, j, j + 1);
            ++i;
            ++j;
        }
    }
    return edits;
}

QStringList apply_line_edits(const QStringList& before, const std::vector<LineEdit>& edits)
{
    QStringList out;
    qsizetype at = 0;
    for (const LineEdit& e : edits) {
        while (at < e.first && at < before.size())
            out << before[at++];
        out += e.lines;
        at += e.count;
    }
    while (at < before.size())
        out << before[at++];
    return out;
}

} // namespace kivo

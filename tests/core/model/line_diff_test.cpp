#include "core/model/line_diff.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

QString lines(int from, int to, const QString& prefix = QStringLiteral("line"))
{
    QStringList out;
    for (int i = from; i < to; ++i)
        out << prefix + QString::number(i);
    return out.join(QLatin1Char('\n'));
}

} // namespace

TEST(LineDiff, EditsTurnTheOldLinesIntoTheNew)
{
    const QString base = lines(0, 200);
    QString changed_one = base;
    changed_one.replace(QStringLiteral("line50\n"), QStringLiteral("line50 changed\n"));
    QString inserted = base;
    inserted.replace(QStringLiteral("line70\n"), QStringLiteral("line70\nnew a\nnew b\n"));
    QString removed = base;
    removed.replace(QStringLiteral("line10\nline11\nline12\n"), QString());
    QString two_places = changed_one;
    two_places.replace(QStringLiteral("line150\n"), QStringLiteral("x\ny\nline150\n"));
    const struct
    {
        const char* name;
        QString before, after;
        size_t max_edits;
        qsizetype max_lines; // new lines carried by all edits together
    } cases[] = {
        {"same", base, base, 0, 0},
        {"one line changed", base, changed_one, 1, 1},
        {"lines inserted", base, inserted, 1, 2},
        {"lines removed", base, removed, 1, 0},
        {"two places", base, two_places, 2, 3},
        {"first line", base, QStringLiteral("head\n") + base, 1, 1},
        {"last line gone", base, lines(0, 199), 1, 0},
        {"appended", base, base + QStringLiteral("\nend"), 1, 1},
        {"trailing newline", base, base + QStringLiteral("\n"), 1, 1},
        {"all different", base, lines(0, 200, QStringLiteral("other")), 200, 200},
        {"from empty", QString(), base, 1, 200},
        {"to empty", base, QString(), 1, 1},
        {"shorter and changed", base, lines(0, 30, QStringLiteral("z")), 30, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<LineEdit> edits = line_edits(c.before, c.after);
        EXPECT_EQ(apply_line_edits(c.before.split(QLatin1Char('\n')), edits),
                  c.after.split(QLatin1Char('\n')));
        EXPECT_LE(edits.size(), c.max_edits);
        qsizetype carried = 0;
        for (size_t k = 0; k < edits.size(); ++k) {
            carried += edits[k].lines.size();
            if (k > 0) { // ascending and apart
                EXPECT_LT(edits[k - 1].first + edits[k - 1].count, edits[k].first + 1);
            }
        }
        EXPECT_LE(carried, c.max_lines);
    }
}

TEST(LineDiff, RepeatedLinesStayInPlace)
{
    // Generated code repeats lines ("}", blank lines): a change between them is still local.
    const QString before = QStringLiteral("a\n}\n\n}\nb\n}\n\n}\nc");
    const QString after = QStringLiteral("a\n}\n\n}\nB\n}\n\n}\nc");
    const std::vector<LineEdit> edits = line_edits(before, after);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0], (LineEdit{4, 1, {QStringLiteral("B")}}));
}

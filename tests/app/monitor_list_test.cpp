// The online tab's tag list while OFFLINE: what the project's tags show before any board answers.

#include "app/online/kivo_monitor_widget.h"

#include <QTableWidget>

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

// Feeds a project with repeated names and one name starting with '@' to a KivoMonitorWidget that
// is not connected, then compares whole table rows, cells joined with '|', with the expected text.
// The helper fixes area, access and initial value, so the rows differ only in name, type and
// comment.
Variable named(const QString& name, const QString& type, const QString& comment)
{
    Variable v;
    v.name = name;
    v.data_type = type;
    v.area = QStringLiteral("M");
    v.hmi_access = QStringLiteral("RW");
    v.initial = QStringLiteral("0");
    v.comment = comment;
    return v;
}

TEST(MonitorListTest, OneRowPerNameWhereItFirstComesShowingItsLastTag)
{
    Project project = Project::blank();
    project.variables = {
        named("A", "INT", "primero"),  named("@T1.Q", "BOOL", ""), named("B", "BOOL", "b"),
        named("A", "REAL", "segundo"), named("C", "DINT", "c"),
    };
    // Each N name comes twice, 200 steps apart: N0 from i = 0 and i = 200, so its single row must
    // show v200, and N199 shows v399.
    for (int i = 0; i < 400; ++i)
        project.variables.push_back(
            named(QStringLiteral("N%1").arg(i % 200), "INT", QStringLiteral("v%1").arg(i)));
    KivoMonitorWidget monitor;
    monitor.set_project(&project);

    QStringList rows;
    for (int r = 0; r < monitor.filled_table()->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < monitor.filled_table()->columnCount(); ++c)
            cells << monitor.filled_table()->item(r, c)->text();
        rows << cells.join('|');
    }
    // A, B and C plus 200 N names; @T1.Q gets no row.
    ASSERT_EQ(rows.size(), 3 + 200);
    EXPECT_EQ(rows[0], "A|REAL|M|RW|0||segundo");
    EXPECT_EQ(rows[1], "B|BOOL|M|RW|0||b");
    EXPECT_EQ(rows[2], "C|DINT|M|RW|0||c");
    EXPECT_EQ(rows[3], "N0|INT|M|RW|0||v200");
    EXPECT_EQ(rows[202], "N199|INT|M|RW|0||v399");
}

} // namespace
} // namespace kivo::test

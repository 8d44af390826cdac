#include "window_fixture.h"

#include "app/ladder/ladder_canvas.h"
#include "app/st/st_widget.h"
#include "app/tags/cross_reference_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace kivo::test {
namespace {

LadderElement element(const QString& kind, const QString& symbol, const QString& parameter = {})
{
    LadderElement e;
    e.kind = kind;
    e.symbol = symbol;
    e.parameter = parameter;
    return e;
}

LadderRung rung(const QString& name, std::vector<LadderElement> elements)
{
    LadderRung r;
    r.name = name;
    r.elements = std::move(elements);
    return r;
}

// Twelve uses: OB1 with an unnamed and a named network, a subroutine with a timer, an ST
// block and a C++ snippet. Motor is written twice.
Project sample()
{
    Project p = Project::blank();
    for (const char* name : {"Start", "Motor", "Lamp", "In1", "In2", "Out", "PT_Set"}) {
        Variable v;
        v.name = QString::fromLatin1(name);
        p.variables.push_back(v);
    }
    p.ladder = {rung("", {element("CONTACT", "Lamp"), element("SET", "Motor")}),
                rung("Arranque", {element("CONTACT", "Start"), element("COIL", "Motor")})};
    LadderSubroutine sub;
    sub.name = "FC_Lavado";
    sub.block_type = "FC";
    sub.rungs = {rung("Prelavado", {}),
                 rung("Lavado", {element("CONTACT", "T1.Q"), element("TON", "T1", "PT_Set")})};
    p.subroutines = {sub};
    p.st_blocks = {
        STBlock{"FC_Calc", "Out := In1 AND In2; // nota\nIF Motor THEN\nEND_IF;", {}, "FC", true}};
    p.cpp_loop_pre = "Lamp = true;";
    return p;
}

QString summary(int shown)
{
    return QStringLiteral("12 referencias totales · 1 símbolo(s) con múltiples escrituras · "
                          "mostrando %1")
        .arg(shown);
}

TEST(CrossReferenceDialogTest, SearchAndWriteFiltersNarrowTheList)
{
    const Project project = sample();
    CrossReferenceDialog dialog(project, {});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(child_named<QLabel>(&dialog, "xrefSummary")->text(), summary(12)); // filled once on opening

    struct Case
    {
        QString query;
        bool writes_only;
        bool multiple_only;
        QStringList symbols;
    };
    const std::vector<Case> cases = {
        {"", true, false, {"Motor", "Motor", "Out", "Lamp"}},
        {"", false, true, {"Motor", "Motor", "Motor"}}, // the read of Motor too
        {"", true, true, {"Motor", "Motor"}},
        {"lavado", false, false, {"T1.Q", "T1", "PT_Set"}},
        // Case-insensitive over all six fields: "W" access and "Network 1".
        {"w", false, false, {"Lamp", "Motor", "Motor", "Out", "Lamp"}},
        {"  LAMP = ", false, false, {"Lamp"}},
        {"",
         false,
         false,
         {"Lamp", "Motor", "Start", "Motor", "T1.Q", "T1", "PT_Set", "Out", "In1", "In2", "Motor",
          "Lamp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        child_named<QLineEdit>(&dialog, "xrefSearch")->setFocus();
        child_named<QLineEdit>(&dialog, "xrefSearch")->selectAll();
        QTest::keyClick(child_named<QLineEdit>(&dialog, "xrefSearch"), Qt::Key_Delete);
        QTest::keyClicks(child_named<QLineEdit>(&dialog, "xrefSearch"), c.query);
        for (QCheckBox* box : {child_named<QCheckBox>(&dialog, "xrefWritesOnly"), child_named<QCheckBox>(&dialog, "xrefMultipleOnly")}) {
            const bool wanted = box == child_named<QCheckBox>(&dialog, "xrefWritesOnly") ? c.writes_only : c.multiple_only;
            if (box->isChecked() != wanted)
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
            ASSERT_EQ(box->isChecked(), wanted);
        }
        QStringList shown;
        for (int row = 0; row < child_named<QTableWidget>(&dialog, "xrefTable")->rowCount(); ++row)
            shown << child_named<QTableWidget>(&dialog, "xrefTable")->item(row, 0)->text();
        EXPECT_EQ(shown, c.symbols);
        EXPECT_EQ(child_named<QLabel>(&dialog, "xrefSummary")->text(), summary(static_cast<int>(c.symbols.size())));
    }
    // Writes and instances are coloured.
    EXPECT_EQ(child_named<QTableWidget>(&dialog, "xrefTable")->item(3, 5)->background().color(), QColor(0xff, 0xf4, 0xdf));
    EXPECT_EQ(child_named<QTableWidget>(&dialog, "xrefTable")->item(5, 5)->background().color(), QColor(0xee, 0xf4, 0xfa));
    EXPECT_EQ(child_named<QTableWidget>(&dialog, "xrefTable")->item(0, 5)->background().style(), Qt::NoBrush);
}

class CrossReferenceNavigation : public WindowTest
{
protected:
    // Opens the dialog from the window and double-clicks the row with that symbol and
    // detail, as a user does; the dialog is closed whatever happens.
    void double_click(const QString& symbol, const QString& detail)
    {
        bool found = false;
        QTimer::singleShot(0, window.get(), [&] {
            QPointer<CrossReferenceDialog> dialog =
                qobject_cast<CrossReferenceDialog*>(QApplication::activeModalWidget());
            if (!dialog || !QTest::qWaitForWindowExposed(dialog))
                return;
            QTableWidget* t = child_named<QTableWidget>(dialog, "xrefTable");
            for (int row = 0; row < t->rowCount() && !found; ++row) {
                if (t->item(row, 0)->text() != symbol || t->item(row, 5)->text() != detail)
                    continue;
                found = true;
                const QRect cell = t->visualRect(t->model()->index(row, 3));
                QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell.center());
                QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cell.center());
            }
            if (dialog && dialog->isVisible())
                dialog->reject();
        });
        tags_panel_of(*window).open_cross_references();
        ASSERT_TRUE(found) << symbol.toStdString();
    }
};

TEST_F(CrossReferenceNavigation, DoubleClickShowsTheNetworkAndElement)
{
    window->document().project() = sample();
    window->files().reload();
    show_and_settle();

    struct Case
    {
        QString symbol, detail;
        int tab;
        QString block; // the Ladder block shown afterwards
        int rung, element;
        QString status;
    };
    const std::vector<Case> cases = {
        {"Motor", "COIL #2", TAB_LADDER, "OB1", 1, 1,
         "XREF: Motor → OB1 [LAD] / Arranque"},
        {"T1", "TON #2", TAB_LADDER, "FC_Lavado", 1, 1,
         "XREF: T1 → FC_Lavado [FC/LAD] / Lavado"},
        {"PT_Set", "PT", TAB_LADDER, "FC_Lavado", 1, -1,
         "XREF: PT_Set → FC_Lavado [FC/LAD] / Lavado"},
        // An unnamed network is listed as "Network 1" but has no name to find: the block
        // opens with its first network and no element selected.
        {"Motor", "SET #2", TAB_LADDER, "OB1", 0, -1, ""},
        {"In1", "Out := In1 AND In2;", TAB_ST, "OB1", 0, -1, ""},
        {"Lamp", "Lamp = true;", TAB_ADVANCED, "OB1", 0, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.symbol + " " + c.detail).toStdString());
        window->open_ladder_block("OB1", false);
        pages_of(*window)->setCurrentIndex(TAB_GENERATED);
        status_label_of(*window, "statusMessage")->clear();
        double_click(c.symbol, c.detail);
        EXPECT_EQ(pages_of(*window)->currentIndex(), c.tab);
        EXPECT_EQ(window->document().current_routine(), c.block);
        EXPECT_EQ(ladder_of(*window).selected_rung, c.rung);
        EXPECT_EQ(ladder_of(*window).selected_element, c.element);
        EXPECT_EQ(status_label_of(*window, "statusMessage")->text(), c.status);
    }
    EXPECT_EQ(child_named<QComboBox>(st_of(*window), "stBlocks")->currentText(), "FC_Calc");
    EXPECT_FALSE(window->document().is_modified()); // looking never changes the project
}

} // namespace
} // namespace kivo::test

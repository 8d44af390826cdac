#include "window_fixture.h"

#include "app/hardware/hardware_widget.h"
#include "app/online/kivo_monitor_widget.h"
#include "app/st/st_widget.h"
#include "core/codegen/arduino_code_generator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>

#include <functional>

namespace kivo::test {
namespace {

TEST_F(WindowTest, AnAdvancedEditMarksDirtyAndRegenerates)
{
    ASSERT_FALSE(window->document().is_modified());
    ASSERT_FALSE(generated_of(*window).text().contains(QStringLiteral("#include <Servo.h>")));
    editor_of(*window, "libraryHeaders")->setPlainText(QStringLiteral("  Servo  \n\n Wire.h"));
    EXPECT_TRUE(window->document().is_modified());
    EXPECT_TRUE(window->windowTitle().startsWith('*'));
    EXPECT_EQ(window->document().project().libraries, (QStringList{"Servo", "Wire.h"}));
    EXPECT_TRUE(generated_of(*window).text().contains(QStringLiteral("#include <Servo.h>")));
    EXPECT_EQ(tree_of(*window)
                  ->findItems(QStringLiteral("Librerías Arduino (2)"),
                              Qt::MatchExactly | Qt::MatchRecursive)
                  .size(),
              1);

    editor_of(*window, "cppLoop")->setPlainText(QStringLiteral("heartbeat();"));
    EXPECT_EQ(window->document().project().cpp_loop_pre, QStringLiteral("heartbeat();"));
    EXPECT_TRUE(generated_of(*window).text().contains(QStringLiteral("heartbeat();")));
}

// Clicks the tab with this title, as a user does.
void click_tab(QTabWidget* tabs, const QString& title)
{
    QTabBar* bar = tabs->tabBar();
    for (int i = 0; i < bar->count(); ++i)
        if (bar->tabText(i) == title) {
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
            return;
        }
    ADD_FAILURE() << "no tab " << title.toStdString();
}

TEST_F(WindowTest, TheCodeViewHoldsTheLatestSketchOnceItsTabIsClicked)
{
    show_and_settle();
    click_tab(pages_of(*window), QStringLiteral("Arduino / C++"));
    ASSERT_EQ(pages_of(*window)->currentWidget()->isAncestorOf(editor_of(*window, "cppLoop")), true);
    QTest::mouseClick(editor_of(*window, "cppLoop")->viewport(), Qt::LeftButton);
    QTest::keyClicks(editor_of(*window, "cppLoop"), QStringLiteral("kivo_late();"));
    ASSERT_EQ(window->document().project().cpp_loop_pre, QStringLiteral("kivo_late();"));

    click_tab(pages_of(*window), QStringLiteral("Código generado"));
    ASSERT_EQ(pages_of(*window)->currentWidget(), &generated_of(*window));
    // The view itself, not the accessor that brings it up to date.
    const QString shown = generated_of(*window).toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("kivo_late();")));
    EXPECT_EQ(shown, ArduinoCodeGenerator(window->document().project()).generate());

    // While the tab shows, an edit reaches the view at once.
    editor_of(*window, "cppGlobals")->setPlainText(QStringLiteral("int kivo_seen_at_once;"));
    EXPECT_TRUE(
        generated_of(*window).toPlainText().contains(QStringLiteral("int kivo_seen_at_once;")));
    EXPECT_EQ(generated_of(*window).toPlainText(),
              ArduinoCodeGenerator(window->document().project()).generate());
    window->document().set_modified(false);
}

TEST_F(WindowTest, NoticesAreIgnoredWhileLoading)
{
    const QString before = generated_of(*window).text();
    window->document().set_loading(true);
    window->document().project().cpp_globals = QStringLiteral("int shown_only_after_reload;");
    window->document().project_changed();
    editor_of(*window, "libraryHeaders")->setPlainText(QStringLiteral("Servo"));
    EXPECT_FALSE(window->document().is_modified());
    EXPECT_EQ(generated_of(*window).text(), before);
    window->document().set_loading(false);

    // Filling the panels while loading a project produces no change either.
    window->document().project() = Project::demo();
    window->document().project().libraries = QStringList{QStringLiteral("Servo")};
    window->files().reload();
    EXPECT_FALSE(window->document().is_modified());
    EXPECT_EQ(editor_of(*window, "libraryHeaders")->toPlainText(), QStringLiteral("Servo"));
    EXPECT_EQ(child_named<QComboBox>(st_of(*window), "stBlocks")->currentText(), QStringLiteral("FC_Calculo"));
}

TEST_F(WindowTest, ProjectChangedWithoutDirtyKeepsTheProjectClean)
{
    window->document().project().cpp_globals = QStringLiteral("int x;");
    editor_of(*window, "cppGlobals")->blockSignals(true);
    editor_of(*window, "cppGlobals")->setPlainText(QStringLiteral("int refreshed;"));
    editor_of(*window, "cppGlobals")->blockSignals(false);
    window->document().project_changed(false);
    EXPECT_FALSE(window->document().is_modified());
    EXPECT_EQ(window->document().project().cpp_globals, QStringLiteral("int refreshed;"));
    EXPECT_TRUE(generated_of(*window).text().contains(QStringLiteral("int refreshed;")));
}

TEST_F(WindowTest, AGeneratorFailureShowsTheErrorInThePreview)
{
    LadderRung rung;
    rung.name = QStringLiteral("Network 1");
    LadderElement contact;
    contact.kind = QStringLiteral("CONTACT");
    contact.symbol = QStringLiteral("A");
    contact.branch_id = QStringLiteral("b1");
    rung.elements.push_back(contact);
    rung.branches.push_back(BranchRecord{{QStringLiteral("id"), QStringLiteral("b1")},
                                         {QStringLiteral("group"), QStringLiteral("g")},
                                         {QStringLiteral("lane"), QStringLiteral("uno")},
                                         {QStringLiteral("from_col"), QStringLiteral("x")},
                                         {QStringLiteral("to_col"), QStringLiteral("y")}});
    window->document().project().ladder = {rung};
    window->document().project_changed();
    EXPECT_TRUE(generated_of(*window).text().startsWith(QStringLiteral("ERROR GENERANDO:\n")))
        << generated_of(*window).text().left(200).toStdString();
    // The rest of the window goes on working.
    editor_of(*window, "cppSetup")->setPlainText(QStringLiteral("x();"));
    EXPECT_EQ(window->document().project().cpp_setup, QStringLiteral("x();"));
}

TEST_F(WindowTest, StEditReachesTheChangePath)
{
    window->document().project().st_blocks.push_back(
        STBlock{QStringLiteral("FC_Calc"), QStringLiteral("// x"), {}, QStringLiteral("FC"), true});
    window->files().reload();
    ASSERT_FALSE(window->document().is_modified());
    child_named<QPlainTextEdit>(st_of(*window), "stEditor")->setPlainText(QStringLiteral("CXX: kivo_marker();"));
    EXPECT_TRUE(window->document().is_modified());
    EXPECT_EQ(window->document().project().st_blocks[0].code,
              QStringLiteral("CXX: kivo_marker();"));
    EXPECT_TRUE(generated_of(*window).text().contains(QStringLiteral("kivo_marker();")));
}

TEST_F(WindowTest, ThePreviewFollowsEveryEditLineForLine)
{
    // The preview takes each new sketch by changing only the lines that differ; after any
    // sequence of edits it must hold exactly the sketch of the project as it now is.
    window->document().project().st_blocks.push_back(STBlock{
        QStringLiteral("FC_Calc"), QStringLiteral("M_1 := TRUE;"), {}, QStringLiteral("FC"), true});
    window->files().reload();
    pages_of(*window)->setCurrentIndex(1);
    auto sketch = [this] {
        Project copy = window->document().project();
        return ArduinoCodeGenerator(copy).generate();
    };
    QPlainTextEdit* st = child_named<QPlainTextEdit>(st_of(*window), "stEditor");
    const struct
    {
        const char* name;
        std::function<void()> edit;
    } steps[] = {
        {"typed at the end of the block",
         [&] {
             st->moveCursor(QTextCursor::End);
             QTest::keyClick(st, Qt::Key_Return);
             QTest::keyClicks(st, QStringLiteral("M_2 := M_1 AND NOT M_3;"));
         }},
        {"a line typed in the middle",
         [&] {
             st->moveCursor(QTextCursor::Start);
             QTest::keyClick(st, Qt::Key_End);
             QTest::keyClick(st, Qt::Key_Return);
             QTest::keyClicks(st, QStringLiteral("IF M_4 THEN M_5 := TRUE; END_IF;"));
         }},
        {"a line removed",
         [&] {
             st->moveCursor(QTextCursor::Start);
             QTest::keyClick(st, Qt::Key_Down);
             QTest::keyClick(st, Qt::Key_End, Qt::ShiftModifier);
             QTest::keyClick(st, Qt::Key_Delete);
             QTest::keyClick(st, Qt::Key_Delete);
         }},
        {"libraries at the top", [&] { editor_of(*window, "libraryHeaders")->setPlainText("Servo\nWire"); }},
        {"one library less", [&] { editor_of(*window, "libraryHeaders")->setPlainText("Wire"); }},
        {"loop code at the end", [&] { editor_of(*window, "cppLoop")->setPlainText("a();\nb();\nc();"); }},
        {"loop code gone", [&] { editor_of(*window, "cppLoop")->setPlainText(QString()); }},
        {"a network gone",
         [&] {
             window->document().project().ladder.erase(window->document().project().ladder.begin());
             window->document().logic_changed();
         }},
        {"every block gone",
         [&] {
             window->document().project().st_blocks.clear();
             window->document().project().ladder.clear();
             window->document().project().variables.clear();
             window->document().project_changed();
         }},
        {"a project loaded anew",
         [&] {
             window->document().project() = Project::relay_demo();
             window->files().reload();
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const QString before = generated_of(*window).text();
        step.edit();
        const QString expected = sketch();
        EXPECT_NE(expected, before); // each step changes the sketch
        EXPECT_EQ(generated_of(*window).text(), expected);
        EXPECT_EQ(generated_of(*window).document()->blockCount(), expected.count('\n') + 1);
    }
    window->document().set_modified(false);
}

TEST_F(WindowTest, TheMonitorListFollowsTheTagsThroughEveryNotice)
{
    // The change path skips rebuilding the monitor's list when it already shows the tags;
    // after any notice it must show exactly the project's tags.
    window->document().project().st_blocks.push_back(STBlock{
        QStringLiteral("FC_Calc"), QStringLiteral("M_1 := TRUE;"), {}, QStringLiteral("FC"), true});
    window->files().reload();
    pages_of(*window)->setCurrentIndex(1);
    KivoMonitorWidget* monitor = monitor_of(*window);
    const auto shown = [&] {
        QStringList rows;
        for (int r = 0; r < monitor->filled_table()->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < KivoMonitorWidget::COLUMN_COUNT; ++c)
                cells << monitor->filled_table()->item(r, c)->text();
            rows << cells.join('|');
        }
        return rows;
    };
    const auto expected = [&] {
        QStringList rows;
        for (const Variable& v : window->document().project().variables)
            rows << QStringList{v.name,    v.data_type, v.area,   v.hmi_access,
                                v.initial, QString(),   v.comment}
                        .join('|');
        return rows;
    };
    QPlainTextEdit* st = child_named<QPlainTextEdit>(st_of(*window), "stEditor");
    const struct
    {
        const char* name;
        std::function<void()> edit;
    } steps[] = {
        {"a keystroke that adds no tag",
         [&] {
             st->moveCursor(QTextCursor::End);
             QTest::keyClick(st, Qt::Key_Space);
         }},
        {"typing that makes a tag",
         [&] {
             st->moveCursor(QTextCursor::End);
             QTest::keyClick(st, Qt::Key_Return);
             QTest::keyClicks(st, QStringLiteral("M_Nuevo := TRUE;"));
             st_of(*window)->settle_now(); // the pause after typing
         }},
        {"a comment changed",
         [&] {
             window->document().project().variables.front().comment = QStringLiteral("otro texto");
             window->document().project_changed();
         }},
        {"a tag shown by another refresh and then removed",
         [&] {
             window->document().project().variables.push_back(Variable{QStringLiteral("M_Fugaz")});
             monitor->refresh_catalog_preview();
             window->document().project().variables.pop_back();
             window->document().project_changed();
         }},
        {"a row's cell changed in the list",
         [&] {
             monitor->filled_table()
                 ->item(0, KivoMonitorWidget::COL_VALUE)
                 ->setText(QStringLiteral("7"));
             window->document().project_changed();
         }},
        {"every tag gone",
         [&] {
             window->document().project().variables.clear();
             window->document().project_changed();
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.edit();
        EXPECT_EQ(shown(), expected());
    }
    EXPECT_TRUE(expected().isEmpty());
    window->document().set_modified(false);
}

// The online list of a hidden tab is filled when the tab is clicked, with the tags as they
// are then, not as they were when the project was opened.
TEST_F(WindowTest, TheOnlineListShowsTheCurrentTagsWhenItsTabIsClicked)
{
    show_and_settle();
    click_tab(pages_of(*window), QStringLiteral("Tags / Variables"));
    window->document().project() = Project::relay_demo();
    window->files().reload();
    window->document().project().variables.front().comment = QStringLiteral("cambiado oculto");
    window->document().project_changed();
    click_tab(pages_of(*window), QStringLiteral("KIVO HMI Online"));
    QTableWidget* table = child_named<QTableWidget>(monitor_of(*window), "monitorTable");
    ASSERT_TRUE(table->isVisible());
    ASSERT_EQ(table->rowCount(), int(window->document().project().variables.size()));
    for (int r = 0; r < table->rowCount(); ++r)
        EXPECT_EQ(table->item(r, KivoMonitorWidget::COL_TAG)->text(),
                  window->document().project().variables[size_t(r)].name);
    EXPECT_EQ(table->item(0, KivoMonitorWidget::COL_COMMENT)->text(),
              QStringLiteral("cambiado oculto"));
    window->document().set_modified(false);
}

TEST_F(WindowTest, DeviceStripShowsTheProjectBoardAndPort)
{
    window->document().project().fqbn = QStringLiteral("arduino:avr:mega");
    window->document().project().port = QStringLiteral("/dev/ttyACM0");
    strip_of(*window).show_project(window->document().project());
    EXPECT_EQ(strip_board_of(*window)->count(), 12);
    EXPECT_EQ(strip_board_of(*window)->currentText(),
              QStringLiteral("Arduino Mega 2560 — arduino:avr:mega"));
    EXPECT_EQ(window->current_fqbn(), QStringLiteral("arduino:avr:mega"));
    EXPECT_EQ(window->current_port(), QStringLiteral("/dev/ttyACM0"));

    window->document().project().fqbn = QStringLiteral("vendor:arch:custom");
    strip_of(*window).show_project(window->document().project());
    EXPECT_EQ(strip_board_of(*window)->currentText(), QStringLiteral("vendor:arch:custom"));
    EXPECT_EQ(window->current_fqbn(), QStringLiteral("vendor:arch:custom"));
    EXPECT_FALSE(window->document().is_modified());
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(WindowTest, ConsoleKeepsTheLast4000Lines)
{
    output_of(*window)->clear();
    for (int i = 0; i < 4010; ++i)
        part_of<StudioBus>(*window)->log(QStringLiteral("line %1").arg(i));
    const QStringList lines = console_lines();
    ASSERT_EQ(lines.size(), 4000);
    EXPECT_EQ(lines.front(), QStringLiteral("line 10"));
    EXPECT_EQ(lines.back(), QStringLiteral("line 4009"));
}

TEST_F(WindowTest, InspectDescribesTheSelectionOfTheShownBlock)
{
    LadderElement contact;
    contact.kind = QStringLiteral("CONTACT");
    contact.symbol = QStringLiteral("X_Start");
    contact.column = 2;
    contact.lane = 1;
    LadderElement blank;
    blank.kind = QStringLiteral("COIL");
    window->document().project().ladder[0].elements = {contact, blank};
    Q_EMIT ladder_of(*window).selectionChanged(0, 0);
    EXPECT_EQ(status_label_of(*window, "cursorStatus")->text(),
              QStringLiteral("SEL: OB1/Network 1 · L2 C3 · CONTACT X_Start"));
    Q_EMIT ladder_of(*window).selectionChanged(0, 1);
    EXPECT_EQ(status_label_of(*window, "cursorStatus")->text(),
              QStringLiteral("SEL: OB1/Network 1 · L1 C1 · COIL ???"));
    Q_EMIT ladder_of(*window).selectionChanged(0, 7);
    EXPECT_EQ(status_label_of(*window, "cursorStatus")->text(), QStringLiteral("SEL: OB1/Network 1"));
    Q_EMIT ladder_of(*window).selectionChanged(3, 0); // not a rung of the block: unchanged
    EXPECT_EQ(status_label_of(*window, "cursorStatus")->text(), QStringLiteral("SEL: OB1/Network 1"));
    Q_EMIT ladder_of(*window).cursorInfo(QStringLiteral("LADDER: fila 2"));
    EXPECT_EQ(status_label_of(*window, "cursorStatus")->text(), QStringLiteral("LADDER: fila 2"));
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

// The project's timer kind is shown on the hardware panel and changed there, as a user does.
TEST_F(WindowTest, TheHardwarePanelShowsAndSetsIecTimers)
{
    ASSERT_TRUE(window->document().project().iec_timers); // a new project
    show_and_settle();
    click_tab(pages_of(*window), QStringLiteral("Hardware / E-S"));
    QCheckBox* box = child_named<QCheckBox>(hardware_page_of(*window), "hwIecTimers");
    ASSERT_TRUE(box->isVisible());
    EXPECT_TRUE(box->isChecked());
    window->document().project().ladder[0].elements = {};
    LadderElement ton;
    ton.kind = QStringLiteral("TON");
    ton.symbol = QStringLiteral("T_1");
    window->document().project().ladder[0].elements.push_back(ton);
    window->document().project_changed();
    ASSERT_TRUE(generated_of(*window).text().contains(QStringLiteral("if(ET<PT)")));
    window->document().set_modified(false);

    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(window->document().project().iec_timers);
    EXPECT_TRUE(window->document().is_modified());
    EXPECT_FALSE(generated_of(*window).text().contains(QStringLiteral("if(ET<PT)")));

    // A project from before the setting shows it off; loading it changes nothing.
    Project old = Project::demo();
    old.iec_timers = false;
    window->document().project() = old;
    window->files().reload();
    EXPECT_FALSE(box->isChecked());
    window->document().project().iec_timers = true;
    window->files().reload();
    EXPECT_TRUE(box->isChecked());
}

} // namespace
} // namespace kivo::test

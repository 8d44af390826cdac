#include "window_fixture.h"

#include "app/st_widget.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeWidget>

namespace kivo::test {
namespace {

TEST_F(WindowTest, AnAdvancedEditMarksDirtyAndRegenerates)
{
    ASSERT_FALSE(window->dirty);
    ASSERT_FALSE(window->generated->toPlainText().contains(QStringLiteral("#include <Servo.h>")));
    window->lib_headers->setPlainText(QStringLiteral("  Servo  \n\n Wire.h"));
    EXPECT_TRUE(window->dirty);
    EXPECT_TRUE(window->windowTitle().startsWith('*'));
    EXPECT_EQ(window->project.libraries, (QStringList{"Servo", "Wire.h"}));
    EXPECT_TRUE(window->generated->toPlainText().contains(QStringLiteral("#include <Servo.h>")));
    EXPECT_EQ(window->tree
                  ->findItems(QStringLiteral("Librerías Arduino (2)"),
                              Qt::MatchExactly | Qt::MatchRecursive)
                  .size(),
              1);

    window->cpp_loop->setPlainText(QStringLiteral("heartbeat();"));
    EXPECT_EQ(window->project.cpp_loop_pre, QStringLiteral("heartbeat();"));
    EXPECT_TRUE(window->generated->toPlainText().contains(QStringLiteral("heartbeat();")));
}

TEST_F(WindowTest, NoticesAreIgnoredWhileLoading)
{
    const QString before = window->generated->toPlainText();
    window->loading = true;
    window->project.cpp_globals = QStringLiteral("int shown_only_after_reload;");
    window->project_changed();
    window->lib_headers->setPlainText(QStringLiteral("Servo"));
    EXPECT_FALSE(window->dirty);
    EXPECT_EQ(window->generated->toPlainText(), before);
    window->loading = false;

    // Filling the panels while loading a project produces no change either.
    window->project = Project::demo();
    window->project.libraries = QStringList{QStringLiteral("Servo")};
    window->_load_project_to_ui();
    EXPECT_FALSE(window->dirty);
    EXPECT_EQ(window->lib_headers->toPlainText(), QStringLiteral("Servo"));
    EXPECT_EQ(window->st->sel->currentText(), QStringLiteral("FC_Calculo"));
}

TEST_F(WindowTest, ProjectChangedWithoutDirtyKeepsTheProjectClean)
{
    window->project.cpp_globals = QStringLiteral("int x;");
    window->cpp_globals->blockSignals(true);
    window->cpp_globals->setPlainText(QStringLiteral("int refreshed;"));
    window->cpp_globals->blockSignals(false);
    window->project_changed(false);
    EXPECT_FALSE(window->dirty);
    EXPECT_EQ(window->project.cpp_globals, QStringLiteral("int refreshed;"));
    EXPECT_TRUE(window->generated->toPlainText().contains(QStringLiteral("int refreshed;")));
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
    window->project.ladder = {rung};
    window->project_changed();
    EXPECT_TRUE(window->generated->toPlainText().startsWith(QStringLiteral("ERROR GENERANDO:\n")))
        << window->generated->toPlainText().left(200).toStdString();
    // The rest of the window goes on working.
    window->cpp_setup->setPlainText(QStringLiteral("x();"));
    EXPECT_EQ(window->project.cpp_setup, QStringLiteral("x();"));
}

TEST_F(WindowTest, StEditReachesTheChangePath)
{
    window->project.st_blocks.push_back(
        STBlock{QStringLiteral("FC_Calc"), QStringLiteral("// x"), {}, QStringLiteral("FC"), true});
    window->_load_project_to_ui();
    ASSERT_FALSE(window->dirty);
    window->st->editor->setPlainText(QStringLiteral("CXX: kivo_marker();"));
    EXPECT_TRUE(window->dirty);
    EXPECT_EQ(window->project.st_blocks[0].code, QStringLiteral("CXX: kivo_marker();"));
    EXPECT_TRUE(window->generated->toPlainText().contains(QStringLiteral("kivo_marker();")));
}

TEST_F(WindowTest, DeviceStripShowsTheProjectBoardAndPort)
{
    window->project.fqbn = QStringLiteral("arduino:avr:mega");
    window->project.port = QStringLiteral("/dev/ttyACM0");
    window->_fill_top_devices();
    EXPECT_EQ(window->top_board->count(), 12);
    EXPECT_EQ(window->top_board->currentText(),
              QStringLiteral("Arduino Mega 2560 — arduino:avr:mega"));
    EXPECT_EQ(window->current_fqbn(), QStringLiteral("arduino:avr:mega"));
    EXPECT_EQ(window->current_port(), QStringLiteral("/dev/ttyACM0"));

    window->project.fqbn = QStringLiteral("vendor:arch:custom");
    window->_fill_top_devices();
    EXPECT_EQ(window->top_board->currentText(), QStringLiteral("vendor:arch:custom"));
    EXPECT_EQ(window->current_fqbn(), QStringLiteral("vendor:arch:custom"));
    EXPECT_FALSE(window->dirty);
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(WindowTest, ConsoleKeepsTheLast4000Lines)
{
    window->console->clear();
    for (int i = 0; i < 4010; ++i)
        window->log(QStringLiteral("line %1").arg(i));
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
    window->project.ladder[0].elements = {contact, blank};
    window->inspect(0, 0);
    EXPECT_EQ(window->cursor_status->text(),
              QStringLiteral("SEL: OB1/Network 1 · L2 C3 · CONTACT X_Start"));
    window->inspect(0, 1);
    EXPECT_EQ(window->cursor_status->text(),
              QStringLiteral("SEL: OB1/Network 1 · L1 C1 · COIL ???"));
    window->inspect(0, 7);
    EXPECT_EQ(window->cursor_status->text(), QStringLiteral("SEL: OB1/Network 1"));
    window->inspect(3, 0); // not a rung of the block: unchanged
    EXPECT_EQ(window->cursor_status->text(), QStringLiteral("SEL: OB1/Network 1"));
    window->_ladder_cursor_info(QStringLiteral("LADDER: fila 2"));
    EXPECT_EQ(window->cursor_status->text(), QStringLiteral("LADDER: fila 2"));
}

} // namespace
} // namespace kivo::test

/*
 * Tests the Structured Text editor by itself, without the main window, on a project owned by the
 * fixture. Edits in the widget's fields go into the project's block list, and each test reads them
 * back there. Two signals are told apart: one for each change of the text, and one for a change of
 * the logic, which for code waits until typing settles. The same pause brings the error marks and
 * the colours up to date, so tests that type either force it or wait for it.
 */
#include "tests/app/window_fixture.h"

#include "app/st/st_highlighter.h"
#include "app/st/st_widget.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace kivo::test {
namespace {

STBlock block(const QString& name, const QString& code, const QString& type = "FC")
{
    // The comment is derived from the name, "c_B" for B, so a comment shown for the wrong block is
    // noticed.
    return STBlock{name, code, QStringLiteral("c_") + name, type, true};
}

class STWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the widget is built, because the widget works on this very object: later
        // changes to the project need only a reload() to be shown.
        project = Project::blank();
        widget = std::make_unique<STWidget>(project);
        // From here on the widget's questions go to the script, so no dialog waits for a user.
        widget->prompts = script.make();
    }

    // Declared before the widget and so destroyed after it; the widget must not outlive the
    // project it edits.
    Project project;
    ScriptedPrompts script;
    std::unique_ptr<STWidget> widget;
};

TEST_F(STWidgetTest, TextTypedWithoutBlocksMakesABlock)
{
    QSignalSpy changed(widget.get(), &STWidget::changed);
    EXPECT_EQ(child_named<QComboBox>(widget.get(), "stBlocks")->count(), 0);
    EXPECT_EQ(widget->current(), nullptr);
    // Keys reach the editor only when it can take the focus, so the widget is shown first.
    widget->show();
    child_named<QPlainTextEdit>(widget.get(), "stEditor")->setFocus();
    // The first key already has to create the block, and the other six have to land in it. Were
    // the editor reloaded with the cursor at the start, the text would come out in the wrong
    // order.
    QTest::keyClicks(child_named<QPlainTextEdit>(widget.get(), "stEditor"), QStringLiteral("x := 1;"));
    ASSERT_EQ(project.st_blocks.size(), 1u);
    EXPECT_EQ(project.st_blocks[0].name, QStringLiteral("FC_1"));
    EXPECT_EQ(project.st_blocks[0].code, QStringLiteral("x := 1;"));
    EXPECT_EQ(child_named<QComboBox>(widget.get(), "stBlocks")->currentText(), QStringLiteral("FC_1"));
    EXPECT_EQ(child_named<QPlainTextEdit>(widget.get(), "stEditor")->toPlainText(), QStringLiteral("x := 1;"));
    EXPECT_EQ(child_named<QPlainTextEdit>(widget.get(), "stEditor")->textCursor().position(), 7) << "the cursor stays where typing is";
    EXPECT_GE(changed.count(), 1);
    // The block made by typing is a full one: the comment field writes into it too.
    child_named<QLineEdit>(widget.get(), "stComment")->setText(QStringLiteral("nada"));
    EXPECT_EQ(project.st_blocks[0].comment, QStringLiteral("nada"));
}

TEST_F(STWidgetTest, EditsGoStraightIntoTheShownBlock)
{
    // The list is replaced behind the widget's back, so reload() has to follow; it shows the first
    // block.
    project.st_blocks = {block("A", "a;"), block("B", "b;", "FB")};
    widget->reload();
    QSignalSpy changed(widget.get(), &STWidget::changed);
    QSignalSpy typing(widget.get(), &STWidget::typing);
    EXPECT_EQ(child_named<QPlainTextEdit>(widget.get(), "stEditor")->toPlainText(), QStringLiteral("a;"));

    // Filling the fields from block B fires their own change signals, and these must not be taken
    // for edits or written back into A or B.
    child_named<QComboBox>(widget.get(), "stBlocks")->setCurrentIndex(1); // switching neither emits nor alters
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(child_named<QComboBox>(widget.get(), "stType")->currentText(), QStringLiteral("FB"));
    EXPECT_EQ(child_named<QLineEdit>(widget.get(), "stComment")->text(), QStringLiteral("c_B"));
    EXPECT_EQ(project.st_blocks[0], block("A", "a;"));
    EXPECT_EQ(project.st_blocks[1], block("B", "b;", "FB"));

    // Replacing the whole text counts as one change of the text, however many lines it has.
    child_named<QPlainTextEdit>(widget.get(), "stEditor")->setPlainText(QStringLiteral("IF x THEN\n  y := 1;\nEND_IF;"));
    child_named<QComboBox>(widget.get(), "stType")->setCurrentText(QStringLiteral("OB"));
    child_named<QLineEdit>(widget.get(), "stComment")->setText(QStringLiteral("nuevo"));
    // The code is stored at once and counts as a change of the logic once typing settles.
    EXPECT_EQ(typing.count(), 1);
    // These two are the type and the comment, which are reported at once. The code is still
    // waiting for the pause and makes the third when settled.
    EXPECT_EQ(changed.count(), 2);
    widget->settle_now();
    EXPECT_EQ(changed.count(), 3);
    // Settling without new typing must not report the same change again.
    widget->settle_now(); // nothing pending any more
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(project.st_blocks[1].code, QStringLiteral("IF x THEN\n  y := 1;\nEND_IF;"));
    EXPECT_EQ(project.st_blocks[1].block_type, QStringLiteral("OB"));
    EXPECT_EQ(project.st_blocks[1].comment, QStringLiteral("nuevo"));
    EXPECT_EQ(project.st_blocks[0], block("A", "a;"));
}

TEST_F(STWidgetTest, UnknownTypeShowsThePreviousTypeUntilEdited)
{
    project.st_blocks = {block("A", "a;", "FB"), block("B", "b;", "XYZ")};
    widget->reload();
    child_named<QComboBox>(widget.get(), "stBlocks")->setCurrentIndex(1);
    // XYZ is not in the list of types, so the box keeps the FB it showed for block A. Showing the
    // block leaves the stored XYZ alone.
    EXPECT_EQ(child_named<QComboBox>(widget.get(), "stType")->currentText(), QStringLiteral("FB"));
    EXPECT_EQ(project.st_blocks[1].block_type, QStringLiteral("XYZ"));
    // An edit of the code stores the type shown along with it, and so XYZ becomes FB.
    child_named<QPlainTextEdit>(widget.get(), "stEditor")->appendPlainText(QStringLiteral("c;"));
    EXPECT_EQ(project.st_blocks[1].block_type, QStringLiteral("FB"));
}

TEST_F(STWidgetTest, AddRenameDelete)
{
    project.st_blocks = {block("A", "a;"), block("B", "b;")};
    widget->reload();
    QSignalSpy changed(widget.get(), &STWidget::changed);

    // The blanks around the name are trimmed. The proposal checked below is FC_3, the two existing
    // blocks plus one.
    script.texts = {QStringLiteral("  FC_Nuevo ")};
    widget->add_block();
    ASSERT_EQ(project.st_blocks.size(), 3u);
    EXPECT_EQ(script.asked.back().title, QStringLiteral("Nuevo bloque"));
    EXPECT_EQ(script.asked.back().text, QStringLiteral("Nombre:|FC_3"));
    EXPECT_EQ(project.st_blocks[2], (STBlock{"FC_Nuevo", "// Structured Text\n", "", "FC", true}));
    // The new block is added at the end and chosen, so the editor already shows its starting text.
    EXPECT_EQ(child_named<QComboBox>(widget.get(), "stBlocks")->currentIndex(), 2);
    EXPECT_EQ(child_named<QPlainTextEdit>(widget.get(), "stEditor")->toPlainText(), QStringLiteral("// Structured Text\n"));
    EXPECT_EQ(changed.count(), 1);

    // The only answer was used by the first call, so this one is cancelled. Like the blank name
    // after it, it adds no block and reports no change.
    widget->add_block(); // cancelled
    script.texts = {QStringLiteral("   ")};
    widget->add_block(); // blank
    EXPECT_EQ(project.st_blocks.size(), 3u);
    EXPECT_EQ(changed.count(), 1);

    // Trimmed to "A", the name block 0 already has. The rename applies to the block shown, which
    // is the new one at index 2.
    script.texts = {QStringLiteral(" A ")}; // names need not be unique
    widget->rename_block();
    EXPECT_EQ(script.asked.back().text, QStringLiteral("Nombre:|FC_Nuevo"));
    EXPECT_EQ(project.st_blocks[2].name, QStringLiteral("A"));
    EXPECT_EQ(child_named<QComboBox>(widget.get(), "stBlocks")->currentIndex(), 0); // the first block is shown after a reload
    EXPECT_EQ(changed.count(), 2);

    // Index 1 is B, so deleting it leaves two blocks named A.
    child_named<QComboBox>(widget.get(), "stBlocks")->setCurrentIndex(1);
    widget->delete_block();
    ASSERT_EQ(project.st_blocks.size(), 2u);
    EXPECT_EQ(project.st_blocks[1].name, QStringLiteral("A"));
    EXPECT_EQ(child_named<QComboBox>(widget.get(), "stBlocks")->currentIndex(), 0);
    // Tells the two blocks named A apart: "a;" belongs to the original one, while the renamed one
    // holds the starting text.
    EXPECT_EQ(child_named<QPlainTextEdit>(widget.get(), "stEditor")->toPlainText(), QStringLiteral("a;"));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(script.count(QStringLiteral("question")), 0); // deleting does not ask
}

// The format the highlighter gave the character at `column` of `line`.
QTextCharFormat format_at(QPlainTextEdit* editor, int line, int column)
{
    // Lines and columns count from 0 here. The line must exist, since an invalid block has no
    // layout to read.
    const QTextBlock block = editor->document()->findBlockByNumber(line);
    // The highlighter's colours live in the layout's format ranges, not in the document's own
    // character formats. A range covers start up to, but not including, start + length; a
    // character outside all ranges gets a default format.
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
        if (column >= r.start && column < r.start + r.length)
            return r.format;
    return {};
}

// Typed as a user types: the gate's finding is marked at its line and listed under the
// editor once typing pauses, and goes away when the code is fixed; the code is coloured.
TEST_F(STWidgetTest, TypedCodeIsColouredAndItsParseErrorMarked)
{
    // Both tags are needed for the colours: the code spells the first one "start" and still has to
    // match it.
    Variable start;
    start.name = QStringLiteral("Start");
    start.area = QStringLiteral("I");
    Variable lamp;
    lamp.name = QStringLiteral("Lamp");
    lamp.area = QStringLiteral("Q");
    project.variables = {start, lamp};
    project.st_blocks = {block("FC_A", "")};
    widget->reload();
    widget->show();
    child_named<QPlainTextEdit>(widget.get(), "stEditor")->setFocus();
    // The comment is left open at the end of the first line, so the highlighter has to carry its
    // state over to the next.
    QTest::keyClicks(child_named<QPlainTextEdit>(widget.get(), "stEditor"), QStringLiteral("(* marcha"));
    QTest::keyClick(child_named<QPlainTextEdit>(widget.get(), "stEditor"), Qt::Key_Return);
    QTest::keyClicks(child_named<QPlainTextEdit>(widget.get(), "stEditor"), QStringLiteral("   *) IF start THEN Lamp := T#2s;"));
    QTest::keyClick(child_named<QPlainTextEdit>(widget.get(), "stEditor"), Qt::Key_Return);
    QTest::keyClicks(child_named<QPlainTextEdit>(widget.get(), "stEditor"), QStringLiteral("x := 1;"));
    // The code is stored key by key, so it is complete here without waiting for the pause.
    EXPECT_EQ(project.st_blocks[0].code,
              QStringLiteral("(* marcha\n   *) IF start THEN Lamp := T#2s;\nx := 1;"));

    // The check runs after the typing pause, so the test polls for up to ten seconds instead of
    // sleeping for a fixed time.
    QTRY_VERIFY_WITH_TIMEOUT(!widget->marks().empty(), 10000);
    ASSERT_EQ(widget->marks().size(), 1u);
    // Marks count lines and columns from 1. "x := 1;" has seven characters, so column 8 is just
    // past its end, where the block stops without END_IF.
    EXPECT_EQ(widget->marks()[0].line, 3);
    EXPECT_EQ(widget->marks()[0].column, 8);
    EXPECT_TRUE(child_named<QLabel>(widget.get(), "stProblems")->isVisible());
    EXPECT_TRUE(child_named<QLabel>(widget.get(), "stProblems")->text().startsWith(
        QStringLiteral("Línea 3: columna 8: se esperaba END_IF y no el final del bloque")))
        << child_named<QLabel>(widget.get(), "stProblems")->text().toStdString();
    const auto selections = child_named<QPlainTextEdit>(widget.get(), "stEditor")->extraSelections();
    // Looked up by its wavy underline, so that extra selections of another kind do not matter.
    const auto wave = std::find_if(selections.begin(), selections.end(), [](const auto& s) {
        return s.format.underlineStyle() == QTextCharFormat::WaveUnderline;
    });
    ASSERT_NE(wave, selections.end());
    EXPECT_EQ(wave->cursor.blockNumber(), 2);

    // The comment runs over two lines; keywords, tags (any case), literals keep their colours.
    using K = StSpanKind;
    // Positions in "   *) IF start THEN Lamp := T#2s;": 4 is the closing parenthesis, 6 starts IF,
    // 9 start, 20 Lamp and 28 the time literal.
    const std::vector<std::tuple<int, int, K>> coloured = {{0, 3, K::Comment}, {1, 4, K::Comment},
                                                           {1, 6, K::Keyword}, {1, 9, K::Tag},
                                                           {1, 20, K::Tag},    {1, 28, K::Literal}};
    for (const auto& [line, column, kind] : coloured)
        EXPECT_EQ(format_at(child_named<QPlainTextEdit>(widget.get(), "stEditor"), line, column).foreground(),
                  StHighlighter::format(kind).foreground())
            << line << ":" << column;
    // x is not among the project's variables, so it keeps the default text colour.
    EXPECT_EQ(format_at(child_named<QPlainTextEdit>(widget.get(), "stEditor"), 2, 0).foreground(), QTextCharFormat().foreground());

    // Closing the IF clears the mark.
    QTest::keyClick(child_named<QPlainTextEdit>(widget.get(), "stEditor"), Qt::Key_Return);
    QTest::keyClicks(child_named<QPlainTextEdit>(widget.get(), "stEditor"), QStringLiteral("END_IF"));
    QTRY_VERIFY_WITH_TIMEOUT(widget->marks().empty(), 10000);
    EXPECT_FALSE(child_named<QLabel>(widget.get(), "stProblems")->isVisible());
    // The underline has to go as well as the entry in marks() and the label.
    for (const auto& s : child_named<QPlainTextEdit>(widget.get(), "stEditor")->extraSelections())
        EXPECT_NE(s.format.underlineStyle(), QTextCharFormat::WaveUnderline);
}

// A block put in while the tab is hidden shows its finding, and its tags coloured, once the
// tab shows.
TEST_F(STWidgetTest, ABlockLoadedWhileHiddenIsMarkedWhenShown)
{
    Variable lamp;
    lamp.name = QStringLiteral("Lamp");
    lamp.area = QStringLiteral("Q");
    project.variables = {lamp};
    project.st_blocks = {block("FC_A", "IF Lamp THEN Lamp := T#2s;\nx := 1;")};
    // The widget is still hidden here, so this is the load whose check has to be made up for when
    // it shows.
    widget->reload();
    widget->show();
    // Read straight after show(), with no polling: the mark has to be there at once and not after
    // a typing pause.
    ASSERT_EQ(widget->marks().size(), 1u);
    EXPECT_EQ(widget->marks()[0].line, 2);
    EXPECT_TRUE(child_named<QLabel>(widget.get(), "stProblems")->isVisible());
    EXPECT_EQ(format_at(child_named<QPlainTextEdit>(widget.get(), "stEditor"), 0, 3).foreground(),
              StHighlighter::format(StSpanKind::Tag).foreground());
}

// A tag the window creates from typed code recolours the block once typing pauses; the
// recolouring is no edit: one change notice per key, none from the colours.
TEST_F(STWidgetTest, RecolouringForANewTagIsNoEdit)
{
    project.st_blocks = {block("FC_A", "")};
    widget->reload();
    widget->show();
    QSignalSpy typing(widget.get(), &STWidget::typing);
    child_named<QPlainTextEdit>(widget.get(), "stEditor")->setFocus();
    // Eleven characters, so eleven typing notices are expected, one for each key.
    const QString typed = QStringLiteral("Motor := 1;");
    QTest::keyClicks(child_named<QPlainTextEdit>(widget.get(), "stEditor"), typed);
    EXPECT_EQ(typing.count(), typed.size());
    // No variable has this name yet, so the word must not have the colour of a tag.
    EXPECT_NE(format_at(child_named<QPlainTextEdit>(widget.get(), "stEditor"), 0, 0).foreground(),
              StHighlighter::format(StSpanKind::Tag).foreground());

    Variable motor;
    motor.name = QStringLiteral("Motor");
    motor.area = QStringLiteral("Q");
    // The test plays the window's part and adds the tag without telling the widget. The pause
    // begun by the last key has to pick it up.
    project.variables.push_back(motor);
    QTRY_COMPARE_WITH_TIMEOUT(format_at(child_named<QPlainTextEdit>(widget.get(), "stEditor"), 0, 0).foreground(),
                              StHighlighter::format(StSpanKind::Tag).foreground(), 10000);
    QTest::qWait(400); // a mark pause restarted by the colours would come and go
    // Still eleven: a recolouring taken for an edit would have added a notice and started another
    // pause.
    EXPECT_EQ(typing.count(), typed.size());
    EXPECT_EQ(project.st_blocks[0].code, typed);
}

} // namespace
} // namespace kivo::test

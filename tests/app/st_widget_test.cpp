#include "window_fixture.h"

#include "app/st_widget.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>

namespace kivo::test {
namespace {

STBlock block(const QString& name, const QString& code, const QString& type = "FC")
{
    return STBlock{name, code, QStringLiteral("c_") + name, type, true};
}

class STWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = Project::blank();
        widget = std::make_unique<STWidget>(project);
        widget->prompts = script.make();
    }

    Project project;
    ScriptedPrompts script;
    std::unique_ptr<STWidget> widget;
};

TEST_F(STWidgetTest, WithoutBlocksEditsChangeNothing)
{
    QSignalSpy changed(widget.get(), &STWidget::changed);
    EXPECT_EQ(widget->sel->count(), 0);
    EXPECT_EQ(widget->current(), nullptr);
    widget->editor->setPlainText(QStringLiteral("x := 1;"));
    widget->comment->setText(QStringLiteral("nada"));
    EXPECT_TRUE(project.st_blocks.empty());
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(STWidgetTest, EditsGoStraightIntoTheShownBlock)
{
    project.st_blocks = {block("A", "a;"), block("B", "b;", "FB")};
    widget->reload();
    QSignalSpy changed(widget.get(), &STWidget::changed);
    EXPECT_EQ(widget->editor->toPlainText(), QStringLiteral("a;"));

    widget->sel->setCurrentIndex(1); // switching neither emits nor alters
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(widget->typ->currentText(), QStringLiteral("FB"));
    EXPECT_EQ(widget->comment->text(), QStringLiteral("c_B"));
    EXPECT_EQ(project.st_blocks[0], block("A", "a;"));
    EXPECT_EQ(project.st_blocks[1], block("B", "b;", "FB"));

    widget->editor->setPlainText(QStringLiteral("IF x THEN\n  y := 1;\nEND_IF;"));
    widget->typ->setCurrentText(QStringLiteral("OB"));
    widget->comment->setText(QStringLiteral("nuevo"));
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
    widget->sel->setCurrentIndex(1);
    EXPECT_EQ(widget->typ->currentText(), QStringLiteral("FB"));
    EXPECT_EQ(project.st_blocks[1].block_type, QStringLiteral("XYZ"));
    widget->editor->appendPlainText(QStringLiteral("c;"));
    EXPECT_EQ(project.st_blocks[1].block_type, QStringLiteral("FB"));
}

TEST_F(STWidgetTest, AddRenameDelete)
{
    project.st_blocks = {block("A", "a;"), block("B", "b;")};
    widget->reload();
    QSignalSpy changed(widget.get(), &STWidget::changed);

    script.texts = {QStringLiteral("  FC_Nuevo ")};
    widget->add_block();
    ASSERT_EQ(project.st_blocks.size(), 3u);
    EXPECT_EQ(script.asked.back().title, QStringLiteral("Nuevo bloque"));
    EXPECT_EQ(script.asked.back().text, QStringLiteral("Nombre:|FC_3"));
    EXPECT_EQ(project.st_blocks[2], (STBlock{"FC_Nuevo", "// Structured Text\n", "", "FC", true}));
    EXPECT_EQ(widget->sel->currentIndex(), 2);
    EXPECT_EQ(widget->editor->toPlainText(), QStringLiteral("// Structured Text\n"));
    EXPECT_EQ(changed.count(), 1);

    widget->add_block(); // cancelled
    script.texts = {QStringLiteral("   ")};
    widget->add_block(); // blank
    EXPECT_EQ(project.st_blocks.size(), 3u);
    EXPECT_EQ(changed.count(), 1);

    script.texts = {QStringLiteral(" A ")}; // names need not be unique
    widget->rename_block();
    EXPECT_EQ(script.asked.back().text, QStringLiteral("Nombre:|FC_Nuevo"));
    EXPECT_EQ(project.st_blocks[2].name, QStringLiteral("A"));
    EXPECT_EQ(widget->sel->currentIndex(), 0); // the first block is shown after a reload
    EXPECT_EQ(changed.count(), 2);

    widget->sel->setCurrentIndex(1);
    widget->delete_block();
    ASSERT_EQ(project.st_blocks.size(), 2u);
    EXPECT_EQ(project.st_blocks[1].name, QStringLiteral("A"));
    EXPECT_EQ(widget->sel->currentIndex(), 0);
    EXPECT_EQ(widget->editor->toPlainText(), QStringLiteral("a;"));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(script.count(QStringLiteral("question")), 0); // deleting does not ask
}

} // namespace
} // namespace kivo::test

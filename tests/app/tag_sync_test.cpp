#include "window_fixture.h"

#include "app/st/st_widget.h"
#include "app/tags/tags_widget.h"
#include "core/tags/logic_tag_synchronizer.h"

#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>

namespace kivo::test {
namespace {

LadderElement element(const QString& kind, const QString& symbol)
{
    LadderElement e;
    e.kind = kind;
    e.symbol = symbol;
    return e;
}

bool has_node(QTreeWidget* tree, const QString& text)
{
    return !tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).isEmpty();
}

QStringList tag_names(const Project& p)
{
    QStringList names;
    for (const Variable& v : p.variables)
        names << v.name;
    return names;
}

// An IF/ELSIF/CASE block as a user types it, typo corrected on the way.
const char* const CASE_BLOCK = "IF Start AND NOT Stop THEN\n"
                               "  Motor := TRUE;\n"
                               "ELSIF Stop THEN\n"
                               "  Motor := FALSE;\n"
                               "END_IF;\n"
                               "CASE Step OF\n"
                               "  0: IF Start THEN Step := 1; END_IF;\n"
                               "  1: Lamp := TRUE;\n"
                               "     Count := Count + 1;\n"
                               "  2: Lamp := FALSE;\n"
                               "ELSE\n"
                               "  Step := 0;\n"
                               "END_CASE;\n";

TEST_F(WindowTest, TagsCreatedOnLoadMarkTheProjectChanged)
{
    Project p = Project::blank();
    p.ladder[0].elements = {element("CONTACT", "Start"), element("CONTACT", "%I0.0"),
                            element("COIL", "Q_Lamp")};
    const QString file = path(QStringLiteral("logic_first.kivoplc"));
    p.save(file);
    window->document().set_modified(false);
    ASSERT_TRUE(window->files().load_project_path(file));
    // The created tags are not in the file yet: the opened project counts as changed.
    EXPECT_TRUE(window->document().is_modified());
    EXPECT_EQ(window->windowTitle().left(20), QStringLiteral("*logic_first.kivoplc"));
    ASSERT_EQ(window->document().project().variables.size(), 2u);
    EXPECT_EQ(window->document().project().variables[1].area, QStringLiteral("Q"));
    EXPECT_TRUE(has_node(tree_of(*window), QStringLiteral("Tags / variables (2)")));
    const QStringList lines = console_lines();
    EXPECT_TRUE(
        lines.contains(QStringLiteral("[TAG SYNC] Se crearon automáticamente: Start, Q_Lamp")));
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "[TAG SYNC / REVISAR] OB1/Network 1: dirección absoluta %I0.0 no tiene tag simbólico "
        "asociado")));
}

TEST_F(WindowTest, LogicEditCreatesTagsAndReportsThem)
{
    window->document().project().st_blocks.push_back(
        STBlock{QStringLiteral("FC_Calc"), QString(), {}, QStringLiteral("FC"), true});
    window->files().reload();
    ASSERT_FALSE(window->document().is_modified());
    child_named<QPlainTextEdit>(st_of(*window), "stEditor")->setPlainText(QStringLiteral("Speed := Level * 2;"));
    EXPECT_TRUE(window->document().is_modified());
    EXPECT_TRUE(window->document().project().variables.empty())
        << "tags wait for the pause after typing";
    st_of(*window)->settle_now();
    QStringList names;
    for (const Variable& v : window->document().project().variables)
        names << v.name;
    EXPECT_EQ(names, (QStringList{"Speed", "Level"}));
    EXPECT_TRUE(has_node(tree_of(*window), QStringLiteral("Tags / variables (2)")));
    EXPECT_TRUE(generated_of(*window).text().contains(QStringLiteral("Speed")));
    EXPECT_EQ(console_lines()
                  .filter(QStringLiteral("[TAG SYNC] Nuevos tags enganchados desde la "
                                         "lógica: Speed, Level"))
                  .size(),
              1);
    EXPECT_TRUE(script.asked.empty()); // automatic runs show no box
}

TEST_F(WindowTest, ManualSyncAnswersWithABox)
{
    tags_panel_of(*window).synchronize(true);
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].kind, QStringLiteral("information"));
    EXPECT_EQ(script.asked[0].text,
              QStringLiteral("La tabla de tags ya está sincronizada con la lógica."));

    window->document().project().ladder[0].elements = {element("CONTACT", "Pump.Speed")};
    tags_panel_of(*window).synchronize(true);
    EXPECT_EQ(script.asked[1].kind, QStringLiteral("warning"));
    EXPECT_EQ(script.asked[1].title, QStringLiteral("Sincronizar Tags"));
    EXPECT_FALSE(window->document().is_modified());

    window->document().project().ladder[0].elements.push_back(element("COIL", "Y_Motor"));
    const auto [created, issues] = tags_panel_of(*window).synchronize(true);
    EXPECT_EQ(created, QStringList{QStringLiteral("Y_Motor")});
    EXPECT_EQ(issues.size(), 1);
    EXPECT_EQ(script.asked[2].kind, QStringLiteral("information"));
    EXPECT_EQ(script.asked[2].text,
              QStringLiteral("Se detectaron y crearon 1 tag(s):\n\nY_Motor\n\nAhora puedes asignar "
                             "Área, dirección/pin, tipo, HMI y comentario."));
    EXPECT_TRUE(window->document().is_modified());
}

TEST_F(WindowTest, SavingRunsTheSynchroniserBeforeWriting)
{
    window->document().project().ladder[0].elements = {element("COIL", "Q_Late")};
    script.files.push_back(path(QStringLiteral("p")));
    window->files().save_project();
    EXPECT_TRUE(console_lines().contains(
        QStringLiteral("[TAG SYNC / BUILD] Agregados automáticamente: Q_Late")));
    const Project saved = Project::load(path(QStringLiteral("p.kivoplc")));
    ASSERT_EQ(saved.variables.size(), 1u);
    EXPECT_EQ(saved.variables[0].name, QStringLiteral("Q_Late"));
    EXPECT_FALSE(window->document().is_modified());
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

class TypedBlockTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        window->document().project().st_blocks.push_back(
            STBlock{QStringLiteral("FC_Logic"), QString(), {}, QStringLiteral("FC"), true});
        window->files().reload();
        show_and_settle();
        pages_of(*window)->setCurrentIndex(TAB_ST);
        editor = child_named<QPlainTextEdit>(st_of(*window), "stEditor");
        editor->setFocus();
    }

    // Types `text` key by key; `pause_every` > 0 lets typing settle after that many keys,
    // as a user who stops mid-word would.
    void type(const QString& text, int pause_every)
    {
        int n = 0;
        for (const QChar c : text) {
            if (c == QLatin1Char('\n'))
                QTest::keyClick(editor, Qt::Key_Return);
            else
                QTest::keyClicks(editor, QString(c));
            // The editor indents nothing by itself: what is typed is what is stored.
            if (pause_every > 0 && ++n % pause_every == 0) {
                st_of(*window)->settle_now();
                for (const QString& name : tag_names(window->document().project()))
                    seen.insert(name);
            }
        }
        st_of(*window)->settle_now();
    }

    // The tags a one-shot scan of the finished code makes.
    static QStringList tags_of(const QString& code)
    {
        Project p = Project::blank();
        p.st_blocks.push_back(STBlock{QStringLiteral("FC_Logic"), code, {}, "FC", true});
        LogicTagSynchronizer::synchronize(p);
        return tag_names(p);
    }

    QPlainTextEdit* editor = nullptr;
    QSet<QString> seen; // every tag the table held after a pause
};

TEST_F(TypedBlockTest, TypingABlockMakesOnlyTheTagsOfTheFinishedBlock)
{
    const QString block = QString::fromUtf8(CASE_BLOCK);
    const QStringList expected = tags_of(block);
    ASSERT_EQ(expected, (QStringList{"Start", "Stop", "Motor", "Step", "Lamp", "Count"}))
        << expected.join(' ').toStdString();
    // Pausing after every key is the worst case: every prefix is looked at.
    for (const int pause_every : {1, 3, 7, 0}) {
        SCOPED_TRACE(pause_every);
        editor->clear();
        st_of(*window)->settle_now();
        tags_panel_of(*window).synchronize(false);
        type(block, pause_every);
        ASSERT_EQ(window->document().project().st_blocks[0].code, block);
        QStringList names = tag_names(window->document().project());
        names.sort();
        QStringList want = expected;
        want.sort();
        EXPECT_EQ(names, want);
    }
    // A typo that is typed, paused on and corrected leaves nothing behind.
    editor->moveCursor(QTextCursor::End);
    type(QStringLiteral("IF Lamp THN"), 1);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(editor, Qt::Key_Backspace);
    type(QStringLiteral("THEN Alarm := TRUE; END_IF;"), 1);
    EXPECT_TRUE(tag_names(window->document().project()).contains("Alarm"));
    EXPECT_EQ(window->document().project().variables.size(), size_t(expected.size() + 1));
    // Not even for a moment did a partial word ("C", "CA", "THN") become a tag.
    QSet<QString> allowed(expected.begin(), expected.end());
    allowed.insert(QStringLiteral("Alarm"));
    EXPECT_TRUE(seen.subtract(allowed).isEmpty())
        << QStringList(seen.values()).join(' ').toStdString();
}

TEST_F(TypedBlockTest, DeletingALineRemovesTheTagsOnlyItUsed)
{
    type(QString::fromUtf8(CASE_BLOCK), 0);
    ASSERT_TRUE(tag_names(window->document().project()).contains("Count"));
    // The user classifies Lamp: an edited tag stays even when the logic drops it.
    TagsModel* model = tags_page_of(*window)->model;
    const int lamp = int(tag_names(window->document().project()).indexOf("Lamp"));
    ASSERT_GE(lamp, 0);
    ASSERT_TRUE(model->setData(model->index(lamp, TagsModel::COL_COMMENT),
                               QStringLiteral("Piloto verde"), Qt::EditRole));
    output_of(*window)->clear();

    // Line 9 (Count) and line 8 (Lamp) are deleted with the keyboard.
    auto delete_line = [&](int line) {
        QTextCursor c(editor->document()->findBlockByNumber(line - 1));
        editor->setTextCursor(c);
        QTest::keyClick(editor, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(editor, Qt::Key_Delete);
    };
    editor->setFocus();
    delete_line(9);
    delete_line(8);
    editor->clearFocus(); // leaving the editor counts as a pause
    QStringList names = tag_names(window->document().project());
    EXPECT_FALSE(names.contains("Count"));
    EXPECT_TRUE(names.contains("Lamp")) << "case 2 still writes Lamp";
    EXPECT_TRUE(names.contains("Step"));
    EXPECT_EQ(console_lines().filter("[TAG SYNC] Tags automáticos sin uso retirados: Count").size(),
              1);

    // Now nothing uses Lamp: edited by the user, it stays, marked unused.
    editor->setFocus();
    delete_line(8);
    editor->clearFocus();
    names = tag_names(window->document().project());
    ASSERT_TRUE(names.contains("Lamp"));
    const Variable& kept = window->document().project().variables[size_t(names.indexOf("Lamp"))];
    EXPECT_EQ(kept.comment, QStringLiteral("Piloto verde"));
    EXPECT_EQ(kept.logic_usage, LogicTagSynchronizer::NOT_USED);
}

} // namespace
} // namespace kivo::test

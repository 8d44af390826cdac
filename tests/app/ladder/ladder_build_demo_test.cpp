// From an empty project to the demo's three networks (with the seal-in branch of the first),
// driven by mouse and keyboard events only, then undone and redone step by step with the
// generated sketch following every edit.

#include "tests/app/window_fixture.h"

#include "app/ladder/instruction_palette.h"
#include "app/ladder/ladder_canvas.h"
#include "app/st/st_widget.h"
#include "core/codegen/arduino_code_generator.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <functional>

namespace kivo::test {
namespace {

class BuildDemoTest : public WindowTest
{
protected:
    LadderCanvas& canvas() { return ladder_of(*window); }

    struct Step
    {
        std::vector<LadderRung> rungs;
        QString sketch;
    };
    std::vector<Step> steps; // steps[n]: after n recorded edits

    // The preview shows what the generator makes of the project as it stands now.
    void expect_sketch_follows(const char* where)
    {
        const QString sketch = generated_of(*window).text();
        EXPECT_FALSE(sketch.startsWith(QStringLiteral("ERROR GENERANDO"))) << where;
        EXPECT_EQ(sketch,
                  ArduinoCodeGenerator(std::as_const(window->document().project())).generate())
            << where;
    }

    // After a user action: every edit it made is one undo step, one change, one new sketch.
    void recorded(const char* where)
    {
        const int n = canvas().history.undo_count();
        ASSERT_EQ(n, static_cast<int>(steps.size())) << where;
        expect_sketch_follows(where);
        EXPECT_TRUE(window->windowTitle().startsWith(QLatin1Char('*'))) << where;
        steps.push_back({window->document().project().ladder, generated_of(*window).text()});
    }

    void palette(const QString& label)
    {
        QTreeWidget* tree = child_named<QTreeWidget>(&palette_of(*window), "paletteTree");
        const auto found = tree->findItems(label, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1) << label.toStdString();
        tree->scrollToItem(found.front());
        const QPoint at = tree->visualItemRect(found.front()).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    }

    // Waits for the editor an insertion opens and types into it.
    void type(const QString& text, const QString& field = QStringLiteral("symbol"))
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return canvas().inline_editor() != nullptr; }, 20000));
        ASSERT_EQ(canvas().inline_context->field, field);
        QLineEdit* editor = canvas().inline_editor();
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_EQ(canvas().inline_editor(), nullptr);
    }

    // Insertion (one step) and its symbol (one more).
    void insert(const QString& label, const QString& symbol)
    {
        const int before = canvas().history.undo_count();
        palette(label);
        ASSERT_EQ(canvas().history.undo_count(), before + 1) << label.toStdString();
        recorded("insertion");
        type(symbol);
        recorded("symbol");
    }

    void click_button(QToolBar* bar, const QString& text)
    {
        for (QAction* a : bar->actions())
            if (a->text() == text) {
                QTest::mouseClick(bar->widgetForAction(a), Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << text.toStdString();
    }
};

QString describe(const std::vector<LadderRung>& rungs)
{
    QStringList out;
    for (const LadderRung& r : rungs) {
        QStringList parts{r.name + QLatin1Char('/') + r.title};
        for (const LadderElement& e : r.elements)
            parts << QStringLiteral("%1%2 %3(%4)@%5:%6%7")
                         .arg(e.negated ? QStringLiteral("!") : QString(), e.kind, e.symbol,
                              e.parameter)
                         .arg(e.lane)
                         .arg(e.column)
                         .arg(e.branch_id.isEmpty() ? QString() : QLatin1Char('/') + e.branch_id);
        out << parts.join(QLatin1Char(' '));
    }
    return out.join(QLatin1Char('\n'));
}

TEST_F(BuildDemoTest, DemoNetworksFromAnEmptyProjectByMouseAndKeys)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    ASSERT_EQ(window->document().project().ladder.size(), 1u);

    // The ST block the third network calls, made in its own tab first.
    pages_of(*window)->setCurrentIndex(TAB_ST);
    script.texts.push_back(QStringLiteral("FC_Calculo"));
    QTest::mouseClick(child_named<QPushButton>(st_of(*window), "stAdd"), Qt::LeftButton);
    ASSERT_EQ(window->document().project().st_blocks.size(), 1u);
    steps.push_back({window->document().project().ladder, generated_of(*window).text()});

    // Network 1: start, stop (NC), lamp; the lamp's contact sealed in parallel with start.
    insert(QStringLiteral("Contacto NO"), QStringLiteral("X_Start"));
    EXPECT_EQ(pages_of(*window)->currentIndex(), TAB_LADDER);
    insert(QStringLiteral("Contacto NC"), QStringLiteral("X_Stop"));
    insert(QStringLiteral("Bobina"), QStringLiteral("Y_LED"));
    QTest::mouseClick(&canvas(), Qt::LeftButton, {}, canvas()._rect(0, 0).center());
    ASSERT_EQ(canvas().selected_element, 0);
    click_button(window->findChild<QToolBar*>(QStringLiteral("tbLadder")), QStringLiteral("Rama"));
    recorded("branch");
    type(QStringLiteral("Y_LED"));
    recorded("branch symbol");
    QTest::mouseDClick(&canvas(), Qt::LeftButton, {}, canvas()._network_title_rect(0).center());
    type(QStringLiteral("Marcha y paro"), QStringLiteral("network_title"));
    recorded("title 1");

    // Network 2: the lamp starts a timer that sets the run flag.
    QTest::mouseClick(button_of(*window, "addRungButton"), Qt::LeftButton);
    recorded("network 2");
    type(QStringLiteral("Temporizador IEC"), QStringLiteral("network_title"));
    recorded("title 2");
    insert(QStringLiteral("Contacto NO"), QStringLiteral("Y_LED"));
    insert(QStringLiteral("TON — retardo conexión"), QStringLiteral("T_Proceso"));
    insert(QStringLiteral("Bobina"), QStringLiteral("M_Run"));

    // Network 3: the run flag calls the ST block (its name is the call's default).
    QTest::mouseClick(button_of(*window, "addRungButton"), Qt::LeftButton);
    recorded("network 3");
    type(QStringLiteral("Llamada a bloque ST"), QStringLiteral("network_title"));
    recorded("title 3");
    insert(QStringLiteral("Contacto NO"), QStringLiteral("M_Run"));
    insert(QStringLiteral("CALL bloque ST"), QStringLiteral("FC_Calculo"));

    const QString built = describe(window->document().project().ladder);
    EXPECT_EQ(built, QStringLiteral(
                         "Network 1/Marcha y paro CONTACT X_Start()@0:0 !CONTACT X_Stop()@0:1 "
                         "COIL Y_LED()@0:2 CONTACT Y_LED()@1:0/B1\n"
                         "Network 2/Temporizador IEC CONTACT Y_LED()@0:0 TON T_Proceso(1000)@0:1 "
                         "COIL M_Run()@0:2\n"
                         "Network 3/Llamada a bloque ST CONTACT M_Run()@0:0 "
                         "CALL_ST FC_Calculo()@0:1"));
    ASSERT_EQ(window->document().project().ladder[0].branches.size(), 1u);
    EXPECT_EQ(
        window->document().project().ladder[0].branches[0],
        (BranchRecord{{"id", "B1"}, {"group", "G1"}, {"lane", 1}, {"from_col", 0}, {"to_col", 0}}));
    // The same logic as the demo project, so the same sketch apart from what only the demo
    // has (its tag table and the branch): every element the demo's sketch reads is here.
    const QString sketch = generated_of(*window).text();
    for (const char* name : {"X_Start", "X_Stop", "Y_LED", "T_Proceso", "M_Run", "FC_Calculo"})
        EXPECT_TRUE(sketch.contains(QString::fromLatin1(name))) << name;

    // Undo every step with Ctrl+Z: one step per key press, the sketch follows back.
    const int total = static_cast<int>(steps.size()) - 1;
    ASSERT_EQ(canvas().history.undo_count(), total);
    for (int n = total - 1; n >= 0; --n) {
        QTest::keyClick(&canvas(), Qt::Key_Z, Qt::ControlModifier);
        ASSERT_EQ(canvas().history.undo_count(), n);
        EXPECT_EQ(describe(window->document().project().ladder), describe(steps[n].rungs)) << n;
        expect_sketch_follows("undo");
    }
    EXPECT_EQ(window->document().project().ladder, steps[0].rungs);
    // Tags made from the logic stay (undo restores rungs only); the logic itself is gone.
    EXPECT_FALSE(generated_of(*window).text().contains(QStringLiteral("T_Proceso")));
    // And redo every one with Ctrl+Y.
    for (int n = 1; n <= total; ++n) {
        QTest::keyClick(&canvas(), Qt::Key_Y, Qt::ControlModifier);
        ASSERT_EQ(canvas().history.undo_count(), n);
        EXPECT_EQ(window->document().project().ladder, steps[n].rungs) << n;
        expect_sketch_follows("redo");
    }
    EXPECT_EQ(generated_of(*window).text(), steps.back().sketch);
    EXPECT_EQ(describe(window->document().project().ladder), built);
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

// Each menu and toolbar entry of the Ladder editor runs its operation once on the canvas.
TEST_F(WindowTest, LadderMenuEntriesActOnTheCanvas)
{
    window->document().project().ladder[0].elements = {
        LadderElement{QStringLiteral("CONTACT"), QStringLiteral("A")},
        LadderElement{QStringLiteral("COIL"), QStringLiteral("Q")}};
    window->files().reload();
    LadderCanvas& c = ladder_of(*window);
    auto count = [&c] { return static_cast<int>(c.rungs->front().elements.size()); };
    struct Case
    {
        const char* op;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {"add_parallel_branch", [&] { return count() == 3 && c.selected_element == 2; }},
        {"extend_branch_right", [&] { return count() == 4; }},
        {"extend_branch_left", [&] { return count() == 5; }},
        {"copy_selected",
         [&] { return QGuiApplication::clipboard()->text().startsWith("KIVO_LADDER_ELEMENT:"); }},
        {"paste_selected", [&] { return count() == 6; }},
        {"delete_selected", [&] { return count() == 5 && c.selected_element == -1; }},
        {"undo", [&] { return count() == 6; }},
        {"redo", [&] { return count() == 5; }},
        {"add_rung", [&] { return c.rungs->size() == 2u && c.selected_rung == 1; }},
        {"edit_rung",
         [&] {
             return QTest::qWaitFor(
                 [&] { return c.inline_context && c.inline_context->field == "network_title"; },
                 20000);
         }},
    };
    ladder_of(*window).selected_element = 0;
    for (const Case& k : cases) {
        const QList<QAction*> actions = ladder_actions_of(*window, k.op);
        ASSERT_FALSE(actions.isEmpty()) << k.op;
        for (QAction* a : actions)
            EXPECT_TRUE(a->isEnabled()) << k.op;
        const int steps = c.history.undo_count();
        actions.front()->trigger();
        EXPECT_TRUE(k.done()) << k.op;
        const bool edit =
            QString::fromLatin1(k.op).startsWith("add_") || k.op == std::string("paste_selected");
        if (edit) {
            EXPECT_EQ(c.history.undo_count(), steps + 1) << k.op;
        }
    }
    EXPECT_TRUE(window->document().is_modified());
    for (QPushButton* b : {button_of(*window, "addRungButton"), button_of(*window, "editRungButton"), button_of(*window, "deleteRungButton")})
        EXPECT_TRUE(b->isEnabled());
    QTest::mouseClick(button_of(*window, "deleteRungButton"), Qt::LeftButton);
    EXPECT_EQ(c.rungs->size(), 1u);
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(WindowTest, SavingStoresTheTextOfAnOpenInlineEditor)
{
    show_and_settle();
    LadderCanvas& c = ladder_of(*window);
    QTest::mouseDClick(&c, Qt::LeftButton, {}, c._network_title_rect(0).center());
    ASSERT_NE(c.inline_editor(), nullptr);
    QTest::keyClicks(c.inline_editor(), QStringLiteral("Arranque"));
    script.files.push_back(path("planta.kivoplc"));
    window->files().save_project();
    EXPECT_EQ(c.inline_editor(), nullptr);
    EXPECT_FALSE(window->document().is_modified());
    EXPECT_EQ(Project::load(path("planta.kivoplc")).ladder.at(0).title, QStringLiteral("Arranque"));
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(WindowTest, ClosingWithTextInAnInlineEditorAsksAboutUnsavedChanges)
{
    show_and_settle();
    ASSERT_FALSE(window->document().is_modified());
    LadderCanvas& c = ladder_of(*window);
    QTest::mouseDClick(&c, Qt::LeftButton, {}, c._network_comment_rect(0).center());
    ASSERT_NE(c.inline_editor(), nullptr);
    QTest::keyClicks(c.inline_editor(), QStringLiteral("Sin guardar"));
    EXPECT_FALSE(window->close()); // the question is answered No
    EXPECT_EQ(script.count("unsaved", "Salir"), 1);
    EXPECT_EQ(window->document().project().ladder.at(0).comment, QStringLiteral("Sin guardar"));
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(WindowTest, EditingKeysActOnlyWhileTheLadderEditorHasTheFocus)
{
    window->document().project().ladder[0].elements = {
        LadderElement{QStringLiteral("CONTACT"), QStringLiteral("A")},
        LadderElement{QStringLiteral("COIL"), QStringLiteral("Q")}};
    window->files().reload();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    LadderCanvas& c = ladder_of(*window);
    QTest::mouseClick(&c, Qt::LeftButton, {}, c._rect(0, 0).center());
    ASSERT_EQ(c.selected_element, 0);

    // Elsewhere (the project tree): Delete and Ctrl+Z leave the networks alone, while a
    // window-wide key such as Ctrl+R still works.
    tree_of(*window)->setFocus();
    QTest::keyClick(tree_of(*window), Qt::Key_Delete);
    QTest::keyClick(tree_of(*window), Qt::Key_R, Qt::ControlModifier);
    ASSERT_EQ(c.rungs->size(), 2u);
    EXPECT_EQ(c.rungs->front().elements.size(), 2u);
    QTest::keyClick(tree_of(*window), Qt::Key_Escape); // the new network's title editor
    c.selected_rung = 0;
    c.selected_element = 0;
    tree_of(*window)->setFocus();
    QTest::keyClick(tree_of(*window), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(c.rungs->size(), 2u);

    // In the canvas each key runs its operation once.
    c.setFocus();
    QTest::keyClick(&c, Qt::Key_Delete);
    EXPECT_EQ(c.rungs->front().elements.size(), 1u);
    const int steps = c.history.undo_count();
    QTest::keyClick(&c, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(c.history.undo_count(), steps - 1);
    EXPECT_EQ(c.rungs->front().elements.size(), 2u);

    // In an inline editor the keys edit the text, not the network.
    QTest::mouseDClick(&c, Qt::LeftButton, {},
                       c._field_rects(0, 0, c.rungs->front().elements[0])[1].second.center());
    ASSERT_NE(c.inline_editor(), nullptr);
    QTest::keyClick(c.inline_editor(), Qt::Key_Home);
    QTest::keyClick(c.inline_editor(), Qt::Key_Delete);
    QTest::keyClicks(c.inline_editor(), QStringLiteral("B"));
    QTest::keyClick(c.inline_editor(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClicks(c.inline_editor(), QStringLiteral("Marcha"));
    QTest::keyClick(c.inline_editor(), Qt::Key_Return);
    EXPECT_EQ(c.rungs->front().elements.size(), 2u);
    EXPECT_EQ(c.rungs->front().elements[0].symbol, QStringLiteral("Marcha"));
    EXPECT_EQ(c.history.undo_count(), steps);
}

} // namespace
} // namespace kivo::test

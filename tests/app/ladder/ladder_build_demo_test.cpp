// From an empty project to the demo's three networks (with the seal-in branch of the first),
// driven by mouse and keyboard events only, then undone and redone step by step with the
// generated sketch following every edit.

#include "tests/app/window_fixture.h"

#include "app/ladder/instruction_palette.h"
#include "app/ladder/ladder_canvas.h"
#include "app/st_widget.h"
#include "core/codegen/arduino_code_generator.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

namespace kivo::test {
namespace {

class BuildDemoTest : public WindowTest
{
protected:
    LadderCanvas& canvas() { return *window->ladder; }

    struct Step
    {
        std::vector<LadderRung> rungs;
        QString sketch;
    };
    std::vector<Step> steps; // steps[n]: after n recorded edits

    // The preview shows what the generator makes of the project as it stands now.
    void expect_sketch_follows(const char* where)
    {
        const QString sketch = window->generated->toPlainText();
        EXPECT_FALSE(sketch.startsWith(QStringLiteral("ERROR GENERANDO"))) << where;
        EXPECT_EQ(sketch, ArduinoCodeGenerator(std::as_const(window->project)).generate()) << where;
    }

    // After a user action: every edit it made is one undo step, one change, one new sketch.
    void recorded(const char* where)
    {
        const int n = canvas().history.undo_count();
        ASSERT_EQ(n, static_cast<int>(steps.size())) << where;
        expect_sketch_follows(where);
        EXPECT_TRUE(window->windowTitle().startsWith(QLatin1Char('*'))) << where;
        steps.push_back({window->project.ladder, window->generated->toPlainText()});
    }

    void palette(const QString& label)
    {
        QTreeWidget* tree = window->palette->tree;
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
        ASSERT_TRUE(QTest::qWaitFor([this] { return canvas().inline_editor != nullptr; }, 5000));
        ASSERT_EQ(canvas().inline_context->field, field);
        QLineEdit* editor = canvas().inline_editor;
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_EQ(canvas().inline_editor, nullptr);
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
    ASSERT_EQ(window->project.ladder.size(), 1u);

    // The ST block the third network calls, made in its own tab first.
    window->tabs->setCurrentIndex(MainWindow::TAB_ST);
    script.texts.push_back(QStringLiteral("FC_Calculo"));
    QTest::mouseClick(window->st->add_button, Qt::LeftButton);
    ASSERT_EQ(window->project.st_blocks.size(), 1u);
    steps.push_back({window->project.ladder, window->generated->toPlainText()});

    // Network 1: start, stop (NC), lamp; the lamp's contact sealed in parallel with start.
    insert(QStringLiteral("Contacto NO"), QStringLiteral("X_Start"));
    EXPECT_EQ(window->tabs->currentIndex(), MainWindow::TAB_LADDER);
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
    QTest::mouseClick(window->add_rung_btn, Qt::LeftButton);
    recorded("network 2");
    type(QStringLiteral("Temporizador IEC"), QStringLiteral("network_title"));
    recorded("title 2");
    insert(QStringLiteral("Contacto NO"), QStringLiteral("Y_LED"));
    insert(QStringLiteral("TON — retardo conexión"), QStringLiteral("T_Proceso"));
    insert(QStringLiteral("Bobina"), QStringLiteral("M_Run"));

    // Network 3: the run flag calls the ST block (its name is the call's default).
    QTest::mouseClick(window->add_rung_btn, Qt::LeftButton);
    recorded("network 3");
    type(QStringLiteral("Llamada a bloque ST"), QStringLiteral("network_title"));
    recorded("title 3");
    insert(QStringLiteral("Contacto NO"), QStringLiteral("M_Run"));
    insert(QStringLiteral("CALL bloque ST"), QStringLiteral("FC_Calculo"));

    const QString built = describe(window->project.ladder);
    EXPECT_EQ(built, QStringLiteral(
                         "Network 1/Marcha y paro CONTACT X_Start()@0:0 !CONTACT X_Stop()@0:1 "
                         "COIL Y_LED()@0:2 CONTACT Y_LED()@1:0/B1\n"
                         "Network 2/Temporizador IEC CONTACT Y_LED()@0:0 TON T_Proceso(1000)@0:1 "
                         "COIL M_Run()@0:2\n"
                         "Network 3/Llamada a bloque ST CONTACT M_Run()@0:0 "
                         "CALL_ST FC_Calculo()@0:1"));
    ASSERT_EQ(window->project.ladder[0].branches.size(), 1u);
    EXPECT_EQ(
        window->project.ladder[0].branches[0],
        (BranchRecord{{"id", "B1"}, {"group", "G1"}, {"lane", 1}, {"from_col", 0}, {"to_col", 0}}));
    // The same logic as the demo project, so the same sketch apart from what only the demo
    // has (its tag table and the branch): every element the demo's sketch reads is here.
    const QString sketch = window->generated->toPlainText();
    for (const char* name : {"X_Start", "X_Stop", "Y_LED", "T_Proceso", "M_Run", "FC_Calculo"})
        EXPECT_TRUE(sketch.contains(QString::fromLatin1(name))) << name;

    // Undo every step with Ctrl+Z: one step per key press, the sketch follows back.
    const int total = static_cast<int>(steps.size()) - 1;
    ASSERT_EQ(canvas().history.undo_count(), total);
    for (int n = total - 1; n >= 0; --n) {
        QTest::keyClick(&canvas(), Qt::Key_Z, Qt::ControlModifier);
        ASSERT_EQ(canvas().history.undo_count(), n);
        EXPECT_EQ(describe(window->project.ladder), describe(steps[n].rungs)) << n;
        expect_sketch_follows("undo");
    }
    EXPECT_EQ(window->project.ladder, steps[0].rungs);
    // Tags made from the logic stay (undo restores rungs only); the logic itself is gone.
    EXPECT_FALSE(window->generated->toPlainText().contains(QStringLiteral("T_Proceso")));
    // And redo every one with Ctrl+Y.
    for (int n = 1; n <= total; ++n) {
        QTest::keyClick(&canvas(), Qt::Key_Y, Qt::ControlModifier);
        ASSERT_EQ(canvas().history.undo_count(), n);
        EXPECT_EQ(window->project.ladder, steps[n].rungs) << n;
        expect_sketch_follows("redo");
    }
    EXPECT_EQ(window->generated->toPlainText(), steps.back().sketch);
    EXPECT_EQ(describe(window->project.ladder), built);
}

} // namespace
} // namespace kivo::test

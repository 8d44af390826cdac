#include "tests/app/window_fixture.h"
#include "tests/support/ladder_builders.h"

#include "app/ladder/element_dialog.h"
#include "app/ladder/ladder_canvas.h"
#include "app/ladder/operand_edit.h"
#include "core/ladder/ladder_edit.h"
#include "core/model/json.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace kivo::test {
namespace {

// "kind symbol@lane:column" of every element of a rung.
QStringList cells(const LadderRung& r)
{
    QStringList out;
    for (const LadderElement& e : r.elements)
        out << QStringLiteral("%1 %2@%3:%4").arg(e.kind, e.symbol).arg(e.lane).arg(e.column);
    return out;
}

class LadderEditing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = Project::blank();
        project.variables = {Variable{QStringLiteral("Start")},
                             Variable{QStringLiteral("Setpoint"), QStringLiteral("INT")}};
        LadderRung r = LadderEdit::new_rung(1);
        r.elements = {el("CONTACT", "Start", 0), el("TON", "T_1", 1), el("COIL", "Motor", 2)};
        r.elements[1].parameter = QStringLiteral("1000");
        project.ladder = {r, LadderEdit::new_rung(2)};
        canvas = std::make_unique<LadderCanvas>(project);
        canvas->prompts = script.make();
        canvas->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
    }

    QPoint field_centre(int ri, int ei, const QString& key) const
    {
        const LadderRung& r = project.ladder[static_cast<size_t>(ri)];
        for (const auto& [k, rect] : canvas->_field_rects(ri, ei, r.elements[ei]))
            if (k == key)
                return rect.center();
        ADD_FAILURE() << "no field " << key.toStdString();
        return {};
    }
    QPoint box(int ri, int ei) const { return canvas->_rect(ri, ei).center(); }
    QPoint cell(int ri, int lane, int column) const
    {
        return {LadderCanvas::_col_x(column), canvas->_line_y(ri, lane)};
    }
    void click(const QPoint& at) { QTest::mouseClick(canvas.get(), Qt::LeftButton, {}, at); }
    void key(int k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(canvas.get(), Qt::Key(k), m); }
    QLineEdit* editor_when_open()
    {
        if (!QTest::qWaitFor([this] { return canvas->inline_editor() != nullptr; }, 20000))
            return nullptr;
        return canvas->inline_editor();
    }

    Project project;
    ScriptedPrompts script;
    std::unique_ptr<LadderCanvas> canvas;
};

TEST_F(LadderEditing, InlineEditorsCommitOnReturnTabAndPressAndCancelOnEscape)
{
    QSignalSpy changed(canvas.get(), &LadderCanvas::changed);
    // Double-click the TON's preset: the editor holds the preset, all of it selected.
    QTest::mouseDClick(canvas.get(), Qt::LeftButton, {}, field_centre(0, 1, "parameter"));
    QLineEdit* editor = canvas->inline_editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("1000"));
    EXPECT_EQ(editor->selectedText(), QStringLiteral("1000"));
    EXPECT_EQ(editor->placeholderText(), QStringLiteral("Ingrese símbolo / valor…"));
    EXPECT_EQ(canvas->selected_element, 1);
    QTest::keyClicks(editor, QStringLiteral("2500"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(canvas->inline_editor(), nullptr);
    EXPECT_EQ(project.ladder[0].elements[1].parameter, QStringLiteral("2500"));
    EXPECT_EQ(canvas->history.undo_count(), 1);
    EXPECT_EQ(changed.count(), 1);

    // Escape: nothing stored, no step.
    QTest::mouseDClick(canvas.get(), Qt::LeftButton, {}, field_centre(0, 0, "symbol"));
    ASSERT_NE(canvas->inline_editor(), nullptr);
    QTest::keyClicks(canvas->inline_editor(), QStringLiteral("Otro"));
    QTest::keyClick(canvas->inline_editor(), Qt::Key_Escape);
    EXPECT_EQ(canvas->inline_editor(), nullptr);
    EXPECT_EQ(project.ladder[0].elements[0].symbol, QStringLiteral("Start"));
    EXPECT_EQ(canvas->history.undo_count(), 1);
    EXPECT_EQ(changed.count(), 1);

    // Tab stores (trimmed) and hands the focus back to the canvas.
    QTest::mouseDClick(canvas.get(), Qt::LeftButton, {}, field_centre(0, 0, "comment"));
    ASSERT_NE(canvas->inline_editor(), nullptr);
    EXPECT_EQ(canvas->inline_editor()->placeholderText(), QStringLiteral("Ingrese comentario…"));
    QTest::keyClicks(canvas->inline_editor(), QStringLiteral("  Marcha  "));
    QTest::keyClick(canvas->inline_editor(), Qt::Key_Tab);
    EXPECT_EQ(canvas->inline_editor(), nullptr);
    EXPECT_EQ(project.ladder[0].elements[0].comment, QStringLiteral("Marcha"));
    EXPECT_EQ(canvas->history.undo_count(), 2);

    // A second editor stores the first one's text first; so does a press elsewhere.
    QTest::mouseDClick(canvas.get(), Qt::LeftButton, {}, field_centre(0, 2, "symbol"));
    QTest::keyClicks(canvas->inline_editor(), QStringLiteral("Bomba"));
    QTest::mouseDClick(canvas.get(), Qt::LeftButton, {}, canvas->_network_title_rect(1).center());
    EXPECT_EQ(project.ladder[0].elements[2].symbol, QStringLiteral("Bomba"));
    ASSERT_NE(canvas->inline_editor(), nullptr);
    EXPECT_EQ(canvas->selected_rung, 1);
    QTest::keyClicks(canvas->inline_editor(), QStringLiteral("Llenado"));
    click(cell(0, 0, 5));
    EXPECT_EQ(canvas->inline_editor(), nullptr);
    EXPECT_EQ(project.ladder[1].title, QStringLiteral("Llenado"));
    EXPECT_EQ(canvas->history.undo_count(), 4);
    EXPECT_EQ(changed.count(), 4);

    // Undo walks back one edit at a time.
    key(Qt::Key_Z, Qt::ControlModifier);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(project.ladder[1].title, QString());
    EXPECT_EQ(project.ladder[0].elements[2].symbol, QStringLiteral("Motor"));
    EXPECT_EQ(project.ladder[0].elements[1].parameter, QStringLiteral("2500"));
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(project.ladder[0].elements[2].symbol, QStringLiteral("Bomba"));
}

TEST_F(LadderEditing, DragBeyondTenPixelsMovesToTheCellUnderTheRelease)
{
    struct Case
    {
        const char* name;
        QPoint step;            // first move after the press
        int rung, lane, column; // where the release happens
        bool drag;
        bool branch; // rung 0 gets a leg at lane 1 over column 2
        QStringList rung0;
    };
    const QStringList start = {"CONTACT Start@0:0", "TON T_1@0:1", "COIL Motor@0:2"};
    const Case cases[] = {
        {"11 pixels, dropped on the TON: put there, the TON moves right",
         {6, 5},
         0,
         0,
         1,
         true,
         false,
         {"CONTACT Start@0:1", "TON T_1@0:2", "COIL Motor@0:3"}},
        {"10 pixels is still a click", {5, 5}, 0, 0, 1, false, false, start},
        {"another rung: nothing", {6, 5}, 1, 0, 1, true, false, start},
        {"a lane cell outside the leg: refused",
         {6, 5},
         0,
         1,
         0,
         true,
         true,
         {"CONTACT Start@0:0", "TON T_1@0:1", "COIL Motor@0:3", "CONTACT @1:2"}},
        {"onto the leg's contact: put there, the contact moves right on its widened leg",
         {-6, -5},
         0,
         1,
         2,
         true,
         true,
         {"CONTACT Start@1:2", "TON T_1@0:1", "COIL Motor@0:4", "CONTACT @1:3"}},
    };
    for (const Case& c : cases) {
        project.ladder[0].elements = {el("CONTACT", "Start", 0), el("TON", "T_1", 1),
                                      el("COIL", "Motor", 2)};
        project.ladder[0].branches.clear();
        if (c.branch) {
            project.ladder[0].branches = {rec("B1", "G1", 1, 2, 2)};
            project.ladder[0].elements.push_back(el("CONTACT", "", 2, 1, "B1"));
        }
        canvas->set_routine(QStringLiteral("OB1"), project.ladder);
        const QPoint p = box(0, 0);
        QTest::mousePress(canvas.get(), Qt::LeftButton, {}, p);
        QTest::mouseMove(canvas.get(), p + c.step);
        EXPECT_EQ(canvas->drag_active, c.drag) << c.name;
        const QPoint drop = cell(c.rung, c.lane, c.column);
        if (c.drag) {
            QTest::mouseMove(canvas.get(), drop);
            ASSERT_TRUE(canvas->drag_target.has_value()) << c.name;
            EXPECT_EQ(canvas->drag_target->rung, c.rung) << c.name;
        }
        QTest::mouseRelease(canvas.get(), Qt::LeftButton, {}, c.drag ? drop : p + c.step);
        EXPECT_EQ(cells(project.ladder[0]), c.rung0) << c.name;
        EXPECT_FALSE(canvas->drag_active);
        EXPECT_FALSE(canvas->pressed.has_value());
    }
}

TEST_F(LadderEditing, KeysRunTheOperationsAndRefusalsLeaveTheHistoryAlone)
{
    QSignalSpy info(canvas.get(), &LadderCanvas::cursorInfo);
    QSignalSpy changed(canvas.get(), &LadderCanvas::changed);
    click(box(0, 2)); // the coil
    key(Qt::Key_Left, Qt::AltModifier);
    key(Qt::Key_Right, Qt::AltModifier);
    canvas->add_parallel_branch();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(canvas->history.undo_count(), 0);
    ASSERT_GE(info.count(), 3);
    EXPECT_EQ(info[info.count() - 3][0].toString(), LadderEdit::OUTPUT_STEP_REFUSED);
    EXPECT_EQ(info.last()[0].toString(), LadderEdit::NO_BRANCH_ON_OUTPUT);
    // Return alone does nothing; Ctrl+Return opens the properties.
    int dialogs = 0;
    canvas->run_dialog = [&dialogs](ElementDialog& d) {
        ++dialogs;
        child_named<OperandEdit>(&d, "elementSymbol")->lineEdit()->selectAll();
        QTest::keyClicks(child_named<OperandEdit>(&d, "elementSymbol")->lineEdit(), QStringLiteral("Bomba"));
        return true;
    };
    key(Qt::Key_Return);
    EXPECT_EQ(dialogs, 0);
    key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(project.ladder[0].elements[2].symbol, QStringLiteral("Bomba"));
    EXPECT_EQ(canvas->history.undo_count(), 1);

    // Copy and paste through the system clipboard, accents and all.
    project.ladder[0].elements[0].comment = QStringLiteral("Señal de válvula «A»");
    click(box(0, 0));
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(info.last()[0].toString(), QStringLiteral("Copiado: CONTACT Start"));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("KIVO_LADDER_ELEMENT:{"));
    click(cell(1, 0, 0));
    EXPECT_EQ(canvas->selected_rung, 1);
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(project.ladder[1].elements.size(), 1u);
    EXPECT_EQ(project.ladder[1].elements[0].comment, QStringLiteral("Señal de válvula «A»"));
    EXPECT_EQ(canvas->selected_element, 0);
    EXPECT_EQ(canvas->history.undo_count(), 2);
    // Damaged or foreign text on the clipboard: nothing.
    for (const char* text : {"KIVO_LADDER_ELEMENT:{\"kind\": ", "Start", ""}) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
        key(Qt::Key_V, Qt::ControlModifier);
    }
    EXPECT_EQ(project.ladder[1].elements.size(), 1u);
    EXPECT_EQ(canvas->history.undo_count(), 2);
    // Cut, Delete.
    key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(project.ladder[1].elements.empty());
    click(box(0, 0));
    key(Qt::Key_Delete);
    EXPECT_EQ(cells(project.ladder[0]), (QStringList{"TON T_1@0:1", "COIL Bomba@0:2"}));
    EXPECT_EQ(canvas->history.undo_count(), 4);
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(LadderEditing, InsertionsNameTheirInstancesAndOpenTheSymbolEditor)
{
    click(box(0, 1)); // the TON
    canvas->add_element(QStringLiteral("TON"));
    QLineEdit* editor = editor_when_open();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("T_2"));
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("T_3"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Two timers in the routine: the next is T_3, although a T_3 exists.
    canvas->add_element(QStringLiteral("TOF"));
    EXPECT_EQ(project.ladder[0].elements.back().symbol, QStringLiteral("T_3"));
    canvas->add_element(QStringLiteral("R_TRIG"));
    canvas->add_element(QStringLiteral("F_TRIG"));
    canvas->add_element(QStringLiteral("CALL_SUB"));
    canvas->add_element(QStringLiteral("NOP"));
    const auto& els = project.ladder[0].elements;
    EXPECT_EQ(els[els.size() - 3].symbol, QStringLiteral("Edge1"));
    EXPECT_EQ(els[els.size() - 4].symbol, QStringLiteral("Edge1"));
    EXPECT_EQ(els[els.size() - 2].symbol, QStringLiteral("FC_Subrutina"));
    // Each insertion went right of the one before; the coil stayed last.
    EXPECT_EQ(cells(project.ladder[0]),
              (QStringList{"CONTACT Start@0:0", "TON T_1@0:1", "COIL Motor@0:8", "TON T_3@0:2",
                           "TOF T_3@0:3", "R_TRIG Edge1@0:4", "F_TRIG Edge1@0:5",
                           "CALL_SUB FC_Subrutina@0:6", "NOP @0:7"}));
    // The editors open one after the other, each storing the one before; the NOP opens
    // none, so the CALL_SUB's stays open.
    const int steps = canvas->history.undo_count();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return canvas->inline_context && canvas->inline_context->element == 7; }, 20000));
    EXPECT_EQ(canvas->history.undo_count(), steps + 3);
    QTest::keyClick(canvas->inline_editor(), Qt::Key_Escape);

    // Into a routine without networks: a network first, then the element.
    project.ladder.clear();
    canvas->set_routine(QStringLiteral("OB1"), project.ladder);
    const int before = canvas->history.undo_count();
    canvas->add_element(QStringLiteral("COIL"));
    ASSERT_EQ(project.ladder.size(), 1u);
    EXPECT_EQ(project.ladder[0].name, QStringLiteral("Network 1"));
    EXPECT_EQ(canvas->history.undo_count(), before + 2);
    editor = editor_when_open();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(canvas->inline_context->field, QStringLiteral("symbol"));
}

TEST_F(LadderEditing, NetworksBranchesAndAMissingRecord)
{
    // Add and delete networks: names follow their position; undo restores the list.
    canvas->add_rung();
    QLineEdit* title = editor_when_open();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(canvas->inline_context->field, QStringLiteral("network_title"));
    QTest::keyClick(title, Qt::Key_Escape);
    ASSERT_EQ(project.ladder.size(), 3u);
    EXPECT_EQ(canvas->selected_rung, 2);
    canvas->undo();
    EXPECT_EQ(project.ladder.size(), 2u);
    EXPECT_EQ(canvas->selected_rung, 1);
    canvas->selected_rung = 0;
    canvas->delete_rung();
    ASSERT_EQ(project.ladder.size(), 1u);
    EXPECT_EQ(project.ladder[0].name, QStringLiteral("Network 1"));
    EXPECT_TRUE(project.ladder[0].elements.empty());
    canvas->undo();

    // A branch around the TON, widened right twice, then a leg on the leg.
    click(box(0, 1));
    canvas->add_parallel_branch();
    QLineEdit* editor = editor_when_open();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("Manual"));
    QTest::keyClick(editor, Qt::Key_Return);
    canvas->extend_branch(1);
    canvas->extend_branch(1);
    const LadderRung& r = project.ladder[0];
    ASSERT_EQ(r.branches.size(), 1u);
    EXPECT_EQ(rec_int(r.branches[0], "from_col", -1), 1);
    EXPECT_EQ(rec_int(r.branches[0], "to_col", -1), 3);
    EXPECT_EQ(cells(r).mid(3), (QStringList{"CONTACT Manual@1:1", "CONTACT @1:2", "CONTACT @1:3"}));
    EXPECT_EQ(cells(r)[2], QStringLiteral("COIL Motor@0:4"));
    // Moving the leg's last contact out drops nothing: the leg keeps two elements.
    EXPECT_TRUE(canvas->move_selected_to(0, 6));
    EXPECT_EQ(project.ladder[0].branches.size(), 1u);
    // The status bar text of a leg element counts lanes and columns from 1.
    click(box(0, 3));
    EXPECT_EQ(canvas->_status_for(box(0, 3)),
              QStringLiteral("OB1 / Network 1 | L2 C2 | CONTACT  Manual SELECCIONADO"));
    QSignalSpy info(canvas.get(), &LadderCanvas::cursorInfo);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(canvas.get(), &leave);
    EXPECT_EQ(info.last()[0].toString(), QStringLiteral("OB1 | listo"));

    // An element naming a record that does not exist: refused, nothing corrupted.
    project.ladder[0].elements.push_back(el("CONTACT", "Roto", 2, 2, "B9"));
    canvas->selected_element = static_cast<int>(project.ladder[0].elements.size()) - 1;
    const LadderRung before = project.ladder[0];
    const int steps = canvas->history.undo_count();
    canvas->add_parallel_branch();
    canvas->extend_branch(-1);
    EXPECT_EQ(project.ladder[0], before);
    EXPECT_EQ(canvas->history.undo_count(), steps);
    EXPECT_EQ(info.last()[0].toString(), LadderEdit::BRANCH_RECORD_MISSING);
    // Inserting after it goes on the main line.
    canvas->add_element(QStringLiteral("CONTACT"));
    EXPECT_EQ(project.ladder[0].elements.back().lane, 0);
    EXPECT_TRUE(project.ladder[0].elements.back().branch_id.isEmpty());
}

TEST_F(LadderEditing, HistoriesNeverCrossRoutines)
{
    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Bombas");
    sub.rungs = {LadderEdit::new_rung(1)};
    project.subroutines = {sub};
    click(box(0, 0));
    key(Qt::Key_Delete);
    const std::vector<LadderRung> ob1 = project.ladder;
    canvas->set_routine(sub.name, project.subroutines[0].rungs);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(project.subroutines[0].rungs, sub.rungs);
    EXPECT_EQ(project.ladder, ob1);
    canvas->add_element(QStringLiteral("CONTACT"));
    canvas->set_routine(QStringLiteral("OB1"), project.ladder);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(project.ladder, ob1);
    EXPECT_EQ(project.subroutines[0].rungs.front().elements.size(), 1u);
    canvas->set_project(project);
    EXPECT_EQ(canvas->history.undo_count(), 0);
}

TEST_F(LadderEditing, ContextMenuOffersOnlineEntriesByTagType)
{
    project.ladder[1].elements = {el("EQ", "Setpoint", 0), el("CONTACT", "T_1.Q", 1),
                                  el("CONTACT", "Start.x", 2)};
    canvas->set_routine(QStringLiteral("OB1"), project.ladder);
    auto texts = [](const QMenu* m) {
        QStringList out;
        for (const QAction* a : m->actions())
            if (!a->isSeparator())
                out << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)"));
        return out;
    };
    auto submenu = [](QMenu* m, const QString& title) -> QMenu* {
        for (QAction* a : m->actions())
            if (a->menu() && a->text() == title)
                return a->menu();
        return nullptr;
    };
    struct Case
    {
        const char* name;
        bool online;
        bool forced;
        int element;
        QStringList plc; // the online submenu's title and entries; empty: none
        bool global_comment;
    };
    const QString write = QStringLiteral("Escribir valor (una vez)");
    const Case cases[] = {
        {"INT online",
         true,
         false,
         0,
         {"PLC ONLINE — Setpoint", write, "Forzar valor…", "Quitar forzado (off)"},
         true},
        {"INT forced",
         true,
         true,
         0,
         {"PLC ONLINE — Setpoint", write, "Forzar valor…", "Quitar forzado"},
         true},
        {"BOOL through a member",
         true,
         false,
         2,
         {"PLC ONLINE — Start", write, "Forzar a 1 / TRUE", "Forzar a 0 / FALSE",
          "Quitar forzado (off)"},
         true},
        {"offline", false, true, 0, {}, true},
        {"timer member without a variable", true, false, 1, {}, false},
    };
    for (const Case& c : cases) {
        canvas->set_online_state({}, {{"Setpoint", c.forced}}, {}, c.online);
        std::unique_ptr<QMenu> menu(canvas->_build_context_menu(box(1, c.element)));
        EXPECT_EQ(canvas->selected_rung, 1);
        EXPECT_EQ(canvas->selected_element, c.element);
        QStringList plc;
        for (QAction* a : menu->actions())
            if (a->menu() && a->text().startsWith(QStringLiteral("PLC ONLINE — ")))
                plc = QStringList{a->text()} + texts(a->menu());
        EXPECT_EQ(plc, c.plc) << c.name;
        const QStringList all = texts(menu.get());
        EXPECT_EQ(all.contains("Editar comentario global de variable"), c.global_comment) << c.name;
        EXPECT_EQ(all.contains("Editar comentario global de variable (off)"), !c.global_comment)
            << c.name;
    }
    // Choosing entries: a forced value asked for and sent; an instruction inserted.
    canvas->set_online_state({{"Setpoint", "42"}}, {}, {}, true);
    std::unique_ptr<QMenu> menu(canvas->_build_context_menu(box(1, 0)));
    QSignalSpy sent(canvas.get(), &LadderCanvas::engineeringCommand);
    script.texts.push_back(QStringLiteral(" 77 "));
    submenu(menu.get(), QStringLiteral("PLC ONLINE — Setpoint"))->actions()[1]->trigger();
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent[0], (QVariantList{"Setpoint", "FORCE", "77"}));
    EXPECT_EQ(script.asked.back().text, QStringLiteral("Setpoint =|42"));
    QMenu* insert = submenu(menu.get(), QStringLiteral("Insertar instrucción"));
    ASSERT_NE(insert, nullptr);
    QMenu* counters = submenu(insert, QStringLiteral("Contadores IEC"));
    ASSERT_NE(counters, nullptr);
    counters->actions()[0]->trigger();
    EXPECT_EQ(project.ladder[1].elements.back().kind, QStringLiteral("CTU"));
    EXPECT_EQ(project.ladder[1].elements.back().column, 1);
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(LadderEditing, TooltipsAndTheGlobalCommentOfATag)
{
    project.variables[0].comment = QStringLiteral("  Pulsador de marcha ");
    project.variables[0].address = QStringLiteral("I0.2");
    project.variables[0].pin = QStringLiteral("2");
    project.variables.push_back(Variable{QStringLiteral("Motor")});
    project.variables.back().comment = LEGACY_AUTO_COMMENT;
    project.variables.back().auto_created = true;
    project.variables.back().logic_usage = QStringLiteral("OB1/Network 1 [W]");
    project.ladder[0].elements[2].comment = QStringLiteral(" Bomba principal ");
    canvas->set_routine(QStringLiteral("OB1"), project.ladder);
    auto tip = [this](int ei) {
        return canvas->_tooltip_for_hit(LadderHit{QStringLiteral("symbol"), 0, ei});
    };
    EXPECT_EQ(tip(0), QStringLiteral("CONTACT · Start\nOB1 / Network 1 · Línea 1 · Columna 1\n"
                                     "Comentario tag: Pulsador de marcha\nDirección: I0.2\n"
                                     "Pin: 2"));
    EXPECT_EQ(tip(2), QStringLiteral("COIL · Motor\nOB1 / Network 1 · Línea 1 · Columna 3\n"
                                     "Comentario elemento: Bomba principal\n"
                                     "Uso: OB1/Network 1 [W]"));
    canvas->set_online_state({{"T_1.Q", "1"}, {"Start", "0"}}, {{"Start", true}}, {}, true);
    EXPECT_TRUE(tip(0).endsWith(QStringLiteral("\nONLINE = 0\nFORCE ACTIVO")));
    EXPECT_EQ(canvas->_tooltip_for_hit(LadderHit{QStringLiteral("network_title"), 0, -1}),
              QString());

    // The tag's comment through the menu command: asked with its current text, stored as
    // typed, one step; cancelling changes nothing.
    click(box(0, 0));
    QSignalSpy changed(canvas.get(), &LadderCanvas::changed);
    script.texts = {std::nullopt, QStringLiteral(" Marcha general ")};
    canvas->edit_variable_comment();
    EXPECT_EQ(changed.count(), 0);
    canvas->edit_variable_comment();
    ASSERT_EQ(script.count("text", "Comentario de variable"), 2);
    EXPECT_EQ(script.asked.back().text,
              QStringLiteral("Comentario global de Start:|  Pulsador de marcha "));
    EXPECT_EQ(project.variables[0].comment, QStringLiteral(" Marcha general "));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(canvas->history.undo_count(), 1);
    // A symbol naming no variable asks nothing.
    click(box(0, 1));
    canvas->edit_variable_comment();
    EXPECT_EQ(script.count("text"), 2);
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

// Text the sketch would take as code is refused by the inline editor and by paste, with a
// status line that names the element and the field; the element keeps what it had.
TEST_F(LadderEditing, OperandsThatAreCodeAreRefusedByTheInlineEditorAndPaste)
{
    QSignalSpy info(canvas.get(), &LadderCanvas::cursorInfo);
    const struct
    {
        int element;
        const char* field;
        const char* typed;
        const char* kept;
    } cases[] = {
        {0, "symbol", "Start) && (digitalWrite(5, HIGH), 1", "Start"},
        {1, "parameter", "1000); digitalWrite(5, 1); (", "1000"},
        {2, "symbol", "Motor; int x", "Motor"},
        {1, "parameter", "Setpoint * 2", "1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QTest::mouseDClick(canvas.get(), Qt::LeftButton, {},
                           field_centre(0, c.element, QString::fromLatin1(c.field)));
        QLineEdit* editor = editor_when_open();
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, QString::fromUtf8(c.typed));
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_EQ(canvas->inline_editor(), nullptr);
        const LadderElement& e = project.ladder[0].elements[static_cast<size_t>(c.element)];
        EXPECT_EQ(c.field == std::string("symbol") ? e.symbol : e.parameter,
                  QString::fromUtf8(c.kept));
        ASSERT_FALSE(info.isEmpty());
        EXPECT_TRUE(info.last()[0].toString().contains(
            QStringLiteral("%1, campo %2").arg(e.kind, QString::fromLatin1(c.field))))
            << info.last()[0].toString().toStdString();
        EXPECT_EQ(canvas->history.undo_count(), 0);
    }
    // A name, a member and a literal are taken.
    QTest::mouseDClick(canvas.get(), Qt::LeftButton, {}, field_centre(0, 1, "parameter"));
    QLineEdit* editor = editor_when_open();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("T#2s"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(project.ladder[0].elements[1].parameter, QStringLiteral("T#2s"));

    // The element dialog: the same refusal, the element and the history untouched.
    canvas->run_dialog = [](ElementDialog& d) {
        child_named<OperandEdit>(&d, "elementSymbol")->lineEdit()->selectAll();
        QTest::keyClicks(child_named<OperandEdit>(&d, "elementSymbol")->lineEdit(), QStringLiteral("Motor; digitalWrite(5, 1)"));
        return true;
    };
    const int steps = canvas->history.undo_count();
    click(box(0, 2));
    key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(project.ladder[0].elements[2].symbol, QStringLiteral("Motor"));
    EXPECT_EQ(canvas->history.undo_count(), steps);
    EXPECT_TRUE(info.last()[0].toString().contains(QStringLiteral("COIL, campo symbol")))
        << info.last()[0].toString().toStdString();

    // Paste of an element whose operand is code: nothing inserted.
    click(cell(1, 0, 0));
    for (const char* symbol : {"X); digitalWrite(5, 1); (X", "X\n#warning hi"}) {
        QGuiApplication::clipboard()->setText(
            LadderEdit::CLIPBOARD_PREFIX +
            QString::fromUtf8(write_json_line(
                JsonObject{{QStringLiteral("kind"), QStringLiteral("CONTACT")},
                           {QStringLiteral("symbol"), QString::fromUtf8(symbol)}})));
        key(Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(project.ladder[1].elements.empty());
        EXPECT_TRUE(info.last()[0].toString().contains(QStringLiteral("CONTACT, campo symbol")))
            << info.last()[0].toString().toStdString();
    }
}

TEST_F(LadderEditing, ArrowsMoveTheSelectionAndAltArrowsMoveTheElement)
{
    // Network 1: a leg under the TON; network 2: one contact.
    project.ladder[0].elements.insert(project.ladder[0].elements.begin() + 1, el("EQ", "Level", 1));
    project.ladder[0].elements[2].column = 2; // the TON
    project.ladder[0].elements[3].column = 3; // the coil
    project.ladder[0].branches = {rec("B1", "G1", 1, 2, 2)};
    project.ladder[0].elements.push_back(el("CONTACT", "Manual", 2, 1, "B1"));
    project.ladder[1].elements = {el("CONTACT", "Reset", 0)};
    canvas->set_routine(QStringLiteral("OB1"), project.ladder);
    QSignalSpy selection(canvas.get(), &LadderCanvas::selectionChanged);
    QSignalSpy changed(canvas.get(), &LadderCanvas::changed);
    const std::vector<LadderRung> before = project.ladder;
    auto selected = [this] {
        const LadderElement& e = project.ladder[size_t(canvas->selected_rung)]
                                     .elements[size_t(canvas->selected_element)];
        return QStringLiteral("%1/%2").arg(canvas->selected_rung).arg(e.symbol);
    };
    click(box(0, 0));
    const struct
    {
        int key;
        const char* expected;
    } steps[] = {
        {Qt::Key_Right, "0/Level"}, {Qt::Key_Right, "0/T_1"},   {Qt::Key_Right, "0/Motor"},
        {Qt::Key_Right, "0/Motor"}, {Qt::Key_Left, "0/T_1"},    {Qt::Key_Down, "0/Manual"},
        {Qt::Key_Up, "0/T_1"},      {Qt::Key_Down, "0/Manual"}, {Qt::Key_Down, "1/Reset"},
        {Qt::Key_Up, "0/Manual"},
    };
    for (const auto& step : steps) {
        key(step.key);
        EXPECT_EQ(selected(), QString::fromLatin1(step.expected)) << step.expected;
        // The window's status bar follows selectionChanged: it names the new cell at once.
        ASSERT_FALSE(selection.isEmpty());
        EXPECT_EQ(selection.last()[0].toInt(), canvas->selected_rung);
        EXPECT_EQ(selection.last()[1].toInt(), canvas->selected_element);
    }
    EXPECT_EQ(project.ladder, before) << "plain arrows never change the logic";
    EXPECT_EQ(changed.count(), 0);

    // Alt+→ moves the compare past the TON; Alt+← brings it back.
    click(box(0, 1));
    key(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(cells(project.ladder[0]).mid(0, 3),
              (QStringList{"CONTACT Start@0:0", "EQ Level@0:2", "TON T_1@0:1"}));
    EXPECT_EQ(canvas->selected_element, 1);
    EXPECT_EQ(selection.last()[1].toInt(), 1);
    key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(project.ladder, before);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(canvas->history.undo_count(), 2);
}

TEST_F(LadderEditing, PasteIntoAnOccupiedCellShiftsTheLineRight)
{
    click(box(0, 0));
    key(Qt::Key_C, Qt::ControlModifier);
    key(Qt::Key_V, Qt::ControlModifier); // right of Start, where the TON stands
    EXPECT_EQ(cells(project.ladder[0]), (QStringList{"CONTACT Start@0:0", "TON T_1@0:2",
                                                     "COIL Motor@0:3", "CONTACT Start@0:1"}));
    EXPECT_EQ(canvas->selected_element, 3);
    EXPECT_EQ(LadderEdit::layout_faults(project.ladder[0]), QStringList());
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(LadderEditing, ZoomScalesTheDrawingAndTheMouseFollowsIt)
{
    const QSize normal = canvas->size();
    key(Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_NEAR(canvas->zoom, 1.15, 1e-9);
    EXPECT_GT(canvas->width(), normal.width());
    // A click where the TON now shows selects it; its box in logical terms is unchanged.
    QTest::mouseClick(canvas.get(), Qt::LeftButton, {},
                      canvas->view_rect(canvas->_rect(0, 1)).center());
    EXPECT_EQ(canvas->selected_element, 1);
    key(Qt::Key_Minus, Qt::ControlModifier);
    key(Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_LT(canvas->zoom, 1.0);
    QTest::mouseClick(canvas.get(), Qt::LeftButton, {},
                      canvas->view_rect(canvas->_rect(0, 0)).center());
    EXPECT_EQ(canvas->selected_element, 0);
    // Ctrl+wheel zooms; a plain wheel is left to the scroll area.
    const double before = canvas->zoom;
    QWheelEvent up(QPointF(50, 50), canvas->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, 120),
                   Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas.get(), &up);
    EXPECT_NEAR(canvas->zoom, before * 1.15, 1e-9);
    for (int i = 0; i < 30; ++i)
        key(Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(canvas->zoom, LadderCanvas::MIN_ZOOM);

    // Ctrl+0 in a scroll area: the widest network fills the view's width.
    project.ladder[1].elements = {el("CONTACT", "a", 0), el("CONTACT", "b", 1),
                                  el("CONTACT", "c", 2), el("CONTACT", "d", 3), el("COIL", "e", 4)};
    QScrollArea area;
    area.resize(700, 500);
    canvas->setParent(nullptr);
    area.setWidget(canvas.release());
    auto* shown = static_cast<LadderCanvas*>(area.widget());
    shown->set_routine(QStringLiteral("OB1"), project.ladder);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    shown->setFocus();
    QTest::keyClick(shown, Qt::Key_0, Qt::ControlModifier);
    EXPECT_LT(shown->zoom, 1.0);
    EXPECT_LE(shown->width(), area.viewport()->width());
    EXPECT_GT(shown->width(), area.viewport()->width() - 10);
    // The right rail and the coil of the widest network are in view.
    EXPECT_LE(shown->view_rect(shown->_rect(1, 4)).right(), area.viewport()->width());
    canvas.reset(static_cast<LadderCanvas*>(area.takeWidget()));
}

// A dock opened beside the Ladder narrows its view: until the user zooms by hand the drawing
// shrinks with it, so every coil and the right rail stay in sight; widened again it grows back
// to its natural size, never beyond.
TEST_F(LadderEditing, TheDrawingFollowsANarrowerViewUntilZoomedByHand)
{
    project.ladder[1].elements = {el("CONTACT", "a", 0), el("CONTACT", "b", 1),
                                  el("CONTACT", "c", 2), el("CONTACT", "d", 3), el("COIL", "e", 4)};
    QScrollArea area;
    area.resize(1600, 500);
    canvas->setParent(nullptr);
    area.setWidget(canvas.release());
    auto* shown = static_cast<LadderCanvas*>(area.widget());
    shown->set_project(project);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QTest::qWait(20);
    EXPECT_DOUBLE_EQ(shown->zoom, 1.0);

    const auto coil_in_view = [&] {
        return shown->view_rect(shown->_rect(1, 4)).right() <= area.viewport()->width();
    };
    area.resize(620, 500); // a dock took the rest
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown->zoom < 1.0; }, 2000));
    EXPECT_TRUE(coil_in_view());
    EXPECT_LE(shown->width(), area.viewport()->width());

    area.resize(1600, 500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown->zoom == 1.0; }, 2000));

    // A zoom chosen by hand stays whatever the view does.
    shown->setFocus();
    QTest::keyClick(shown, Qt::Key_Minus, Qt::ControlModifier);
    const double chosen = shown->zoom;
    area.resize(500, 500);
    QTest::qWait(50);
    EXPECT_DOUBLE_EQ(shown->zoom, chosen);
    // Ctrl+0 hands the zoom back to the view.
    QTest::keyClick(shown, Qt::Key_0, Qt::ControlModifier);
    EXPECT_TRUE(coil_in_view());
    canvas.reset(static_cast<LadderCanvas*>(area.takeWidget()));
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(LadderEditing, AnOperandShortenedOnTheCanvasIsWholeInTheTooltip)
{
    const LadderHit on_ton{QStringLiteral("parameter"), 0, 1};
    EXPECT_FALSE(canvas->_tooltip_for_hit(on_ton).contains(QStringLiteral("parameter: ")))
        << "1000 fits its field";
    const QString preset = QStringLiteral("Tiempo_De_Llenado_Del_Tanque_Principal");
    project.ladder[0].elements[1].parameter = preset;
    EXPECT_TRUE(canvas->_tooltip_for_hit(on_ton).split('\n').contains(
        QStringLiteral("parameter: ") + preset));
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(LadderEditing, ANewNetworkIsScrolledIntoView)
{
    QScrollArea area;
    area.resize(760, 420);
    canvas->setParent(nullptr);
    area.setWidget(canvas.release());
    auto* shown = static_cast<LadderCanvas*>(area.widget());
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    for (int i = 0; i < 5; ++i) {
        shown->add_rung();
        QApplication::processEvents();
        const int top = shown->view_rect(QRect(0, shown->_top(shown->selected_rung), 1, 1)).top();
        const int scrolled = area.verticalScrollBar()->value();
        EXPECT_GE(top, scrolled) << i;
        EXPECT_LE(top, scrolled + area.viewport()->height()) << i;
    }
    EXPECT_GT(area.verticalScrollBar()->value(), 0);
    shown->_close_inline(false);
    canvas.reset(static_cast<LadderCanvas*>(area.takeWidget()));
}

} // namespace
} // namespace kivo::test

#include "window_fixture.h"

#include "app/online/kivo_monitor_widget.h"
#include "app/st/st_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>

#include <functional>

namespace kivo::test {
namespace {

// The tree as indented lines, "+" marking an expanded node.
QStringList tree_lines(const QTreeWidget* tree)
{
    QStringList lines;
    std::function<void(const QTreeWidgetItem*, int)> walk = [&](const QTreeWidgetItem* item,
                                                                int depth) {
        lines << QString(depth * 2, QLatin1Char(' ')) + (item->isExpanded() ? "+" : "") +
                     item->text(0);
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), 0);
    return lines;
}

QTreeWidgetItem* find_item(QTreeWidget* tree, const QString& text)
{
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

TEST_F(WindowTest, BlankProjectTree)
{
    const QStringList expected = {
        "+Nuevo_Proyecto_PLC",
        "  +PLC Arduino",
        "    Dispositivo: arduino:avr:uno",
        "  +Bloques de programa",
        "    OB1 [LAD] — Main cyclic",
        "  Tags / variables (0)",
        "  Referencias cruzadas",
        "  KIVO HMI: ACTIVO",
        "  Adaptador Arduino .INO",
        "  Librerías Arduino (0)",
    };
    EXPECT_EQ(tree_lines(tree_of(*window)), expected);
}

TEST_F(WindowTest, DemoProjectTreeWithSubroutinesBeforeStBlocks)
{
    Project p = Project::demo();
    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Bomba");
    sub.block_type = QStringLiteral("FB");
    p.subroutines.push_back(sub);
    p.libraries = QStringList{QStringLiteral("Servo"), QStringLiteral("#include <Wire.h>")};
    p.hmi.enabled = false;
    const QString file = path(QStringLiteral("demo.kivoplc"));
    p.save(file);
    ASSERT_TRUE(window->files().load_project_path(file));

    const QStringList expected = {
        "+KIVO_Arduino_PLC",
        "  +PLC Arduino",
        "    Dispositivo: arduino:avr:uno",
        "  +Bloques de programa",
        "    OB1 [LAD] — Main cyclic",
        "    FC_Bomba [FB/LAD]",
        "    FC_Calculo [FC/ST]",
        "  Tags / variables (6)",
        "  Referencias cruzadas",
        "  KIVO HMI: DESACTIVADO",
        "  Adaptador Arduino .INO",
        "  Librerías Arduino (2)",
        "    Servo",
        "    #include <Wire.h>",
    };
    EXPECT_EQ(tree_lines(tree_of(*window)), expected);
    EXPECT_FALSE(window->document().is_modified());
    // The preview shows the demo's sketch.
    EXPECT_TRUE(generated_of(*window).text().contains(QStringLiteral("void plcScan()")));
    EXPECT_TRUE(generated_of(*window).text().contains(QStringLiteral("#include <Servo.h>")));
}

TEST_F(WindowTest, AfterEveryNoticeTheTreeIsAsIfRebuilt)
{
    // The change path keeps a tree that already shows the project; after any notice the tree
    // must be the one a rebuild gives: the project's nodes, the fixed expansion, no selection.
    window->document().project().st_blocks.push_back(STBlock{
        QStringLiteral("FC_Calc"), QStringLiteral("M_1 := TRUE;"), {}, QStringLiteral("FC"), true});
    window->document().project().libraries = QStringList{QStringLiteral("Servo")};
    window->files().reload();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    pages_of(*window)->setCurrentIndex(1);
    QPlainTextEdit* st = child_named<QPlainTextEdit>(st_of(*window), "stEditor");
    const auto type_in_block = [&] {
        st->setFocus();
        st->moveCursor(QTextCursor::End);
        QTest::keyClick(st, Qt::Key_Space);
    };
    const struct
    {
        const char* name;
        std::function<void()> edit;
    } steps[] = {
        {"a keystroke", type_in_block},
        {"a node clicked, then a keystroke",
         [&] {
             QTreeWidgetItem* item =
                 find_item(tree_of(*window), QStringLiteral("Referencias cruzadas"));
             QTest::mouseClick(tree_of(*window)->viewport(), Qt::LeftButton, {},
                               tree_of(*window)->visualItemRect(item).center());
             ASSERT_FALSE(tree_of(*window)->selectedItems().isEmpty());
             type_in_block();
         }},
        {"the libraries opened, then a keystroke",
         [&] {
             find_item(tree_of(*window), QStringLiteral("Librerías Arduino (1)"))->setExpanded(true);
             type_in_block();
         }},
        {"the block's type changed",
         [&] { child_named<QComboBox>(st_of(*window), "stType")->setCurrentText(QStringLiteral("FB")); }},
        {"a tag made by typing",
         [&] {
             st->moveCursor(QTextCursor::End);
             QTest::keyClick(st, Qt::Key_Return);
             QTest::keyClicks(st, QStringLiteral("M_Nuevo := TRUE;"));
             st_of(*window)->settle_now(); // the pause after typing
         }},
        {"the link switched off", [&] { child_named<QCheckBox>(monitor_of(*window), "monitorEnabled")->click(); }},
        {"a library typed", [&] { editor_of(*window, "libraryHeaders")->setPlainText("Servo\nWire"); }},
        {"the project renamed",
         [&] {
             window->document().project().name = QStringLiteral("Otra_Planta");
             window->document().project_changed();
         }},
    };
    QStringList before = tree_lines(tree_of(*window));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.edit();
        const QStringList shown = tree_lines(tree_of(*window));
        EXPECT_TRUE(tree_of(*window)->selectedItems().isEmpty());
        EXPECT_EQ(tree_of(*window)->currentItem(), nullptr);
        tree_panel_of(*window).fill();
        EXPECT_EQ(shown, tree_lines(tree_of(*window)));
        before = shown;
    }
    EXPECT_TRUE(before.contains(QStringLiteral("    FC_Calc [FB/ST]")));
    EXPECT_TRUE(std::any_of(window->document().project().variables.begin(),
                            window->document().project().variables.end(),
                            [](const Variable& v) { return v.name == QLatin1String("M_Nuevo"); }));
    EXPECT_TRUE(before.contains(QStringLiteral("  Tags / variables (%1)")
                                    .arg(window->document().project().variables.size())));
    EXPECT_TRUE(before.contains(QStringLiteral("  KIVO HMI: DESACTIVADO")));
    EXPECT_TRUE(before.contains(QStringLiteral("  Librerías Arduino (2)")));
    EXPECT_EQ(before.front(), QStringLiteral("+Otra_Planta"));
    window->document().set_modified(false);
}

TEST_F(WindowTest, DoubleClickNavigatesByNodeKind)
{
    window->document().project() = Project::demo();
    window->files().reload();
    struct Case
    {
        QString node;
        int tab;
    };
    const Case cases[] = {
        {QStringLiteral("FC_Calculo [FC/ST]"), TAB_ST},
        {QStringLiteral("Tags / variables (6)"), TAB_TAGS},
        {QStringLiteral("Dispositivo: arduino:avr:uno"), TAB_HARDWARE},
        {QStringLiteral("KIVO HMI: ACTIVO"), TAB_ONLINE},
        {QStringLiteral("Adaptador Arduino .INO"), TAB_ADAPTER},
        {QStringLiteral("OB1 [LAD] — Main cyclic"), TAB_LADDER},
    };
    for (const Case& c : cases) {
        QTreeWidgetItem* item = find_item(tree_of(*window), c.node);
        ASSERT_NE(item, nullptr) << c.node.toStdString();
        tree_panel_of(*window).open(item);
        EXPECT_EQ(pages_of(*window)->currentIndex(), c.tab) << c.node.toStdString();
    }
    EXPECT_EQ(child_named<QComboBox>(st_of(*window), "stBlocks")->currentText(), QStringLiteral("FC_Calculo"));
}

TEST_F(WindowTest, ContextMenuOffersRenameAndDeleteOnlyOnSubroutines)
{
    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_A");
    window->document().project().subroutines.push_back(sub);
    tree_panel_of(*window).fill();
    const QStringList base = {QStringLiteral("Nueva subrutina LAD"),
                              QStringLiteral("Referencias cruzadas")};
    EXPECT_EQ(tree_panel_of(*window).menu_entries(nullptr), base);
    EXPECT_EQ(tree_panel_of(*window).menu_entries(find_item(tree_of(*window), "OB1 [LAD] — Main cyclic")), base);
    EXPECT_EQ(tree_panel_of(*window).menu_entries(find_item(tree_of(*window), "Tags / variables (0)")), base);
    const QStringList sub_entries = base + QStringList{QStringLiteral("Renombrar subrutina"),
                                                       QStringLiteral("Eliminar subrutina")};
    EXPECT_EQ(tree_panel_of(*window).menu_entries(find_item(tree_of(*window), "FC_A [FC/LAD]")), sub_entries);
}

TEST(BlockNames, CleaningTable)
{
    struct Case
    {
        QString typed;
        QString clean;
    };
    const Case cases[] = {
        {QStringLiteral("  Motor bomba #2  "), QStringLiteral("Motor_bomba_2")},
        {QStringLiteral("x--y"), QStringLiteral("x_y")},
        {QStringLiteral("#1"), QStringLiteral("_1")},
        {QStringLiteral("Válvula_Señal"), QStringLiteral("Válvula_Señal")},
        {QStringLiteral("Насос 1"), QStringLiteral("Насос_1")},
        {QStringLiteral("a . b"), QStringLiteral("a_b")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProjectTreePanel::clean_block_name(c.typed), c.clean) << c.typed.toStdString();
}

TEST_F(WindowTest, AddSubroutineCleansTheNameAndOpensIt)
{
    script.texts = {QStringLiteral(" Motor bomba #2 "), QStringLiteral("Bomba principal")};
    tree_panel_of(*window).add_subroutine();
    ASSERT_EQ(window->document().project().subroutines.size(), 1u);
    const LadderSubroutine& sub = window->document().project().subroutines[0];
    EXPECT_EQ(sub.name, QStringLiteral("Motor_bomba_2"));
    EXPECT_EQ(sub.comment, QStringLiteral("Bomba principal"));
    EXPECT_EQ(sub.block_type, QStringLiteral("FC"));
    ASSERT_EQ(sub.rungs.size(), 1u);
    EXPECT_EQ(sub.rungs[0].name, QStringLiteral("Network 1"));
    EXPECT_TRUE(sub.rungs[0].elements.empty());
    // The first dialog proposed FC_Subrutina1.
    EXPECT_EQ(script.asked[0].title, QStringLiteral("Nueva subrutina Ladder"));
    EXPECT_EQ(script.asked[0].text, QStringLiteral("Nombre simbólico:|FC_Subrutina1"));
    EXPECT_EQ(script.asked[1].text, QStringLiteral("Comentario:|Subrutina Ladder"));
    EXPECT_TRUE(window->document().is_modified());
    EXPECT_EQ(window->document().current_routine(), QStringLiteral("Motor_bomba_2"));
    EXPECT_EQ(pages_of(*window)->tabText(0), QStringLiteral("Motor_bomba_2 [LAD]"));
    EXPECT_EQ(ladder_panel_of(*window).title(), QStringLiteral("Motor_bomba_2 — FC subrutina"));
    EXPECT_EQ(pages_of(*window)->currentIndex(), TAB_LADDER);
    EXPECT_NE(find_item(tree_of(*window), QStringLiteral("Motor_bomba_2 [FC/LAD]")), nullptr);
    EXPECT_TRUE(window->windowTitle().startsWith('*'));

    // Comment cancelled: created with an empty comment; proposal counts existing ones.
    script.texts = {QStringLiteral("Otra")};
    tree_panel_of(*window).add_subroutine();
    ASSERT_EQ(window->document().project().subroutines.size(), 2u);
    EXPECT_TRUE(window->document().project().subroutines[1].comment.isEmpty());
    EXPECT_EQ(script.asked[2].text, QStringLiteral("Nombre simbólico:|FC_Subrutina2"));
}

TEST_F(WindowTest, AddSubroutineRefusesClashesAndBlanks)
{
    window->document().project().st_blocks.push_back(
        STBlock{QStringLiteral("FC_Calc"), {}, {}, "FC", true});
    LadderSubroutine existing;
    existing.name = QStringLiteral("Sub_1");
    window->document().project().subroutines.push_back(existing);
    for (const QString& name :
         {QStringLiteral("OB1"), QStringLiteral("FC_Calc"), QStringLiteral("Sub 1")}) {
        script.asked.clear();
        script.texts = {name};
        tree_panel_of(*window).add_subroutine();
        EXPECT_EQ(window->document().project().subroutines.size(), 1u) << name.toStdString();
        ASSERT_EQ(script.count(QStringLiteral("warning"), QStringLiteral("Subrutina")), 1);
        EXPECT_EQ(script.asked.back().text, QStringLiteral("Ya existe un bloque llamado %1.")
                                                .arg(ProjectTreePanel::clean_block_name(name)));
    }
    script.asked.clear();
    script.texts = {QStringLiteral("   ")};
    tree_panel_of(*window).add_subroutine();
    tree_panel_of(*window).add_subroutine(); // cancelled
    EXPECT_EQ(window->document().project().subroutines.size(), 1u);
    EXPECT_EQ(script.count(QStringLiteral("warning")), 0);
    EXPECT_FALSE(window->document().is_modified());
}

class SubroutineCalls : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Project& p = window->document().project();
        LadderElement call;
        call.kind = QStringLiteral("call_sub"); // kinds compare in upper case
        call.symbol = QStringLiteral("FC_Motor");
        p.ladder[0].elements.push_back(call);
        LadderSubroutine motor;
        motor.name = QStringLiteral("FC_Motor");
        motor.rungs = {LadderRung{}};
        LadderSubroutine other;
        other.name = QStringLiteral("FC_Otra");
        other.rungs = {LadderRung{}};
        call.kind = QStringLiteral("CALL_SUB");
        other.rungs[0].elements.push_back(call);
        LadderElement contact;
        contact.kind = QStringLiteral("CONTACT");
        contact.symbol = QStringLiteral("FC_Motor");
        other.rungs[0].elements.push_back(contact);
        p.subroutines = {motor, other};
        p.st_blocks.push_back(
            STBlock{QStringLiteral("FC_ST"), QStringLiteral("FC_Motor();"), {}, "FC", true});
        window->files().reload();
        window->open_ladder_block(QStringLiteral("FC_Motor"));
    }
};

TEST_F(SubroutineCalls, RenameUpdatesEveryCallSub)
{
    script.texts = {QStringLiteral("FC Motor 2")};
    tree_panel_of(*window).rename_subroutine(QStringLiteral("FC_Motor"));
    const Project& p = window->document().project();
    EXPECT_EQ(p.subroutines[0].name, QStringLiteral("FC_Motor_2"));
    EXPECT_EQ(p.ladder[0].elements[0].symbol, QStringLiteral("FC_Motor_2"));
    EXPECT_EQ(p.subroutines[1].rungs[0].elements[0].symbol, QStringLiteral("FC_Motor_2"));
    // Only calls follow; other elements and Structured Text stay.
    EXPECT_EQ(p.subroutines[1].rungs[0].elements[1].symbol, QStringLiteral("FC_Motor"));
    EXPECT_EQ(p.st_blocks[0].code, QStringLiteral("FC_Motor();"));
    // The block shown follows the new name.
    EXPECT_EQ(window->document().current_routine(), QStringLiteral("FC_Motor_2"));
    EXPECT_EQ(pages_of(*window)->tabText(0), QStringLiteral("FC_Motor_2 [LAD]"));
    EXPECT_TRUE(window->document().is_modified());
}

TEST_F(SubroutineCalls, RenameChecksOnlySubroutinesAndStBlocks)
{
    script.texts = {QStringLiteral("FC_ST"), QStringLiteral("FC_Otra")};
    tree_panel_of(*window).rename_subroutine(QStringLiteral("FC_Motor"));
    tree_panel_of(*window).rename_subroutine(QStringLiteral("FC_Motor"));
    EXPECT_EQ(script.count(QStringLiteral("warning"), QStringLiteral("Renombrar")), 2);
    EXPECT_EQ(script.asked.back().text, QStringLiteral("Ese nombre ya existe."));
    EXPECT_EQ(window->document().project().subroutines[0].name, QStringLiteral("FC_Motor"));
    EXPECT_FALSE(window->document().is_modified());

    // The same name is accepted and still counts as a change.
    script.texts = {QStringLiteral("FC_Motor ")};
    tree_panel_of(*window).rename_subroutine(QStringLiteral("FC_Motor"));
    EXPECT_EQ(window->document().project().subroutines[0].name, QStringLiteral("FC_Motor"));
    EXPECT_TRUE(window->document().is_modified());

    script.texts = {QStringLiteral("OB1")};
    tree_panel_of(*window).rename_subroutine(QStringLiteral("FC_Motor"));
    EXPECT_EQ(window->document().project().subroutines[0].name, QStringLiteral("OB1"));
}

TEST_F(SubroutineCalls, DeleteNamesTheCallsAndLeavesThem)
{
    tree_panel_of(*window).delete_subroutine(QStringLiteral("FC_Motor")); // answered No
    ASSERT_EQ(script.count(QStringLiteral("question"), QStringLiteral("Eliminar subrutina")), 1);
    EXPECT_EQ(script.asked.back().text,
              QStringLiteral("Eliminar FC_Motor?\n\nHay 2 llamada(s) a este bloque. Quedarán "
                             "marcadas como referencia inválida hasta corregirlas."));
    EXPECT_EQ(window->document().project().subroutines.size(), 2u);

    script.answers = {true};
    tree_panel_of(*window).delete_subroutine(QStringLiteral("FC_Motor"));
    ASSERT_EQ(window->document().project().subroutines.size(), 1u);
    EXPECT_EQ(window->document().project().ladder[0].elements[0].symbol,
              QStringLiteral("FC_Motor"));
    EXPECT_EQ(window->document().project().subroutines[0].rungs[0].elements[0].symbol,
              QStringLiteral("FC_Motor"));
    EXPECT_EQ(window->document().current_routine(), QStringLiteral("OB1"));
    EXPECT_TRUE(window->document().is_modified());

    script.answers = {true};
    tree_panel_of(*window).delete_subroutine(QStringLiteral("FC_Otra"));
    EXPECT_EQ(script.asked.back().text, QStringLiteral("Eliminar FC_Otra?"));
    EXPECT_TRUE(window->document().project().subroutines.empty());
}

} // namespace
} // namespace kivo::test

#include "window_fixture.h"

#include "app/st_widget.h"

#include <QPlainTextEdit>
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

TEST_F(WindowTest, TagsCreatedOnLoadMarkTheProjectChanged)
{
    Project p = Project::blank();
    p.ladder[0].elements = {element("CONTACT", "Start"), element("CONTACT", "%I0.0"),
                            element("COIL", "Q_Lamp")};
    const QString file = path(QStringLiteral("logic_first.kivoplc"));
    p.save(file);
    window->dirty = false;
    ASSERT_TRUE(window->load_project_path(file));
    // The created tags are not in the file yet: the opened project counts as changed.
    EXPECT_TRUE(window->dirty);
    EXPECT_EQ(window->windowTitle().left(20), QStringLiteral("*logic_first.kivoplc"));
    ASSERT_EQ(window->project.variables.size(), 2u);
    EXPECT_EQ(window->project.variables[1].area, QStringLiteral("Q"));
    EXPECT_TRUE(has_node(window->tree, QStringLiteral("Tags / variables (2)")));
    const QStringList lines = console_lines();
    EXPECT_TRUE(
        lines.contains(QStringLiteral("[TAG SYNC] Se crearon automáticamente: Start, Q_Lamp")));
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "[TAG SYNC / REVISAR] OB1/Network 1: dirección absoluta %I0.0 no tiene tag simbólico "
        "asociado")));
}

TEST_F(WindowTest, LogicEditCreatesTagsAndReportsThem)
{
    window->project.st_blocks.push_back(
        STBlock{QStringLiteral("FC_Calc"), QString(), {}, QStringLiteral("FC"), true});
    window->_load_project_to_ui();
    ASSERT_FALSE(window->dirty);
    window->st->editor->setPlainText(QStringLiteral("Speed := Level * 2;"));
    EXPECT_TRUE(window->dirty);
    QStringList names;
    for (const Variable& v : window->project.variables)
        names << v.name;
    EXPECT_EQ(names, (QStringList{"Speed", "Level"}));
    EXPECT_TRUE(has_node(window->tree, QStringLiteral("Tags / variables (2)")));
    EXPECT_TRUE(window->generated_text().contains(QStringLiteral("Speed")));
    EXPECT_EQ(console_lines()
                  .filter(QStringLiteral("[TAG SYNC] Nuevos tags enganchados desde la "
                                         "lógica: Speed, Level"))
                  .size(),
              1);
    EXPECT_TRUE(script.asked.empty()); // automatic runs show no box
}

TEST_F(WindowTest, ManualSyncAnswersWithABox)
{
    window->sync_tags_from_logic(true);
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].kind, QStringLiteral("information"));
    EXPECT_EQ(script.asked[0].text,
              QStringLiteral("La tabla de tags ya está sincronizada con la lógica."));

    window->project.ladder[0].elements = {element("CONTACT", "Pump.Speed")};
    window->sync_tags_from_logic(true);
    EXPECT_EQ(script.asked[1].kind, QStringLiteral("warning"));
    EXPECT_EQ(script.asked[1].title, QStringLiteral("Sincronizar Tags"));
    EXPECT_FALSE(window->dirty);

    window->project.ladder[0].elements.push_back(element("COIL", "Y_Motor"));
    const auto [created, issues] = window->sync_tags_from_logic(true);
    EXPECT_EQ(created, QStringList{QStringLiteral("Y_Motor")});
    EXPECT_EQ(issues.size(), 1);
    EXPECT_EQ(script.asked[2].kind, QStringLiteral("information"));
    EXPECT_EQ(script.asked[2].text,
              QStringLiteral("Se detectaron y crearon 1 tag(s):\n\nY_Motor\n\nAhora puedes asignar "
                             "Área, dirección/pin, tipo, HMI y comentario."));
    EXPECT_TRUE(window->dirty);
}

TEST_F(WindowTest, SavingRunsTheSynchroniserBeforeWriting)
{
    window->project.ladder[0].elements = {element("COIL", "Q_Late")};
    script.files.push_back(path(QStringLiteral("p")));
    window->save_project();
    EXPECT_TRUE(console_lines().contains(
        QStringLiteral("[TAG SYNC / BUILD] Agregados automáticamente: Q_Late")));
    const Project saved = Project::load(path(QStringLiteral("p.kivoplc")));
    ASSERT_EQ(saved.variables.size(), 1u);
    EXPECT_EQ(saved.variables[0].name, QStringLiteral("Q_Late"));
    EXPECT_FALSE(window->dirty);
}

} // namespace
} // namespace kivo::test

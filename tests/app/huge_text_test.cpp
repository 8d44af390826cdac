// A project whose texts are far beyond what any widget can show (a 200 MB tag comment, a
// megabyte-long network title and subroutine name) opens, paints every view and keeps its
// texts whole.

#include "window_fixture.h"

#include "app/display_text.h"
#include "app/ladder/ladder_canvas.h"
#include "app/tags/tags_model.h"

#include <QTabWidget>

#include <gtest/gtest.h>

namespace kivo::test {

TEST_F(WindowTest, OpensAndPaintsAProjectWithA200MegabyteComment)
{
    const qsizetype HUGE_TEXT = 200LL * 1024 * 1024;
    Project p = Project::blank();
    Variable start;
    start.name = QStringLiteral("Start");
    start.area = QStringLiteral("I");
    start.pin = QStringLiteral("2");
    start.comment = QString(HUGE_TEXT, QLatin1Char('A'));
    p.variables = {start};
    LadderElement contact;
    contact.kind = QStringLiteral("CONTACT");
    contact.symbol = QStringLiteral("Start");
    LadderElement coil;
    coil.kind = QStringLiteral("COIL");
    coil.symbol = QStringLiteral("Lamp");
    LadderRung r;
    r.title = QString(1024 * 1024, QLatin1Char('T'));
    r.comment = QString(1024 * 1024, QLatin1Char('C'));
    r.elements = {contact, coil};
    p.ladder = {r};
    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_") + QString(1024 * 1024, QLatin1Char('S'));
    p.subroutines = {sub};
    const QString file = path(QStringLiteral("huge.kivoplc"));
    p.save(file);
    p = Project();

    show_and_settle();
    script.files.push_back(file);
    window->files().open_project();
    ASSERT_GE(window->document().project().variables.size(), 1u); // the logic's Lamp joins it
    EXPECT_EQ(window->document().project().variables[0].comment.size(), HUGE_TEXT);
    EXPECT_EQ(window->document().project().ladder.at(0).title.size(), 1024 * 1024);

    // Every tab painted once, as a user going through them would see it.
    for (int tab = 0; tab < pages_of(*window)->count(); ++tab) {
        pages_of(*window)->setCurrentIndex(tab);
        const QPixmap shot = window->grab();
        EXPECT_FALSE(shot.isNull()) << "tab " << tab;
    }
    window->open_ladder_block(sub.name);
    EXPECT_FALSE(ladder_of(*window).grab().isNull());
    // The tag table shows the comment's start and gives its editor the whole text.
    TagsModel model;
    model.set_rows(window->document().project().variables);
    const QModelIndex comment = model.index(0, TagsModel::COL_COMMENT);
    EXPECT_EQ(model.data(comment, Qt::DisplayRole).toString().size(), MAX_SHOWN_CHARS + 1);
    EXPECT_EQ(model.data(comment, Qt::ToolTipRole).toString().size(), MAX_TIP_CHARS + 1);
    EXPECT_EQ(model.data(comment, Qt::EditRole).toString().size(), HUGE_TEXT);
    // Nothing was cut in the project itself.
    EXPECT_EQ(window->document().project().variables[0].comment.size(), HUGE_TEXT);
    EXPECT_EQ(window->document().project().subroutines.at(0).name.size(), sub.name.size());
}

} // namespace kivo::test

// The project document without a window: the change path, its signals and the tags the
// session's synchroniser made.

#include "app/document/project_document.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace kivo {
namespace {

// Compares names exactly, letter case included, and stops at the first match. A project without
// variables gives false.
bool has_tag(const Project& project, const QString& name)
{
    for (const Variable& v : project.variables)
        if (v.name == name)
            return true;
    return false;
}

// GoogleTest builds a new fixture for each test, so `doc` starts out fresh and no tag, path or
// modified mark carries over from one test to the next.
class ProjectDocumentTest : public ::testing::Test
{
protected:
    ProjectDocument doc;

    // Puts `code` into the one Structured Text block (made on first use).
    void set_st(const QString& code)
    {
        // The block is made once and then reused, so a second call replaces the earlier code. The
        // tests on taking tags back depend on this: the old text must be gone for its tag to count
        // as unused.
        if (doc.project().st_blocks.empty())
            doc.project().st_blocks.push_back(STBlock{QStringLiteral("FC_Calc")});
        // This writes straight into the project and tells nobody. The test has to call
        // `logic_changed` or `synchronize_tags` itself before anything follows from the new code.
        doc.project().st_blocks[0].code = code;
    }
};

TEST_F(ProjectDocumentTest, ALogicEditSynchronisesTagsThenRegeneratesAndMarksModified)
{
    // The reload comes before the spies are made, so the counts below belong to the one edit and
    // not to the loading.
    doc.reload();
    ASSERT_FALSE(doc.is_modified());
    QSignalSpy tags(&doc, &ProjectDocument::tagsChanged);
    QSignalSpy logic(&doc, &ProjectDocument::logicChanged);
    QSignalSpy sketch(&doc, &ProjectDocument::sketchGenerated);
    QSignalSpy modified(&doc, &ProjectDocument::modifiedChanged);
    QSignalSpy changed(&doc, &ProjectDocument::changed);
    // The synchroniser must have run before the sketch is made: the sketch declares the tag.
    QObject::connect(&doc, &ProjectDocument::sketchGenerated, &doc, [this](const QString&) {
        // This runs while the signal is being emitted, so it checks the tag at the moment the
        // sketch is handed out. A check after `logic_changed` returned could not tell which of the
        // two came first.
        EXPECT_TRUE(has_tag(doc.project(), QStringLiteral("M_Nuevo")));
    });

    set_st(QStringLiteral("M_Nuevo := TRUE;"));
    doc.logic_changed();

    ASSERT_EQ(tags.count(), 1);
    EXPECT_EQ(tags.at(0).at(0).toStringList(), QStringList{QStringLiteral("M_Nuevo")});
    ASSERT_EQ(logic.count(), 1);
    EXPECT_EQ(logic.at(0).at(0).value<TagSyncOutcome>().created,
              QStringList{QStringLiteral("M_Nuevo")});
    ASSERT_EQ(sketch.count(), 1);
    EXPECT_TRUE(sketch.at(0).at(0).toString().contains(QStringLiteral("M_Nuevo")));
    EXPECT_EQ(modified.count(), 1);
    EXPECT_TRUE(doc.is_modified());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ProjectDocumentTest, WhileLoadingAnEditRegeneratesNothingAndLeavesItUnmodified)
{
    doc.reload();
    QSignalSpy sketch(&doc, &ProjectDocument::sketchGenerated);
    QSignalSpy changed(&doc, &ProjectDocument::changed);
    const int before = doc.regenerations();
    doc.set_loading(true);
    doc.project_changed();
    doc.set_loading(false);
    // The counts are read after the loading flag is down again, so they also show that the skipped
    // edit is not caught up later.
    EXPECT_EQ(sketch.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(doc.regenerations(), before);
    EXPECT_FALSE(doc.is_modified());
}

TEST_F(ProjectDocumentTest, OnlyTheTagsThisSessionMadeAreTakenBack)
{
    // A tag the opened project brought stays although nothing uses it.
    Project project = Project::blank();
    project.variables.push_back(Variable{QStringLiteral("M_Del_Archivo")});
    // Replacing and then reloading makes M_Del_Archivo part of the opened project, not a tag the
    // synchroniser made.
    doc.replace(project, QString());
    doc.reload();

    set_st(QStringLiteral("M_Temporal := TRUE;"));
    doc.logic_changed();
    ASSERT_TRUE(has_tag(doc.project(), QStringLiteral("M_Temporal")));

    set_st(QStringLiteral("// nada"));
    const TagSyncOutcome sync = doc.synchronize_tags(true);
    EXPECT_EQ(sync.removed, QStringList{QStringLiteral("M_Temporal")});
    EXPECT_FALSE(has_tag(doc.project(), QStringLiteral("M_Temporal")));
    EXPECT_TRUE(has_tag(doc.project(), QStringLiteral("M_Del_Archivo")));

    // After a reload the tags made before are the project's own: not taken back.
    set_st(QStringLiteral("M_Otra := TRUE;"));
    doc.logic_changed();
    // This reload is the dividing line: M_Otra was made by the synchroniser just before it, yet it
    // is kept below although its last use is gone.
    doc.reload();
    set_st(QStringLiteral("// nada"));
    EXPECT_TRUE(doc.synchronize_tags(true).removed.isEmpty());
    EXPECT_TRUE(has_tag(doc.project(), QStringLiteral("M_Otra")));
}

TEST_F(ProjectDocumentTest, AReloadThatHadToCreateTagsLeavesTheProjectModified)
{
    Project project = Project::blank();
    project.name = QStringLiteral("Planta");
    project.st_blocks.push_back(STBlock{QStringLiteral("FC_Calc"), QStringLiteral("M_X := 1;")});
    QSignalSpy path(&doc, &ProjectDocument::pathChanged);
    QSignalSpy replaced(&doc, &ProjectDocument::projectReplaced);
    // The loading flag is down again once `reload` returns, so it has to be sampled inside the
    // signal.
    bool loading_seen = false;
    QObject::connect(&doc, &ProjectDocument::projectReplaced, &doc,
                     [&] { loading_seen = doc.is_loading(); });

    doc.replace(project, QStringLiteral("/tmp/planta/linea.kivoplc"));
    EXPECT_EQ(doc.display_name(), QStringLiteral("linea.kivoplc"));
    EXPECT_EQ(path.count(), 1);
    // The block assigns M_X but the project declares no such variable, so the reload has to create
    // it, and that is what leaves the project modified.
    const TagSyncOutcome sync = doc.reload();
    EXPECT_EQ(sync.created, QStringList{QStringLiteral("M_X")});
    EXPECT_EQ(replaced.count(), 1);
    EXPECT_TRUE(loading_seen);
    EXPECT_FALSE(doc.is_loading());
    EXPECT_TRUE(doc.is_modified());

    doc.set_path(QString());
    // With a path the name shown is its last part, linea.kivoplc; without one it falls back to the
    // project's own name.
    EXPECT_EQ(doc.display_name(), QStringLiteral("Planta"));
    EXPECT_EQ(doc.current_routine(), QStringLiteral("OB1"));
    EXPECT_EQ(doc.current_rungs(), &doc.project().ladder);
    doc.set_current_routine(QStringLiteral("FC_Gone"));
    // A routine name the project does not have gives a null pointer, not an empty list, so callers
    // must check before using it.
    EXPECT_EQ(doc.current_rungs(), nullptr);
}

} // namespace
} // namespace kivo

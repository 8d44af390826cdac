// The file commands on a document of their own, without the window: what they ask of the
// rest of the studio comes only through their links.

#include "tests/app/window_fixture.h"

#include "app/document/online_session.h"
#include "app/document/project_document.h"
#include "app/files/file_commands.h"
#include "app/studio_actions.h"
#include "app/studio_bus.h"

#include <QAction>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

// Holds everything `FileCommands` works with and stands in for the rest of the studio through four
// links: one to prepare the project for writing, one that tells whether a build runs, one for the
// port and one to request the board's program.
class FileCommandsAlone : public ::testing::Test
{
protected:
    // Members are initialised in the order they are declared, not in the order written here, so
    // `script` has to stay above `prompts`, and what goes into the context above `files`. The
    // counters, `building` and `port` are declared after `files`: the links may read them once the
    // fixture is complete, but not while `files` is being constructed.
    FileCommandsAlone()
        : actions(&owner, QStringLiteral(KIVO_SOURCE_DIR)), prompts(script.make()),
          files(StudioContext{document, session, actions, bus, &prompts,
                              QStringLiteral(KIVO_SOURCE_DIR)},
                {[this] {
                     ++prepared;
                     // What an open editor holds goes into the project before it is written.
                     document.project().cpp_globals = QStringLiteral("// from the editor");
                 },
                 [this] { return building; }, [this] { return port; },
                 [this] { ++requested; }},
                &owner)
    {
    }

    // Declared first, so it is destroyed last and outlives the members that were given its
    // address.
    QWidget owner;
    ProjectDocument document;
    OnlineSession session;
    StudioActions actions;
    StudioBus bus;
    ScriptedPrompts script;
    UiPrompts prompts;
    FileCommands files;
    int prepared = 0;
    int requested = 0;
    bool building = false;
    QString port;
    QTemporaryDir dir;
};

TEST_F(FileCommandsAlone, SaveTakesTheEditorsTextFirstAndOpenBringsItBack)
{
    ASSERT_TRUE(dir.isValid());
    files.reload();
    document.project().name = QStringLiteral("Solo");
    document.set_modified(true);
    const QString path = dir.filePath(QStringLiteral("solo"));
    script.files.push_back(path);
    QSignalSpy status(&bus, &StudioBus::statusMessage);

    // The menu entry, as the window's menu runs it.
    actions.action(QStringLiteral("file.save"))->trigger();
    // The menu action reached the save, and the save asked once for the open editors' text.
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(document.path(), path + FileCommands::PROJECT_EXTENSION);
    EXPECT_FALSE(document.is_modified());
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.at(0).at(0).toString(),
              QStringLiteral("Guardado: ") + path + FileCommands::PROJECT_EXTENSION);

    // The save left the project unmodified, so no question comes up. The new project empties the
    // globals, and the text found after loading must therefore come from the file.
    files.new_project();
    EXPECT_EQ(document.project().cpp_globals, QString());
    EXPECT_TRUE(document.path().isEmpty());
    ASSERT_TRUE(files.load_project_path(path + FileCommands::PROJECT_EXTENSION));
    EXPECT_EQ(document.project().name, QStringLiteral("Solo"));
    // The test did not set this text itself: the prepare link did. Finding it in the file shows
    // that the link ran before the writing, not after.
    EXPECT_EQ(document.project().cpp_globals, QStringLiteral("// from the editor"));
}

TEST_F(FileCommandsAlone, RecoveryAsksTheBoardOnlyWithAPortAndNoBuildRunning)
{
    struct Case
    {
        bool building;
        const char* port;
        bool confirmed;
        int requests;
        const char* warning; // empty: none
    };
    // The first two rows would be confirmed if asked, so it is the running build or the missing
    // port that stops them. The last two differ in the answer alone.
    const Case cases[] = {
        {true, "/dev/ttyACM0", true, 0, "Espera a que termine la compilación/carga actual."},
        {false, "", true, 0, "Selecciona el puerto COM del Arduino."},
        {false, "/dev/ttyACM0", false, 0, ""},
        {false, "/dev/ttyACM0", true, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + (c.building ? " building" : ""));
        building = c.building;
        port = QString::fromLatin1(c.port);
        // The fixture lasts for the whole loop, so the count, the recorded prompts and the answers
        // are set anew for each row.
        requested = 0;
        script.asked.clear();
        script.answers = {c.confirmed};
        actions.action(QStringLiteral("plc.download"))->trigger();
        EXPECT_EQ(requested, c.requests);
        const QString warning = QString::fromUtf8(c.warning);
        EXPECT_EQ(script.count(QStringLiteral("warning")), warning.isEmpty() ? 0 : 1);
        // The count above reports a missing warning without stopping the test, and `front()` on an
        // empty list would be undefined.
        if (!warning.isEmpty() && !script.asked.empty()) {
            EXPECT_EQ(script.asked.front().text, warning);
        }
        // A row refused before the confirmation leaves its answer unused.
        script.answers.clear();
    }
}

} // namespace
} // namespace kivo::test

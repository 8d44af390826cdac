// Every command that replaces or closes the open project asks "Guardar / Descartar /
// Cancelar" when it holds unsaved changes: Save writes the file first, Discard goes on, Cancel
// leaves the project, its file and the window as they were.

#include "core/model/json.h"
#include "tests/app/window_fixture.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>

#include <functional>

namespace kivo::test {
namespace {

// Searches submenus too, since findChildren is recursive, and returns the first action whose text
// matches exactly, or nullptr when there is none.
QAction* menu_action(MainWindow& w, const QString& text)
{
    for (QMenu* menu : w.menuBar()->findChildren<QMenu*>())
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
    return nullptr;
}

// One row of the table below: how to start a command, which question it must raise and whether a
// file has to be ready for its dialog.
struct Command
{
    const char* name;
    // Not unique: both LDmicro imports ask under "Importar LDmicro", so name tells the rows apart
    // in failure messages.
    QString title; // of the question
    // Runs the command as the user does; `replacement` is the file a dialog gives.
    std::function<void(WindowTest&, MainWindow&)> run;
    bool needs_file; // the command's own dialog comes after the question
};

class UnsavedChangesTest : public WindowTest
{
protected:
    // The tests send key shortcuts, which Qt matches against the active window, so waiting until
    // the window is merely visible would not be enough.
    void SetUp() override
    {
        WindowTest::SetUp();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // A project saved as "planta.kivoplc", then changed in the window.
    void open_changed_project()
    {
        // The file is written with empty globals and the edit is made only in the window, so the
        // globals on disk later tell whether a save took place.
        Project saved = Project::blank();
        saved.name = QStringLiteral("Planta");
        saved.save(path(QStringLiteral("planta.kivoplc")));
        ASSERT_TRUE(window->files().load_project_path(path(QStringLiteral("planta.kivoplc"))));
        editor_of(*window, "cppGlobals")->setPlainText(QStringLiteral("int cambio_sin_guardar = 1;"));
        ASSERT_TRUE(window->document().is_modified());
    }

    // Reads the file again on each call, so it shows what is on disk and not what the window
    // holds.
    QString saved_globals() const
    {
        return Project::load(dir.filePath(QStringLiteral("planta.kivoplc"))).cpp_globals;
    }
};

// Has to stay equal to the text typed in open_changed_project, or the comparisons below lose their
// meaning.
const QString CHANGED = QStringLiteral("int cambio_sin_guardar = 1;");

// Six commands times three answers give 18 runs in one window, so each run must rebuild its
// starting state.
TEST_F(UnsavedChangesTest, EveryReplacingCommandAsksAndHonoursTheAnswer)
{
    Project other = Project::blank();
    other.name = QStringLiteral("Otro");
    other.save(path(QStringLiteral("otro.kivoplc")));
    const QString ld = QStringLiteral(TEST_DATA_DIR "/importers/bomba.ld");
    Project recovered = Project::blank();
    recovered.name = QStringLiteral("Recuperado");
    // The recovery command takes the project as JSON bytes, not as a file, so it needs no dialog.
    const QByteArray recovered_json = write_json_compact(recovered.to_dict());

    const Command commands[] = {
        {"Ctrl+N", QStringLiteral("Nuevo"),
         [](WindowTest&, MainWindow& w) { QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier); },
         false},
        {"Ctrl+O", QStringLiteral("Abrir proyecto"),
         [](WindowTest&, MainWindow& w) { QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier); },
         true},
        {"Importar LDmicro…", QStringLiteral("Importar LDmicro"),
         [](WindowTest&, MainWindow& w) {
             menu_action(w, QStringLiteral("Importar LDmicro…"))->trigger();
         },
         true},
        {"Importar LDmicro (conversión completa)…", QStringLiteral("Importar LDmicro"),
         [](WindowTest&, MainWindow& w) {
             menu_action(w, QStringLiteral("Importar LDmicro (conversión completa)…"))->trigger();
         },
         true},
        {"recovery", QStringLiteral("Proyecto recuperado"),
         [&recovered_json](WindowTest&, MainWindow& w) {
             w.files().recovered_project_received(recovered_json, QStringLiteral("Recuperado"));
         },
         false},
        {"Salir", QStringLiteral("Salir"),
         [](WindowTest&, MainWindow& w) { action_of(w, QStringLiteral("file.exit"))->trigger(); }, false},
    };
    // Checked up front because the lambdas above call trigger() on the result without testing it
    // for null. The names hold non-ASCII characters, hence fromUtf8.
    for (const char* entry : {"Importar LDmicro…", "Importar LDmicro (conversión completa)…"})
        ASSERT_NE(menu_action(*window, QString::fromUtf8(entry)), nullptr) << entry;
    for (const Command& c : commands) {
        for (const UnsavedChoice answer :
             {UnsavedChoice::Cancel, UnsavedChoice::Discard, UnsavedChoice::Save}) {
            const char* answer_name = answer == UnsavedChoice::Cancel    ? "Cancelar"
                                      : answer == UnsavedChoice::Discard ? "Descartar"
                                                                         : "Guardar";
            SCOPED_TRACE(std::string(c.name) + " / " + answer_name);
            // "Salir" hides the window when the answer is Discard or Save, so the next run has to
            // show it again.
            window->show();
            // Writes planta.kivoplc afresh, which wipes the globals that an earlier Save run left
            // in it.
            open_changed_project();
            // Cleared after the set-up, so the counts below cover the command alone.
            script.asked.clear();
            script.choices = {answer};
            script.files.clear();
            // The title is enough to pick the file: "Abrir proyecto" gets otro.kivoplc and both
            // imports get bomba.ld. For the other commands the list stays empty.
            if (c.needs_file)
                script.files.push_back(c.title == QStringLiteral("Abrir proyecto")
                                           ? path(QStringLiteral("otro.kivoplc"))
                                           : ld);
            c.run(*this, *window);

            ASSERT_EQ(script.count(QStringLiteral("unsaved"), c.title), 1);
            // Being first in the list proves that the question came before any file dialog of the
            // command.
            EXPECT_EQ(script.asked.front().kind, QStringLiteral("unsaved"));
            EXPECT_EQ(script.asked.front().text,
                      QStringLiteral("Hay cambios sin guardar en «planta.kivoplc».\n¿Guardarlos "
                                     "antes de continuar?"));
            if (answer == UnsavedChoice::Cancel) {
                EXPECT_EQ(window->document().project().cpp_globals, CHANGED);
                EXPECT_EQ(window->document().path(), path(QStringLiteral("planta.kivoplc")));
                EXPECT_TRUE(window->document().is_modified());
                EXPECT_TRUE(window->isVisible());
                // Nothing else was asked: no file dialog behind the cancelled question.
                EXPECT_EQ(script.asked.size(), 1u);
                EXPECT_TRUE(saved_globals().isEmpty());
                continue;
            }
            // Save leaves the changed text in planta.kivoplc, while Discard leaves the empty
            // globals written at the start of the run.
            EXPECT_EQ(saved_globals(), answer == UnsavedChoice::Save ? CHANGED : QString());
            // Leaving replaces no project, so the closed window is the evidence here; the other
            // commands must have put another project, with another path, in its place.
            if (c.title == QStringLiteral("Salir")) {
                EXPECT_FALSE(window->isVisible());
            } else {
                EXPECT_NE(window->document().project().cpp_globals, CHANGED);
                EXPECT_NE(window->document().path(), path(QStringLiteral("planta.kivoplc")));
            }
        }
    }
}

// Choosing Save is not enough to go on: the new project has no file yet, so saving opens a dialog,
// and cancelling that must stop Ctrl+N as well.
TEST_F(UnsavedChangesTest, SavingANewProjectWhoseDialogIsCancelledReplacesNothing)
{
    editor_of(*window, "cppGlobals")->setPlainText(CHANGED);
    script.choices = {UnsavedChoice::Save}; // and the save dialog is cancelled
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(script.count(QStringLiteral("save"), QStringLiteral("Guardar proyecto")), 1);
    EXPECT_EQ(window->document().project().cpp_globals, CHANGED);
    EXPECT_TRUE(window->document().is_modified());
    // Without a file the question names the project itself, where the test above sees the file
    // name planta.kivoplc.
    EXPECT_EQ(script.asked.front().text,
              QStringLiteral("Hay cambios sin guardar en «Nuevo_Proyecto_PLC».\n¿Guardarlos "
                             "antes de continuar?"));
}

TEST_F(UnsavedChangesTest, AnUnchangedProjectIsReplacedWithoutAQuestion)
{
    // The start-up refresh has run: what it found is not the user's work.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return output_of(*window)->toPlainText().contains(QStringLiteral("Hardware: ")); },
        10000));
    // Board detection can still be running after the hardware line appears, so the checks wait for
    // it to finish before looking at the modified state.
    wait_for_board_detection();
    EXPECT_FALSE(window->document().is_modified());
    // The title is checked beside the flag because it is what the user sees: no leading asterisk
    // while nothing is unsaved.
    EXPECT_FALSE(window->windowTitle().startsWith(QLatin1Char('*')));
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_FALSE(window->document().is_modified());
    EXPECT_FALSE(window->windowTitle().startsWith(QLatin1Char('*')));
    // Counted without a title, so an unsaved-changes question from any command would fail the
    // test.
    EXPECT_EQ(script.count(QStringLiteral("unsaved")), 0);
}

} // namespace
} // namespace kivo::test

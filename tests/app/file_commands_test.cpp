#include "window_fixture.h"

#include "app/studio_app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QTreeWidget>

#include <atomic>

namespace kivo::test {
namespace {

const QString SUFFIX = QStringLiteral(" — KIVO PLC Arduino Studio 0.5.5.6-INNO-ICONS-FIX");

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST_F(WindowTest, StartsCleanOnTheBlankProjectWithItsNameInTheTitle)
{
    EXPECT_EQ(window->document().project(), Project::blank());
    EXPECT_FALSE(window->document().is_modified());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Nuevo_Proyecto_PLC") + SUFFIX);
    window->document().set_modified(true);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("*Nuevo_Proyecto_PLC") + SUFFIX);
}

TEST_F(WindowTest, SaveAppendsTheExtensionUnlessPresentInAnyCase)
{
    struct Case
    {
        QString typed;
        QString written;
    };
    const Case cases[] = {
        {QStringLiteral("planta"), QStringLiteral("planta.kivoplc")},
        {QStringLiteral("Planta.KivoPLC"), QStringLiteral("Planta.KivoPLC")},
        {QStringLiteral("copia.json"), QStringLiteral("copia.json.kivoplc")},
    };
    for (const Case& c : cases) {
        window->document().set_path(QString());
        window->document().set_modified(true);
        script.files.push_back(path(c.typed));
        window->files().save_project();
        EXPECT_EQ(window->document().path(), path(c.written)) << c.typed.toStdString();
        EXPECT_TRUE(QFileInfo(path(c.written)).isFile()) << c.typed.toStdString();
        EXPECT_FALSE(window->document().is_modified());
        EXPECT_EQ(window->windowTitle(), c.written + SUFFIX);
        EXPECT_EQ(Project::load(path(c.written)), window->document().project());
        EXPECT_EQ(status_label_of(*window, "statusMessage")->text(), QStringLiteral("Guardado: ") + path(c.written));
    }
    // The dialog proposed the project's name with the extension.
    ASSERT_GE(script.count(QStringLiteral("save"), QStringLiteral("Guardar proyecto")), 1);
    EXPECT_EQ(script.asked.front().text,
              QStringLiteral("Nuevo_Proyecto_PLC.kivoplc|KIVO PLC (*.kivoplc)"));
}

TEST_F(WindowTest, SaveWithTheDialogCancelledWritesNothing)
{
    window->document().set_modified(true);
    window->files().save_project();
    EXPECT_TRUE(window->document().path().isEmpty());
    EXPECT_TRUE(window->document().is_modified());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(WindowTest, AFailedWriteKeepsTheProjectChangedAndItsFile)
{
    script.files.push_back(path(QStringLiteral("planta")));
    window->files().save_project();
    const QString first = path(QStringLiteral("planta.kivoplc"));
    ASSERT_EQ(window->document().path(), first);

    window->document().set_modified(true);
    script.files.push_back(path(QStringLiteral("no/such/folder/copia")));
    window->files().save_as_project();
    EXPECT_EQ(script.count(QStringLiteral("critical"), QStringLiteral("Guardar proyecto")), 1);
    // The box and the log name the file that could not be written, not the project's file.
    const QString failed = path(QStringLiteral("no/such/folder/copia.kivoplc"));
    EXPECT_TRUE(script.asked.back().text.startsWith(
        QStringLiteral("No se pudo guardar:\n%1\n\n").arg(failed)))
        << script.asked.back().text.toStdString();
    EXPECT_EQ(console_lines()
                  .filter(QStringLiteral("[REVISAR] No se pudo guardar %1: ").arg(failed))
                  .size(),
              1);
    EXPECT_TRUE(window->document().is_modified());
    EXPECT_EQ(window->document().path(), first);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("*planta.kivoplc") + SUFFIX);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("no"))));
}

TEST_F(WindowTest, SaveAsCancelledKeepsTheFileForTheNextSave)
{
    script.files.push_back(path(QStringLiteral("planta")));
    window->files().save_project();
    const QString first = path(QStringLiteral("planta.kivoplc"));
    ASSERT_EQ(window->document().path(), first);

    window->files().save_as_project(); // dialog cancelled
    EXPECT_EQ(window->document().path(), first);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("planta.kivoplc") + SUFFIX);

    window->document().project().scan_ms = 55;
    window->document().set_modified(true);
    window->files().save_project(); // no dialog: writes to the remembered file
    EXPECT_EQ(script.count(QStringLiteral("save")), 2);
    EXPECT_EQ(Project::load(first).scan_ms, 55);
    EXPECT_FALSE(window->document().is_modified());

    script.files.push_back(path(QStringLiteral("otra")));
    window->files().save_as_project();
    EXPECT_EQ(window->document().path(), path(QStringLiteral("otra.kivoplc")));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("otra.kivoplc"))));
}

TEST_F(WindowTest, OpenLoadsTheChosenFileAndShowsItsFileName)
{
    const QString file = path(QStringLiteral("demo.kivoplc"));
    Project::demo().save(file);
    window->document().set_modified(false); // an unchanged project is replaced without a question
    script.files.push_back(file);
    window->files().open_project();
    EXPECT_EQ(script.count(QStringLiteral("unsaved")), 0);
    EXPECT_EQ(script.asked.front().title, QStringLiteral("Abrir proyecto"));
    EXPECT_EQ(script.asked.front().text,
              QStringLiteral("|KIVO PLC (*.kivoplc);;JSON (*.json);;Todos (*.*)"));
    EXPECT_EQ(window->document().path(), file);
    EXPECT_EQ(window->document().project().name, Project::demo().name);
    EXPECT_FALSE(window->document().is_modified());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("demo.kivoplc") + SUFFIX);
    EXPECT_EQ(tree_of(*window)->topLevelItem(0)->text(0), QStringLiteral("KIVO_Arduino_PLC"));
}

TEST_F(WindowTest, AFileThatFailsToLoadLeavesTheOpenProject)
{
    const QString good = path(QStringLiteral("good.kivoplc"));
    Project::relay_demo().save(good);
    ASSERT_TRUE(window->files().load_project_path(good));
    window->document().project().scan_ms = 77;
    window->document().set_modified(true);
    const Project before = window->document().project();

    const QString bad = path(QStringLiteral("bad.kivoplc"));
    write_file(bad, "{ \"name\": ");
    EXPECT_FALSE(window->files().load_project_path(bad));
    ASSERT_EQ(script.count(QStringLiteral("critical"), QStringLiteral("Abrir proyecto")), 1);
    EXPECT_TRUE(
        script.asked.back().text.startsWith(QStringLiteral("No se pudo abrir:\n%1\n\n").arg(bad)));
    EXPECT_GT(script.asked.back().text.size(),
              QStringLiteral("No se pudo abrir:\n\n\n").size() + bad.size());
    EXPECT_EQ(window->document().project(), before);
    EXPECT_EQ(window->document().path(), good);
    EXPECT_TRUE(window->document().is_modified());

    EXPECT_FALSE(window->files().load_project_path(path(QStringLiteral("missing.kivoplc"))));
    EXPECT_EQ(script.count(QStringLiteral("critical"), QStringLiteral("Abrir proyecto")), 2);
    EXPECT_EQ(window->document().project(), before);
}

TEST_F(WindowTest, NewProjectAsksOnlyWithUnsavedChanges)
{
    window->document().project().name = QStringLiteral("Cambiado");
    window->document().set_modified(true);
    window->files().new_project(); // answered Cancel
    EXPECT_EQ(script.count(QStringLiteral("unsaved"), QStringLiteral("Nuevo")), 1);
    EXPECT_EQ(script.asked.back().text,
              QStringLiteral("Hay cambios sin guardar en «Cambiado».\n¿Guardarlos antes de "
                             "continuar?"));
    EXPECT_EQ(window->document().project().name, QStringLiteral("Cambiado"));

    script.choices.push_back(UnsavedChoice::Discard);
    window->files().new_project();
    EXPECT_EQ(window->document().project(), Project::blank());
    EXPECT_FALSE(window->document().is_modified());

    window->files().new_project(); // clean: no question
    EXPECT_EQ(script.count(QStringLiteral("unsaved")), 2);
}

TEST_F(WindowTest, CloseIsRefusedWithUnsavedChangesUnlessConfirmed)
{
    window->show();
    window->document().set_modified(true);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(script.count(QStringLiteral("unsaved"), QStringLiteral("Salir")), 1);
    EXPECT_EQ(script.asked.back().text,
              QStringLiteral("Hay cambios sin guardar en «Nuevo_Proyecto_PLC».\n¿Guardarlos "
                             "antes de continuar?"));

    // A job that runs until it is let go.
    std::atomic_bool release{false};
    ASSERT_TRUE(jobs_of(*window).run_async(QStringLiteral("Prueba"),
                                           [&release](const ArduinoCLI::LineCallback&) {
                                               while (!release)
                                                   QThread::msleep(5);
                                               return ToolResult{0, QString()};
                                           }));
    ASSERT_TRUE(window->busy());
    EXPECT_FALSE(window->close());
    EXPECT_EQ(script.count(QStringLiteral("warning"), QStringLiteral("Proceso activo")), 1);
    EXPECT_EQ(script.count(QStringLiteral("unsaved"), QStringLiteral("Salir")), 1);
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->busy(); }, 10000));

    // "Salir" goes through the same steps.
    action_of(*window, QStringLiteral("file.exit"))->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(script.count(QStringLiteral("unsaved"), QStringLiteral("Salir")), 2);

    script.choices.push_back(UnsavedChoice::Discard);
    EXPECT_TRUE(window->close());
}

TEST_F(WindowTest, RelayDemoIsLoadedAsAChangedProjectWithoutFile)
{
    window->document().set_path(path(QStringLiteral("x.kivoplc")));
    window->files().load_relay_demo();
    EXPECT_TRUE(window->document().path().isEmpty());
    EXPECT_TRUE(window->document().is_modified());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("*KIVO_4_Reles_Power") + SUFFIX);
}

TEST(StartupProject, FirstExistingProjectFileInAnyCaseIsTaken)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("carpeta.kivoplc"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString upper = dir.filePath(QStringLiteral("PLANTA.KIVOPLC"));
    const QString second = dir.filePath(QStringLiteral("otra.kivoplc"));
    const QString json = dir.filePath(QStringLiteral("x.json"));
    for (const QString& f : {upper, second, json})
        write_file(f, "{}");

    struct Case
    {
        QStringList args;
        QString expected;
    };
    const QString prog = QStringLiteral("kivo-plc-studio");
    const Case cases[] = {
        {{prog}, QString()},
        {{upper}, QString()}, // the program name itself is not examined
        {{prog, json, dir.filePath(QStringLiteral("missing.kivoplc")), folder, upper, second},
         upper},
        {{prog, second, upper}, second},
        {{prog, folder}, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_startup_project(c.args), c.expected) << c.args.join(' ').toStdString();
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

// The offscreen platform's screen (800 x 600) is smaller than the window.
TEST_F(WindowTest, WindowIsPlacedWithinItsScreen)
{
    const QRect area = window->screen()->availableGeometry();
    ASSERT_LT(area.width(), window->width());
    place_on_screen(*window);
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
    EXPECT_LE(window->minimumWidth(), area.width());
    EXPECT_LE(window->minimumHeight(), area.height());

    MainWindow fits(QStringLiteral(KIVO_SOURCE_DIR));
    fits.setMinimumSize(0, 0);
    fits.resize(area.width() / 2, area.height() / 2);
    fits.move(area.topLeft());
    place_on_screen(fits);
    EXPECT_FALSE(fits.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(fits.geometry().center(), area.center());
}

} // namespace
} // namespace kivo::test

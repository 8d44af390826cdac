// "Archivo → Exportar PDF…" in the window: the open program is written where the user chose,
// with the console line; cancelling the file dialog writes nothing; neither is an edit.

#include "window_fixture.h"

#include <QFile>

namespace kivo::test {
namespace {

class PrintCommandsTest : public WindowTest
{
protected:
    void trigger(const char* id) { action_of(*window, QString::fromLatin1(id))->trigger(); }
};

TEST_F(PrintCommandsTest, ExportPdfWritesTheProgramWhereChosenAndCancelWritesNothing)
{
    window->document().replace(Project::relay_demo(), QString());
    window->files().reload();
    window->document().set_modified(false);

    trigger("file.export_pdf"); // the dialog cancelled
    EXPECT_EQ(script.count(QStringLiteral("save"), QStringLiteral("Exportar PDF")), 1);
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.pdf")}).isEmpty());

    script.files.push_back(path(QStringLiteral("planta"))); // ".pdf" is added
    trigger("file.export_pdf");
    const QString file = path(QStringLiteral("planta.pdf"));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << file.toStdString();
    EXPECT_TRUE(written.read(5) == "%PDF-");
    EXPECT_TRUE(console_lines().contains(QStringLiteral("PDF exportado: ") + file));
    EXPECT_FALSE(window->document().is_modified());
    EXPECT_EQ(script.count(QStringLiteral("unsaved")), 0);
}

} // namespace
} // namespace kivo::test

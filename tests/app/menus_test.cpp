#include "window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolBar>

namespace kivo::test {
namespace {

// A window on an installation folder of the test's own, so that resources can be left out.
class BareRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        window = std::make_unique<MainWindow>(root.path());
        window->prompts = script.make();
    }

    void put(const QString& relative, const QByteArray& bytes)
    {
        const QString file = QDir(root.path()).filePath(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Runs `open`, which shows a modal dialog, hands that dialog to `inspect` and closes it.
    void with_modal(const std::function<void()>& open, const std::function<void(QDialog*)>& inspect)
    {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen = true;
            inspect(dialog);
            dialog->accept();
        });
        open();
        EXPECT_TRUE(seen);
    }

    QTemporaryDir root;
    ScriptedPrompts script;
    std::unique_ptr<MainWindow> window;
};

TEST_F(BareRootTest, OneKeyPressRunsTheCommandOnceWhereMenuAndToolbarShareTheKey)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // F1: menu entry and toolbar button; without a manual each run warns once.
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_EQ(script.count(QStringLiteral("warning"), QStringLiteral("Ayuda")), 1);

    // Ctrl+N with unsaved changes: one question per press.
    window->dirty = true;
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(script.count(QStringLiteral("question"), QStringLiteral("Nuevo")), 1);

    // The toolbar button itself still runs its command.
    QAction* toolbar_help = nullptr;
    for (QAction* a : window->findChild<QToolBar*>(QStringLiteral("tbPrograma"))->actions())
        if (a->text() == QStringLiteral("Ayuda"))
            toolbar_help = a;
    ASSERT_NE(toolbar_help, nullptr);
    EXPECT_EQ(toolbar_help->shortcut(), QKeySequence(QStringLiteral("F1")));
    toolbar_help->trigger();
    EXPECT_EQ(script.count(QStringLiteral("warning"), QStringLiteral("Ayuda")), 2);
}

TEST_F(BareRootTest, EveryActionIsBuiltAndMissingIconsLeaveItEmpty)
{
    QStringList menus;
    for (QAction* a : window->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&Archivo", "&Editar", "&Programa", "&PLC / Arduino",
                                  "&Herramientas", "&Ver", "A&yuda"}));
    QStringList bars;
    for (QToolBar* bar : window->findChildren<QToolBar*>()) {
        bars << bar->objectName();
        EXPECT_FALSE(bar->isMovable());
        EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    }
    EXPECT_EQ(bars, (QStringList{"tbArchivo", "tbPLC", "tbPrograma", "tbLadder"}));
    EXPECT_TRUE(window->action_compile->icon().isNull());
    EXPECT_EQ(window->action_compile->statusTip(), QStringLiteral("Compilar"));
    EXPECT_EQ(window->action_download->shortcut(), QKeySequence(QStringLiteral("Ctrl+U")));
}

TEST_F(BareRootTest, MissingManualAndLicenceWarnWithTheirPaths)
{
    window->open_help_html();
    window->show_license_terms();
    ASSERT_EQ(script.asked.size(), 2u);
    EXPECT_EQ(script.asked[0].text,
              QStringLiteral("No se encontró el archivo de ayuda:\n") +
                  QDir(root.path())
                      .absoluteFilePath(
                          QStringLiteral("resources/help/KIVO_PLC_Arduino_Studio_Ayuda.html")));
    EXPECT_EQ(script.asked[1].title, QStringLiteral("Licencia"));
    EXPECT_TRUE(script.asked[1].text.startsWith(
        QStringLiteral("No se encontró el archivo de licencia:\n")));
}

TEST_F(BareRootTest, LicenceWithBytesThatAreNotUtf8StillOpens)
{
    put(QStringLiteral("resources/legal/LICENSE_FREEWARE_EDUCATIONAL_ES.txt"),
        QByteArray("Licencia \xff\xfe texto — fin\n"));
    with_modal([&] { window->show_license_terms(); },
               [](QDialog* dialog) {
                   EXPECT_EQ(
                       dialog->windowTitle(),
                       QStringLiteral("Licencia y términos de uso — KIVO PLC Arduino Studio"));
                   auto* view = dialog->findChild<QPlainTextEdit*>();
                   ASSERT_NE(view, nullptr);
                   EXPECT_TRUE(view->isReadOnly());
                   const QString text = view->toPlainText();
                   EXPECT_TRUE(text.startsWith(QStringLiteral("Licencia ")));
                   EXPECT_TRUE(text.contains(QChar(0xFFFD)));
                   EXPECT_TRUE(text.contains(QStringLiteral("texto — fin")));
               });
    EXPECT_TRUE(script.asked.empty());
}

TEST_F(BareRootTest, AboutNamesVersionAndLicence)
{
    with_modal(
        [&] { window->show_about(); },
        [](QDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Acerca de KIVO PLC Arduino Studio"));
            QString all;
            for (QLabel* label : dialog->findChildren<QLabel*>())
                all += label->text();
            EXPECT_TRUE(
                all.contains(QStringLiteral("KIVO PLC Arduino Studio 0.5.5.6-INNO-ICONS-FIX")));
            EXPECT_TRUE(all.contains(QStringLiteral("GPL-3.0-or-later")));
            EXPECT_TRUE(all.contains(
                QStringLiteral(" presione F1 para abrir el manual de usuario integrado.")));
        });
}

} // namespace
} // namespace kivo::test

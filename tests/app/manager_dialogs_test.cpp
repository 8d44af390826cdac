// The library and core managers driven by mouse and keyboard against the arduino-cli
// stand-in, which answers from what is installed here (a sketchbook in a temporary HOME).

#include "tests/app/window_fixture.h"

#include "app/hardware/core_dialog.h"
#include "app/hardware/library_dialog.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace kivo::test {
namespace {

class ManagerTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        old_home_ = qgetenv("HOME");
        QDir(dir.path()).mkpath(QStringLiteral("home/Arduino/libraries/KivoGauge"));
        QFile props(path(QStringLiteral("home/Arduino/libraries/KivoGauge/library.properties")));
        ASSERT_TRUE(props.open(QIODevice::WriteOnly));
        props.write("name=KivoGauge\nversion=1.2.0\nsentence=Test gauge\narchitectures=*\n");
        props.close();
        qputenv("HOME", path(QStringLiteral("home")).toLocal8Bit());
        tools_.emplace(dir);
    }
    void TearDown() override
    {
        tools_.reset();
        qputenv("HOME", old_home_);
    }
    void install_stand_in() { ASSERT_TRUE(tools_->install_stand_in()); }
    QString tool_path() const { return tools_->tool_path(); }
    static QStringList entries(const QListWidget* list)
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    static void type(QLineEdit* field, const QString& text)
    {
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    }

private:
    QByteArray old_home_;
    std::optional<ToolFolder> tools_;
};

TEST_F(ManagerTest, WithoutTheToolTheManagersDoNotOpen)
{
    action_of(*window, QStringLiteral("tools.libraries"))->trigger();
    action_of(*window, QStringLiteral("tools.cores"))->trigger();
    EXPECT_EQ(script.count(QStringLiteral("warning"), QStringLiteral("Arduino CLI")), 2);
    for (const Asked& a : script.asked)
        EXPECT_EQ(a.text, QStringLiteral("Arduino CLI no encontrado. Ejecuta INSTALL.bat."));
}

struct LibraryStep
{
    const char* what;
    QString typed;
    const char* button; // "search", "list", "install"
    bool select_first;
    QStringList list; // the list afterwards
    QString box;      // the information box's text, empty for none
};

const LibraryStep LIBRARY_STEPS[] = {
    {"an empty search does nothing", QStringLiteral("  "), "search", false, {}, {}},
    {"a search lists the names of its Name: lines",
     QStringLiteral("Kivo"),
     "search",
     false,
     {QStringLiteral("\"KivoGauge\"")},
     {}},
    {"the selected entry is installed",
     QString(),
     "install",
     true,
     {QStringLiteral("\"KivoGauge\"")},
     QStringLiteral("Instalada correctamente.")},
    {"the installed libraries after the header",
     QString(),
     "list",
     false,
     {QStringLiteral("KivoGauge")},
     {}},
    {"without a selection the typed name is installed",
     QStringLiteral("NoSuchLibrary"),
     "install",
     false,
     {QStringLiteral("KivoGauge")},
     QStringLiteral("Falló la instalación; revisa el log.")},
};

TEST_F(ManagerTest, LibraryDialogSearchesListsAndInstalls)
{
    install_stand_in();
    LibraryDialog dialog(window->cli);
    dialog.prompts = script.make();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (const LibraryStep& s : LIBRARY_STEPS) {
        SCOPED_TRACE(s.what);
        script.asked.clear();
        if (!s.typed.isNull())
            type(child_named<QLineEdit>(&dialog, "managerQuery"), s.typed);
        if (s.select_first)
            child_named<QListWidget>(&dialog, "managerList")->setCurrentRow(0);
        else
            child_named<QListWidget>(&dialog, "managerList")->clearSelection();
        const std::string button = s.button;
        QPushButton* b = button == "search" ? child_named<QPushButton>(&dialog, "managerSearch")
                         : button == "list" ? child_named<QPushButton>(&dialog, "managerInstalled")
                                            : child_named<QPushButton>(&dialog, "primary");
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(entries(child_named<QListWidget>(&dialog, "managerList")), s.list);
        if (s.box.isEmpty()) {
            EXPECT_TRUE(script.asked.empty());
        } else {
            ASSERT_EQ(script.asked.size(), 1u);
            EXPECT_EQ(script.asked[0].title, QStringLiteral("Librerías"));
            EXPECT_EQ(script.asked[0].text, s.box);
            EXPECT_FALSE(child_named<QPlainTextEdit>(&dialog, "managerLog")->toPlainText().isEmpty());
        }
    }
}

TEST_F(ManagerTest, CoreDialogListsCoreIdsAndLogsAFailedInstall)
{
    install_stand_in();
    CoreDialog dialog(window->cli);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    type(child_named<QLineEdit>(&dialog, "managerQuery"), QStringLiteral("avr"));
    QTest::keyClick(child_named<QLineEdit>(&dialog, "managerQuery"), Qt::Key_Return);
    EXPECT_EQ(entries(child_named<QListWidget>(&dialog, "managerList")), QStringList{QStringLiteral("arduino:avr")});
    EXPECT_TRUE(child_named<QPlainTextEdit>(&dialog, "managerLog")->toPlainText().contains(QStringLiteral("Arduino AVR Boards")));

    QTest::mouseClick(child_named<QPushButton>(&dialog, "managerInstalled"), Qt::LeftButton);
    EXPECT_EQ(entries(child_named<QListWidget>(&dialog, "managerList")), QStringList{QStringLiteral("arduino:avr")});

    type(child_named<QLineEdit>(&dialog, "managerQuery"), QStringLiteral("arduino:samd"));
    child_named<QListWidget>(&dialog, "managerList")->clearSelection();
    QTest::mouseClick(child_named<QPushButton>(&dialog, "primary"), Qt::LeftButton);
    EXPECT_TRUE(child_named<QPlainTextEdit>(&dialog, "managerLog")->toPlainText().contains(QStringLiteral("arduino:samd")))
        << child_named<QPlainTextEdit>(&dialog, "managerLog")->toPlainText().toStdString();
    EXPECT_TRUE(script.asked.empty());

    // A typed text that looks like an option is searched for, never taken as one.
    type(child_named<QLineEdit>(&dialog, "managerQuery"), QStringLiteral("--json"));
    QTest::keyClick(child_named<QLineEdit>(&dialog, "managerQuery"), Qt::Key_Return);
    EXPECT_TRUE(entries(child_named<QListWidget>(&dialog, "managerList")).isEmpty());
    EXPECT_FALSE(child_named<QPlainTextEdit>(&dialog, "managerLog")->toPlainText().contains(QStringLiteral("\"platforms\"")))
        << child_named<QPlainTextEdit>(&dialog, "managerLog")->toPlainText().toStdString();
}

// An install that takes long can be cancelled from the dialog, which stays responsive; the
// tool's processes end with it.
TEST_F(ManagerTest, ALongInstallIsCancelledFromTheDialog)
{
    QFile tool(tool_path());
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write(QStringLiteral("#!/bin/sh\n"
                              "echo descargando\n"
                              "sleep 600 &\n"
                              "echo $! > '%1/child.pid'\n"
                              "wait\n")
                   .arg(dir.path())
                   .toUtf8());
    tool.close();
    tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner);

    LibraryDialog libraries(window->cli, window.get());
    libraries.prompts = script.make();
    CoreDialog cores(window->cli, window.get());
    struct Dialog
    {
        const char* what;
        QDialog* dialog;
        QLineEdit* field;
        QPushButton* install;
        QPushButton* cancel;
        QPlainTextEdit* log;
    };
    const Dialog dialogs[] = {
        {"libraries", &libraries, child_named<QLineEdit>(&libraries, "managerQuery"), child_named<QPushButton>(&libraries, "primary"), child_named<QPushButton>(&libraries, "managerCancel"),
         child_named<QPlainTextEdit>(&libraries, "managerLog")},
        {"cores", &cores, child_named<QLineEdit>(&cores, "managerQuery"), child_named<QPushButton>(&cores, "primary"), child_named<QPushButton>(&cores, "managerCancel"), child_named<QPlainTextEdit>(&cores, "managerLog")},
    };
    for (const Dialog& d : dialogs) {
        SCOPED_TRACE(d.what);
        QFile::remove(path(QStringLiteral("child.pid")));
        d.dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d.dialog));
        EXPECT_FALSE(d.cancel->isVisible());
        type(d.field, QStringLiteral("KivoGrande"));
        bool saw_progress = false;
        bool install_disabled = false;
        // Once the tool has spoken (the dialog shows its line meanwhile), press Cancelar.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, d.dialog, [&] {
            if (!d.log->toPlainText().contains(QStringLiteral("descargando")))
                return;
            poll.stop();
            saw_progress = true;
            install_disabled = !d.install->isEnabled();
            QTest::mouseClick(d.cancel, Qt::LeftButton);
        });
        poll.start(20);
        QTest::mouseClick(d.install, Qt::LeftButton); // returns once the install is over
        poll.stop();
        EXPECT_TRUE(saw_progress);
        EXPECT_TRUE(install_disabled);
        EXPECT_TRUE(d.log->toPlainText().contains(QStringLiteral("Cancelado por el usuario.")))
            << d.log->toPlainText().toStdString();
        EXPECT_FALSE(d.cancel->isVisible());
        EXPECT_TRUE(d.install->isEnabled());
        QFile pid_file(path(QStringLiteral("child.pid")));
        ASSERT_TRUE(pid_file.open(QIODevice::ReadOnly));
        const QByteArray pid = pid_file.readAll().trimmed();
        // Gone, or a zombie nobody runs any more.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
        const bool alive = stat.open(QIODevice::ReadOnly) &&
                           !stat.readAll().contains(") Z ");
        EXPECT_FALSE(alive);
        d.dialog->hide();
    }
    EXPECT_EQ(script.count(QStringLiteral("information"), QStringLiteral("Librerías")), 1);
    EXPECT_EQ(script.asked.back().text, QStringLiteral("Instalación cancelada."));
}

} // namespace
} // namespace kivo::test

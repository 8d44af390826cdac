#include "window_fixture.h"

#include "app/studio_app.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QHash>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <vector>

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
    window->document().set_modified(true);
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(script.count(QStringLiteral("unsaved"), QStringLiteral("Nuevo")), 1);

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
    EXPECT_TRUE(action_of(*window, QStringLiteral("plc.bar.compile"))->icon().isNull());
    EXPECT_EQ(action_of(*window, QStringLiteral("plc.bar.compile"))->statusTip(), QStringLiteral("Compilar"));
    EXPECT_EQ(action_of(*window, QStringLiteral("plc.bar.download"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+U")));
}

// Every menu entry and toolbar button, in order, with its text, key and status tip; "—" is a
// separator.
struct EntryRow
{
    const char* place; // menu title without "&", or toolbar title
    const char* text;
    const char* shortcut;
    const char* tip;
};

const EntryRow MENU_ROWS[] = {
    {"Archivo", "Nuevo proyecto", "Ctrl+N", "Crear proyecto PLC vacío"},
    {"Archivo", "Abrir…", "Ctrl+O", "Abrir proyecto .kivoplc"},
    {"Archivo", "Guardar", "Ctrl+S", "Guardar proyecto"},
    {"Archivo", "Guardar como…", "Ctrl+Shift+S", "Guardar una copia del proyecto"},
    {"Archivo", "—", "", ""},
    {"Archivo", "Importar LDmicro…", "", "Importar proyecto LDmicro"},
    {"Archivo", "Importar LDmicro (conversión completa)…", "",
     "Importar proyecto LDmicro convirtiendo todas sus instrucciones y ramas"},
    {"Archivo", "Importar PLCopen XML…", "",
     "Abrir un programa PLCopen TC6 XML de otro editor como proyecto nuevo"},
    {"Archivo", "Exportar proyecto Arduino…", "", "Generar sketch Arduino estándar"},
    {"Archivo", "Exportar PLCopen XML…", "", "Guardar el proyecto como un archivo PLCopen TC6 XML"},
    {"Archivo", "—", "", ""},
    {"Archivo", "Imprimir…", "Ctrl+P",
     "Vista previa e impresión del programa: tags, networks, ST y referencias cruzadas"},
    {"Archivo", "Exportar PDF…", "", "Guardar el programa impreso como PDF"},
    {"Archivo", "—", "", ""},
    {"Archivo", "Salir", "Alt+F4", "Cerrar KIVO PLC Studio"},
    {"Editar", "Deshacer", "Ctrl+Z", "Deshacer última edición Ladder"},
    {"Editar", "Rehacer", "Ctrl+Y", "Rehacer edición Ladder"},
    {"Editar", "—", "", ""},
    {"Editar", "Copiar", "Ctrl+C", "Copiar contacto/bloque seleccionado"},
    {"Editar", "Cortar", "Ctrl+X", "Cortar elemento seleccionado"},
    {"Editar", "Pegar", "Ctrl+V", "Pegar elemento después de la selección"},
    {"Editar", "Eliminar seleccionado", "Delete", "Eliminar elemento Ladder"},
    {"Editar", "—", "", ""},
    {"Editar", "Editar seleccionado en línea", "F2",
     "Doble clic o F2: editar directamente sobre Ladder"},
    {"Editar", "Comentario del elemento", "", "Editar comentario local del elemento"},
    {"Editar", "Propiedades avanzadas…", "Ctrl+Enter", "Editar todos los parámetros del bloque"},
    {"Editar", "—", "", ""},
    {"Editar", "Sincronizar tags desde lógica", "", "Leer símbolos usados en Ladder/ST"},
    {"Editar", "Referencias cruzadas…", "Ctrl+Shift+F",
     "Buscar todas las lecturas/escrituras de una variable"},
    {"Programa", "Nuevo Network", "Ctrl+R", "Agregar un Network a la rutina actual"},
    {"Programa", "Crear rama paralela", "Ctrl+B",
     "Crear una línea paralela alrededor del elemento seleccionado"},
    {"Programa", "Extender rama a la izquierda", "",
     "Extender el tramo de rama una columna a la izquierda"},
    {"Programa", "Extender rama a la derecha", "",
     "Extender el tramo de rama una columna a la derecha"},
    {"Programa", "Nueva subrutina LAD", "", "Crear FC/subrutina Ladder"},
    {"Programa", "Editar título del Network", "", "Editar título directamente sobre el Network"},
    {"Programa", "—", "", ""},
    {"Programa", "Abrir Tags / Variables", "", "Tabla de símbolos, E/S, memorias y comentarios"},
    {"Programa", "Abrir Structured Text", "", "Bloques FC/FB/OB en ST"},
    {"PLC / Arduino", "ONLINE / OFFLINE", "F5", "Conectar monitor y canal engineering"},
    {"PLC / Arduino", "Reinicio en caliente", "",
     "Reinicia el programa ONLINE conservando los valores retentivos"},
    {"PLC / Arduino", "Reinicio en frío", "",
     "Reinicia el programa ONLINE borrando los valores retentivos"},
    {"PLC / Arduino", "—", "", ""},
    {"PLC / Arduino", "Compilar", "F7", "Compilar proyecto para la CPU seleccionada"},
    {"PLC / Arduino", "Cargar programa al Arduino", "F8",
     "PC → Arduino: compilar y cargar programa"},
    {"PLC / Arduino", "—", "", ""},
    {"PLC / Arduino", "Recuperar proyecto desde Arduino…", "Ctrl+U",
     "Arduino → PC: recuperar el proyecto almacenado por KIVO"},
    {"PLC / Arduino", "—", "", ""},
    {"PLC / Arduino", "Actualizar hardware", "", "Detectar puertos y placas"},
    {"PLC / Arduino", "Placa virtual…", "", "Iniciar una placa virtual de la placa del proyecto"},
    {"PLC / Arduino", "—", "", ""},
    {"PLC / Arduino", "Modbus RTU…", "",
     "Configurar el esclavo Modbus RTU de la placa y ver o exportar su mapa de direcciones"},
    {"PLC / Arduino", "Memoria retentiva…", "",
     "Ver los valores que la placa guarda en su EEPROM, la vida estimada y el intervalo de "
     "escritura"},
    {"Herramientas", "Librerías Arduino…", "", "Buscar/instalar librerías Arduino"},
    {"Herramientas", "Cores / plataformas…", "", "Gestionar plataformas Arduino"},
    {"Herramientas", "Adaptar sketch .INO", "", "Integrar código Arduino existente"},
    {"Ver", "Código generado", "", "Ver C++ Arduino generado"},
    {"Ver", "KIVO HMI / Online", "", "Ver canal online y FORCE"},
    {"Ver", "—", "", ""},
    {"Ver", "Placa virtual", "", "Mostrar la placa virtual junto al Ladder"},
    {"Ver", "Tabla ONLINE", "", "Mostrar los valores ONLINE junto al Ladder"},
    {"Ayuda", "Manual de usuario (HTML)", "F1", "Abrir manual completo con ejemplos y capturas"},
    {"Ayuda", "Atajos y edición Ladder", "", "Ayuda rápida de edición"},
    {"Ayuda", "—", "", ""},
    {"Ayuda", "Licencia y términos de uso", "",
     "Ver licencia Freeware Educativa y términos de uso"},
    {"Ayuda", "Acerca de KIVO PLC Arduino Studio", "", "Información de versión"},
};

const EntryRow TOOLBAR_ROWS[] = {
    {"Archivo", "Nuevo", "Ctrl+N", "Proyecto PLC vacío"},
    {"Archivo", "Abrir", "Ctrl+O", "Abrir proyecto"},
    {"Archivo", "Guardar", "Ctrl+S", "Guardar proyecto"},
    {"PLC", "ONLINE", "F5", "Conectar con el Arduino"},
    {"PLC", "Compilar", "F7", "Compilar"},
    {"PLC", "Cargar", "F8", "PC → Arduino"},
    {"PLC", "Recuperar", "Ctrl+U", "Arduino → PC: recuperar proyecto KIVO"},
    {"PLC", "Placa virtual", "", "Iniciar una placa virtual"},
    {"Programa", "Network", "Ctrl+R", "Agregar Network"},
    {"Programa", "Subrutina", "", "Nueva rutina Ladder"},
    {"Programa", "Tags", "", "Leer tags de la lógica"},
    {"Programa", "XREF", "Ctrl+Shift+F", "Referencias cruzadas"},
    {"Programa", "Librerías", "", "Gestor de librerías Arduino"},
    {"Programa", "—", "", ""},
    {"Programa", "Ayuda", "F1", "Abrir manual de usuario integrado"},
    {"Edición LAD", "Copiar", "Ctrl+C", "Copiar seleccionado"},
    {"Edición LAD", "Pegar", "Ctrl+V", "Pegar seleccionado"},
    {"Edición LAD", "—", "", ""},
    {"Edición LAD", "Rama", "Ctrl+B", "Crear/agregar rama paralela"},
    {"Edición LAD", "← Rama", "", "Extender rama a la izquierda"},
    {"Edición LAD", "Rama →", "", "Extender rama a la derecha"},
};

QStringList rows_of(const std::vector<EntryRow>& rows)
{
    QStringList out;
    for (const EntryRow& r : rows)
        out << QStringLiteral("%1 | %2 | %3 | %4")
                   .arg(QString::fromUtf8(r.place), QString::fromUtf8(r.text),
                        QKeySequence(QString::fromUtf8(r.shortcut))
                            .toString(QKeySequence::PortableText),
                        QString::fromUtf8(r.tip));
    return out;
}

QStringList rows_of(const QString& place, const QList<QAction*>& actions)
{
    QStringList out;
    for (const QAction* a : actions)
        out << (a->isSeparator()
                    ? QStringLiteral("%1 | — |  | ").arg(place)
                    : QStringLiteral("%1 | %2 | %3 | %4")
                          .arg(place, a->text(), a->shortcut().toString(QKeySequence::PortableText),
                               a->statusTip()));
    return out;
}

TEST_F(BareRootTest, MenuEntriesAndToolbarButtonsCarryTheirTextsKeysAndTips)
{
    QStringList menus;
    for (QAction* m : window->menuBar()->actions())
        menus << rows_of(m->text().remove(QLatin1Char('&')), m->menu()->actions());
    EXPECT_EQ(menus, rows_of({std::begin(MENU_ROWS), std::end(MENU_ROWS)}));
    QStringList bars;
    for (QToolBar* bar : window->findChildren<QToolBar*>())
        bars << rows_of(bar->windowTitle(), bar->actions());
    EXPECT_EQ(bars, rows_of({std::begin(TOOLBAR_ROWS), std::end(TOOLBAR_ROWS)}));
}

// Where a menu entry and a toolbar button share a key, the menu entry owns it (window-wide, or
// for the Ladder's editing keys while the Ladder page or the palette has the focus) and the
// button only shows it; every entry is enabled from the start.
TEST_F(BareRootTest, MenuEntriesOwnTheKeysTheyShareWithButtons)
{
    QHash<QString, QStringList> owners;
    for (QAction* m : window->menuBar()->actions())
        for (QAction* a : m->menu()->actions()) {
            if (a->isSeparator())
                continue;
            EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
            if (!a->shortcut().isEmpty() && a->shortcutContext() != Qt::WidgetShortcut)
                owners[a->shortcut().toString(QKeySequence::PortableText)] << a->text();
        }
    for (QToolBar* bar : window->findChildren<QToolBar*>())
        for (QAction* a : bar->actions()) {
            if (a->isSeparator() || a->shortcut().isEmpty())
                continue;
            const QString key = a->shortcut().toString(QKeySequence::PortableText);
            if (owners.contains(key)) {
                EXPECT_EQ(a->shortcutContext(), Qt::WidgetShortcut) << a->text().toStdString();
            } else {
                owners[key] << bar->windowTitle() + QStringLiteral(": ") + a->text();
            }
        }
    for (auto it = owners.constBegin(); it != owners.constEnd(); ++it)
        EXPECT_EQ(it.value().size(), 1) << it.key().toStdString();
    EXPECT_EQ(owners.value(QStringLiteral("F1")), QStringList{QStringLiteral("Manual de usuario (HTML)")});
    EXPECT_EQ(owners.value(QStringLiteral("Ctrl+C")), QStringList{QStringLiteral("Copiar")});
    EXPECT_EQ(owners.value(QStringLiteral("F5")), QStringList{QStringLiteral("ONLINE / OFFLINE")});
    // Ctrl+Enter on the main keyboard and on the keypad.
    QAction* properties = nullptr;
    for (QAction* m : window->menuBar()->actions())
        for (QAction* a : m->menu()->actions())
            if (a->text() == QStringLiteral("Propiedades avanzadas…"))
                properties = a;
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(properties->shortcuts(),
              (QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+Enter")),
                                   QKeySequence(QStringLiteral("Ctrl+Return"))}));
    EXPECT_EQ(properties->shortcutContext(), Qt::WidgetWithChildrenShortcut);
}

TEST_F(BareRootTest, MissingManualAndLicenceWarnWithTheirPaths)
{
    action_of(*window, QStringLiteral("help.manual"))->trigger();
    action_of(*window, QStringLiteral("help.license"))->trigger();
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
    with_modal([&] { action_of(*window, QStringLiteral("help.license"))->trigger(); },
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
        [&] { action_of(*window, QStringLiteral("help.about"))->trigger(); },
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

TEST_F(WindowTest, EveryToolbarButtonIsReachableAt1280x800)
{
    // The studio's own look (its padding decides the widths), at the smallest screen size
    // the studio is made for.
    window->setStyleSheet(QString::fromUtf8(APP_STYLE));
    // As on a 1280-pixel screen, where the window is placed maximised within it.
    window->setMinimumSize(1, 1);
    window->resize(1280, 800);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QApplication::processEvents();
    ASSERT_EQ(window->width(), 1280);
    int buttons = 0;
    for (QToolBar* bar : window->findChildren<QToolBar*>()) {
        for (QAction* action : bar->actions()) {
            if (action->isSeparator())
                continue;
            QWidget* button = bar->widgetForAction(action);
            ASSERT_NE(button, nullptr) << action->text().toStdString();
            EXPECT_TRUE(button->isVisible()) << action->text().toStdString();
            const QRect shown(button->mapTo(window.get(), QPoint(0, 0)), button->size());
            EXPECT_LE(shown.right(), window->width()) << action->text().toStdString();
            ++buttons;
        }
    }
    EXPECT_GE(buttons, 19);
    // The tab bar shows every tab or offers its scroll arrows.
    QTabBar* tabs = pages_of(*window)->tabBar();
    EXPECT_TRUE(tabs->usesScrollButtons() ||
                tabs->tabRect(tabs->count() - 1).right() <= tabs->width());
    window->document().set_modified(false);
}

} // namespace
} // namespace kivo::test

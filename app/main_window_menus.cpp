// Menus, toolbars and the help dialogs of the main window.

#include "app/main_window.h"
#include "app/studio_actions.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace kivo {


namespace {

// The menus and toolbars: every entry by the id its panel (or the window) added it under, in
// the order shown; "-" is a separator.
struct MenuLayout
{
    const char* title;
    QStringList ids;
};

const MenuLayout MENUS[] = {
    {"&Archivo",
     {"file.new", "file.open", "file.save", "file.save_as", "-", "file.import_ldmicro",
      "file.import_ldmicro_full", "file.import_plcopen", "file.export_ino", "file.export_plcopen",
      "-", "file.print", "file.export_pdf", "-", "file.exit"}},
    {"&Editar",
     {"ladder.undo", "ladder.redo", "-", "ladder.copy_selected", "ladder.cut_selected",
      "ladder.paste_selected", "ladder.delete_selected", "-", "ladder.edit_selected",
      "ladder.edit_element_comment", "ladder.properties_selected", "-", "tags.sync", "tags.xref"}},
    {"&Programa",
     {"ladder.add_rung", "ladder.add_parallel_branch", "ladder.extend_branch_left",
      "ladder.extend_branch_right", "project.add_subroutine", "ladder.edit_rung", "-",
      "view.tags", "view.st"}},
    {"&PLC / Arduino",
     {"plc.online", "plc.compile", "plc.upload", "-", "plc.download", "-", "plc.refresh_hardware",
      "plc.virtual_board"}},
    {"&Herramientas", {"tools.libraries", "tools.cores", "view.adapter"}},
    {"&Ver", {"view.generated", "view.online", "-", "view.board_dock", "view.watch_dock"}},
    {"A&yuda", {"help.manual", "help.shortcuts", "-", "help.license", "help.about"}},
};

struct BarLayout
{
    const char* title;
    const char* object_name;
    int icon_size;
    QStringList ids;
};

const BarLayout BARS[] = {
    {"Archivo", "tbArchivo", 26, {"file.bar.new", "file.bar.open", "file.bar.save"}},
    {"PLC",
     "tbPLC",
     26,
     {"plc.bar.online", "plc.bar.compile", "plc.bar.upload", "plc.bar.download",
      "plc.bar.virtual_board"}},
    {"Programa",
     "tbPrograma",
     25,
     {"ladder.bar.add_rung", "project.bar.add_subroutine", "tags.bar.sync", "tags.bar.xref",
      "tools.bar.libraries", "-", "help.bar.manual"}},
    {"Edición LAD",
     "tbLadder",
     24,
     {"ladder.bar.copy_selected", "ladder.bar.paste_selected", "-", "ladder.bar.add_parallel_branch",
      "ladder.bar.extend_branch_left", "ladder.bar.extend_branch_right"}},
};

} // namespace

void MainWindow::add_window_actions()
{
    StudioActions& a = *actions_;
    const auto tab = [this](int index) { return [this, index] { tabs->setCurrentIndex(index); }; };
    const auto s = [](const char* text) { return QString::fromUtf8(text); };
    // Menu entries.
    a.add(s("file.new"),
          {s("Nuevo proyecto"), s("Ctrl+N"), s("new"), s("Crear proyecto PLC vacío")},
          [this] { new_project(); });
    a.add(s("file.open"), {s("Abrir…"), s("Ctrl+O"), s("open"), s("Abrir proyecto .kivoplc")},
          [this] { open_project(); });
    a.add(s("file.save"), {s("Guardar"), s("Ctrl+S"), s("save"), s("Guardar proyecto")},
          [this] { save_project(); });
    a.add(s("file.save_as"),
          {s("Guardar como…"), s("Ctrl+Shift+S"), s("save_as"),
           s("Guardar una copia del proyecto")},
          [this] { save_as_project(); });
    a.add(s("file.import_ldmicro"),
          {s("Importar LDmicro…"), {}, s("import"), s("Importar proyecto LDmicro")},
          [this] { import_ldmicro_project(); });
    a.add(s("file.import_ldmicro_full"),
          {s("Importar LDmicro (conversión completa)…"), {}, s("import"),
           s("Importar proyecto LDmicro convirtiendo todas sus instrucciones y ramas")},
          [this] { import_ldmicro_project(true); });
    a.add(s("file.import_plcopen"),
          {s("Importar PLCopen XML…"), {}, s("import"),
           s("Abrir un programa PLCopen TC6 XML de otro editor como proyecto nuevo")},
          [this] { import_plcopen_project(); });
    a.add(s("file.export_plcopen"),
          {s("Exportar PLCopen XML…"), {}, s("save_as"),
           s("Guardar el proyecto como un archivo PLCopen TC6 XML")},
          [this] { export_plcopen_project(); });
    a.add(s("file.print"),
          {s("Imprimir…"), s("Ctrl+P"), s("print"),
           s("Vista previa e impresión del programa: tags, networks, ST y referencias cruzadas")},
          [this] { print_program(); });
    a.add(s("file.export_pdf"),
          {s("Exportar PDF…"), {}, s("pdf"), s("Guardar el programa impreso como PDF")},
          [this] { export_program_pdf(); });
    a.add(s("file.exit"), {s("Salir"), s("Alt+F4"), s("exit"), s("Cerrar KIVO PLC Studio")},
          [this] { close(); });
    a.add(s("view.tags"),
          {s("Abrir Tags / Variables"), {}, s("tags"),
           s("Tabla de símbolos, E/S, memorias y comentarios")},
          tab(TAB_TAGS));
    a.add(s("view.st"), {s("Abrir Structured Text"), {}, s("st"), s("Bloques FC/FB/OB en ST")},
          tab(TAB_ST));
    a.add(s("plc.download"),
          {s("Recuperar proyecto desde Arduino…"), s("Ctrl+U"), s("download_plc"),
           s("Arduino → PC: recuperar el proyecto almacenado por KIVO")},
          [this] { download_project_from_plc(); });
    a.add(s("view.adapter"),
          {s("Adaptar sketch .INO"), {}, s("arduino"), s("Integrar código Arduino existente")},
          tab(TAB_ADAPTER));
    a.add(s("view.generated"),
          {s("Código generado"), {}, s("code"), s("Ver C++ Arduino generado")},
          tab(TAB_GENERATED));
    a.add(s("view.online"),
          {s("KIVO HMI / Online"), {}, s("online"), s("Ver canal online y FORCE")},
          tab(TAB_ONLINE));

    // Toolbar buttons: the same commands under shorter texts.
    a.add(s("file.bar.new"), {s("Nuevo"), s("Ctrl+N"), s("new"), s("Proyecto PLC vacío")},
          [this] { new_project(); });
    a.add(s("file.bar.open"), {s("Abrir"), s("Ctrl+O"), s("open"), s("Abrir proyecto")},
          [this] { open_project(); });
    a.add(s("file.bar.save"), {s("Guardar"), s("Ctrl+S"), s("save"), s("Guardar proyecto")},
          [this] { save_project(); });
    a.add(s("plc.bar.download"),
                            {s("Recuperar"), s("Ctrl+U"), s("download_plc"),
                             s("Arduino → PC: recuperar proyecto KIVO")},
                            [this] { download_project_from_plc(); });
}

void MainWindow::build_menubar()
{
    for (QDockWidget* dock : {board_dock, watch_dock}) {
        QAction* shown = dock->toggleViewAction();
        shown->setStatusTip(dock == board_dock
                                ? QStringLiteral("Mostrar la placa virtual junto al Ladder")
                                : QStringLiteral("Mostrar los valores ONLINE junto al Ladder"));
        actions_->put(dock == board_dock ? QStringLiteral("view.board_dock")
                                         : QStringLiteral("view.watch_dock"),
                      shown);
    }
    QMenuBar* bar = menuBar();
    for (const MenuLayout& m : MENUS)
        actions_->place(bar->addMenu(QString::fromUtf8(m.title)), m.ids);
}

void MainWindow::build_toolbar()
{
    for (const BarLayout& b : BARS) {
        QToolBar* bar = addToolBar(QString::fromUtf8(b.title));
        bar->setObjectName(QString::fromUtf8(b.object_name));
        bar->setMovable(false);
        bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        bar->setIconSize(QSize(b.icon_size, b.icon_size));
        // Narrow buttons: the four bars share one row that fits a 1280-pixel window.
        bar->setStyleSheet(QStringLiteral("QToolBar{padding:2px 2px;spacing:1px;}"
                                          "QToolButton{padding:5px 2px;}"));
        actions_->place(bar, b.ids);
    }
    // Icons only (each names itself in its tooltip), so every toolbar fits a 1280-pixel
    // window in one row; without its icons the bar keeps its texts.
    auto* ladder = findChild<QToolBar*>(QStringLiteral("tbLadder"));
    const QList<QAction*> editing = ladder->actions();
    if (std::none_of(editing.begin(), editing.end(),
                     [](const QAction* a) { return !a->isSeparator() && a->icon().isNull(); }))
        ladder->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

} // namespace kivo

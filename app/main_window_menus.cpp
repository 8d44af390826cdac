// Menus, toolbars and the help dialogs of the main window.

#include "app/help/help_window.h"
#include "app/main_window.h"
#include "app/studio_icons.h"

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

const QString LICENSE_TITLE =
    QStringLiteral("Licencia Pública General GNU, versión 3 o posterior (GPL-3.0-or-later)");

} // namespace

QIcon MainWindow::_icon(const QString& name) const
{
    return studio_icon(QDir(root).filePath(QStringLiteral("resources/icons/%1.svg").arg(name)));
}

QAction* MainWindow::_make_action(const QString& text, const std::function<void()>& slot,
                                  const QString& shortcut, const QString& icon, const QString& tip)
{
    auto* action = new QAction(text, this);
    connect(action, &QAction::triggered, this, [slot] {
        if (slot)
            slot();
    });
    if (!icon.isEmpty())
        action->setIcon(_icon(icon));
    if (!shortcut.isEmpty()) {
        const QKeySequence keys(shortcut);
        action->setShortcut(keys);
        // Two window-wide actions on one key would make Qt treat the key as ambiguous and
        // run neither; the first action keeps the key, later ones only show it and stay
        // bound to their own button.
        const QString key = keys.toString(QKeySequence::PortableText);
        if (shortcut_owner_.contains(key))
            action->setShortcutContext(Qt::WidgetShortcut);
        else
            shortcut_owner_.insert(key, action);
    }
    if (!tip.isEmpty()) {
        action->setToolTip(tip);
        action->setStatusTip(tip);
    }
    return action;
}

QAction* MainWindow::_add_action(QWidget* host, const QString& text,
                                 const std::function<void()>& slot, const QString& shortcut,
                                 const QString& icon, const QString& tip)
{
    QAction* action = _make_action(text, slot, shortcut, icon, tip);
    host->addAction(action);
    return action;
}

QAction* MainWindow::_add_ladder_action(QWidget* host, const QString& op, const QString& text,
                                        const QString& shortcut, const QString& icon,
                                        const QString& tip)
{
    // The Ladder editor connects and enables these when it is plugged in.
    QAction* action = _add_action(host, text, {}, shortcut, icon, tip);
    action->setEnabled(false);
    ladder_actions[op].append(action);
    return action;
}

void MainWindow::build_menubar()
{
    QMenuBar* bar = menuBar();
    auto tab = [this](int index) { return [this, index] { tabs->setCurrentIndex(index); }; };

    QMenu* file = bar->addMenu(QStringLiteral("&Archivo"));
    _add_action(
        file, QStringLiteral("Nuevo proyecto"), [this] { new_project(); }, QStringLiteral("Ctrl+N"),
        QStringLiteral("new"), QStringLiteral("Crear proyecto PLC vacío"));
    _add_action(
        file, QStringLiteral("Abrir…"), [this] { open_project(); }, QStringLiteral("Ctrl+O"),
        QStringLiteral("open"), QStringLiteral("Abrir proyecto .kivoplc"));
    _add_action(
        file, QStringLiteral("Guardar"), [this] { save_project(); }, QStringLiteral("Ctrl+S"),
        QStringLiteral("save"), QStringLiteral("Guardar proyecto"));
    _add_action(
        file, QStringLiteral("Guardar como…"), [this] { save_as_project(); },
        QStringLiteral("Ctrl+Shift+S"), QStringLiteral("save_as"),
        QStringLiteral("Guardar una copia del proyecto"));
    file->addSeparator();
    _add_action(
        file, QStringLiteral("Importar LDmicro…"), [this] { import_ldmicro_project(); }, {},
        QStringLiteral("import"), QStringLiteral("Importar proyecto LDmicro"));
    _add_action(
        file, QStringLiteral("Importar LDmicro (conversión completa)…"),
        [this] { import_ldmicro_project(true); }, {}, QStringLiteral("import"),
        QStringLiteral("Importar proyecto LDmicro convirtiendo todas sus instrucciones y ramas"));
    _add_action(
        file, QStringLiteral("Exportar proyecto Arduino…"), [this] { export_ino(); }, {},
        QStringLiteral("arduino"), QStringLiteral("Generar sketch Arduino estándar"));
    file->addSeparator();
    action_exit = _add_action(
        file, QStringLiteral("Salir"), [this] { close(); }, QStringLiteral("Alt+F4"),
        QStringLiteral("exit"), QStringLiteral("Cerrar KIVO PLC Studio"));

    QMenu* edit = bar->addMenu(QStringLiteral("&Editar"));
    _add_ladder_action(edit, QStringLiteral("undo"), QStringLiteral("Deshacer"),
                       QStringLiteral("Ctrl+Z"), QStringLiteral("undo"),
                       QStringLiteral("Deshacer última edición Ladder"));
    _add_ladder_action(edit, QStringLiteral("redo"), QStringLiteral("Rehacer"),
                       QStringLiteral("Ctrl+Y"), QStringLiteral("redo"),
                       QStringLiteral("Rehacer edición Ladder"));
    edit->addSeparator();
    _add_ladder_action(edit, QStringLiteral("copy_selected"), QStringLiteral("Copiar"),
                       QStringLiteral("Ctrl+C"), QStringLiteral("copy"),
                       QStringLiteral("Copiar contacto/bloque seleccionado"));
    _add_ladder_action(edit, QStringLiteral("cut_selected"), QStringLiteral("Cortar"),
                       QStringLiteral("Ctrl+X"), QStringLiteral("cut"),
                       QStringLiteral("Cortar elemento seleccionado"));
    _add_ladder_action(edit, QStringLiteral("paste_selected"), QStringLiteral("Pegar"),
                       QStringLiteral("Ctrl+V"), QStringLiteral("paste"),
                       QStringLiteral("Pegar elemento después de la selección"));
    _add_ladder_action(edit, QStringLiteral("delete_selected"),
                       QStringLiteral("Eliminar seleccionado"), QStringLiteral("Delete"),
                       QStringLiteral("delete"), QStringLiteral("Eliminar elemento Ladder"));
    edit->addSeparator();
    _add_ladder_action(edit, QStringLiteral("edit_selected"),
                       QStringLiteral("Editar seleccionado en línea"), QStringLiteral("F2"),
                       QStringLiteral("edit_inline"),
                       QStringLiteral("Doble clic o F2: editar directamente sobre Ladder"));
    _add_ladder_action(edit, QStringLiteral("edit_element_comment"),
                       QStringLiteral("Comentario del elemento"), {}, QStringLiteral("comment"),
                       QStringLiteral("Editar comentario local del elemento"));
    QAction* properties = _add_ladder_action(
        edit, QStringLiteral("properties_selected"), QStringLiteral("Propiedades avanzadas…"),
        QStringLiteral("Ctrl+Return"), QStringLiteral("properties"),
        QStringLiteral("Editar todos los parámetros del bloque"));
    // Ctrl+Enter on the main keyboard and on the keypad.
    properties->setShortcuts(
        {QKeySequence(QStringLiteral("Ctrl+Enter")), QKeySequence(QStringLiteral("Ctrl+Return"))});
    edit->addSeparator();
    _add_action(
        edit, QStringLiteral("Sincronizar tags desde lógica"),
        [this] { sync_tags_from_logic(true); }, {}, QStringLiteral("tags"),
        QStringLiteral("Leer símbolos usados en Ladder/ST"));
    _add_action(
        edit, QStringLiteral("Referencias cruzadas…"), [this] { open_xref(); },
        QStringLiteral("Ctrl+Shift+F"), QStringLiteral("crossref"),
        QStringLiteral("Buscar todas las lecturas/escrituras de una variable"));

    QMenu* program = bar->addMenu(QStringLiteral("&Programa"));
    _add_ladder_action(program, QStringLiteral("add_rung"), QStringLiteral("Nuevo Network"),
                       QStringLiteral("Ctrl+R"), QStringLiteral("network"),
                       QStringLiteral("Agregar un Network a la rutina actual"));
    _add_ladder_action(
        program, QStringLiteral("add_parallel_branch"), QStringLiteral("Crear rama paralela"),
        QStringLiteral("Ctrl+B"), QStringLiteral("branch_add"),
        QStringLiteral("Crear una línea paralela alrededor del elemento seleccionado"));
    _add_ladder_action(program, QStringLiteral("extend_branch_left"),
                       QStringLiteral("Extender rama a la izquierda"), {},
                       QStringLiteral("branch_left"),
                       QStringLiteral("Extender el tramo de rama una columna a la izquierda"));
    _add_ladder_action(program, QStringLiteral("extend_branch_right"),
                       QStringLiteral("Extender rama a la derecha"), {},
                       QStringLiteral("branch_right"),
                       QStringLiteral("Extender el tramo de rama una columna a la derecha"));
    _add_action(
        program, QStringLiteral("Nueva subrutina LAD"), [this] { add_subroutine(); }, {},
        QStringLiteral("subroutine"), QStringLiteral("Crear FC/subrutina Ladder"));
    _add_ladder_action(program, QStringLiteral("edit_rung"),
                       QStringLiteral("Editar título del Network"), {}, QStringLiteral("comment"),
                       QStringLiteral("Editar título directamente sobre el Network"));
    program->addSeparator();
    _add_action(program, QStringLiteral("Abrir Tags / Variables"), tab(TAB_TAGS), {},
                QStringLiteral("tags"),
                QStringLiteral("Tabla de símbolos, E/S, memorias y comentarios"));
    _add_action(program, QStringLiteral("Abrir Structured Text"), tab(TAB_ST), {},
                QStringLiteral("st"), QStringLiteral("Bloques FC/FB/OB en ST"));

    QMenu* plc = bar->addMenu(QStringLiteral("&PLC / Arduino"));
    _add_action(
        plc, QStringLiteral("ONLINE / OFFLINE"), [this] { toggle_online(); }, QStringLiteral("F5"),
        QStringLiteral("online"), QStringLiteral("Conectar monitor y canal engineering"));
    _add_action(
        plc, QStringLiteral("Compilar"), [this] { compile_project(); }, QStringLiteral("F7"),
        QStringLiteral("compile"), QStringLiteral("Compilar proyecto para la CPU seleccionada"));
    _add_action(
        plc, QStringLiteral("Cargar programa al Arduino"), [this] { upload_project(); },
        QStringLiteral("F8"), QStringLiteral("upload"),
        QStringLiteral("PC → Arduino: compilar y cargar programa"));
    plc->addSeparator();
    _add_action(
        plc, QStringLiteral("Recuperar proyecto desde Arduino…"),
        [this] { download_project_from_plc(); }, QStringLiteral("Ctrl+U"),
        QStringLiteral("download_plc"),
        QStringLiteral("Arduino → PC: recuperar el proyecto almacenado por KIVO"));
    plc->addSeparator();
    _add_action(
        plc, QStringLiteral("Actualizar hardware"), [this] { refresh_hardware(); }, {},
        QStringLiteral("hardware"), QStringLiteral("Detectar puertos y placas"));
    _add_action(
        plc, QStringLiteral("Placa virtual…"), [this] { start_virtual_board(); }, {},
        QStringLiteral("virtual_board"),
        QStringLiteral("Iniciar una placa virtual de la placa del proyecto"));

    QMenu* tools = bar->addMenu(QStringLiteral("&Herramientas"));
    _add_action(
        tools, QStringLiteral("Librerías Arduino…"), [this] { open_libs(); }, {},
        QStringLiteral("library"), QStringLiteral("Buscar/instalar librerías Arduino"));
    _add_action(
        tools, QStringLiteral("Cores / plataformas…"), [this] { open_cores(); }, {},
        QStringLiteral("core"), QStringLiteral("Gestionar plataformas Arduino"));
    _add_action(tools, QStringLiteral("Adaptar sketch .INO"), tab(TAB_ADAPTER), {},
                QStringLiteral("arduino"), QStringLiteral("Integrar código Arduino existente"));

    QMenu* view = bar->addMenu(QStringLiteral("&Ver"));
    _add_action(view, QStringLiteral("Código generado"), tab(TAB_GENERATED), {},
                QStringLiteral("code"), QStringLiteral("Ver C++ Arduino generado"));
    _add_action(view, QStringLiteral("KIVO HMI / Online"), tab(TAB_ONLINE), {},
                QStringLiteral("online"), QStringLiteral("Ver canal online y FORCE"));
    view->addSeparator();
    for (QDockWidget* dock : {board_dock, watch_dock}) {
        QAction* shown = dock->toggleViewAction();
        shown->setStatusTip(dock == board_dock
                                ? QStringLiteral("Mostrar la placa virtual junto al Ladder")
                                : QStringLiteral("Mostrar los valores ONLINE junto al Ladder"));
        view->addAction(shown);
    }

    QMenu* help = bar->addMenu(QStringLiteral("A&yuda"));
    _add_action(
        help, QStringLiteral("Manual de usuario (HTML)"), [this] { open_help_html(); },
        QStringLiteral("F1"), QStringLiteral("help"),
        QStringLiteral("Abrir manual completo con ejemplos y capturas"));
    _add_action(
        help, QStringLiteral("Atajos y edición Ladder"), [this] { show_shortcuts(); }, {},
        QStringLiteral("help"), QStringLiteral("Ayuda rápida de edición"));
    help->addSeparator();
    _add_action(
        help, QStringLiteral("Licencia y términos de uso"), [this] { show_license_terms(); }, {},
        QStringLiteral("about"),
        QStringLiteral("Ver licencia Freeware Educativa y términos de uso"));
    _add_action(
        help, QStringLiteral("Acerca de KIVO PLC Arduino Studio"), [this] { show_about(); }, {},
        QStringLiteral("about"), QStringLiteral("Información de versión"));
}

void MainWindow::build_toolbar()
{
    auto make_bar = [this](const QString& title, const QString& object_name, int icon_size) {
        QToolBar* bar = addToolBar(title);
        bar->setObjectName(object_name);
        bar->setMovable(false);
        bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        bar->setIconSize(QSize(icon_size, icon_size));
        // Narrow buttons: the four bars share one row that fits a 1280-pixel window.
        bar->setStyleSheet(QStringLiteral("QToolBar{padding:2px 2px;spacing:1px;}"
                                          "QToolButton{padding:5px 2px;}"));
        return bar;
    };

    QToolBar* file = make_bar(QStringLiteral("Archivo"), QStringLiteral("tbArchivo"), 26);
    _add_action(
        file, QStringLiteral("Nuevo"), [this] { new_project(); }, QStringLiteral("Ctrl+N"),
        QStringLiteral("new"), QStringLiteral("Proyecto PLC vacío"));
    _add_action(
        file, QStringLiteral("Abrir"), [this] { open_project(); }, QStringLiteral("Ctrl+O"),
        QStringLiteral("open"), QStringLiteral("Abrir proyecto"));
    _add_action(
        file, QStringLiteral("Guardar"), [this] { save_project(); }, QStringLiteral("Ctrl+S"),
        QStringLiteral("save"), QStringLiteral("Guardar proyecto"));

    QToolBar* plc = make_bar(QStringLiteral("PLC"), QStringLiteral("tbPLC"), 26);
    action_online = _add_action(
        plc, QStringLiteral("ONLINE"), [this] { toggle_online(); }, QStringLiteral("F5"),
        QStringLiteral("online"), QStringLiteral("Conectar con el Arduino"));
    action_compile = _add_action(
        plc, QStringLiteral("Compilar"), [this] { compile_project(); }, QStringLiteral("F7"),
        QStringLiteral("compile"), QStringLiteral("Compilar"));
    action_upload = _add_action(
        plc, QStringLiteral("Cargar"), [this] { upload_project(); }, QStringLiteral("F8"),
        QStringLiteral("upload"), QStringLiteral("PC → Arduino"));
    action_download = _add_action(
        plc, QStringLiteral("Recuperar"), [this] { download_project_from_plc(); },
        QStringLiteral("Ctrl+U"), QStringLiteral("download_plc"),
        QStringLiteral("Arduino → PC: recuperar proyecto KIVO"));
    _add_action(
        plc, QStringLiteral("Placa virtual"), [this] { start_virtual_board(); }, {},
        QStringLiteral("virtual_board"), QStringLiteral("Iniciar una placa virtual"));

    QToolBar* program = make_bar(QStringLiteral("Programa"), QStringLiteral("tbPrograma"), 25);
    _add_ladder_action(program, QStringLiteral("add_rung"), QStringLiteral("Network"),
                       QStringLiteral("Ctrl+R"), QStringLiteral("network"),
                       QStringLiteral("Agregar Network"));
    _add_action(
        program, QStringLiteral("Subrutina"), [this] { add_subroutine(); }, {},
        QStringLiteral("subroutine"), QStringLiteral("Nueva rutina Ladder"));
    _add_action(
        program, QStringLiteral("Tags"), [this] { sync_tags_from_logic(true); }, {},
        QStringLiteral("tags"), QStringLiteral("Leer tags de la lógica"));
    _add_action(
        program, QStringLiteral("XREF"), [this] { open_xref(); }, QStringLiteral("Ctrl+Shift+F"),
        QStringLiteral("crossref"), QStringLiteral("Referencias cruzadas"));
    _add_action(
        program, QStringLiteral("Librerías"), [this] { open_libs(); }, {},
        QStringLiteral("library"), QStringLiteral("Gestor de librerías Arduino"));
    program->addSeparator();
    _add_action(
        program, QStringLiteral("Ayuda"), [this] { open_help_html(); }, QStringLiteral("F1"),
        QStringLiteral("help"), QStringLiteral("Abrir manual de usuario integrado"));

    QToolBar* ladder = make_bar(QStringLiteral("Edición LAD"), QStringLiteral("tbLadder"), 24);
    _add_ladder_action(ladder, QStringLiteral("copy_selected"), QStringLiteral("Copiar"),
                       QStringLiteral("Ctrl+C"), QStringLiteral("copy"),
                       QStringLiteral("Copiar seleccionado"));
    _add_ladder_action(ladder, QStringLiteral("paste_selected"), QStringLiteral("Pegar"),
                       QStringLiteral("Ctrl+V"), QStringLiteral("paste"),
                       QStringLiteral("Pegar seleccionado"));
    ladder->addSeparator();
    _add_ladder_action(ladder, QStringLiteral("add_parallel_branch"), QStringLiteral("Rama"),
                       QStringLiteral("Ctrl+B"), QStringLiteral("branch_add"),
                       QStringLiteral("Crear/agregar rama paralela"));
    _add_ladder_action(ladder, QStringLiteral("extend_branch_left"), QStringLiteral("← Rama"), {},
                       QStringLiteral("branch_left"),
                       QStringLiteral("Extender rama a la izquierda"));
    _add_ladder_action(ladder, QStringLiteral("extend_branch_right"), QStringLiteral("Rama →"), {},
                       QStringLiteral("branch_right"),
                       QStringLiteral("Extender rama a la derecha"));
    // Icons only (each names itself in its tooltip), so every toolbar fits a 1280-pixel
    // window in one row; without its icons the bar keeps its texts.
    const QList<QAction*> editing = ladder->actions();
    if (std::none_of(editing.begin(), editing.end(),
                     [](const QAction* a) { return !a->isSeparator() && a->icon().isNull(); }))
        ladder->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void MainWindow::open_help_html()
{
    const QString path = QDir(root).absoluteFilePath(
        QStringLiteral("resources/help/KIVO_PLC_Arduino_Studio_Ayuda.html"));
    if (!QFileInfo::exists(path)) {
        prompts.warning(this, QStringLiteral("Ayuda"),
                        QStringLiteral("No se encontró el archivo de ayuda:\n%1").arg(path));
        return;
    }
    // Read inside the studio: no browser needed (the window offers one when there is).
    if (!help_window)
        help_window = new HelpWindow(path, this);
    help_window->show();
    help_window->raise();
    help_window->activateWindow();
}

void MainWindow::show_license_terms()
{
    const QString path = QDir(root).absoluteFilePath(
        QStringLiteral("resources/legal/LICENSE_FREEWARE_EDUCATIONAL_ES.txt"));
    QFile file(path);
    if (!QFileInfo::exists(path) || !file.open(QIODevice::ReadOnly)) {
        prompts.warning(this, QStringLiteral("Licencia"),
                        QStringLiteral("No se encontró el archivo de licencia:\n%1").arg(path));
        return;
    }
    // fromUtf8 replaces undecodable bytes with U+FFFD.
    const QString text = QString::fromUtf8(file.readAll());

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("licenseDialog"));
    dialog.setWindowTitle(QStringLiteral("Licencia y términos de uso — KIVO PLC Arduino Studio"));
    dialog.resize(860, 680);
    auto* layout = new QVBoxLayout(&dialog);
    auto* heading = new QLabel(QStringLiteral("<b>%1</b>").arg(LICENSE_TITLE.toHtmlEscaped()));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto* view = new QPlainTextEdit;
    view->setReadOnly(true);
    view->setFont(QFont(QStringLiteral("Segoe UI"), 10));
    view->setPlainText(text);
    layout->addWidget(view, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Cerrar"));
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);
    dialog.exec();
}

void MainWindow::show_shortcuts()
{
    const QStringList lines = {
        QStringLiteral("Edición directa:"),
        QString(),
        QStringLiteral("• Doble clic sobre un símbolo/valor: editar encima."),
        QStringLiteral("• Doble clic sobre título/comentario de Network: editar encima."),
        QStringLiteral("• Doble clic bajo un elemento: comentario local."),
        QStringLiteral("• F2: editar símbolo seleccionado."),
        QStringLiteral("• Ctrl+Enter: propiedades avanzadas del bloque."),
        QStringLiteral("• Ctrl+C / Ctrl+X / Ctrl+V: copiar, cortar y pegar."),
        QStringLiteral("• Delete/Supr: eliminar elemento."),
        QStringLiteral("• Flechas ←/→/↑/↓: cambiar la selección (líneas y Networks)."),
        QStringLiteral("• Alt+←/→: mover el elemento seleccionado una columna."),
        QStringLiteral("• Ctrl+B: crear rama paralela."),
        QStringLiteral("• Arrastrar: mover contacto/bloque a otra celda válida; una celda "
                       "ocupada corre el resto de la línea a la derecha."),
        QStringLiteral("• Ctrl+Shift+F: referencias cruzadas."),
        QStringLiteral("• F5: ONLINE · F7: Compilar · F8: Cargar."),
    };
    prompts.information(this, QStringLiteral("Edición Ladder"), lines.join(QLatin1Char('\n')));
}

void MainWindow::show_about()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("aboutDialog"));
    dialog.setWindowTitle(QStringLiteral("Acerca de KIVO PLC Arduino Studio"));
    dialog.setMinimumWidth(760);
    auto* layout = new QVBoxLayout(&dialog);
    const QPixmap header(
        QDir(root).filePath(QStringLiteral("resources/branding/header_brand.png")));
    if (!header.isNull()) {
        auto* image = new QLabel;
        image->setPixmap(header.scaledToWidth(720, Qt::SmoothTransformation));
        image->setAlignment(Qt::AlignCenter);
        layout->addWidget(image);
    }
    auto* text = new QLabel(
        QStringLiteral("<b>KIVO PLC Arduino Studio %1</b><br><br>Entorno de ingeniería para "
                       "Ladder, Structured Text, Arduino/C++, KIVO HMI, monitor ONLINE, "
                       "referencias cruzadas y E/S físicas.<br><br><b>Licencia:</b> %2<br>"
                       "<b>Ayuda:</b> presione F1 para abrir el manual de usuario integrado.")
            .arg(VERSION.toHtmlEscaped(), LICENSE_TITLE.toHtmlEscaped()));
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("padding:8px 12px;color:#253744"));
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Cerrar"));
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);
    dialog.exec();
}

} // namespace kivo

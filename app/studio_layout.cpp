/*
 * Builds the window's menu bar and toolbars from constant tables that name each action by a string
 * id. The page commands listed here are registered first, through add_page_actions, because the
 * menu tables refer to their ids just as they do to ids added elsewhere. The two placing functions
 * then walk their tables in order, so the order of entries is the order on screen. The last
 * toolbar gets an extra pass that may drop its texts.
 */
#include "app/studio_layout.h"

#include "app/studio_actions.h"

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>
#include <QToolBar>

#include <algorithm>

namespace kivo {

namespace {

// The tables hold narrow literals with accented Spanish text, so they are decoded as UTF-8 rather
// than Latin-1.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

struct PageAction
{
    const char* id;
    const char* text;
    const char* icon;
    const char* tip;
    StudioTab page;
};

// Each row ties an id to its page by enum value, so the rows need not follow the tab order:
// "view.adapter" asks for page 5, although it is third here. The ids must match those used in
// MENUS.
const PageAction PAGE_ACTIONS[] = {
    {"view.tags", "Abrir Tags / Variables", "tags",
     "Tabla de símbolos, E/S, memorias y comentarios", TAB_TAGS},
    {"view.st", "Abrir Structured Text", "st", "Bloques FC/FB/OB en ST", TAB_ST},
    {"view.adapter", "Adaptar sketch .INO", "arduino", "Integrar código Arduino existente",
     TAB_ADAPTER},
    {"view.generated", "Código generado", "code", "Ver C++ Arduino generado", TAB_GENERATED},
    {"view.online", "KIVO HMI / Online", "online", "Ver canal online y FORCE", TAB_ONLINE},
};

// "-" is a separator.
struct MenuLayout
{
    const char* title;
    QStringList ids;
};

// The "&" marks the letter that opens a menu with Alt. "A&yuda" uses the y because "&Archivo"
// already takes the A.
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
     {"plc.online", "plc.restart_warm", "plc.restart_cold", "-", "plc.compile", "plc.upload", "-",
      "plc.download", "-", "plc.refresh_hardware",
      "plc.virtual_board", "-", "modbus.settings", "retain.settings"}},
    {"&Herramientas", {"tools.libraries", "tools.cores", "view.adapter"}},
    {"&Ver", {"view.generated", "view.online", "-", "view.board_dock", "view.watch_dock"}},
    {"A&yuda", {"help.manual", "help.shortcuts", "-", "help.license", "help.about"}},
};

struct BarLayout
{
    const char* title;
    // Must be unique within the window, as place_toolbars finds the ladder bar again by this name.
    const char* object_name;
    int icon_size;
    QStringList ids;
};

// These ids carry ".bar." and so name other actions than the menus do: "file.bar.new" here,
// "file.new" there.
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

void add_page_actions(StudioActions& actions, const std::function<void(int)>& show_page)
{
    for (const PageAction& p : PAGE_ACTIONS) {
        // The lambda outlives this call, so it holds its own copies of the page number and of the
        // callback.
        const int page = p.page;
        actions.add(s(p.id), {s(p.text), {}, s(p.icon), s(p.tip)},
                    [show_page, page] { show_page(page); });
    }
}

void place_menus(QMainWindow& window, const StudioActions& actions)
{
    QMenuBar* bar = window.menuBar();
    for (const MenuLayout& m : MENUS)
        actions.place(bar->addMenu(s(m.title)), m.ids);
}

void place_toolbars(QMainWindow& window, const StudioActions& actions)
{
    for (const BarLayout& b : BARS) {
        QToolBar* bar = window.addToolBar(s(b.title));
        bar->setObjectName(s(b.object_name));
        bar->setMovable(false);
        bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        bar->setIconSize(QSize(b.icon_size, b.icon_size));
        // Narrow buttons: the four bars share one row that fits a 1280-pixel window.
        bar->setStyleSheet(QStringLiteral("QToolBar{padding:2px 2px;spacing:1px;}"
                                          "QToolButton{padding:5px 2px;}"));
        actions.place(bar, b.ids);
    }
    // Icons only (each names itself in its tooltip), so every toolbar fits a 1280-pixel
    // window in one row; without its icons the bar keeps its texts.
    auto* ladder = window.findChild<QToolBar*>(QStringLiteral("tbLadder"));
    // The lookup relies on the "tbLadder" entry in BARS; rename both together, since the pointer
    // is used unchecked.
    const QList<QAction*> editing = ladder->actions();
    // Separators have no icon and are skipped. A single button without an icon keeps the texts on
    // the whole bar, so no button is left blank.
    if (std::none_of(editing.begin(), editing.end(),
                     [](const QAction* a) { return !a->isSeparator() && a->icon().isNull(); }))
        ladder->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

} // namespace kivo

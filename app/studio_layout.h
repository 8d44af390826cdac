#pragma once

// The composition table: which page each tab is, the window's page commands, and every menu
// and toolbar by the ids the panels added their actions under, in the order shown.

#include <functional>

class QMainWindow;

namespace kivo {

class StudioActions;

// The pages, in their order (StudioBus::Page).
enum StudioTab {
    TAB_LADDER = 0,
    TAB_ST = 1,
    TAB_TAGS = 2,
    TAB_HARDWARE = 3,
    TAB_ONLINE = 4,
    TAB_ADAPTER = 5,
    TAB_ADVANCED = 6,
    TAB_GENERATED = 7,
};

// "Abrir Tags / Variables", "Código generado"...: the commands that only show a page.
void add_page_actions(StudioActions& actions, const std::function<void(int)>& show_page);
// The menu bar and the toolbars of `window`, filled from the actions by id.
void place_menus(QMainWindow& window, const StudioActions& actions);
void place_toolbars(QMainWindow& window, const StudioActions& actions);

} // namespace kivo

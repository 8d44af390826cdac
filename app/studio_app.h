#pragma once

// The studio's entry: application set-up, style, splash, main window, start-up project.

#include <QString>
#include <QStringList>

class QApplication;
class QWidget;

namespace kivo {

// The application style sheet.
extern const char* const APP_STYLE;

// The studio's look: the Fusion style, the style sheet and substitutes for the fonts it
// names.
void apply_studio_style(QApplication& app);

// Qt's own texts (file dialogs, standard buttons) in Spanish: installs Qt's "qtbase_es"
// translation from `folder` (default: Qt's translations folder). False, and nothing
// installed, when it is not there; the studio then runs with Qt's English texts.
bool install_qt_translations(QApplication& app, const QString& folder = QString());

// The first argument after the program name that ends in ".kivoplc" (any letter case) and
// names an existing regular file; empty when there is none.
QString find_startup_project(const QStringList& arguments);

// Places a top-level window on its screen: centred when it fits the available area,
// otherwise maximised, its minimum size lowered to what the screen offers.
void place_on_screen(QWidget& window);

// Runs the studio and returns the exit code of the event loop.
int run(int& argc, char** argv);

} // namespace kivo

#pragma once

// LibraryDialog: search, list and install Arduino libraries through arduino-cli. Search and
// list run on the GUI thread (with a busy cursor); an install runs beside it and can be
// cancelled. The dialog keeps nothing between uses.

#include "app/ui_prompts.h"
#include "core/toolchain/arduino_cli.h"

#include <QDialog>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace kivo {

class LibraryDialog : public QDialog
{
    Q_OBJECT
public:
    LibraryDialog(const ArduinoCLI& cli, QWidget* parent = nullptr);

    static constexpr qsizetype LOG_TAIL = 7000;

    const ArduinoCLI& cli;
    UiPrompts prompts = UiPrompts::standard();

    void do_search();
    void do_list();
    void install();

private:
    // "managerQuery", "managerList", "managerLog", "managerSearch", "managerInstalled",
    // "primary" (the install button), "managerCancel".
    QLineEdit* search = nullptr;
    QListWidget* list = nullptr;
    QPlainTextEdit* log = nullptr;
    QPushButton* search_btn = nullptr;
    QPushButton* list_btn = nullptr;
    QPushButton* install_btn = nullptr;
    QPushButton* cancel_btn = nullptr; // shown while an install runs
};

} // namespace kivo

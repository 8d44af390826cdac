#pragma once

// CoreDialog: search, list and install board cores (platforms) through arduino-cli, on the
// GUI thread with a busy cursor.

#include "core/toolchain/arduino_cli.h"

#include <QDialog>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace kivo {

class CoreDialog : public QDialog
{
    Q_OBJECT
public:
    CoreDialog(const ArduinoCLI& cli, QWidget* parent = nullptr);

    const ArduinoCLI& cli;

    void search_core();
    void list_core();
    void install_core();

private:
    // "managerQuery", "managerList", "managerLog", "managerSearch", "managerInstalled",
    // "primary" (the install button), "managerCancel".
    QLineEdit* q = nullptr;
    QListWidget* list = nullptr;
    QPlainTextEdit* log = nullptr;
    QPushButton* search_btn = nullptr;
    QPushButton* list_btn = nullptr;
    QPushButton* install_btn = nullptr;
    QPushButton* cancel_btn = nullptr; // shown while an install runs
};

} // namespace kivo

#pragma once

// A long tool run from a dialog (a library or core install): the tool runs on a thread of its
// own while the dialog stays responsive, its lines appear in the dialog's log as they come,
// and a "Cancelar" button ends it with every process it started. Returns when the run is over.

#include "core/toolchain/arduino_cli.h"

#include <QStringList>

class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace kivo {

// `cancel` is shown and enabled during the run; `busy` (the dialog's other controls) is
// disabled meanwhile.
ToolResult run_cancellable(const ArduinoCLI& cli, const QStringList& args, QPlainTextEdit* log,
                           QPushButton* cancel, const QList<QWidget*>& busy,
                           int timeout = 300);

} // namespace kivo

#pragma once

// HardwareWidget: the "Hardware / E-S" tab. Board (FQBN), port and scan time of the project,
// the serial ports found, and the flash and SRAM use of the last successful compile.

#include "core/model/project.h"
#include "core/toolchain/arduino_cli.h"
#include "core/toolchain/size_report.h"

#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kivo {

class HardwareWidget : public QWidget
{
    Q_OBJECT
public:
    explicit HardwareWidget(const ArduinoCLI& cli, QWidget* parent = nullptr);

    const ArduinoCLI& cli;

    // Shows the project's board, port, scan time and timer kind without emitting a signal.
    void set_project(const Project& project);
    QString fqbn() const;
    QString port_value() const;
    void emit_changed();
    // Refills the port list and the table, keeps `current` selected (added when not found),
    // then emits `changed`.
    std::vector<SerialPortRecord> refresh_ports(const QString& current = QString());
    // The same with ports already listed (one scan serves the device strip and the panel).
    void show_ports(const std::vector<SerialPortRecord>& ports, const QString& current);
    // The figures of a size report, for the board named `fqbn`.
    void show_memory(const MemoryUse& use, const QString& fqbn);

Q_SIGNALS:
    void refreshRequested();
    void changed(const QString& fqbn, const QString& port, int scan);
    void iecTimersChanged(bool on);

private:
    // Its own panel lays them into the window.
    friend class HardwarePanel;
    // "hwBoard", "hwPort", "hwScan", "hwIecTimers", "hwRefresh", "hwPorts", "hwFlash", "hwSram",
    // "hwMemoryNote".
    QComboBox* board = nullptr;
    QComboBox* port = nullptr;
    QSpinBox* scan = nullptr;
    // The project's iec_timers: IEC 61131-3 timers (ET stops at PT, TP not retriggerable).
    QCheckBox* iec_timers = nullptr;
    QPushButton* refresh_btn = nullptr;
    QTableWidget* table = nullptr;
    QProgressBar* flash_gauge = nullptr;
    QProgressBar* sram_gauge = nullptr;
    QLabel* memory_note = nullptr;
};

} // namespace kivo

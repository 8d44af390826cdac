#pragma once

// The hardware side of the studio: the device strip and the "Hardware / E-S" page kept in step
// with each other and the project, the hardware refresh (serial ports, then the boards
// arduino-cli recognises on them, beside the window), the port watch, the library and core
// managers, and their actions. The window places the strip and the page.

#include "app/studio_context.h"
#include "core/toolchain/arduino_cli.h"

#include <QObject>
#include <QStringList>

#include <vector>

class QByteArray;
class QProcess;
class QThread;
class QTimer;
class QWidget;

namespace kivo {

class DeviceStrip;
class HardwareWidget;

class HardwarePanel : public QObject
{
    Q_OBJECT
public:
    // The strip is made in `strip_parent`, the page in `page_parent`.
    HardwarePanel(const StudioContext& context, ArduinoCLI& cli, QWidget* strip_parent,
                  QWidget* page_parent, QObject* parent = nullptr);
    ~HardwarePanel() override;

    DeviceStrip* strip() const { return strip_; }
    HardwareWidget* page() const { return page_; }

    // The board and port of the device strip (what a build uses).
    QString current_fqbn() const;
    QString current_port() const;

    // Scans the serial ports now and shows them; the recognised boards follow.
    void refresh();
    // The start-up refresh: the scan runs on a thread of its own, then goes on as refresh().
    void start_up_refresh();
    // Checks the serial ports every interval and refreshes when a port came or went.
    void watch_ports(int interval_ms = 2000);
    // `arduino-cli board list` runs (one run at a time).
    bool board_detection_running() const;

    void open_libraries();
    void open_cores();

private:
    void refresh_with(const std::vector<SerialPortRecord>& ports);
    void strip_edited();
    // Board, port and scan time from the page into the project and the strip.
    void take_page_device(const QString& fqbn, const QString& port, int scan);
    void detect_boards();
    void boards_detected(int code, const QByteArray& output);
    Project& project();

    StudioContext context_;
    ArduinoCLI& cli_;
    DeviceStrip* strip_ = nullptr;
    HardwareWidget* page_ = nullptr;
    QStringList known_ports_; // the devices the last refresh found
    QProcess* board_list_ = nullptr;
    QThread* port_scan_ = nullptr;
    QTimer* port_watch_ = nullptr;
};

} // namespace kivo

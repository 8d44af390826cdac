#pragma once

// The device strip above the pages: the logo, the CPU and PORT lists, "↻ Hardware",
// "Referencias cruzadas", the ONLINE button and the ONLINE/OFFLINE badge. Its buttons run the
// studio's commands by id; the badge and the button follow the online session.

#include "app/studio_context.h"
#include "core/toolchain/arduino_cli.h"

#include <QFrame>

#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace kivo {

class DeviceStrip : public QFrame
{
    Q_OBJECT
public:
    DeviceStrip(const StudioContext& context, QWidget* parent = nullptr);

    // The board and port chosen (or typed).
    QString fqbn() const;
    QString port() const;

    // Without a notice: the common boards with the project's one chosen, the project's port.
    void show_project(const Project& project);
    // Without a notice: chooses `fqbn` (typed in when it is no entry) and `port` when listed.
    void choose(const QString& fqbn, const QString& port);
    // Without a notice: the ports found, `keep` chosen (added when missing); none chosen
    // when `keep` is empty.
    void show_ports(const std::vector<SerialPortRecord>& ports, const QString& keep);
    // Adds the boards arduino-cli recognised that the list lacks.
    void add_boards(const std::vector<BoardEntry>& boards);
    // With a dock beside the pages the lists give up width and "Referencias cruzadas" goes
    // (it stays on the Ladder page and in the toolbar).
    void set_narrow(bool narrow);

Q_SIGNALS:
    // The user chose or typed another board or port.
    void deviceEdited();

private:
    void online_changed(bool online);

    QComboBox* board_ = nullptr;
    QComboBox* port_ = nullptr;
    QPushButton* xref_ = nullptr;
    QPushButton* online_ = nullptr;
    QLabel* badge_ = nullptr;
};

} // namespace kivo

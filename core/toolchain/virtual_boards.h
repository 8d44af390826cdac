#pragma once

// Running virtual boards (kivo-vboard) as seen from outside: each board publishes a folder
// <runtime>/NAME/ holding "tty" (a link to its pseudo-terminal), "control" (a Unix socket
// taking one-line commands) and "info.json" (name, board, fqbn, pid).

#include <QString>

#include <optional>
#include <vector>

namespace kivo {

struct VirtualBoardInfo
{
    QString name;
    QString board;   // "uno", "nano"
    QString fqbn;    // "arduino:avr:uno"
    QString folder;  // the board's runtime folder
    QString port;    // the tty link: the port name to open
    QString device;  // what the link points to (/dev/pts/N)
    QString control; // the control socket
    qint64 pid = 0;
};

// $XDG_RUNTIME_DIR/kivo-vboard when that is set and writable, otherwise
// /tmp/kivo-vboard-<uid> (whatever $TMPDIR says). Not created here.
QString virtual_board_runtime_dir();

// True when the runtime folder is a real folder of this user (not a link, nobody else's): in
// the shared temporary folder someone else could have made it first.
bool virtual_board_runtime_dir_trusted(const QString& path);

// Boards whose process is alive, sorted by name. Folders of dead boards are skipped (the next
// kivo-vboard start removes them).
std::vector<VirtualBoardInfo> running_virtual_boards();

// The board whose port is `port`: the tty link itself or the device it points to.
std::optional<VirtualBoardInfo> virtual_board_for_port(const QString& port);

// Sends one command line to a board's control socket and returns its one-line reply, or
// absent when the board cannot be reached or does not answer within timeout_ms.
std::optional<QString> send_virtual_board_command(const QString& control_socket,
                                                  const QString& command, int timeout_ms = 5000);

// True when a process with this id exists.
bool process_alive(qint64 pid);

} // namespace kivo

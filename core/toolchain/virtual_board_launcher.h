#pragma once

// Virtual boards started by this program (kivo-vboard child processes): start one for a
// board, stop one by its name or all of them. A board started here is stopped by its own
// process id, never looked up by name among other programs' boards.

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QProcess;

namespace kivo {

struct StartedVirtualBoard
{
    QString name;  // "uno-1"
    QString board; // "uno", "nano", "mega"
    QString fqbn;  // "arduino:avr:uno"
    QString port;  // the tty link to open
    QString folder;
    QString control;
    qint64 pid = 0;
};

class VirtualBoardLauncher
{
public:
    // `program`: the kivo-vboard to run; empty means find_program(root).
    explicit VirtualBoardLauncher(QString program = {}, QString root = {});
    ~VirtualBoardLauncher(); // stops every board it started
    VirtualBoardLauncher(const VirtualBoardLauncher&) = delete;
    VirtualBoardLauncher& operator=(const VirtualBoardLauncher&) = delete;

    // kivo-vboard beside the running program (installed), in a build tree's tools/vboard
    // above it, under `root`, or on PATH; empty when there is none.
    static QString find_program(const QString& root = {});

    // The virtual board kind for a board id ("arduino:avr:nano:cpu=atmega328" -> "nano",
    // "arduino:avr:mega" -> "mega"), or
    // empty when no virtual board runs that board.
    static QString board_for_fqbn(const QString& fqbn);

    QString program() const { return program_; }

    // Starts a board of that kind under the first free name "<board>-N" and waits for its
    // port. Absent (with `error` set) when it does not come up.
    std::optional<StartedVirtualBoard> start(const QString& board, QString* error = nullptr,
                                             int timeout_ms = 15000);
    // Stops a board started here; false when no such board was started here.
    bool stop(const QString& name);
    void stop_all();

    // Boards started here that still run, oldest first.
    std::vector<StartedVirtualBoard> started() const;

private:
    struct Child;
    QString program_;
    std::vector<std::unique_ptr<Child>> children_;
};

} // namespace kivo

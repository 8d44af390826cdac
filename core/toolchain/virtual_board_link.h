#pragma once

// A running virtual board watched from a window: a thread of its own reads the board's pin
// report and state about ten times a second and sends pin commands, so a slow or gone board
// never stalls the caller. Reports arrive through reportRead on the caller's thread.

#include <QMetaType>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace kivo {

struct VirtualBoardPin
{
    int pin = -1;
    QString name;  // "D13", "A0"
    QString mode;  // "OUTPUT", "INPUT", "INPUT_PULLUP"
    int level = 0; // 0 or 1
    QString drive; // "high", "low", "released"
    int duty = -1; // 0..255 while a timer drives it as PWM

    bool operator==(const VirtualBoardPin&) const = default;
};

struct VirtualBoardReport
{
    bool reachable = false;
    std::vector<VirtualBoardPin> pins;
    std::vector<int> analog; // A0.. in counts
    double uptime_ms = 0;
    int starts = 0;
    bool running = false; // firmware running (not waiting for one, not crashed)
    QString firmware;

    // The pin with this number, or null.
    const VirtualBoardPin* pin(int number) const;
};

// Reads the replies of "pins" and "info"; absent when `pins` is no pin report.
std::optional<VirtualBoardReport> parse_virtual_board_report(const QString& pins,
                                                             const QString& info);

class VirtualBoardLink : public QThread
{
    Q_OBJECT
public:
    static constexpr int POLL_MS = 100;

    explicit VirtualBoardLink(QString control_socket, QObject* parent = nullptr);
    ~VirtualBoardLink() override; // stops the thread

    QString control() const { return control_; }
    // Queues one control command ("pin 2 low"); commands go out in order before the next read.
    void send(const QString& command);
    void finish();

Q_SIGNALS:
    void reportRead(const kivo::VirtualBoardReport& report);
    // A command's reply when it was an error, or no reply at all.
    void commandFailed(const QString& command, const QString& reply);

protected:
    void run() override;

private:
    QString control_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QString> commands_;
    bool finishing_ = false;
};

} // namespace kivo

Q_DECLARE_METATYPE(kivo::VirtualBoardReport)

#pragma once

// VirtualBoardWidget: the "Placa virtual" tab. The header pins of a running virtual board
// with the project's tags on them: inputs as push buttons and toggles, analog inputs as
// sliders, outputs as lamps and PWM bars, refreshed from the board's pin report.

#include "core/model/project.h"
#include "core/toolchain/virtual_board_launcher.h"
#include "core/toolchain/virtual_board_link.h"
#include "core/toolchain/virtual_board_pin_map.h"

#include <QHash>
#include <QWidget>

#include <memory>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QToolButton;

namespace kivo {

class VirtualBoardWidget : public QWidget
{
    Q_OBJECT
public:
    explicit VirtualBoardWidget(const Project& project, QWidget* parent = nullptr);
    ~VirtualBoardWidget() override;

    const Project& project;
    // The boards "Detener" may stop: the ones the studio started, not those started by hand.
    QStringList own_boards;

    // The widgets of one header pin.
    struct PinRow
    {
        VirtualPinBinding binding;
        QLabel* lamp = nullptr;
        QLabel* value = nullptr;
        QPushButton* press = nullptr;  // inputs: pressed while held
        QToolButton* toggle = nullptr; // inputs: stays pressed
        QSlider* slider = nullptr;     // analog inputs
        QProgressBar* duty = nullptr;  // PWM outputs
        bool lit = false;
    };

    // The boards the panel can show (every running board of the user); keeps the shown one
    // when it is still there, otherwise shows the newest.
    void set_boards(const std::vector<StartedVirtualBoard>& boards);
    // Shows this board (by name) and starts reading it.
    void show_board(const QString& name);
    QString shown_board() const { return shown_.name; }

    // The row of a tag's pin, or null when no shown pin carries it.
    const PinRow* row_for(const QString& tag) const;
    // The last report read (reachable false before one or when the board does not answer).
    const VirtualBoardReport& last_report() const { return report_; }

Q_SIGNALS:
    void startRequested();
    void stopRequested(const QString& name);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // "boardSelect", "boardStart", "boardStop", "boardState".
    QComboBox* board_select_ = nullptr;
    QPushButton* start_btn_ = nullptr;
    QPushButton* stop_btn_ = nullptr;
    QLabel* state_label_ = nullptr;
    // True when the tags or the board changed since the pins were drawn.
    bool stale() const;
    void rebuild();
    void apply(const VirtualBoardReport& report);
    void send(const QString& command);
    void add_row(QGridLayout* grid, int row, const VirtualPinBinding& binding);

    std::vector<StartedVirtualBoard> boards_;
    StartedVirtualBoard shown_;
    std::unique_ptr<VirtualBoardLink> link_;
    VirtualBoardReport report_;
    QWidget* pins_host_ = nullptr;
    std::vector<std::unique_ptr<PinRow>> rows_;
    // What the pins were drawn from; a change of tags or board redraws them.
    std::vector<Variable> drawn_variables_;
    QString drawn_fqbn_;
};

} // namespace kivo

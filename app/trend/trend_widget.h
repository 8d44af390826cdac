#pragma once

// TrendWidget: the "Tendencia" panel. Up to eight pens recorded from the online values (ten
// minutes kept), drawn by TrendChart, with the time window, pause and resume of the view (the
// recording goes on), a cursor that reads every pen, a legend (colour, name, value, force,
// scale) and the CSV and PNG exports.

#include "app/trend/trend_chart.h"
#include "app/ui_prompts.h"
#include "core/online/online_value_map.h"
#include "core/trend/trend_recorder.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QSplitter;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace kivo {

class TrendWidget : public QWidget
{
    Q_OBJECT
public:
    // How often the chart follows the clock while the view runs.
    static constexpr int REFRESH_MS = 100;
    // Legend columns.
    enum Column { COL_COLOR, COL_TAG, COL_VALUE, COL_FORCE, COL_SCALE, COL_COUNT };

    explicit TrendWidget(QWidget* parent = nullptr);

    UiPrompts prompts = UiPrompts::standard();


    const TrendRecorder& recorder() const { return recorder_; }
    const TrendViewport& viewport() const { return view_; }

    // A pen for a tag (BOOL tags become digital traces); its index, or -1 with a message
    // when eight pens are there or the tag has one already.
    int add_pen(const QString& tag, const QString& data_type, const QString& unit = {});
    void remove_pen(int index);
    void set_pen_scale(int index, bool automatic, double min = 0.0, double max = 100.0);

    // One online value map (a complete reply, or the link going down), stamped on arrival.
    void set_online_values(const OnlineValueMap& map);
    // Samples a board subscription stamped with the board's clock.
    void add_board_samples(const std::vector<TrendBoardSample>& samples);

    bool paused() const { return view_.paused(); }
    void set_paused(bool paused);
    // 10 s … 10 min; other values snap to the nearest choice.
    void set_window_seconds(int seconds);

    bool export_csv(const QString& path, QString* error = nullptr) const;
    bool export_image(const QString& path) const;
    // The chart and the legend as they are shown.
    QImage render_image() const;

    // Recording time in ms; tests drive it. The default counts from the start of recording.
    void set_clock(std::function<qint64()> clock);
    qint64 now() const { return clock_(); }
    // Empties every pen's samples and starts the time from zero.
    void restart_recording();

Q_SIGNALS:
    void pensChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // "trendWindow", "trendPause", "trendCsv", "trendImage", "trendCursor", "trendClock",
    // "trendMessage", "trendChart", "trendLegend".
    QComboBox* window_select = nullptr;
    QPushButton* pause_btn = nullptr;
    QPushButton* csv_btn = nullptr;
    QPushButton* image_btn = nullptr;
    QLabel* cursor_label = nullptr;
    QLabel* clock_label = nullptr;
    QLabel* message_label = nullptr;
    TrendChart* chart = nullptr;
    QTableWidget* legend = nullptr;
    void refresh_legend();
    void refresh_labels();
    void on_tick();
    void on_export_csv();
    void on_export_image();
    void on_legend_menu(const QPoint& pos);
    void ask_fixed_scale(int pen);
    QColor free_color() const;
    void fit_legend();

    TrendRecorder recorder_;
    TrendViewport view_;
    std::vector<QColor> colors_;
    QElapsedTimer elapsed_;
    std::function<qint64()> clock_;
    QTimer* refresh_ = nullptr;
    QWidget* plot_area_ = nullptr;
    QSplitter* split_ = nullptr;
    // Narrower than this, the legend goes below the chart.
    static constexpr int NARROW_WIDTH = 640;
};

} // namespace kivo

/*
 * Puts a toolbar, the chart and its legend around one recorder and one view. Arriving values go
 * into the recorder and update the legend and labels at once, while the chart waits for the timer,
 * which redraws it unless the view is paused. The chart holds the recorder and the view by
 * reference, so a change made to them here shows only after a chart refresh. Pens, colours and
 * legend rows share one index, and adding or removing a pen has to keep them in step before
 * anything is redrawn.
 */
#include "app/trend/trend_widget.h"

#include <QComboBox>
#include <QFileInfo>
#include "app/flow_layout.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

// One colour for each possible pen, so below the pen limit there is one not in use. The array
// length follows MAX_PENS: raising that limit without adding colours here would leave default,
// invalid ones at the end.
const QColor PALETTE[TrendRecorder::MAX_PENS] = {
    QColor(0x1f, 0x6f, 0xc5), QColor(0xd2, 0x3a, 0x2c), QColor(0x1e, 0x8a, 0x3c),
    QColor(0xe0, 0x7b, 0x00), QColor(0x7b, 0x4d, 0xb8), QColor(0x8a, 0x5a, 0x3c),
    QColor(0xc8, 0x3f, 0x9a), QColor(0x10, 0x9a, 0xa8)};

const int WINDOW_SECONDS[] = {10, 30, 60, 120, 300, 600};

QString window_text(int seconds)
{
    return seconds < 60 ? QStringLiteral("%1 s").arg(seconds)
                        : QStringLiteral("%1 min").arg(seconds / 60);
}

// Adds the suffix only where the name has none: "run" becomes "run.csv", while "run.txt" and
// "run.v2" stay as typed, since whatever follows the last dot counts as a suffix.
QString with_suffix(const QString& path, const char* suffix)
{
    return QFileInfo(path).suffix().isEmpty() ? path + QLatin1Char('.') + QLatin1String(suffix)
                                              : path;
}

} // namespace

TrendWidget::TrendWidget(QWidget* parent) : QWidget(parent)
{
    elapsed_.start();
    clock_ = [this] { return elapsed_.elapsed(); };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(4);

    // The bar wraps and the legend goes below the chart when the panel is narrow (docked
    // beside the Ladder at 1280x800), rather than the panel forcing the window wider.
    auto* bar_host = new QWidget(this);
    auto* bar = new FlowLayout(bar_host, 6);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(new QLabel(QStringLiteral("Ventana:"), this));
    window_select = new QComboBox(this);
    window_select->setObjectName(QStringLiteral("trendWindow"));
    // The seconds travel as item data, and the handlers read those rather than the text, so the
    // wording can change freely.
    for (int s : WINDOW_SECONDS)
        window_select->addItem(window_text(s), s);
    bar->addWidget(window_select);
    pause_btn = new QPushButton(style()->standardIcon(QStyle::SP_MediaPause),
                                QStringLiteral("Pausa"), this);
    pause_btn->setObjectName(QStringLiteral("trendPause"));
    pause_btn->setCheckable(true);
    pause_btn->setToolTip(QStringLiteral("Congela la vista; la grabación continúa"));
    bar->addWidget(pause_btn);
    cursor_label = new QLabel(this);
    cursor_label->setObjectName(QStringLiteral("trendCursor"));
    cursor_label->setMinimumWidth(130);
    bar->addWidget(cursor_label);
    message_label = new QLabel(this);
    message_label->setObjectName(QStringLiteral("trendMessage"));
    message_label->setStyleSheet(QStringLiteral("color: #9a5a00; font-weight: 600;"));
    bar->addWidget(message_label);
    clock_label = new QLabel(this);
    clock_label->setObjectName(QStringLiteral("trendClock"));
    clock_label->setStyleSheet(QStringLiteral("color: #687781;"));
    bar->addWidget(clock_label);
    csv_btn = new QPushButton(QStringLiteral("Exportar CSV…"), this);
    csv_btn->setObjectName(QStringLiteral("trendCsv"));
    image_btn = new QPushButton(QStringLiteral("Exportar imagen…"), this);
    image_btn->setObjectName(QStringLiteral("trendImage"));
    bar->addWidget(csv_btn);
    bar->addWidget(image_btn);
    root->addWidget(bar_host);

    auto* split = new QSplitter(Qt::Horizontal, this);
    plot_area_ = split;
    split_ = split;
    chart = new TrendChart(recorder_, view_, split);
    chart->setObjectName(QStringLiteral("trendChart"));
    // Reads clock_ at each call instead of copying it, so a clock put in later by set_clock() also
    // drives the chart.
    chart->now = [this] { return clock_(); };
    legend = new QTableWidget(0, COL_COUNT, split);
    legend->setObjectName(QStringLiteral("trendLegend"));
    legend->setHorizontalHeaderLabels({QString(), QStringLiteral("Tag"), QStringLiteral("Valor"),
                                       QStringLiteral("F"), QStringLiteral("Escala")});
    legend->verticalHeader()->hide();
    legend->setSelectionBehavior(QAbstractItemView::SelectRows);
    legend->setSelectionMode(QAbstractItemView::SingleSelection);
    legend->setEditTriggers(QAbstractItemView::NoEditTriggers);
    legend->setContextMenuPolicy(Qt::CustomContextMenu);
    legend->horizontalHeader()->setSectionResizeMode(COL_COLOR, QHeaderView::Fixed);
    legend->setColumnWidth(COL_COLOR, 14);
    legend->horizontalHeader()->setSectionResizeMode(COL_TAG, QHeaderView::Stretch);
    for (int c : {COL_VALUE, COL_FORCE, COL_SCALE})
        legend->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    legend->verticalHeader()->setDefaultSectionSize(22);
    // The order fixes the splitter's indexes: 0 is the chart, 1 the legend. The stretch factors
    // here and the setSizes() calls in resizeEvent() and fit_legend() rely on it.
    split->addWidget(chart);
    split->addWidget(legend);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    split->setSizes({580, 320});
    root->addWidget(split, 1);

    refresh_ = new QTimer(this);
    refresh_->setInterval(REFRESH_MS);
    connect(refresh_, &QTimer::timeout, this, &TrendWidget::on_tick);
    refresh_->start();

    connect(window_select, &QComboBox::currentIndexChanged, this, [this](int i) {
        view_.set_window_ms(qint64(window_select->itemData(i).toInt()) * 1000);
        chart->refresh();
    });
    connect(pause_btn, &QPushButton::toggled, this, &TrendWidget::set_paused);
    connect(csv_btn, &QPushButton::clicked, this, &TrendWidget::on_export_csv);
    connect(image_btn, &QPushButton::clicked, this, &TrendWidget::on_export_image);
    connect(chart, &TrendChart::cursorMoved, this, [this] {
        refresh_legend();
        refresh_labels();
    });
    // Without a selected row the pen is -1, and the chart's axis falls back to the first number
    // pen.
    connect(legend, &QTableWidget::itemSelectionChanged, this, [this] {
        const auto rows = legend->selectionModel()->selectedRows();
        chart->selected_pen = rows.isEmpty() ? -1 : rows.first().row();
        chart->refresh();
    });
    connect(legend, &QTableWidget::customContextMenuRequested, this, &TrendWidget::on_legend_menu);

    // Has to come after the connections: the combo box stands at its first entry, 10 s, and it is
    // the index change to 60 s that sets the view's window through the handler above.
    set_window_seconds(60);
    refresh_legend();
    refresh_labels();
}

// Takes the first palette colour no pen holds, so a removed pen's colour is the next one given out
// if it is the earliest free. The pens that stay keep theirs.
QColor TrendWidget::free_color() const
{
    for (const QColor& c : PALETTE)
        if (std::find(colors_.begin(), colors_.end(), c) == colors_.end())
            return c;
    return PALETTE[0];
}

// Returns the new pen's index, or -1 for a duplicate, a full chart or a pen the recorder turns
// down. The first two leave their reason in the message label.
int TrendWidget::add_pen(const QString& tag, const QString& data_type, const QString& unit)
{
    const QString name = tag.trimmed();
    if (recorder_.pen_index(name) >= 0) {
        message_label->setText(QStringLiteral("“%1” ya está en la tendencia.").arg(name));
        return -1;
    }
    if (recorder_.pen_count() >= TrendRecorder::MAX_PENS) {
        message_label->setText(
            QStringLiteral("Máximo %1 plumas en la tendencia.").arg(TrendRecorder::MAX_PENS));
        return -1;
    }
    TrendPen pen;
    pen.tag = name;
    pen.unit = unit.trimmed();
    // Only BOOL, in any letter case and with blanks around it, makes a digital pen; an unknown or
    // empty type gives a number pen.
    pen.digital = data_type.trimmed().toUpper() == QLatin1String("BOOL");
    const int index = recorder_.add_pen(pen);
    if (index < 0)
        return -1;
    // The colour goes in only once the recorder has accepted the pen, and before refresh_legend(),
    // which indexes colors_ by pen.
    colors_.push_back(free_color());
    chart->colors = colors_;
    message_label->clear();
    refresh_legend();
    chart->refresh();
    Q_EMIT pensChanged();
    return index;
}

void TrendWidget::remove_pen(int index)
{
    if (index < 0 || index >= recorder_.pen_count())
        return;
    recorder_.remove_pen(index);
    colors_.erase(colors_.begin() + index);
    chart->colors = colors_;
    // Pens above the removed one move down by one, so the selected index has to follow: with 3
    // selected, removing 1 leaves 2.
    if (chart->selected_pen == index)
        chart->selected_pen = -1;
    else if (chart->selected_pen > index)
        --chart->selected_pen;
    message_label->clear();
    refresh_legend();
    chart->refresh();
    Q_EMIT pensChanged();
}

void TrendWidget::set_pen_scale(int index, bool automatic, double min, double max)
{
    recorder_.set_pen_scale(index, automatic, min, max);
    refresh_legend();
    chart->refresh();
}

void TrendWidget::set_online_values(const OnlineValueMap& map)
{
    // These values have no time of their own here, so the widget's clock at arrival stamps them.
    // The chart is not redrawn: the timer picks the values up on its next tick.
    recorder_.add_arrival_values(map, clock_());
    refresh_legend();
    refresh_labels();
}

void TrendWidget::add_board_samples(const std::vector<TrendBoardSample>& samples)
{
    recorder_.add_board_samples(clock_(), samples);
    refresh_legend();
    refresh_labels();
}

// Reached both from the button's toggle and from code. The view stops at the clock's reading at
// this moment, while values keep going into the recorder.
void TrendWidget::set_paused(bool paused)
{
    if (paused)
        view_.pause(clock_());
    else
        view_.resume();
    if (pause_btn->isChecked() != paused) {
        // When code asks for the pause, the button still has to follow; without the blocker its
        // toggled signal would run this method a second time.
        const QSignalBlocker block(pause_btn);
        pause_btn->setChecked(paused);
    }
    pause_btn->setText(paused ? QStringLiteral("Reanudar") : QStringLiteral("Pausa"));
    pause_btn->setIcon(
        style()->standardIcon(paused ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
    // Needed here because on_tick() leaves the chart alone while paused.
    chart->refresh();
    refresh_labels();
}

// Picks the offered window nearest to the request. On a tie the shorter one stays, because the
// comparison is strict: 45 is 15 away from both 30 and 60 and gives 30.
void TrendWidget::set_window_seconds(int seconds)
{
    int best = 0;
    for (int i = 1; i < window_select->count(); ++i)
        if (std::abs(window_select->itemData(i).toInt() - seconds) <
            std::abs(window_select->itemData(best).toInt() - seconds))
            best = i;
    // Setting the index it already has emits no signal, so the handler would not run and the
    // view's window has to be set directly.
    if (window_select->currentIndex() == best)
        view_.set_window_ms(qint64(window_select->itemData(best).toInt()) * 1000);
    else
        window_select->setCurrentIndex(best);
}

void TrendWidget::set_clock(std::function<qint64()> clock)
{
    clock_ = std::move(clock);
}

// The recorder and the built-in clock start over together, before set_paused() redraws the chart.
// A clock given through set_clock() is not reset by this. The cursor goes too, as its time counts
// from the old start.
void TrendWidget::restart_recording()
{
    recorder_.clear();
    elapsed_.restart();
    view_.resume();
    set_paused(false);
    chart->set_cursor_ms(std::nullopt);
    refresh_legend();
}

void TrendWidget::on_tick()
{
    // The legend follows the recording; the chart follows the clock unless paused.
    refresh_legend();
    refresh_labels();
    if (!view_.paused())
        chart->refresh();
}

void TrendWidget::refresh_labels()
{
    const auto c = chart->cursor_ms();
    cursor_label->setText(c ? QStringLiteral("Cursor: %1").arg(trend_time_text(*c)) : QString());
    if (recorder_.pen_count() == 0 || recorder_.newest_ms() == 0) {
        clock_label->clear();
        return;
    }
    clock_label->setText(recorder_.clock() == TrendClock::Board
                             ? QStringLiteral("Tiempo: reloj de la placa")
                             : QStringLiteral("Tiempo: llegada al PC"));
}

// Brings the rows in line with the pens; it runs on each tick and each arrival. Cells are made the
// first time they are needed and reused after that. With a cursor the rows show the values at its
// time, otherwise the newest ones.
void TrendWidget::refresh_legend()
{
    const int n = recorder_.pen_count();
    // The legend's height below the chart depends on its row count, so a change of rows needs a
    // new fit.
    if (legend->rowCount() != n) {
        legend->setRowCount(n);
        fit_legend();
    }
    const auto cursor = chart->cursor_ms();
    legend->horizontalHeaderItem(COL_VALUE)->setText(cursor ? QStringLiteral("En cursor")
                                                            : QStringLiteral("Valor"));
    auto cell = [this](int row, int col) {
        QTableWidgetItem* item = legend->item(row, col);
        if (!item) {
            item = new QTableWidgetItem;
            legend->setItem(row, col, item);
        }
        return item;
    };
    for (int i = 0; i < n; ++i) {
        const TrendPen& pen = recorder_.pen(i);
        // Stays empty when there is nothing to show, including when the newest entry holds no
        // value; the row then gets a dash and no force mark.
        std::optional<TrendSample> s;
        if (cursor) {
            s = recorder_.value_at(i, *cursor);
        } else if (!recorder_.samples(i).empty() && recorder_.samples(i).newest().has_value()) {
            s = recorder_.samples(i).newest();
        }
        cell(i, COL_COLOR)->setBackground(colors_[static_cast<size_t>(i)]);
        const QString name = pen.unit.isEmpty()
                                 ? pen.tag
                                 : pen.tag + QStringLiteral(" [") + pen.unit + QLatin1Char(']');
        if (cell(i, COL_TAG)->text() != name)
            cell(i, COL_TAG)->setText(name);
        QString value = s ? TrendRecorder::format_value(s->value) : QStringLiteral("—");
        if (s && pen.digital)
            value = s->value != 0.0 ? QStringLiteral("1 / TRUE") : QStringLiteral("0 / FALSE");
        if (cell(i, COL_VALUE)->text() != value)
            cell(i, COL_VALUE)->setText(value);
        // Belongs to the sample shown, so with a cursor it tells whether the tag was forced at
        // that time, not now.
        const bool forced = s && s->forced;
        cell(i, COL_FORCE)->setText(forced ? QStringLiteral("F") : QString());
        cell(i, COL_FORCE)->setToolTip(forced ? QStringLiteral("Forzado") : QString());
        const QBrush bg = forced ? QBrush(QColor(0xff, 0xe0, 0xa3)) : QBrush();
        // The colour column is left out so that a forced row still shows its pen's colour.
        for (int c : {COL_TAG, COL_VALUE, COL_FORCE, COL_SCALE})
            cell(i, c)->setBackground(bg);
        QString scale = QStringLiteral("digital");
        if (!pen.digital)
            scale = pen.auto_scale
                        ? QStringLiteral("auto")
                        : QStringLiteral("%1 … %2").arg(TrendRecorder::format_value(pen.scale_min),
                                                        TrendRecorder::format_value(pen.scale_max));
        if (cell(i, COL_SCALE)->text() != scale)
            cell(i, COL_SCALE)->setText(scale);
    }
}

void TrendWidget::on_legend_menu(const QPoint& pos)
{
    const int row = legend->rowAt(pos.y());
    if (row < 0 || row >= recorder_.pen_count())
        return;
    QMenu menu(this);
    // Stay null for a digital pen, which has no scale to set.
    QAction* automatic = nullptr;
    QAction* fixed = nullptr;
    if (!recorder_.pen(row).digital) {
        automatic = menu.addAction(QStringLiteral("Escala automática"));
        automatic->setCheckable(true);
        automatic->setChecked(recorder_.pen(row).auto_scale);
        fixed = menu.addAction(QStringLiteral("Escala fija…"));
        menu.addSeparator();
    }
    QAction* remove = menu.addAction(QStringLiteral("Quitar de la tendencia"));
    QAction* chosen = menu.exec(legend->viewport()->mapToGlobal(pos));
    // Has to come before the comparisons: a dismissed menu returns null, which on a digital pen
    // would equal the null `automatic` and be taken for a choice.
    if (chosen == nullptr)
        return;
    if (chosen == automatic)
        set_pen_scale(row, true);
    else if (chosen == fixed)
        ask_fixed_scale(row);
    else if (chosen == remove)
        remove_pen(row);
}

// Offers the scale in use as the starting text, rounded outwards to whole numbers: an automatic
// range of 1.2 to 8.7 is offered as 1 and 9. Cancelling or leaving the text blank changes nothing.
void TrendWidget::ask_fixed_scale(int pen)
{
    const TrendPen& p = recorder_.pen(pen);
    const auto [lo, hi] =
        p.auto_scale ? chart->pen_range(pen) : std::pair<double, double>{p.scale_min, p.scale_max};
    const auto text = prompts.get_text(
        this, QStringLiteral("Escala fija"), QStringLiteral("Mínimo y máximo de %1:").arg(p.tag),
        QStringLiteral("%1 %2").arg(TrendRecorder::format_value(std::floor(lo)),
                                    TrendRecorder::format_value(std::ceil(hi))));
    if (!text || text->trimmed().isEmpty())
        return;
    // Blanks and semicolons separate, in any number, so "0 100" and "0 ; 100" both give two parts.
    // A comma does not separate.
    const QStringList parts =
        text->split(QRegularExpression(QStringLiteral("[\\s;]+")), Qt::SkipEmptyParts);
    // Any count other than two becomes NAN, so it ends in the same warning as text that is no
    // number.
    const double a = parts.size() == 2 ? TrendRecorder::parse_value(parts[0]) : NAN;
    const double b = parts.size() == 2 ? TrendRecorder::parse_value(parts[1]) : NAN;
    if (std::isnan(a) || std::isnan(b) || a == b) {
        prompts.warning(this, QStringLiteral("Escala fija"),
                        QStringLiteral("Escribe dos números distintos: mínimo y máximo "
                                       "(por ejemplo «0 100»)."));
        return;
    }
    set_pen_scale(pen, false, a, b);
}

bool TrendWidget::export_csv(const QString& path, QString* error) const
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // export leaves an earlier file at that path as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(recorder_.to_csv()) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QImage TrendWidget::render_image() const
{
    // Grabs the whole splitter, so the picture holds the chart and the legend at their present
    // size and state, paused view and cursor included.
    return plot_area_->grab().toImage();
}

bool TrendWidget::export_image(const QString& path) const
{
    // The format is fixed: a path ending in another suffix still receives PNG data.
    return render_image().save(path, "PNG");
}

void TrendWidget::on_export_csv()
{
    const QString chosen =
        prompts.save_file(this, QStringLiteral("Exportar CSV"), QStringLiteral("tendencia.csv"),
                          QStringLiteral("CSV (*.csv)"));
    if (chosen.isEmpty())
        return;
    const QString path = with_suffix(chosen, "csv");
    QString error;
    if (!export_csv(path, &error))
        prompts.critical(this, QStringLiteral("Exportar CSV"),
                         QStringLiteral("No se pudo guardar %1:\n%2").arg(path, error));
}

void TrendWidget::on_export_image()
{
    const QString chosen =
        prompts.save_file(this, QStringLiteral("Exportar imagen"), QStringLiteral("tendencia.png"),
                          QStringLiteral("Imagen PNG (*.png)"));
    if (chosen.isEmpty())
        return;
    const QString path = with_suffix(chosen, "png");
    if (!export_image(path))
        prompts.critical(this, QStringLiteral("Exportar imagen"),
                         QStringLiteral("No se pudo guardar la imagen %1.").arg(path));
}

void TrendWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const Qt::Orientation wanted = width() < NARROW_WIDTH ? Qt::Vertical : Qt::Horizontal;
    if (split_->orientation() != wanted) {
        split_->setOrientation(wanted);
        // Only the way back to side by side needs sizes here, two thirds for the chart: 900 px
        // gives 600 and 300. For the stacked layout fit_legend() sets them.
        if (wanted == Qt::Horizontal) {
            const int room = split_->width();
            split_->setSizes({room * 2 / 3, room / 3});
        }
    }
    fit_legend();
}

// Does nothing while the two stand side by side. Stacked, it runs on each resize and change of row
// count, and so replaces a split the user had dragged.
void TrendWidget::fit_legend()
{
    if (split_->orientation() != Qt::Vertical)
        return;
    // Below the chart the legend is as tall as its rows (at least two), the chart takes the rest.
    const int rows = std::max(2, legend->rowCount());
    const int wanted = legend->horizontalHeader()->height() +
                       rows * legend->verticalHeader()->defaultSectionSize() +
                       2 * legend->frameWidth();
    const int room = split_->height();
    // The legend never gets more than half. With a 25 px header, 22 px rows, a 1 px frame and
    // three pens it wants 93: a room of 300 gives it 93 and the chart 207, while a room of 160
    // gives 80 to each.
    const int own = std::min(wanted, room / 2);
    split_->setSizes({room - own, own});
}

} // namespace kivo

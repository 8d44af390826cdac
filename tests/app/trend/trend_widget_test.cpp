// The "Tendencia" panel driven as a user drives it: clicks put and move the cursor, whose
// read-out is every pen's held value; the pause button freezes the view while samples keep
// being recorded; a running view follows the clock with steady values; the export buttons
// write what the panel holds.

#include "../window_fixture.h"

#include "app/trend/trend_widget.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace kivo::test {
namespace {

// Counts the paint events a widget receives.
struct PaintCounter : QObject
{
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        count += e->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
    int count = 0;
};

class TrendWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        widget = std::make_unique<TrendWidget>();
        widget->prompts = script.make();
        widget->set_clock([this] { return now; });
        widget->resize(900, 400);
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        ASSERT_EQ(
            widget->add_pen(QStringLiteral("Nivel"), QStringLiteral("INT"), QStringLiteral("cm")),
            0);
        ASSERT_EQ(widget->add_pen(QStringLiteral("Bomba"), QStringLiteral("bool")), 1);
        widget->set_window_seconds(60);
    }

    // One reply every 500 ms from `from` to `to`: Nivel = i, Bomba = i odd (forced).
    void feed(int from, int to)
    {
        for (int i = from; i <= to; ++i) {
            now = qint64(i) * 500;
            OnlineValueMap m;
            m.online = true;
            m.values = {
                {QStringLiteral("Nivel"), QString::number(i)},
                {QStringLiteral("Bomba"), i % 2 ? QStringLiteral("1") : QStringLiteral("0")}};
            m.forces = {{QStringLiteral("Bomba"), true}};
            widget->set_online_values(m);
        }
    }

    QString legend_text(int row, int col) const
    {
        const QTableWidgetItem* item = child_named<QTableWidget>(widget.get(), "trendLegend")->item(row, col);
        return item ? item->text() : QString();
    }

    void drag_to(int x, int y)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y),
                         child_named<TrendChart>(widget.get(), "trendChart")->mapToGlobal(QPointF(x, y)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(child_named<TrendChart>(widget.get(), "trendChart"), &move);
    }

    qint64 now = 0;
    ScriptedPrompts script;
    std::unique_ptr<TrendWidget> widget;
};

TEST_F(TrendWidgetTest, CursorReadsEveryPensHeldValueAndTheTime)
{
    feed(0, 120); // one minute; the view ends at 60 000 ms
    TrendChart* chart = child_named<TrendChart>(widget.get(), "trendChart");
    const int y = chart->analog_rect().center().y();
    const struct
    {
        qint64 at;
        const char* nivel;
        const char* bomba;
    } cases[] = {
        {30'250, "60", "0 / FALSE"}, // between the samples of 30 000 and 30 500: held, not 60.5
        {30'750, "61", "1 / TRUE"},
        {59'750, "119", "1 / TRUE"},
    };
    for (const auto& c : cases) {
        QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier, QPoint(chart->x_of_time(c.at), y));
        ASSERT_TRUE(chart->cursor_ms().has_value()) << c.at;
        // Within one pixel of the click (about 110 ms at this width).
        EXPECT_NEAR(double(*chart->cursor_ms()), double(c.at), 150.0);
        EXPECT_EQ(legend_text(0, TrendWidget::COL_VALUE), QLatin1String(c.nivel)) << c.at;
        EXPECT_EQ(legend_text(1, TrendWidget::COL_VALUE), QLatin1String(c.bomba)) << c.at;
        EXPECT_EQ(legend_text(1, TrendWidget::COL_FORCE), QStringLiteral("F"));
        EXPECT_EQ(child_named<QLabel>(widget.get(), "trendCursor")->text(),
                  QStringLiteral("Cursor: ") + trend_time_text(*chart->cursor_ms()));
    }
    EXPECT_EQ(child_named<QTableWidget>(widget.get(), "trendLegend")->horizontalHeaderItem(TrendWidget::COL_VALUE)->text(),
              QStringLiteral("En cursor"));

    // Dragging moves it; past the plot's edge it stays on the edge.
    QTest::mousePress(chart, Qt::LeftButton, Qt::NoModifier, QPoint(chart->x_of_time(10'250), y));
    EXPECT_EQ(legend_text(0, TrendWidget::COL_VALUE), QStringLiteral("20"));
    drag_to(chart->x_of_time(15'250), y);
    EXPECT_EQ(legend_text(0, TrendWidget::COL_VALUE), QStringLiteral("30"));
    drag_to(2, y);
    EXPECT_EQ(*chart->cursor_ms(), 0);
    EXPECT_EQ(legend_text(0, TrendWidget::COL_VALUE), QStringLiteral("0"));
    QTest::mouseRelease(chart, Qt::LeftButton, Qt::NoModifier, QPoint(2, y));

    // A right click takes the cursor away: the legend shows the newest values again.
    QTest::mouseClick(chart, Qt::RightButton, Qt::NoModifier, QPoint(300, y));
    EXPECT_FALSE(chart->cursor_ms().has_value());
    EXPECT_EQ(legend_text(0, TrendWidget::COL_VALUE), QStringLiteral("120"));
    EXPECT_EQ(child_named<QLabel>(widget.get(), "trendCursor")->text(), QString());
    EXPECT_EQ(child_named<QTableWidget>(widget.get(), "trendLegend")->horizontalHeaderItem(TrendWidget::COL_VALUE)->text(),
              QStringLiteral("Valor"));
}

TEST_F(TrendWidgetTest, PauseFreezesTheViewWhileRecordingGoesOn)
{
    feed(0, 40); // 20 s
    TrendChart* chart = child_named<TrendChart>(widget.get(), "trendChart");
    const int right = chart->plot_rect().right() + 1;
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "trendPause"), Qt::LeftButton);
    ASSERT_TRUE(widget->paused());
    EXPECT_EQ(child_named<QPushButton>(widget.get(), "trendPause")->text(), QStringLiteral("Reanudar"));
    EXPECT_EQ(chart->time_at_x(right), 20'000);
    const QImage frozen = chart->grab().toImage();

    feed(41, 80); // 20 s more while paused
    EXPECT_EQ(chart->time_at_x(right), 20'000);
    EXPECT_EQ(chart->grab().toImage(), frozen);
    EXPECT_EQ(widget->recorder().samples(0).newest().value, 80.0);
    // The cursor still reads inside the frozen view.
    QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier,
                      QPoint(chart->x_of_time(19'750), chart->analog_rect().center().y()));
    EXPECT_EQ(legend_text(0, TrendWidget::COL_VALUE), QStringLiteral("39"));
    QTest::mouseClick(chart, Qt::RightButton, Qt::NoModifier, QPoint(100, 100));

    QTest::mouseClick(child_named<QPushButton>(widget.get(), "trendPause"), Qt::LeftButton);
    EXPECT_FALSE(widget->paused());
    EXPECT_EQ(child_named<QPushButton>(widget.get(), "trendPause")->text(), QStringLiteral("Pausa"));
    EXPECT_EQ(chart->time_at_x(right), 40'000);
    EXPECT_NE(chart->grab().toImage(), frozen);
}

TEST_F(TrendWidgetTest, RunningViewFollowsTheClockWhenValuesAreSteady)
{
    OnlineValueMap m;
    m.online = true;
    m.values = {{QStringLiteral("Nivel"), QStringLiteral("5")},
                {QStringLiteral("Bomba"), QStringLiteral("1")}};
    for (now = 0; now <= 30'000; now += 250)
        widget->set_online_values(m);
    const QImage before = child_named<TrendChart>(widget.get(), "trendChart")->grab().toImage();
    PaintCounter paints(child_named<TrendChart>(widget.get(), "trendChart"));
    for (; now <= 33'000; now += 250)
        widget->set_online_values(m);
    // Nothing asks for a repaint but the refresh timer; the picture has moved with the clock.
    QTest::qWait(5 * TrendWidget::REFRESH_MS);
    EXPECT_GE(paints.count, 2);
    EXPECT_NE(child_named<TrendChart>(widget.get(), "trendChart")->grab().toImage(), before);
    EXPECT_EQ(child_named<TrendChart>(widget.get(), "trendChart")->time_at_x(child_named<TrendChart>(widget.get(), "trendChart")->plot_rect().right() + 1), now);

    // Paused, the timer leaves the chart alone.
    widget->set_paused(true);
    QTest::qWait(TrendWidget::REFRESH_MS);
    paints.count = 0;
    QTest::qWait(5 * TrendWidget::REFRESH_MS);
    EXPECT_EQ(paints.count, 0);
}

TEST_F(TrendWidgetTest, ExportButtonsWriteWhatThePanelHolds)
{
    feed(0, 30);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    script.files = {dir.filePath(QStringLiteral("registro")),
                    dir.filePath(QStringLiteral("vista"))};
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "trendCsv"), Qt::LeftButton);
    QFile csv(dir.filePath(QStringLiteral("registro.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray text = csv.readAll();
    EXPECT_EQ(text, widget->recorder().to_csv());
    EXPECT_TRUE(text.startsWith("Tiempo [ms],Nivel [cm],Bomba\n0,0,0\n500,1,1\n"))
        << text.left(60).constData();

    QTest::mouseClick(child_named<QPushButton>(widget.get(), "trendImage"), Qt::LeftButton);
    const QImage png(dir.filePath(QStringLiteral("vista.png")));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), widget->render_image().size());
    EXPECT_GT(png.width(), 800);
    EXPECT_EQ(script.count(QStringLiteral("critical")), 0);

    script.files = {dir.filePath(QStringLiteral("no/existe/registro.csv"))};
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "trendCsv"), Qt::LeftButton);
    EXPECT_EQ(script.count(QStringLiteral("critical"), QStringLiteral("Exportar CSV")), 1);
}

TEST_F(TrendWidgetTest, AtMostEightPensEachOnce)
{
    EXPECT_EQ(widget->add_pen(QStringLiteral("Nivel"), QStringLiteral("INT")), -1);
    EXPECT_EQ(child_named<QLabel>(widget.get(), "trendMessage")->text(), QStringLiteral("“Nivel” ya está en la tendencia."));
    for (int i = 2; i < TrendRecorder::MAX_PENS; ++i)
        ASSERT_EQ(widget->add_pen(QStringLiteral("T%1").arg(i), QStringLiteral("REAL")), i);
    EXPECT_EQ(widget->add_pen(QStringLiteral("Otro"), QStringLiteral("REAL")), -1);
    EXPECT_EQ(child_named<QLabel>(widget.get(), "trendMessage")->text(), QStringLiteral("Máximo 8 plumas en la tendencia."));
    EXPECT_EQ(child_named<QTableWidget>(widget.get(), "trendLegend")->rowCount(), TrendRecorder::MAX_PENS);
    widget->remove_pen(0);
    EXPECT_EQ(widget->add_pen(QStringLiteral("Otro"), QStringLiteral("REAL")), 7);
    EXPECT_EQ(child_named<QTableWidget>(widget.get(), "trendLegend")->rowCount(), TrendRecorder::MAX_PENS);
    EXPECT_EQ(legend_text(0, TrendWidget::COL_TAG), QStringLiteral("Bomba"));
}

TEST_F(TrendWidgetTest, NumberPensUseTheirOwnScale)
{
    feed(0, 120); // Nivel 0 … 119 in the minute shown: out to whole steps of 50
    EXPECT_EQ(child_named<TrendChart>(widget.get(), "trendChart")->pen_range(0), (std::pair<double, double>{0.0, 150.0}));
    widget->set_window_seconds(10); // 100 … 119: steps of 5
    EXPECT_EQ(child_named<TrendChart>(widget.get(), "trendChart")->pen_range(0), (std::pair<double, double>{100.0, 120.0}));
    widget->set_pen_scale(0, false, 200, -50);
    EXPECT_EQ(child_named<TrendChart>(widget.get(), "trendChart")->pen_range(0), (std::pair<double, double>{-50.0, 200.0}));
    EXPECT_EQ(legend_text(0, TrendWidget::COL_SCALE), QStringLiteral("-50 … 200"));
    EXPECT_EQ(legend_text(1, TrendWidget::COL_SCALE), QStringLiteral("digital"));
}

// QCustomPlot gets the shown window's trace only, as steps: a ten-second window of a long
// recording hands it a few points per sample shown, the values the board printed, and the
// BOOL pen's lane holds 0 and 1 only.
TEST_F(TrendWidgetTest, PlotIsFedTheShownWindowOnlyAsSteps)
{
    feed(0, 1200); // ten minutes
    widget->set_window_seconds(10);
    TrendChart* chart = child_named<TrendChart>(widget.get(), "trendChart");
    ASSERT_EQ(chart->graphCount(), 2);
    for (int g = 0; g < 2; ++g) {
        EXPECT_EQ(chart->graph(g)->lineStyle(), QCPGraph::lsStepLeft);
        // 20 samples in the window, at most three points a column: far below the 1201 kept.
        EXPECT_GT(chart->graph(g)->dataCount(), 10) << g;
        EXPECT_LE(chart->graph(g)->dataCount(), 3 * 21 + 2) << g;
    }
    // Nivel is the pen on the axis: its points are the values themselves, from the one held at
    // the window's start (1180) to the last before its end (1200 arrives at the end itself and
    // holds for no time yet).
    const auto nivel = chart->graph(0)->data();
    double lo = 1e9, hi = -1e9;
    for (auto it = nivel->constBegin(); it != nivel->constEnd(); ++it) {
        EXPECT_EQ(it->value, std::floor(it->value)) << it->key;
        lo = std::min(lo, it->value);
        hi = std::max(hi, it->value);
        EXPECT_GE(it->key, 590'000.0);
        EXPECT_LE(it->key, 600'000.0);
    }
    EXPECT_EQ(lo, 1180.0);
    EXPECT_EQ(hi, 1199.0);
    // A steady value reaches the newest reply: the last point is at the right edge.
    EXPECT_NEAR((nivel->constEnd() - 1)->key, 600'000.0, 600.0);
    const auto bomba = chart->graph(1)->data();
    for (auto it = bomba->constBegin(); it != bomba->constEnd(); ++it)
        EXPECT_TRUE(it->value == 0.0 || it->value == 1.0) << it->value;
    // The BOOL pen lives in its own lane, below the numbers.
    EXPECT_NE(chart->graph(1)->keyAxis()->axisRect(), chart->axisRect());
    EXPECT_GT(chart->digital_rect(0).top(), chart->analog_rect().bottom());
}

} // namespace
} // namespace kivo::test

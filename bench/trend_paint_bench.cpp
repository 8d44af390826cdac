// Frame cost of the trend chart with its ring full: eight pens (five numbers, three BOOL)
// holding ten minutes at 20 samples/s each, the whole ten minutes shown and the last ten
// seconds shown, in a 900 x 400 panel and a 1600 x 700 one, against the 8 ms a frame may take.
// A frame is what the panel does on each refresh: the traces taken from the recorder and handed
// to QCustomPlot, then QCustomPlot's whole replot, here into a pixmap of the chart's size.
// Values change on every sample (the worst case: no column is a flat run). Exits 1 when the budget
// is missed. With --png FILE it also writes the panel as the user sees it.
//   kivo_trend_paint_bench [--png FILE]

#include "app/trend/trend_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace kivo;

namespace {

constexpr double BUDGET_MS = 8.0;
constexpr int ROUNDS = 31;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds per frame of the chart: data update and replot into a pixmap of its size.
double paint_ms(TrendChart& chart)
{
    chart.update_plot(); // warm-up: fonts, label caches
    QPixmap frame = chart.toPixmap(chart.width(), chart.height());
    std::vector<double> v;
    for (int i = 0; i < ROUNDS; ++i) {
        QElapsedTimer t;
        t.start();
        chart.update_plot();
        frame = chart.toPixmap(chart.width(), chart.height());
        v.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return frame.isNull() ? 1e9 : median(v);
}

// Ten minutes of a filling tank, a PWM ramp, a noisy flow, a counter and a temperature with
// one-sample spikes, and three outputs switching, one reply every 50 ms.
void fill(TrendWidget& w, qint64& now)
{
    const char* numbers[] = {"Nivel", "PWM_Bomba", "Caudal", "Contador", "Temperatura"};
    const char* units[] = {"cm", "%", "l/min", "", "°C"};
    for (int i = 0; i < 5; ++i)
        w.add_pen(QString::fromLatin1(numbers[i]), QStringLiteral("REAL"),
                  QString::fromUtf8(units[i]));
    for (const char* b : {"Bomba", "Valvula", "Alarma"})
        w.add_pen(QString::fromLatin1(b), QStringLiteral("BOOL"));
    OnlineValueMap m;
    m.online = true;
    unsigned noise = 12345;
    for (int i = 0; i < TrendRecorder::CAPACITY; ++i) {
        noise = noise * 1103515245u + 12345u;
        const double jitter = double((noise >> 16) % 1000) / 1000.0;
        m.values[QStringLiteral("Nivel")] = QString::number(50 + 40 * std::sin(i / 900.0) + jitter);
        m.values[QStringLiteral("PWM_Bomba")] = QString::number((i * 3) % 256);
        m.values[QStringLiteral("Caudal")] =
            QString::number(20 + 5 * jitter + (i % 400 < 200 ? 3 : 0));
        m.values[QStringLiteral("Contador")] = QString::number(i);
        m.values[QStringLiteral("Temperatura")] =
            QString::number(i % 1500 == 700 ? 95.0 : 21.5 + jitter);
        m.values[QStringLiteral("Bomba")] = QString::number((i / 10) % 2);
        m.values[QStringLiteral("Valvula")] = QString::number((i / 37) % 2);
        m.values[QStringLiteral("Alarma")] = QString::number(i % 2000 == 1999 ? 1 : 0);
        m.forces[QStringLiteral("Valvula")] = i > 11000;
        now = qint64(i) * 50;
        w.set_online_values(m);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();

    qint64 now = 0;
    TrendWidget w;
    TrendChart* plot = w.findChild<TrendChart*>();
    w.set_clock([&now] { return now; });
    fill(w, now);
    now += 40;
    w.resize(900, 400);
    w.show();
    app.processEvents();

    const qsizetype png_at = args.indexOf(QStringLiteral("--png"));
    if (png_at > 0 && png_at + 1 < args.size()) {
        w.set_window_seconds(60);
        plot->set_cursor_ms(now - 20'000);
        app.processEvents();
        w.grab().save(args[png_at + 1]);
        plot->set_cursor_ms(std::nullopt);
    }

    struct Row
    {
        const char* figure;
        int window_s;
        QSize panel;
    } figures[] = {{"900x400 panel, 10 min shown", 600, {900, 400}},
                   {"900x400 panel, 10 s shown", 10, {900, 400}},
                   {"1600x700 panel, 10 min shown", 600, {1600, 700}}};
    int missed = 0;
    std::printf("Trend benchmark, %d pens x %d samples, medians of %d chart frames (data + "
                "QCustomPlot replot)\n",
                w.recorder().pen_count(), w.recorder().samples(0).size(), ROUNDS);
    std::printf("| %-30s | %-9s | %-10s | %-9s | %s\n", "figure", "chart", "measured", "budget",
                "result");
    for (const Row& r : figures) {
        w.resize(r.panel);
        app.processEvents();
        w.set_window_seconds(r.window_s);
        const double ms = paint_ms(*plot);
        const bool ok = ms <= BUDGET_MS;
        missed += ok ? 0 : 1;
        const QString chart = QStringLiteral("%1x%2").arg(plot->width()).arg(plot->height());
        std::printf("| %-30s | %-9s | %7.2f ms | <= %.0f ms   | %s\n", r.figure, qPrintable(chart),
                    ms, BUDGET_MS, ok ? "ok" : "MISSED");
    }
    std::printf("recorder memory: %.2f MB for %d pens (fixed, whatever was recorded)\n",
                double(w.recorder().memory_bytes()) / (1024.0 * 1024.0), w.recorder().pen_count());
    return missed ? 1 : 0;
}

// The studio benchmark: the host side's figures against their budgets, one table. Every figure
// is a ratio of two times measured side by side (alternating, median of several rounds), so
// that the noise of a shared machine touches both. Exits 1 when a budget is missed.
//   QT_QPA_PLATFORM=offscreen kivo_studio_bench [--rounds N] [--no-build]

#include "app/ladder/ladder_canvas.h"
#include "app/files/file_commands.h"
#include "app/main_window.h"
#include "app/st/st_widget.h"
#include "app/studio_app.h"
#include "bench_workloads.h"
#include "core/codegen/arduino_code_generator.h"
#include "core/model/json.h"
#include "core/tags/cross_reference_analyzer.h"
#include "core/tags/logic_tag_synchronizer.h"
#include "core/toolchain/arduino_cli.h"
#include "uno_bench_projects.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextCursor>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace kivo;

namespace {

int ROUNDS = 7;

double ms_of(const std::function<void()>& work)
{
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Medians of a and b, run alternately; each round may prepare outside the timing.
struct Pair
{
    double a = 0;
    double b = 0;
};
Pair side_by_side(const std::function<double()>& a, const std::function<double()>& b,
                  int rounds = ROUNDS)
{
    a(); // warm-up
    b();
    std::vector<double> va, vb;
    for (int i = 0; i < rounds; ++i) {
        va.push_back(a());
        vb.push_back(b());
    }
    return {median(va), median(vb)};
}

struct Row
{
    QString figure;
    QString measured; // "a ms / b ms"
    double ratio = 0;
    double budget = 0;
    QString unit = QStringLiteral("×");
};
std::vector<Row> rows;

void add_ratio(const char* figure, Pair p, double budget)
{
    rows.push_back({QString::fromUtf8(figure),
                    QStringLiteral("%1 / %2 ms").arg(p.a, 0, 'f', 2).arg(p.b, 0, 'f', 2),
                    p.b > 0 ? p.a / p.b : 0, budget});
}

void add_absolute(const char* figure, double ms, double budget_ms)
{
    rows.push_back({QString::fromUtf8(figure), QStringLiteral("%1 ms").arg(ms, 0, 'f', 2),
                    ms / budget_ms, 1.0, QStringLiteral("of %1 ms").arg(budget_ms)});
}

double generate_ms(const Project& p)
{
    return ms_of([&] {
        ArduinoCodeGenerator g(p);
        volatile auto n = g.generate().size();
        (void)n;
    });
}

double archive_ms(const Project& p)
{
    return ms_of([&] {
        volatile auto n = project_archive(p).crc;
        (void)n;
    });
}

double sync_ms(const Project& p)
{
    Project copy = p;
    return ms_of([&] { LogicTagSynchronizer::synchronize(copy); });
}

double xref_ms(const Project& p)
{
    return ms_of([&] {
        volatile auto n = CrossReferenceAnalyzer(p).references().size();
        (void)n;
    });
}

double load_ms(const QString& path)
{
    return ms_of([&] {
        volatile auto n = Project::load(path).variables.size();
        (void)n;
    });
}

double plain_parse_ms(const QString& path)
{
    return ms_of([&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        rapidjson::Document d;
        d.Parse(bytes.constData(), size_t(bytes.size()));
        volatile bool ok = d.HasParseError();
        (void)ok;
    });
}

double save_ms(const Project& p, const QString& path)
{
    return ms_of([&] { p.save(path); });
}

double plain_write_ms(const rapidjson::Document& d, const QString& path)
{
    return ms_of([&] {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent(' ', 2);
        d.Accept(writer);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(buffer.GetString(), qint64(buffer.GetSize()));
    });
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The window on a project, as loaded from a file.
void load_window(MainWindow& w, const Project& p)
{
    w.document().project() = p;
    w.files().reload();
    settle();
}

// One keystroke at the end of the first line of the shown Structured Text block, all the
// events it causes included.
double st_keystroke_ms(MainWindow& w)
{
    QPlainTextEdit* editor =
        w.findChild<STWidget*>()->findChild<QPlainTextEdit*>(QStringLiteral("stEditor"));
    QTextCursor c(editor->document());
    c.movePosition(QTextCursor::Start);
    c.movePosition(QTextCursor::EndOfLine);
    editor->setTextCursor(c);
    return ms_of([&] {
        editor->insertPlainText(QStringLiteral(" "));
        settle();
    });
}

double ladder_insert_ms(MainWindow& w)
{
    LadderCanvas& canvas = *w.findChild<LadderCanvas*>(QStringLiteral("ladder_canvas"));
    canvas.selected_rung = int(canvas.rungs->size() / 2);
    canvas.selected_element = 0;
    const double ms = ms_of([&] {
        canvas.add_element(QStringLiteral("CONTACT"));
        settle();
    });
    canvas._close_inline(false);
    canvas.undo();
    settle();
    return ms;
}

double paint_ms(LadderCanvas& canvas, const QRect& area)
{
    QImage img(area.size(), QImage::Format_RGB32);
    const int rounds = 10;
    return ms_of([&] {
               for (int i = 0; i < rounds; ++i)
                   canvas.render(&img, QPoint(), QRegion(area));
           }) /
           rounds;
}

QMap<QString, QString> full_value_map(const Project& p)
{
    QMap<QString, QString> values;
    for (const Variable& v : p.variables)
        values.insert(v.name, QString::number(values.size() % 2));
    for (int i = 0; i < 400; ++i)
        for (const char* m : {"Q", "ET", "CV"})
            values.insert(QStringLiteral("@T_%1.%2").arg(i).arg(QString::fromLatin1(m)),
                          QStringLiteral("1"));
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The windows measured look as the studio's do.
    apply_studio_style(app);
    const QStringList args = app.arguments();
    const qsizetype rounds_at = args.indexOf(QStringLiteral("--rounds"));
    if (rounds_at > 0 && rounds_at + 1 < args.size())
        ROUNDS = std::max(3, args[rounds_at + 1].toInt());
    const bool with_build = !args.contains(QStringLiteral("--no-build"));

    QTemporaryDir tmp;
    const Project large = bench::large_project(1);
    const Project large2 = bench::large_project(2);
    const Project medium = bench::medium_project();

    // ---- generation, files, tags and cross references ----
    add_ratio("generate() / archive (large)",
              side_by_side([&] { return generate_ms(large); }, [&] { return archive_ms(large); }),
              2.0);
    const QString file = tmp.filePath(QStringLiteral("large.kivoplc"));
    const QString file2 = tmp.filePath(QStringLiteral("large2.kivoplc"));
    const QString plain_out = tmp.filePath(QStringLiteral("plain.json"));
    large.save(file);
    large2.save(file2);
    add_ratio("load / plain parse (large)",
              side_by_side([&] { return load_ms(file); }, [&] { return plain_parse_ms(file); }),
              3.0);
    rapidjson::Document doc;
    {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        doc.Parse(bytes.constData(), size_t(bytes.size()));
    }
    const QString saved = tmp.filePath(QStringLiteral("saved.kivoplc"));
    add_ratio("save / plain write (large)",
              side_by_side([&] { return save_ms(large, saved); },
                           [&] { return plain_write_ms(doc, plain_out); }),
              3.0);
    add_ratio("tag sync / generate() (large)",
              side_by_side([&] { return sync_ms(large); }, [&] { return generate_ms(large); }),
              1.0);
    add_ratio("cross refs / generate() (large)",
              side_by_side([&] { return xref_ms(large); }, [&] { return generate_ms(large); }),
              1.0);
    struct Growth
    {
        const char* name;
        std::function<double(const Project&, const QString&)> run;
    };
    const std::vector<Growth> growth = {
        {"growth ×2: generate()", [](const Project& p, const QString&) { return generate_ms(p); }},
        {"growth ×2: archive", [](const Project& p, const QString&) { return archive_ms(p); }},
        {"growth ×2: load", [](const Project&, const QString& f) { return load_ms(f); }},
        {"growth ×2: save", [&](const Project& p, const QString&) { return save_ms(p, saved); }},
        {"growth ×2: tag sync", [](const Project& p, const QString&) { return sync_ms(p); }},
        {"growth ×2: cross refs", [](const Project& p, const QString&) { return xref_ms(p); }},
    };
    for (const Growth& g : growth)
        add_ratio(
            g.name,
            side_by_side([&] { return g.run(large2, file2); }, [&] { return g.run(large, file); }),
            2.3);

    // ---- typing and editing through the window's change path ----
    {
        MainWindow w;
        w.resize(1280, 800);
        w.show();
        load_window(w, large);
        w.show_page(1);
        settle();
        add_ratio("ST keystroke / generate() (large)",
                  side_by_side([&] { return st_keystroke_ms(w); },
                               [&] { return generate_ms(w.document().project()); }),
                  1.5);
        w.show_page(0);
        settle();
        add_ratio("Ladder insert / generate() (large)",
                  side_by_side([&] { return ladder_insert_ms(w); },
                               [&] { return generate_ms(w.document().project()); }),
                  1.5);
        load_window(w, medium);
        w.show_page(1);
        settle();
        st_keystroke_ms(w);
        std::vector<double> keys;
        for (int i = 0; i < ROUNDS; ++i)
            keys.push_back(st_keystroke_ms(w));
        add_absolute("ST keystroke (medium)", median(keys), 16.0);
        w.document().set_modified(false);
    }

    // ---- opening: the start-up as the studio runs it from the command line (the window made,
    // the hardware refresh during the splash, the window shown, the project loaded), the events
    // settled and the board detection's answer taken in; the splash's and the refresh's fixed
    // waits and the detection tool's run are not counted ----
    add_ratio("open window / load+sync+generate (large)",
              side_by_side(
                  [&] {
                      // The window's destruction is not part of opening.
                      std::unique_ptr<MainWindow> w;
                      double ms = ms_of([&] {
                          w = std::make_unique<MainWindow>();
                          w->resize(1280, 800);
                      });
                      // The refresh is due 300 ms after the window was made, while the splash
                      // still shows: its work counts, the wait for it does not.
                      const auto* console =
                          w->findChild<QPlainTextEdit*>(QStringLiteral("buildOutput"));
                      const auto refreshed = [&] {
                          return console->toPlainText().contains(QStringLiteral("Hardware: "));
                      };
                      while (!refreshed()) {
                          const double step = ms_of([] { QCoreApplication::processEvents(); });
                          if (refreshed())
                              ms += step;
                      }
                      ms += ms_of([&] {
                          w->show();
                          w->files().load_project_path(file);
                          settle();
                      });
                      // Board detection runs beside the window: taking in its answer counts,
                      // the tool's own time does not.
                      while (w->board_detection_running()) {
                          const double step = ms_of([] { QCoreApplication::processEvents(); });
                          if (!w->board_detection_running())
                              ms += step;
                      }
                      w->document().set_modified(false);
                      w.reset();
                      return ms;
                  },
                  [&] {
                      return ms_of([&] {
                          Project p = Project::load(file);
                          LogicTagSynchronizer::synchronize(p);
                          ArduinoCodeGenerator g(p);
                          volatile auto n = g.generate().size();
                          (void)n;
                      });
                  },
                  std::max(3, ROUNDS / 2)),
              1.5);

    // ---- drawing: the same viewport of a long and a short routine ----
    {
        Project long_p = large;
        Project short_p = large;
        short_p.ladder.resize(10);
        LadderCanvas long_canvas(long_p);
        LadderCanvas short_canvas(short_p);
        long_canvas.resize(long_canvas.sizeHint());
        short_canvas.resize(short_canvas.sizeHint());
        const QRect view(0, 0, 1000, 600);
        add_ratio("paint 400 / 10 networks, offline",
                  side_by_side([&] { return paint_ms(long_canvas, view); },
                               [&] { return paint_ms(short_canvas, view); }),
                  1.5);
        const auto values = full_value_map(large);
        long_canvas.set_online_state(values, {}, {}, true);
        short_canvas.set_online_state(values, {}, {}, true);
        add_ratio("paint 400 / 10 networks, online",
                  side_by_side([&] { return paint_ms(long_canvas, view); },
                               [&] { return paint_ms(short_canvas, view); }),
                  1.5);
    }

    // ---- build: a second compile of the same project ----
    if (with_build) {
        ArduinoCLI cli;
        Project board = bench::realistic_project();
        board.name = QStringLiteral("Bench_Rebuild");
        std::vector<double> first, second;
        for (int i = 0; i < 3; ++i) {
            // New sources for each first compile (one build folder serves every round).
            board.cpp_globals = QStringLiteral("// round %1 of run %2")
                                    .arg(i)
                                    .arg(QDateTime::currentMSecsSinceEpoch());
            CompileResult a, b;
            first.push_back(ms_of([&] { a = cli.compile(board); }));
            second.push_back(ms_of([&] { b = cli.compile(board); }));
            for (const CompileResult* r : {&a, &b}) // the studio leaves them for the upload
                if (!r->sketch_folder.isEmpty())
                    QDir(QFileInfo(r->sketch_folder).absolutePath()).removeRecursively();
            if (a.code != 0 || b.code != 0) {
                std::fprintf(stderr, "compile failed (%d/%d): %s\n", a.code, b.code,
                             qPrintable(a.text.right(400)));
                first.clear();
                break;
            }
        }
        if (!first.empty())
            add_ratio("second compile / first (realistic)", {median(second), median(first)}, 0.4);
    }

    int missed = 0;
    std::printf("Studio benchmark, medians of %d rounds measured side by side\n", ROUNDS);
    std::printf("| %-42s | %-26s | %-6s | %-9s | %s\n", "figure", "measured", "ratio", "budget",
                "result");
    for (const Row& r : rows) {
        const bool ok = r.ratio <= r.budget;
        missed += ok ? 0 : 1;
        // Padded as characters: "≤" and "×" take more than one byte.
        const QString budget = r.unit == QStringLiteral("×") ? QStringLiteral("≤ %1").arg(r.budget)
                                                             : QStringLiteral("≤ 1 ") + r.unit;
        std::printf("| %s | %-26s | %6.2f | %s | %s\n", qPrintable(r.figure.leftJustified(42)),
                    qPrintable(r.measured), r.ratio, qPrintable(budget.leftJustified(9)),
                    ok ? "ok" : "MISSED");
    }
    return missed ? 1 : 0;
}

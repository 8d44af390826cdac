// Tag table with many tags: time to build the rows, to write back one edited cell (alone and
// through the main window's change path) and to scroll a page. Run by hand under the
// offscreen platform: QT_QPA_PLATFORM=offscreen build/bench/kivo_tags_table_bench [TAGS]

#include "app/files/file_commands.h"
#include "app/main_window.h"
#include "app/studio_app.h"
#include "app/tags/tags_widget.h"
#include "bench_workloads.h"
#include "core/codegen/arduino_code_generator.h"
#include "core/tags/logic_tag_synchronizer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>

using namespace kivo;

namespace {

Project many_tags(int count)
{
    Project p = Project::blank();
    for (int i = 0; i < count; ++i) {
        Variable v;
        v.name = QStringLiteral("Tag_%1").arg(i);
        v.data_type = i % 3 == 0 ? QStringLiteral("BOOL") : QStringLiteral("INT");
        v.area = i % 5 == 0 ? QStringLiteral("Q") : QStringLiteral("M");
        v.pin = i % 5 == 0 ? QString::number(2 + i % 12) : QString();
        v.comment = QStringLiteral("Comentario %1").arg(i);
        v.auto_created = i % 4 == 0;
        v.logic_usage = QStringLiteral("OB1/Network %1 [W]").arg(i);
        p.variables.push_back(v);
    }
    return p;
}

double ms(const QElapsedTimer& t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// Edits `edits` name cells the way the view's editor commits them; returns ms per edit.
double edit_cells(TagsModel* model, int edits)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < edits; ++i)
        model->setData(model->index(i * 7 % model->rowCount(), TagsWidget::COL_COMMENT),
                       QStringLiteral("editado %1").arg(i), Qt::EditRole);
    return ms(t) / edits;
}

double scroll_pages(QTableView* table, int pages)
{
    QScrollBar* bar = table->verticalScrollBar();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < pages; ++i) {
        bar->setValue(bar->value() + bar->pageStep());
        table->viewport()->repaint();
    }
    return ms(t) / pages;
}

} // namespace

// Opens the large workload from a file in a new, shown window `times` times; prints the
// time of each step once. For profiling the open path: kivo_tags_table_bench --open 10
int open_window(int times)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("large.kivoplc"));
    bench::large_project(1).save(file);
    for (int i = 0; i < times; ++i) {
        // As the studio starts from the command line: the window made, the hardware refresh
        // while the splash shows (due 300 ms later: its work counts, the wait does not), the
        // window shown, the project loaded.
        QElapsedTimer t;
        t.start();
        auto w = std::make_unique<MainWindow>();
        w->resize(1280, 800);
        const double built = ms(t);
        double refresh = 0;
        const auto* console = w->findChild<QPlainTextEdit*>(QStringLiteral("buildOutput"));
        const auto done = [&] {
            return console->toPlainText().contains(QStringLiteral("Hardware: "));
        };
        while (!done()) {
            QElapsedTimer step;
            step.start();
            QCoreApplication::processEvents();
            if (done())
                refresh = ms(step);
        }
        t.restart();
        w->show();
        const double shown = ms(t);
        w->files().load_project_path(file);
        const double loaded = ms(t);
        for (int k = 0; k < 3; ++k)
            QCoreApplication::processEvents();
        double idle = ms(t);
        // The board detection's answer, taken in once the tool (run beside the window) ends.
        double detected = 0;
        while (w->board_detection_running()) {
            QElapsedTimer step;
            step.start();
            QCoreApplication::processEvents();
            if (!w->board_detection_running())
                detected = ms(step);
        }
        idle += detected;
        t.restart();
        Project p = Project::load(file);
        LogicTagSynchronizer::synchronize(p);
        ArduinoCodeGenerator g(p);
        volatile auto n = g.generate().size();
        (void)n;
        std::printf("open: built %.1f, refresh %.1f, shown +%.1f, loaded +%.1f, idle +%.1f "
                    "(boards detected %.1f): %.1f ms; load+sync+generate %.1f ms\n",
                    built, refresh, shown, loaded - shown, idle - loaded, detected,
                    built + refresh + idle, ms(t));
        w->document().set_modified(false);
    }
    return 0;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc > 2 && QString::fromLatin1(argv[1]) == QLatin1String("--open")) {
        apply_studio_style(app); // as the studio starts
        return open_window(QString::fromLatin1(argv[2]).toInt());
    }
    const int count = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 1000;

    Project project = many_tags(count);
    TagsWidget widget(project);
    widget.resize(1200, 700);
    widget.show();
    QApplication::processEvents();
    int notices = 0;
    QObject::connect(&widget, &TagsWidget::changed, [&] { ++notices; });
    QElapsedTimer t;
    t.start();
    widget.reload();
    std::printf("tags: %d\n", count);
    std::printf("table rebuild           : %8.1f ms\n", ms(t));
    {
        Project other = many_tags(count);
        t.restart();
        TagsWidget fresh(other);
        std::printf("first build             : %8.1f ms\n", ms(t));
    }
    t.restart();
    widget.add_io(QStringLiteral("Q"));
    std::printf("append one row (+ DO):     %8.2f ms\n", ms(t));
    notices = 0;
    std::printf("one cell edit, table only: %8.2f ms\n", edit_cells(widget.model, 50));
    std::printf("change notices for 50 edits: %d\n", notices);
    auto* table = widget.findChild<QTableView*>(QStringLiteral("tagsTable"));
    std::printf("scroll one page + paint:   %8.2f ms\n", scroll_pages(table, 30));

    MainWindow window;
    window.document().project() = many_tags(count);
    window.files().reload();
    window.show();
    QApplication::processEvents();
    std::printf("one cell edit, main window (preview regenerated): %8.2f ms\n",
                edit_cells(window.findChild<TagsWidget*>()->model, 20));
    window.document().set_modified(false);
    return 0;
}

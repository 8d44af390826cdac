// Cost of one Ladder edit as the user feels it: the snapshot, the operation, the canvas
// resize and the window's change path (tag synchronisation and the sketch regenerated),
// for routines of growing length; and the same for undo.
//   QT_QPA_PLATFORM=offscreen kivo_ladder_edit_bench

#include "app/ladder/ladder_canvas.h"
#include "app/files/file_commands.h"
#include "app/main_window.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace kivo;

namespace {

LadderRung rung(int n)
{
    LadderRung r;
    r.name = QStringLiteral("Network %1").arg(n);
    const QString a = QStringLiteral("X_%1").arg(n);
    LadderElement c{QStringLiteral("CONTACT"), a};
    LadderElement t{QStringLiteral("TON"), QStringLiteral("T_%1").arg(n), QStringLiteral("500")};
    LadderElement q{QStringLiteral("COIL"), QStringLiteral("Y_%1").arg(n)};
    r.elements = {c, t, q};
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::printf("%8s %14s %14s %20s\n", "networks", "insert [ms]", "undo [ms]",
                "canvas alone [ms]");
    for (const int n : {10, 100, 500}) {
        // The canvas's own share: the same insertion without the window around it.
        Project alone = Project::blank();
        alone.ladder.clear();
        for (int i = 1; i <= n; ++i)
            alone.ladder.push_back(rung(i));
        LadderCanvas bare(alone);
        qint64 bare_ns = 0;
        MainWindow window;
        window.document().project() = Project::blank();
        window.document().project().ladder.clear();
        for (int i = 1; i <= n; ++i)
            window.document().project().ladder.push_back(rung(i));
        window.files().reload();
        LadderCanvas& canvas = *window.findChild<LadderCanvas*>(QStringLiteral("ladder_canvas"));
        const int rounds = 10;
        qint64 insert_ns = 0;
        qint64 undo_ns = 0;
        for (int i = 0; i < rounds; ++i) {
            canvas.selected_rung = n / 2;
            canvas.selected_element = 0;
            QElapsedTimer t;
            t.start();
            canvas.add_element(QStringLiteral("CONTACT"));
            insert_ns += t.nsecsElapsed();
            QCoreApplication::processEvents(); // the symbol editor opens
            canvas._close_inline(false);
            t.restart();
            canvas.undo();
            undo_ns += t.nsecsElapsed();
            bare.selected_rung = n / 2;
            bare.selected_element = 0;
            t.restart();
            bare.add_element(QStringLiteral("CONTACT"));
            bare_ns += t.nsecsElapsed();
            QCoreApplication::processEvents();
            bare._close_inline(false);
            bare.undo();
        }
        std::printf("%8d %14.2f %14.2f %20.2f\n", n, insert_ns / 1e6 / rounds,
                    undo_ns / 1e6 / rounds, bare_ns / 1e6 / rounds);
        window.document().set_modified(false);
    }
    return 0;
}

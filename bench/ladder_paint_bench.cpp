// Paint cost of the Ladder canvas: the same exposed area of a short and of a long routine,
// at the top and in the middle (what a scroll area asks for), offline and online. With
// --png FOLDER it also writes renders of a rung of every kind, offline and with a value map.
//   kivo_ladder_paint_bench [--png FOLDER]

#include "app/ladder/ladder_canvas.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>

#include <cstdio>

using namespace kivo;

namespace {

LadderElement el(const char* kind, const char* symbol, int column, const char* parameter = "",
                 int lane = 0, const char* branch = "")
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.symbol = QString::fromUtf8(symbol);
    e.parameter = QString::fromUtf8(parameter);
    e.column = column;
    e.lane = lane;
    e.branch_id = QString::fromLatin1(branch);
    return e;
}

BranchRecord rec(const char* id, const char* group, int lane, int from, int to)
{
    return BranchRecord{
        {"id", id}, {"group", group}, {"lane", lane}, {"from_col", from}, {"to_col", to}};
}

std::vector<LadderRung> showcase()
{
    std::vector<LadderRung> rungs(5);
    rungs[0].title = QStringLiteral("Marcha / paro con enclavamiento");
    rungs[0].comment = QStringLiteral("El contacto de la bomba mantiene la marcha");
    rungs[0].elements = {el("CONTACT", "Start", 0), el("CONTACT", "Bomba", 0, "", 1, "B1"),
                         el("CONTACT", "Stop", 1), el("TON", "T_1", 2, "5000"),
                         el("COIL", "Bomba", 3)};
    rungs[0].elements[2].negated = true;
    rungs[0].elements[0].comment = QStringLiteral("Pulsador verde del tablero");
    rungs[0].branches = {rec("B1", "G1", 1, 0, 0)};
    rungs[1].elements = {el("GT", "Nivel", 0, "40"), el("CTU", "C_1", 1, ""), el("R_TRIG", "", 2),
                         el("SET", "Alarma", 3)};
    rungs[1].elements[1].parameter2 = QStringLiteral("Reset");
    rungs[2].elements = {el("MOVE", "Destino", 0, "42"), el("ADD", "Suma", 1, "Nivel"),
                         el("LIMIT", "Lim", 2), el("RESET", "Alarma", 3)};
    rungs[2].elements[1].parameter2 = QStringLiteral("1");
    rungs[3].elements = {el("SCALE", "", 0), el("ANALOG_READ", "Nivel", 1, ""),
                         el("PWM_WRITE", "Velocidad", 2, ""),
                         el("CALL_SUB", "FC_Subrutina_con_nombre_largo", 3)};
    rungs[4].elements = {el("PARALLEL_CONTACTS", "Auto", 0, "Manual"), el("CALL_ST", "FC_Calc", 1),
                         el("NOP", "", 2), el("COIL", "Etiqueta_con_un_nombre_demasiado_largo", 3)};
    return rungs;
}

std::vector<LadderRung> long_routine(int n)
{
    std::vector<LadderRung> rungs;
    const std::vector<LadderRung> base = showcase();
    for (int i = 0; i < n; ++i) {
        LadderRung r = base[static_cast<size_t>(i) % base.size()];
        r.name = QStringLiteral("Network %1").arg(i + 1);
        rungs.push_back(r);
    }
    return rungs;
}

const QMap<QString, QString> VALUES = {{"Start", "1"},    {"Bomba", "1"},      {"Stop", "0"},
                                       {"@T_1.Q", "0"},   {"@T_1.ET", "1250"}, {"Nivel", "42.5"},
                                       {"@C_1.Q", "1"},   {"@C_1.CV", "3"},    {"Alarma", "1"},
                                       {"Destino", "42"}, {"Auto", "0"},       {"Manual", "1"}};

// Milliseconds per paint of `area`, over enough rounds to be measurable.
double paint_ms(LadderCanvas& canvas, const QRect& area)
{
    QImage img(area.size(), QImage::Format_RGB32);
    const int rounds = 40;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i)
        canvas.render(&img, QPoint(), QRegion(area));
    return double(t.nsecsElapsed()) / 1e6 / rounds;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    Project project;
    for (const char* name : {"Start", "Stop", "Bomba", "Nivel", "Alarma"}) {
        Variable v;
        v.name = QString::fromLatin1(name);
        v.comment = QStringLiteral("Tag ") + v.name;
        project.variables.push_back(v);
    }

    const qsizetype png_at = args.indexOf(QStringLiteral("--png"));
    if (png_at > 0 && png_at + 1 < args.size()) {
        const QDir out(args[png_at + 1]);
        project.ladder = showcase();
        LadderCanvas canvas(project);
        canvas.resize(canvas.sizeHint());
        canvas.selected_rung = 1;
        canvas.selected_element = 1;
        canvas.grab().save(out.filePath(QStringLiteral("ladder_offline.png")));
        canvas.grab(QRect(0, 0, 820, 560)).save(out.filePath(QStringLiteral("ladder_offline_detail.png")));
        canvas.set_online_state(VALUES, {{"Nivel", true}}, {}, true);
        canvas.grab().save(out.filePath(QStringLiteral("ladder_online.png")));
        canvas.grab(QRect(0, 0, 820, 560)).save(out.filePath(QStringLiteral("ladder_online_detail.png")));
    }

    for (int n : {10, 500}) {
        project.ladder = long_routine(n);
        LadderCanvas canvas(project);
        canvas.resize(canvas.sizeHint());
        const QRect top(0, 0, 1000, 600);
        const QRect middle = top.translated(0, canvas.height() / 2);
        std::printf("%4d networks (%5d px): top %.2f ms, middle %.2f ms", n, canvas.height(),
                    paint_ms(canvas, top), paint_ms(canvas, middle));
        canvas.set_online_state(VALUES, {}, {}, true);
        std::printf(", online top %.2f ms, middle %.2f ms\n", paint_ms(canvas, top),
                    paint_ms(canvas, middle));
    }
    return 0;
}

#pragma once

// The Ladder drawing: rails, grid, rung bands, conductors, element symbols and blocks, operand
// texts and comments, the editor's marks and the online overlay, on any QPainter. The editor
// canvas paints the screen with it and the program printout paints paper with the very same
// code, so a printed network looks as it does on screen. Needs QtGui only.

#include "core/ladder/ladder_grid.h"
#include "core/ladder/ladder_power_flow.h"
#include "core/model/project.h"

#include <QColor>
#include <QFont>
#include <QMap>
#include <QRect>
#include <QString>

#include <optional>
#include <vector>

class QPainter;
class QPaintDevice;

namespace kivo {

class LadderPainter
{
public:
    // The project names the tags whose comments show under the elements and whose values the
    // online overlay reads; it must outlive the painter. Texts are drawn in `font`'s family.
    LadderPainter(const Project& project, const QFont& font);

    // The routine heading and the editor's marks.
    QString block_name = QStringLiteral("OB1");
    int selected_rung = -1;
    int selected_element = -1;
    std::optional<LadderHit> hover_hit;
    std::optional<LadderCell> hover_cell;
    bool drag_active = false;
    std::optional<LadderCell> drag_target;

    // The online overlay; the maps must outlive the painter. Force marks follow the force map
    // whether online or not.
    bool online = false;
    const QMap<QString, QString>* online_values = nullptr;
    const QMap<QString, bool>* force_states = nullptr;

    // The "Doble clic: …" hints in place of an empty network title or comment (the editor's);
    // paper shows nothing there.
    bool edit_hints = true;
    // The background grid and the routine heading (on screen); a printout leaves the paper
    // plain and heads its pages itself.
    bool grid = true;
    bool heading = true;
    // When valid, only the elements whose symbol, fields or comment cross it are drawn: a
    // page holding part of a tall network carries no hidden text of the other part.
    QRect cull;
    // Where texts are measured before they are cut to their field (null: the screen).
    const QPaintDevice* metrics_device = nullptr;
    // Font sizes are given for a 96 dpi screen; a device of another resolution draws them
    // at 96 / its dpi so that texts keep their size against the lines.
    double point_scale = 1.0;

    // The colour under the drawing (paint() leaves the filling to its caller).
    static QColor background();

    // The whole editor picture of `rungs` in a drawing `width` × `height` units large, only
    // what crosses `exposed`: grid, rails, heading, then every rung that crosses it (each
    // normalised first).
    void paint(QPainter& p, std::vector<LadderRung>& rungs, int width, int height,
               const QRect& exposed);
    // One normalised rung of `rungs` (the list `g` measures).
    void draw_rung(QPainter& p, const LadderGeometry& g, const std::vector<LadderRung>& rungs,
                   int ri, const LadderRung& rung);

    // The text cut at the right (an ellipsis) to fit the rectangle, in one line.
    void draw_elided_text(QPainter& p, const QRect& rect, const QString& text,
                          Qt::Alignment align = Qt::AlignCenter,
                          const QColor& color = QColor(0x285d82), double point_size = 8.0,
                          bool italic = false, bool bold = false) const;
    // The text as it fits the rectangle in that font on the screen (elided at the right).
    static QString elided(const QString& text, const QRect& rect, const QFont& font);
    void draw_text_field(QPainter& p, const QRect& rect, const QString& text,
                         Qt::Alignment align = Qt::AlignCenter,
                         const QColor& color = QColor(0x285d82), bool small = false) const;
    void block_box(QPainter& p, const QRect& rect, const QString& kind, const LadderElement& e,
                   const QColor& stroke, bool active, const QString& detail) const;
    void draw_online_power_wires(QPainter& p, const LadderGeometry& g, int ri,
                                 const LadderRung& rung, const std::vector<ElementState>& states,
                                 const QColor& live) const;

    bool is_forced(const LadderElement& e) const;

private:
    QString fitted(const QString& text, const QRect& rect, const QFont& font) const;
    void draw_element(QPainter& p, const LadderGeometry& g, int ri, int ei, const LadderElement& e,
                      const ElementState* state);
    void draw_element_texts(QPainter& p, const LadderGeometry& g, int ri, int ei,
                            const LadderElement& e, const ElementState* state);
    void draw_operands(QPainter& p, const LadderGeometry& g, int ri, int ei,
                       const LadderElement& e);

    const Project& project_;
    QFont font_;
    const std::vector<LadderRung>* rungs_ = nullptr;
};

} // namespace kivo

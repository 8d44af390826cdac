/*
 * Paints ladder rungs onto a QPainter, together with power state, forced marks, selection, hover
 * and drag target. paint draws grid, rails and heading, then repairs and draws the rungs that
 * cross the exposed area. For such a rung, draw_rung lays down the dark wires, then the lit ones
 * over them, then the elements, whose opaque glyphs cover the wires behind them, and then the
 * element texts. Positions come from LadderGeometry and power from LadderPowerFlow, as one
 * ElementState per element index. draw_rung also sets rungs_, which draw_element_texts reads, so
 * the latter must be reached through it.
 */
#include "app/render/ladder_painter.h"

#include "app/display_text.h"

#include "core/model/instruction_set.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kivo {

LadderPainter::LadderPainter(const Project& project, const QFont& font)
    : project_(project), font_(font)
{
}

// The same value as BACKGROUND below, which fills idle contacts and coils. Change both together:
// on a page filled with this colour, a different glyph fill would show as a patch around the
// symbol.
QColor LadderPainter::background()
{
    return QColor(0xfbfbfc);
}

// Looks up the base tag of the symbol, so it depends on what base_tag makes of it. Without a
// force_states map, with an empty tag or with a tag missing from the map, the element counts as
// not forced.
bool LadderPainter::is_forced(const LadderElement& e) const
{
    const QString tag = base_tag(e.symbol);
    return force_states && !tag.isEmpty() && force_states->value(tag, false);
}

namespace {

// Colours of the drawing.
const QColor BACKGROUND(0xfbfbfc);
const QColor GRID(0xedf0f2);
const QColor RAIL_DARK(0x303940);
const QColor HEADING(0x44525c);
const QColor EMPTY_HINT(0x6f7b83);
const QColor BAND_FILL(0xf4f5f6);
const QColor BAND_BORDER(0xc5ccd1);
const QColor RUNG_NAME(0x24323b);
const QColor TITLE(0x24833b);
const QColor COMMENT(0x3c8748);
const QColor WIRE(0x3b444a);
const QColor HOVER_CELL(0x61a7cd);
// The alpha of 80 out of 255 lets grid and wires show through the hovered cell.
const QColor HOVER_CELL_FILL(225, 243, 252, 80);
const QColor HOVER_LABEL(0x3986ad);
const QColor STROKE(0x25323a);
const QColor SELECTED_FILL(0xd7edf9);
const QColor SELECTED_FRAME(0x0879b2);
const QColor HOVER_FILL(230, 245, 252, 150);
const QColor HOVER_FRAME(0x63a8cc);
const QColor PARALLEL_FILL(0xf5f7f8);
const QColor BLOCK_BODY(0xeef1f4);
const QColor BLOCK_HEAD(0xdce4ea);
const QColor BLOCK_BODY_LIVE(0xd9f4e2);
const QColor BLOCK_HEAD_LIVE(0xaee6c1);
const QColor PIN_LABEL(0x36434b);
const QColor OPERAND(0x285d82);
const QColor PRESET(0x3d6178);
const QColor OWN_COMMENT(0x466d4d);
const QColor TAG_COMMENT(0x737b80);
const QColor DRAG_FRAME(0xe07c18);
const QColor LIVE(0x00a651);
const QColor LIVE_FILL(0xc8f3d6);
const QColor LIVE_FORCED_FILL(0x91e3aa);
const QColor FORCE(0xe08a00);
const QColor DETAIL(0x58707e);

// Stands in when online_values is null. It lives at namespace scope, so a reference to it stays
// good for the whole run.
const QMap<QString, QString> NO_VALUES;

QPen pen(const QColor& c, double width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen p(c, width, style);
    return p;
}

// A one-pixel frame on pixel centres: antialiased, a line on a pixel edge would smear over
// two rows at half strength.
QRectF hairline(const QRect& r)
{
    // For example QRect(10, 20, 100, 50) becomes 10.5, 20.5 with the same size, so a one-pixel pen
    // fills column 10 and column 110 exactly. Two-pixel frames need no shift, as they cover whole
    // pixels on both sides of the edge.
    return QRectF(r).translated(0.5, 0.5);
}

QString or_placeholder(const QString& value, const char* placeholder)
{
    return value.isEmpty() ? QString::fromUtf8(placeholder) : value;
}

// The comparison is case-sensitive, so callers pass the kind already in upper case.
bool kind_in(const QString& k, std::initializer_list<const char*> kinds)
{
    for (const char* x : kinds)
        if (k == QLatin1String(x))
            return true;
    return false;
}

// Gives the first rectangle under that key. A key that is not there yields a null QRect, whose
// isValid() is false.
QRect field(const LadderFields& fields, const char* key)
{
    for (const auto& [name, rect] : fields)
        if (name == QLatin1String(key))
            return rect;
    return QRect();
}

} // namespace

// Leaves its font and pen set on the painter; whoever draws plain text afterwards has to set both
// again.
void LadderPainter::draw_elided_text(QPainter& p, const QRect& rect, const QString& text,
                                     Qt::Alignment align, const QColor& color, double point_size,
                                     bool italic, bool bold) const
{
    // A field of width 2 or less is skipped. At width 3 the text is still drawn, fitted to the
    // minimum of 4 pixels.
    if (!rect.isValid() || rect.width() <= 2)
        return;
    QFont f = font_;
    f.setPointSizeF(point_size * point_scale);
    f.setItalic(italic);
    f.setBold(bold);
    p.setFont(f);
    p.setPen(color);
    // The text is measured with the same scaled, italic or bold font it is drawn with; another
    // font would cut it at the wrong place.
    p.drawText(rect, int(align) | Qt::TextSingleLine, fitted(text, rect, f));
}

// The text goes through shown_text before it is measured, so the width belongs to what appears.
// Four pixels are kept free: a field 100 wide gives the text 96, and the lower bound of 4 keeps
// the width positive in tiny fields.
QString LadderPainter::elided(const QString& text, const QRect& rect, const QFont& font)
{
    // One place decides how a text is shortened to its field; the tooltip of an element
    // gives the whole text of a field shortened here.
    return QFontMetrics(font).elidedText(shown_text(text), Qt::ElideRight,
                                         std::max(4, rect.width() - 4));
}

QString LadderPainter::fitted(const QString& text, const QRect& rect, const QFont& font) const
{
    // Without a metrics_device the default font metrics apply, and the result equals that of
    // elided.
    if (!metrics_device)
        return elided(text, rect, font);
    // Measured where it is drawn: a printer's fonts, in the painter's units.
    return QFontMetrics(font, metrics_device)
        .elidedText(shown_text(text), Qt::ElideRight, std::max(4, rect.width() - 4));
}

void LadderPainter::draw_text_field(QPainter& p, const QRect& rect, const QString& text,
                                    Qt::Alignment align, const QColor& color, bool small) const
{
    draw_elided_text(p, rect, text, align, color, small ? 7.0 : 8.0, false, false);
}

// Draws the frame, the head with the kind's name and the pin labels. The kind selects one branch
// of labels with offsets from the box's top and sides; a kind without a branch, such as R_TRIG,
// gets only frame and head. Operand values are not written here but by draw_operands.
void LadderPainter::block_box(QPainter& p, const QRect& rect, const QString& kind,
                              const LadderElement& e, const QColor& stroke, bool active,
                              const QString& detail) const
{
    Q_UNUSED(e);
    Q_UNUSED(detail);
    const bool live = online && active;
    const QRect box = rect.adjusted(5, 2, -5, -2);
    p.setPen(pen(stroke, live ? 3 : 2));
    p.setBrush(live ? BLOCK_BODY_LIVE : BLOCK_BODY);
    p.drawRect(box);
    const QRect head(box.left(), box.top(), box.width(), 23);
    // Inset by one pixel at the left, top and right so that the head's fill does not wipe out the
    // frame drawn just before.
    p.fillRect(head.adjusted(1, 1, -1, 0), live ? BLOCK_HEAD_LIVE : BLOCK_HEAD);
    p.setPen(pen(stroke, live ? 3 : 2));
    p.drawLine(box.left(), box.top() + 23, box.right(), box.top() + 23);
    p.setBrush(Qt::NoBrush);
    draw_elided_text(p, head, kind, Qt::AlignCenter, stroke, 9.0, false, true);

    // draw_elided_text has left its bold head font and the stroke colour on the painter, so font
    // and pen are set anew for the labels.
    QFont f = font_;
    f.setPointSizeF(7.0 * point_scale);
    p.setFont(f);
    p.setPen(PIN_LABEL);
    const int bl = box.left(), br = box.right(), bt = box.top();
    // Here y is the baseline of the text, not its top.
    auto label = [&p](int x, int y, const char* text) {
        p.drawText(QPoint(x, y), QString::fromLatin1(text));
    };
    if (kind_in(kind, {"TON", "TOF", "TP"})) {
        label(bl + 5, bt + 38, "IN");
        label(bl + 5, bt + 62, "PT");
        label(br - 19, bt + 38, "Q");
        label(br - 22, bt + 62, "ET");
    } else if (kind == QLatin1String("RTO")) {
        // The reset input sits lowest, beside the reset condition's field.
        label(bl + 5, bt + 38, "IN");
        label(bl + 5, bt + 55, "PT");
        label(bl + 5, bt + 72, "R");
        label(br - 19, bt + 38, "Q");
        label(br - 22, bt + 62, "ET");
    } else if (kind_in(kind, {"CTU", "CTD"})) {
        label(bl + 5, bt + 37, kind == QLatin1String("CTU") ? "CU" : "CD");
        label(bl + 5, bt + 59, "PV");
        label(br - 19, bt + 37, "Q");
        label(br - 22, bt + 59, "CV");
    } else if (kind_in(kind, {"EQ", "NE", "GT", "GE", "LT", "LE"})) {
        static const QMap<QString, QString> ops = {{"EQ", "=="}, {"NE", "<>"}, {"GT", ">"},
                                                   {"GE", ">="}, {"LT", "<"},  {"LE", "<="}};
        p.drawText(QRect(bl, bt + 30, box.width(), 35), Qt::AlignCenter, ops.value(kind));
    } else if (kind == QLatin1String("MOVE")) {
        label(bl + 5, bt + 36, "IN");
        label(br - 28, bt + 36, "OUT");
    } else if (kind_in(kind, {"ADD", "SUB", "MUL", "DIV", "MOD"})) {
        label(bl + 5, bt + 34, "IN1");
        label(bl + 5, bt + 59, "IN2");
        label(br - 27, bt + 47, "OUT");
    } else if (kind == QLatin1String("LIMIT")) {
        label(bl + 5, bt + 31, "IN");
        label(bl + 5, bt + 50, "MIN");
        label(bl + 5, bt + 69, "MAX");
        label(br - 27, bt + 49, "OUT");
    } else if (kind == QLatin1String("SCALE")) {
        label(bl + 5, bt + 34, "IN");
        label(bl + 5, bt + 59, "RAW");
        label(br - 27, bt + 34, "OUT");
        label(br - 29, bt + 59, "ENG");
    } else if (kind == QLatin1String("ANALOG_READ")) {
        label(bl + 5, bt + 47, "PIN");
        label(br - 27, bt + 47, "OUT");
    } else if (kind == QLatin1String("PWM_WRITE")) {
        label(bl + 5, bt + 47, "IN");
        label(br - 27, bt + 47, "PIN");
    } else if (kind_in(kind, {"CALL_ST", "CALL_SUB"})) {
        // Under the block's name field, not over it.
        p.drawText(QRect(bl + 5, bt + 56, box.width() - 10, 20), Qt::AlignCenter,
                   QStringLiteral("CALL"));
    }
}

// Draws only the lit stretches, over the dark wires draw_rung has already laid. It walks the flow
// plan from the left rail, which has power from the start, through the groups of parallel legs to
// the tail. The stretch inside an element's box is left to draw_element.
void LadderPainter::draw_online_power_wires(QPainter& p, const LadderGeometry& g, int ri,
                                            const LadderRung& rung,
                                            const std::vector<ElementState>& states,
                                            const QColor& live) const
{
    // States are looked up by element index, so a list of another length cannot be matched to the
    // rung and nothing is lit.
    if (states.empty() || states.size() != rung.elements.size())
        return;
    QPen wire(live, 3);
    wire.setCapStyle(Qt::RoundCap);
    p.setPen(wire);
    // Zero-length pieces are dropped, since a pen with round caps can leave a dot even there. They
    // do occur, for instance at an output on the main line, where the drop from the split has no
    // height.
    auto segment = [&p](int x1, int y1, int x2, int y2, bool on) {
        if (on && (x1 != x2 || y1 != y2))
            p.drawLine(x1, y1, x2, y2);
    };
    // One series sequence along a conductor; returns the power at its right end.
    auto sequence = [&](const std::vector<int>& seq, int h, int x_start, int x_end, bool power) {
        // The power parameter is a local copy and changes with each element's power_out. For an
        // empty sequence it stays as given, so a leg without elements is a plain wire that passes
        // the incoming power on.
        int x = x_start;
        for (int i : seq) {
            const QRect box = g._rect(ri, i);
            const ElementState& s = states[static_cast<size_t>(i)];
            // Lit by the element's own power_in rather than by the power carried along, so the
            // wire agrees with what draw_element shows at that terminal.
            segment(x, h, box.left(), h, s.power_in);
            x = box.right();
            power = s.power_out;
        }
        segment(x, h, x_end, h, power);
        return power;
    };
    const int y = g._line_y(ri, 0);
    const FlowPlan plan = flow_plan(rung);
    bool power = true;
    int x = LadderGeometry::LEFT_RAIL;
    for (const FlowPlan::Group& grp : plan.groups) {
        const int x1 = g._branch_x(grp.span_start, false);
        const int x2 = g._branch_x(grp.span_end, true);
        power = sequence(grp.before, y, x, x1, power);
        // Kept before the main leg is walked, because the parallel legs start from the same power
        // at the split and not from what the main leg lets through.
        const bool incoming = power;
        bool out = sequence(grp.main_leg, y, x1, x2, incoming);
        for (const FlowPlan::Leg& leg : grp.legs) {
            const int lane =
                rec_int(rung.branches[static_cast<size_t>(leg.record)], QStringLiteral("lane"), 1);
            const int ly = g._line_y(ri, lane);
            // The left drop shows the power entering the leg and the right riser what comes out of
            // it. If the main leg is off and one leg conducts, that riser is lit, out becomes true
            // and the wire after the group is lit too.
            segment(x1, y, x1, ly, incoming);
            const bool result = sequence(leg.elements, ly, x1, x2, incoming);
            segment(x2, ly, x2, y, result);
            out = out || result;
        }
        power = out;
        x = x2;
    }
    std::vector<int> tail;
    std::vector<int> outputs;
    for (int i : plan.tail)
        (is_output_element(rung.elements[static_cast<size_t>(i)]) ? outputs : tail).push_back(i);
    // With no output or just one, the tail is a single series line that runs on to the right rail.
    if (outputs.size() <= 1) {
        sequence(plan.tail, y, x, g._right_rail(), power);
        return;
    }
    // Parallel outputs: each takes the power at the split on a line of its own.
    const int split = g._output_split_x();
    power = sequence(tail, y, x, split, power);
    for (int i : outputs) {
        const QRect box = g._rect(ri, i);
        const ElementState& s = states[static_cast<size_t>(i)];
        // Slot 0 lies on the main line and higher slots on the lines below. Each output is lit
        // from its own power_in, so one coil can be live beside a dead one.
        const int oy = g._line_y(ri, _output_slot(rung, i));
        segment(split, y, split, oy, s.power_in);
        segment(split, oy, box.left(), oy, s.power_in);
        segment(box.right(), oy, g._right_rail(), oy, s.power_out);
    }
}

// Writes operand values, or a placeholder for an empty one; the element itself is not changed.
// Fields are found by key among the rectangles LadderGeometry gives for this element. A kind
// missing from the chain gets no text: PARALLEL_CONTACTS writes its operands in draw_element.
void LadderPainter::draw_operands(QPainter& p, const LadderGeometry& g, int ri, int ei,
                                  const LadderElement& e)
{
    const QString k = e.kind.toUpper();
    const LadderFields f = g._field_rects(ri, ei, e);
    auto text = [&](const char* key, const QString& value, const char* placeholder,
                    const QColor& color = OPERAND, bool small = false) {
        // The field keeps its place for the mouse; its text may be narrower.
        draw_text_field(p, g.text_rect(ri, ei, field(f, key)), or_placeholder(value, placeholder),
                        Qt::AlignCenter, color, small);
    };
    if (kind_in(k, {"CONTACT", "COIL", "SET", "RESET"})) {
        text("symbol", e.symbol, "???");
    } else if (kind_in(k, {"TON", "TOF", "TP"})) {
        text("symbol", e.symbol, "???");
        text("parameter", e.parameter, "1000", PRESET, true);
    } else if (k == QLatin1String("RTO")) {
        text("symbol", e.symbol, "???");
        text("parameter", e.parameter, "1000", PRESET, true);
        text("parameter2", e.parameter2, "FALSE", PRESET, true);
    } else if (kind_in(k, {"CTU", "CTD"})) {
        text("symbol", e.symbol, "???");
        text("parameter", e.parameter, "10", PRESET, true);
        // The placeholder is empty here, so a counter without this operand shows a blank field
        // instead of an assumed value.
        text("parameter2", e.parameter2, "", PRESET, true);
    } else if (kind_in(k, {"R_TRIG", "F_TRIG"})) {
        text("symbol", e.symbol, "???");
        text("parameter", e.parameter, "10", PRESET, true);
    } else if (kind_in(k, {"EQ", "NE", "GT", "GE", "LT", "LE"})) {
        text("symbol", e.symbol, "???");
        text("parameter", e.parameter, "0");
    } else if (k == QLatin1String("MOVE")) {
        text("parameter", e.parameter, "0");
        text("symbol", e.symbol, "???");
    } else if (kind_in(k, {"ADD", "SUB", "MUL", "DIV", "MOD"})) {
        text("parameter", e.parameter, "0");
        text("parameter2", e.parameter2, "0");
        text("symbol", e.symbol, "???");
    } else if (k == QLatin1String("LIMIT")) {
        text("parameter", e.parameter, "0");
        text("parameter2", e.parameter2, "0");
        text("parameter3", e.parameter3, "0");
        text("symbol", e.symbol, "???");
    } else if (k == QLatin1String("SCALE")) {
        // The six operands of this kind are written at 7 points instead of the usual 8.
        text("parameter", e.parameter, "???", OPERAND, true);
        text("parameter2", e.parameter2, "0", OPERAND, true);
        text("parameter3", e.parameter3, "0", OPERAND, true);
        text("symbol", e.symbol, "???", OPERAND, true);
        text("parameter4", e.parameter4, "0", OPERAND, true);
        text("parameter5", e.parameter5, "0", OPERAND, true);
    } else if (k == QLatin1String("ANALOG_READ")) {
        text("parameter", e.parameter, "A0");
        text("symbol", e.symbol, "???");
    } else if (k == QLatin1String("PWM_WRITE")) {
        text("symbol", e.symbol, "???");
        text("parameter", e.parameter, "3");
    } else if (kind_in(k, {"CALL_ST", "CALL_SUB"})) {
        text("symbol", e.symbol, "???");
    }
}

// Works from back to front: highlight, lit terminals, symbol, operands, forced mark. The order
// matters because the symbol's opaque fill would hide operands drawn earlier. A null state means
// that no power is known, and the element is drawn as idle.
void LadderPainter::draw_element(QPainter& p, const LadderGeometry& g, int ri, int ei,
                                 const LadderElement& e, const ElementState* state)
{
    const QRect rect = g._rect(ri, ei);
    // The conductor's own y (Qt's center() of the even-height box is one pixel above it).
    const int cx = rect.center().x(), cy = rect.top() + LadderGeometry::BOX_H / 2;
    const bool active = online && state && state->active;
    const QString detail = (online && state) ? state->detail : QString();
    const bool forced = is_forced(e);
    const QColor stroke = active ? LIVE : STROKE;
    const int stroke_w = active ? 3 : 2;
    const QString k = e.kind.toUpper();

    // Selection wins over hover, so an element that is both gets only the selected frame. Both
    // frames reach further down than up, 31 against 9 pixels for the selection.
    if (selected_rung == ri && selected_element == ei) {
        p.setPen(pen(SELECTED_FRAME, 2));
        p.setBrush(SELECTED_FILL);
        p.drawRect(rect.adjusted(-8, -9, 8, 31));
    } else if (hover_hit && hover_hit->rung == ri && hover_hit->element == ei) {
        p.setPen(pen(HOVER_FRAME, 1, Qt::DashLine));
        p.setBrush(HOVER_FILL);
        p.drawRect(hairline(rect.adjusted(-6, -7, 6, 27)));
    }
    p.setBrush(Qt::NoBrush);

    if (online && state) {
        // The conductor inside the box, from its edges to the symbol, shows the power at
        // each terminal; the overlay stops at the box.
        int inset = 5;
        // The default of 5 matches the side margin of block_box, and 8 that of the parallel body,
        // so the lit line ends at the frame. For contacts and coils, whatever runs into the glyph
        // is covered by its fill afterwards.
        if (k == QLatin1String("CONTACT"))
            inset = 40;
        else if (InstructionSet::is_output_kind(k))
            inset = 38;
        else if (k == QLatin1String("PARALLEL_CONTACTS"))
            inset = 8;
        // Flat caps end the line exactly at the box edge, where the overlay of the rung takes
        // over.
        QPen live(LIVE, 3);
        live.setCapStyle(Qt::FlatCap);
        p.setPen(live);
        if (state->power_in)
            p.drawLine(rect.left(), cy, rect.left() + inset, cy);
        if (state->power_out)
            p.drawLine(rect.right() - inset, cy, rect.right(), cy);
    }

    // Opaque even when idle, because the main conductor runs straight through the box and has to
    // vanish behind the symbol. Being forced changes the fill only while the element is active.
    const QColor glyph_fill = active ? (forced ? LIVE_FORCED_FILL : LIVE_FILL) : BACKGROUND;
    if (k == QLatin1String("CONTACT")) {
        // With cx = 100 and cy = 50 the glyph spans x 70 to 129. The bars stand at 83 and 117 from
        // y 30 to 70, and the leads join them to the glyph's edges.
        const QRect glyph(cx - 30, cy - 28, 60, 56);
        p.fillRect(glyph, glyph_fill);
        p.setPen(pen(stroke, stroke_w));
        p.drawLine(glyph.left(), cy, cx - 17, cy);
        p.drawLine(cx + 17, cy, glyph.right(), cy);
        p.drawLine(cx - 17, cy - 20, cx - 17, cy + 20);
        p.drawLine(cx + 17, cy - 20, cx + 17, cy + 20);
        if (e.negated)
            p.drawLine(cx - 22, cy + 23, cx + 22, cy - 23);
    } else if (InstructionSet::is_output_kind(k)) {
        const QRect glyph(cx - 32, cy - 28, 64, 56);
        p.fillRect(glyph, glyph_fill);
        p.setPen(pen(stroke, stroke_w));
        p.drawLine(glyph.left(), cy, cx - 27, cy);
        p.drawLine(cx + 27, cy, glyph.right(), cy);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
        // Starting at 90 and sweeping 180 gives the left half of an ellipse, starting at -90 the
        // right half. Their tips sit at cx - 12 and cx + 12, leaving room for the letter.
        p.drawArc(QRect(cx - 28, cy - 21, 32, 42), 90 * 16, 180 * 16);
        p.drawArc(QRect(cx - 4, cy - 21, 32, 42), -90 * 16, 180 * 16);
        if (k != QLatin1String("COIL"))
            p.drawText(QPoint(cx - 4, cy + 5),
                       k == QLatin1String("SET") ? QStringLiteral("S") : QStringLiteral("R"));
    } else if (k == QLatin1String("PARALLEL_CONTACTS")) {
        const QRect body = rect.adjusted(8, 5, -8, -5);
        p.setPen(pen(stroke, stroke_w));
        p.setBrush(active ? (forced ? LIVE_FORCED_FILL : LIVE_FILL) : PARALLEL_FILL);
        p.drawRect(body);
        p.setBrush(Qt::NoBrush);
        // Both operands and the OR stand on lines of their own. This text is not shortened, unlike
        // the operands that go through draw_text_field.
        p.drawText(rect.adjusted(10, 8, -10, -8), Qt::AlignCenter,
                   shown_text(or_placeholder(e.symbol, "???")) + QStringLiteral("\nOR\n") +
                       shown_text(or_placeholder(e.parameter, "???")));
    } else {
        // Passes the upper-case k rather than e.kind, since block_box compares the kind with
        // upper-case names.
        block_box(p, rect, k, e, stroke, active, detail);
    }

    draw_operands(p, g, ri, ei, e);

    // Does not depend on online: a forced tag is marked whenever force_states says so, even on an
    // element without power.
    if (forced) {
        p.setPen(pen(FORCE, 2, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(rect.adjusted(-5, -6, 5, 7), 4, 4);
        const QRect badge(rect.right() - 5, rect.top() - 12, 18, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(FORCE);
        p.drawEllipse(badge);
        p.setBrush(Qt::NoBrush);
        // The badge is 18 wide, which would leave the letter only 14 pixels after the margin.
        // Widened by 4 on each side it gets 22, so the F is not elided.
        draw_elided_text(p, badge.adjusted(-4, 0, 4, 0), QStringLiteral("F"), Qt::AlignCenter,
                         Qt::white, 7.0, false, true);
    }
}

// Writes the comment below the element and, online, the detail of its state. A comment inherited
// from the tag is italic and in another colour, to tell it from the element's own.
void LadderPainter::draw_element_texts(QPainter& p, const LadderGeometry& g, int ri, int ei,
                                       const LadderElement& e, const ElementState* state)
{
    const auto [comment, inherited] = display_comment(project_, e);
    // The comments of one column stack under its lowest lane: a text that an element below
    // already shows there (the same tag on every leg) is written once.
    bool shown_below = false;
    // Outputs are left out of the search for repeats, both as the element asked about and as the
    // one below.
    if (!comment.isEmpty() && !is_output_element(e)) {
        const LadderRung& rung = (*rungs_)[static_cast<size_t>(ri)];
        for (int i = 0; i < static_cast<int>(rung.elements.size()) && !shown_below; ++i) {
            const LadderElement& o = rung.elements[static_cast<size_t>(i)];
            // With the same comment on lanes 0, 1 and 2 of one column, only lane 2 writes it. The
            // comment lookup stands last, so it runs only for elements that pass the cheaper
            // tests.
            shown_below = i != ei && o.lane > e.lane && !is_output_element(o) &&
                          _element_col(o, i) == _element_col(e, ei) &&
                          display_comment(project_, o).first == comment;
        }
    }
    if (!comment.isEmpty() && !shown_below)
        draw_elided_text(p, g._element_comment_rect(ri, ei), comment, Qt::AlignCenter,
                         inherited ? TAG_COMMENT : OWN_COMMENT, 6.5, inherited, false);
    if (online && state && !state->detail.isEmpty()) {
        const bool forced = is_forced(e);
        // Forced outranks live, and live outranks the neutral colour.
        const QColor c = forced ? FORCE : (state->active ? LIVE : DETAIL);
        draw_elided_text(p, g.online_detail_place(ri, ei),
                         forced ? QStringLiteral("FORCE · ") + state->detail : state->detail,
                         Qt::AlignCenter, c, 6.5);
    }
}

// Expects rung to be rungs[ri], already normalized, and g to be measured from these same rungs;
// otherwise wires and boxes would land in the wrong places.
void LadderPainter::draw_rung(QPainter& p, const LadderGeometry& g,
                              const std::vector<LadderRung>& rungs, int ri, const LadderRung& rung)
{
    // Only a pointer to the caller's vector is kept, so it is good no longer than that vector. It
    // is set anew for each rung drawn.
    rungs_ = &rungs;
    const int top = g._top(ri);
    const int y = g._line_y(ri, 0);
    const int rr = g._right_rail();
    // Stays empty offline, which is how state_of knows to hand out null.
    std::vector<ElementState> states;
    if (online)
        states = LadderPowerFlow(project_, online_values ? *online_values : NO_VALUES)
                     ._states_for_rung(ri, rung);

    p.setPen(pen(BAND_BORDER, 1));
    p.setBrush(BAND_FILL);
    // The band starts at x 55 and ends 12 pixels before the right rail: with rr = 1000 it is 933
    // wide and ends at 988.
    p.drawRect(hairline(QRect(55, top, rr - 67, 55)));
    p.setBrush(Qt::NoBrush);

    QFont name_font = font_;
    name_font.setPointSizeF(8.0 * point_scale);
    name_font.setBold(true);
    p.setFont(name_font);
    p.setPen(RUNG_NAME);
    p.drawText(QPoint(65, top + 20), shown_text(rung.name));

    // The hint appears only if the title is empty and edit_hints is on; with hints off an empty
    // title leaves the field blank. The comment below follows the same rule.
    draw_elided_text(p, g._network_title_rect(ri),
                     rung.title.isEmpty() && edit_hints
                         ? QStringLiteral("Doble clic: título del Network")
                         : rung.title,
                     Qt::AlignLeft | Qt::AlignVCenter, TITLE, 8.0);
    draw_elided_text(p, g._network_comment_rect(ri),
                     rung.comment.isEmpty() && edit_hints
                         ? QStringLiteral("Doble clic: comentario del Network")
                         : rung.comment,
                     Qt::AlignLeft | Qt::AlignVCenter, COMMENT, 8.0);

    p.setPen(pen(WIRE, 2));
    // One unbroken line from rail to rail, under the elements too; their fills cut it where a
    // symbol stands.
    p.drawLine(LadderGeometry::LEFT_RAIL, y, rr, y);
    if (const int outputs = _output_count(rung); outputs > 1) {
        // Coils in parallel: one line each from the split to the right rail.
        const int split = g._output_split_x();
        const int last = g._line_y(ri, outputs - 1);
        p.drawLine(split, y, split, last);
        for (int slot = 1; slot < outputs; ++slot)
            p.drawLine(split, g._line_y(ri, slot), rr, g._line_y(ri, slot));
    }
    for (const BranchRecord& rec : rung.branches) {
        // The lane is read just as in draw_online_power_wires, so the lit leg falls exactly on the
        // dark one.
        const int by = g._line_y(ri, rec_int(rec, QStringLiteral("lane"), 1));
        const int from = rec_int(rec, QStringLiteral("from_col"), 0);
        const int to = rec_int(rec, QStringLiteral("to_col"), from);
        const int x1 = g._branch_x(from, false);
        const int x2 = g._branch_x(to, true);
        p.drawLine(x1, y, x1, by);
        p.drawLine(x1, by, x2, by);
        p.drawLine(x2, by, x2, y);
    }

    if (online)
        draw_online_power_wires(p, g, ri, rung, states, LIVE);

    // An element under the mouse has its own highlight in draw_element, so the empty-cell frame is
    // drawn only when none is hit.
    if (hover_cell && hover_cell->rung == ri && !hover_hit) {
        const QRect cell(LadderGeometry::_col_x(hover_cell->column) - 58,
                         g._line_y(ri, hover_cell->lane) - 31, 116, 62);
        p.setPen(pen(HOVER_CELL, 1, Qt::DashLine));
        p.setBrush(HOVER_CELL_FILL);
        p.drawRect(hairline(cell));
        p.setBrush(Qt::NoBrush);
        // Lanes and columns count from 0 inside and from 1 on screen: lane 0, column 2 reads "L1
        // C3".
        draw_elided_text(
            p, cell.adjusted(4, 3, -4, -3),
            QStringLiteral("L%1 C%2").arg(hover_cell->lane + 1).arg(hover_cell->column + 1),
            Qt::AlignRight | Qt::AlignTop, HOVER_LABEL, 7.0);
    }

    // Once filled, states is taken to hold one entry per element, in the order of rung.elements.
    auto state_of = [&states](int ei) {
        return states.empty() ? nullptr : &states[static_cast<size_t>(ei)];
    };
    // Decides for each of the two passes whether an element needs drawing. An invalid cull
    // rectangle means no limit, and everything is drawn.
    auto shown = [&](int ei, bool texts) {
        if (!cull.isValid())
            return true;
        const LadderElement& e = rung.elements[static_cast<size_t>(ei)];
        if (texts)
            return g._element_comment_rect(ri, ei).intersects(cull);
        QRect area = g._rect(ri, ei);
        // Operand fields may reach outside the box, so they widen the tested area. The comment is
        // left out because the second pass tests it by itself.
        for (const auto& [key, rect] : g._field_rects(ri, ei, e))
            if (key != QLatin1String("comment"))
                area |= rect;
        return area.intersects(cull);
    };
    for (int ei = 0; ei < static_cast<int>(rung.elements.size()); ++ei)
        if (shown(ei, false))
            draw_element(p, g, ri, ei, rung.elements[static_cast<size_t>(ei)], state_of(ei));
    // Texts under the elements last, so the glyph of an element on the lane below never
    // hides the comment of the one above it.
    for (int ei = 0; ei < static_cast<int>(rung.elements.size()); ++ei)
        if (shown(ei, true))
            draw_element_texts(p, g, ri, ei, rung.elements[static_cast<size_t>(ei)], state_of(ei));

    // Drawn last so that no element covers it. It is centred on the target's column and lane, and
    // at 128 by 76 is larger than the hover cell of 116 by 62.
    if (drag_active && drag_target && drag_target->rung == ri) {
        p.setPen(pen(DRAG_FRAME, 2, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(LadderGeometry::_col_x(drag_target->column) - 64,
                         g._line_y(ri, drag_target->lane) - 38, 128, 76));
    }
}

// The rungs are not const because those that get drawn are repaired in place, in the caller's own
// vector.
void LadderPainter::paint(QPainter& p, std::vector<LadderRung>& rungs, int logical_width, int h,
                          const QRect& exposed)
{
    auto g = std::make_unique<LadderGeometry>(rungs, logical_width);
    const int rr = g->_right_rail();

    // Only the lines that cross the exposed area: a long routine shows a small part at once.
    if (grid) {
        p.setPen(pen(GRID, 1));
        // Counts in steps of 20 from the rail instead of from the exposed edge, so that separately
        // repainted areas continue the same grid.
        for (int x = LadderGeometry::LEFT_RAIL; x < rr; x += 20)
            if (x >= exposed.left() - 1 && x <= exposed.right() + 1)
                p.drawLine(QLineF(x + 0.5, exposed.top(), x + 0.5, exposed.bottom() + 1));
        // Starts at the multiple of 20 at or above the exposed top: for 130 it is 120. A negative
        // top starts at 0.
        for (int y = std::max(0, (exposed.top() / 20) * 20); y < h && y <= exposed.bottom() + 1;
             y += 20)
            p.drawLine(QLineF(LadderGeometry::LEFT_RAIL, y + 0.5, rr, y + 0.5));
    }

    // Online the left rail is drawn live, matching the walk in draw_online_power_wires, which
    // begins with power on. The right rail stays dark.
    p.setPen(pen(online ? LIVE : RAIL_DARK, 3));
    p.drawLine(LadderGeometry::LEFT_RAIL, 25, LadderGeometry::LEFT_RAIL, h - 25);
    p.setPen(pen(RAIL_DARK, 3));
    p.drawLine(rr, 25, rr, h - 25);

    QFont heading_font = font_;
    heading_font.setPointSizeF(9.0 * point_scale);
    heading_font.setBold(true);
    // Set outside the heading test because the hint for an empty list is written in this font too.
    p.setFont(heading_font);
    if (heading) {
        p.setPen(HEADING);
        p.drawText(QPoint(62, 22), shown_text(block_name) + QStringLiteral(" — LADDER"));
    }

    if (rungs.empty()) {
        p.setPen(EMPTY_HINT);
        p.drawText(QPoint(95, 90),
                   QStringLiteral("No hay Networks. Agrega uno desde la barra superior."));
        return;
    }

    for (int ri = 0; ri < static_cast<int>(rungs.size()); ++ri) {
        const int top = g->_top(ri);
        // Rungs are stacked downwards, so once one begins below the exposed area the rest do as
        // well.
        if (top > exposed.bottom())
            break;
        LadderRung& rung = rungs[static_cast<size_t>(ri)];
        // A rung from top 100 with height 200 covers up to 299, so an exposed area starting at 300
        // skips it. Skipped rungs are not repaired in this call.
        if (top + _rung_height(rung) <= exposed.top())
            continue;
        // The height is taken before the repair, so that the geometry is rebuilt only if the
        // repair changed it.
        const int before = _rung_height(rung);
        _normalize_rung(rung);
        // A repair that changes a lane moves every rung below; measure again then.
        if (_rung_height(rung) != before)
            g = std::make_unique<LadderGeometry>(rungs, logical_width);
        draw_rung(p, *g, rungs, ri, rung);
    }
}

} // namespace kivo

// Mouse, keyboard, context menu, status texts and tooltips of the Ladder canvas.

#include "app/ladder/ladder_canvas.h"

#include "app/display_text.h"
#include "core/ladder/ladder_power_flow.h"
#include "core/model/instruction_set.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

bool in_range(int index, size_t size)
{
    return index >= 0 && index < static_cast<int>(size);
}

// Moves shorter than this (|dx| + |dy|) after a press are a click, not a drag.
constexpr int DRAG_THRESHOLD = 10;

} // namespace

bool LadderCanvas::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watched_view_ && event->type() == QEvent::Resize) {
        // After the layout settles: the resize may itself show or hide a scroll bar.
        QTimer::singleShot(0, this, [this] { _follow_view(); });
        return false;
    }
    if (inline_editor_ && watched == inline_editor_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            inline_cancel = true;
            _close_inline(false);
            return true;
        }
        if (key == Qt::Key_Tab) {
            _close_inline(true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LadderCanvas::mousePressEvent(QMouseEvent* event)
{
    _close_inline(true);
    const QPoint pos = logical_point(event->position().toPoint());
    const std::optional<LadderHit> hit = _hit(pos);
    if (hit && hit->element >= 0) {
        selected_rung = hit->rung;
        selected_element = hit->element;
        Q_EMIT selectionChanged(selected_rung, selected_element);
        pressed = Press{hit->rung, hit->element, pos};
        drag_active = false;
        drag_target.reset();
        update();
        return;
    }
    if (rungs->empty())
        return;
    const std::optional<LadderCell> cell = _grid_cell(pos);
    selected_rung = cell ? cell->rung : 0;
    selected_element = -1;
    pressed.reset();
    Q_EMIT selectionChanged(selected_rung, -1);
    update();
}

void LadderCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = logical_point(event->position().toPoint());
    hover_hit = _hit(pos);
    hover_cell = _grid_cell(pos);
    setToolTip(shown_text(_tooltip_for_hit(hover_hit), MAX_TIP_CHARS));
    if (pressed && selected_element >= 0 &&
        (pos - pressed->pos).manhattanLength() > DRAG_THRESHOLD) {
        drag_active = true;
        drag_target = _grid_cell(pos);
    }
    Q_EMIT cursorInfo(_status_for(pos));
    update();
}

void LadderCanvas::mouseReleaseEvent(QMouseEvent*)
{
    if (drag_active && drag_target && pressed && drag_target->rung == pressed->rung)
        move_selected_to(drag_target->lane, drag_target->column);
    pressed.reset();
    drag_active = false;
    drag_target.reset();
    update();
}

void LadderCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    const std::optional<LadderHit> hit = _hit(logical_point(event->position().toPoint()));
    if (!hit)
        return;
    selected_rung = hit->rung;
    selected_element = hit->element;
    Q_EMIT selectionChanged(selected_rung, selected_element);
    begin_inline(hit->rung, hit->element, hit->field);
}

void LadderCanvas::leaveEvent(QEvent*)
{
    hover_hit.reset();
    hover_cell.reset();
    setToolTip(QString());
    Q_EMIT cursorInfo(block_name + QStringLiteral(" | listo"));
    update();
}

void LadderCanvas::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy))
        copy_selected();
    else if (event->matches(QKeySequence::Cut))
        cut_selected();
    else if (event->matches(QKeySequence::Paste))
        paste_selected();
    else if (event->matches(QKeySequence::Undo))
        undo();
    else if (event->matches(QKeySequence::Redo) ||
             (event->key() == Qt::Key_Y && event->modifiers() == Qt::ControlModifier))
        redo();
    else if (event->key() == Qt::Key_F2)
        edit_selected();
    else if (event->key() == Qt::Key_Delete)
        delete_selected();
    else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
             (event->modifiers() & Qt::ControlModifier))
        properties_selected();
    else if ((event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal) &&
             (event->modifiers() & Qt::ControlModifier)) {
        follow_view_width = false;
        set_zoom(zoom * 1.15);
    } else if (event->key() == Qt::Key_Minus && (event->modifiers() & Qt::ControlModifier)) {
        follow_view_width = false;
        set_zoom(zoom / 1.15);
    } else if (event->key() == Qt::Key_0 && (event->modifiers() & Qt::ControlModifier)) {
        follow_view_width = true;
        zoom_to_fit();
    }
    else if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) &&
             event->modifiers() == Qt::AltModifier)
        move_selected(event->key() == Qt::Key_Left ? -1 : 1);
    else if (event->key() == Qt::Key_Left && event->modifiers() == Qt::NoModifier)
        select_step(-1, 0);
    else if (event->key() == Qt::Key_Right && event->modifiers() == Qt::NoModifier)
        select_step(1, 0);
    else if (event->key() == Qt::Key_Up && event->modifiers() == Qt::NoModifier)
        select_step(0, -1);
    else if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier)
        select_step(0, 1);
    else
        QWidget::keyPressEvent(event);
}

void LadderCanvas::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QWidget::wheelEvent(event); // the scroll area scrolls
        return;
    }
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0) {
        follow_view_width = false;
        set_zoom(zoom * std::pow(1.15, steps));
    }
    event->accept();
}

namespace {

// The element of `lane` nearest to `column` (ties to the left), or -1.
int nearest_on_lane(const LadderRung& rung, int lane, int column)
{
    int best = -1;
    int best_distance = 0;
    for (size_t i = 0; i < rung.elements.size(); ++i) {
        const LadderElement& e = rung.elements[i];
        if (e.lane != lane)
            continue;
        const int distance = std::abs(_element_col(e) - column) * 2 + (_element_col(e) > column);
        if (best < 0 || distance < best_distance) {
            best = static_cast<int>(i);
            best_distance = distance;
        }
    }
    return best;
}

// Lanes holding an element, in order.
std::vector<int> used_lanes(const LadderRung& rung)
{
    std::vector<int> lanes;
    for (const LadderElement& e : rung.elements)
        if (std::find(lanes.begin(), lanes.end(), e.lane) == lanes.end())
            lanes.push_back(e.lane);
    std::sort(lanes.begin(), lanes.end());
    return lanes;
}

} // namespace

void LadderCanvas::select_step(int dx, int dy)
{
    if (!rungs || rungs->empty())
        return;
    int ri = std::clamp(selected_rung, 0, static_cast<int>(rungs->size()) - 1);
    LadderRung& rung = (*rungs)[static_cast<size_t>(ri)];
    _normalize_rung(rung);
    int ei = in_range(selected_element, rung.elements.size()) ? selected_element : -1;
    if (ei < 0 && !rung.elements.empty() && (dx != 0 || dy > 0)) {
        // Nothing selected in this network yet: the first arrow picks its first element.
        ei = nearest_on_lane(rung, 0, 0);
        if (ei < 0)
            ei = 0;
    } else if (ei >= 0 && dx != 0) {
        const LadderElement& at = rung.elements[static_cast<size_t>(ei)];
        // The lane's elements in drawing order: by column, outputs last.
        std::vector<std::pair<std::pair<int, int>, int>> line;
        for (size_t i = 0; i < rung.elements.size(); ++i) {
            const LadderElement& e = rung.elements[i];
            if (e.lane == at.lane)
                line.push_back({{_element_col(e), static_cast<int>(i)}, static_cast<int>(i)});
        }
        std::sort(line.begin(), line.end());
        const auto here = std::find_if(line.begin(), line.end(),
                                       [ei](const auto& entry) { return entry.second == ei; });
        const auto pos = here - line.begin();
        const auto next = pos + (dx < 0 ? -1 : 1);
        if (next >= 0 && next < static_cast<qsizetype>(line.size()))
            ei = line[static_cast<size_t>(next)].second;
    } else if (dy != 0) {
        const int column = ei >= 0 ? _element_col(rung.elements[static_cast<size_t>(ei)]) : 0;
        const int lane = ei >= 0 ? rung.elements[static_cast<size_t>(ei)].lane : (dy > 0 ? -1 : 0);
        const std::vector<int> lanes = used_lanes(rung);
        int target = -1;
        for (const int l : lanes) {
            if (dy > 0 && l > lane) {
                target = l;
                break;
            }
            if (dy < 0 && l < lane)
                target = l;
        }
        if (ei < 0 && dy < 0)
            target = -1; // the network itself is selected: up goes to the network above
        if (target >= 0) {
            ei = nearest_on_lane(rung, target, column);
        } else {
            const int other = ri + (dy > 0 ? 1 : -1);
            if (other < 0 || other >= static_cast<int>(rungs->size()))
                return;
            ri = other;
            LadderRung& next = (*rungs)[static_cast<size_t>(ri)];
            _normalize_rung(next);
            const std::vector<int> next_lanes = used_lanes(next);
            ei = next_lanes.empty()
                     ? -1
                     : nearest_on_lane(next, dy > 0 ? next_lanes.front() : next_lanes.back(),
                                       column);
        }
    }
    selected_rung = ri;
    selected_element = ei;
    update();
    Q_EMIT selectionChanged(selected_rung, selected_element);
    reveal(selected_rung, selected_element);
}

// ---- texts ----

QString LadderCanvas::_status_for(const QPoint& pos) const
{
    const std::optional<LadderHit> hit = _hit(pos);
    if (hit && in_range(hit->rung, rungs->size())) {
        const LadderRung& rung = (*rungs)[static_cast<size_t>(hit->rung)];
        const QString where = block_name + QStringLiteral(" / ") + rung.name;
        if (in_range(hit->element, rung.elements.size())) {
            const LadderElement& e = rung.elements[static_cast<size_t>(hit->element)];
            QString text =
                where + QStringLiteral(" | L%1 C%2 | ").arg(e.lane + 1).arg(_element_col(e) + 1) +
                e.kind + QStringLiteral("  ") +
                (e.symbol.isEmpty() ? QStringLiteral("—") : e.symbol);
            if (hit->rung == selected_rung && hit->element == selected_element)
                text += QStringLiteral(" SELECCIONADO");
            return text;
        }
        return where + QStringLiteral(" | ") + hit->field;
    }
    if (const std::optional<LadderCell> cell = _grid_cell(pos)) {
        const LadderRung& rung = (*rungs)[static_cast<size_t>(cell->rung)];
        return block_name + QStringLiteral(" / ") + rung.name +
               QStringLiteral(" | Línea %1 · Columna %2 | clic: seleccionar · doble clic: editar")
                   .arg(cell->lane + 1)
                   .arg(cell->column + 1);
    }
    return block_name;
}

QString LadderCanvas::_tooltip_for_hit(const std::optional<LadderHit>& hit) const
{
    if (!hit || !in_range(hit->rung, rungs->size()))
        return QString();
    const LadderRung& rung = (*rungs)[static_cast<size_t>(hit->rung)];
    if (!in_range(hit->element, rung.elements.size()))
        return QString();
    const LadderElement& e = rung.elements[static_cast<size_t>(hit->element)];
    QStringList lines;
    lines << e.kind + QStringLiteral(" · ") +
                 (e.symbol.isEmpty() ? QStringLiteral("sin símbolo") : e.symbol);
    lines << block_name + QStringLiteral(" / ") + rung.name +
                 QStringLiteral(" · Línea %1 · Columna %2")
                     .arg(e.lane + 1)
                     .arg(_element_col(e, hit->element) + 1);
    if (!e.comment.trimmed().isEmpty())
        lines << QStringLiteral("Comentario elemento: ") + e.comment.trimmed();
    const QString tag = base_tag(e.symbol);
    for (const Variable& v : project_->variables) {
        if (tag.isEmpty() || v.name != tag)
            continue;
        // The tag's comment by the same rule as the comment line, whatever the element's own.
        LadderElement bare = e;
        bare.comment.clear();
        const auto [comment, inherited] = display_comment(*project_, bare);
        if (inherited)
            lines << QStringLiteral("Comentario tag: ") + comment;
        if (!v.address.isEmpty())
            lines << QStringLiteral("Dirección: ") + v.address;
        if (!v.pin.isEmpty())
            lines << QStringLiteral("Pin: ") + v.pin;
        if (v.auto_created && !v.logic_usage.isEmpty())
            lines << QStringLiteral("Uso: ") + v.logic_usage;
        break;
    }
    // Operands shortened on the canvas, in full.
    const LadderGeometry g = geometry_now();
    QFont small = font();
    small.setPointSizeF(8.0);
    for (const auto& [key, rect] : g._field_rects(hit->rung, hit->element, e)) {
        if (key == QLatin1String("comment") || key == QLatin1String("symbol"))
            continue;
        const QString value = _field_value(e, key);
        if (!value.isEmpty() &&
            _elided(value, g.text_rect(hit->rung, hit->element, rect), small) != value)
            lines << key + QStringLiteral(": ") + value;
    }
    if (online && !tag.isEmpty()) {
        const LadderPowerFlow flow(*project_, online_values);
        QString live = flow._value(e.symbol, QString());
        if (live.isEmpty())
            live = flow._value(tag, QStringLiteral("—"));
        lines << QStringLiteral("ONLINE = ") + live;
        if (force_states.value(tag, false))
            lines << QStringLiteral("FORCE ACTIVO");
    }
    return lines.join(QLatin1Char('\n'));
}

// ---- online requests ----

void LadderCanvas::_ask_write(const QString& tag, bool force)
{
    const LadderPowerFlow flow(*project_, online_values);
    QString start = flow._value(tag, QString());
    if (start.isEmpty()) {
        start = QStringLiteral("0");
        for (const Variable& v : project_->variables)
            if (v.name == tag)
                start = v.initial;
    }
    const std::optional<QString> value = prompts.get_text(
        this, force ? QStringLiteral("Forzar variable") : QStringLiteral("Escribir variable"),
        tag + QStringLiteral(" ="), start);
    if (!value || value->trimmed().isEmpty())
        return;
    Q_EMIT engineeringCommand(tag, force ? QStringLiteral("FORCE") : QStringLiteral("WRITE"),
                              value->trimmed());
}

// ---- context menu ----

QMenu* LadderCanvas::_build_context_menu(const QPoint& pos)
{
    const std::optional<LadderHit> hit = _hit(pos);
    if (hit && hit->element >= 0) {
        selected_rung = hit->rung;
        selected_element = hit->element;
        Q_EMIT selectionChanged(selected_rung, selected_element);
        update();
    }
    const QString tag = _selected_tag();
    auto* menu = new QMenu(this);
    auto add = [](QMenu* m, const QString& text, auto slot) {
        QAction* a = m->addAction(text);
        QObject::connect(a, &QAction::triggered, m, slot);
        return a;
    };
    if (online && !tag.isEmpty()) {
        QMenu* plc = menu->addMenu(QStringLiteral("PLC ONLINE — ") + tag);
        add(plc, QStringLiteral("Escribir valor (una vez)"),
            [this, tag] { _ask_write(tag, false); });
        bool is_bool = false;
        for (const Variable& v : project_->variables)
            if (v.name == tag)
                is_bool = v.data_type.toUpper() == QLatin1String("BOOL");
        if (is_bool) {
            add(plc, QStringLiteral("Forzar a 1 / TRUE"), [this, tag] {
                Q_EMIT engineeringCommand(tag, QStringLiteral("FORCE"), QStringLiteral("1"));
            });
            add(plc, QStringLiteral("Forzar a 0 / FALSE"), [this, tag] {
                Q_EMIT engineeringCommand(tag, QStringLiteral("FORCE"), QStringLiteral("0"));
            });
        } else {
            add(plc, QStringLiteral("Forzar valor…"), [this, tag] { _ask_write(tag, true); });
        }
        QAction* unforce = add(plc, QStringLiteral("Quitar forzado"), [this, tag] {
            Q_EMIT engineeringCommand(tag, QStringLiteral("UNFORCE"), QString());
        });
        unforce->setEnabled(force_states.value(tag, false));
        menu->addSeparator();
    }
    if (!tag.isEmpty()) {
        add(menu, QStringLiteral("Añadir a tendencia"), [this, tag] { Q_EMIT trendRequested(tag); });
        menu->addSeparator();
    } else if (const QString member = _selected_instance_value(); !member.isEmpty()) {
        // A timer sequence is watched by its elapsed times, a count by its counter's value:
        // the board publishes them as "@instance.member".
        add(menu, QStringLiteral("Añadir a tendencia: ") + member,
            [this, member] { Q_EMIT trendRequested(QLatin1Char('@') + member); });
        menu->addSeparator();
    }
    add(menu, QStringLiteral("Copiar  Ctrl+C"), [this] { copy_selected(); });
    add(menu, QStringLiteral("Cortar  Ctrl+X"), [this] { cut_selected(); });
    add(menu, QStringLiteral("Pegar  Ctrl+V"), [this] { paste_selected(); });
    add(menu, QStringLiteral("Eliminar  Supr"), [this] { delete_selected(); });
    menu->addSeparator();
    add(menu, QStringLiteral("Crear / agregar rama paralela"), [this] { add_parallel_branch(); });
    add(menu, QStringLiteral("Extender rama a la izquierda"), [this] { extend_branch(-1); });
    add(menu, QStringLiteral("Extender rama a la derecha"), [this] { extend_branch(1); });
    menu->addSeparator();
    QMenu* insert = menu->addMenu(QStringLiteral("Insertar instrucción"));
    for (const PaletteGroup& group : InstructionSet::palette()) {
        QMenu* sub = insert->addMenu(group.title);
        for (const PaletteEntry& entry : group.entries) {
            const QString kind = entry.kind;
            const bool negated = entry.negated;
            add(sub, entry.label, [this, kind, negated] { add_element(kind, negated); });
        }
    }
    menu->addSeparator();
    add(menu, QStringLiteral("Editar símbolo aquí (F2)"), [this] { edit_selected(); });
    add(menu, QStringLiteral("Editar comentario del elemento"), [this] { edit_element_comment(); });
    QAction* global = add(menu, QStringLiteral("Editar comentario global de variable"),
                          [this] { edit_variable_comment(); });
    global->setEnabled(!tag.isEmpty());
    add(menu, QStringLiteral("Propiedades avanzadas… (Ctrl+Enter)"),
        [this] { properties_selected(); });
    add(menu, QStringLiteral("Mover una celda a la izquierda"), [this] { move_selected(-1); });
    add(menu, QStringLiteral("Mover una celda a la derecha"), [this] { move_selected(1); });
    menu->addSeparator();
    add(menu, QStringLiteral("Editar título del Network"),
        [this] { begin_inline(selected_rung, -1, QStringLiteral("network_title")); });
    add(menu, QStringLiteral("Editar comentario del Network"),
        [this] { begin_inline(selected_rung, -1, QStringLiteral("network_comment")); });
    add(menu, QStringLiteral("Eliminar Network"), [this] { delete_rung(); });
    return menu;
}

void LadderCanvas::context_menu(const QPoint& pos)
{
    QMenu* menu = _build_context_menu(logical_point(pos));
    menu->exec(mapToGlobal(pos));
    menu->deleteLater();
}

} // namespace kivo

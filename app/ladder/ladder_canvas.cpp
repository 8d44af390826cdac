#include "app/ladder/ladder_canvas.h"

#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>

namespace kivo {

LadderCanvas::LadderCanvas(Project& project, QWidget* parent)
    : QWidget(parent), rungs(&project.ladder), project_(&project)
{
    setMinimumSize(LadderGeometry::MIN_W, LadderGeometry::MIN_H);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &LadderCanvas::context_menu);
    for (LadderRung& r : *rungs)
        _normalize_rung(r);
}

void LadderCanvas::set_project(Project& project)
{
    _discard_inline();
    project_ = &project;
    set_routine(QStringLiteral("OB1"), project.ladder);
    online_values.clear();
    force_states.clear();
    forceable.clear();
    online = false;
    history.clear();
    update();
}

void LadderCanvas::set_routine(const QString& name, std::vector<LadderRung>& routine)
{
    _discard_inline();
    block_name = name;
    rungs = &routine;
    for (LadderRung& r : *rungs)
        _normalize_rung(r);
    selected_rung = 0;
    selected_element = -1;
    hover_hit.reset();
    hover_cell.reset();
    updateGeometry();
    resize(sizeHint());
    update();
}

QSize LadderCanvas::sizeHint() const
{
    return ladder_size_hint(*rungs);
}

void LadderCanvas::set_online_state(const QMap<QString, QString>& values,
                                    const QMap<QString, bool>& forces,
                                    const QMap<QString, bool>& can_force, bool is_online)
{
    online_values = values;
    force_states = forces;
    forceable = can_force;
    online = is_online;
    update();
}

void LadderCanvas::set_online_state(const OnlineValueMap& map)
{
    set_online_state(map.values, map.forces, map.forceable, map.online);
}

void LadderCanvas::set_online(bool is_online)
{
    online = is_online;
    update();
}

void LadderCanvas::_discard_inline()
{
    if (!inline_editor)
        return;
    QLineEdit* editor = inline_editor;
    inline_editor = nullptr;
    inline_context.reset();
    inline_cancel = false;
    editor->hide();
    editor->deleteLater();
    setFocus();
}

LadderGeometry LadderCanvas::geometry_now() const
{
    return LadderGeometry(*rungs, width());
}

int LadderCanvas::_top(int ri) const
{
    return geometry_now()._top(ri);
}
int LadderCanvas::_line_y(int ri, int lane) const
{
    return geometry_now()._line_y(ri, lane);
}
int LadderCanvas::_right_rail() const
{
    return geometry_now()._right_rail();
}
int LadderCanvas::_branch_x(int col, bool right) const
{
    return geometry_now()._branch_x(col, right);
}
QRect LadderCanvas::_rect(int ri, int ei) const
{
    return geometry_now()._rect(ri, ei);
}
QRect LadderCanvas::_network_title_rect(int ri) const
{
    return geometry_now()._network_title_rect(ri);
}
QRect LadderCanvas::_network_comment_rect(int ri) const
{
    return geometry_now()._network_comment_rect(ri);
}
QRect LadderCanvas::_element_comment_rect(int ri, int ei) const
{
    return geometry_now()._element_comment_rect(ri, ei);
}
QRect LadderCanvas::_online_detail_rect(int ri, int ei) const
{
    return geometry_now()._online_detail_rect(ri, ei);
}
LadderFields LadderCanvas::_field_rects(int ri, int ei, const LadderElement& e) const
{
    return geometry_now()._field_rects(ri, ei, e);
}
std::optional<LadderHit> LadderCanvas::_hit(const QPoint& pos) const
{
    return geometry_now()._hit(pos);
}
int LadderCanvas::_rung_at_y(int y) const
{
    return geometry_now()._rung_at_y(y);
}
std::optional<LadderCell> LadderCanvas::_grid_cell(const QPoint& pos) const
{
    return geometry_now()._grid_cell(pos);
}

QString LadderCanvas::base_tag(const QString& symbol)
{
    return symbol.section(QLatin1Char('.'), 0, 0);
}

bool LadderCanvas::is_forced(const LadderElement& e) const
{
    const QString tag = base_tag(e.symbol);
    return !tag.isEmpty() && force_states.value(tag, false);
}

std::pair<QString, bool> LadderCanvas::_display_comment(const LadderElement& e) const
{
    const QString own = e.comment.trimmed();
    if (!own.isEmpty())
        return {own, false};
    const QString tag = base_tag(e.symbol);
    for (const Variable& v : project_->variables) {
        if (v.name != tag)
            continue;
        const QString c = v.comment.trimmed();
        if (c.isEmpty() || c == LEGACY_AUTO_COMMENT ||
            c.startsWith(QStringLiteral("Detectado automáticamente desde la lógica;")))
            return {QString(), false};
        return {c, true};
    }
    return {QString(), false};
}

void LadderCanvas::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.fillRect(event->rect(), QColor(0xfbfbfc));
}

} // namespace kivo

#include "app/ladder/ladder_canvas.h"

#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <cmath>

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
    set_zoom(1.0);
    follow_view_width = true;
    set_routine(QStringLiteral("OB1"), project.ladder);
    // A project whose widest network is wider than the view opens fitted to it, once the
    // window has laid the view out.
    QTimer::singleShot(0, this, [this] {
        _watch_view();
        _follow_view();
    });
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
    logical_size_.reset();
    updateGeometry();
    resize(sizeHint());
    update();
}

QSize LadderCanvas::logical_size() const
{
    if (!logical_size_)
        logical_size_ = ladder_size_hint(*rungs);
    return *logical_size_;
}

QSize LadderCanvas::sizeHint() const
{
    const QSize logical = logical_size();
    return QSize(int(std::ceil(logical.width() * zoom)), int(std::ceil(logical.height() * zoom)));
}

void LadderCanvas::set_zoom(double factor)
{
    factor = std::clamp(factor, MIN_ZOOM, MAX_ZOOM);
    if (std::abs(factor - zoom) < 1e-6)
        return;
    _close_inline(true);
    zoom = factor;
    setMinimumSize(int(LadderGeometry::MIN_W * zoom), int(LadderGeometry::MIN_H * zoom));
    updateGeometry();
    resize(sizeHint());
    update();
    Q_EMIT zoomChanged(zoom);
}

void LadderCanvas::zoom_to_fit()
{
    QScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QScrollArea*>(w);
    if (!area)
        return;
    const int logical = logical_size().width();
    // The vertical scroll bar takes its share of the view.
    const int view = area->viewport()->width();
    if (logical > 0 && view > 0)
        set_zoom(double(view - 2) / logical);
}

void LadderCanvas::_watch_view()
{
    QScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QScrollArea*>(w);
    if (!area || area->viewport() == watched_view_)
        return;
    if (watched_view_)
        watched_view_->removeEventFilter(this);
    watched_view_ = area->viewport();
    watched_view_->installEventFilter(this);
    connect(watched_view_, &QObject::destroyed, this, [this] { watched_view_ = nullptr; });
}

void LadderCanvas::_follow_view()
{
    if (!follow_view_width || !rungs || !watched_view_ || !watched_view_->isVisible())
        return;
    const int logical = logical_size().width();
    const int view = watched_view_->width();
    if (logical <= 0 || view <= 0)
        return;
    // Only ever shrinks to fit; a view with room to spare keeps the natural size.
    const double wanted = std::min(1.0, double(view - 2) / logical);
    if (std::abs(wanted - zoom) > 0.01)
        set_zoom(wanted);
}

QRect LadderCanvas::view_rect(const QRect& logical) const
{
    return QRect(int(std::floor(logical.left() * zoom)), int(std::floor(logical.top() * zoom)),
                 int(std::ceil(logical.width() * zoom)), int(std::ceil(logical.height() * zoom)));
}

QPoint LadderCanvas::logical_point(const QPoint& widget) const
{
    return QPoint(int(std::floor(widget.x() / zoom)), int(std::floor(widget.y() / zoom)));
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
    if (!inline_editor_)
        return;
    QLineEdit* editor = inline_editor_;
    inline_editor_ = nullptr;
    inline_context.reset();
    inline_cancel = false;
    editor->hide();
    editor->deleteLater();
    setFocus();
}

LadderGeometry LadderCanvas::geometry_now() const
{
    return LadderGeometry(*rungs, int(std::lround(width() / zoom)));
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
    return kivo::base_tag(symbol);
}

bool LadderCanvas::is_forced(const LadderElement& e) const
{
    const QString tag = base_tag(e.symbol);
    return !tag.isEmpty() && force_states.value(tag, false);
}

std::pair<QString, bool> LadderCanvas::_display_comment(const LadderElement& e) const
{
    return display_comment(*project_, e);
}

LadderPainter LadderCanvas::_painter() const
{
    LadderPainter painter(*project_, font());
    painter.block_name = block_name;
    painter.selected_rung = selected_rung;
    painter.selected_element = selected_element;
    painter.hover_hit = hover_hit;
    painter.hover_cell = hover_cell;
    painter.drag_active = drag_active;
    painter.drag_target = drag_target;
    painter.online = online;
    painter.online_values = &online_values;
    painter.force_states = &force_states;
    return painter;
}

QString LadderCanvas::_elided(const QString& text, const QRect& rect, const QFont& font)
{
    return LadderPainter::elided(text, rect, font);
}

void LadderCanvas::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(event->rect(), LadderPainter::background());
    p.scale(zoom, zoom);
    // What follows draws in logical coordinates.
    const QRect exposed =
        QRect(logical_point(event->rect().topLeft()), logical_point(event->rect().bottomRight()))
            .adjusted(-1, -1, 2, 2);
    _painter().paint(p, *rungs, int(std::lround(width() / zoom)), int(std::lround(height() / zoom)),
                     exposed);
}

} // namespace kivo

#pragma once

// The Ladder editor: one widget that draws the rungs of one routine (OB1 or a Ladder
// subroutine) on the grid of core/ladder, with the online power flow over it. It works on
// the project's own rung list, never on a copy.

#include "app/render/ladder_painter.h"
#include "app/ui_prompts.h"
#include "core/ladder/ladder_grid.h"
#include "core/ladder/ladder_history.h"
#include "core/ladder/ladder_power_flow.h"
#include "core/model/project.h"
#include "core/online/online_value_map.h"

#include <QColor>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLineEdit;
class QMenu;
class QPainter;

namespace kivo {

class ElementDialog;

class LadderCanvas : public QWidget
{
    Q_OBJECT
public:
    static constexpr int BASE_RUNG_H = LadderGeometry::BASE_RUNG_H;
    static constexpr int LANE_H = LadderGeometry::LANE_H;
    static constexpr int COL_W = LadderGeometry::COL_W;
    static constexpr int X0 = LadderGeometry::X0;

    explicit LadderCanvas(Project& project, QWidget* parent = nullptr);

    void set_project(Project& project);
    void set_routine(const QString& name, std::vector<LadderRung>& rungs);
    QSize sizeHint() const override;

    // Online display: copies of the board's maps; `online` switches the overlay.
    void set_online_state(const QMap<QString, QString>& values,
                          const QMap<QString, bool>& forces = {},
                          const QMap<QString, bool>& forceable = {}, bool online = true);
    void set_online_state(const OnlineValueMap& map);
    void set_online(bool online);

    Project& project() { return *project_; }

    // Geometry of the rungs shown, at the widget's current width.
    LadderGeometry geometry_now() const;
    int _top(int ri) const;
    int _line_y(int ri, int lane = 0) const;
    int _right_rail() const;
    static int _col_x(int col) { return LadderGeometry::_col_x(col); }
    int _branch_x(int col, bool right) const;
    QRect _rect(int ri, int ei) const;
    QRect _network_title_rect(int ri) const;
    QRect _network_comment_rect(int ri) const;
    QRect _element_comment_rect(int ri, int ei) const;
    QRect _online_detail_rect(int ri, int ei) const;
    LadderFields _field_rects(int ri, int ei, const LadderElement& e) const;
    std::optional<LadderHit> _hit(const QPoint& pos) const;
    int _rung_at_y(int y) const;
    std::optional<LadderCell> _grid_cell(const QPoint& pos) const;

    // The comment line under an element: (text, inherited from its tag); empty text for none.
    std::pair<QString, bool> _display_comment(const LadderElement& e) const;
    // The part of a symbol before the first ".".
    static QString base_tag(const QString& symbol);
    bool is_forced(const LadderElement& e) const;

    // Zoom: the drawing is scaled by `zoom`; geometry, hits and the element rectangles stay
    // in unscaled (logical) coordinates, mouse positions are mapped back.
    static constexpr double MIN_ZOOM = 0.4;
    static constexpr double MAX_ZOOM = 2.0;
    double zoom = 1.0;
    void set_zoom(double factor);
    // Ctrl+0: the widest network fills the width of the view it is shown in.
    void zoom_to_fit();
    // Until the user zooms by hand, a view that becomes too narrow for the widest network (a
    // dock opened beside it, a smaller window) shrinks the drawing so every coil stays in sight.
    bool follow_view_width = true;
    // A logical rectangle where it shows on the widget, and a widget point as logical.
    QRect view_rect(const QRect& logical) const;
    QPoint logical_point(const QPoint& widget) const;

    // The routine shown.
    std::vector<LadderRung>* rungs = nullptr;
    QString block_name = QStringLiteral("OB1");
    int selected_rung = 0;
    int selected_element = -1;

    // Online state.
    QMap<QString, QString> online_values;
    QMap<QString, bool> force_states;
    QMap<QString, bool> forceable;
    bool online = false;

    // Interaction state drawn here and driven by the editing code (hover, press, drag).
    std::optional<LadderHit> hover_hit;
    std::optional<LadderCell> hover_cell;
    struct Press
    {
        int rung = -1;
        int element = -1;
        QPoint pos;
    };
    std::optional<Press> pressed;
    bool drag_active = false;
    std::optional<LadderCell> drag_target;

    // Editing state (the editing operations live in their own files).
    // The field open over an element or a network's title or comment; null when none is.
    QLineEdit* inline_editor() const { return inline_editor_; }
    struct InlineContext
    {
        int rung = -1;
        int element = -1;
        QString field;
    };
    std::optional<InlineContext> inline_context;
    bool inline_cancel = false;

    // The routine's unzoomed size. The scroll area asks for the size on every resize and the
    // view's width is followed on every resize of the view; it changes only with the routine
    // shown and its edits (set_routine, _edited), which forget it.
    QSize logical_size() const;
    mutable std::optional<QSize> logical_size_;

    // ---- Editing (ladder_canvas_edit.cpp, ladder_canvas_input.cpp) ----
    LadderHistory history;
    // Questions put to the user (write/force values, a tag's global comment); tests replace
    // them, as they replace run_dialog, which shows the properties dialog modally.
    UiPrompts prompts = UiPrompts::standard();
    std::function<bool(ElementDialog&)> run_dialog;

    void add_rung();
    void delete_rung();
    void edit_rung();
    void add_element(const QString& kind, bool negated = false);
    void add_parallel_branch();
    void extend_branch(int direction);
    void delete_selected();
    void move_selected(int delta);
    // Keyboard selection: dx steps along the lane, dy across lanes and on to the next or
    // previous network; the status bar learns the new cell at once.
    void select_step(int dx, int dy);
    // Scrolls the enclosing scroll area so the element (or, for -1, the network's top) shows.
    void reveal(int ri, int ei);
    bool move_selected_to(int lane, int column);
    void copy_selected();
    void cut_selected();
    void paste_selected();
    void undo();
    void redo();
    // One step back (undo) or forward (redo) through the history.
    void _history_step(bool back);
    void _push_undo();
    static void _shift_main_columns(LadderRung& rung, int from_col, int delta);

    void begin_inline(int ri, int ei, const QString& field = QStringLiteral("symbol"));
    void _close_inline(bool commit = true);
    // The status text that refuses `text` for an element field the sketch takes as code;
    // empty when the text is a name, member, address or literal.
    QString _operand_refusal(const LadderElement& e, const QString& field,
                             const QString& text) const;
    static QString _field_value(const LadderElement& e, const QString& key);
    static void _set_field_value(LadderElement& e, const QString& key, const QString& text);
    void edit_selected();
    void edit_element_comment();
    void properties_selected();
    void edit_variable_comment();
    QString _selected_tag() const;
    // "T_1.ET" / "C_1.CV" of the selected timer or counter; empty for anything else.
    QString _selected_instance_value() const;
    void _ask_write(const QString& tag, bool force);
    QString _status_for(const QPoint& pos) const;
    QString _tooltip_for_hit(const std::optional<LadderHit>& hit) const;
    // The context menu for a point (selecting the element hit), built for context_menu()
    // to run and for tests to inspect; the caller owns it.
    QMenu* _build_context_menu(const QPoint& pos);
    void context_menu(const QPoint& pos);
    // ---- end of editing ----

    // The text as it fits the rectangle in that font (elided at the right), as drawn.
    static QString _elided(const QString& text, const QRect& rect, const QFont& font);
    // The drawing with this canvas's routine heading, marks and online state.
    LadderPainter _painter() const;

Q_SIGNALS:
    void changed();
    void selectionChanged(int rung, int element);
    void engineeringCommand(const QString& tag, const QString& command, const QString& value);
    // "Añadir a tendencia" on an element with a tag.
    void trendRequested(const QString& tag);
    void cursorInfo(const QString& text);
    void zoomChanged(double factor);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Editing input (ladder_canvas_input.cpp).
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The scroll area's viewport whose width the drawing follows (see follow_view_width).
    QWidget* watched_view_ = nullptr;
    void _watch_view();
    void _follow_view();
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    // Forgets an open inline editor without storing its text.
    void _discard_inline();

private:
    QLineEdit* inline_editor_ = nullptr;
    // The end of every successful edit: changed, new size, repaint.
    void _edited();
    // Opens the symbol editor of element `ei` of the selected rung on the next turn of the
    // event loop.
    void _edit_later(int ri, int ei, const QString& field);
    Project* project_;
};

} // namespace kivo

#include "app/tags/tags_delegate.h"

#include "app/tags/tags_model.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>

namespace kivo {

namespace {

QStyle* style_of(const QStyleOptionViewItem& option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

} // namespace

void TagsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const
{
    const int column = index.column();
    if (TagsModel::choices(column)) {
        _paint_panel(painter, option, index);
        // Drawn as the combo box its editor is, so that the choice reads as one.
        QStyleOptionComboBox box;
        box.initFrom(option.widget);
        box.rect = option.rect.adjusted(1, 1, -1, -1);
        box.state = QStyle::State_Enabled | (option.state & QStyle::State_MouseOver);
        box.currentText = index.data(Qt::DisplayRole).toString();
        box.editable = false;
        box.frame = true;
        QStyle* style = style_of(option);
        style->drawComplexControl(QStyle::CC_ComboBox, &box, painter, option.widget);
        style->drawControl(QStyle::CE_ComboBoxLabel, &box, painter, option.widget);
        return;
    }
    if (TagsModel::is_check_column(column)) {
        _paint_panel(painter, option, index);
        if (!index.data(Qt::CheckStateRole).isValid())
            return; // no box for this row
        QStyleOptionViewItem check = option;
        check.rect = _check_rect(option);
        check.state = (option.state & QStyle::State_Enabled) |
                      (index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked
                           ? QStyle::State_On
                           : QStyle::State_Off);
        style_of(option)->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter,
                                        option.widget);
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
}

void TagsDelegate::_paint_panel(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    // The cell's own background and selection, without its text.
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    panel.text.clear();
    panel.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    style_of(option)->drawControl(QStyle::CE_ItemViewItem, &panel, painter, option.widget);
}

QRect TagsDelegate::_check_rect(const QStyleOptionViewItem& option)
{
    QStyle* style = style_of(option);
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &option, option.widget);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &option, option.widget);
    return QStyle::alignedRect(option.direction, Qt::AlignCenter, QSize(w, h), option.rect);
}

QSize TagsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QStringList* list = TagsModel::choices(index.column());
    if (!list)
        return QStyledItemDelegate::sizeHint(option, index);
    // As wide as its editor, which sizes itself to its longest choice; measured once.
    QSize& editor = editor_sizes_[index.column()];
    if (!editor.isValid()) {
        QComboBox combo;
        combo.addItems(*list);
        // The painted box is laid out by the table's style, which leaves less room for the
        // text than the editor's own: a margin keeps the longest choice whole.
        editor = combo.sizeHint() + QSize(24, 0);
    }
    return editor.expandedTo(QStyledItemDelegate::sizeHint(option, index));
}

QWidget* TagsDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    const QStringList* list = TagsModel::choices(index.column());
    if (!list)
        return TagsModel::is_check_column(index.column())
                   ? nullptr
                   : QStyledItemDelegate::createEditor(parent, option, index);
    auto* combo = new QComboBox(parent);
    combo->addItems(*list);
    // A choice writes back at once, as the user goes through them with the keys or the list.
    connect(combo, &QComboBox::currentIndexChanged, this,
            [this, combo] { Q_EMIT const_cast<TagsDelegate*>(this)->commitData(combo); });
    // Picking from the list ends the edit.
    connect(combo, &QComboBox::activated, this,
            [this, combo] { Q_EMIT const_cast<TagsDelegate*>(this)->closeEditor(combo); });
    return combo;
}

void TagsDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(combo->findText(index.data(Qt::EditRole).toString()));
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void TagsDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                const QModelIndex& index) const
{
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        model->setData(index, combo->currentText(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

void TagsDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    if (qobject_cast<QComboBox*>(editor)) {
        editor->setGeometry(option.rect.adjusted(1, 1, -1, -1));
        return;
    }
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
}

bool TagsDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                               const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!TagsModel::is_check_column(index.column()))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (!(index.flags() & Qt::ItemIsUserCheckable))
        return false;
    // The check box sits in the cell's centre: a click on it or Space on the cell toggles it.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton ||
            !_check_rect(option).contains(mouse->position().toPoint()))
            return false;
        // The press selects the row as anywhere else; the release toggles, and a double
        // click's second press is the box's own.
        if (event->type() == QEvent::MouseButtonPress)
            return false;
        if (event->type() == QEvent::MouseButtonDblClick)
            return true;
        break;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select)
            return false;
        break;
    }
    default:
        return false;
    }
    const bool on = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

} // namespace kivo

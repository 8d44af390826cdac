#pragma once

// Draws and edits the cells of the tag table: the choice columns look like combo boxes and get
// a real one only while edited; the auto-scale column is a check box in the cell's centre.

#include "app/tags/tags_model.h"

#include <QStyledItemDelegate>

namespace kivo {

class TagsDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    void _paint_panel(QPainter* painter, const QStyleOptionViewItem& option,
                      const QModelIndex& index) const;
    static QRect _check_rect(const QStyleOptionViewItem& option);

    mutable QSize editor_sizes_[TagsModel::COLUMN_COUNT];
};

} // namespace kivo

/*
 * Shows the project's tags in a read-only table under a label with the link state. The project is
 * held by pointer, so it must stay alive until set_project() names another; the online values are
 * copied in. The setters and the show event all end in _rebuild_rows(), which does nothing while
 * the widget is hidden and creates new cells only when the list of names differs.
 */
#include "app/online/online_watch_widget.h"

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kivo {

OnlineWatchWidget::OnlineWatchWidget(const Project& project, QWidget* parent)
    : QWidget(parent), project_(&project)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    state_label_ = new QLabel(QStringLiteral("OFFLINE"));
    state_label_->setObjectName(QStringLiteral("watchState"));
    state_label_->setStyleSheet(QStringLiteral("font-weight:700;color:#8b2e2e;"));
    layout->addWidget(state_label_);
    table_ = new QTableWidget(0, 3, this);
    table_->setObjectName(QStringLiteral("watchTable"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Tag"), QStringLiteral("Valor"), QStringLiteral("FORCE")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(22);
    table_->horizontalHeader()->setSectionResizeMode(COL_TAG, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(COL_VALUE, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(COL_FORCE, QHeaderView::ResizeToContents);
    layout->addWidget(table_, 1);
    // The widget is not visible yet, so this returns at once; the rows come with the first show
    // event.
    _rebuild_rows();
}

void OnlineWatchWidget::set_project(const Project& project)
{
    project_ = &project;
    // Drops the old project's values, which a tag of the same name would otherwise show.
    state_ = {};
    _rebuild_rows();
}

void OnlineWatchWidget::set_state(const OnlineValueMap& state)
{
    state_ = state;
    state_label_->setText(state.online ? QStringLiteral("ONLINE") : QStringLiteral("OFFLINE"));
    state_label_->setStyleSheet(state.online ? QStringLiteral("font-weight:700;color:#15713d;")
                                            : QStringLiteral("font-weight:700;color:#8b2e2e;"));
    _rebuild_rows();
}

void OnlineWatchWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt already reports the widget as visible here, so the work skipped while hidden is done now
    // from the stored state.
    _rebuild_rows();
}

void OnlineWatchWidget::_rebuild_rows()
{
    // A hidden table waits: most sessions never show it, and a long project has many rows.
    if (!isVisible())
        return;
    QStringList names;
    for (const Variable& v : project_->variables)
        if (!v.name.startsWith(QLatin1Char('@')))
            names << v.name;
    // Updates that change only values reuse the cells. The name list starts empty like the table,
    // so the loop below finds an item in each cell it touches.
    if (names != shown_names_) {
        shown_names_ = names;
        table_->setRowCount(static_cast<int>(names.size()));
        for (int r = 0; r < names.size(); ++r)
            for (int c = 0; c < 3; ++c)
                table_->setItem(r, c, new QTableWidgetItem);
    }
    for (int r = 0; r < shown_names_.size(); ++r) {
        const QString& name = shown_names_[r];
        QString value = state_.values.value(name);
        // A tag without a reported value shows its initial one. Testing with contains() keeps a
        // reported empty text from being taken for a missing value.
        if (!state_.values.contains(name))
            for (const Variable& v : project_->variables)
                if (v.name == name)
                    value = v.initial;
        const bool forced = state_.forces.value(name, false);
        table_->item(r, COL_TAG)->setText(name);
        table_->item(r, COL_VALUE)->setText(value);
        table_->item(r, COL_FORCE)->setText(forced ? QStringLiteral("FORZADO") : QString());
        // White is set explicitly because the cells are reused: a tag no longer forced must lose
        // its colour.
        const QBrush background(forced ? QColor(QStringLiteral("#ffe0a3")) : QColor(Qt::white));
        for (int c = 0; c < 3; ++c)
            table_->item(r, c)->setBackground(background);
    }
}

} // namespace kivo

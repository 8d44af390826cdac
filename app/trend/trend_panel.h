#pragma once

// The "Tendencia" panel in the studio: the trend widget fed by the session's online values,
// taking a pen for every tag a panel asks for ("Añadir a tendencia": the bus's
// trendRequested). The window docks the widget beside the Ladder and shows the dock when a pen
// is asked for (showRequested).

#include "app/studio_context.h"

#include <QObject>

class QWidget;

namespace kivo {

class TrendWidget;

class TrendPanel : public QObject
{
    Q_OBJECT
public:
    TrendPanel(const StudioContext& context, QWidget* widget_parent, QObject* parent = nullptr);

    TrendWidget* widget() const { return widget_; }

    // A pen for `tag` (its type from the tag table); shows the panel either way, so that the
    // user sees the pen or the reason there is none.
    void add_tag(const QString& tag);

Q_SIGNALS:
    void showRequested();

private:
    StudioContext context_;
    TrendWidget* widget_ = nullptr;
};

} // namespace kivo

#pragma once

// The "Tendencia" panel in the studio: the trend widget fed by the session's online values,
// taking a pen for every tag a panel asks for ("Añadir a tendencia": the bus's
// trendRequested). The window docks the widget beside the Ladder and shows the dock when a pen
// is asked for (showRequested). When the board can sample by itself (a subscription), the
// pens are its subscription: samples stamped with the board's clock every SAMPLE_PERIOD_MS,
// and only the pens' tags on the line; otherwise the pens follow the refresh, stamped on
// arrival.

#include "app/studio_context.h"

#include <QObject>

class QWidget;

namespace kivo {

class TrendWidget;

class TrendPanel : public QObject
{
    Q_OBJECT
public:
    static constexpr int SAMPLE_PERIOD_MS = 50;

    // The widget is made in `widget_parent` when the first pen is asked for: most sessions
    // never show a trend, and opening the studio stays quick.
    TrendPanel(const StudioContext& context, QWidget* widget_parent, QObject* parent = nullptr);

    // Null until the first pen was asked for.
    TrendWidget* widget() const { return widget_; }

    // A pen for `tag` (its type from the tag table); shows the panel either way, so that the
    // user sees the pen or the reason there is none.
    void add_tag(const QString& tag);

Q_SIGNALS:
    // The widget (made now if need be) wants to be seen.
    void showRequested(kivo::TrendWidget* widget);

private:
    TrendWidget* make_widget();
    // Subscribes the pens' tags when the link can and they changed; ends it without pens.
    void follow_link();
    QStringList pen_tags() const;

    StudioContext context_;
    QWidget* widget_parent_;
    TrendWidget* widget_ = nullptr;
    // The pens the board refused to sample: not asked again until they change or the link
    // opens again (they follow the refresh meanwhile).
    QStringList refused_;
};

} // namespace kivo

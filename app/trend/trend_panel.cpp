#include "app/trend/trend_panel.h"

#include "app/document/online_session.h"
#include "app/document/project_document.h"
#include "app/studio_bus.h"
#include "app/trend/trend_widget.h"
#include "app/ui_prompts.h"

namespace kivo {

TrendPanel::TrendPanel(const StudioContext& context, QWidget* widget_parent, QObject* parent)
    : QObject(parent), context_(context), widget_parent_(widget_parent)
{
    connect(&context_.bus, &StudioBus::trendRequested, this,
            [this](const QString& tag) { add_tag(tag); });
}

TrendWidget* TrendPanel::make_widget()
{
    if (widget_)
        return widget_;
    widget_ = new TrendWidget(widget_parent_);
    widget_->setObjectName(QStringLiteral("trendPanel"));
    widget_->prompts = UiPrompts::forwarding_to(context_.prompts);
    connect(&context_.session, &OnlineSession::stateChanged, widget_,
            [this](const OnlineValueMap& state) { widget_->set_online_values(state); });
    return widget_;
}

void TrendPanel::add_tag(const QString& tag)
{
    if (tag.isEmpty())
        return;
    QString type;
    for (const Variable& v : context_.document.project().variables)
        if (v.name == tag)
            type = v.data_type;
    make_widget()->add_pen(tag, type);
    Q_EMIT showRequested(widget_);
}

} // namespace kivo

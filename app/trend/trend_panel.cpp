/*
 * Turns tag requests from the studio's bus into pens on a trend widget made on first use, and
 * picks which of two feeds fills them. Each change of pens and each new catalog runs the
 * subscription decision again. A confirmed subscription lets the link's board samples through and
 * holds back the online refresh; without one the refresh feeds the pens.
 */
#include "app/trend/trend_panel.h"

#include "app/document/online_session.h"
#include "app/document/project_document.h"
#include "app/studio_bus.h"
#include "app/trend/trend_widget.h"
#include "app/ui_prompts.h"
#include "core/online/online_link.h"

namespace kivo {

TrendPanel::TrendPanel(const StudioContext& context, QWidget* widget_parent, QObject* parent)
    : QObject(parent), context_(context), widget_parent_(widget_parent)
{
    connect(&context_.bus, &StudioBus::trendRequested, this,
            [this](const QString& tag) { add_tag(tag); });
}

TrendWidget* TrendPanel::make_widget()
{
    // The early return also keeps the connections below from being made twice, which would record
    // each value twice.
    if (widget_)
        return widget_;
    widget_ = new TrendWidget(widget_parent_);
    widget_->setObjectName(QStringLiteral("trendPanel"));
    widget_->prompts = UiPrompts::forwarding_to(context_.prompts);
    OnlineLink& link = context_.session.link();
    // While the board samples the pens, the refresh's values would be a second clock on them;
    // the map of a link going down still ends the traces.
    connect(&context_.session, &OnlineSession::stateChanged, widget_,
            [this, &link](const OnlineValueMap& state) {
                if (!link.subscription_confirmed() || !state.online)
                    widget_->set_online_values(state);
            });
    connect(&link, &OnlineLink::boardSamples, widget_,
            [this](const std::vector<TrendBoardSample>& samples) {
                widget_->add_board_samples(samples);
            });
    connect(widget_, &TrendWidget::pensChanged, this, &TrendPanel::follow_link);
    // The frame catalog (and with it the subscription) is ready by a refresh's end.
    connect(&link, &OnlineLink::catalogReceived, this, &TrendPanel::follow_link);
    connect(&link, &OnlineLink::onlineChanged, this, [this] { refused_.clear(); });
    // An end with no tags left subscribed counts as a refusal of the current pens, so the next
    // catalog does not ask for them again.
    connect(&link, &OnlineLink::subscriptionChanged, this, [this, &link](bool active) {
        if (!active && link.subscribed_tags().isEmpty())
            refused_ = pen_tags();
    });
    return widget_;
}

QStringList TrendPanel::pen_tags() const
{
    QStringList tags;
    if (widget_)
        for (int i = 0; i < widget_->recorder().pen_count(); ++i)
            tags << widget_->recorder().pen(i).tag;
    return tags;
}

void TrendPanel::follow_link()
{
    OnlineLink& link = context_.session.link();
    const QStringList tags = pen_tags();
    if (tags.isEmpty()) {
        link.unsubscribe();
        return;
    }
    // The lists compare by content and order, so any added, removed or moved pen lifts a refusal
    // and asks again.
    if (!link.subscription_available() || tags == refused_ ||
        (link.subscribed() && link.subscribed_tags() == tags))
        return;
    if (!link.subscribe(tags, SAMPLE_PERIOD_MS))
        refused_ = tags; // a tag the board lacks: the refresh it is
}

void TrendPanel::add_tag(const QString& tag)
{
    if (tag.isEmpty())
        return;
    // A tag missing from the table keeps an empty type, and its pen is then a number pen.
    QString type;
    for (const Variable& v : context_.document.project().variables)
        if (v.name == tag)
            type = v.data_type;
    make_widget()->add_pen(tag, type);
    Q_EMIT showRequested(widget_);
}

} // namespace kivo

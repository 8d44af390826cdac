#include "app/document/online_session.h"

namespace kivo {

OnlineSession::OnlineSession(QObject* parent) : QObject(parent)
{
    connect(&link_, &OnlineLink::onlineChanged, this, &OnlineSession::onlineChanged);
    connect(&link_, &OnlineLink::stateChanged, this, &OnlineSession::stateChanged);
}

} // namespace kivo

/*
 * Passes the link's signals on as its own, and closes the link on request, reporting whether one
 * was open.
 */
#include "app/document/online_session.h"

namespace kivo {

OnlineSession::OnlineSession(QObject* parent) : QObject(parent)
{
    connect(&link_, &OnlineLink::onlineChanged, this, &OnlineSession::onlineChanged);
    connect(&link_, &OnlineLink::stateChanged, this, &OnlineSession::stateChanged);
}

bool OnlineSession::end()
{
    if (!is_online())
        return false;
    link_.disconnect_serial();
    return true;
}

} // namespace kivo

#pragma once

// The studio's ONLINE session: the one engineering link to the board, its state and the
// values it last read. The monitor panel drives it (connect, write, force, read-back); the
// Ladder overlay, the live tag table and the device strip's badge observe its signals.

#include "core/online/online_link.h"
#include "core/online/online_value_map.h"

#include <QObject>

namespace kivo {

class OnlineSession : public QObject
{
    Q_OBJECT
public:
    explicit OnlineSession(QObject* parent = nullptr);

    OnlineLink& link() { return link_; }
    const OnlineLink& link() const { return link_; }
    bool is_online() const { return link_.is_open(); }
    // Closes the link when it is open (a command needs the port, the studio closes); false
    // when there was none.
    bool end();

Q_SIGNALS:
    void onlineChanged(bool online);
    // The online value map: once per complete ENGALL reply, after every acknowledgement that
    // carries a value, and with online false when the link closes.
    void stateChanged(const kivo::OnlineValueMap& state);

private:
    OnlineLink link_;
};

} // namespace kivo

#pragma once

// The live values of a board as the online link last saw them: what the Ladder editor's
// power-flow display and the command line read. Receivers get copies.

#include <QMap>
#include <QMetaType>
#include <QString>

namespace kivo {

struct OnlineValueMap
{
    // Registered name -> value text exactly as the board printed it ("1", "-12", "3.140000").
    // Keys are tag names, "@<instance>.<member>" and "@IO.<tag>.PIN_HIGH".
    QMap<QString, QString> values;
    // Name -> a force is active. Every name an ENG line reported has an entry.
    QMap<QString, bool> forces;
    // Name -> the board allows engineering WRITE and FORCE.
    QMap<QString, bool> forceable;
    bool online = false;

    bool operator==(const OnlineValueMap&) const = default;
};

} // namespace kivo

Q_DECLARE_METATYPE(kivo::OnlineValueMap)

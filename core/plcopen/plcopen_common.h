#pragma once

// What the PLCopen TC6 XML export and import share: the namespaces, the names of our own
// additional data, and how tag areas and pins map to located addresses.
//
// Pin mapping (kept both ways; the exact pin text also travels in the tag's addData):
//   area I  (digital input)  pin n   -> %IX<n div 8>.<n mod 8>
//   area Q  (digital output) pin n   -> %QX<n div 8>.<n mod 8>
//   area AI (analog input)   pin An  -> %IW<n>      (a plain number n also gives %IW<n>)
//   area AQ (PWM output)     pin n   -> %QW<n>
// A pin that is not of that form (a board macro, or no pin) gets the next free address from
// byte or word 32 on, so every I/O tag stays a located variable; its pin comes back from
// addData only.

#include <QString>

namespace kivo::plcopen {

inline const QString TC6_NS = QStringLiteral("http://www.plcopen.org/xml/tc6_0201");
inline const QString XHTML_NS = QStringLiteral("http://www.w3.org/1999/xhtml");
// Namespace of our elements inside addData, and the names of the data blocks.
inline const QString KIVO_NS = QStringLiteral("urn:kivo-plc:plcopen:1");
inline const QString DATA_PROJECT = QStringLiteral("urn:kivo-plc:project");
inline const QString DATA_TAG = QStringLiteral("urn:kivo-plc:tag");
inline const QString DATA_RUNG = QStringLiteral("urn:kivo-plc:rung");
inline const QString DATA_BLOCK = QStringLiteral("urn:kivo-plc:block");
// On the first of two parallel contacts that were one PARALLEL_CONTACTS element.
inline const QString DATA_ELEMENT = QStringLiteral("urn:kivo-plc:element");

// First byte (bits) or word used for I/O tags whose pin has no number.
inline constexpr int SPARE_ADDRESS_START = 32;

// Located address prefix of an I/O area ("%IX", "%QX", "%IW", "%QW"); empty for M and DB.
inline QString address_prefix(const QString& area)
{
    const QString a = area.trimmed().toUpper();
    if (a == QLatin1String("I"))
        return QStringLiteral("%IX");
    if (a == QLatin1String("Q"))
        return QStringLiteral("%QX");
    if (a == QLatin1String("AI"))
        return QStringLiteral("%IW");
    if (a == QLatin1String("AQ"))
        return QStringLiteral("%QW");
    return {};
}

} // namespace kivo::plcopen

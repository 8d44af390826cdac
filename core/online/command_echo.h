#pragma once

// The check of a WRITE or FORCE against the board's acknowledgement. The line protocol has no
// checksum: a byte damaged on the way can make the board write another value or another tag,
// or make a right write look wrong. The acknowledgement echoes the name and the value now in
// the variable, so comparing it with what was sent tells a confirmed command from one that
// must be taken as failed (and the board's values read again).

#include <QString>

namespace kivo {

struct CommandEcho
{
    enum class Result {
        Confirmed,
        OtherName,  // the acknowledgement names another tag
        OtherValue, // same tag, another type or value than the one sent would give
        NoReply,    // no acknowledgement arrived (a later reply came first, or none in time)
        Refused,    // the board answered an error (reported as the board's error)
    };
    Result result = Result::NoReply;
    QString word;  // "WRITE" or "FORCE"
    QString name;  // as sent
    QString value; // as sent
    QString type;  // the board's type of the name, empty when its catalog lacks it
    QString echoed_name;
    QString echoed_type;
    QString echoed_value;

    bool confirmed() const { return result == Result::Confirmed; }
    // What the acknowledgement said: "name = value", with "(TYPE)" after the name asked for
    // when the type is not the board's type of it.
    QString echoed() const;
    // The console and message-box text of a command that is not confirmed; empty when it is
    // confirmed or refused (the board's error says why).
    QString text() const;
};

// Whether `echoed` is how the bridge prints the variable of protocol type `type` after taking
// `sent` (its parse, truncation and saturation; reals within print precision). An empty or
// unknown type compares as a number.
bool echo_matches(const QString& type, const QString& sent, const QString& echoed);

} // namespace kivo

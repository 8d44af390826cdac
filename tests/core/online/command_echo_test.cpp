// A WRITE or FORCE counts as done only when the board's acknowledgement echoes the name and the
// value sent; a damaged acknowledgement (or a damaged command the board carried out) is a
// failure whose echoed value is not taken, and the board's values are read again.

#include "core/online/command_echo.h"
#include "core/online/online_link.h"
#include "pty_board.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

TEST(CommandEchoValue, FollowsTheBridgesConversionAndPrint)
{
    const struct
    {
        const char* type;
        const char* sent;
        const char* echoed;
        bool matches;
    } cases[] = {
        {"BOOL", "1", "1", true},
        {"BOOL", "0", "1", false},
        {"BOOL", "TRUE", "1", true},
        {"BOOL", "yes", "0", true},
        {"INT", "1020", "1020", true},
        {"INT", "1020", "1420", false}, // one bit of a digit flipped
        {"INT", "1020", "1020 ", false},
        {"INT", "1020", "", false},
        {"INT", "-12.9", "-12", true},
        {"INT", "7|8", "7", true},
        {"INT", "99999", "32767", true},
        {"INT", "1000", "127", true}, // an 8-bit entry, also shown as INT
        {"INT", "0x1F", "0", true},
        {"BYTE", "300", "255", true},
        {"WORD", "-1", "0", true},
        {"DINT", "-5", "-5", true},
        {"DWORD", "4294967295", "4294967295", true},
        {"REAL", "12.5", "12.500000", true},
        {"REAL", "12.5", "12.400000", false},
        {"REAL", "0.1", "0.100000", true},
        {"REAL", "3.7", "3.7000O0", false},
        {"REAL", "1e10", "ovf", true},
        {"REAL", "1e3", "ovf", false},
        {"LREAL", "9.5", "9.50000000", true},
        {"LREAL", "9.5", "9.50000100", true}, // single precision digits on AVR
        {"LREAL", "9.5", "9.60000000", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(echo_matches(QString::fromLatin1(c.type), QString::fromLatin1(c.sent),
                               QString::fromLatin1(c.echoed)),
                  c.matches)
            << c.type << " " << c.sent << " -> " << c.echoed;
}

// The board holds Setpoint and Other (INT) and Level (REAL); each case answers one command its
// own way and changes the board's variables as the board would have.
TEST(CommandEchoLink, OnlyAnEchoOfWhatWasSentConfirmsAndTheBoardIsReadAgain)
{
    using R = CommandEcho::Result;
    const struct
    {
        const char* name;
        const char* word;
        const char* tag;
        const char* value;
        const char* reply; // nullptr: no acknowledgement at all
        const char* setpoint_on_board;
        const char* other_on_board;
        R result;
    } cases[] = {
        {"confirmed", "WRITE", "Setpoint", "1020", "KIVO|WRITEACK|Setpoint|INT|1020", "1020", "0",
         R::Confirmed},
        {"damaged value carried out", "WRITE", "Setpoint", "1020",
         "KIVO|WRITEACK|Setpoint|INT|1420", "1420", "0", R::OtherValue},
        {"damaged acknowledgement", "WRITE", "Setpoint", "1020", "KIVO|WRITEACK|Setpoint|INT|1420",
         "1020", "0", R::OtherValue},
        {"another tag written", "WRITE", "Setpoint", "1020", "KIVO|WRITEACK|Other|INT|1020", "0",
         "1020", R::OtherName},
        {"damaged name", "FORCE", "Setpoint", "5", "KIVO|FORCEACK|Setpoimt|INT|5", "5", "0",
         R::OtherName},
        {"damaged type", "WRITE", "Setpoint", "7", "KIVO|WRITEACK|Setpoint|INU|7", "7", "0",
         R::OtherValue},
        {"cut short", "WRITE", "Setpoint", "7", "KIVO|WRITEACK|Setpoint", "7", "0", R::OtherValue},
        {"lost", "WRITE", "Setpoint", "9", nullptr, "9", "0", R::NoReply},
        {"refused", "WRITE", "Setpoint", "3", "KIVO|ERR|UNKNOWN_VAR", "9", "0", R::Refused},
        {"real printed", "WRITE", "Level", "12.5", "KIVO|WRITEACK|Level|REAL|12.500000", "0", "0",
         R::Confirmed},
    };
    PtyBoard board;
    ASSERT_TRUE(board.ok());
    OnlineLink link;
    QStringList logs;
    QObject::connect(&link, &OnlineLink::log, [&](const QString& l) { logs << l; });
    int catalogs = 0;
    QObject::connect(&link, &OnlineLink::catalogReceived, [&] { ++catalogs; });
    QSignalSpy echoes(&link, &OnlineLink::commandEchoed);
    QSignalSpy reports(&link, &OnlineLink::tagReported);
    QSignalSpy errors(&link, &OnlineLink::boardError);
    board.entries = {{QStringLiteral("Setpoint"), QStringLiteral("INT")},
                     {QStringLiteral("Other"), QStringLiteral("INT")},
                     {QStringLiteral("Level"), QStringLiteral("REAL")}};
    ASSERT_EQ(link.connect_serial(board.path(), 115200), ConnectError::None);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.firmware_catalog_ready(); }, 5000));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString word = QString::fromLatin1(c.word);
        const QString tag = QString::fromLatin1(c.tag);
        const QString request = QStringLiteral("KIVO|%1|%2|%3").arg(word, tag, c.value);
        board.hook = [&](const QString& r) -> std::optional<QStringList> {
            if (r != request)
                return std::nullopt;
            board.entries[0].value = QString::fromLatin1(c.setpoint_on_board);
            board.entries[1].value = QString::fromLatin1(c.other_on_board);
            if (tag == QLatin1String("Level"))
                board.entries[2].value = QStringLiteral("12.500000");
            return c.reply ? QStringList{QString::fromLatin1(c.reply)} : QStringList();
        };
        echoes.clear();
        reports.clear();
        errors.clear();
        logs.clear();
        const CommandOutcome sent = word == QLatin1String("WRITE")
                                        ? link.write_tag(tag, QString::fromLatin1(c.value))
                                        : link.force_tag(tag, QString::fromLatin1(c.value));
        ASSERT_EQ(sent, CommandOutcome::Sent);
        ASSERT_TRUE(QTest::qWaitFor([&] { return echoes.size() == 1; }, 10000));
        const auto echo = echoes[0][0].value<CommandEcho>();
        EXPECT_EQ(echo.result, c.result);
        EXPECT_EQ(echo.name, tag);
        EXPECT_EQ(echo.value, QString::fromLatin1(c.value));
        const int seen = catalogs;
        // The acknowledgement's value is shown only when it is confirmed.
        int ack_reports = 0;
        for (const auto& args : reports)
            ack_reports += !args[0].value<TagReport>().from_engineering_list;
        EXPECT_EQ(ack_reports, c.result == R::Confirmed ? 1 : 0);
        // A refusal is the board's own error line; the others get a text of their own.
        const bool explained = c.result != R::Confirmed && c.result != R::Refused;
        EXPECT_EQ(echo.text().isEmpty(), !explained);
        EXPECT_EQ(logs.contains(echo.text()), explained);
        if (c.result == R::Confirmed) {
            EXPECT_EQ(link.values().value(tag), board.entries[tag == "Level" ? 2 : 0].value);
            continue;
        }
        // A name the board's own catalog lists that it does not know: a damaged request.
        if (c.result == R::Refused) {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors[0][0].value<BoardErrorKind>(), BoardErrorKind::Other);
            EXPECT_EQ(errors[0][1].toString(),
                      QStringLiteral("UNKNOWN_VAR a WRITE Setpoint = 3, aunque el catálogo del "
                                     "Arduino tiene ese tag. Posible error en la línea serie: se "
                                     "releen los valores del Arduino."));
        } else {
            EXPECT_EQ(errors.size(), 0);
        }
        if (explained) {
            EXPECT_TRUE(echo.text().contains(QStringLiteral("%1 %2 = %3").arg(word, tag, c.value)))
                << echo.text().toStdString();
        }
        // Read again: what the table shows is the board's.
        ASSERT_TRUE(QTest::qWaitFor([&] { return catalogs > seen; }, 10000));
        EXPECT_EQ(link.values().value(QStringLiteral("Setpoint")),
                  QString::fromLatin1(c.setpoint_on_board));
        EXPECT_EQ(link.values().value(QStringLiteral("Other")),
                  QString::fromLatin1(c.other_on_board));
    }
    link.disconnect_serial();
}

} // namespace

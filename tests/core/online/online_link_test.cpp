#include "core/online/online_link.h"
#include "pty_board.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

Project project_with_tags(const QStringList& names, const QString& area = QStringLiteral("M"))
{
    Project p;
    for (const QString& n : names) {
        Variable v;
        v.name = n;
        v.area = area;
        p.variables.push_back(v);
    }
    return p;
}

class OnlineLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(board.ok());
        QObject::connect(&link, &OnlineLink::log, [this](const QString& l) { logs << l; });
    }

    void go_online()
    {
        board.restart_clock();
        ASSERT_EQ(link.connect_serial(board.path(), 115200), ConnectError::None);
    }
    void go_online_with_catalog()
    {
        go_online();
        ASSERT_TRUE(QTest::qWaitFor([this] { return link.firmware_catalog_ready(); }, 5000));
    }
    // From here on only the lines a test writes reach the link.
    void leave_engall_unanswered()
    {
        board.hook = [](const QString& r) -> std::optional<QStringList> {
            if (r == QLatin1String("KIVO|ENGALL"))
                return QStringList();
            return std::nullopt;
        };
    }
    // Waits until the board has seen `line` `times` times in all.
    bool wait_request(const QString& line, int times = 1, int ms = 5000)
    {
        return QTest::qWaitFor([&] { return board.count(line) >= times; }, ms);
    }

    PtyBoard board;
    OnlineLink link;
    QStringList logs;
};

TEST_F(OnlineLinkTest, HandshakeOrderQuietLinesAndOneHandOverPerReply)
{
    board.entries = {{QStringLiteral("START")},
                     {QStringLiteral("MOTOR")},
                     {QStringLiteral("@T1.Q"), QStringLiteral("BOOL"), QStringLiteral("NONE"),
                      QStringLiteral("1"), false, false}};
    QSignalSpy online(&link, &OnlineLink::onlineChanged);
    QSignalSpy state(&link, &OnlineLink::stateChanged);
    int replies = 0;
    QObject::connect(&link, &OnlineLink::lineReceived, [&](const QStringList& f) {
        replies += f.value(1) == QLatin1String("ENDENG");
    });
    go_online();
    EXPECT_EQ(link.firmware_state().text, QStringLiteral("Leyendo catálogo del firmware…"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return link.firmware_catalog_ready(); }, 5000));

    ASSERT_GE(board.requests.size(), 3);
    EXPECT_EQ(board.requests.mid(0, 3), (QStringList{"KIVO|HELLO", "KIVO|CAPS", "KIVO|ENGALL"}));
    // CAPS 70 ms and ENGALL 140 ms after opening (timers may fire a few ms early).
    EXPECT_GE(board.request_ms[1], 60);
    EXPECT_GE(board.request_ms[2], 125);

    EXPECT_EQ(logs.value(0), QStringLiteral("PLC ONLINE conectado a ") + board.path());
    EXPECT_TRUE(logs.contains(QStringLiteral("> KIVO|HELLO")));
    EXPECT_TRUE(logs.contains(QStringLiteral("< KIVO|HELLO|1|Banco de pruebas")));
    EXPECT_TRUE(
        logs.contains(QStringLiteral("< KIVO|CAPS|ENGALL,WRITE,FORCE,UNFORCE,PROJECT_READ")));
    for (const QString& l : logs) {
        EXPECT_FALSE(l.startsWith(QLatin1String("> KIVO|CAPS"))) << l.toStdString();
        EXPECT_FALSE(l.startsWith(QLatin1String("> KIVO|ENGALL"))) << l.toStdString();
        EXPECT_FALSE(l.contains(QLatin1String("KIVO|ENG|"))) << l.toStdString();
        EXPECT_FALSE(l.contains(QLatin1String("ENDENG"))) << l.toStdString();
    }
    EXPECT_EQ(link.status_text(),
              QStringLiteral("ONLINE — Banco de pruebas — Engineering/FORCE / Project Upload OK"));
    EXPECT_EQ(link.capabilities(),
              (QSet<QString>{"ENGALL", "WRITE", "FORCE", "UNFORCE", "PROJECT_READ"}));

    // opened, then repeated by the HELLO reply
    ASSERT_EQ(online.size(), 2);
    EXPECT_TRUE(online[0][0].toBool());
    EXPECT_TRUE(online[1][0].toBool());

    // three ENG lines per reply, one hand-over per reply
    ASSERT_GE(replies, 1);
    ASSERT_EQ(state.size(), replies);
    const auto map = state[0][0].value<OnlineValueMap>();
    EXPECT_TRUE(map.online);
    EXPECT_EQ(map.values.keys(), (QStringList{"@T1.Q", "MOTOR", "START"}));
    EXPECT_FALSE(map.forceable.value(QStringLiteral("@T1.Q")));
    EXPECT_TRUE(map.forceable.value(QStringLiteral("START")));
    EXPECT_EQ(link.firmware_entries().size(), 3u);
    EXPECT_EQ(link.firmware_entries()[2].access, QStringLiteral("NONE"));

    // the refresh timer keeps asking quietly; each reply is one more hand-over
    ASSERT_TRUE(wait_request(QStringLiteral("KIVO|ENGALL"), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies >= 2; }, 5000));
    EXPECT_EQ(state.size(), replies);

    link.disconnect_serial();
    ASSERT_GE(state.size(), 3);
    const auto last = state.last()[0].value<OnlineValueMap>();
    EXPECT_FALSE(last.online);
    EXPECT_EQ(last.values.value(QStringLiteral("@T1.Q")), QStringLiteral("1"));
    EXPECT_FALSE(online.last()[0].toBool());
    EXPECT_EQ(link.firmware_state().text, QStringLiteral("Firmware no verificado"));
    EXPECT_TRUE(link.firmware_tags().isEmpty());
    // the values survive the disconnection
    EXPECT_EQ(link.values().size(), 3);
}

TEST_F(OnlineLinkTest, HandOverOnlyAtTheEndOfAReplyWithEntries)
{
    go_online_with_catalog();
    leave_engall_unanswered();
    QSignalSpy state(&link, &OnlineLink::stateChanged);
    // A line of plain text after each step shows the link has handled the step.
    auto handled = [&](const char* marker) {
        board.write_line(QString::fromLatin1(marker));
        return QTest::qWaitFor(
            [&] { return logs.contains(QStringLiteral("< ") + QString::fromLatin1(marker)); },
            5000);
    };
    board.write_line(QStringLiteral("KIVO|ENDENG")); // no ENG line since the last hand-over
    ASSERT_TRUE(handled("marca 1"));
    EXPECT_EQ(state.size(), 0);

    board.write_line(QStringLiteral("KIVO|ENG|A|BOOL|RW|1|1|1"));
    ASSERT_TRUE(handled("marca 2"));
    EXPECT_EQ(state.size(), 0); // not per line
    board.write_line(QStringLiteral("KIVO|ENDENG"));
    ASSERT_TRUE(handled("marca 3"));
    ASSERT_EQ(state.size(), 1);
    const auto map = state[0][0].value<OnlineValueMap>();
    EXPECT_TRUE(map.online);
    EXPECT_EQ(map.values.value(QStringLiteral("A")), QStringLiteral("1"));
    EXPECT_TRUE(map.forces.value(QStringLiteral("A")));
}

TEST(OnlineLinkRefresh, IntervalFollowsTagCount)
{
    const struct
    {
        int tags;
        int interval;
    } cases[] = {{0, 250}, {5, 250}, {6, 252}, {10, 300}, {110, 1500}, {200, 1500}};
    for (const auto& c : cases) {
        EXPECT_EQ(OnlineLink::refresh_interval_for(c.tags), c.interval) << c.tags;
        QStringList names;
        for (int i = 0; i < c.tags; ++i)
            names << QStringLiteral("T%1").arg(i);
        const Project p = project_with_tags(names);
        OnlineLink link;
        link.set_project(&p);
        EXPECT_EQ(link.refresh_interval(), c.interval) << c.tags;
    }
    OnlineLink none;
    EXPECT_EQ(none.refresh_interval(), 250);
}

struct CatalogCase
{
    const char* what;
    QStringList project;
    QStringList firmware;
    QString text;
};

TEST_F(OnlineLinkTest, FirmwareStateLineComparesCatalogs)
{
    const CatalogCase cases[] = {
        {"same tags",
         {"A", "B"},
         {"B", "A", "@T1.Q"},
         QStringLiteral("✓ Proyecto y firmware sincronizados por catálogo de tags")},
        {"extra names, diagnostic entries not counted",
         {"A"},
         {"A", "X", "Y", "@T1.Q", "@IO.A.PIN_HIGH"},
         QStringLiteral("✓ Proyecto y firmware sincronizados por catálogo de tags · 2 tag(s) "
                        "extra en firmware")},
        {"two missing, ascending",
         {"Zeta", "A", "Beta"},
         {"A"},
         QStringLiteral("⚠ Firmware desactualizado: faltan 2 tag(s): Beta, Zeta. Compila F7 y "
                        "carga F8.")},
        {"seven missing: five shown",
         {"G", "F", "E", "D", "C", "B", "A", "OK"},
         {"OK"},
         QStringLiteral("⚠ Firmware desactualizado: faltan 7 tag(s): A, B, C, D, E…. Compila F7 "
                        "y carga F8.")},
    };
    for (const CatalogCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Project p = project_with_tags(c.project);
        link.set_project(&p);
        // A board of its own, so no late reply of the previous case can reach this one.
        PtyBoard fresh;
        ASSERT_TRUE(fresh.ok());
        for (const QString& n : c.firmware)
            fresh.entries.push_back({n});
        QSignalSpy changed(&link, &OnlineLink::firmwareStateChanged);
        ASSERT_EQ(link.connect_serial(fresh.path(), 115200), ConnectError::None);
        ASSERT_TRUE(QTest::qWaitFor([this] { return link.firmware_catalog_ready(); }, 5000));
        EXPECT_GE(changed.size(), 2); // on opening and on the reply
        EXPECT_EQ(link.firmware_state().text, c.text);
        link.disconnect_serial();
    }
}

TEST_F(OnlineLinkTest, DiagnosticEntryIsInTheMapButNotATag)
{
    const Project p = project_with_tags({"MOTOR"});
    link.set_project(&p);
    board.entries = {{QStringLiteral("MOTOR")},
                     {QStringLiteral("@T1.Q"), QStringLiteral("BOOL"), QStringLiteral("NONE"),
                      QStringLiteral("1"), false, false}};
    QSignalSpy state(&link, &OnlineLink::stateChanged);
    go_online_with_catalog();
    ASSERT_GE(state.size(), 1);
    const auto map = state[0][0].value<OnlineValueMap>();
    EXPECT_EQ(map.values.value(QStringLiteral("@T1.Q")), QStringLiteral("1"));
    EXPECT_TRUE(map.forces.contains(QStringLiteral("@T1.Q")));
    EXPECT_TRUE(link.firmware_tags().contains(QStringLiteral("@T1.Q")));
    const FirmwareState fs = link.firmware_state();
    EXPECT_EQ(fs.kind, FirmwareState::Kind::Synchronized);
    EXPECT_EQ(fs.extra, 0);
    EXPECT_FALSE(link.is_output_tag(QStringLiteral("@T1.Q")));
}

TEST_F(OnlineLinkTest, GuardRefusesBeforeCatalogAndForUnknownTags)
{
    const Project p = project_with_tags({"LAMP", "OLD"}, QStringLiteral("Q"));
    link.set_project(&p);
    board.entries = {{QStringLiteral("LAMP")}};
    EXPECT_EQ(link.write_tag(QStringLiteral("LAMP"), QStringLiteral("1")), CommandOutcome::Offline);

    go_online();
    // catalog still pending: refused, one extra quiet ENGALL goes out at once
    EXPECT_EQ(link.force_tag(QStringLiteral("LAMP"), QStringLiteral("1")),
              CommandOutcome::CatalogPending);
    // it went out at once, ahead of the handshake's CAPS (70 ms) and ENGALL (140 ms)
    ASSERT_TRUE(wait_request(QStringLiteral("KIVO|CAPS")));
    EXPECT_EQ(board.requests.mid(0, 3), (QStringList{"KIVO|HELLO", "KIVO|ENGALL", "KIVO|CAPS"}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return link.firmware_catalog_ready(); }, 5000));

    QSignalSpy fw(&link, &OnlineLink::firmwareStateChanged);
    EXPECT_EQ(link.ensure_firmware_tag(QStringLiteral("OLD")), TagGuard::NotInFirmware);
    EXPECT_EQ(fw.size(), 1);
    EXPECT_EQ(link.write_tag(QStringLiteral("OLD"), QStringLiteral("1")),
              CommandOutcome::NotInFirmware);
    EXPECT_EQ(link.write_tag(QStringLiteral("LAMP"), QStringLiteral("  ")),
              CommandOutcome::EmptyArgument);
    EXPECT_TRUE(link.is_output_tag(QStringLiteral("LAMP")));

    QSignalSpy state(&link, &OnlineLink::stateChanged);
    EXPECT_EQ(link.write_tag(QStringLiteral("LAMP"), QStringLiteral(" 1 ")), CommandOutcome::Sent);
    EXPECT_EQ(link.force_tag(QStringLiteral("LAMP"), QStringLiteral(" 1")), CommandOutcome::Sent);
    ASSERT_TRUE(wait_request(QStringLiteral("KIVO|FORCE|LAMP|1")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.forces().value("LAMP"); }, 2000));
    EXPECT_EQ(board.count(QStringLiteral("KIVO|WRITE|LAMP|1")), 1);
    EXPECT_FALSE(board.requests.contains(QStringLiteral("KIVO|WRITE|OLD|1")));
    EXPECT_TRUE(logs.contains(QStringLiteral("> KIVO|WRITE|LAMP|1")));
    EXPECT_TRUE(logs.contains(QStringLiteral("< KIVO|FORCEACK|LAMP|BOOL|1")));
    EXPECT_GE(state.size(), 2); // WRITEACK and FORCEACK each hand over at once

    EXPECT_EQ(link.unforce_all(), CommandOutcome::Sent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.forces().value("LAMP"); }, 2000));
    EXPECT_TRUE(logs.contains(QStringLiteral("> KIVO|UNFORCEALL")));
}

TEST_F(OnlineLinkTest, UnforceAckWithThreeAndFiveFields)
{
    const struct
    {
        const char* line;
        bool value_stored;
    } cases[] = {{"KIVO|UNFORCEACK|N", false}, {"KIVO|UNFORCEACK|N|INT|42", true}};
    // 110 tags: the refresh timer ticks every 1500 ms, far from what is measured here
    QStringList names{"N"};
    for (int i = 0; i < 109; ++i)
        names << QStringLiteral("T%1").arg(i);
    const Project p = project_with_tags(names);
    link.set_project(&p);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        board.hook = nullptr;
        board.entries = {{QStringLiteral("N"), QStringLiteral("INT"), QStringLiteral("RW"),
                          QStringLiteral("7"), true, true}};
        go_online_with_catalog();
        ASSERT_TRUE(link.forces().value(QStringLiteral("N")));
        // from here only the acknowledgement changes the maps
        leave_engall_unanswered();
        board.read_now();
        const int engall_before = board.count(QStringLiteral("KIVO|ENGALL"));
        // either way a quiet ENGALL goes out while the acknowledgement is handled
        int engall_at_ack = -1;
        const auto conn =
            QObject::connect(&link, &OnlineLink::lineReceived, [&](const QStringList& f) {
                if (f.value(1) == QLatin1String("UNFORCEACK")) {
                    board.read_now();
                    engall_at_ack = board.count(QStringLiteral("KIVO|ENGALL"));
                }
            });
        QSignalSpy state(&link, &OnlineLink::stateChanged);
        board.write_line(QString::fromLatin1(c.line));
        ASSERT_TRUE(QTest::qWaitFor([&] { return engall_at_ack >= 0; }, 5000));
        QObject::disconnect(conn);
        EXPECT_FALSE(link.forces().value(QStringLiteral("N"), true));
        EXPECT_EQ(state.size(), c.value_stored ? 1 : 0);
        EXPECT_EQ(link.values().value(QStringLiteral("N")),
                  c.value_stored ? QStringLiteral("42") : QStringLiteral("7"));
        EXPECT_GE(engall_at_ack, engall_before + 1);
        EXPECT_FALSE(logs.contains(QStringLiteral("> KIVO|ENGALL")));
        link.disconnect_serial();
    }
}

TEST_F(OnlineLinkTest, BoardErrorsOutsideATransfer)
{
    const struct
    {
        const char* line;
        BoardErrorKind kind;
        const char* message;
    } cases[] = {
        {"KIVO|ERR|UNKNOWN_COMMAND", BoardErrorKind::UnknownCommand, "UNKNOWN_COMMAND"},
        {"KIVO|ERR|UNKNOWN_VAR", BoardErrorKind::UnknownVar, "UNKNOWN_VAR"},
        {"KIVO|ERR|FRAME_TOO_LONG", BoardErrorKind::Other, "FRAME_TOO_LONG"},
        {"KIVO|ERR|FORCE_LIMIT", BoardErrorKind::Other,
         "Límite de FORCE del firmware alcanzado (16). Quita un FORCE antes de forzar otro."},
        {"KIVO|ERR|BAD_VALUE|Setpoint", BoardErrorKind::Other,
         "El Arduino rechazó el valor de Setpoint: no es un valor de su tipo. No se cambió nada."},
        {"KIVO|ERR|OUT_OF_RANGE|Setpoint", BoardErrorKind::Other,
         "El Arduino rechazó el valor de Setpoint: está fuera del rango de su tipo. No se cambió "
         "nada."},
        {"KIVO|ERR|A|B", BoardErrorKind::Other, "A|B"},
        {"KIVO|ERR", BoardErrorKind::Other, "ERROR"},
    };
    go_online_with_catalog();
    QSignalSpy errors(&link, &OnlineLink::boardError);
    QSignalSpy failed(&link, &OnlineLink::projectArchiveFailed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const int before = static_cast<int>(errors.size());
        board.write_line(QString::fromLatin1(c.line));
        ASSERT_TRUE(QTest::qWaitFor([&] { return errors.size() > before; }, 2000));
        EXPECT_EQ(errors.last()[0].value<BoardErrorKind>(), c.kind);
        EXPECT_EQ(errors.last()[1].toString(), QString::fromUtf8(c.message));
        EXPECT_TRUE(logs.contains(QStringLiteral("< ") + QString::fromLatin1(c.line)));
    }
    EXPECT_EQ(failed.size(), 0);
    EXPECT_TRUE(link.is_open());
}

TEST_F(OnlineLinkTest, LinesAreCutAsBytesAndForeignTextIsOnlyLogged)
{
    go_online_with_catalog();
    leave_engall_unanswered();
    // every line handled, but for the catalog replies still on their way
    QStringList lines;
    QObject::connect(&link, &OnlineLink::lineReceived, [&](const QStringList& f) {
        if (f.value(1) != QLatin1String("ENG") && f.value(1) != QLatin1String("ENDENG"))
            lines << f.join(QLatin1Char('|'));
    });
    // "ñ" split across two writes, a blank line, a CR inside the blanks, a sketch's own print
    board.write_raw("hola ma\xc3");
    QTest::qWait(100);
    board.write_raw("\xb1"
                    "ana\r\n  \r\n\r\nKIVO|VAL|X|INT|5 \r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.size() >= 2; }, 5000));
    QTest::qWait(60);
    EXPECT_EQ(lines,
              (QStringList{QStringLiteral("hola mañana"), QStringLiteral("KIVO|VAL|X|INT|5")}));
    EXPECT_TRUE(logs.contains(QStringLiteral("< hola mañana")));
    EXPECT_EQ(link.values().value(QStringLiteral("X")), QStringLiteral("5"));
    EXPECT_TRUE(link.is_open());
}

TEST_F(OnlineLinkTest, LineWithoutEndIsDroppedWithOneLogLine)
{
    go_online_with_catalog();
    leave_engall_unanswered();
    const QRegularExpression dropped(QStringLiteral("^KIVO RX: línea de más de 4096 bytes"));
    // noise that spans many reads, then one that ends within a read, each followed by a
    // good line
    board.write_raw(QByteArray(20000, '\x55'));
    board.write_raw("\r\nKIVO|VAL|X|INT|5\r\n");
    board.write_raw(QByteArray(OnlineLink::MAX_LINE_BYTES + 1, 'y') + "\nKIVO|VAL|Y|INT|6\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.values().contains("Y"); }, 5000));
    EXPECT_EQ(link.values().value(QStringLiteral("X")), QStringLiteral("5"));
    EXPECT_EQ(link.values().value(QStringLiteral("Y")), QStringLiteral("6"));
    EXPECT_EQ(logs.filter(dropped).size(), 2) << logs.join('\n').toStdString();
    for (const QString& l : logs)
        EXPECT_LE(l.size(), 200);
    // a line just under the limit is still a line
    const QString sketch_text = QStringLiteral("< ") + QString(OnlineLink::MAX_LINE_BYTES, 'z');
    board.write_raw(QByteArray(OnlineLink::MAX_LINE_BYTES, 'z') + "\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return logs.contains(sketch_text); }, 5000));
    EXPECT_EQ(logs.filter(dropped).size(), 2);
    EXPECT_TRUE(link.is_open());
}

TEST_F(OnlineLinkTest, PortThatVanishesIsAReadErrorAndClosesTheLink)
{
    go_online_with_catalog();
    QSignalSpy online(&link, &OnlineLink::onlineChanged);
    board.vanish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.is_open(); }, 3000));
    ASSERT_GE(online.size(), 1);
    EXPECT_FALSE(online.last()[0].toBool());
    bool logged = false;
    for (const QString& l : logs)
        logged = logged || l.startsWith(QLatin1String("KIVO RX error: "));
    EXPECT_TRUE(logged) << logs.join('\n').toStdString();
}

TEST_F(OnlineLinkTest, WriteErrorIsLoggedAndTheLinkStaysUp)
{
    go_online_with_catalog();
    board.stop_reading();
    const QString filler = QStringLiteral("KIVO|WRITE|A|") + QString(100, QLatin1Char('7'));
    int sent = 0;
    while (sent < 100000 && link.send(filler, true))
        ++sent;
    ASSERT_LT(sent, 100000);
    EXPECT_EQ(logs.filter(QRegularExpression(QStringLiteral("^KIVO TX error: .+"))).size(), 1)
        << logs.join('\n').toStdString();
    EXPECT_TRUE(link.is_open());
    EXPECT_FALSE(logs.contains(QStringLiteral("> ") + filler)); // quiet lines stay quiet
}

TEST(OnlineLinkOpen, RefusesEmptyPortDisabledLinkAndMissingDevice)
{
    OnlineLink link;
    EXPECT_EQ(link.connect_serial(QStringLiteral(" "), 115200), ConnectError::EmptyPort);
    Project p;
    p.hmi.enabled = false;
    link.set_project(&p);
    EXPECT_EQ(link.connect_serial(QStringLiteral("/dev/null"), 115200), ConnectError::LinkDisabled);
    p.hmi.enabled = true;
    QString why;
    EXPECT_EQ(link.connect_serial(QStringLiteral("/nonexistent/kivo-tty"), 115200, &why),
              ConnectError::OpenFailed);
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(link.is_open());
}

TEST_F(OnlineLinkTest, ModemLineErrorsOfAPseudoTerminalKeepTheLink)
{
    go_online_with_catalog();
    auto* serial = link.findChild<QSerialPort*>();
    ASSERT_NE(serial, nullptr);
    // On a pseudo-terminal each of these fails with UnsupportedOperationError.
    QSignalSpy errors(serial, &QSerialPort::errorOccurred);
    serial->setDataTerminalReady(true);
    serial->setRequestToSend(false);
    (void)serial->pinoutSignals();
    for (const auto& e : errors)
        EXPECT_NE(e[0].value<QSerialPort::SerialPortError>(), QSerialPort::ReadError);
    QTest::qWait(50);
    EXPECT_TRUE(link.is_open());
    board.entries = {
        {QStringLiteral("A"), QStringLiteral("INT"), QStringLiteral("RW"), QStringLiteral("9")}};
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.values().value("A") == "9"; }, 2000));
}

TEST_F(OnlineLinkTest, NothingBeforeTheHelloAnswerIsTakenForAReply)
{
    const Project p = project_with_tags({"MOTOR"});
    board.entries = {{QStringLiteral("MOTOR")}};
    const struct
    {
        const char* what;
        int hellos_lost;          // a board in its bootloader loses what arrives
        QStringList before_hello; // an earlier connection's reply still on its way
    } cases[] = {
        {"tail of an earlier reply",
         0,
         {"Q|RW|1|0|1", "KIVO|ENG|GHOST|BOOL|RW|1|0|1", "KIVO|ENDENG", "KIVO|ERR|UNKNOWN_COMMAND",
          "KIVO|WRITEACK|MOTOR|BOOL|1"}},
        {"board restarting", 2, {"READY"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        link.set_project(&p);
        board.requests.clear();
        int hellos = 0;
        board.hook = [&](const QString& r) -> std::optional<QStringList> {
            if (r != QLatin1String("KIVO|HELLO"))
                return std::nullopt;
            if (hellos++ < c.hellos_lost)
                return QStringList();
            return c.before_hello + QStringList{QStringLiteral("KIVO|HELLO|1|Banco")};
        };
        QSignalSpy errors(&link, &OnlineLink::boardError);
        go_online_with_catalog();
        ASSERT_GE(board.requests.size(), c.hellos_lost + 3);
        // Nothing but HELLO until it was answered, then the handshake.
        for (int i = 0; i <= c.hellos_lost; ++i)
            EXPECT_EQ(board.requests[i], QStringLiteral("KIVO|HELLO"));
        EXPECT_TRUE(board.requests.mid(c.hellos_lost + 1).contains(QStringLiteral("KIVO|CAPS")));
        EXPECT_EQ(link.firmware_tags(), QSet<QString>{QStringLiteral("MOTOR")});
        EXPECT_EQ(link.values().value(QStringLiteral("MOTOR")), QStringLiteral("0"));
        EXPECT_EQ(errors.size(), 0);
        EXPECT_EQ(link.device_name(), QStringLiteral("Banco"));
        EXPECT_TRUE(link.synchronized());
        link.disconnect_serial();
    }
    // The sketch's own text still reaches the console, the broken-off reply does not.
    EXPECT_TRUE(logs.contains(QStringLiteral("< READY")));
    for (const QString& l : logs)
        EXPECT_FALSE(l.contains(QLatin1String("GHOST")) || l.contains(QLatin1String("Q|RW")))
            << l.toStdString();
}

TEST_F(OnlineLinkTest, OneEngallAtATimeAndNothingUnaskedWhenAutomaticRequestsAreOff)
{
    const Project p = project_with_tags({"A"}); // refresh every 250 ms
    link.set_project(&p);
    board.entries = {{QStringLiteral("A")}};
    go_online_with_catalog();
    ASSERT_EQ(link.pending_replies(), 0);

    // A reply that does not come: the refresh ticks go by without a second ENGALL.
    board.hook = [&](const QString& r) -> std::optional<QStringList> {
        if (r == QLatin1String("KIVO|ENGALL"))
            return QStringList();
        return std::nullopt;
    };
    const int engall = board.count(QStringLiteral("KIVO|ENGALL"));
    ASSERT_TRUE(wait_request(QStringLiteral("KIVO|ENGALL"), engall + 1));
    QTest::qWait(4 * link.refresh_interval());
    board.read_now();
    EXPECT_EQ(board.count(QStringLiteral("KIVO|ENGALL")), engall + 1);
    EXPECT_EQ(link.pending_replies(), 1);

    // Its reply ends it; the next tick asks again.
    board.hook = nullptr;
    board.write_line(QStringLiteral("KIVO|ENG|A|BOOL|RW|1|0|1"));
    board.write_line(QStringLiteral("KIVO|ENDENG"));
    ASSERT_TRUE(wait_request(QStringLiteral("KIVO|ENGALL"), engall + 2));

    // Off: an acknowledgement of UNFORCE no longer asks for the list, the refresh stops, and
    // once the replies in flight have ended nothing is outstanding.
    link.set_automatic_requests(false);
    EXPECT_EQ(link.unforce_tag(QStringLiteral("A")), CommandOutcome::Sent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.forces().value("A", true); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.reply_pending(); }, 5000));
    board.read_now();
    const int settled = static_cast<int>(board.requests.size());
    QTest::qWait(4 * link.refresh_interval());
    board.read_now();
    EXPECT_EQ(board.requests.size(), settled) << board.requests.join(' ').toStdString();
    EXPECT_EQ(board.requests.last(), QStringLiteral("KIVO|UNFORCE|A"));
}

} // namespace

namespace {

// A name damaged on the line comes once and never again; a real name hit by the same damage
// comes back with the next reply. Only the damaged one is forgotten, after whole replies
// without it.
TEST_F(OnlineLinkTest, ADamagedNameIsForgottenAfterWholeRepliesWithoutIt)
{
    board.entries = {{QStringLiteral("Motor")}, {QStringLiteral("Bomba")}};
    go_online_with_catalog();
    leave_engall_unanswered();
    QSignalSpy replies(&link, &OnlineLink::catalogReceived);
    auto reply = [&](const QStringList& names) {
        for (const QString& n : names)
            board.write_line(QStringLiteral("KIVO|ENG|%1|BOOL|RW|1|0|1").arg(n));
        board.write_line(QStringLiteral("KIVO|ENDENG"));
        const int before = static_cast<int>(replies.size());
        return QTest::qWaitFor([&] { return replies.size() > before; }, 5000);
    };
    const QStringList board_names{QStringLiteral("Motor"), QStringLiteral("Bomba")};
    // "Bomba" with one bit flipped ('B' 0x42 -> 'F' 0x46).
    ASSERT_TRUE(reply({QStringLiteral("Motor"), QStringLiteral("Fomba")}));
    EXPECT_TRUE(link.firmware_tags().contains(QStringLiteral("Fomba")));
    for (int i = 1; i < OnlineLink::STALE_REPLIES; ++i) {
        ASSERT_TRUE(reply(board_names));
        EXPECT_TRUE(link.firmware_tags().contains(QStringLiteral("Fomba"))) << i;
    }
    ASSERT_TRUE(reply(board_names));
    EXPECT_EQ(link.firmware_tags(), QSet<QString>(board_names.begin(), board_names.end()));
    EXPECT_FALSE(link.values().contains(QStringLiteral("Fomba")));
    EXPECT_FALSE(link.forces().contains(QStringLiteral("Fomba")));
    ASSERT_EQ(link.firmware_entries().size(), 2u);
    EXPECT_EQ(link.firmware_entries()[0].name, QStringLiteral("Motor"));
    EXPECT_EQ(link.firmware_entries()[1].name, QStringLiteral("Bomba"));
}

} // namespace

namespace {

// A board whose CAPS has no FRAMES (firmware from before the compact form) is refreshed with
// ENGALL as before; the link never sends it a frame.
TEST_F(OnlineLinkTest, BoardWithoutFramesKeepsGettingEngall)
{
    board.entries = {{QStringLiteral("START")}, {QStringLiteral("MOTOR")}};
    go_online_with_catalog();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !link.capabilities().isEmpty(); }, 5000));
    EXPECT_FALSE(link.compact_frames());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !link.reply_pending(); }, 5000));
    const int before = board.count(QStringLiteral("KIVO|ENGALL"));
    link.request_catalog();
    EXPECT_TRUE(wait_request(QStringLiteral("KIVO|ENGALL"), before + 1));
    for (const QString& r : std::as_const(board.requests))
        EXPECT_FALSE(r.contains(QChar(0))) << r.toStdString();
}

// The CAPS answer decides the form of the whole connection, so a damaged one must not: it is
// asked again, and the catalog goes as text only for a clean answer without FRAMES (the list
// a text-only firmware always gives at once, another one when a second answer agrees) or a
// firmware that refuses CAPS twice.
TEST_F(OnlineLinkTest, OnlyACleanCapsAnswerDecidesTheForm)
{
    const QString plain = QStringLiteral("KIVO|CAPS|ENGALL,WRITE,FORCE,UNFORCE,PROJECT_READ");
    const QString frames = plain + QStringLiteral(",FRAMES");
    struct Case
    {
        const char* what;
        QStringList answers; // to the CAPS requests in turn; the last one repeats
        int caps;            // CAPS requests before the form is known
        bool frames;
    };
    const Case cases[] = {
        {"text-only firmware", {plain}, 1, false},
        {"frames at once", {frames}, 1, true},
        {"a damaged word", {plain + QStringLiteral(",FZAMES"), frames}, 2, true},
        {"a character no capability has", {QStringLiteral("KIVO|CAPS|E^GALL,WRITE"), frames}, 2,
         true},
        {"a damaged request", {QStringLiteral("KIVO|ERR|UNKNOWN_COMMAND"), frames}, 2, true},
        {"a damaged character, then a damaged word",
         {QStringLiteral("KIVO|CAPS|ENGA\\L,WRITE"), plain + QStringLiteral(",VRAMES"), frames}, 3,
         true},
        {"a firmware from before CAPS", {QStringLiteral("KIVO|ERR|UNKNOWN_COMMAND")}, 2, false},
        {"an unusual list twice", {plain + QStringLiteral(",OTHER")}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int asked = 0;
        board.hook = [&](const QString& r) -> std::optional<QStringList> {
            if (r != QLatin1String("KIVO|CAPS"))
                return std::nullopt;
            return QStringList{c.answers.value(std::min<int>(asked++, int(c.answers.size()) - 1))};
        };
        go_online();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return link.compact_frames() || link.firmware_catalog_ready(); }, 5000));
        EXPECT_EQ(link.compact_frames(), c.frames);
        EXPECT_EQ(asked, c.caps);
        // A text catalog only for a firmware without frames.
        EXPECT_EQ(board.count(QStringLiteral("KIVO|ENGALL")) > 0, !c.frames);
        link.disconnect_serial();
        board.requests.clear();
        board.request_ms.clear();
    }
    board.hook = nullptr;
}

} // namespace

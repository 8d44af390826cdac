#include "core/online/online_link.h"
#include "pty_board.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

using namespace kivo;

namespace {

QByteArray pseudo_random(int n, unsigned seed)
{
    QByteArray out;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out.append(static_cast<char>(seed >> 16));
    }
    return out;
}

QByteArray zlib9(const QByteArray& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<qsizetype>(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.constData()), static_cast<uLong>(data.size()), 9);
    out.resize(static_cast<qsizetype>(size));
    return out;
}

// The bridge's PROJDATA answer to a "KIVO|PROJREAD|<offset>|40" request, taken from image.
QString piece_of(const QByteArray& image, const QString& request)
{
    const qint64 offset = request.section(QLatin1Char('|'), 2, 2).toLongLong();
    return QStringLiteral("KIVO|PROJDATA|%1|").arg(offset) +
           QString::fromLatin1(image.mid(offset, 40).toHex());
}

class ReadbackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(board.ok());
        // Incompressible, so the zlib stream is a stored block: 74 + 11 = 85 bytes.
        payload = pseudo_random(74, 7);
        board.image = zlib9(payload);
        ASSERT_EQ(board.image.size(), 85);
        board.image_crc = ProjectReadback::crc32_of(board.image);
        board.has_image = true;
        board.entries = {{QStringLiteral("A")}};
        QObject::connect(&link, &OnlineLink::log, [this](const QString& l) { logs << l; });
        QObject::connect(&link, &OnlineLink::statusChanged,
                         [this](const QString& s) { statuses << s; });
        board.restart_clock();
        ASSERT_EQ(link.connect_serial(board.path(), 115200), ConnectError::None);
        ASSERT_TRUE(QTest::qWaitFor([this] { return link.firmware_catalog_ready(); }, 5000));
    }

    // The requests from the first PROJINFO at or after index `first` on; a refresh ENGALL
    // sent before the transfer began may still be on its way when `first` is taken.
    QStringList transfer_requests(int first) const
    {
        const qsizetype start = board.requests.indexOf(QStringLiteral("KIVO|PROJINFO"), first);
        return start < 0 ? QStringList() : board.requests.mid(start);
    }

    PtyBoard board;
    OnlineLink link;
    QByteArray payload;
    QStringList logs;
    QStringList statuses;
};

TEST_F(ReadbackTest, ImageOf85BytesIsReadAt0_40_80WithRefreshStopped)
{
    // Each piece answered 150 ms late: a running refresh timer (250 ms) would show up
    // between the requests.
    board.hook = [this](const QString& r) -> std::optional<QStringList> {
        if (!r.startsWith(QLatin1String("KIVO|PROJREAD|")))
            return std::nullopt;
        const QString reply = piece_of(board.image, r);
        QTimer::singleShot(150, [this, reply] { board.write_line(reply); });
        return QStringList();
    };
    QSignalSpy received(&link, &OnlineLink::projectArchiveReceived);
    QSignalSpy failed(&link, &OnlineLink::projectArchiveFailed);
    QSignalSpy progress(&link, &OnlineLink::projectProgress);
    const int first = static_cast<int>(board.requests.size());
    ASSERT_TRUE(link.request_project_archive());
    ASSERT_TRUE(received.wait(5000));
    EXPECT_EQ(failed.size(), 0);

    EXPECT_EQ(transfer_requests(first),
              (QStringList{"KIVO|PROJINFO", "KIVO|PROJREAD|0|40", "KIVO|PROJREAD|40|40",
                           "KIVO|PROJREAD|80|40"}));
    EXPECT_EQ(received[0][0].toByteArray(), payload);
    EXPECT_EQ(received[0][1].toString(), QStringLiteral("Banco de pruebas"));

    EXPECT_TRUE(logs.contains(QStringLiteral("> KIVO|PROJINFO")));
    EXPECT_TRUE(logs.contains(
        QStringLiteral("< KIVO|PROJINFO|1|85|%1|Banco de pruebas").arg(board.image_crc)));
    for (const QString& l : logs)
        EXPECT_FALSE(l.contains(QLatin1String("PROJREAD")) || l.contains(QLatin1String("PROJDATA")))
            << l.toStdString();
    for (const char* s :
         {"ONLINE — solicitando imagen del proyecto…", "ONLINE — recuperando proyecto 85 bytes…",
          "ONLINE — recuperando proyecto 40/85 bytes", "ONLINE — recuperando proyecto 80/85 bytes",
          "ONLINE — recuperando proyecto 85/85 bytes"})
        EXPECT_TRUE(statuses.contains(QString::fromUtf8(s))) << s;

    std::vector<std::pair<ReadbackProgress::Phase, qint64>> seen;
    for (const auto& args : progress) {
        const auto p = args[0].value<ReadbackProgress>();
        seen.emplace_back(p.phase, p.received);
    }
    using P = ReadbackProgress::Phase;
    EXPECT_EQ(seen, (std::vector<std::pair<P, qint64>>{{P::Requested, 0},
                                                       {P::Transferring, 0},
                                                       {P::Transferring, 40},
                                                       {P::Transferring, 80},
                                                       {P::Transferring, 85},
                                                       {P::Idle, 0}}));

    // polling comes back afterwards
    const int done = static_cast<int>(board.requests.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.requests.size() > done; }, 5000));
    EXPECT_EQ(board.requests.value(done), QStringLiteral("KIVO|ENGALL"));
}

TEST_F(ReadbackTest, ImageNameDefaultsAndKeepsItsBars)
{
    const struct
    {
        QString device;
        QString name;
    } cases[] = {{QString(), QStringLiteral("Proyecto_recuperado")},
                 {QStringLiteral("Planta|Norte"), QStringLiteral("Planta|Norte")}};
    for (const auto& c : cases) {
        board.device = c.device;
        QSignalSpy received(&link, &OnlineLink::projectArchiveReceived);
        ASSERT_TRUE(link.request_project_archive());
        ASSERT_TRUE(received.wait(3000));
        EXPECT_EQ(received[0][1].toString(), c.name);
    }
}

struct FailureCase
{
    const char* what;
    // Replaces the board's answer to one request; nullopt keeps the bridge's answer.
    std::function<std::optional<QStringList>(const QString&, const QByteArray& image)> hook;
    const char* message;
    bool no_image = false;
};

std::optional<QStringList> on(const QString& request, const char* expected, QStringList reply)
{
    if (request == QLatin1String(expected))
        return reply;
    return std::nullopt;
}

TEST_F(ReadbackTest, EveryFailureHasItsMessageAndPollingResumes)
{
    const QByteArray flipped = [this] {
        QByteArray b = board.image;
        b[50] = static_cast<char>(b[50] ^ 0x01);
        return b;
    }();
    const QByteArray not_zlib = pseudo_random(85, 3);
    const FailureCase cases[] = {
        {"size above the limit",
         [](const QString& r, const QByteArray&) {
             return on(r, "KIVO|PROJINFO", {"KIVO|PROJINFO|1|250000|0|X"});
         },
         "Tamaño de imagen inválido: 250000 bytes."},
        {"size zero",
         [](const QString& r, const QByteArray&) {
             return on(r, "KIVO|PROJINFO", {"KIVO|PROJINFO|1|0|0|X"});
         },
         "Tamaño de imagen inválido: 0 bytes."},
        {"size not a number",
         [](const QString& r, const QByteArray&) {
             return on(r, "KIVO|PROJINFO", {"KIVO|PROJINFO|1|85x|0|X"});
         },
         "Respuesta PROJINFO inválida."},
        {"no image", nullptr,
         "El firmware responde ONLINE, pero no contiene una copia recuperable del proyecto. "
         "Compílalo con “Guardar proyecto dentro del firmware” habilitado.",
         true},
        {"firmware before read-back",
         [](const QString& r, const QByteArray&) {
             return on(r, "KIVO|PROJINFO", {"KIVO|ERR|UNKNOWN_COMMAND"});
         },
         "Ese firmware es anterior a la función de recuperación de proyecto. No es posible "
         "reconstruir Ladder/ST desde el binario antiguo."},
        {"error inside the transfer",
         [](const QString& r, const QByteArray&) {
             return on(r, "KIVO|PROJREAD|40|40", {"KIVO|ERR|PROJECT_RANGE"});
         },
         "El PLC respondió: PROJECT_RANGE"},
        {"an error meant for another request still aborts",
         [](const QString& r, const QByteArray& image) {
             return on(r, "KIVO|PROJREAD|0|40",
                       {"KIVO|ERR|FRAME_TOO_LONG",
                        "KIVO|PROJDATA|0|" + QString::fromLatin1(image.left(40).toHex())});
         },
         "El PLC respondió: FRAME_TOO_LONG"},
        {"out of sequence",
         [](const QString& r, const QByteArray& image) {
             return on(r, "KIVO|PROJREAD|40|40",
                       {"KIVO|PROJDATA|80|" + QString::fromLatin1(image.mid(80).toHex())});
         },
         "Bloque fuera de secuencia: recibido 80, esperado 40."},
        {"not hexadecimal",
         [](const QString& r, const QByteArray&) {
             return on(r, "KIVO|PROJREAD|0|40", {"KIVO|PROJDATA|0|0G"});
         },
         "Bloque PROJDATA inválido."},
        {"odd number of digits",
         [](const QString& r, const QByteArray&) {
             return on(r, "KIVO|PROJREAD|0|40", {"KIVO|PROJDATA|0|ABC"});
         },
         "Bloque PROJDATA inválido."},
        {"size announced short of the data",
         [](const QString& r, const QByteArray& image) {
             return on(
                 r, "KIVO|PROJINFO",
                 {QStringLiteral("KIVO|PROJINFO|1|84|%1|X").arg(ProjectReadback::crc32_of(image))});
         },
         "Bloque PROJDATA inválido."},
        {"size announced beyond the data",
         [](const QString& r, const QByteArray& image) {
             return on(
                 r, "KIVO|PROJINFO",
                 {QStringLiteral("KIVO|PROJINFO|1|90|%1|X").arg(ProjectReadback::crc32_of(image))});
         },
         "El PLC respondió: PROJECT_RANGE"},
        {"one flipped byte",
         [flipped](const QString& r, const QByteArray&) -> std::optional<QStringList> {
             if (!r.startsWith(QLatin1String("KIVO|PROJREAD|")))
                 return std::nullopt;
             return QStringList{piece_of(flipped, r)};
         },
         "CRC incorrecto al recuperar el proyecto. Reintenta la descarga."},
        {"right CRC, not a zlib stream",
         [not_zlib](const QString& r, const QByteArray&) -> std::optional<QStringList> {
             if (r == QLatin1String("KIVO|PROJINFO"))
                 return QStringList{QStringLiteral("KIVO|PROJINFO|1|85|%1|X")
                                        .arg(ProjectReadback::crc32_of(not_zlib))};
             if (!r.startsWith(QLatin1String("KIVO|PROJREAD|")))
                 return std::nullopt;
             return QStringList{piece_of(not_zlib, r)};
         },
         "No se pudo descomprimir la imagen del proyecto: Error -3 while decompressing data: "
         "incorrect header check"},
    };
    QSignalSpy board_errors(&link, &OnlineLink::boardError);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        board.has_image = !c.no_image;
        const QByteArray image = board.image;
        board.hook = c.hook ? [&c, image](const QString& r) { return c.hook(r, image); }
                            : std::function<std::optional<QStringList>(const QString&)>();
        QSignalSpy received(&link, &OnlineLink::projectArchiveReceived);
        QSignalSpy failed(&link, &OnlineLink::projectArchiveFailed);
        ASSERT_TRUE(link.request_project_archive());
        ASSERT_TRUE(failed.wait(3000));
        EXPECT_EQ(failed.size(), 1);
        EXPECT_EQ(failed[0][0].toString(), QString::fromUtf8(c.message));
        EXPECT_EQ(received.size(), 0);
        EXPECT_EQ(link.readback_progress().phase, ReadbackProgress::Phase::Idle);
        // normal polling again, the link still up
        const int after = static_cast<int>(board.count(QStringLiteral("KIVO|ENGALL")));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return board.count(QStringLiteral("KIVO|ENGALL")) > after; }, 5000));
        EXPECT_TRUE(link.is_open());
        EXPECT_EQ(failed.size(), 1);
    }
    EXPECT_EQ(board_errors.size(), 0);
}

TEST_F(ReadbackTest, LateRepliesOfAnEarlierRequestAreIgnored)
{
    const QString info =
        QStringLiteral("KIVO|PROJINFO|1|85|%1|Banco de pruebas").arg(board.image_crc);
    const struct
    {
        const char* what;
        QStringList reply_to_projinfo;
    } cases[] = {
        {"a piece before the size is known", {QStringLiteral("KIVO|PROJDATA|120|00FF"), info}},
        {"the size announced twice", {info, info}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        board.hook = [&c](const QString& r) -> std::optional<QStringList> {
            if (r == QLatin1String("KIVO|PROJINFO"))
                return c.reply_to_projinfo;
            return std::nullopt;
        };
        QSignalSpy received(&link, &OnlineLink::projectArchiveReceived);
        QSignalSpy failed(&link, &OnlineLink::projectArchiveFailed);
        const int first = static_cast<int>(board.requests.size());
        ASSERT_TRUE(link.request_project_archive());
        ASSERT_TRUE(received.wait(3000));
        EXPECT_EQ(failed.size(), 0);
        EXPECT_EQ(received[0][0].toByteArray(), payload);
        EXPECT_EQ(transfer_requests(first).filter(QStringLiteral("PROJ")),
                  (QStringList{"KIVO|PROJINFO", "KIVO|PROJREAD|0|40", "KIVO|PROJREAD|40|40",
                               "KIVO|PROJREAD|80|40"}));
    }
}

TEST_F(ReadbackTest, SilentBoardStaysPendingVisiblyAndCloseDropsItQuietly)
{
    board.hook = [](const QString& r) { return on(r, "KIVO|PROJINFO", QStringList()); };
    QSignalSpy received(&link, &OnlineLink::projectArchiveReceived);
    QSignalSpy failed(&link, &OnlineLink::projectArchiveFailed);
    ASSERT_TRUE(link.request_project_archive());
    // anything sent before the PROJINFO has reached the board once the PROJINFO has
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return board.count(QStringLiteral("KIVO|PROJINFO")) == 1; }, 5000));
    const int engall = board.count(QStringLiteral("KIVO|ENGALL"));
    QTest::qWait(400);
    const ReadbackProgress p = link.readback_progress();
    EXPECT_EQ(p.phase, ReadbackProgress::Phase::Requested);
    EXPECT_GE(p.ms_since_reply, 350);
    EXPECT_EQ(board.count(QStringLiteral("KIVO|ENGALL")), engall); // refresh stopped

    // a new request starts over
    ASSERT_TRUE(link.request_project_archive());
    EXPECT_LT(link.readback_progress().ms_since_reply, p.ms_since_reply);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return board.count(QStringLiteral("KIVO|PROJINFO")) == 2; }, 5000));

    link.disconnect_serial();
    QTest::qWait(50);
    EXPECT_EQ(received.size(), 0);
    EXPECT_EQ(failed.size(), 0);
    EXPECT_EQ(link.readback_progress().phase, ReadbackProgress::Phase::Idle);
    EXPECT_FALSE(link.request_project_archive());
}

// The monitor's button while OFFLINE connects and asks at once. A board that restarts when
// the port opens loses what arrives before it runs; for one that answers at once the
// handshake's catalog of its large registry is held back until the pieces are in. Either way
// every piece is read once, in order, the catalog comes afterwards, and the link counts every
// byte it moved.
TEST(ReadbackOnConnect, EveryPieceOnceInOrderAndEveryByteCounted)
{
    const struct
    {
        const char* what;
        bool restarts_on_open;
        int reply_delay_ms;
    } cases[] = {
        {"board restarting on open", true, 0},
        {"catalog requested during the transfer", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PtyBoard board;
        ASSERT_TRUE(board.ok());
        const QByteArray payload = pseudo_random(8000, 11);
        board.image = zlib9(payload);
        board.image_crc = ProjectReadback::crc32_of(board.image);
        board.has_image = true;
        board.reply_delay_ms = c.reply_delay_ms;
        for (int i = 0; i < 60; ++i)
            board.entries.push_back({QStringLiteral("Tag_%1").arg(i), QStringLiteral("DINT")});
        // Asleep until the second HELLO: everything before it is lost, as in a bootloader.
        int hellos = 0;
        if (c.restarts_on_open)
            board.hook = [&hellos](const QString& r) -> std::optional<QStringList> {
                if (r == QLatin1String("KIVO|HELLO"))
                    ++hellos;
                if (hellos < 2)
                    return QStringList();
                return std::nullopt;
            };
        OnlineLink link;
        link.set_automatic_requests(false);
        QSignalSpy received(&link, &OnlineLink::projectArchiveReceived);
        QSignalSpy failed(&link, &OnlineLink::projectArchiveFailed);
        ASSERT_EQ(link.connect_serial(board.path(), 115200), ConnectError::None);
        ASSERT_TRUE(link.request_project_archive());
        ASSERT_TRUE(received.wait(20000));
        EXPECT_EQ(failed.size(), 0);
        EXPECT_EQ(received[0][0].toByteArray(), payload);
        ASSERT_TRUE(QTest::qWaitFor([&] { return link.firmware_catalog_ready(); }, 5000));
        EXPECT_EQ(link.firmware_tags().size(), 60);

        QStringList pieces;
        for (qint64 offset = 0; offset < board.image.size(); offset += 40)
            pieces << QStringLiteral("KIVO|PROJREAD|%1|40").arg(offset);
        EXPECT_EQ(board.requests.filter(QStringLiteral("|PROJ")),
                  QStringList{"KIVO|PROJINFO"} + pieces);

        ASSERT_TRUE(QTest::qWaitFor([&] { return !link.reply_pending(); }, 5000));
        board.read_now();
        qint64 sent = 0;
        for (const QString& r : board.requests)
            sent += r.toUtf8().size() + 1;
        EXPECT_EQ(link.bytes_sent(), sent);
        ASSERT_TRUE(board.all_written());
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return link.bytes_received() == board.bytes_written; }, 5000))
            << link.bytes_received() << " of " << board.bytes_written;
    }
}

TEST(ProjectReadbackInflate, RejectsTruncatedTrailingAndOversizedStreams)
{
    const QByteArray text = QByteArray(5000, 'k');
    const QByteArray z = zlib9(text);
    QByteArray out;
    QString error;
    ASSERT_TRUE(ProjectReadback::inflate_zlib(z, &out, &error));
    EXPECT_EQ(out, text);
    EXPECT_FALSE(ProjectReadback::inflate_zlib(z.left(z.size() - 3), &out, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(ProjectReadback::inflate_zlib(z + "xy", &out, &error));
    EXPECT_FALSE(ProjectReadback::inflate_zlib(z, &out, &error, 4096));
}

// The board's side of a read-back through frames, as the bridge answers: the info (offset
// 0xFFFFFFFF, version, size, CRC-32, name) and pieces of at most `largest` bytes.
struct FrameBoard
{
    QByteArray image;
    std::uint32_t crc = 0;
    int largest = 240;
    bool whole = false; // answers every piece with `largest` bytes, whatever was asked

    static QByteArray u32(std::uint32_t v)
    {
        QByteArray b;
        for (int k = 0; k < 4; ++k)
            b.append(static_cast<char>((v >> (8 * k)) & 0xFF));
        return b;
    }
    QByteArray answer(const ProjectReadback::PieceRequest& r) const
    {
        if (r.info)
            return u32(0xFFFFFFFFu) + QByteArray(1, '\1') + u32(std::uint32_t(image.size())) +
                   u32(crc) + QByteArray("Planta");
        return u32(std::uint32_t(r.offset)) +
               image.mid(r.offset, whole ? largest : std::min(r.count, largest));
    }
};

// Drives a transfer: every request is answered at once unless `lost` says the request or its
// answer is lost; once nothing is asked for, the line stays quiet. Returns the delivered bytes.
QByteArray run_frames(ProjectReadback& r, const FrameBoard& board,
                      const std::function<bool(int)>& lost, int* asked = nullptr)
{
    r.start();
    r.use_frames();
    qint64 now = 0;
    int n = 0;
    for (int round = 0; round < 20000 && r.active(); ++round) {
        const auto requests = r.take_requests(now);
        if (requests.empty()) {
            now += ProjectReadback::FRAME_LOST_MS + 1;
            r.check_quiet(now, now - ProjectReadback::FRAME_LOST_MS - 1);
            continue;
        }
        const int largest = r.piece_bytes();
        for (const auto& q : requests) {
            EXPECT_LE(q.count, largest);
            if (lost(n++)) {
                r.piece_damaged(); // the pieces asked for next are smaller
                continue;
            }
            EXPECT_NE(r.handle_piece(board.answer(q)), ProjectReadback::Outcome::Failed)
                << r.message().toStdString();
        }
        now += 5;
        if (r.expected_size() > 0 && r.received() == r.expected_size()) {
            const ProjectReadback::Step step = r.next();
            EXPECT_EQ(step.kind, ProjectReadback::Step::Kind::Delivered) << step.message.toStdString();
            EXPECT_EQ(step.name, QStringLiteral("Planta"));
            if (asked)
                *asked = n;
            return step.data;
        }
    }
    ADD_FAILURE() << "the transfer did not end";
    return {};
}

TEST(ProjectReadbackFrames, EveryLossIsAskedAgainAndTheImageComesWhole)
{
    const QByteArray payload = pseudo_random(3000, 5);
    FrameBoard board;
    board.image = zlib9(payload);
    board.crc = ProjectReadback::crc32_of(board.image);
    const int pieces = int((board.image.size() + 239) / 240);
    const struct
    {
        const char* what;
        std::function<bool(int)> lost;
        int largest;
        bool whole = false;
    } cases[] = {
        {"clean line", [](int) { return false; }, 240},
        {"the info lost twice", [](int n) { return n < 2; }, 240},
        {"every third lost", [](int n) { return n % 3 == 2; }, 240},
        {"the last request lost", [pieces](int n) { return n == pieces; }, 240},
        {"most lost", [](int n) { return n % 4 != 0; }, 240},
        {"a board of smaller pieces", [](int) { return false; }, 100},
        {"answers larger than asked", [](int n) { return n % 3 == 1; }, 240, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        board.largest = c.largest;
        board.whole = c.whole;
        ProjectReadback r;
        int asked = 0;
        EXPECT_EQ(run_frames(r, board, c.lost, &asked), payload);
        if (std::string(c.what) == "clean line") {
            EXPECT_EQ(asked, 1 + pieces); // the info, then each piece once
        }
    }
}

TEST(ProjectReadbackFrames, RequestsGoAheadInOrderAndShrinkOnADamagedLine)
{
    FrameBoard board;
    board.image = zlib9(pseudo_random(3000, 9));
    board.crc = ProjectReadback::crc32_of(board.image);
    ProjectReadback r;
    r.start();
    r.use_frames();
    using Req = ProjectReadback::PieceRequest;
    const auto info = r.take_requests(0);
    ASSERT_EQ(info, (std::vector<Req>{{true, 0, 0}}));
    EXPECT_TRUE(r.take_requests(0).empty()); // one info request at a time
    ASSERT_EQ(r.handle_piece(board.answer(info[0])), ProjectReadback::Outcome::Accepted);
    EXPECT_EQ(r.expected_size(), board.image.size());
    EXPECT_EQ(r.expected_crc(), board.crc);
    EXPECT_EQ(r.take_requests(1), (std::vector<Req>{{false, 0, 240}, {false, 240, 240}}));
    // The second answered first: the first was lost on the way and is asked again; the
    // second is kept until the bytes before it are in.
    ASSERT_EQ(r.handle_piece(board.answer({false, 240, 240})), ProjectReadback::Outcome::Accepted);
    EXPECT_EQ(r.received(), 0);
    EXPECT_EQ(r.take_requests(2), (std::vector<Req>{{false, 0, 240}, {false, 480, 240}}));
    // A copy of an answer taken already changes nothing.
    EXPECT_EQ(r.handle_piece(board.answer({false, 240, 240})), ProjectReadback::Outcome::Ignored);
    ASSERT_EQ(r.handle_piece(board.answer({false, 0, 240})), ProjectReadback::Outcome::Accepted);
    EXPECT_EQ(r.received(), 480);
    // Damaged frames halve the pieces, down to a floor; clean ones grow them back.
    r.piece_damaged();
    EXPECT_EQ(r.piece_bytes(), 120);
    for (int i = 0; i < 10; ++i)
        r.piece_damaged();
    EXPECT_EQ(r.piece_bytes(), ProjectReadback::MIN_FRAME_PIECE_BYTES);
    EXPECT_EQ(r.take_requests(3),
              (std::vector<Req>{{false, 720, ProjectReadback::MIN_FRAME_PIECE_BYTES}}));
    // A quiet line: every unanswered request is asked again.
    r.check_quiet(3 + ProjectReadback::FRAME_LOST_MS, 3);
    EXPECT_TRUE(r.take_requests(4).empty()); // not quiet for long enough yet
    r.check_quiet(5 + ProjectReadback::FRAME_LOST_MS, 3);
    EXPECT_EQ(r.take_requests(6),
              (std::vector<Req>{{false, 480, ProjectReadback::MIN_FRAME_PIECE_BYTES},
                                {false, 480 + ProjectReadback::MIN_FRAME_PIECE_BYTES,
                                 ProjectReadback::MIN_FRAME_PIECE_BYTES}}));
    ASSERT_EQ(r.handle_piece(board.answer({false, 480, ProjectReadback::MIN_FRAME_PIECE_BYTES})),
              ProjectReadback::Outcome::Accepted);
    EXPECT_EQ(r.piece_bytes(), 2 * ProjectReadback::MIN_FRAME_PIECE_BYTES);
}

TEST(ProjectReadbackFrames, WhatTheBoardCannotHaveSentEndsTheTransferWithItsMessage)
{
    FrameBoard board;
    board.image = zlib9(pseudo_random(600, 3));
    board.crc = ProjectReadback::crc32_of(board.image);
    using Req = ProjectReadback::PieceRequest;
    const struct
    {
        const char* what;
        std::function<QByteArray(const Req&)> answer;
        const char* message;
    } cases[] = {
        {"an empty piece",
         [&](const Req& q) { return q.info ? board.answer(q) : board.answer(q).left(4); },
         "Bloque PROJDATA inválido."},
        {"an image too large",
         [&](const Req& q) {
             QByteArray a = board.answer(q);
             return a.replace(5, 4, FrameBoard::u32(250000));
         },
         "Tamaño de imagen inválido: 250000 bytes."},
        {"another format version",
         [&](const Req& q) { return board.answer(q).replace(4, 1, "\2"); },
         "Respuesta PROJINFO inválida."},
        {"bytes that are not the image",
         [&](const Req& q) {
             QByteArray a = board.answer(q);
             if (!q.info && q.offset == 240)
                 a[10] = static_cast<char>(a[10] ^ 1);
             return a;
         },
         "CRC incorrecto al recuperar el proyecto. Reintenta la descarga."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectReadback r;
        r.start();
        r.use_frames();
        QString message;
        for (int round = 0; round < 100 && r.active() && message.isEmpty(); ++round) {
            for (const Req& q : r.take_requests(round))
                if (r.handle_piece(c.answer(q)) == ProjectReadback::Outcome::Failed)
                    message = r.message();
            if (r.active() && r.expected_size() > 0 && r.received() == r.expected_size()) {
                const ProjectReadback::Step step = r.next();
                EXPECT_EQ(step.kind, ProjectReadback::Step::Kind::Failed);
                message = step.message;
            }
        }
        EXPECT_EQ(message, QString::fromUtf8(c.message));
        EXPECT_FALSE(r.active());
    }
}

TEST(ProjectReadbackFrames, ARangeRefusalIsADamagedRequestAskedAgainUntilTheBoardInsists)
{
    FrameBoard board;
    board.image = zlib9(pseudo_random(600, 4));
    board.crc = ProjectReadback::crc32_of(board.image);
    using Req = ProjectReadback::PieceRequest;
    ProjectReadback r;
    r.start();
    r.use_frames();
    ASSERT_EQ(r.handle_piece(board.answer(r.take_requests(0).at(0))),
              ProjectReadback::Outcome::Accepted);
    ASSERT_EQ(r.take_requests(1), (std::vector<Req>{{false, 0, 240}, {false, 240, 240}}));
    // The first request came damaged into one outside the image: asked again, after the second.
    EXPECT_EQ(r.handle_piece_refused(QStringLiteral("PROJECT_RANGE")),
              ProjectReadback::Outcome::Accepted);
    EXPECT_EQ(r.take_requests(2), (std::vector<Req>{{false, 0, 240}}));
    EXPECT_TRUE(r.active());
    // A board that refuses every time ends the transfer with its word.
    for (int i = 0; i < 100 && r.active(); ++i) {
        r.handle_piece_refused(QStringLiteral("PROJECT_RANGE"));
        r.take_requests(3 + i);
    }
    EXPECT_FALSE(r.active());
    EXPECT_EQ(r.message(), QStringLiteral("El PLC respondió: PROJECT_RANGE"));
    // No image is no image.
    r.start();
    r.use_frames();
    r.take_requests(0);
    EXPECT_EQ(r.handle_piece_refused(QStringLiteral("NO_PROJECT_IMAGE")),
              ProjectReadback::Outcome::Failed);
    EXPECT_TRUE(r.message().contains(QStringLiteral("Guardar proyecto dentro del firmware")));
}

} // namespace

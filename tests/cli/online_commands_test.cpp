// kivoplc's online commands against a scripted board on a pseudo-terminal. The board answers
// in this process's event loop, so kivoplc runs asynchronously here.

#include "../core/online/pty_board.h"
#include "cli_runner.h"
#include "core/codegen/arduino_code_generator.h"
#include "core/model/json.h"
#include "core/model/project.h"
#include "core/online/project_readback.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

using namespace kivo;

namespace {

QString S(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The image exactly as the generator embeds it in a sketch.
QByteArray archive_of(const Project& project)
{
    return ArduinoCodeGenerator(project).project_archive().compressed;
}

class OnlineCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(board.ok());
        ASSERT_TRUE(dir.isValid());
        board.device = QStringLiteral("KIVO Arduino PLC");
        board.entries = {{QStringLiteral("A"), QStringLiteral("BOOL"), QStringLiteral("RW"),
                          QStringLiteral("0")},
                         {QStringLiteral("N"), QStringLiteral("INT"), QStringLiteral("RO"),
                          QStringLiteral("-12")},
                         {QStringLiteral("@T1.Q"), QStringLiteral("BOOL"), QStringLiteral("NONE"),
                          QStringLiteral("1"), false, false}};
    }
    QStringList port() const { return {QStringLiteral("--port"), board.path()}; }
    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    void serve_image(const QByteArray& image)
    {
        board.image = image;
        board.image_crc = ProjectReadback::crc32_of(image);
        board.has_image = true;
    }

    PtyBoard board;
    QTemporaryDir dir;
};

TEST_F(OnlineCli, OnlinePrintsEveryRegisteredNameAsTextAndJson)
{
    const CliResult json = run_kivoplc(QStringList{"online", "--json"} + port());
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    const QJsonObject doc = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(doc.value("device").toString(), QStringLiteral("KIVO Arduino PLC"));
    EXPECT_TRUE(doc.value("capabilities").toArray().contains(QStringLiteral("PROJECT_READ")));
    const QJsonArray tags = doc.value("tags").toArray();
    ASSERT_EQ(tags.size(), 3);
    const struct
    {
        const char* name;
        const char* type;
        const char* access;
        const char* value;
        bool forceable;
    } want[] = {{"A", "BOOL", "RW", "0", true},
                {"N", "INT", "RO", "-12", true},
                {"@T1.Q", "BOOL", "NONE", "1", false}};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject t = tags[i].toObject();
        EXPECT_EQ(t.value("name").toString(), QString::fromLatin1(want[i].name));
        EXPECT_EQ(t.value("type").toString(), QString::fromLatin1(want[i].type));
        EXPECT_EQ(t.value("access").toString(), QString::fromLatin1(want[i].access));
        EXPECT_EQ(t.value("value").toString(), QString::fromLatin1(want[i].value));
        EXPECT_FALSE(t.value("forced").toBool());
        EXPECT_EQ(t.value("forceable").toBool(), want[i].forceable);
    }

    const CliResult text = run_kivoplc(QStringList{"online"} + port());
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5) << text.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("PLC ONLINE " + board.path()));
    EXPECT_EQ(lines[1].simplified(), QStringLiteral("NAME TYPE ACCESS VALUE FORCED FORCEABLE"));
    EXPECT_EQ(lines[3].simplified(), QStringLiteral("N INT RO -12 no yes"));
    EXPECT_EQ(lines[4].simplified(), QStringLiteral("@T1.Q BOOL NONE 1 no no"));
}

TEST_F(OnlineCli, ProjectFileAddsTheCatalogCheck)
{
    Project demo = Project::demo();
    const QString path = file("demo.kivoplc");
    demo.save(path);
    const CliResult r = run_kivoplc(QStringList{"online", "--project", path} + port());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.section('\n', 1, 1),
              QStringLiteral("⚠ Firmware desactualizado: faltan 6 tag(s): Counter, M_Run, "
                             "Setpoint, X_Start, X_Stop…. Compila F7 y carga F8."));

    demo.hmi.enabled = false;
    demo.save(path);
    const auto before = board.requests.size();
    const CliResult off = run_kivoplc(QStringList{"online", "--project", path} + port());
    EXPECT_EQ(off.code, 1);
    EXPECT_TRUE(off.err.contains(QStringLiteral("link disabled"))) << off.err.toStdString();
    QTest::qWait(50);
    EXPECT_EQ(board.requests.size(), before);
}

TEST_F(OnlineCli, OnlineWatchPrintsChanges)
{
    // the third ENGALL reply onward (after the catalog and the reply that confirms it)
    // reports A as 1
    int replies = 0;
    board.hook = [&](const QString& r) -> std::optional<QStringList> {
        if (r == QLatin1String("KIVO|ENGALL") && ++replies == 3)
            board.entries[0].value = QStringLiteral("1");
        return std::nullopt;
    };
    // long enough for several refresh ticks even on a loaded machine
    const CliResult r = run_kivoplc(QStringList{"online", "--watch", "2"} + port());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("\\+\\d+\\.\\d{3}s A = 1\n"))))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("N = "))) << r.out.toStdString();
}

// A catalog is reported only when two replies in a row agree: the first reply may be the
// tail of one to an earlier connection; a board whose link runs but never completes a
// catalog is said to be slow, not to lack the link.
TEST_F(OnlineCli, OnlineNeverReportsAPartialCatalog)
{
    const QString tail = QStringLiteral("KIVO|ENG|@T1.Q|BOOL|NONE|1|0|0");
    const struct
    {
        const char* name;
        std::function<std::optional<QStringList>(int reply)> engall;
        int code;
        const char* names_or_error;
    } cases[] = {
        {"tail first",
         [&](int reply) -> std::optional<QStringList> {
             if (reply == 1)
                 return QStringList{tail, QStringLiteral("KIVO|ENDENG")};
             return std::nullopt;
         },
         0, "A,N,@T1.Q"},
        {"never the same twice",
         [&](int reply) -> std::optional<QStringList> {
             QStringList lines;
             for (int i = 0; i < reply; ++i)
                 lines << QStringLiteral("KIVO|ENG|X%1|INT|RW|0|0|1").arg(i);
             return lines << QStringLiteral("KIVO|ENDENG");
         },
         1, "differ from one reply to the next"},
        {"no catalog at all", [&](int) -> std::optional<QStringList> { return QStringList{}; }, 1,
         "runs the KIVO link but answers slowly"},
    };
    for (const auto& c : cases) {
        int replies = 0;
        board.hook = [&](const QString& r) -> std::optional<QStringList> {
            if (r == QLatin1String("KIVO|ENGALL"))
                return c.engall(++replies);
            return std::nullopt;
        };
        const CliResult r =
            run_kivoplc(QStringList{"online", "--json", "--timeout", "1.5"} + port());
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err.toStdString();
        if (c.code != 0) {
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.names_or_error))) << c.name << "\n"
                                                                             << r.err.toStdString();
            EXPECT_TRUE(r.out.isEmpty()) << c.name;
            continue;
        }
        QStringList names;
        for (const auto& t :
             QJsonDocument::fromJson(r.out.toUtf8()).object().value("tags").toArray())
            names << t.toObject().value("name").toString();
        EXPECT_EQ(names.join(','), QString::fromUtf8(c.names_or_error)) << c.name;
    }
}

TEST_F(OnlineCli, TagCommandsPrintTheReplyOrRefuse)
{
    board.hook = [](const QString& r) -> std::optional<QStringList> {
        if (r == QLatin1String("KIVO|WRITE|@T1.Q|1"))
            return QStringList{"KIVO|ERR|NOT_WRITABLE_ENGINEERING"};
        if (r == QLatin1String("KIVO|FORCE|A|0"))
            return QStringList{"KIVO|ERR|FORCE_LIMIT"};
        return std::nullopt;
    };
    const struct
    {
        QStringList args;
        int code;
        const char* out;
        const char* request; // must have reached the board (or must not, when code is 1)
        const char* err;
    } cases[] = {
        {{"write", "A", "1"}, 0, "KIVO|WRITEACK|A|BOOL|1\n", "KIVO|WRITE|A|1", ""},
        {{"force", "A", "1"}, 0, "KIVO|FORCEACK|A|BOOL|1\n", "KIVO|FORCE|A|1", ""},
        {{"unforce", "A"}, 0, "KIVO|UNFORCEACK|A|BOOL|1\n", "KIVO|UNFORCE|A", ""},
        {{"unforce-all"}, 0, "KIVO|UNFORCEALLACK\n", "KIVO|UNFORCEALL", ""},
        {{"write", "GHOST", "1"}, 1, "", "KIVO|WRITE|GHOST|1", "Proyecto ≠ firmware"},
        {{"force", "GHOST", "1"}, 1, "", "KIVO|FORCE|GHOST|1", "Proyecto ≠ firmware"},
        {{"write", "@T1.Q", "1"}, 1, "KIVO|ERR|NOT_WRITABLE_ENGINEERING\n", "", "NOT_WRITABLE"},
        {{"force", "A", "0"},
         1,
         "KIVO|ERR|FORCE_LIMIT\n",
         "",
         "FORCE_LIMIT: Límite de FORCE del firmware alcanzado (16). Quita un FORCE antes de "
         "forzar otro."},
        {{"write", "A"}, 1, "", "", "expected a tag and a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QStringList args = c.args;
        args.insert(1, board.path());
        args.insert(1, QStringLiteral("--port"));
        const CliResult r = run_kivoplc(args);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_EQ(r.out, QString::fromUtf8(c.out));
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
        if (*c.request) {
            EXPECT_EQ(board.count(QString::fromUtf8(c.request)), c.code == 0 ? 1 : 0);
        }
    }
}

// A write or force is reported done only when the board's acknowledgement echoes the tag and
// the value sent; otherwise it fails and says what the board holds once read again.
TEST_F(OnlineCli, UnconfirmedWritesAndForcesFailWithTheBoardsValues)
{
    const struct
    {
        QStringList args;
        const char* request;
        QStringList reply;
        const char* n_on_board; // what the board did with the damaged line
        const char* a_on_board;
        int code;
        const char* err;
    } cases[] = {
        {{"write", "N", "1020"},
         "KIVO|WRITE|N|1020",
         {"KIVO|WRITEACK|N|INT|1020"},
         "1020",
         "0",
         0,
         ""},
        {{"write", "N", "1020"},
         "KIVO|WRITE|N|1020",
         {"KIVO|WRITEACK|N|INT|1420"},
         "1420",
         "0",
         1,
         "write N 1020 not confirmed (a damaged serial line?): the board acknowledged N = 1420; "
         "on the board now: N = 1420"},
        {{"write", "N", "1020"},
         "KIVO|WRITE|N|1020",
         {"KIVO|WRITEACK|N|INT|1021"},
         "1020",
         "0",
         1,
         "the board acknowledged N = 1021; on the board now: N = 1020"},
        {{"write", "N", "1020"},
         "KIVO|WRITE|N|1020",
         {"KIVO|WRITEACK|N|INU|1020"},
         "1020",
         "0",
         1,
         "the board acknowledged N (INU) = 1020; on the board now: N = 1020"},
        {{"write", "N", "1020"},
         "KIVO|WRITE|N|1020",
         {"KIVO|ERR|UNKNOWN_VAR"},
         "-12",
         "0",
         1,
         "the board answered UNKNOWN_VAR: its own catalog lists N, so the request was damaged "
         "on the serial line"},
        {{"force", "N", "1"},
         "KIVO|FORCE|N|1",
         {"KIVO|FORCEACK|A|BOOL|1"},
         "-12",
         "1",
         1,
         "force N 1 not confirmed (a damaged serial line?): the board acknowledged A = 1; on the "
         "board now: N = -12, A = 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        board.entries[0].value = QStringLiteral("0");
        board.entries[1].value = QStringLiteral("-12");
        board.hook = [&](const QString& r) -> std::optional<QStringList> {
            if (r != QLatin1String(c.request))
                return std::nullopt;
            board.entries[1].value = QString::fromLatin1(c.n_on_board);
            board.entries[0].value = QString::fromLatin1(c.a_on_board);
            return c.reply;
        };
        QStringList args = c.args;
        args.insert(1, board.path());
        args.insert(1, QStringLiteral("--port"));
        const CliResult r = run_kivoplc(args);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_EQ(r.out, c.reply.first() + QLatin1Char('\n'));
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
    }
}

// A value that does not fit the type the board stores the tag under is refused before
// anything is sent; one that fits goes out as the type reads it.
TEST_F(OnlineCli, ValuesAreCheckedAgainstTheTagTypeBeforeSending)
{
    board.entries.push_back({QStringLiteral("Level"), QStringLiteral("REAL"), QStringLiteral("RW"),
                             QStringLiteral("0.000000")});
    board.entries.push_back({QStringLiteral("Batch"), QStringLiteral("WORD"), QStringLiteral("RW"),
                             QStringLiteral("0")});
    const struct
    {
        const char* command;
        const char* tag;
        const char* value;
        const char* sent; // nullptr: refused, nothing sent
        const char* err;
    } cases[] = {
        {"write", "N", "abc", nullptr, "«abc» no es un número; N es INT. Nada enviado."},
        {"write", "N", "99999", nullptr, "99999 está fuera del rango de N (INT: -32768 a 32767)"},
        {"force", "N", "3.7", nullptr, "N es INT (entero): 3.7 tiene decimales"},
        {"write", "A", "2", nullptr, "A es BOOL: escribe TRUE, FALSE, 1 o 0 (no «2»)."},
        {"force", "Batch", "-1", nullptr, "fuera del rango de Batch (WORD: 0 a 65535)"},
        {"write", "N", "-12.0", "KIVO|WRITE|N|-12", ""},
        {"force", "A", "true", "KIVO|FORCE|A|1", ""},
        {"write", "Level", "3.7", "KIVO|WRITE|Level|3.7", ""},
        {"write", "Batch", "65535", "KIVO|WRITE|Batch|65535", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + ' ' + c.tag + ' ' + c.value);
        const int before = static_cast<int>(board.requests.size());
        const CliResult r = run_kivoplc(QStringList{QString::fromLatin1(c.command)} + port() +
                                        QStringList{QString::fromLatin1(c.tag), S(c.value)});
        QStringList sent;
        for (const QString& req : board.requests.mid(before))
            if (req.startsWith(QStringLiteral("KIVO|WRITE|")) ||
                req.startsWith(QStringLiteral("KIVO|FORCE|")))
                sent << req;
        if (c.sent) {
            EXPECT_EQ(r.code, 0) << r.err.toStdString();
            EXPECT_EQ(sent, QStringList{QString::fromLatin1(c.sent)});
        } else {
            EXPECT_EQ(r.code, 1);
            EXPECT_TRUE(sent.isEmpty()) << sent.join(' ').toStdString();
            EXPECT_TRUE(r.err.contains(S(c.err))) << r.err.toStdString();
        }
    }
}

TEST_F(OnlineCli, SilentPortFailsAfterTheTimeout)
{
    board.hook = [](const QString&) { return std::optional<QStringList>(QStringList()); };
    const CliResult r = run_kivoplc(QStringList{"online", "--timeout", "0.5"} + port());
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no answer from the board"))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    const CliResult bad = run_kivoplc({"online", "--port", file("no-such-tty")});
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("cannot open"))) << bad.err.toStdString();
}

// trend: the pens' values of every ENGALL reply, stamped on arrival, in the panel's CSV; bad
// input is one line on stderr and leaves no file.
TEST_F(OnlineCli, TrendRecordsEachReplyAsACsvRow)
{
    int replies = 0;
    board.hook = [&](const QString& r) -> std::optional<QStringList> {
        if (r == QLatin1String("KIVO|ENGALL"))
            board.entries[1].value = QString::number(++replies * 10);
        return std::nullopt;
    };
    const QString csv = file("t.csv");
    const CliResult r = run_kivoplc(
        QStringList{"trend", "--tags", "N,A", "--seconds", "1.5", "--csv", csv} + port());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QList<QByteArray> lines = read_bytes(csv).split('\n');
    ASSERT_GE(lines.size(), 5) << lines.size();
    EXPECT_EQ(lines[0], QByteArray("Tiempo [ms],N,A"));
    EXPECT_TRUE(lines.last().isEmpty()); // the file ends with a line feed
    qint64 last_t = -1;
    int last_n = 0;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> cells = lines[i].split(',');
        ASSERT_EQ(cells.size(), 3) << lines[i].constData();
        const qint64 t = cells[0].toLongLong();
        EXPECT_GT(t, last_t) << lines[i].constData();
        // The value each reply carried: multiples of ten, going up.
        const int n = cells[1].toInt();
        EXPECT_EQ(n % 10, 0) << lines[i].constData();
        EXPECT_GT(n, last_n) << lines[i].constData();
        EXPECT_EQ(cells[2], QByteArray("0"));
        last_t = t;
        last_n = n;
    }
    EXPECT_LE(last_t, 1500 + 300);
    EXPECT_TRUE(r.out.contains(QStringLiteral("%1 rows").arg(lines.size() - 2)))
        << r.out.toStdString();

    const struct
    {
        QStringList args;
        const char* says;
    } bad[] = {
        {{"--tags", "N,Nada", "--seconds", "1"}, "“Nada” does not exist"},
        {{"--tags", "N,,A", "--seconds", "1"}, "--tags needs tag names"},
        {{"--tags", "N,N", "--seconds", "1"}, "given twice"},
        {{"--tags", "a,b,c,d,e,f,g,h,i", "--seconds", "1"}, "at most 8 tags"},
        {{"--tags", "N", "--seconds", "0"}, "--seconds needs"},
        {{"--tags", "N"}, "--seconds is required"},
        {{"--tags", "N", "--seconds", "1", "--period", "2.5"}, "--period needs"},
    };
    for (const auto& c : bad) {
        const QString out = file("bad.csv");
        QStringList args = QStringList{"trend"} + c.args + port();
        if (!c.args.contains(QStringLiteral("--csv")))
            args << QStringLiteral("--csv") << out;
        const CliResult b = run_kivoplc(args);
        EXPECT_EQ(b.code, 1) << c.says;
        EXPECT_EQ(b.err.count(QLatin1Char('\n')), 1) << b.err.toStdString();
        EXPECT_TRUE(b.err.contains(QString::fromUtf8(c.says))) << b.err.toStdString();
        EXPECT_FALSE(QFile::exists(out)) << c.says;
    }
    const CliResult no_csv =
        run_kivoplc(QStringList{"trend", "--tags", "N", "--seconds", "1"} + port());
    EXPECT_EQ(no_csv.code, 1);
    EXPECT_TRUE(no_csv.err.contains(QStringLiteral("--csv is required")))
        << no_csv.err.toStdString();
}

TEST_F(OnlineCli, RecoverWritesTheCheckedProject)
{
    const struct
    {
        const char* file;
        Project project;
    } cases[] = {{"blank.kivoplc", Project::blank()},
                 {"demo.kivoplc", Project::demo()},
                 {"relay.kivoplc", Project::relay_demo()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        serve_image(archive_of(c.project));
        const QString out = file(c.file);
        const CliResult r = run_kivoplc(QStringList{"recover"} + port() + QStringList{out});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("%1/%1 bytes").arg(board.image.size())))
            << r.err.toStdString();
        EXPECT_EQ(Project::load(out), c.project);
    }
}

TEST_F(OnlineCli, RecoverFailuresWriteNothing)
{
    const QByteArray good = archive_of(Project::demo());
    QByteArray flipped = good;
    flipped[20] = static_cast<char>(flipped[20] ^ 0x40);
    const QByteArray garbage_json = [] {
        const QByteArray json = "{\"variables\": 3";
        uLongf size = 64;
        QByteArray out(64, '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(json.constData()), static_cast<uLong>(json.size()),
                  9);
        out.resize(static_cast<qsizetype>(size));
        return out;
    }();
    const struct
    {
        const char* what;
        std::function<void(PtyBoard&)> setup;
        const char* err;
        // The case waits for the idle time-out: short, but with room for the catalog and the
        // first piece on a loaded machine (the same time-out bounds those waits).
        bool silent = false;
    } cases[] = {
        {"no image", [](PtyBoard& b) { b.has_image = false; },
         "no contiene una copia recuperable del proyecto"},
        {"firmware before read-back",
         [](PtyBoard& b) {
             b.hook = [](const QString& r) -> std::optional<QStringList> {
                 if (r == QLatin1String("KIVO|PROJINFO"))
                     return QStringList{"KIVO|ERR|UNKNOWN_COMMAND"};
                 return std::nullopt;
             };
         },
         "Ese firmware es anterior a la función de recuperación de proyecto."},
        {"flipped byte",
         [&](PtyBoard& b) {
             b.image = flipped; // the CRC stays that of the good image
         },
         "CRC incorrecto al recuperar el proyecto. Reintenta la descarga."},
        {"not a project",
         [&](PtyBoard& b) {
             b.image = garbage_json;
             b.image_crc = ProjectReadback::crc32_of(garbage_json);
         },
         "La imagen llegó, pero no es un proyecto válido"},
        {"operand that is code",
         [&](PtyBoard& b) {
             Project p = Project::demo();
             p.ladder.at(0).elements.at(0).symbol =
                 S("X) && (pinMode(5, OUTPUT), digitalWrite(5, HIGH), 1");
             b.image = archive_of(p);
             b.image_crc = ProjectReadback::crc32_of(b.image);
         },
         "OB1, Network 1, elemento 1 (CONTACT), campo symbol"},
        {"board goes silent",
         [](PtyBoard& b) {
             b.hook = [](const QString& r) -> std::optional<QStringList> {
                 if (r == QLatin1String("KIVO|PROJREAD|40|40"))
                     return QStringList();
                 return std::nullopt;
             };
         },
         "the board stopped answering (40/", true},
    };
    const QString out = file("keep.kivoplc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile keep(out);
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.write("previous contents");
        keep.close();
        serve_image(good);
        board.hook = nullptr;
        c.setup(board);
        const CliResult r = run_kivoplc(QStringList{"recover", "--timeout", c.silent ? "3" : "10"} +
                                        port() + QStringList{out});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
        ASSERT_TRUE(keep.open(QIODevice::ReadOnly));
        EXPECT_EQ(keep.readAll(), QByteArray("previous contents"));
        keep.close();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.kivoplc"});
    }
}

TEST_F(OnlineCli, InteractiveSessionRunsCommandsInOrder)
{
    const Project demo = Project::demo();
    serve_image(archive_of(demo));
    const QString out = file("sesion.kivoplc");
    const QByteArray script = "list\n"
                              "write A 1\n"
                              "force A 1\n"
                              "write GHOST 1\n"
                              "get N\n"
                              "get GHOST\n"
                              "unforce A\n"
                              "unforce-all\n"
                              "recover " +
                              out.toUtf8() +
                              "\n"
                              "quit\n"
                              "write A 0\n";
    const CliResult r = run_kivoplc(QStringList{"online", "--interactive"} + port(), script);
    EXPECT_EQ(r.code, 1) << r.err.toStdString(); // the GHOST refusal
    EXPECT_TRUE(r.err.contains(QStringLiteral("Proyecto ≠ firmware"))) << r.err.toStdString();
    const QStringList sent = board.requests.filter(QRegularExpression("^KIVO\\|(WRITE|FORCE|"
                                                                      "UNFORCE|UNFORCEALL|GET)"));
    EXPECT_EQ(sent, (QStringList{"KIVO|WRITE|A|1", "KIVO|FORCE|A|1", "KIVO|GET|N", "KIVO|UNFORCE|A",
                                 "KIVO|UNFORCEALL"}));
    for (const char* line : {"> KIVO|WRITE|A|1", "< KIVO|WRITEACK|A|BOOL|1", "A = 1 FORZADO",
                             "< KIVO|VAL|N|INT|-12", "< KIVO|UNFORCEALLACK"})
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(line))) << line << "\n" << r.out.toStdString();
    EXPECT_EQ(Project::load(out), demo);
    // nothing after quit
    EXPECT_EQ(board.count(QStringLiteral("KIVO|WRITE|A|0")), 0);
}

} // namespace

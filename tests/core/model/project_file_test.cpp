#include "bench/bench_workloads.h"
#include "core/model/json.h"
#include "core/model/project.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <functional>
#include <limits>
#include <optional>
#include <sys/resource.h>

using namespace kivo;

namespace {

QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

Project from_text(const QByteArray& json)
{
    return Project::from_dict(parse_json(json));
}

QString fixture(const char* name)
{
    return QStringLiteral(TEST_DATA_DIR "/model/") + QString::fromLatin1(name);
}

} // namespace

TEST(ProjectFile, CanonicalFileLoadsAndSavesByteForByte)
{
    const QString path = fixture("canonical.kivoplc");
    const QByteArray original = read_bytes(path);
    ASSERT_FALSE(original.isEmpty());
    const Project p = Project::load(path);

    // A few values that the layout must carry exactly.
    ASSERT_EQ(p.variables.size(), 3u);
    EXPECT_EQ(p.name, QStringLiteral("Prueba_Ñandú"));
    EXPECT_EQ(p.variables[1].analog_raw_max, 1e-05);
    EXPECT_EQ(p.variables[1].analog_eng_min, 1e16);
    EXPECT_TRUE(std::isnan(p.variables[1].analog_eng_max));
    EXPECT_TRUE(std::signbit(p.variables[2].analog_eng_min));
    EXPECT_EQ(p.variables[1].comment, QString::fromUtf8("tab\tcr\rnl\nctl\x01\x1f\x7f€𝄞"));
    const BranchRecord& b2 = p.ladder[0].branches[1];
    EXPECT_EQ(QStringList(b2.keys().begin(), b2.keys().end()).join(','),
              QStringLiteral("to_col,id,note,from_col"));
    EXPECT_TRUE(p.subroutines[0].rungs.empty());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("copy.kivoplc"));
    p.save(out);
    EXPECT_EQ(read_bytes(out), original);
}

TEST(ProjectFile, FactoriesRoundTripToEqualProjects)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Project& p : {Project::blank(), Project::demo(), Project::relay_demo()}) {
        const QString path = dir.filePath(p.name + QStringLiteral(".kivoplc"));
        p.save(path);
        const QByteArray bytes = read_bytes(path);
        EXPECT_FALSE(bytes.endsWith('\n'));
        EXPECT_FALSE(bytes.contains("\\u00e9")); // é stays a character
        EXPECT_FALSE(bytes.contains('\r'));
        const Project back = Project::load(path);
        EXPECT_EQ(back, p) << p.name.toStdString();
        back.save(path);
        EXPECT_EQ(read_bytes(path), bytes);
    }
}

TEST(ProjectFile, LoaderDefaultsAndRepairs)
{
    const QString obsolete = QStringLiteral(
        "Detectado automáticamente desde la lógica; revisar clasificación, dirección/pin y "
        "comentario.");
    struct Case
    {
        const char* name;
        QByteArray json;
        std::function<void(const Project&)> check;
    };
    const Case cases[] = {
        {"empty map", "{}",
         [](const Project& p) {
             EXPECT_EQ(p.name, QStringLiteral("KIVO_Arduino_PLC"));
             EXPECT_EQ(p.fqbn, QStringLiteral("arduino:avr:uno"));
             EXPECT_EQ(p.scan_ms, 10);
             EXPECT_TRUE(p.variables.empty());
             ASSERT_EQ(p.ladder.size(), 1u);
             EXPECT_EQ(p.ladder[0], LadderRung());
             EXPECT_EQ(p.hmi, HMIConfig());
             EXPECT_TRUE(p.embed_project);
         }},
        {"empty ladder, empty subroutine", R"({"ladder": [], "subroutines": [{"rungs": []}]})",
         [](const Project& p) {
             ASSERT_EQ(p.ladder.size(), 1u);
             EXPECT_EQ(p.ladder[0].name, QStringLiteral("Network 1"));
             ASSERT_EQ(p.subroutines.size(), 1u);
             EXPECT_TRUE(p.subroutines[0].rungs.empty());
             EXPECT_EQ(p.subroutines[0].name, QStringLiteral("FC_Subrutina"));
         }},
        {"rung without name, bare element",
         R"({"ladder": [{"elements": [{"kind": "COIL", "symbol": "Y"}, {}]}]})",
         [](const Project& p) {
             EXPECT_EQ(p.ladder[0].name, QStringLiteral("Network"));
             const LadderElement& e = p.ladder[0].elements[0];
             EXPECT_EQ(e.kind, QStringLiteral("COIL"));
             EXPECT_EQ(e.symbol, QStringLiteral("Y"));
             EXPECT_EQ(e.column, -1);
             EXPECT_EQ(e.lane, 0);
             EXPECT_TRUE(e.branch_id.isEmpty());
             EXPECT_FALSE(e.negated);
             EXPECT_EQ(p.ladder[0].elements[1].kind, QStringLiteral("CONTACT"));
         }},
        {"scan_ms as text", R"({"scan_ms": "20"})",
         [](const Project& p) { EXPECT_EQ(p.scan_ms, 20); }},
        {"scan_ms as real", R"({"scan_ms": 20.9})",
         [](const Project& p) { EXPECT_EQ(p.scan_ms, 20); }},
        {"scan_ms negative real", R"({"scan_ms": -3.7})",
         [](const Project& p) { EXPECT_EQ(p.scan_ms, -3); }},
        {"hmi null", R"({"hmi": null})", [](const Project& p) { EXPECT_EQ(p.hmi, HMIConfig()); }},
        {"hmi partial", R"({"hmi": {"baud": 9600, "unknown": 1}})",
         [](const Project& p) {
             EXPECT_EQ(p.hmi.baud, 9600);
             EXPECT_EQ(p.hmi.device_name, QStringLiteral("KIVO Arduino PLC"));
         }},
        {"tag without name, obsolete comment on auto tag",
         "{\"variables\": [{}, {\"auto_created\": true, \"comment\": \"  " + obsolete.toUtf8() +
             "\\n\"}, {\"comment\": \"" + obsolete.toUtf8() + "\"}]}",
         [obsolete](const Project& p) {
             ASSERT_EQ(p.variables.size(), 3u);
             Variable x;
             x.name = QStringLiteral("x");
             EXPECT_EQ(p.variables[0], x);
             EXPECT_TRUE(p.variables[1].comment.isEmpty());
             EXPECT_EQ(p.variables[2].comment, obsolete);
         }},
        {"branch records stored unchanged",
         R"({"ladder": [{"branches": [{"lane": 2, "x": [1]}, {}]}]})",
         [](const Project& p) {
             const auto& b = p.ladder[0].branches;
             ASSERT_EQ(b.size(), 2u);
             EXPECT_EQ(b[0], (JsonObject{{"lane", 2}, {"x", JsonArray{1}}}));
             EXPECT_TRUE(b[1].empty());
         }},
        {"st block defaults", R"({"st_blocks": [{}]})",
         [](const Project& p) {
             EXPECT_EQ(p.st_blocks[0].name, QStringLiteral("FC"));
             EXPECT_TRUE(p.st_blocks[0].code.isEmpty());
             EXPECT_TRUE(p.st_blocks[0].enabled);
         }},
        // Values of an unexpected type: plain conversions, null as absent.
        {"scalars converted",
         R"({"port": 3, "libraries": ["Servo", 7], "embed_project": 0, "name": null,
             "variables": [{"pin": 13, "inverted": "TRUE ", "initial": true,
                            "analog_raw_max": "4095", "analog_eng_max": 5}],
             "ladder": [{"elements": [{"column": "2", "lane": 1.0, "parameter": 2.5}]}]})",
         [](const Project& p) {
             EXPECT_EQ(p.port, QStringLiteral("3"));
             EXPECT_EQ(p.libraries, QStringList({QStringLiteral("Servo"), QStringLiteral("7")}));
             EXPECT_FALSE(p.embed_project);
             EXPECT_EQ(p.name, QStringLiteral("KIVO_Arduino_PLC"));
             const Variable& v = p.variables[0];
             EXPECT_EQ(v.pin, QStringLiteral("13"));
             EXPECT_TRUE(v.inverted);
             EXPECT_EQ(v.initial, QStringLiteral("true"));
             EXPECT_EQ(v.analog_raw_max, 4095.0);
             EXPECT_EQ(v.analog_eng_max, 5.0);
             const LadderElement& e = p.ladder[0].elements[0];
             EXPECT_EQ(e.column, 2);
             EXPECT_EQ(e.lane, 1);
             EXPECT_EQ(e.parameter, QStringLiteral("2.5"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.check(from_text(c.json));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "threw: " << e.what();
        }
    }
}

TEST(ProjectFile, BadInputIsAClearErrorAndNoProject)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char* name;
        QByteArray bytes; // empty: the file does not exist
        const char* message;
    } cases[] = {
        {"missing file", {}, "cannot read"},
        {"invalid UTF-8", "{\"name\": \"Rel\xe9\"}", "invalid UTF-8 at line 1, column 14"},
        {"invalid JSON", "{\n  \"name\": \"x\",\n  \"scan_ms\": 10,,\n}", "line 3, column 17"},
        {"list at the top", "[1, 2]", "file: expected a map, found a list"},
        {"list as a tag", R"({"variables": [[]]})", "variables[0]: expected a map, found a list"},
        {"null as a tag", R"({"variables": [null]})", "variables[0]: expected a map, found null"},
        {"map as the tag list", R"({"variables": {}})", "variables: expected a list"},
        {"text as scan_ms", R"({"scan_ms": "fast"})",
         "scan_ms: expected a whole number, found a text \"fast\""},
        {"scan_ms out of range", R"({"scan_ms": 1e12})", "scan_ms: expected a whole number"},
        {"scan_ms NaN", R"({"scan_ms": NaN})", "scan_ms: expected a whole number"},
        {"text as hmi", R"({"hmi": "on"})", "hmi: expected a map"},
        {"list as a text", R"({"ladder": [{}, {"elements": [{"symbol": ["a"]}]}]})",
         "ladder[1].elements[0].symbol: expected a text, found a list"},
        {"word as a flag", R"({"variables": [{"inverted": "yes"}]})",
         "variables[0].inverted: expected a flag"},
        {"scalar as branch", R"({"ladder": [{"branches": [1]}]})",
         "ladder[0].branches[0]: expected a map"},
        {"nested subroutine rung", R"({"subroutines": [{"rungs": [{"elements": 5}]}]})",
         "subroutines[0].rungs[0].elements: expected a list"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case%1.kivoplc").arg(n++));
        if (!c.bytes.isEmpty())
            write_bytes(path, c.bytes);
        try {
            Project::load(path);
            ADD_FAILURE() << "loaded";
        } catch (const ProjectFileError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.message))) << e.what();
            EXPECT_EQ(e.message().count(QLatin1Char('\n')), 0) << e.what();
        }
    }
}

TEST(ProjectFile, FileReaderAndMapReaderAgree)
{
    // The loader reads the parsed document directly; from_dict reads the ordered value tree.
    // Both must give the same project, or fail with the same message.
    const QByteArray cases[] = {
        "{}",
        R"({"name": "a", "name": "b", "scan_ms": 5, "scan_ms": null})",
        R"({"variables": [{"name": "A", "pin": 2, "name": "B", "inverted": "FALSE",
            "analog_raw_max": "NaN", "analog_eng_min": "-Infinity", "analog_eng_max": 1e-05}]})",
        R"({"ladder": [{"elements": [{"lane": 2, "kind": "COIL", "column": 3.9, "kind": "TON",
            "parameter": true, "comment": "é\u0000\n€𝄞"}], "title": 7}]})",
        R"({"ladder": [{"branches": [{"id": "b", "x": {"y": [1, 2.0, null, "z"]}, "id": "c",
            "lane": -1}, {}]}]})",
        R"({"subroutines": [{"name": "S", "rungs": [{"name": 1}], "enabled": 0}],
            "libraries": ["Servo", 7, 2.5, false], "hmi": {"baud": "9600", "enabled": 1}})",
        R"({"variables": [{"unknown": 1, "data_type": "INT", "extra": [], "area": "Q"}]})",
        R"({"scan_ms": 1e12})",
        R"({"variables": [{}, {"comment": {}}]})",
        R"({"hmi": {"baud": 12.5, "baud": "x"}})",
        R"({"ladder": [{}, {"branches": [[]]}]})",
        R"({"subroutines": [{"rungs": [{"elements": [{"negated": "si"}]}]}]})",
        R"({"libraries": [[]]})",
        R"({"name": "a very long name that is cut in the message, 0123456789", "port": {}})",
        "[]",
        "{\"name\": \"x\",\n \"scan_ms\": 10,,\n}",
        "{\"name\": \"\\n\\n\\n\", \"port\": 1,\n\n \"bad\" }",
        "\xEF\xBB\xBF{\"name\": \"bom\"}",
        QByteArray(2000, '[') + QByteArray(2000, ']'),
        "",
        "\xEF\xBB\xBF",
        QByteArray("{\"name\": \"a\0b\"}", 14),
        "{\"name\": \"Rel\xe9\"}",
        R"({"na\u0000me": 1, "name": "\ud834\udd1e", "port": "\ud834"})",
        // A key that starts with a byte-order mark (found by the fuzzer).
        "{\"variables\": [{\"\xEF\xBB\xBF"
        "analog_raw_min\": -5, \"name\": \"\xEF\xBB\xBFN\"}]}",
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("case.kivoplc"));
    const QString saved = dir.filePath(QStringLiteral("saved.kivoplc"));
    for (const QByteArray& text : cases) {
        SCOPED_TRACE(text.left(80).toStdString());
        write_bytes(path, text);
        std::optional<Project> by_tree;
        QString tree_error;
        try {
            by_tree = from_text(text);
        } catch (const JsonParseError& e) {
            tree_error = e.message();
        } catch (const ProjectFileError& e) {
            tree_error = e.message();
        }
        try {
            const Project by_file = Project::load(path);
            ASSERT_TRUE(by_tree.has_value()) << "from_dict failed: " << tree_error.toStdString();
            // Compared as written, so that NaN fields compare equal; the file is written
            // straight from the records, in the layout of the value tree.
            const QByteArray layout = write_json_pretty(by_tree->to_dict());
            EXPECT_EQ(write_json_pretty(by_file.to_dict()), layout);
            by_file.save(saved);
            EXPECT_EQ(read_bytes(saved), layout);
        } catch (const ProjectFileError& e) {
            EXPECT_FALSE(by_tree.has_value());
            EXPECT_EQ(e.message(), tree_error);
        }
    }
}

TEST(ProjectFile, WorkloadsRoundTripByteForByte)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("first.kivoplc"));
    const QString second = dir.filePath(QStringLiteral("second.kivoplc"));
    for (const Project& p : {bench::medium_project(), bench::large_project()}) {
        SCOPED_TRACE(p.name.toStdString());
        p.save(first);
        const QByteArray bytes = read_bytes(first);
        EXPECT_EQ(bytes, write_json_pretty(p.to_dict()));
        const Project back = Project::load(first);
        EXPECT_EQ(back, p);
        back.save(second);
        EXPECT_EQ(read_bytes(second), bytes);
    }
}

// Each record's canonical text, written straight from the record, is the text the canonical
// writer makes of the record's entry in to_dict (the embedded image is built from them).
TEST(ProjectFile, RecordTextsAreTheCanonicalWritersTexts)
{
    Project odd = Project::blank();
    Variable v;
    v.name = QStringLiteral("Señal_\U0001F600");
    v.comment = QStringLiteral("comillas \" barra \\ tab\t salto\n ctrl\x01 fin");
    v.analog_raw_min = -5;
    v.analog_eng_min = -0.0;
    v.analog_eng_max = 1e300;
    odd.variables = {v, v, Variable{}};
    odd.variables[0].retentive = true;
    odd.variables[1].analog_eng_min = std::nan("");
    odd.variables[1].analog_eng_max = -std::numeric_limits<double>::infinity();
    odd.variables[2].analog_eng_max = 0.1;
    LadderRung r;
    r.name = QStringLiteral("Network 1");
    r.title = QStringLiteral("Título ∑");
    LadderElement e;
    e.kind = QStringLiteral("TON");
    e.symbol = QStringLiteral("T1");
    e.column = -1;
    e.negated = true;
    LadderElement kept = e;
    kept.kind = QStringLiteral("CTU");
    kept.retentive = true;
    r.elements = {e, LadderElement{}, kept};
    JsonObject branch;
    branch.append_new(QStringLiteral("z"), JsonValue(1));
    branch.append_new(QStringLiteral("a"), JsonValue(JsonArray{JsonValue(2.5), JsonValue()}));
    branch.append_new(QStringLiteral("\U0001F600"), JsonValue(QStringLiteral("x")));
    r.branches = {branch, JsonObject{}};
    odd.ladder = {r, LadderRung{}};
    odd.st_blocks = {STBlock{QStringLiteral("FC"), QStringLiteral("x := 1;\r\n"), {}, {}, false}};
    odd.subroutines = {LadderSubroutine{QStringLiteral("SR"), QStringLiteral("c"), {r}, {}, false},
                       LadderSubroutine{}};

    for (const Project& p : {odd, bench::large_project()}) {
        SCOPED_TRACE(p.name.toStdString());
        const JsonValue dict = p.to_dict();
        const auto texts = [&](const char* key) {
            std::vector<QByteArray> out;
            for (const JsonValue& record :
                 dict.as_object().value(QString::fromLatin1(key)).as_array())
                out.push_back(write_json_compact(record, true));
            return out;
        };
        const auto ours = [](const auto& records) {
            std::vector<QByteArray> out;
            for (const auto& record : records)
                out.push_back(canonical_json(record));
            return out;
        };
        EXPECT_EQ(ours(p.variables), texts("variables"));
        EXPECT_EQ(ours(p.ladder), texts("ladder"));
        EXPECT_EQ(ours(p.st_blocks), texts("st_blocks"));
        EXPECT_EQ(ours(p.subroutines), texts("subroutines"));
    }
}

TEST(ProjectFile, RetentiveFieldsAreWrittenOnlyWhenSet)
{
    Project p = Project::demo();
    const QByteArray plain = p.to_file_bytes();
    EXPECT_FALSE(plain.contains("retentive"));
    EXPECT_FALSE(plain.contains("retain_interval_s"));
    EXPECT_FALSE(write_json_compact(p.to_dict(), true).contains("retent"));

    p.variables[4].retentive = true; // Counter
    p.ladder[1].elements[1].retentive = true;
    p.retain_interval_s = 30;
    const QByteArray bytes = p.to_file_bytes();
    EXPECT_EQ(bytes.count("\"retentive\": true"), 2);
    EXPECT_TRUE(bytes.contains("\"retain_interval_s\": 30"));
    EXPECT_EQ(Project::from_file_bytes(bytes), p);
    EXPECT_EQ(Project::from_dict(p.to_dict()), p);
    // Clearing the flags gives the file of before, byte for byte.
    p.variables[4].retentive = false;
    p.ladder[1].elements[1].retentive = false;
    p.retain_interval_s = Project::DEFAULT_RETAIN_INTERVAL_S;
    EXPECT_EQ(p.to_file_bytes(), plain);

    const Project older = from_text(R"({"variables": [{"name": "A"}],
        "ladder": [{"elements": [{"kind": "CTU", "symbol": "C"}]}]})");
    EXPECT_FALSE(older.variables[0].retentive);
    EXPECT_FALSE(older.ladder[0].elements[0].retentive);
    EXPECT_EQ(older.retain_interval_s, 5);
    const Project hand = from_text(R"({"variables": [{"name": "A", "retentive": "TRUE"}],
        "retain_interval_s": "60"})");
    EXPECT_TRUE(hand.variables[0].retentive);
    EXPECT_EQ(hand.retain_interval_s, 60);
    EXPECT_THROW(from_text(R"({"variables": [{"name": "A", "retentive": "sí"}]})"),
                 ProjectFileError);
}

// A directory holding one saved blank project.
class SavedProjectFile : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("p.kivoplc"));
        Project::blank().save(path);
        before = read_bytes(path);
    }

    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
    QString path;
    QByteArray before;
};

TEST_F(SavedProjectFile, SaveReplacesTheFileAndLeavesNoTemporary)
{
    Project::demo().save(path);
    EXPECT_EQ(Project::load(path), Project::demo());
    EXPECT_EQ(files(), QStringList{QStringLiteral("p.kivoplc")});
    EXPECT_THROW(Project::blank().save(dir.filePath(QStringLiteral("no/such/dir/p.kivoplc"))),
                 ProjectFileError);
}

TEST_F(SavedProjectFile, FailedSaveKeepsThePreviousFile)
{
    // A disk that fills up half-way: the file size limit makes the write fail for any user.
    Project big = Project::demo();
    big.cpp_globals = QString(200000, QLatin1Char('x'));
    struct rlimit old_limit
    {
    };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = old_limit;
    low.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    bool threw = false;
    try {
        big.save(path);
    } catch (const ProjectFileError&) {
        threw = true;
    }
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(threw);
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(files(), QStringList{QStringLiteral("p.kivoplc")});
}

TEST_F(SavedProjectFile, SaveIntoReadOnlyDirectoryFails)
{
    // A directory the user may not write into (root may write anyway; then there is
    // nothing to observe).
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (QFileInfo(dir.path()).isWritable()) {
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
        GTEST_SKIP() << "directory permissions do not apply to this user";
    }
    EXPECT_THROW(Project::demo().save(path), ProjectFileError);
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(read_bytes(path), before);
}

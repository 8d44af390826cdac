// Compile and upload from the window with the real arduino-cli stand-in and a virtual board:
// the job's output in the console, the busy state, the I/O gate, the memory gauge and the
// SRAM question before an upload.

#include "tests/app/window_fixture.h"
#include "tests/support/virtual_board.h"

#include "app/hardware/hardware_widget.h"
#include "app/ladder/ladder_canvas.h"
#include "app/st/st_widget.h"
#include "app/tags/tags_widget.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSerialPort>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

namespace kivo::test {
namespace {

constexpr int JOB_TIMEOUT_MS = 300000;

// A shown window whose PATH finds arduino-cli only in `bin` (the stand-in unless a test
// removes it), run in a working folder of its own.
class BuildTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        tools_.emplace(dir);
        ASSERT_TRUE(tools_->install_stand_in());
        // The start-up refresh comes first, so that it does not land in a test's console.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !console_lines().isEmpty(); }, 10000));
        wait_for_board_detection();
        window->document().project() = Project::demo();
        window->files().reload();
        output_of(*window)->clear();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->busy(); }, JOB_TIMEOUT_MS));
        window.reset();
        tools_.reset();
    }

    QString tool_path() const { return tools_->tool_path(); }

    bool wait_idle()
    {
        return QTest::qWaitFor([&] { return !window->busy(); }, JOB_TIMEOUT_MS);
    }

    QString status() const { return window->statusBar()->currentMessage(); }

    std::string console_text() const
    {
        return console_lines().join(QLatin1Char('\n')).toStdString();
    }

    // Types into an editable combo box as a user does: click, select all, type.
    static void type_into(QComboBox* box, const QString& text)
    {
        QTest::mouseClick(box->lineEdit(), Qt::LeftButton);
        QTest::keyClick(box->lineEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box->lineEdit(), text);
    }

private:
    std::optional<ToolFolder> tools_;
};

// The first "KIVO|HELLO|..." reply of the board on `port`; opening the port restarts the
// firmware, so the request is repeated until it answers.
QString ask_hello(const QString& port, int attempts)
{
    QSerialPort serial(port);
    if (!serial.open(QIODevice::ReadWrite))
        return QStringLiteral("cannot open ") + port;
    QByteArray buffer;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        serial.write("KIVO|HELLO\n");
        serial.waitForBytesWritten(1000);
        for (int wait = 0; wait < 4; ++wait) {
            if (serial.waitForReadyRead(100))
                buffer += serial.readAll();
            for (const QByteArray& line : buffer.split('\n'))
                if (line.startsWith("KIVO|HELLO|"))
                    return QString::fromUtf8(line).trimmed();
        }
    }
    return QString::fromUtf8(buffer.right(200));
}

TEST_F(BuildTest, CompileStreamsTheToolIntoTheConsoleAndShowsTheMemoryUse)
{
    QTest::keyClick(window.get(), Qt::Key_F7);
    ASSERT_TRUE(window->busy());
    EXPECT_FALSE(action_of(*window, QStringLiteral("plc.bar.compile"))->isEnabled());
    EXPECT_FALSE(action_of(*window, QStringLiteral("plc.bar.upload"))->isEnabled());
    // The menu entry keeps the key while the toolbar button is disabled.
    QTest::keyClick(window.get(), Qt::Key_F7);
    EXPECT_EQ(status(), QStringLiteral("Ya hay una compilación/carga ejecutándose."));
    // Closing waits for the job.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(script.count(QStringLiteral("warning"), QStringLiteral("Proceso activo")), 1);
    EXPECT_TRUE(window->isVisible());

    ASSERT_TRUE(wait_idle());
    const QStringList lines = console_lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.count(QStringLiteral("===== Compilar proyecto =====")), 1) << console_text();
    EXPECT_EQ(lines.last(), QStringLiteral("===== OK (0) ====="));
    EXPECT_EQ(status(), QStringLiteral("Compilar proyecto: completado correctamente"));
    EXPECT_TRUE(action_of(*window, QStringLiteral("plc.bar.compile"))->isEnabled());
    EXPECT_TRUE(action_of(*window, QStringLiteral("plc.bar.upload"))->isEnabled());

    // The tool's command line reaches the console only through the line callback; the size
    // report follows it once (not repeated with the result), then the memory line.
    const qsizetype banner = lines.indexOf(QStringLiteral("===== Compilar proyecto ====="));
    const QRegularExpression command(
        QStringLiteral(R"(^\$ \S*arduino-cli compile --fqbn arduino:avr:uno --export-binaries )"
                       R"(\S*kivo_plc_\S+$)"));
    ASSERT_GT(lines.size(), banner + 1);
    EXPECT_TRUE(command.match(lines[banner + 1]).hasMatch()) << lines[banner + 1].toStdString();
    const QRegularExpression flash(QStringLiteral(
        R"(^Sketch uses (\d+) bytes \(\d+%\) of program storage space\. Maximum is (\d+) bytes)"));
    const QRegularExpression sram(QStringLiteral(
        R"(^Global variables use (\d+) bytes .*of dynamic memory.* Maximum is (\d+) bytes)"));
    QList<QRegularExpressionMatch> flash_lines, sram_lines;
    for (const QString& l : lines) {
        if (const auto m = flash.match(l); m.hasMatch())
            flash_lines << m;
        if (const auto m = sram.match(l); m.hasMatch())
            sram_lines << m;
    }
    ASSERT_EQ(flash_lines.size(), 1) << console_text();
    ASSERT_EQ(sram_lines.size(), 1) << console_text();
    const qint64 flash_used = flash_lines[0].captured(1).toLongLong();
    const qint64 flash_max = flash_lines[0].captured(2).toLongLong();
    const qint64 sram_used = sram_lines[0].captured(1).toLongLong();
    const qint64 sram_max = sram_lines[0].captured(2).toLongLong();
    EXPECT_EQ(flash_max, 32256);
    EXPECT_EQ(sram_max, 2048);
    EXPECT_EQ(lines[lines.size() - 2],
              QStringLiteral("[INFO] Memoria: flash %1 de %2 bytes (%3%) · SRAM %4 de %5 bytes "
                             "(%6%)")
                  .arg(flash_used)
                  .arg(flash_max)
                  .arg(flash_used * 100 / flash_max)
                  .arg(sram_used)
                  .arg(sram_max)
                  .arg(sram_used * 100 / sram_max));

    HardwareWidget* panel = hardware_page_of(*window);
    EXPECT_EQ(child_named<QProgressBar>(panel, "hwFlash")->value(), flash_used);
    EXPECT_EQ(child_named<QProgressBar>(panel, "hwFlash")->maximum(), flash_max);
    EXPECT_EQ(child_named<QProgressBar>(panel, "hwSram")->value(), sram_used);
    EXPECT_EQ(child_named<QProgressBar>(panel, "hwSram")->maximum(), sram_max);
    EXPECT_EQ(child_named<QProgressBar>(panel, "hwSram")->text(), QStringLiteral("%1 de %2 bytes (%3%)")
                                             .arg(sram_used)
                                             .arg(sram_max)
                                             .arg(sram_used * 100 / sram_max));
}

struct GateCase
{
    const char* what;
    std::function<void(Project&)> change;
    bool remove_tool;
    bool no_temp_folder; // the job cannot write the sketch
    Qt::Key key;
    std::deque<bool> answers;
    QString box;          // "kind:title" of the one box shown, empty for none
    QStringList expected; // console lines, in this order, among others
    int tab;              // the tab selected afterwards; -1: unchanged
};

Variable& tag(Project& p, const QString& name)
{
    for (Variable& v : p.variables)
        if (v.name == name)
            return v;
    ADD_FAILURE() << "no tag " << name.toStdString();
    return p.variables.front();
}

const GateCase GATE_CASES[] = {
    {"a coil on an I tag stops at the gate",
     [](Project& p) { tag(p, QStringLiteral("Y_LED")).area = QStringLiteral("I"); },
     false,
     false,
     Qt::Key_F7,
     {},
     QStringLiteral("critical:Mapeo de E/S inválido"),
     {QStringLiteral("[I/O ERROR] Y_LED: COIL no puede escribir sobre área I. Usa Q para salida "
                     "digital o M/DB para memoria."),
      QStringLiteral("[I/O MAP] No hay salidas Q físicas mapeadas.")},
     TAB_TAGS},
    {"a warning answered No stops the upload",
     [](Project& p) {
         tag(p, QStringLiteral("M_Run")).auto_created = true;
         p.port = QStringLiteral("/dev/kivo-not-there");
     },
     false,
     false,
     Qt::Key_F8,
     {false},
     QStringLiteral("question:Revisar salidas físicas"),
     {QStringLiteral("[I/O AVISO] M_Run: la bobina está en área M; es memoria interna y NO "
                     "escribirá un pin. Si debe accionar hardware, cambia Área a Q y asigna Pin."),
      QStringLiteral("[I/O MAP] Y_LED -> pin 13 (activo HIGH)")},
     TAB_TAGS},
    {"an upload without port asks for one and runs nothing",
     [](Project& p) { p.port.clear(); },
     false,
     false,
     Qt::Key_F8,
     {},
     QStringLiteral("warning:Puerto"),
     {},
     -1},
    {"a job that fails reports why",
     [](Project&) {},
     false,
     true,
     Qt::Key_F7,
     {},
     QString(),
     {QStringLiteral("===== Compilar proyecto ====="),
      QStringLiteral("Error en el proceso de compilación/carga (std::runtime_error): cannot "
                     "create a temporary folder: "),
      QStringLiteral("===== ERROR (1) =====")},
     -1},
    {"no tool found",
     [](Project&) {},
     true,
     false,
     Qt::Key_F7,
     {},
     QString(),
     {QStringLiteral("===== Compilar proyecto ====="),
      QStringLiteral("Arduino CLI no encontrado. Ejecuta INSTALL.bat."),
      QStringLiteral("===== ERROR (127) =====")},
     -1},
};

TEST_F(BuildTest, GateAndMissingToolStopTheBuildWithTheirMessages)
{
    for (const GateCase& c : GATE_CASES) {
        SCOPED_TRACE(c.what);
        window->document().project() = Project::demo();
        c.change(window->document().project());
        window->files().reload();
        pages_of(*window)->setCurrentIndex(TAB_LADDER);
        output_of(*window)->clear();
        script.asked.clear();
        script.answers = c.answers;
        if (c.remove_tool)
            QFile::remove(tool_path());
        const QByteArray temp = qgetenv("TMPDIR");
        if (c.no_temp_folder) {
            // A file where the temporary folder should be: nothing can be created inside.
            QFile blocker(path(QStringLiteral("not-a-folder")));
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            qputenv("TMPDIR", blocker.fileName().toLocal8Bit());
        }

        QTest::keyClick(window.get(), c.key);
        ASSERT_TRUE(wait_idle());
        if (c.no_temp_folder)
            qputenv("TMPDIR", temp);

        QStringList boxes;
        for (const Asked& a : script.asked)
            boxes << a.kind + QLatin1Char(':') + a.title;
        EXPECT_EQ(boxes, c.box.isEmpty() ? QStringList() : QStringList{c.box});
        const QStringList lines = console_lines();
        qsizetype at = -1;
        for (const QString& e : c.expected) {
            // A line ending in a blank is a prefix (the rest is the system's error text).
            qsizetype found = -1;
            for (qsizetype i = at + 1; i < lines.size() && found < 0; ++i)
                if (e.endsWith(QLatin1Char(' ')) ? lines[i].startsWith(e) : lines[i] == e)
                    found = i;
            EXPECT_GT(found, at) << "missing or out of order: " << e.toStdString() << "\n"
                                 << console_text();
            at = std::max(at, found);
        }
        const bool built = lines.contains(QStringLiteral("===== Compilar proyecto =====")) ||
                           lines.contains(QStringLiteral("===== Cargar al Arduino ====="));
        EXPECT_EQ(built, c.remove_tool || c.no_temp_folder);
        EXPECT_EQ(pages_of(*window)->currentIndex(), c.tab < 0 ? TAB_LADDER : c.tab);
    }
    EXPECT_EQ(status(), QStringLiteral("Compilar proyecto: ERROR — revisa la consola inferior"));
    EXPECT_TRUE(output_of(*window)->hasFocus());
}

// Each kind of build error opens where it can be fixed, under a box that names the kind.
TEST_F(BuildTest, BuildErrorsOpenWhereTheyAre)
{
    struct Case
    {
        const char* what;
        std::function<void(Project&)> change;
        QString title;
        int tab;
        std::function<void()> check;
    };
    const QString st_code = QStringLiteral("M_Run := FALSE;\nM_Run := TRUE;\nIF M_Run THN\n"
                                           "  M_Run := FALSE;\nEND_IF;\n");
    const Case cases[] = {
        {"an ST syntax error",
         [&](Project& p) {
             p.st_blocks.push_back(STBlock{});
             p.st_blocks.back().name = QStringLiteral("FC_Logica");
             p.st_blocks.back().code = st_code;
         },
         QStringLiteral("Error de Structured Text"), TAB_ST,
         [&] {
             EXPECT_EQ(child_named<QComboBox>(st_of(*window), "stBlocks")->currentText(), QStringLiteral("FC_Logica"));
             const QTextCursor cursor = child_named<QPlainTextEdit>(st_of(*window), "stEditor")->textCursor();
             EXPECT_EQ(cursor.blockNumber(), 2); // line 3
             EXPECT_EQ(cursor.block().text(), QStringLiteral("IF M_Run THN"));
             EXPECT_TRUE(child_named<QPlainTextEdit>(st_of(*window), "stEditor")->hasFocus());
             EXPECT_TRUE(status().startsWith(QStringLiteral("FC_Logica, línea 3: ")))
                 << status().toStdString();
         }},
        {"a coil on a name without a tag",
         [](Project& p) {
             LadderElement coil;
             coil.kind = QStringLiteral("COIL");
             coil.symbol = QStringLiteral("Tanque.Nivel");
             p.ladder.back().elements.push_back(coil);
         },
         QStringLiteral("Error en el programa Ladder"), TAB_LADDER,
         [&] {
             const int rung = static_cast<int>(window->document().project().ladder.size()) - 1;
             EXPECT_EQ(ladder_of(*window).selected_rung, rung);
             EXPECT_EQ(
                 ladder_of(*window).selected_element,
                 static_cast<int>(window->document().project().ladder.back().elements.size()) - 1);
         }},
        {"an output without a pin", [](Project& p) { tag(p, QStringLiteral("Y_LED")).pin.clear(); },
         QStringLiteral("Mapeo de E/S inválido"), TAB_TAGS,
         [&] {
             const QModelIndexList rows =
                 child_named<QTableView>(tags_page_of(*window), "tagsTable")->selectionModel()->selectedRows();
             ASSERT_EQ(rows.size(), 1);
             EXPECT_EQ(window->document().project().variables[size_t(rows.front().row())].name,
                       QStringLiteral("Y_LED"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window->document().project() = Project::demo();
        c.change(window->document().project());
        window->files().reload();
        pages_of(*window)->setCurrentIndex(TAB_ADVANCED);
        script.asked.clear();
        QTest::keyClick(window.get(), Qt::Key_F7);
        ASSERT_TRUE(wait_idle());
        ASSERT_EQ(script.asked.size(), 1u);
        EXPECT_EQ(script.asked[0].kind, QStringLiteral("critical"));
        EXPECT_EQ(script.asked[0].title, c.title);
        EXPECT_FALSE(script.asked[0].text.contains(QStringLiteral("Corrige Área y Pin")) &&
                     c.tab != TAB_TAGS)
            << script.asked[0].text.toStdString();
        EXPECT_EQ(pages_of(*window)->currentIndex(), c.tab);
        c.check();
        EXPECT_FALSE(console_lines().contains(QStringLiteral("===== Compilar proyecto =====")));
    }
}

struct UploadCase
{
    const char* what;
    int ballast; // bytes of extra globals in the sketch
    std::deque<bool> answers;
    bool asked; // the SRAM question was put
    bool uploaded;
};

// A fresh board first: the case that must not upload finds nothing to answer HELLO.
const UploadCase UPLOAD_CASES[] = {
    {"SRAM above 75 %, answered No: nothing is uploaded", 1000, {false}, true, false},
    {"SRAM at 27 %: no question", 0, {}, false, true},
    {"SRAM above 75 %, answered Yes: uploaded", 1000, {true}, true, true},
};

TEST_F(BuildTest, UploadToAVirtualBoardChosenInTheStripRunsTheProject)
{
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    refresh_and_wait();
    // The board is listed with its name and board, and picked from the list.
    const int listed = strip_port_of(*window)->findData(board.port());
    ASSERT_GE(listed, 0);
    EXPECT_EQ(strip_port_of(*window)->itemText(listed),
              board.port() +
                  QStringLiteral(" — KIVO virtual board %1 (arduino:avr:uno)").arg(board.name()));

    for (const UploadCase& c : UPLOAD_CASES) {
        SCOPED_TRACE(c.what);
        window->document().project() = Project::demo();
        if (c.ballast > 0) {
            window->document().project().cpp_globals =
                QStringLiteral("volatile uint8_t kivo_ballast[%1];").arg(c.ballast);
            window->document().project().cpp_loop_pre =
                QStringLiteral("kivo_ballast[millis() % %1] ^= 1;").arg(c.ballast);
        }
        window->files().reload();
        refresh_and_wait();
        // Other boards may come and go meanwhile: find this one's entry again.
        const int entry = strip_port_of(*window)->findData(board.port());
        ASSERT_GE(entry, 0);
        strip_port_of(*window)->setFocus();
        QTest::keyClick(strip_port_of(*window), Qt::Key_End);
        while (strip_port_of(*window)->currentIndex() != entry) {
            const int before = strip_port_of(*window)->currentIndex();
            QTest::keyClick(strip_port_of(*window), before < entry ? Qt::Key_Down : Qt::Key_Up);
            ASSERT_NE(strip_port_of(*window)->currentIndex(), before);
        }
        ASSERT_EQ(window->document().project().port, board.port());
        output_of(*window)->clear();
        script.asked.clear();
        script.answers = c.answers;

        QTest::keyClick(window.get(), Qt::Key_F8);
        ASSERT_TRUE(wait_idle());

        const QStringList lines = console_lines();
        EXPECT_EQ(script.count(QStringLiteral("question"), QStringLiteral("Memoria SRAM")),
                  c.asked ? 1 : 0);
        bool upload_ran = false;
        for (const QString& l : lines)
            upload_ran = upload_ran || (l.startsWith(QStringLiteral("$ ")) &&
                                        l.contains(QStringLiteral(" upload -p ") + board.port()));
        EXPECT_EQ(upload_ran, c.uploaded) << console_text();
        EXPECT_EQ(lines.last(), c.uploaded ? QStringLiteral("===== OK (0) =====")
                                           : QStringLiteral("===== ERROR (1) ====="));
        EXPECT_EQ(child_named<QProgressBar>(hardware_page_of(*window), "hwSram")->value() * 100 >
                      child_named<QProgressBar>(hardware_page_of(*window), "hwSram")->maximum() * 75,
                  c.asked);
        // A board without firmware never answers; one that runs the project answers at once
        // after its restart.
        const QString hello = ask_hello(board.port(), c.uploaded ? 50 : 5);
        if (c.uploaded)
            EXPECT_TRUE(hello.startsWith(QStringLiteral("KIVO|HELLO|1|"))) << hello.toStdString();
        else
            EXPECT_FALSE(hello.startsWith(QStringLiteral("KIVO|HELLO|"))) << hello.toStdString();
    }
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(WindowTest, ExportWritesTheSketchFolderIntoTheChosenFolder)
{
    window->document().project() = Project::demo();
    window->files().reload();
    // Cancelled: nothing is written.
    jobs_of(*window).export_sketch();
    EXPECT_EQ(script.count(QStringLiteral("folder"), QStringLiteral("Carpeta de destino")), 1);
    EXPECT_EQ(script.count(QStringLiteral("information")), 0);

    script.files = {dir.path()};
    jobs_of(*window).export_sketch();
    const QString sketch = dir.filePath(QStringLiteral("KIVO_Arduino_PLC"));
    const QString ino = QDir(sketch).filePath(QStringLiteral("KIVO_Arduino_PLC.ino"));
    EXPECT_TRUE(QFileInfo::exists(ino));
    EXPECT_TRUE(QFileInfo::exists(QDir(sketch).filePath(QStringLiteral("KIVO_HMI_Arduino.h"))));
    EXPECT_TRUE(console_lines().contains(QStringLiteral("Proyecto Arduino exportado: ") + sketch));
    ASSERT_EQ(script.count(QStringLiteral("information"), QStringLiteral("Exportar")), 1);
    EXPECT_EQ(script.asked.back().text,
              QStringLiteral("Exportado:\n") + ino +
                  QStringLiteral("\n\nIncluye KIVO_HMI_Arduino.h y catálogo KIVO_HMI_tags.json "
                                 "cuando HMI está activo."));

    // A folder that cannot be written is reported, not passed over.
    script.files = {dir.filePath(QStringLiteral("KIVO_Arduino_PLC/KIVO_Arduino_PLC.ino"))};
    jobs_of(*window).export_sketch();
    EXPECT_EQ(script.count(QStringLiteral("critical"), QStringLiteral("Exportar")), 1);
}

} // namespace
} // namespace kivo::test

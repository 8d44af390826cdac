// Adapted Arduino sketches on a virtual Uno: each sketch of our own is folded into a blank
// project with `kivoplc adapt`, uploaded through the arduino-cli stand-in, and driven over
// the board's serial port next to the engineering link.

#include "../support/raw_port.h"
#include "../support/virtual_board.h"
#include "cli_runner.h"
#include "core/model/project.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace kivo;

namespace {

// Echoes its input in upper case, turns pin 12 on at 'H' and off at 'L' (like the official
// PhysicalPixel example), and drives pin 13 from `level`, which it clears at the end
// of every pass (as a sketch does with a fresh reading); `lowPasses` counts the passes that
// saw it clear.
const char* const ECHO_SKETCH = R"ino(
int level = 0;
unsigned long lowPasses = 0;

void setup() {
  pinMode(12, OUTPUT);
  pinMode(13, OUTPUT);
  Serial.begin(9600);
}

void loop() {
  while (Serial.available() > 0) {
    int c = Serial.read();
    if (c == 'H')
      digitalWrite(12, HIGH);
    if (c == 'L')
      digitalWrite(12, LOW);
    if (c >= 'a' && c <= 'z')
      c = c - 'a' + 'A';
    Serial.write((char)c);
  }
  digitalWrite(13, level > 0 ? HIGH : LOW);
  if (level == 0)
    lowPasses++;
  level = 0;
}
)ino";

// Spends its whole loop in delay(), like a traffic light.
const char* const DELAY_SKETCH = R"ino(
int fase = 0;
int consigna = 7;
long vueltas = 0;

void setup() {
  pinMode(13, OUTPUT);
}

void loop() {
  fase = 1 - fase;
  vueltas++;
  digitalWrite(13, fase ? HIGH : LOW);
  delay(5000);
}
)ino";

// Prints on every pass, as the official analog examples do.
const char* const CHATTY_SKETCH = R"ino(
unsigned long pasadas = 0;
int valor = 5;

void setup() {
  Serial.begin(9600);
}

void loop() {
  pasadas++;
  Serial.print("sensor = ");
  Serial.print(pasadas);
  Serial.println(" ........................................................");
}
)ino";

// The three official examples, as we write them: each assigns its global before using it.
const char* const ANALOG_IN_OUT_SKETCH = R"ino(
const int analogInPin = A0;
const int analogOutPin = 9;

int sensorValue = 0;
int outputValue = 0;

void setup() {
  Serial.begin(9600);
}

void loop() {
  sensorValue = analogRead(analogInPin);
  outputValue = map(sensorValue, 0, 1023, 0, 255);
  analogWrite(analogOutPin, outputValue);
  Serial.print("sensor = ");
  Serial.print(sensorValue);
  Serial.print("\t output = ");
  Serial.println(outputValue);
  delay(2);
}
)ino";

const char* const BUTTON_SKETCH = R"ino(
const int buttonPin = 2;
const int ledPin = 13;

int buttonState = 0;

void setup() {
  pinMode(ledPin, OUTPUT);
  pinMode(buttonPin, INPUT);
}

void loop() {
  buttonState = digitalRead(buttonPin);
  if (buttonState == HIGH) {
    digitalWrite(ledPin, HIGH);
  } else {
    digitalWrite(ledPin, LOW);
  }
}
)ino";

const char* const SMOOTHING_SKETCH = R"ino(
const int numReadings = 10;

int readings[numReadings];
int readIndex = 0;
int total = 0;
int average = 0;

int inputPin = A0;

void setup() {
  Serial.begin(9600);
  for (int thisReading = 0; thisReading < numReadings; thisReading++) {
    readings[thisReading] = 0;
  }
}

void loop() {
  total = total - readings[readIndex];
  readings[readIndex] = analogRead(inputPin);
  total = total + readings[readIndex];
  readIndex = readIndex + 1;
  if (readIndex >= numReadings) {
    readIndex = 0;
  }
  average = total / numReadings;
  Serial.println(average);
  delay(1);
}
)ino";

// A virtual board running a blank project with `sketch` adapted into it.
class AdaptedBoard
{
public:
    explicit AdaptedBoard(const char* sketch)
    {
        if (!dir_.isValid()) {
            error_ = QStringLiteral("no temporary directory");
            return;
        }
        const QString blank = dir_.filePath(QStringLiteral("blank.kivoplc"));
        const QString ino = dir_.filePath(QStringLiteral("sketch.ino"));
        project_ = dir_.filePath(QStringLiteral("adapted.kivoplc"));
        Project::blank().save(blank);
        QFile f(ino);
        if (!f.open(QIODevice::WriteOnly) || f.write(sketch) < 0) {
            error_ = QStringLiteral("cannot write the sketch");
            return;
        }
        f.close();
        const CliResult a = run_kivoplc({QStringLiteral("adapt"), blank, ino, project_});
        if (a.code != 0) {
            error_ = QStringLiteral("adapt failed: ") + a.err;
            return;
        }
        if (!board_.start()) {
            error_ = board_.error();
            return;
        }
        const CliResult up = run_kivoplc(
            {QStringLiteral("upload"), project_, QStringLiteral("--port"), board_.port()}, {},
            300000);
        if (up.code != 0)
            error_ = QStringLiteral("upload failed (%1): %2\n%3").arg(up.code).arg(up.out, up.err);
    }

    const QString& error() const { return error_; }
    VirtualBoardProcess& board() { return board_; }
    QStringList port() const { return {QStringLiteral("--port"), board_.port()}; }
    const QString& project() const { return project_; }

    // The tags of `kivoplc online --json` by name, with the exit code.
    std::pair<int, QJsonObject> online()
    {
        const CliResult r =
            run_kivoplc(QStringList{QStringLiteral("online"), QStringLiteral("--json"),
                                    QStringLiteral("--project"), project_} +
                        port());
        QJsonObject tags;
        for (const auto& t :
             QJsonDocument::fromJson(r.out.toUtf8()).object().value("tags").toArray())
            tags.insert(t.toObject().value("name").toString(), t.toObject());
        last_err_ = r.err;
        return {r.code, tags};
    }
    const QString& last_err() const { return last_err_; }

private:
    QTemporaryDir dir_;
    VirtualBoardProcess board_;
    QString project_;
    QString error_;
    QString last_err_;
};

bool no_board()
{
    return VirtualBoardProcess::program().isEmpty();
}

TEST(AdaptedSketchOnBoard, SerialInputReachesTheSketchAndForcesHoldForItsCode)
{
    if (no_board())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    use_only_the_build_trees_arduino_cli();
    AdaptedBoard b(ECHO_SKETCH);
    ASSERT_TRUE(b.error().isEmpty()) << b.error().toStdString();

    {
        // Lines that are not requests are the sketch's; a request never reaches it.
        RawPort raw(b.board().port());
        ASSERT_TRUE(raw.ok());
        // The board may be starting: the link answers first.
        QString hello;
        for (int i = 0; i < 20 && !hello.startsWith(QLatin1String("KIVO|HELLO|1|")); ++i) {
            raw.write_line("KIVO|HELLO");
            hello = raw.read_line(1000);
        }
        ASSERT_TRUE(hello.startsWith(QLatin1String("KIVO|HELLO|1|"))) << hello.toStdString();
        while (!raw.read_line(300).isEmpty()) {
        }
        const struct
        {
            QByteArray sent;
            QString answer;
        } lines[] = {
            {"hola kivo", "HOLA KIVO"}, {"KIVO|HELLO", hello}, {"KIV", "KIV"}, {"K", "K"},
            {"kivo|x", "KIVO|X"},
        };
        for (const auto& l : lines) {
            raw.write_line(l.sent);
            QString got;
            for (int i = 0; i < 20 && got.isEmpty(); ++i)
                got = raw.read_line(1000);
            EXPECT_EQ(got, l.answer) << l.sent.toStdString();
        }
        // One character, no line end: it reaches the sketch at once.
        raw.write_bytes("H");
        EXPECT_TRUE(b.board().wait_pin_level(12, 1));
        raw.write_bytes("L");
        EXPECT_TRUE(b.board().wait_pin_level(12, 0));
        raw.close(false);
    }

    // The sketch clears `level` on every pass; a force holds it for the sketch's own code,
    // and ONLINE reports the value the sketch works with.
    ASSERT_TRUE(b.board().wait_pin_level(13, 0));
    const CliResult f = run_kivoplc(QStringList{"force", "level", "1"} + b.port());
    ASSERT_EQ(f.code, 0) << f.err.toStdString();
    EXPECT_TRUE(b.board().wait_pin_level(13, 1));
    const auto [code1, first] = b.online();
    ASSERT_EQ(code1, 0) << b.last_err().toStdString();
    EXPECT_EQ(first.value("level").toObject().value("value").toString(), QStringLiteral("1"));
    EXPECT_TRUE(first.value("level").toObject().value("forced").toBool());
    const auto [code2, second] = b.online();
    ASSERT_EQ(code2, 0) << b.last_err().toStdString();
    EXPECT_EQ(second.value("lowPasses").toObject().value("value"),
              first.value("lowPasses").toObject().value("value"))
        << "a pass of the sketch saw level at 0 while it was forced";
    EXPECT_EQ(b.board().pin_level(13), 1);

    const CliResult u = run_kivoplc(QStringList{"unforce-all"} + b.port());
    ASSERT_EQ(u.code, 0) << u.err.toStdString();
    EXPECT_TRUE(b.board().wait_pin_level(13, 0));
}

TEST(AdaptedSketchOnBoard, ASketchWaitingInDelayAnswersEveryTime)
{
    if (no_board())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    use_only_the_build_trees_arduino_cli();
    AdaptedBoard b(DELAY_SKETCH);
    ASSERT_TRUE(b.error().isEmpty()) << b.error().toStdString();
    for (int round = 1; round <= 3; ++round) {
        const auto [code, tags] = b.online();
        ASSERT_EQ(code, 0) << "round " << round << ": " << b.last_err().toStdString();
        for (const char* name : {"fase", "consigna", "vueltas"})
            EXPECT_TRUE(tags.contains(QLatin1String(name))) << "round " << round << ": " << name;
        const QString value = QString::number(100 + round);
        const CliResult w = run_kivoplc(QStringList{"write", "consigna", value} + b.port());
        ASSERT_EQ(w.code, 0) << "round " << round << ": " << w.err.toStdString();
        EXPECT_EQ(w.out, QStringLiteral("KIVO|WRITEACK|consigna|INT|%1\n").arg(value));
    }
    const auto [code, tags] = b.online();
    ASSERT_EQ(code, 0) << b.last_err().toStdString();
    EXPECT_EQ(tags.value("consigna").toObject().value("value").toString(), QStringLiteral("103"));
}

// The sketch's output never lands inside a reply line: every request is answered whole.
TEST(AdaptedSketchOnBoard, ASketchThatPrintsAllTheTimeKeepsTheLink)
{
    if (no_board())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    use_only_the_build_trees_arduino_cli();
    AdaptedBoard b(CHATTY_SKETCH);
    ASSERT_TRUE(b.error().isEmpty()) << b.error().toStdString();
    for (int round = 1; round <= 3; ++round) {
        const auto [code, tags] = b.online();
        ASSERT_EQ(code, 0) << "round " << round << ": " << b.last_err().toStdString();
        EXPECT_EQ(tags.value("valor").toObject().value("value").toString(),
                  QString::number(round == 1 ? 5 : 40 + round - 1));
        EXPECT_TRUE(tags.contains(QStringLiteral("pasadas")));
        const QString value = QString::number(40 + round);
        const CliResult w = run_kivoplc(QStringList{"write", "valor", value} + b.port());
        ASSERT_EQ(w.code, 0) << "round " << round << ": " << w.err.toStdString();
        EXPECT_EQ(w.out, QStringLiteral("KIVO|WRITEACK|valor|INT|%1\n").arg(value));
    }
}

// The sketch assigns sensorValue before it uses it: the force holds against that write, so
// the sketch prints and writes what ONLINE shows.
TEST(AdaptedSketchOnBoard, AForcedSensorValueIsWhatAnalogInOutSerialPrintsAndWrites)
{
    if (no_board())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    use_only_the_build_trees_arduino_cli();
    AdaptedBoard b(ANALOG_IN_OUT_SKETCH);
    ASSERT_TRUE(b.error().isEmpty()) << b.error().toStdString();
    ASSERT_EQ(b.board().command("analog A0 0").value_or(QString()), "ok");
    const CliResult f = run_kivoplc(QStringList{"force", "sensorValue", "1023"} + b.port());
    ASSERT_EQ(f.code, 0) << f.err.toStdString();
    EXPECT_TRUE(b.board().wait_pin_level(9, 1)); // duty 255: the pin stays high
    RawPort raw(b.board().port());
    ASSERT_TRUE(raw.ok());
    QStringList lines;
    for (int i = 0; i < 200 && lines.size() < 20; ++i) {
        const QString line = raw.read_line(1000);
        if (line.startsWith(QLatin1String("sensor = ")))
            lines << line;
    }
    raw.close(false);
    ASSERT_GE(lines.size(), 20);
    for (const QString& line : lines.mid(2)) // a line may have started before the force
        EXPECT_EQ(line, QStringLiteral("sensor = 1023\t output = 255"));
    const QJsonObject pin9 = [&] {
        for (const auto& p : b.board().pins().value(QStringLiteral("pins")).toArray())
            if (p.toObject().value(QStringLiteral("pin")).toInt() == 9)
                return p.toObject();
        return QJsonObject();
    }();
    EXPECT_EQ(pin9.value(QStringLiteral("level")).toInt(), 1);
    EXPECT_EQ(pin9.value(QStringLiteral("duty")).toInt(255), 255);
    const auto [code, tags] = b.online();
    ASSERT_EQ(code, 0) << b.last_err().toStdString();
    EXPECT_EQ(tags.value("outputValue").toObject().value("value").toString(),
              QStringLiteral("255"));
}

TEST(AdaptedSketchOnBoard, AForcedButtonStateLightsTheLed)
{
    if (no_board())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    use_only_the_build_trees_arduino_cli();
    AdaptedBoard b(BUTTON_SKETCH);
    ASSERT_TRUE(b.error().isEmpty()) << b.error().toStdString();
    ASSERT_EQ(b.board().command("pin 2 low").value_or(QString()), "ok");
    ASSERT_TRUE(b.board().wait_pin_level(13, 0));
    const CliResult f = run_kivoplc(QStringList{"force", "buttonState", "1"} + b.port());
    ASSERT_EQ(f.code, 0) << f.err.toStdString();
    EXPECT_TRUE(b.board().wait_pin_level(13, 1));
    QThread::msleep(200);
    EXPECT_EQ(b.board().pin_level(13), 1); // many passes later
    const CliResult u = run_kivoplc(QStringList{"unforce", "buttonState"} + b.port());
    ASSERT_EQ(u.code, 0) << u.err.toStdString();
    EXPECT_TRUE(b.board().wait_pin_level(13, 0));
}

// The sketch's Serial.begin(9600) is the link's rate: it prints at 9600 baud (about 960
// characters a second), not at the 115200 of a new project.
TEST(AdaptedSketchOnBoard, SmoothingKeepsItsNineThousandSixHundredBaud)
{
    if (no_board())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    use_only_the_build_trees_arduino_cli();
    AdaptedBoard b(SMOOTHING_SKETCH);
    ASSERT_TRUE(b.error().isEmpty()) << b.error().toStdString();
    Project adapted;
    ASSERT_NO_THROW(adapted = Project::load(b.project()));
    EXPECT_EQ(adapted.hmi.baud, 9600);
    RawPort raw(b.board().port());
    ASSERT_TRUE(raw.ok());
    // What the port holds from before is read first; then two seconds of printing (the
    // board runs paced to the wall clock).
    QElapsedTimer drain;
    drain.start();
    while (drain.elapsed() < 500)
        raw.read_line(100);
    ASSERT_FALSE(raw.read_line(2000).isEmpty()); // printing
    qint64 bytes = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 2000) {
        const QString line = raw.read_line(200);
        if (!line.isEmpty())
            bytes += line.size() + 2;
    }
    const double per_second = bytes * 1000.0 / t.elapsed();
    raw.close(false);
    EXPECT_GT(per_second, 300) << per_second;
    EXPECT_LT(per_second, 1100); // 9600 baud; at 115200 it would be more than twice as many
}

} // namespace

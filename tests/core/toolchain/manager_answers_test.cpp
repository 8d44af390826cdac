// The parts of arduino-cli's text answers the library and core managers list, and the part of
// a job's result the console has not shown yet.

#include "core/toolchain/manager_answers.h"
#include "core/toolchain/streamed_output.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

TEST(ManagerAnswers, LibrarySearchNamesOnceInOrder)
{
    const QString output = QStringLiteral("Name: \"Servo\"\n  Author: Michael\n"
                                          "   Name:   \"ServoEasing\"  \nName:\nName: \"Servo\"\n"
                                          "Sentence: Name: not at the start\n");
    EXPECT_EQ(library_names_from_search(output),
              (QStringList{QStringLiteral("\"Servo\""), QStringLiteral("\"ServoEasing\"")}));
}

TEST(ManagerAnswers, ListsTakeTheFirstWordAfterTheHeader)
{
    const QString output = QStringLiteral("Name    Installed  Available\nServo   1.2.1      -\n"
                                          "\n   \nEthernet 2.0.2 -\n");
    EXPECT_EQ(first_words_after_header(output),
              (QStringList{QStringLiteral("Servo"), QStringLiteral("Ethernet")}));
    EXPECT_TRUE(first_words_after_header(QStringLiteral("ID Installed Latest Name")).isEmpty());
}

TEST(ManagerAnswers, CoreIdsNeedAnInnerColonAndABlankAfter)
{
    const QString output = QStringLiteral("ID              Version Name\n"
                                          "arduino:avr     1.8.6   Arduino AVR Boards\n"
                                          "  esp32:esp32 2.0.11 esp32\n"
                                          ":avr 1.0 leading colon\n"
                                          "avr: 1.0 trailing colon\n"
                                          "a:b: 1.0 inner colon\n"
                                          "arduino:samd\n"
                                          "arduino:avr 1.8.6 again\n");
    EXPECT_EQ(core_ids_from_search(output),
              (QStringList{QStringLiteral("arduino:avr"), QStringLiteral("esp32:esp32"),
                           QStringLiteral("a:b:"), QStringLiteral("arduino:avr")}));
}

struct StreamCase
{
    const char* what;
    QString text;
    QStringList streamed;
    QString left;
};

const StreamCase STREAM_CASES[] = {
    {"all streamed, with the command line and CR LF endings",
     QStringLiteral("Compiling...\r\nSketch uses 1 bytes.\r\n"),
     {QStringLiteral("$ arduino-cli compile"), QStringLiteral("Compiling..."),
      QStringLiteral("Sketch uses 1 bytes.")},
     QString()},
    {"a wrapper text nothing streamed",
     QStringLiteral("No hay puerto COM seleccionado."),
     {},
     QStringLiteral("No hay puerto COM seleccionado.")},
    {"a compile streamed, then a start failure of the upload",
     QStringLiteral("ok\nError ejecutando /x upload: denied"),
     {QStringLiteral("$ /x compile"), QStringLiteral("ok"), QStringLiteral("$ /x upload")},
     QStringLiteral("Error ejecutando /x upload: denied")},
    {"a repeated line counts once per streaming",
     QStringLiteral("a\na\na\n"),
     {QStringLiteral("a"), QStringLiteral("a")},
     QStringLiteral("a")},
};

TEST(StreamedOutput, OnlyWhatTheConsoleHasNotShown)
{
    for (const StreamCase& c : STREAM_CASES) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unstreamed_text(c.text, c.streamed), c.left);
    }
}

} // namespace

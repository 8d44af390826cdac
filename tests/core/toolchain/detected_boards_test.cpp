#include "core/toolchain/detected_boards.h"

#include "core/model/json.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

struct Case
{
    const char* what;
    const char* json;
    QStringList expected; // "name|fqbn" in the order found
};

QStringList pairs(const std::vector<BoardEntry>& boards)
{
    QStringList out;
    for (const BoardEntry& b : boards)
        out << b.name + QLatin1Char('|') + b.fqbn;
    return out;
}

const Case CASES[] = {
    {"answer of a current tool",
     R"({"detected_ports":[{"matching_boards":[{"name":"Arduino Uno","fqbn":"arduino:avr:uno"}],
         "port":{"address":"/dev/ttyACM0"}}]})",
     {"Arduino Uno|arduino:avr:uno"}},
    {"older tool: a top-level list with boards",
     R"([{"address":"COM3","boards":[{"name":"Arduino Mega","fqbn":"arduino:avr:mega"}]}])",
     {"Arduino Mega|arduino:avr:mega"}},
    {"matching_boards wins over boards in the same object",
     R"({"matching_boards":[{"name":"A","fqbn":"x:y:a"}],"boards":[{"name":"B","fqbn":"x:y:b"}]})",
     {"A|x:y:a"}},
    {"an empty matching_boards falls back to boards",
     R"({"matching_boards":[],"boards":[{"name":"B","fqbn":"x:y:b"}]})",
     {"B|x:y:b"}},
    {"a null matching_boards falls back to boards",
     R"({"matching_boards":null,"boards":[{"name":"B","fqbn":"x:y:b"}]})",
     {"B|x:y:b"}},
    {"board_name when the name is empty, Detectada when both are",
     R"({"boards":[{"name":"","board_name":"Nano","fqbn":"arduino:avr:nano"},
                   {"fqbn":"esp32:esp32:esp32"}]})",
     {"Nano|arduino:avr:nano", "Detectada|esp32:esp32:esp32"}},
    {"entries without an fqbn or that are not objects are skipped",
     R"({"boards":[{"name":"No id"},{"name":"Empty","fqbn":""},"arduino:avr:uno",
                   {"name":"Kept","fqbn":"a:b:c"}]})",
     {"Kept|a:b:c"}},
    {"repeats are kept, in document order at any depth",
     R"({"result":{"ports":[
           {"matching_boards":[{"name":"Uno","fqbn":"arduino:avr:uno"}]},
           {"deeper":[{"matching_boards":[{"name":"Mega","fqbn":"arduino:avr:mega"}]}]},
           {"matching_boards":[{"name":"Uno","fqbn":"arduino:avr:uno"}]}]}})",
     {"Uno|arduino:avr:uno", "Mega|arduino:avr:mega", "Uno|arduino:avr:uno"}},
    {"boards that is not a list gives nothing",
     R"({"boards":{"name":"Uno","fqbn":"arduino:avr:uno"}})",
     {}},
    {"no boards at all", R"({"detected_ports":[{"port":{"address":"/dev/ttyS0"}}]})", {}},
    {"empty answer", "null", {}},
};

} // namespace

TEST(DetectedBoards, WalksTheWholeAnswer)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pairs(detected_boards(parse_json(QByteArray(c.json)))), c.expected);
    }
}

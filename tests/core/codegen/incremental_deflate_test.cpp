// The incremental compressor writes exactly what compress2() at level 9 writes, for texts that
// change a little or a lot between calls, with resume points close together and far apart.

#include "core/codegen/incremental_deflate.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

QByteArray compress2_of(const QByteArray& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(data.constData()),
                        static_cast<uLong>(data.size()), 9),
              Z_OK);
    out.resize(static_cast<qsizetype>(size));
    return out;
}

// Text shaped like a project file: few words, many repeats, some noise.
QByteArray project_like(QRandomGenerator& random, qsizetype size)
{
    static const char* const WORDS[] = {"{\"kind\":\"CONTACT\",", "\"symbol\":\"M_",  "\"column\":",
                                        "\"negated\":false}",     ",\"lane\":0",      "\"TON\"",
                                        "\"comment\":\"Señal ",   "\"parameter\":\"", "},{"};
    QByteArray out;
    while (out.size() < size) {
        out += WORDS[random.bounded(int(std::size(WORDS)))];
        if (random.bounded(4) == 0)
            out += QByteArray::number(random.bounded(100000));
        if (random.bounded(50) == 0)
            for (int i = 0; i < 40; ++i) // a stretch that does not compress well
                out += char('!' + random.bounded(94));
    }
    return out.left(size);
}

struct Case
{
    const char* name;
    qsizetype size;
    qsizetype spacing;
    int points;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class IncrementalDeflateTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(IncrementalDeflateTest, EveryCallWritesWhatCompress2Writes)
{
    const Case c = GetParam();
    QRandomGenerator random(quint32(c.size * 31 + c.spacing));
    kivo::IncrementalDeflate deflate(c.spacing, c.points);
    QByteArray text = project_like(random, c.size);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        const qsizetype at = text.isEmpty() ? 0 : random.bounded(int(text.size()));
        switch (round % 6) {
        case 0: // one byte changed
            if (!text.isEmpty())
                text[at] = char('a' + random.bounded(26));
            break;
        case 1: // a few bytes typed in
            text.insert(at, project_like(random, 1 + random.bounded(20)));
            break;
        case 2: // a stretch removed
            text.remove(at, random.bounded(300));
            break;
        case 3: // the same text again
            break;
        case 4: // the end changed
            text.chop(std::min<qsizetype>(text.size(), 10));
            text += project_like(random, 30);
            break;
        default: // the very start changed
            text.prepend('x');
            break;
        }
        ASSERT_EQ(deflate.compress(text), compress2_of(text));
    }
    // A text with nothing in common, an empty one, and back.
    for (const QByteArray& other : {project_like(random, c.size / 2), QByteArray(), text})
        ASSERT_EQ(deflate.compress(other), compress2_of(other));
}

INSTANTIATE_TEST_SUITE_P(Sizes, IncrementalDeflateTest,
                         ::testing::Values(Case{"tiny", 100, 16, 4},
                                           Case{"points_every_100_bytes", 20000, 100, 1000},
                                           Case{"points_near_the_window", 150000, 32 * 1024, 16},
                                           Case{"few_far_points", 150000, 16 * 1024, 3},
                                           Case{"usual", 100000, 16 * 1024, 16}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

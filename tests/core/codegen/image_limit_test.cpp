// The embedded project image at its size limit: the largest archive within it is embedded
// without a word, the smallest beyond it is left out and the build check warns with its size.

#include "core/codegen/arduino_code_generator.h"

#include "codegen_fixtures.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using kivo::ArduinoCodeGenerator;
using kivo::Project;

namespace {

// A project whose archive grows by about one byte per character of `length`: a comment of
// random characters does not compress away.
Project with_comment(const QString& noise, qsizetype length)
{
    Project p = Project::demo();
    p.variables.front().comment = noise.left(length);
    return p;
}

TEST(ProjectImageLimit, WarnsExactlyWhenTheImageIsLeftOut)
{
    QString noise;
    QRandomGenerator random(12001);
    for (int i = 0; i < 20000; ++i)
        noise += QChar(u'!' + char16_t(random.bounded(94)));
    const auto size = [&](qsizetype length) {
        return ArduinoCodeGenerator(with_comment(noise, length))
            .project_archive()
            .compressed.size();
    };
    // The shortest comment whose archive passes the limit, and one character less.
    qsizetype lo = 0, hi = noise.size();
    ASSERT_GT(size(hi), kivo::PROJECT_IMAGE_LIMIT);
    while (hi - lo > 1) {
        const qsizetype mid = (lo + hi) / 2;
        (size(mid) > kivo::PROJECT_IMAGE_LIMIT ? hi : lo) = mid;
    }
    const qsizetype within = lo, beyond = hi;
    ASSERT_LE(size(within), kivo::PROJECT_IMAGE_LIMIT);
    ASSERT_GT(within, 0);
    ASSERT_GT(beyond, 0);
    for (const qsizetype l : {within, beyond}) {
        const Project p = with_comment(noise, l);
        ArduinoCodeGenerator generator(p);
        const qsizetype n = generator.project_archive().compressed.size();
        const QStringList warnings =
            generator.physical_io_issues().warnings.filter(QStringLiteral("Imagen del proyecto"));
        const QString sketch = ArduinoCodeGenerator(p).generate();
        SCOPED_TRACE(n);
        if (l == beyond) {
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings.front().contains(QString::number(n)));
            EXPECT_TRUE(sketch.contains(QStringLiteral("// Project image omitted")));
        } else {
            EXPECT_TRUE(warnings.isEmpty());
            EXPECT_TRUE(sketch.contains(QStringLiteral("KIVO_PROJECT_IMAGE[]")));
        }
    }
}

} // namespace

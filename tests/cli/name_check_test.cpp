// `kivoplc check` and `kivoplc compile` on tags whose names the sketch cannot carry: an error
// line naming each such tag, exit 1, and no compiler run.

#include "cli_runner.h"
#include "core/model/project.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

TEST(NameCheckCli, CheckAndCompileNameEveryClashingTag)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project p = Project::demo();
    for (const char* name : {"delay", "Válvula", "HIGH"}) {
        Variable v;
        v.name = QString::fromUtf8(name);
        v.data_type = QStringLiteral("BOOL");
        v.area = QStringLiteral("M");
        p.variables.push_back(v);
    }
    const QString path = dir.filePath(QStringLiteral("names.kivoplc"));
    p.save(path);
    for (const char* command : {"check", "compile"}) {
        const CliResult r = run_kivoplc({QString::fromLatin1(command), path}, {}, 120000);
        SCOPED_TRACE(command);
        EXPECT_EQ(r.code, 1);
        const QString all = r.out + r.err;
        for (const char* name : {"delay", "Válvula", "HIGH"})
            EXPECT_EQ(all.count(QStringLiteral("Tag «%1»").arg(QString::fromUtf8(name))), 1)
                << all.toStdString();
        EXPECT_FALSE(all.contains(QLatin1String("Tag «Y_LED»")));
        EXPECT_FALSE(all.contains(QLatin1String("Sketch uses"))) << "the compiler ran";
    }
}

} // namespace

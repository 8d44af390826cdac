// Builds from the shell bring the tag table up to date first, as the studio does: a symbol the
// logic uses without a tag still compiles, and the project file itself is left alone.

#include "cli_runner.h"

#include "core/model/project.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kivo::LadderElement;
using kivo::Project;

namespace {

LadderElement element(const QString& kind, const QString& symbol)
{
    LadderElement e;
    e.kind = kind;
    e.symbol = symbol;
    return e;
}

TEST(CliBuildSync, LogicSymbolsWithoutTagsGetTagsBeforeTheBuild)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project p = Project::demo();
    // Two memory symbols that are not in the tag table.
    p.ladder[0].elements.push_back(element(QStringLiteral("CONTACT"), QStringLiteral("Permiso")));
    p.ladder[0].elements.push_back(element(QStringLiteral("SET"), QStringLiteral("Memo_Marcha")));
    const QString file = dir.filePath(QStringLiteral("logic_first.kivoplc"));
    p.save(file);
    const QByteArray stored = read_bytes(file);
    // The same with an absolute address, which needs a review line (and does not compile).
    p.ladder[0].elements.push_back(element(QStringLiteral("CONTACT"), QStringLiteral("%I0.3")));
    const QString with_address = dir.filePath(QStringLiteral("with_address.kivoplc"));
    p.save(with_address);
    const QString added =
        QStringLiteral("[TAG SYNC / BUILD] Agregados automáticamente: Permiso, Memo_Marcha");
    const QString review = QStringLiteral("[TAG SYNC / REVISAR] OB1/Network 1: dirección absoluta "
                                          "%I0.3 no tiene tag simbólico asociado");

    const CliResult compiled = run_kivoplc({QStringLiteral("compile"), file});
    EXPECT_EQ(compiled.code, 0) << compiled.out.toStdString() << compiled.err.toStdString();
    const QStringList lines = compiled.out.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(added)) << compiled.out.toStdString();
    EXPECT_FALSE(compiled.out.contains(QStringLiteral("was not declared")));
    // The build's gate sees the synchronised table: the sync lines come before it.
    EXPECT_LT(compiled.out.indexOf(added), compiled.out.indexOf(QStringLiteral("[I/O MAP]")));

    const QString target = dir.filePath(QStringLiteral("out"));
    const CliResult exported = run_kivoplc({QStringLiteral("export"), with_address, target});
    EXPECT_EQ(exported.code, 0) << exported.err.toStdString();
    const QString ino = target + QStringLiteral("/KIVO_Arduino_PLC/KIVO_Arduino_PLC.ino");
    EXPECT_EQ(exported.out, ino + QLatin1Char('\n')); // standard output stays the path alone
    EXPECT_EQ(exported.err, added + QLatin1Char('\n') + review + QLatin1Char('\n'));
    const QString sketch = QString::fromUtf8(read_bytes(ino));
    EXPECT_TRUE(sketch.contains(QStringLiteral("Memo_Marcha"))) << sketch.toStdString();

    EXPECT_EQ(read_bytes(file), stored); // building never rewrites the project file
}

} // namespace

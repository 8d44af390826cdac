// The studio's panels stay apart: no panel folder includes a header of another panel folder.
// They meet only in app/document/, the shared helpers in app/ itself and the window's layout.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

// The list serves twice: as the folders to walk under `app`, and as the include targets that count
// as another panel. A folder that is not named here is neither scanned nor reported as a target,
// so a new panel folder has to be added by hand.
const QStringList PANEL_FOLDERS = {
    QStringLiteral("adapter"), QStringLiteral("board"),  QStringLiteral("build"),
    QStringLiteral("files"),
    QStringLiteral("hardware"), QStringLiteral("help"),  QStringLiteral("ladder"),
    QStringLiteral("online"),  QStringLiteral("project_tree"), QStringLiteral("st"),
    QStringLiteral("tags"),    QStringLiteral("trend"), QStringLiteral("modbus"),
    QStringLiteral("retain"),
};

// "folder/file.h: app/other/x.h" for every include of another panel's header under `app`.
QStringList cross_includes(const QString& app)
{
    // MultilineOption lets ^ match at each line start, so one pass over the whole text finds every
    // include. The slash after the captured folder is required: "app/studio_bus.h" lies directly
    // in app/ and does not match.
    static const QRegularExpression include(
        QStringLiteral("^\\s*#\\s*include\\s+\"app/([a-z_]+)/[^\"]+\""),
        QRegularExpression::MultilineOption);
    QStringList found;
    for (const QString& folder : PANEL_FOLDERS) {
        QDirIterator it(QDir(app).filePath(folder), {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = include.globalMatch(text); m.hasNext();) {
                const QRegularExpressionMatch hit = m.next();
                const QString target = hit.captured(1);
                // "app/document/x.h" matches the pattern too, but "document" is not in the list
                // and is dropped here, as is a panel's include of its own header.
                if (target != folder && PANEL_FOLDERS.contains(target))
                    found << QDir(app).relativeFilePath(path) + QStringLiteral(": ") +
                                 hit.captured(0).trimmed();
            }
        }
    }
    return found;
}

TEST(PanelStructure, NoPanelIncludesAnotherPanel)
{
    const QString app = QStringLiteral(KIVO_SOURCE_DIR "/app");
    // With a wrong source path the walk would find no files and the empty result would pass, so a
    // known panel folder must exist first.
    ASSERT_TRUE(QDir(app).exists(QStringLiteral("ladder")));
    const QStringList found = cross_includes(app);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

TEST(PanelStructure, ACrossIncludeIsFound)
{
    // The check itself: a panel file that reaches into another panel is reported.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString app = dir.filePath(QStringLiteral("app"));
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/tags")));
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/ladder")));
    QFile own(app + QStringLiteral("/ladder/own.cpp"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    // The three allowed kinds: the panel's own header, a header directly in app/, and one in
    // app/document/.
    own.write("#include \"app/ladder/ladder_canvas.h\"\n#include \"app/studio_bus.h\"\n"
              "#include \"app/document/project_document.h\"\n");
    own.close();
    QFile reach(app + QStringLiteral("/tags/reach.cpp"));
    ASSERT_TRUE(reach.open(QIODevice::WriteOnly));
    // The indent checks that leading blanks are accepted; trimmed() takes them off again in the
    // report.
    reach.write("#include <QString>\n  #include \"app/ladder/ladder_canvas.h\"\n");
    reach.close();
    // Comparing the whole list also proves that ladder/own.cpp adds no entry.
    EXPECT_EQ(cross_includes(app),
              QStringList{QStringLiteral("tags/reach.cpp: #include \"app/ladder/ladder_canvas.h\"")});
}

} // namespace
} // namespace kivo::test

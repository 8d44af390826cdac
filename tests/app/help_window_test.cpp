// F1 opens the manual inside the studio: its contents, a search, its pictures fitted to the
// window; no browser is needed.

#include "app/help/help_window.h"
#include "tests/app/window_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextFragment>
#include <QTreeWidget>

namespace kivo::test {
namespace {

// One long test drives the help window with key and mouse events and reads the results back from
// widgets found by object name. The steps share that one window and run in order: a click in the
// contents moves the text cursor, the search moves it again, and the picture check measures
// against the width left by the first resize. The helpers work on the contents tree, whose items
// carry an integer that tells the window which heading to show; one of them only feeds a failure
// message.
QStringList top_level_texts(const QTreeWidget* tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    return out;
}

// The match is by prefix, ignores case and goes to any depth, so a section can be returned as well
// as a chapter. The first of several matches wins; with none the result is null, which callers
// must check.
QTreeWidgetItem* find_item(QTreeWidget* tree, const QString& text)
{
    const auto found = tree->findItems(text, Qt::MatchStartsWith | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

// The heading comes from the integer in the item's Qt::UserRole data, not from its text. A title
// that is not in the contents leaves the view where it was.
void show_heading_named(HelpWindow* help, const QString& text)
{
    if (QTreeWidgetItem* item = find_item(child_named<QTreeWidget>(help, "helpContents"), text))
        help->show_heading(item->data(0, Qt::UserRole).toInt());
}

TEST_F(WindowTest, F1ShowsTheManualWithContentsSearchAndFittedPictures)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_EQ(script.asked.size(), 0u); // no box: the manual is there
    HelpWindow* help = window->findChild<HelpWindow*>();
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    help->resize(1000, 700);
    // Lets the event loop handle the resize before item positions and the view's width are read.
    QTest::qWait(50);

    // The contents are the manual's headings, sections under chapters.
    EXPECT_GE(child_named<QTreeWidget>(help, "helpContents")->topLevelItemCount(), 1);
    QTreeWidgetItem* chapter = find_item(child_named<QTreeWidget>(help, "helpContents"), QStringLiteral("5. Edición Ladder"));
    ASSERT_NE(chapter, nullptr) << top_level_texts(child_named<QTreeWidget>(help, "helpContents")).join('\n').toStdString();
    ASSERT_GT(chapter->childCount(), 0);
    QTreeWidgetItem* section = chapter->child(0);
    // visualItemRect answers in viewport coordinates and is empty for an item under a collapsed
    // parent. Scrolling to the section first opens its chapter and brings it into view, so the
    // click below lands on it.
    child_named<QTreeWidget>(help, "helpContents")->scrollToItem(section);
    QTest::mouseClick(child_named<QTreeWidget>(help, "helpContents")->viewport(), Qt::LeftButton, {},
                      child_named<QTreeWidget>(help, "helpContents")->visualItemRect(section).center());
    EXPECT_TRUE(child_named<QTextBrowser>(help, "helpBrowser")->textCursor().block().text().startsWith(section->text(0)));
    EXPECT_GT(child_named<QTextBrowser>(help, "helpBrowser")->verticalScrollBar()->value(), 0);

    // Search: Enter finds the next place, and says when there is none.
    QTest::mouseClick(child_named<QLineEdit>(help, "helpSearch"), Qt::LeftButton);
    QTest::keyClicks(child_named<QLineEdit>(help, "helpSearch"), QStringLiteral("Referencias cruzadas"));
    QTest::keyClick(child_named<QLineEdit>(help, "helpSearch"), Qt::Key_Return);
    EXPECT_EQ(child_named<QTextBrowser>(help, "helpBrowser")->textCursor().selectedText(), QStringLiteral("Referencias cruzadas"));
    // The position after the first hit is kept because the second hit selects the same text; only
    // the position can tell them apart. The phrase must therefore occur more than once in the
    // manual.
    const int first = child_named<QTextBrowser>(help, "helpBrowser")->textCursor().position();
    QTest::keyClick(child_named<QLineEdit>(help, "helpSearch"), Qt::Key_Return);
    EXPECT_NE(child_named<QTextBrowser>(help, "helpBrowser")->textCursor().position(), first);
    // keyClicks adds to what the field already holds, so the old phrase has to go first.
    child_named<QLineEdit>(help, "helpSearch")->clear();
    QTest::keyClicks(child_named<QLineEdit>(help, "helpSearch"), QStringLiteral("xyzzy-no-existe"));
    QTest::keyClick(child_named<QLineEdit>(help, "helpSearch"), Qt::Key_Return);
    EXPECT_EQ(child_named<QLabel>(help, "helpSearchState")->text(), QStringLiteral("Sin resultados"));

    // Every picture loads and none is wider than the view.
    int pictures = 0;
    const int view = child_named<QTextBrowser>(help, "helpBrowser")->viewport()->width();
    for (QTextBlock b = child_named<QTextBrowser>(help, "helpBrowser")->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                const QTextImageFormat image = it.fragment().charFormat().toImageFormat();
                const QVariant loaded = child_named<QTextBrowser>(help, "helpBrowser")->document()->resource(
                    QTextDocument::ImageResource, QUrl(image.name()));
                EXPECT_TRUE(loaded.isValid()) << image.name().toStdString();
                // A width of 0 means the format sets none, so there is nothing to compare with the
                // view.
                if (image.width() > 0) {
                    EXPECT_LE(image.width(), view) << image.name().toStdString();
                }
                ++pictures;
            }
    // Without this count, a manual with no pictures would pass the loop above unchecked.
    EXPECT_GT(pictures, 10);

    // The manual's picture of this window, when asked for (scripts/capture_screenshots.sh).
    if (const QString shots = qEnvironmentVariable("KIVO_SCREENSHOT_DIR"); !shots.isEmpty()) {
        help->resize(1280, 800);
        show_heading_named(help, QStringLiteral("3. La ventana principal"));
        QTest::qWait(100);
        EXPECT_TRUE(help->grab().save(shots + QStringLiteral("/ayuda_integrada.png")));
    }

    // F1 again brings the same window forward.
    window->activateWindow();
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_EQ(window->findChild<HelpWindow*>(), help);
}

} // namespace
} // namespace kivo::test

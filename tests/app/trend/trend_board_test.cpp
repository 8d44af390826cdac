// The "Tendencia" pens on a virtual Uno: with a board that samples itself, the pens added from
// the tag table become the link's subscription and are recorded on the board's clock; the
// refresh's values stay off the pens meanwhile.

#include "../child_named.h"
#include "../window_fixture.h"

#include "app/trend/trend_widget.h"
#include "bench/uno_bench_projects.h"
#include "core/codegen/arduino_code_generator.h"
#include "core/toolchain/arduino_cli.h"
#include "core/trend/trend_recorder.h"
#include "tests/support/virtual_board.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QTableView>
#include <QTimer>

namespace kivo::test {
namespace {

// Runs a generated sketch on a simulated Uno and follows a tag from the table's context menu to
// the samples its pen records. The fixture builds a project whose only rung keeps adding one to a
// DINT, and the test exports, compiles and uploads it before the link connects to the board's
// serial port. Pens are added only once the link reports that a subscription is available. From
// then on the checks read the recorder, where each sample carries its value, its time and the
// clock that time belongs to.
class TrendBoardTest : public WindowTest
{
protected:
    void SetUp() override
    {
        // The skip comes before WindowTest::SetUp, so a machine without the simulator never builds
        // the window.
        if (VirtualBoardProcess::program().isEmpty())
            GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
        WindowTest::SetUp();
        Project& p = window->document().project();
        p.scan_ms = 10;
        p.variables.clear();
        Variable counter;
        counter.name = QStringLiteral("Contador");
        counter.data_type = QStringLiteral("DINT");
        counter.area = QStringLiteral("M");
        Variable wave;
        wave.name = QStringLiteral("Onda");
        wave.data_type = QStringLiteral("BOOL");
        wave.area = QStringLiteral("M");
        p.variables = {counter, wave};
        // The rung writes the counter back into itself, so a later scan gives a larger value and
        // the test can check growth without knowing the start value.
        p.ladder.at(0).elements = {bench::el("ADD", QStringLiteral("Contador"),
                                             QStringLiteral("Contador"), false,
                                             QStringLiteral("1"))};
        window->files().reload();
        window->resize(1280, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after SetUp has skipped, and the window may then not
        // exist.
        if (window) {
            window->session().end();
            window->document().set_modified(false);
        }
    }

    // The project compiled and uploaded with the arduino-cli stand-in; empty when it went well.
    QString upload(const QString& port)
    {
        const QString ino =
            ArduinoCodeGenerator(window->document().project()).export_sketch(path("sketch"));
        // export_sketch gives the path of the sketch file, while the compile and upload calls take
        // the folder that holds it.
        const QString sketch = QFileInfo(ino).absolutePath();
        const ArduinoCLI cli(QStringLiteral(KIVO_BINARY_DIR));
        const ToolResult built = cli.compile_sketch(sketch, QStringLiteral("arduino:avr:uno"));
        if (built.code != 0)
            return QStringLiteral("compile: ") + built.text;
        const ToolResult up = cli.upload_sketch(sketch, QStringLiteral("arduino:avr:uno"), port);
        return up.code == 0 ? QString() : QStringLiteral("upload: ") + up.text;
    }

    bool add_pen_from_tag_table(int row)
    {
        window->show_page(TAB_TAGS);
        QTableView* table = test::child_named<QTableView>(tags_page_of(*window), "tagsTable");
        const QPoint at = table->visualRect(table->model()->index(row, 0)).center();
        bool chosen = false;
        // Queued before the event is sent, because the menu runs its own event loop inside
        // sendEvent. The lambda fires in that loop, while the popup is active, and sets chosen
        // before sendEvent returns.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* a : menu->actions())
                if (a->text() == QStringLiteral("Añadir a tendencia")) {
                    menu->setActiveAction(a);
                    QTest::keyClick(menu, Qt::Key_Return);
                    chosen = true;
                    return;
                }
            // Without this a menu lacking the entry would stay open and sendEvent would not
            // return.
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
        QApplication::sendEvent(table->viewport(), &event);
        return chosen;
    }

    TrendWidget& trend() { return *window->findChild<TrendWidget*>(); }

    // A member and not a local of the test, so the board is still there when TearDown ends the
    // session.
    VirtualBoardProcess board;
};

TEST_F(TrendBoardTest, PensFromTheTagTableAreSampledOnTheBoardsClock)
{
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    const QString up = upload(board.port());
    ASSERT_TRUE(up.isEmpty()) << up.toStdString();
    OnlineLink& link = window->session().link();
    ASSERT_EQ(link.connect_serial(board.port(), 115200), ConnectError::None);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.subscription_available(); }, 15000));

    ASSERT_TRUE(add_pen_from_tag_table(0));
    ASSERT_TRUE(add_pen_from_tag_table(1));
    ASSERT_EQ(trend().recorder().pen_count(), 2);
    // Confirmation alone is not enough: it could still belong to the subscription made for the
    // first pen, so the list must hold both tags, in pen order.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return link.subscription_confirmed() &&
                   link.subscribed_tags() == QStringList({"Contador", "Onda"});
        },
        5000));
    // A reference, so size() grows while qWaitFor processes events.
    const TrendRing& counter = trend().recorder().samples(0);
    const int from = counter.size(); // samples before the subscription came on
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.size() >= from + 40; }, 10000))
        << counter.size();
    EXPECT_EQ(trend().recorder().clock(), TrendClock::Board);
    int board_samples = 0;
    for (int i = from + 1; i < counter.size(); ++i) {
        const TrendSample& a = counter.at(i - 1);
        const TrendSample& b = counter.at(i);
        // Times from different clocks cannot be subtracted, so a pair counts only when both
        // samples are the board's.
        if (a.clock != TrendClock::Board || b.clock != TrendClock::Board)
            continue;
        ++board_samples;
        // Every scan adds one: 50 ms hold five scans of 10 ms.
        EXPECT_GT(b.value, a.value) << "at " << b.t_ms;
        // The tolerance is one scan: steps from 40 to 60 ms pass.
        EXPECT_LE(std::abs(b.t_ms - a.t_ms - 50), 10) << "at " << b.t_ms;
    }
    // Forty new samples give at least 39 neighbouring pairs, which leaves room for four that touch
    // another clock.
    EXPECT_GE(board_samples, 35);
    // Once the board's samples came, the refresh's values (another clock) stay off the pens.
    int first_board = -1;
    for (int i = from; i < counter.size() && first_board < 0; ++i)
        if (counter.at(i).clock == TrendClock::Board)
            first_board = i;
    ASSERT_GE(first_board, 0);
    for (int i = first_board; i < counter.size(); ++i)
        EXPECT_EQ(counter.at(i).clock, TrendClock::Board) << "sample " << i;

    // The last pen removed ends the subscription; the pen left is subscribed alone.
    trend().remove_pen(1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return link.subscription_confirmed() &&
                   link.subscribed_tags() == QStringList({"Contador"});
        },
        5000));
    trend().remove_pen(0);
    // No wait here: the subscription must be gone as soon as remove_pen returns.
    EXPECT_FALSE(link.subscribed());
}

} // namespace
} // namespace kivo::test

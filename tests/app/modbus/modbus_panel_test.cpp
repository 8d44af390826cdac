/*
 * Runs the Modbus settings command in the main window and checks what it leaves in the document:
 * the settings, an address for each variable and the map in the generated code. It then adds a
 * tag, which must take the next free address, and finally cancels the dialog, which must change
 * nothing. The dialog is modal, so what is to be done in it is queued on a timer before the
 * command is triggered.
 */
#include "tests/app/child_named.h"
#include "tests/app/window_fixture.h"

#include "app/studio_layout.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>

namespace kivo::test {
namespace {

using ModbusPanelTest = WindowTest;

// Runs `act` on the dialog the next modal exec() opens, then presses its OK button.
void on_next_dialog(const std::function<void(QDialog&)>& act)
{
    // `act` is captured by value because this function returns at once, long before the dialog's
    // event loop fires the timer.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act(*dialog);
        auto* box = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
        QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
}

TEST_F(ModbusPanelTest, EnablingStoresTheMapAndNewTagsGetTheNextFreeAddress)
{
    Project p = Project::demo();
    p.fqbn = QStringLiteral("arduino:avr:mega");
    window->document().project() = p;
    window->files().reload();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->document().set_modified(false);

    on_next_dialog([](QDialog& d) {
        QTest::mouseClick(child_named<QCheckBox>(&d, "modbusEnabled"), Qt::LeftButton, {},
                          QPoint(8, 8));
        auto* port = child_named<QComboBox>(&d, "modbusPort");
        port->setCurrentIndex(port->findData(QStringLiteral("Serial1")));
    });
    action_of(*window, QStringLiteral("modbus.settings"))->trigger();

    Project& doc = window->document().project();
    EXPECT_TRUE(doc.modbus.enabled);
    EXPECT_EQ(doc.modbus.port, QStringLiteral("Serial1"));
    EXPECT_TRUE(window->document().is_modified());
    QHash<QString, int> before;
    for (const Variable& v : doc.variables) {
        EXPECT_GE(v.modbus_address, 0) << v.name.toStdString();
        before.insert(v.name, v.modbus_address);
    }
    EXPECT_TRUE(generated_of(*window).text().contains(QStringLiteral("KIVO_MODBUS_MAP")));

    // A tag added in the table takes the next free coil and keeps it; nobody else moves.
    window->show_page(TAB_TAGS);
    TagsWidget* tags = tags_page_of(*window);
    QTest::mouseClick(child_named<QPushButton>(tags, "tagsAddMemory"), Qt::LeftButton);
    // `doc` refers to the live project and `p` is the copy from before the dialog, so one more
    // variable than in `p` means the new row has arrived. The wait also covers its address, which
    // is negative until one is assigned.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return doc.variables.size() == p.variables.size() + 1 &&
                     doc.variables.back().modbus_address >= 0; },
        2000));
    // Coils are counted from 0 over the BOOL variables outside area I. With three of them, 0 to 2
    // are taken and the new tag gets 3.
    int coils = 0;
    for (const Variable& v : p.variables)
        coils += (v.data_type == QLatin1String("BOOL") && v.area != QLatin1String("I")) ? 1 : 0;
    EXPECT_EQ(doc.variables.back().modbus_address, coils);
    for (const Variable& v : doc.variables) {
        if (before.contains(v.name)) {
            EXPECT_EQ(v.modbus_address, before.value(v.name)) << v.name.toStdString();
        }
    }

    // Cancelled: nothing changes.
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->reject();
    });
    // A real copy, whereas `doc` follows the document.
    const Project kept = doc;
    action_of(*window, QStringLiteral("modbus.settings"))->trigger();
    EXPECT_EQ(doc, kept);
}

} // namespace
} // namespace kivo::test

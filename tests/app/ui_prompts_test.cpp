#include "app/ui_prompts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace kivo::test {
namespace {

// The real boxes: texts from files are shown as written, and No is the default answer.
TEST(StandardPrompts, BoxesShowPlainTextAndDefaultToNo)
{
    const UiPrompts prompts = UiPrompts::standard();
    bool inspected = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), QStringLiteral("Eliminar <b>FC_1</b>?"));
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        inspected = true;
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(prompts.question(nullptr, QStringLiteral("Eliminar subrutina"),
                                 QStringLiteral("Eliminar <b>FC_1</b>?")));
    EXPECT_TRUE(inspected);

    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->reject(); // Escape
    });
    EXPECT_FALSE(prompts.question(nullptr, QStringLiteral("Salir"), QStringLiteral("¿Salir?")));
}

} // namespace
} // namespace kivo::test

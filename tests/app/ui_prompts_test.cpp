#include "app/studio_app.h"
#include "app/ui_prompts.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTranslator>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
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

// The unsaved-changes box offers its three answers by their Spanish names, whatever Qt's
// translations say; each button gives its answer and Escape means Cancel.
TEST(StandardPrompts, UnsavedChangesBoxAnswersByItsThreeButtons)
{
    const UiPrompts prompts = UiPrompts::standard();
    struct Case
    {
        const char* press; // a button's text, or nullptr for Escape
        UnsavedChoice expected;
    };
    const Case cases[] = {{"Guardar", UnsavedChoice::Save},
                          {"Descartar", UnsavedChoice::Discard},
                          {"Cancelar", UnsavedChoice::Cancel},
                          {nullptr, UnsavedChoice::Cancel}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press ? c.press : "Escape");
        QStringList texts;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            QPushButton* target = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                texts << b->text();
                if (c.press && b->text() == QLatin1String(c.press))
                    target = qobject_cast<QPushButton*>(b);
            }
            EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Guardar"));
            if (c.press) {
                ASSERT_NE(target, nullptr);
                target->click();
            } else {
                QTest::keyClick(box, Qt::Key_Escape);
            }
        });
        EXPECT_EQ(prompts.unsaved_changes(nullptr, QStringLiteral("Nuevo"),
                                          QStringLiteral("Hay cambios sin guardar.")),
                  c.expected);
        texts.sort();
        EXPECT_EQ(texts, (QStringList{QStringLiteral("Cancelar"), QStringLiteral("Descartar"),
                                      QStringLiteral("Guardar")}));
    }
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

// Qt's own dialogs speak Spanish when Qt's translations are installed, and the studio runs
// on without them.
TEST(QtTranslations, SpanishWhenInstalledAndNothingWhenMissing)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    QTemporaryDir empty;
    const auto before = app->findChildren<QTranslator*>();
    EXPECT_FALSE(install_qt_translations(*app, empty.path()));
    EXPECT_EQ(app->findChildren<QTranslator*>(), before);

    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                           QStringLiteral("/qtbase_es.qm")))
        GTEST_SKIP() << "qt6-translations-l10n is not installed";
    ASSERT_TRUE(install_qt_translations(*app));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
    // Later tests in this process see Qt's own texts again.
    for (QTranslator* t : app->findChildren<QTranslator*>())
        if (!before.contains(t)) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

} // namespace
} // namespace kivo::test

#pragma once

// A main window whose questions and dialogs answer from a script and record what they were
// asked, so that no test blocks on a modal box.

#include "app/board/board_panel.h"
#include "app/board/virtual_board_widget.h"
#include "app/build/build_jobs.h"
#include "app/build/code_panels.h"
#include "app/hardware/device_strip.h"
#include "app/hardware/hardware_widget.h"
#include "app/ladder/instruction_palette.h"
#include "app/ladder/ladder_canvas.h"
#include "app/ladder/ladder_panel.h"
#include "app/files/file_commands.h"
#include "app/main_window.h"
#include "app/online/kivo_monitor_widget.h"
#include "app/online/online_watch_widget.h"
#include "app/project_tree/project_tree_panel.h"
#include "app/studio_bus.h"
#include "app/st/st_widget.h"
#include "app/tags/tags_panel.h"
#include "app/tags/tags_widget.h"
#include "tests/app/child_named.h"

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QPushButton>

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>

namespace kivo::test {

// The window's panels and their parts, found as a user finds them: by what they are.
inline LadderCanvas& ladder_of(MainWindow& window)
{
    auto* canvas = window.findChild<LadderCanvas*>(QStringLiteral("ladder_canvas"));
    EXPECT_NE(canvas, nullptr);
    return *canvas;
}
// The window's one part of a type (a panel, a page); a test fails when it is missing.
template <typename T> T* part_of(const MainWindow& window)
{
    auto* part = window.findChild<T*>();
    EXPECT_NE(part, nullptr);
    return part;
}
inline LadderPanel& ladder_panel_of(MainWindow& window)
{
    return *part_of<LadderPanel>(window);
}
inline InstructionPalette& palette_of(MainWindow& window)
{
    return *part_of<InstructionPalette>(window);
}
inline ProjectTreePanel& tree_panel_of(MainWindow& window)
{
    return *part_of<ProjectTreePanel>(window);
}
inline QTreeWidget* tree_of(MainWindow& window)
{
    auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("projectTree"));
    EXPECT_NE(tree, nullptr);
    return tree;
}
inline STWidget* st_of(MainWindow& window)
{
    return part_of<STWidget>(window);
}
// An editor of the "Arduino / C++" page: "libraryHeaders", "cppGlobals", "cppSetup", "cppLoop".
inline QPlainTextEdit* editor_of(MainWindow& window, const char* name)
{
    auto* edit = window.findChild<QPlainTextEdit*>(QString::fromLatin1(name));
    EXPECT_NE(edit, nullptr) << name;
    return edit;
}
inline GeneratedCodePanel& generated_of(MainWindow& window)
{
    return *part_of<GeneratedCodePanel>(window);
}
// The console under the pages.
inline QPlainTextEdit* output_of(const MainWindow& window)
{
    return part_of<BuildOutput>(window);
}
inline DeviceStrip& strip_of(MainWindow& window)
{
    return *part_of<DeviceStrip>(window);
}
// The device strip's CPU and PORT lists.
inline QComboBox* strip_board_of(MainWindow& window)
{
    return strip_of(window).findChild<QComboBox*>(QStringLiteral("stripBoard"));
}
inline QComboBox* strip_port_of(MainWindow& window)
{
    return strip_of(window).findChild<QComboBox*>(QStringLiteral("stripPort"));
}
inline QPushButton* online_button_of(MainWindow& window)
{
    return strip_of(window).findChild<QPushButton*>(QStringLiteral("primary"));
}
inline QLabel* online_badge_of(MainWindow& window)
{
    return strip_of(window).findChild<QLabel*>(QStringLiteral("onlineBadge"));
}
// The "Hardware / E-S" page.
inline HardwareWidget* hardware_page_of(MainWindow& window)
{
    return part_of<HardwareWidget>(window);
}
inline TagsPanel& tags_panel_of(MainWindow& window)
{
    return *part_of<TagsPanel>(window);
}
inline TagsWidget* tags_page_of(MainWindow& window)
{
    return tags_panel_of(window).page();
}
// The "KIVO HMI Online" page.
inline KivoMonitorWidget* monitor_of(MainWindow& window)
{
    return part_of<KivoMonitorWidget>(window);
}
inline BoardPanel& board_panel_of(MainWindow& window)
{
    return *part_of<BoardPanel>(window);
}
inline OnlineWatchWidget* online_watch_of(MainWindow& window)
{
    return part_of<OnlineWatchWidget>(window);
}
inline BuildJobs& jobs_of(MainWindow& window)
{
    return *part_of<BuildJobs>(window);
}
// The window's pages (its tab widget).
inline QTabWidget* pages_of(const MainWindow& window)
{
    auto* pages = window.findChild<QTabWidget*>(QStringLiteral("pages"));
    EXPECT_NE(pages, nullptr);
    return pages;
}
// A label of the status bar: "cursorStatus" (the Ladder cursor) or "statusMessage".
inline QLabel* status_label_of(const MainWindow& window, const char* name)
{
    auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
    EXPECT_NE(label, nullptr) << name;
    return label;
}
// A dock beside the Ladder: "dockPlacaVirtual" or "dockTablaOnline".
inline QDockWidget* dock_of(const MainWindow& window, const char* name)
{
    auto* dock = window.findChild<QDockWidget*>(QString::fromLatin1(name));
    EXPECT_NE(dock, nullptr) << name;
    return dock;
}
// A button by its object name ("addRungButton", ...).
inline QPushButton* button_of(MainWindow& window, const char* name)
{
    auto* button = window.findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_NE(button, nullptr) << name;
    return button;
}
// The menu entry and toolbar button of a Ladder operation ("undo", "add_rung", ...).
inline QList<QAction*> ladder_actions_of(MainWindow& window, const char* op)
{
    QList<QAction*> found;
    for (const char* form : {"ladder.%1", "ladder.bar.%1"})
        if (auto* a = window.findChild<QAction*>(QString::fromLatin1(form).arg(QLatin1String(op))))
            found << a;
    return found;
}
// The window's action under a panel's id ("ladder.undo", "ladder.bar.copy_selected", ...).
inline QAction* action_of(MainWindow& window, const QString& id)
{
    auto* action = window.findChild<QAction*>(id);
    EXPECT_NE(action, nullptr) << id.toStdString();
    return action;
}

struct Asked
{
    QString kind; // "question", "unsaved", "information", "warning", "critical", "text", "open",
                  // "save", "folder"
    QString title;
    QString text;
};

class ScriptedPrompts
{
public:
    std::deque<bool> answers; // question boxes; No when empty
    // "Guardar / Descartar / Cancelar" boxes; when empty, the next of `answers` stands in
    // (Yes: Discard, No: Cancel), and Cancel when both are empty.
    std::deque<UnsavedChoice> choices;
    std::deque<std::optional<QString>> texts; // text inputs; cancelled when empty
    std::deque<QString> files;                // file dialogs; cancelled when empty
    std::vector<Asked> asked;

    UiPrompts make()
    {
        UiPrompts p;
        p.question = [this](QWidget*, const QString& t, const QString& x) {
            asked.push_back({QStringLiteral("question"), t, x});
            if (answers.empty())
                return false;
            const bool a = answers.front();
            answers.pop_front();
            return a;
        };
        p.unsaved_changes = [this](QWidget*, const QString& t, const QString& x) {
            asked.push_back({QStringLiteral("unsaved"), t, x});
            if (!choices.empty()) {
                const UnsavedChoice c = choices.front();
                choices.pop_front();
                return c;
            }
            if (!answers.empty()) {
                const bool a = answers.front();
                answers.pop_front();
                return a ? UnsavedChoice::Discard : UnsavedChoice::Cancel;
            }
            return UnsavedChoice::Cancel;
        };
        auto notice = [this](const QString& kind) {
            return [this, kind](QWidget*, const QString& t, const QString& x) {
                asked.push_back({kind, t, x});
            };
        };
        p.information = notice(QStringLiteral("information"));
        p.warning = notice(QStringLiteral("warning"));
        p.critical = notice(QStringLiteral("critical"));
        p.get_text = [this](QWidget*, const QString& t, const QString& l,
                            const QString& x) -> std::optional<QString> {
            asked.push_back({QStringLiteral("text"), t, l + QStringLiteral("|") + x});
            if (texts.empty())
                return std::nullopt;
            const bool given = texts.front().has_value();
            const QString v = given ? *texts.front() : QString();
            texts.pop_front();
            if (!given)
                return std::nullopt;
            return v;
        };
        auto file = [this](const QString& kind) {
            return [this, kind](QWidget*, const QString& t, const QString& start,
                                const QString& filters) {
                asked.push_back({kind, t, start + QStringLiteral("|") + filters});
                if (files.empty())
                    return QString();
                const QString f = files.front();
                files.pop_front();
                return f;
            };
        };
        p.open_file = file(QStringLiteral("open"));
        p.save_file = file(QStringLiteral("save"));
        p.choose_folder = [this](QWidget*, const QString& t) {
            asked.push_back({QStringLiteral("folder"), t, QString()});
            if (files.empty())
                return QString();
            const QString f = files.front();
            files.pop_front();
            return f;
        };
        return p;
    }

    int count(const QString& kind, const QString& title = QString()) const
    {
        int n = 0;
        for (const Asked& a : asked)
            if (a.kind == kind && (title.isEmpty() || a.title == title))
                ++n;
        return n;
    }
};

// Runs a test in its own folder with `bin/` there first on PATH, so the arduino-cli a test puts
// there (the stand-in, or a script) is the only one found; restores PATH and the working folder
// when it goes. The system folders stay after `bin/` unless asked otherwise: the stand-in needs
// their tools (avr-gcc, avrdude).
class ToolFolder
{
public:
    enum class System { Kept, Hidden };

    explicit ToolFolder(const QTemporaryDir& dir, System system = System::Kept)
        : bin_(dir.filePath(QStringLiteral("bin"))), old_path_(qgetenv("PATH")),
          old_folder_(QDir::currentPath())
    {
        QDir().mkpath(bin_);
        qputenv("PATH", (system == System::Kept ? bin_ + QStringLiteral(":/usr/bin:/bin") : bin_)
                            .toLocal8Bit());
        QDir::setCurrent(dir.path());
    }
    ~ToolFolder()
    {
        QDir::setCurrent(old_folder_);
        qputenv("PATH", old_path_);
    }
    ToolFolder(const ToolFolder&) = delete;
    ToolFolder& operator=(const ToolFolder&) = delete;

    QString tool_path() const { return bin_ + QStringLiteral("/arduino-cli"); }
    bool install_stand_in() const
    {
        return QFile::link(QStringLiteral(KIVO_ARDUINO_CLI_PATH), tool_path());
    }

private:
    QString bin_;
    QByteArray old_path_;
    QString old_folder_;
};

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<MainWindow>(QStringLiteral(KIVO_SOURCE_DIR));
        window->prompts = script.make();
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Shows the window and lets its start-up hardware refresh run, which marks the project as
    // changed; tests that check what marks it start from an unchanged project after that.
    void show_and_settle()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return output_of(*window)->toPlainText().contains(QStringLiteral("Hardware: "));
            },
            10000));
        wait_for_board_detection();
        window->document().set_modified(false);
    }

    // Board detection answers after the refresh returns; nothing of it may land later.
    void wait_for_board_detection()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window->board_detection_running(); }, 30000));
    }
    void refresh_and_wait()
    {
        window->refresh_hardware();
        wait_for_board_detection();
    }

    QStringList console_lines() const
    {
        return output_of(*window)->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;
    ScriptedPrompts script;
    std::unique_ptr<MainWindow> window;
};

} // namespace kivo::test

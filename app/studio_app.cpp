#include "app/studio_app.h"

#include "app/files/file_commands.h"
#include "app/main_window.h"
#include "app/studio_icons.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QScreen>
#include <QSplashScreen>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <functional>
#include <memory>

namespace kivo {

const char* const APP_STYLE = R"(
QMainWindow, QWidget { background: #eef1f4; color: #17212b; font-family: 'Segoe UI'; font-size: 9.5pt; }
QMenuBar { background: #f7f8fa; border-bottom: 1px solid #c5ccd2; padding: 2px; }
QMenuBar::item { padding: 5px 9px; background: transparent; }
QMenuBar::item:selected { background: #dfeaf1; }
QMenu { background: white; border: 1px solid #aeb8c0; padding: 4px; }
QMenu::item { padding: 6px 28px 6px 24px; }
QMenu::item:selected { background: #d9edf8; }
QMenu::item:disabled { color: #9aa4ac; }
QToolBar { background: #f7f8fa; border: none; border-bottom: 1px solid #b9c1c8; spacing: 3px; padding: 3px 6px; }
QToolButton { background: transparent; border: 1px solid transparent; padding: 6px 9px; border-radius: 2px; }
QToolButton:hover { background: #e2edf5; border-color: #9bb7ca; }
QTreeWidget, QTableView, QPlainTextEdit, QTextEdit, QListWidget { background: #ffffff; border: 1px solid #bac3cb; selection-background-color: #cbe8f8; selection-color: #10202c; }
QTreeWidget::item { min-height: 24px; }
QTreeWidget::item:selected { background: #d3ebf7; color: #10202c; }
QTabWidget::pane { border: 1px solid #aeb9c2; background: white; }
QTabBar::tab { background: #dde3e8; border: 1px solid #b7c0c8; padding: 7px 14px; margin-right: 1px; min-width: 86px; }
QTabBar::tab:selected { background: white; border-bottom-color: white; font-weight: 600; }
QPushButton { background: #ffffff; border: 1px solid #9faab3; border-radius: 2px; padding: 6px 10px; min-height: 20px; }
QPushButton:hover { background: #e8f2f8; border-color: #538aae; }
QPushButton#primary { background: #0a6f9c; color: white; border-color: #075b80; font-weight: 600; }
QPushButton#primary:hover { background: #0b7dab; }
QPushButton#danger { background: #9f2d2d; color: white; border-color: #7c2020; }
QPushButton:disabled { color: #8c979f; border-color: #c3cad0; }
QComboBox, QSpinBox, QLineEdit { background: white; border: 1px solid #9faab3; min-height: 25px; padding: 2px 6px; }
QHeaderView::section { background: #dfe5ea; border: none; border-right: 1px solid #c0c8ce; border-bottom: 1px solid #b8c0c7; padding: 5px; font-weight: 600; }
QStatusBar { background: #075d87; color: white; }
QLabel#section { color: #43535e; font-size: 9pt; font-weight: 700; padding: 5px 3px; }
QLabel#deviceTitle { font-weight: 700; color: #2c3b45; }
QFrame#panel { background: white; border: 1px solid #bac3cb; }
QFrame#topDevice { background: #e5e9ed; border-bottom: 1px solid #adb8c0; }
QFrame#helpCard { background: #f2f6f8; border: 1px solid #bdcbd4; border-radius: 3px; }
QSplitter::handle { background: #c9d1d7; width: 2px; }
QToolTip { background: #fffbe8; color: #26333b; border: 1px solid #9ca8b0; padding: 4px; }
QGroupBox { background: #fff; border: 1px solid #bac3cb; margin-top: 10px; padding-top: 9px; font-weight: 600; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }
QTabBar QToolButton { background: #dde3e8; border: 1px solid #b7c0c8; padding: 0px; }
)";

QString find_startup_project(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.toLower().endsWith(FileCommands::PROJECT_EXTENSION))
            continue;
        const QFileInfo info(argument);
        if (info.exists() && info.isFile())
            return argument;
    }
    return QString();
}

void place_on_screen(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    if (window.width() <= area.width() && window.height() <= area.height()) {
        window.move(area.center() - window.rect().center());
        return;
    }
    // A window larger than the screen would put its title bar or its edges out of reach.
    window.setMinimumSize(window.minimumSize().boundedTo(area.size()));
    window.resize(window.size().boundedTo(area.size()));
    window.move(area.topLeft());
    window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void apply_studio_style(QApplication& app)
{
    // The style names Windows fonts; elsewhere prefer close relatives over the wide default.
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("Noto Sans"), QStringLiteral("Open Sans"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("Consolas"), {QStringLiteral("DejaVu Sans Mono"),
                                                            QStringLiteral("Noto Sans Mono"),
                                                            QStringLiteral("Liberation Mono")});
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setStyleSheet(QString::fromUtf8(APP_STYLE));
}

bool install_qt_translations(QApplication& app, const QString& folder)
{
    const QString from =
        folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                          from)) {
        delete translator;
        return false;
    }
    QApplication::installTranslator(translator);
    return true;
}

int run(int& argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(MainWindow::APP_NAME);
    QApplication::setDesktopFileName(QStringLiteral("kivo-plc-studio"));
    const QDir root(MainWindow::install_root());
    const QString icon_path =
        root.filePath(QStringLiteral("resources/KIVO_PLC_Arduino_Studio.ico"));
    if (QFileInfo::exists(icon_path))
        QApplication::setWindowIcon(studio_icon(icon_path));
    apply_studio_style(app);
    install_qt_translations(app); // the interface is Spanish; so are Qt's own dialogs

    QSplashScreen* splash = nullptr;
    const QPixmap splash_image(
        root.filePath(QStringLiteral("resources/branding/splash_welcome.png")));
    if (!splash_image.isNull()) {
        splash = new QSplashScreen(
            splash_image.scaled(1000, 563, Qt::KeepAspectRatio, Qt::SmoothTransformation),
            Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        splash->show();
        splash->showMessage(QStringLiteral("KIVO PLC Arduino Studio %1   ·   Iniciando entorno de "
                                           "ingeniería...")
                                .arg(MainWindow::VERSION),
                            Qt::AlignHCenter | Qt::AlignBottom, Qt::white);
        QApplication::processEvents();
    }

    MainWindow window(root.absolutePath());
    window.watch_ports(); // boards plugged in or unplugged, virtual boards started or stopped
    window.remember_layout = true;
    window.restore_layout();
    const QString startup = find_startup_project(QApplication::arguments());

    // For the manual's pictures: "--screenshot FILE [--tab INDEX] [--delay MS]" saves the
    // window once it is shown (and the start-up project loaded) and quits; a longer delay
    // leaves time to drive the window first (going ONLINE, forcing a tag).
    const QStringList args = QApplication::arguments();
    const qsizetype shot_at = args.indexOf(QStringLiteral("--screenshot"));
    const bool taking_shot = shot_at > 0 && shot_at + 1 < args.size();
    if (taking_shot) {
        const QString shot = args[shot_at + 1];
        const qsizetype tab_at = args.indexOf(QStringLiteral("--tab"));
        const int tab = tab_at > 0 && tab_at + 1 < args.size() ? args[tab_at + 1].toInt() : -1;
        const qsizetype delay_at = args.indexOf(QStringLiteral("--delay"));
        const int delay =
            delay_at > 0 && delay_at + 1 < args.size() ? args[delay_at + 1].toInt() : 1500;
        // A compile or upload started meanwhile (a key sent to the window) is waited for, so
        // that the picture shows its result.
        auto take = std::make_shared<std::function<void()>>();
        *take = [&window, shot, tab, take] {
            if (window.busy()) {
                QTimer::singleShot(200, &window, *take);
                return;
            }
            if (tab >= 0)
                window.show_page(tab);
            QTimer::singleShot(300, &window, [&window, shot, take] {
                if (window.busy()) { // started in the last moment: wait for it too
                    QTimer::singleShot(200, &window, *take);
                    return;
                }
                window.grab().save(shot);
                window.document().set_modified(false); // a picture never asks about saving
                *take = {};                            // ends the self-reference
                QApplication::quit();
            });
        };
        QTimer::singleShot(std::max(delay, 0), &window, *take);
    }

    // Pictures for the manual keep the window's own size whatever the screen, unless
    // "--size WIDTHxHEIGHT" asks for another one (to see the window as a small screen shows it).
    const qsizetype size_at = args.indexOf(QStringLiteral("--size"));
    const QStringList wanted = size_at > 0 && size_at + 1 < args.size()
                                   ? args[size_at + 1].split(QLatin1Char('x'))
                                   : QStringList();
    if (taking_shot && wanted.size() == 2 && wanted[0].toInt() > 0 && wanted[1].toInt() > 0)
        window.resize(wanted[0].toInt(), wanted[1].toInt());
    else if (!taking_shot)
        place_on_screen(window);
    auto show_window = [&window, splash, startup] {
        window.show();
        if (splash) {
            splash->finish(&window);
            splash->deleteLater();
        }
        if (!startup.isEmpty())
            QTimer::singleShot(0, &window,
                               [&window, startup] { window.files().load_project_path(startup); });
    };
    if (splash)
        QTimer::singleShot(650, &window, show_window);
    else
        show_window();
    return QApplication::exec();
}

} // namespace kivo

#include "core/toolchain/virtual_board_launcher.h"

#include "core/toolchain/virtual_boards.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace kivo {

struct VirtualBoardLauncher::Child
{
    StartedVirtualBoard board;
    QProcess process;
};

VirtualBoardLauncher::VirtualBoardLauncher(QString program, QString root)
    : program_(program.isEmpty() ? find_program(root) : std::move(program))
{
}

VirtualBoardLauncher::~VirtualBoardLauncher()
{
    stop_all();
}

QString VirtualBoardLauncher::find_program(const QString& root)
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("kivo-vboard.exe");
#else
    const QString name = QStringLiteral("kivo-vboard");
#endif
    QStringList candidates;
    const QString here =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (!here.isEmpty()) {
        candidates << QDir(here).filePath(name);
        // A build tree: build/app/kivo-plc-studio, build/tests/app/..., build/tools/vboard.
        QDir up(here);
        for (int i = 0; i < 3 && up.cdUp(); ++i)
            candidates << up.filePath(QStringLiteral("tools/vboard/") + name);
    }
    if (!root.isEmpty())
        candidates << QDir(root).filePath(QStringLiteral("build/tools/vboard/") + name)
                   << QDir(root).filePath(QStringLiteral("tools/vboard/") + name);
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile() && QFileInfo(c).isExecutable())
            return QFileInfo(c).absoluteFilePath();
    return QStandardPaths::findExecutable(name);
}

QString VirtualBoardLauncher::board_for_fqbn(const QString& fqbn)
{
    const QStringList parts = fqbn.trimmed().toLower().split(QLatin1Char(':'));
    if (parts.size() < 3 || parts[0] != QLatin1String("arduino") ||
        parts[1] != QLatin1String("avr"))
        return {};
    const QString board = parts[2];
    if (board == QLatin1String("uno") || board == QLatin1String("nano"))
        return board;
    // The Mega 2560 only: the old Mega 1280 (cpu=atmega1280) is another chip.
    if (board == QLatin1String("mega") &&
        (parts.size() < 4 || parts[3] == QLatin1String("cpu=atmega2560")))
        return board;
    return {};
}

std::optional<StartedVirtualBoard> VirtualBoardLauncher::start(const QString& board, QString* error,
                                                               int timeout_ms)
{
    auto fail = [&](const QString& text) -> std::optional<StartedVirtualBoard> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    if (program_.isEmpty())
        return fail(QStringLiteral("No se encuentra kivo-vboard (la placa virtual no está "
                                   "instalada)."));
    // The first name no running board (of this program or another) holds. Another studio
    // may take the same name in the same moment: the board that loses says so and ends, and
    // the next free name is tried.
    const QDir base(virtual_board_runtime_dir());
    const auto taken = [&](const QString& candidate) {
        if (QFileInfo::exists(base.filePath(candidate)))
            return true;
        for (const auto& c : children_)
            if (c->board.name == candidate)
                return true;
        return false;
    };
    std::unique_ptr<Child> child;
    QString name;
    QByteArray out;
    for (int n = 1; n < 100 && !child; ++n) {
        const QString candidate = QStringLiteral("%1-%2").arg(board).arg(n);
        if (taken(candidate))
            continue;
        auto next = std::make_unique<Child>();
        QProcess& p = next->process;
        p.setProgram(program_);
        p.setArguments({QStringLiteral("--board"), board, QStringLiteral("--name"), candidate});
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
        // A studio that crashes or is killed takes its boards with it (SIGTERM: they still
        // remove their runtime folders).
        p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
        p.start();
        if (!p.waitForStarted(timeout_ms))
            return fail(QStringLiteral("No se pudo iniciar %1: %2").arg(program_, p.errorString()));
        QElapsedTimer t;
        t.start();
        QByteArray printed;
        while (!printed.contains('\n') && t.elapsed() < timeout_ms &&
               p.state() == QProcess::Running) {
            p.waitForReadyRead(50);
            printed += p.readAllStandardOutput();
        }
        if (printed.contains('\n')) {
            child = std::move(next);
            name = candidate;
            out = printed;
            break;
        }
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(5000);
        }
        // Lost the name to a board started meanwhile: on to the next one.
        if (p.exitCode() == 1 && QFileInfo::exists(base.filePath(candidate)))
            continue;
        return fail(QStringLiteral("La placa virtual %1 no arrancó (código %2).")
                        .arg(candidate)
                        .arg(p.exitCode()));
    }
    if (!child)
        return fail(QStringLiteral("No queda ningún nombre libre para otra placa virtual."));

    StartedVirtualBoard& b = child->board;
    b.name = name;
    b.board = board;
    b.fqbn = QStringLiteral("arduino:avr:") + board;
    b.port = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    b.folder = QFileInfo(b.port).absolutePath();
    b.control = QDir(b.folder).filePath(QStringLiteral("control"));
    b.pid = child->process.processId();
    children_.push_back(std::move(child));
    return children_.back()->board;
}

bool VirtualBoardLauncher::stop(const QString& name)
{
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if ((*it)->board.name != name)
            continue;
        QProcess& p = (*it)->process;
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            if (!p.waitForFinished(5000)) {
                // A killed board cannot remove its runtime folder.
                p.kill();
                p.waitForFinished(5000);
                QDir((*it)->board.folder).removeRecursively();
            }
        }
        children_.erase(it);
        return true;
    }
    return false;
}

void VirtualBoardLauncher::stop_all()
{
    while (!children_.empty())
        stop(children_.front()->board.name);
}

std::vector<StartedVirtualBoard> VirtualBoardLauncher::started() const
{
    std::vector<StartedVirtualBoard> out;
    for (const auto& c : children_)
        if (c->process.state() == QProcess::Running)
            out.push_back(c->board);
    return out;
}

} // namespace kivo

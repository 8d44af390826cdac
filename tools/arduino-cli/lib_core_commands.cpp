// lib search/list/install and core search/list/install from what this machine has installed.
// Nothing is downloaded; what would need the network fails with a message that says so.

#include "tools/arduino-cli/avr_platform.h"
#include "tools/arduino-cli/sketch_paths.h"
#include "tools/arduino-cli/stand_in.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <utility>

namespace kivo::standin {

namespace {

struct Library
{
    QString name, version, author, maintainer, sentence, paragraph, website, category;
    QString architectures, folder, location;
};

// The library.properties keys shown, and where each goes.
constexpr std::pair<const char*, QString Library::*> FIELDS[] = {
    {"name", &Library::name},
    {"version", &Library::version},
    {"author", &Library::author},
    {"maintainer", &Library::maintainer},
    {"sentence", &Library::sentence},
    {"paragraph", &Library::paragraph},
    {"url", &Library::website},
    {"category", &Library::category},
    {"architectures", &Library::architectures},
};

Library read_library(const QString& folder, const QString& location)
{
    Library lib;
    lib.folder = folder;
    lib.location = location;
    lib.name = QDir(folder).dirName();
    QFile file(QDir(folder).filePath(QStringLiteral("library.properties")));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString line = in.readLine();
            const int eq = line.indexOf(QLatin1Char('='));
            if (eq <= 0)
                continue;
            const QString key = line.left(eq).trimmed();
            for (const auto& [name, field] : FIELDS)
                if (key == QLatin1String(name))
                    lib.*field = line.mid(eq + 1).trimmed();
        }
    }
    return lib;
}

// Sketchbook and Debian libraries first (what "lib list" shows), then the AVR core's own
// libraries (shown with --all, as the real tool does).
std::vector<Library> installed_libraries(bool include_platform)
{
    std::vector<Library> libs;
    const QStringList roots = sketchbook_library_folders();
    const QStringList locations = {QStringLiteral("user"), QStringLiteral("ide_builtin")};
    auto scan = [&libs](const QString& root, const QString& location) {
        const QDir dir(root);
        for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            libs.push_back(read_library(dir.filePath(name), location));
    };
    for (int i = 0; i < roots.size(); ++i)
        scan(roots[i], locations[i]);
    if (include_platform)
        scan(QDir(QString::fromLatin1(AvrPlatform::HARDWARE_DIR))
                 .filePath(QStringLiteral("arduino/avr/libraries")),
             QStringLiteral("platform"));
    return libs;
}

QString location_label(const Library& lib)
{
    if (lib.location == QLatin1String("platform"))
        return QStringLiteral("arduino:avr");
    return lib.location;
}

QString or_dash(const QString& s)
{
    return s.isEmpty() ? QStringLiteral("-") : s;
}

int lib_search(const QString& query)
{
    const QStringList words = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    int found = 0;
    for (const Library& lib : installed_libraries(true)) {
        const QString hay =
            lib.name + QLatin1Char(' ') + lib.sentence + QLatin1Char(' ') + lib.paragraph;
        const bool match = std::all_of(words.begin(), words.end(), [&hay](const QString& w) {
            return hay.contains(w, Qt::CaseInsensitive);
        });
        if (!match)
            continue;
        ++found;
        print_line(QStringLiteral("Name: \"%1\"").arg(lib.name));
        print_line(QStringLiteral("  Author: ") + lib.author);
        print_line(QStringLiteral("  Maintainer: ") + lib.maintainer);
        print_line(QStringLiteral("  Sentence: ") + lib.sentence);
        print_line(QStringLiteral("  Paragraph: ") + lib.paragraph);
        print_line(QStringLiteral("  Website: ") + lib.website);
        print_line(QStringLiteral("  Category: ") + lib.category);
        print_line(QStringLiteral("  Architecture: ") + lib.architectures);
        print_line(QStringLiteral("  Types: ") + (lib.location == QLatin1String("user")
                                                      ? QStringLiteral("Contributed")
                                                      : QStringLiteral("Arduino")));
        print_line(QStringLiteral("  Versions: [%1]").arg(lib.version));
    }
    if (found == 0)
        print_line(QStringLiteral("No libraries matching your search."));
    print_line(QStringLiteral(
        "(arduino-cli stand-in: only libraries installed on this machine are searched)"));
    return 0;
}

int lib_list(QStringList args)
{
    const bool all = take_flag(args, {QStringLiteral("--all")});
    const bool json = take_flag(args, {QStringLiteral("--json")}) ||
                      take_option(args, {QStringLiteral("--format")}) == QLatin1String("json");
    const std::vector<Library> libs = installed_libraries(all);
    if (json) {
        QJsonArray list;
        for (const Library& lib : libs) {
            QJsonObject l{{QStringLiteral("name"), lib.name},
                          {QStringLiteral("author"), lib.author},
                          {QStringLiteral("maintainer"), lib.maintainer},
                          {QStringLiteral("sentence"), lib.sentence},
                          {QStringLiteral("paragraph"), lib.paragraph},
                          {QStringLiteral("website"), lib.website},
                          {QStringLiteral("category"), lib.category},
                          {QStringLiteral("install_dir"), lib.folder},
                          {QStringLiteral("version"), lib.version},
                          {QStringLiteral("location"), lib.location}};
            QJsonArray arch;
            for (const QString& a : lib.architectures.split(QLatin1Char(','), Qt::SkipEmptyParts))
                arch.append(a.trimmed());
            l.insert(QStringLiteral("architectures"), arch);
            if (lib.location == QLatin1String("platform"))
                l.insert(QStringLiteral("container_platform"), QStringLiteral("arduino:avr"));
            list.append(QJsonObject{{QStringLiteral("library"), l}});
        }
        const QJsonObject root{{QStringLiteral("installed_libraries"), list}};
        print_line(
            QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented)).trimmed());
        return 0;
    }
    if (libs.empty()) {
        print_line(QStringLiteral("No libraries installed."));
        return 0;
    }
    QList<QStringList> rows{{QStringLiteral("Name"), QStringLiteral("Installed"),
                             QStringLiteral("Available"), QStringLiteral("Location"),
                             QStringLiteral("Description")}};
    for (const Library& lib : libs)
        rows.append({lib.name, or_dash(lib.version), QStringLiteral("-"), location_label(lib),
                     or_dash(lib.sentence)});
    print_columns(rows);
    return 0;
}

int lib_install(const QStringList& names)
{
    if (names.isEmpty())
        return fail(QStringLiteral("library install"), QStringLiteral("no library named"));
    const std::vector<Library> libs = installed_libraries(true);
    for (const QString& wanted : names) {
        // A name taken from a search result may keep the quotes of its "Name:" line.
        QString name = wanted.section(QLatin1Char('@'), 0, 0).trimmed();
        if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) &&
            name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        const auto it = std::find_if(libs.begin(), libs.end(), [&name](const Library& l) {
            return l.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (it == libs.end()) {
            print_line(QStringLiteral("Error installing %1: library not found. This arduino-cli "
                                      "stand-in works offline and cannot download libraries; copy "
                                      "the library into %2 or install the real arduino-cli.")
                           .arg(name, sketchbook_library_folders().first()));
            return 1;
        }
        print_line(QStringLiteral("Already installed %1@%2").arg(it->name, or_dash(it->version)));
    }
    return 0;
}

struct Core
{
    QString id, version, name;
};

std::vector<Core> installed_cores()
{
    std::vector<Core> cores;
    if (const auto platform = AvrPlatform::load())
        cores.push_back({QStringLiteral("arduino:avr"), platform->core_version(),
                         QStringLiteral("Arduino AVR Boards")});
    return cores;
}

int core_table(const std::vector<Core>& cores, bool installed_columns)
{
    QList<QStringList> rows;
    if (installed_columns)
        rows.append({QStringLiteral("ID"), QStringLiteral("Installed"), QStringLiteral("Latest"),
                     QStringLiteral("Name")});
    else
        rows.append({QStringLiteral("ID"), QStringLiteral("Version"), QStringLiteral("Name")});
    for (const Core& c : cores) {
        if (installed_columns)
            rows.append({c.id, c.version, c.version, c.name});
        else
            rows.append({c.id, c.version, c.name});
    }
    print_columns(rows);
    return 0;
}

// Arguments after "--" are names, never options (the real tool's rule too).
QStringList names_after_options(QStringList& args)
{
    const qsizetype end = args.indexOf(QStringLiteral("--"));
    if (end < 0)
        return {};
    const QStringList names = args.mid(end + 1);
    args = args.mid(0, end);
    return names;
}

} // namespace

int lib_command(const QStringList& arguments)
{
    QStringList args = arguments;
    const QString sub = args.isEmpty() ? QString() : args.takeFirst();
    const QStringList names = names_after_options(args);
    if (sub != QLatin1String("list"))
        args += names;
    if (sub == QLatin1String("search"))
        return lib_search(args.join(QLatin1Char(' ')));
    if (sub == QLatin1String("list"))
        return lib_list(args);
    if (sub == QLatin1String("install"))
        return lib_install(args);
    print_line(QStringLiteral("Error: unknown command \"%1\" for \"arduino-cli lib\"").arg(sub));
    return 1;
}

int core_command(const QStringList& arguments)
{
    QStringList args = arguments;
    const QString sub = args.isEmpty() ? QString() : args.takeFirst();
    const QStringList names = names_after_options(args);
    const bool json = take_flag(args, {QStringLiteral("--json")});
    args += names;
    if (sub == QLatin1String("search") || sub == QLatin1String("list")) {
        const QString query = args.join(QLatin1Char(' '));
        std::vector<Core> cores;
        for (const Core& c : installed_cores())
            if (query.isEmpty() || c.id.contains(query, Qt::CaseInsensitive) ||
                c.name.contains(query, Qt::CaseInsensitive))
                cores.push_back(c);
        if (json) {
            QJsonArray list;
            for (const Core& c : cores)
                list.append(QJsonObject{{QStringLiteral("id"), c.id},
                                        {QStringLiteral("installed_version"), c.version},
                                        {QStringLiteral("latest_version"), c.version},
                                        {QStringLiteral("name"), c.name}});
            print_line(
                QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("platforms"), list}})
                                      .toJson(QJsonDocument::Indented))
                    .trimmed());
            return 0;
        }
        if (cores.empty()) {
            print_line(sub == QLatin1String("list")
                           ? QStringLiteral("No platforms installed.")
                           : QStringLiteral("No platforms matching your search."));
            return 0;
        }
        return core_table(cores, sub == QLatin1String("list"));
    }
    if (sub == QLatin1String("install")) {
        if (args.isEmpty())
            return fail(QStringLiteral("platform install"), QStringLiteral("no platform named"));
        for (const QString& wanted : args) {
            const QString id = wanted.section(QLatin1Char('@'), 0, 0);
            const auto cores = installed_cores();
            const auto it = std::find_if(cores.begin(), cores.end(),
                                         [&id](const Core& c) { return c.id == id; });
            if (it == cores.end()) {
                print_line(QStringLiteral("Error during install: Platform '%1' not found. This "
                                          "arduino-cli stand-in works offline and cannot download "
                                          "cores; it provides arduino:avr from Debian's "
                                          "arduino-core-avr.")
                               .arg(id));
                return 1;
            }
            print_line(QStringLiteral("Platform %1@%2 already installed").arg(it->id, it->version));
        }
        return 0;
    }
    print_line(QStringLiteral("Error: unknown command \"%1\" for \"arduino-cli core\"").arg(sub));
    return 1;
}

} // namespace kivo::standin

/*
 * Turns a PLCopen XML project into the program's own project model and reports what could not be
 * carried over. The bytes become a small element tree, which one Importer walks in a fixed order:
 * settings, global variables, POU names, local variables of Ladder POUs, Ladder bodies, then
 * Structured Text. A Ladder body is a graph of objects linked by ids; it is traced backwards from
 * its outputs into series and parallel sequences, and those are emitted as rungs. A network with
 * something that has no equivalent throws Unconvertible and is replaced by an empty rung marked
 * for review, while the import goes on.
 */
#include "core/plcopen/plcopen_import.h"

#include "core/codegen/st_parser.h"
#include "core/ladder/rung_builder.h"
#include "core/model/instruction_set.h"
#include "core/plcopen/plcopen_common.h"

#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

namespace kivo {

using namespace plcopen;

// `elements` grows by one for each contact, coil, block or unknown object in a Ladder network, by
// one for each ST body and by one for each POU in an unsupported language. `converted` grows by
// the same amount when that unit came through, so the difference is what waits for review.
QString PlcopenImport::summary() const
{
    return QStringLiteral("%1 de %2 elementos convertidos").arg(converted).arg(elements);
}

namespace {

// Starts the comment of each rung or ST block that was left unconverted, so one search text finds
// them all in the project.
const QString REVIEW = QStringLiteral("REQUIERE REVISIÓN");

// Bounds of one network, far above what an editor draws: elements in a chain from the rail,
// connections joined at one input, objects in one connected network.
constexpr int MAX_CHAIN = 500;
// 64 connections at one input still pass; with 65 power_in() gives up on the network.
constexpr size_t MAX_JOIN = 64;
// Compared with all members of a network, its variables included, and not just with its contacts,
// coils and blocks.
constexpr size_t MAX_NETWORK_OBJECTS = 4000;

// ---- A small element tree of the file ------------------------------------------------------

struct XNode
{
    // Stored without the prefix, so <x:pou> and <pou> compare equal. The lookups go by this name;
    // only kivo() looks at the namespace too.
    QString name; // local name
    QString ns;
    std::vector<std::pair<QString, QString>> attributes;
    // The tree owns its nodes through these pointers. The importer keeps raw XNode pointers to
    // them, which stay valid as long as the root lives, because nothing changes the tree after
    // parse_tree().
    std::vector<std::unique_ptr<XNode>> children;
    QString text;
    // Position in the document, counted from 1 at the root. It breaks ties between objects that
    // have no usable y and fixes the order of the outputs in a network.
    qint64 order = 0;

    // An absent attribute gives an empty string, just like an empty one. Where the difference
    // matters, as with hmi_enabled, the caller asks has() first so that the default survives.
    QString attr(const QString& key) const
    {
        for (const auto& [k, v] : attributes)
            if (k == key)
                return v;
        return {};
    }
    bool has(const QString& key) const
    {
        return std::any_of(attributes.begin(), attributes.end(),
                           [&](const auto& a) { return a.first == key; });
    }
    // The first direct child with this name, or null; deeper levels are not searched. The pointer
    // belongs to the tree and must not outlive it.
    const XNode* child(const QString& n) const
    {
        for (const auto& c : children)
            if (c->name == n)
                return c.get();
        return nullptr;
    }
    std::vector<const XNode*> all(const QString& n) const
    {
        std::vector<const XNode*> out;
        for (const auto& c : children)
            if (c->name == n)
                out.push_back(c.get());
        return out;
    }
    // The text of this element and everything below it.
    QString all_text() const
    {
        // The element's own text comes first and the children's after it, so mixed content loses
        // its interleaving: a<b>x</b>c gives "acx". For names and expressions wrapped in one inner
        // element this makes no difference.
        QString t = text;
        for (const auto& c : children)
            t += c->all_text();
        return t;
    }
    // Our own addData element with this data name, if any.
    const XNode* kivo(const QString& data_name) const
    {
        const XNode* add = child(QStringLiteral("addData"));
        if (!add)
            return nullptr;
        // Both the data name and the namespace must match, so another tool's addData under the
        // same name is passed over. A matching data element without a child of ours does not end
        // the search; the next one is tried.
        for (const XNode* d : add->all(QStringLiteral("data")))
            if (d->attr(QStringLiteral("name")) == data_name)
                for (const auto& c : d->children)
                    if (c->ns == KIVO_NS)
                        return c.get();
        return nullptr;
    }
};

// Builds the tree with an explicit stack instead of recursion and throws PlcopenImportError for
// anything it will not read. The node limit bounds memory. The depth limit also bounds the
// functions that later recurse over the tree, such as all_text() and the searches for tasks and
// global variables.
std::unique_ptr<XNode> parse_tree(const QByteArray& xml)
{
    QXmlStreamReader r(xml);
    r.setNamespaceProcessing(true);
    std::unique_ptr<XNode> root;
    std::vector<XNode*> stack;
    qint64 count = 0;
    while (!r.atEnd()) {
        const auto token = r.readNext();
        switch (token) {
        // The reader delivers this token before the root element, so such a file is refused before
        // a single node has been built.
        case QXmlStreamReader::DTD:
            throw PlcopenImportError(QStringLiteral(
                "El archivo declara una DTD; por seguridad no se admiten DTD ni entidades."));
        case QXmlStreamReader::EntityReference:
            throw PlcopenImportError(
                QStringLiteral("El archivo usa entidades no admitidas (%1).").arg(r.name()));
        case QXmlStreamReader::StartElement: {
            if (++count > PLCOPEN_MAX_NODES)
                throw PlcopenImportError(QStringLiteral("El archivo tiene demasiados elementos."));
            // Tested before the push: with a limit of N, N nested elements are accepted and one
            // more is refused.
            if (static_cast<int>(stack.size()) >= PLCOPEN_MAX_DEPTH)
                throw PlcopenImportError(
                    QStringLiteral("El archivo anida elementos a demasiada profundidad."));
            auto node = std::make_unique<XNode>();
            node->name = r.name().toString();
            node->ns = r.namespaceUri().toString();
            node->order = count;
            for (const QXmlStreamAttribute& a : r.attributes())
                node->attributes.emplace_back(a.name().toString(), a.value().toString());
            // Taken before the unique_ptr is moved into its parent. The move does not relocate the
            // node, and neither does growth of the parent's child vector, so the stack entry stays
            // valid.
            XNode* raw = node.get();
            if (stack.empty()) {
                if (root)
                    throw PlcopenImportError(QStringLiteral("El archivo no es XML válido."));
                root = std::move(node);
            } else {
                stack.back()->children.push_back(std::move(node));
            }
            stack.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!stack.empty())
                stack.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // The reader may deliver one text in several pieces, so they are appended and not
            // assigned.
            if (!stack.empty())
                stack.back()->text += r.text();
            break;
        default:
            break;
        }
    }
    // A syntax error makes atEnd() true and simply ends the loop, so it has to be asked for here;
    // otherwise a half-read tree would be taken for the whole file.
    if (r.hasError())
        throw PlcopenImportError(QStringLiteral("El archivo no es XML válido (línea %1): %2")
                                     .arg(r.lineNumber())
                                     .arg(r.errorString()));
    // run() dereferences the `types` child without a test of its own and relies on this check.
    if (!root || root->name != QLatin1String("project") || !root->child(QStringLiteral("types")))
        throw PlcopenImportError(QStringLiteral("El archivo no es un proyecto PLCopen XML."));
    return root;
}

// ---- Checked operands ----------------------------------------------------------------------

// Text that goes into comments of the sketch: one line.
QString one_line(const QString& text)
{
    QString t = text;
    // A run of breaks and tabs becomes one blank: "a\r\n\tb" gives "a b". A line break left in
    // such text would end a one-line comment early and turn the rest into code. The Unicode line
    // and paragraph separators are treated the same way.
    t.replace(QRegularExpression(QStringLiteral("[\\r\\n\\t\\x{2028}\\x{2029}]+")),
              QStringLiteral(" "));
    return t.trimmed();
}

// A variable list whose values survive a power cut (RETAIN, or PERSISTENT of other tools).
bool is_retain_list(const XNode& list)
{
    // Either attribute is enough, and both XML spellings of true count. Anything else, an absent
    // attribute included, means not retentive.
    for (const char* key : {"retain", "persistent"}) {
        const QString v = list.attr(QLatin1String(key)).trimmed();
        if (v == QLatin1String("true") || v == QLatin1String("1"))
            return true;
    }
    return false;
}

// Letters of any alphabet count, so `Válvula_1` passes, while `1A`, `A-B` and the empty text do
// not. Tag, POU and instance names have to pass this before they enter the project.
bool is_identifier(const QString& t)
{
    static const QRegularExpression re(QStringLiteral("^[\\p{L}_][\\p{L}\\p{N}_]*$"));
    return re.match(t).hasMatch();
}

// Exactly one dot between two identifiers, as in `T1.Q`. `A.B.C` and `A.` are refused.
bool is_member(const QString& t)
{
    static const QRegularExpression re(
        QStringLiteral("^[\\p{L}_][\\p{L}\\p{N}_]*\\.[\\p{L}_][\\p{L}\\p{N}_]*$"));
    return re.match(t).hasMatch();
}

// A literal as C++ and our operands write it, or nothing when the text is no literal.
std::optional<QString> literal(const QString& text)
{
    // Works by peeling off layers: TRUE and FALSE first, then a type prefix, then underscores,
    // then the base. WORD#16#FF loses WORD#, matches the based form and gives "255"; INT#1_000
    // gives "1000"; 007 gives "7". Durations such as T#5s yield nothing here, and callers that
    // accept them ask duration_ms() as well.
    QString t = text.trimmed();
    const QString up = t.toUpper();
    if (up == QLatin1String("TRUE") || up == QLatin1String("BOOL#TRUE") ||
        up == QLatin1String("BOOL#1"))
        return QStringLiteral("true");
    if (up == QLatin1String("FALSE") || up == QLatin1String("BOOL#FALSE") ||
        up == QLatin1String("BOOL#0"))
        return QStringLiteral("false");
    // Typed literal: INT#5, REAL#1.5
    static const QRegularExpression typed(QStringLiteral("^[A-Za-z]+#(.+)$"));
    // T# and TIME# look like type prefixes too, but what follows them is a duration and not a
    // number, so they are kept whole and fail the number test below.
    if (const auto m = typed.match(t); m.hasMatch() && !up.startsWith(QLatin1String("T#")) &&
                                       !up.startsWith(QLatin1String("TIME#")))
        t = m.captured(1);
    t.remove(QLatin1Char('_'));
    static const QRegularExpression based(QStringLiteral("^(2|8|16)#([0-9A-Fa-f]+)$"));
    if (const auto m = based.match(t); m.hasMatch()) {
        bool ok = false;
        const qulonglong v = m.captured(2).toULongLong(&ok, m.captured(1).toInt());
        // Based literals are limited to 32 bits: 16#FFFFFFFF gives 4294967295, and 16#100000000 is
        // no literal. A digit that the base does not have, as in 2#12, clears `ok` and is refused
        // the same way.
        if (ok && v <= 0xFFFFFFFFULL)
            return QString::number(v);
        return std::nullopt;
    }
    static const QRegularExpression number(
        QStringLiteral("^[+-]?[0-9]+(\\.[0-9]+)?([eE][+-]?[0-9]+)?$"));
    if (number.match(t).hasMatch()) {
        // A leading zero would make C++ read the number as octal.
        static const QRegularExpression zeros(QStringLiteral("^([+-]?)0+([0-9])"));
        // One digit has to remain after the zeros that are removed, so "00" becomes "0" and "-007"
        // becomes "-7", while "0.5" is left as it is because a dot follows its zero.
        t.replace(zeros, QStringLiteral("\\1\\2"));
        return t;
    }
    return std::nullopt;
}

// Milliseconds of a duration literal (T#1s, TIME#1m30s, t#500ms), or nothing.
std::optional<qint64> duration_ms(const QString& text)
{
    // Adds up the parts in milliseconds. TIME#1m30s becomes 1M30S, which gives 60000 + 30000 =
    // 90000. The prefix is required: a bare "500" is no duration, so that plain numbers go through
    // literal() instead.
    QString t = text.trimmed().toUpper();
    if (t.startsWith(QLatin1String("TIME#")))
        t = t.mid(5);
    else if (t.startsWith(QLatin1String("T#")))
        t = t.mid(2);
    else
        return std::nullopt;
    t.remove(QLatin1Char('_'));
    // MS stands before M in the alternation. The other way round, 500MS would match as 500 minutes
    // and leave a stray S behind.
    static const QRegularExpression part(
        QStringLiteral("([0-9]+(?:\\.[0-9]+)?)(MS|US|NS|D|H|M|S)"));
    double total = 0;
    qsizetype at = 0;
    auto it = part.globalMatch(t);
    while (it.hasNext()) {
        const auto m = it.next();
        // Each part must start where the last one ended. This refuses signs, blanks and unknown
        // units between the parts, which the global match would otherwise skip: T#-5s has its
        // first match at position 1 and fails.
        if (m.capturedStart() != at)
            return std::nullopt;
        at = m.capturedEnd();
        const double v = m.captured(1).toDouble();
        const QString unit = m.captured(2);
        if (unit == QLatin1String("D"))
            total += v * 86400000.0;
        else if (unit == QLatin1String("H"))
            total += v * 3600000.0;
        else if (unit == QLatin1String("M"))
            total += v * 60000.0;
        else if (unit == QLatin1String("S"))
            total += v * 1000.0;
        else if (unit == QLatin1String("MS"))
            total += v;
        else if (unit == QLatin1String("US"))
            total += v / 1000.0;
        else
            total += v / 1000000.0;
    }
    // Three refusals: nothing after the prefix, text left over after the last part, and totals
    // above 4.0e9 ms, close to what 32 unsigned bits can hold.
    if (at == 0 || at != t.size() || total > 4.0e9)
        return std::nullopt;
    // Rounds to the nearest millisecond: T#1.5ms gives 2 and T#400us gives 0.
    return static_cast<qint64>(total + 0.5);
}

// ---- The LD graph --------------------------------------------------------------------------

struct Conn
{
    // The localId of the object the power or value comes from. Connections are stored at the
    // receiving end, which is why the networks are traced from the outputs back to the rail.
    qint64 ref = 0;
    // Which output of the source block is meant; empty when the file names none, which power_out()
    // takes as the block's power output.
    QString formal;
};

// One object of an LD body in a form that is quick to trace. `node` still points into the tree,
// for the attributes that element_of() reads later.
struct LdObj
{
    enum class Type { LeftRail, RightRail, Contact, Coil, Block, InVar, OutVar, Comment, Other };
    Type type = Type::Other;
    const XNode* node = nullptr;
    qint64 id = 0;
    double y = 0;
    qint64 order = 0;
    std::vector<Conn> in;                                      // contact, coil, outVariable
    // A list of pairs and not a map, so the file's order is kept. Unwired inputs are present with
    // an empty connection list, and the code that reads them has to test for that.
    std::vector<std::pair<QString, std::vector<Conn>>> inputs; // block inputs
    QString inline_expression;                                 // a connectionPointIn expression
    std::vector<std::pair<QString, QString>> inline_inputs;    // block inputs given inline
    QStringList outputs;                                       // block outputs
};

// The power arriving somewhere, as a series of elements where an item is either one object or
// a parallel of legs.
struct Item
{
    // An index into objs_, or -1 when the item is a parallel and `legs` holds its branches. An
    // empty leg is a plain wire, that is, a branch that always conducts.
    int obj = -1;
    std::vector<std::vector<Item>> legs;
    // Compares the structure down through all legs, by object index. Equal therefore means the
    // same objects in the file and not merely similar ones: two contacts on one tag differ.
    // merge() and the grouping of outputs rest on this.
    bool operator==(const Item&) const = default;
};
using Seq = std::vector<Item>;

// Thrown while a network is being converted and caught in convert_ld(), where the reason goes into
// the rung's comment and the notes. It must not be thrown outside that try block, since nothing
// else catches it.
struct Unconvertible
{
    QString reason;
};

// A null connection point gives an empty list. A connection whose refLocalId is not a number is
// left out. `expression` is written only when the element exists, so the caller's string keeps its
// value otherwise.
std::vector<Conn> read_connections(const XNode* cpin, QString* expression = nullptr)
{
    std::vector<Conn> out;
    if (!cpin)
        return out;
    for (const XNode* c : cpin->all(QStringLiteral("connection"))) {
        bool ok = false;
        const qint64 ref = c->attr(QStringLiteral("refLocalId")).toLongLong(&ok);
        if (ok)
            out.push_back(Conn{ref, c->attr(QStringLiteral("formalParameter"))});
    }
    if (expression)
        if (const XNode* e = cpin->child(QStringLiteral("expression")))
            *expression = e->all_text().trimmed();
    return out;
}

QString documentation_text(const XNode* n, const QString& tag = QStringLiteral("documentation"))
{
    const XNode* d = n ? n->child(tag) : nullptr;
    return d ? one_line(d->all_text()) : QString();
}

// Holds the state of a single import. It keeps a reference to the root and raw pointers into the
// tree, so the tree must outlive it, and run() is meant to be called once: the name maps and the
// result are never reset. The state of a Ladder body is reset for each body by load_body().
class Importer
{
public:
    Importer(const XNode& root, const QString& file_name) : root_(root), file_name_(file_name) {}
    PlcopenImport run();

private:
    struct Pou
    {
        const XNode* node = nullptr;
        QString name;
        QString type;     // pouType
        QString language; // LD ST FBD SFC IL or empty
        const XNode* body = nullptr;
        bool is_main = false;
    };

    void read_project_settings();
    void read_variables(const XNode* var_list, const QString& context);
    void add_variable(const XNode* v, const QString& context, bool retain = false);
    std::vector<LadderRung> convert_ld(const Pou& pou);
    void convert_st(const Pou& pou);
    QString unused_name(const QString& base);
    QString instance_name_for(const QString& instance);
    void note(const QString& text) { result_.notes.append(text); }

    // LD conversion of one body
    void load_body(const XNode* ld);
    Seq power_in(int obj, const std::vector<Conn>& conns);
    Seq power_out(const Conn& c);
    Seq merge(std::vector<Seq> legs);
    LadderElement element_of(int obj);
    QString operand_of(int block, const QString& formal, bool required, const QString& fallback);
    QString checked_operand(const QString& text, const QString& what);
    std::optional<QString> destination_of(int block);
    void emit(const Seq& seq, const QString& source, const std::vector<LadderElement>& outputs,
              std::vector<LadderRung>& out);
    std::vector<LadderElement> flat_leg(const Seq& leg, bool& ok);
    std::optional<LadderElement> parallel_contacts(const Item& it, bool marked_only);
    QString new_internal_tag();

    // Not owned; import_plcopen_bytes() keeps the tree alive until run() has returned.
    const XNode& root_;
    QString file_name_;
    PlcopenImport result_;
    // Holds exactly the names in the project's variable list: add_variable() and
    // new_internal_tag() extend both together, and convert_ld() rebuilds the set when it drops
    // tags. Instance names are not in it.
    QSet<QString> names_;                // tags, lower case
    QHash<QString, QString> call_kinds_; // POU name (lower case) -> CALL_SUB / CALL_ST
    QHash<QString, QString> call_names_;
    // Lets a body that uses an address such as %IX0.3 directly end up with the tag declared at
    // that address. The keys are upper case.
    QHash<QString, QString> located_; // located address -> tag name
    // Instances are global objects here but local to their POU in the file: the same name in
    // two POUs of another editor's file is two instances (our own files mean one).
    bool ours_ = false;
    QString pou_;                              // the POU being converted
    QHash<QString, QString> instance_owner_;   // instance (lower case) -> POU
    QHash<QString, QString> instance_renamed_; // "POU/instance" -> name used
    QSet<QString> retain_instances_;           // "POU/instance" declared in a RETAIN list
    static QString pou_key(const QString& pou, const QString& instance)
    {
        // The POU part keeps its case while the instance part is lowered. Both sides use the name
        // as it stands in the file: add_variable() gets it as its context and convert_ld() runs
        // with it in pou_.
        return pou + QLatin1Char('/') + instance.toLower();
    }

    // State of the body being converted
    std::vector<LdObj> objs_;
    // Maps a localId to an index into objs_ and not to a pointer, because objs_ still grows while
    // the body is being loaded.
    QHash<qint64, int> by_id_;
    // Finished results of power_out() by source id and output. Without it, a network that splits
    // and joins repeatedly would be traced again for each way through it, and the work could
    // double at each joint.
    std::map<std::pair<qint64, QString>, Seq> memo_;
    // The ids on the current path of power_out(); meeting one of them again means the wiring forms
    // a loop.
    QSet<qint64> visiting_;
    QHash<qint64, int> destinations_; // block id -> the outVariable its OUT feeds
    int depth_ = 0;
    // Counts on through all Ladder bodies and is not reset by load_body(), so the PLCO_R names of
    // two POUs do not collide.
    int network_number_ = 0;
    int internal_ = 0;
};

// Tries the base name, then base_2, base_3 and so on, ignoring case. It does not reserve the
// result: until the caller has added it to names_, a second call returns the same name.
QString Importer::unused_name(const QString& base)
{
    QString name = base;
    for (int n = 2; names_.contains(name.toLower()); ++n)
        name = QStringLiteral("%1_%2").arg(base).arg(n);
    return name;
}

// Gives the project-wide name for an instance of the current POU. In a file of another editor,
// POUs A and B may both own a T1. A comes first and keeps T1; for B the owner found is A, so its
// timer becomes B_T1 and a note is written. The result is stored by POU and instance, so later
// uses get the same name without a second note.
QString Importer::instance_name_for(const QString& instance)
{
    const QString key = pou_ + QLatin1Char('/') + instance.toLower();
    if (const auto it = instance_renamed_.constFind(key); it != instance_renamed_.constEnd())
        return it.value();
    QString name = instance;
    const QString owner = instance_owner_.value(instance.toLower(), pou_);
    // In a file of ours the same name in two POUs means one shared instance, so only a tag of that
    // name is a clash. In other files an owner in a different POU is a clash too.
    const bool clash = (!ours_ && owner != pou_) || names_.contains(instance.toLower());
    if (clash) {
        name = unused_name(InstructionSet::instance_name(pou_) + QLatin1Char('_') + instance);
        // unused_name() knows the tags only, so the instances already handed out are tested here.
        while (instance_owner_.contains(name.toLower()))
            name += QLatin1Char('_');
        note(QStringLiteral("%1: instancia %2 renombrada a %3 (el nombre ya estaba en uso).")
                 .arg(pou_, instance, name));
    }
    instance_owner_.insert(name.toLower(), pou_);
    instance_renamed_.insert(key, name);
    return name;
}

// Creates the tag that carries a result from one rung to a later one and registers it at once. The
// first in network 3 is PLCO_R3_1. convert_ld() removes these tags again when the network fails,
// which works because they are appended at the end of the variable list.
QString Importer::new_internal_tag()
{
    const QString name =
        unused_name(QStringLiteral("PLCO_R%1_%2").arg(network_number_).arg(++internal_));
    Variable v;
    v.name = name;
    v.comment = QStringLiteral("Resultado intermedio (importación PLCopen)");
    names_.insert(name.toLower());
    result_.project.variables.push_back(v);
    return name;
}

// Fills in values from the standard elements first and then lets our own addData override them, so
// the order matters. Each value from addData is checked; one that fails leaves what was there
// before.
void Importer::read_project_settings()
{
    Project& p = result_.project;
    p.iec_timers = true; // the file's timers are IEC 61131-3 ones unless it is one of ours
    QString name;
    if (const XNode* ch = root_.child(QStringLiteral("contentHeader")))
        name = ch->attr(QStringLiteral("name"));
    if (name.trimmed().isEmpty())
        name = QFileInfo(file_name_).completeBaseName();
    name = one_line(name);
    // The name is cut down to letters, digits, underscore, blank, dot and hyphen; a run of other
    // characters becomes one underscore, so "Planta/Norte" gives "Planta_Norte".
    name.replace(QRegularExpression(QStringLiteral("[^\\p{L}\\p{N}_ .\\-]+")), QStringLiteral("_"));
    name = name.trimmed();
    p.name = name.isEmpty() ? QStringLiteral("PLCopen_Import") : name;

    // The task's interval gives the scan period.
    std::function<void(const XNode&)> find_task = [&](const XNode& n) {
        for (const auto& c : n.children) {
            if (c->name == QLatin1String("task")) {
                // An interval that is missing, unreadable or under 1 ms leaves the default scan
                // period. Longer ones are capped: T#20ms gives 20 and T#1m gives 10000.
                if (const auto ms = duration_ms(c->attr(QStringLiteral("interval")));
                    ms && *ms >= 1)
                    p.scan_ms = static_cast<int>(std::min<qint64>(*ms, 10000));
                // Ends the search among these siblings, so the first task of a parent decides and
                // its later siblings are not looked at.
                return;
            }
            find_task(*c);
        }
    };
    if (const XNode* inst = root_.child(QStringLiteral("instances")))
        find_task(*inst);

    if (const XNode* k = root_.kivo(DATA_PROJECT)) {
        // Needs at least three parts separated by colons, so a:b:c and a:b:c:opt=1 pass and a:b
        // does not.
        static const QRegularExpression fqbn_re(
            QStringLiteral("^[A-Za-z0-9_.\\-]+(:[A-Za-z0-9_.\\-=,]+){2,}$"));
        const QString fqbn = k->attr(QStringLiteral("fqbn"));
        if (fqbn_re.match(fqbn).hasMatch())
            p.fqbn = fqbn;
        bool ok = false;
        const int scan = k->attr(QStringLiteral("scan_ms")).toInt(&ok);
        if (ok && scan >= 1 && scan <= 10000)
            p.scan_ms = scan;
        const int baud = k->attr(QStringLiteral("baud")).toInt(&ok);
        if (ok && baud > 0 && baud <= 4000000)
            p.hmi.baud = baud;
        static const QRegularExpression device_re(QStringLiteral("^[\\p{L}\\p{N} _.\\-]{1,64}$"));
        const QString device = k->attr(QStringLiteral("device_name"));
        if (device_re.match(device).hasMatch())
            p.hmi.device_name = device;
        // An absent attribute must not count as false here, or a file without it would switch the
        // setting off. That is why has() is asked first, here and for the two settings below.
        if (k->has(QStringLiteral("hmi_enabled")))
            p.hmi.enabled = k->attr(QStringLiteral("hmi_enabled")) == QLatin1String("true");
        if (k->has(QStringLiteral("embed_project")))
            p.embed_project = k->attr(QStringLiteral("embed_project")) == QLatin1String("true");
        // A file of ours keeps its timers; any other file means IEC 61131-3 timers.
        if (k->has(QStringLiteral("iec_timers")))
            p.iec_timers = k->attr(QStringLiteral("iec_timers")) == QLatin1String("true");
    }
}

// Turns one declaration into a tag, or, for a timer, counter or edge instance, just remembers
// whether it is retentive. `context` is the POU name for local variables and appears in the notes;
// it is also half of the key for retentive instances, so it has to match pou_ during conversion.
// The values are built up in layers: standard type and initial value, then the address, then our
// own details on top.
void Importer::add_variable(const XNode* v, const QString& context, bool retain)
{
    const QString name = v->attr(QStringLiteral("name")).trimmed();
    if (!is_identifier(name)) {
        note(QStringLiteral("Variable '%1' (%2): el nombre no es un identificador; no se "
                            "importó.")
                 .arg(one_line(name), context));
        return;
    }
    const XNode* type = v->child(QStringLiteral("type"));
    // The type is given by the element's name, as in <type><INT/></type>. An empty type leaves
    // this null; the variable is then imported as DINT with a note.
    const XNode* t = type && !type->children.empty() ? type->children.front().get() : nullptr;
    if (t && t->name == QLatin1String("derived")) {
        const QString fb = t->attr(QStringLiteral("name")).trimmed().toUpper();
        // Instances must not become tags: their name would land in names_, and instance_name_for()
        // would then see a clash and rename each of them.
        if (InstructionSet::is_instance_kind(fb)) {
            // An instance: declared by its use in the logic, retentive by its list.
            if (retain)
                retain_instances_.insert(pou_key(context, name));
            return;
        }
        note(QStringLiteral("Variable %1 (%2): tipo %3 no soportado; no se importó.")
                 .arg(name, context, one_line(t->attr(QStringLiteral("name")))));
        return;
    }
    // The first declaration wins, ignoring case, and later ones go without a note. run() reads the
    // globals first, so a global comes before a local of the same name.
    if (names_.contains(name.toLower()))
        return;

    // Types the project does not have go to a near one it does have, and a note says so. TIME
    // becomes DINT because durations are kept as whole milliseconds. The 64-bit integers become
    // 32-bit ones.
    static const QHash<QString, QString> types = {
        {"BOOL", "BOOL"}, {"BYTE", "BYTE"},  {"WORD", "WORD"},   {"DWORD", "DWORD"},
        {"INT", "INT"},   {"DINT", "DINT"},  {"REAL", "REAL"},   {"LREAL", "LREAL"},
        {"SINT", "INT"},  {"USINT", "BYTE"}, {"UINT", "WORD"},   {"UDINT", "DWORD"},
        {"TIME", "DINT"}, {"LINT", "DINT"},  {"ULINT", "DWORD"}, {"LWORD", "DWORD"}};
    Variable var;
    var.name = name;
    const QString iec = t ? t->name.toUpper() : QString();
    if (types.contains(iec)) {
        var.data_type = types.value(iec);
        if (iec != var.data_type)
            note(QStringLiteral("Variable %1: tipo %2 importado como %3.")
                     .arg(name, iec, var.data_type));
    } else {
        var.data_type = QStringLiteral("DINT");
        note(QStringLiteral("Variable %1: tipo %2 no soportado; importado como DINT.")
                 .arg(name, iec.isEmpty() ? QStringLiteral("?") : one_line(iec)));
    }
    var.initial =
        var.data_type == QLatin1String("BOOL") ? QStringLiteral("FALSE") : QStringLiteral("0");
    if (const XNode* iv = v->child(QStringLiteral("initialValue"))) {
        const XNode* sv = iv->child(QStringLiteral("simpleValue"));
        const QString text = sv ? sv->attr(QStringLiteral("value")).trimmed() : QString();
        // A duration becomes its milliseconds, so T#1m30s is stored as 90000. Text that is neither
        // a duration nor a literal, such as the name of a constant, keeps the default set above
        // and is noted.
        if (const auto ms = duration_ms(text)) {
            var.initial = QString::number(*ms);
        } else if (const auto lit = literal(text)) {
            var.initial = *lit == QLatin1String("true")    ? QStringLiteral("TRUE")
                          : *lit == QLatin1String("false") ? QStringLiteral("FALSE")
                                                           : *lit;
        } else if (!text.isEmpty()) {
            note(QStringLiteral("Variable %1: valor inicial '%2' no es un literal; se usa %3.")
                     .arg(name, one_line(text), var.initial));
        }
    }
    var.comment = documentation_text(v);
    var.retentive = retain;

    // Located variables: area and pin from the address.
    const QString address = v->attr(QStringLiteral("address")).trimmed().toUpper();
    if (!address.isEmpty()) {
        // The X is optional, so %IX1.2 and %I1.2 both match. Bits run from 0 to 7, so %IX1.8 does
        // not match and the variable is imported as memory with a note.
        static const QRegularExpression bit(QStringLiteral("^%([IQ])X?([0-9]+)\\.([0-7])$"));
        static const QRegularExpression word(QStringLiteral("^%([IQ])W([0-9]+)$"));
        if (const auto m = bit.match(address); m.hasMatch()) {
            var.area = m.captured(1);
            const int byte = m.captured(2).toInt();
            if (byte < SPARE_ADDRESS_START)
                var.pin = QString::number(byte * 8 + m.captured(3).toInt());
        } else if (const auto m = word.match(address); m.hasMatch()) {
            var.area =
                m.captured(1) == QLatin1String("I") ? QStringLiteral("AI") : QStringLiteral("AQ");
            const int n = m.captured(2).toInt();
            // Here the number is the pin itself: %IW2 becomes area AI with pin A2, %QW5 becomes
            // area AQ with pin 5.
            if (n < SPARE_ADDRESS_START)
                var.pin = var.area == QLatin1String("AI") ? QStringLiteral("A%1").arg(n)
                                                          : QString::number(n);
        } else if (!address.startsWith(QLatin1String("%M"))) {
            note(QStringLiteral("Variable %1: dirección %2 sin equivalente; importada como "
                                "memoria.")
                     .arg(name, one_line(address)));
        }
        // Recorded for every non-empty address, %M and unsupported ones included, because a body
        // may use any of them in place of the name.
        located_.insert(address, name);
        if (var.area == QLatin1String("I"))
            var.hmi_access = QStringLiteral("RO");
        if (var.area == QLatin1String("I") || var.area == QLatin1String("AI"))
            var.retentive = false; // an input is read anew every scan
        if ((var.area == QLatin1String("I") || var.area == QLatin1String("Q")) && var.pin.isEmpty())
            note(QStringLiteral("Variable %1: sin pin; asígnalo en la tabla de tags.").arg(name));
    }

    // Our own details, each checked: most of them reach the sketch.
    if (const XNode* k = v->kivo(DATA_TAG)) {
        // Accepts a word only from the given list. An absent attribute reads as an empty string,
        // which is in none of the lists, so the field keeps the value derived above.
        auto word_in = [&](const QString& key, const QStringList& allowed, QString& field) {
            const QString w = k->attr(key).trimmed().toUpper();
            if (allowed.contains(w))
                field = w;
        };
        word_in(QStringLiteral("data_type"),
                {"BOOL", "BYTE", "WORD", "INT", "DINT", "DWORD", "REAL", "LREAL"}, var.data_type);
        word_in(QStringLiteral("area"), {"I", "Q", "AI", "AQ", "M", "DB"}, var.area);
        word_in(QStringLiteral("hmi_access"), {"NONE", "RO", "RW"}, var.hmi_access);
        word_in(QStringLiteral("io_mode"), {"AUTO", "INPUT", "INPUT_PULLUP", "OUTPUT"},
                var.io_mode);
        word_in(QStringLiteral("source"), {"PLC", "ARDUINO"}, var.source);
        static const QRegularExpression pin_re(QStringLiteral("^[A-Za-z0-9_]{0,32}$"));
        const QString pin = k->attr(QStringLiteral("pin")).trimmed();
        // The pattern also matches an empty text, so an empty pin in our data replaces the one
        // worked out from the address. A pin that is refused leaves the earlier one in place.
        if (pin_re.match(pin).hasMatch())
            var.pin = pin;
        else
            note(QStringLiteral("Variable %1: pin '%2' no válido; revisa el pin.")
                     .arg(name, one_line(pin)));
        const QString initial = k->attr(QStringLiteral("initial")).trimmed();
        // An empty value keeps the initial value read from the standard element; text that is no
        // literal is ignored.
        if (initial.isEmpty() || literal(initial))
            var.initial = initial.isEmpty() ? var.initial : initial;
        static const QRegularExpression address_re(QStringLiteral("^[%A-Za-z0-9_.]{0,32}$"));
        const QString plc_address = k->attr(QStringLiteral("address")).trimmed();
        if (address_re.match(plc_address).hasMatch())
            var.address = plc_address;
        const QString alias = k->attr(QStringLiteral("alias_of")).trimmed();
        if (alias.isEmpty() || is_identifier(alias))
            var.alias_of = alias;
        var.inverted = k->attr(QStringLiteral("inverted")) == QLatin1String("true");
        var.analog_auto_scale =
            k->attr(QStringLiteral("analog_auto_scale")) == QLatin1String("true");
        var.auto_created = k->attr(QStringLiteral("auto_created")) == QLatin1String("true");
        // Here our own attribute has the last word, over both the RETAIN list and the rule for
        // inputs. Absent counts as false, as with the flags above.
        var.retentive = k->attr(QStringLiteral("retentive")) == QLatin1String("true");
        auto real = [&](const QString& key, double& field) {
            bool ok = false;
            const double d = k->attr(key).toDouble(&ok);
            if (ok && std::isfinite(d))
                field = d;
        };
        real(QStringLiteral("analog_raw_min"), var.analog_raw_min);
        real(QStringLiteral("analog_raw_max"), var.analog_raw_max);
        real(QStringLiteral("analog_eng_min"), var.analog_eng_min);
        real(QStringLiteral("analog_eng_max"), var.analog_eng_max);
    }
    // Name set and variable list grow together; see new_internal_tag() and the rollback in
    // convert_ld(), which rely on that.
    names_.insert(name.toLower());
    result_.project.variables.push_back(var);
}

// A null list is accepted and does nothing. Retention belongs to the list and not to the variable,
// so it is read once and passed to each of its variables.
void Importer::read_variables(const XNode* var_list, const QString& context)
{
    if (!var_list)
        return;
    const bool retain = is_retain_list(*var_list);
    for (const XNode* v : var_list->all(QStringLiteral("variable")))
        add_variable(v, context, retain);
}

// ---- LD bodies -----------------------------------------------------------------------------

void Importer::load_body(const XNode* ld)
{
    // All of this refers to the previous body by index or localId. Ids start afresh in each body,
    // so a leftover entry would connect objects of two different POUs.
    objs_.clear();
    by_id_.clear();
    memo_.clear();
    visiting_.clear();
    destinations_.clear();
    depth_ = 0;
    static const QHash<QString, LdObj::Type> types = {{"leftPowerRail", LdObj::Type::LeftRail},
                                                      {"rightPowerRail", LdObj::Type::RightRail},
                                                      {"contact", LdObj::Type::Contact},
                                                      {"coil", LdObj::Type::Coil},
                                                      {"block", LdObj::Type::Block},
                                                      {"inVariable", LdObj::Type::InVar},
                                                      {"outVariable", LdObj::Type::OutVar},
                                                      {"comment", LdObj::Type::Comment}};
    for (const auto& c : ld->children) {
        LdObj o;
        o.node = c.get();
        o.type = types.value(c->name, LdObj::Type::Other);
        bool ok = false;
        o.id = c->attr(QStringLiteral("localId")).toLongLong(&ok);
        // Nothing can refer to an object without a numeric id, so it is not loaded.
        if (!ok)
            continue;
        o.order = c->order;
        if (const XNode* pos = c->child(QStringLiteral("position")))
            o.y = pos->attr(QStringLiteral("y")).toDouble();
        // A right rail has one connection point for each rung that ends on it, while the other
        // objects apart from blocks have a single one.
        if (o.type == LdObj::Type::RightRail) {
            for (const XNode* cp : c->all(QStringLiteral("connectionPointIn")))
                for (const Conn& cn : read_connections(cp))
                    o.in.push_back(cn);
        } else if (o.type != LdObj::Type::Block) {
            o.in = read_connections(c->child(QStringLiteral("connectionPointIn")),
                                    &o.inline_expression);
        } else {
            if (const XNode* iv = c->child(QStringLiteral("inputVariables"))) {
                for (const XNode* v : iv->all(QStringLiteral("variable"))) {
                    QString expr;
                    const QString formal = v->attr(QStringLiteral("formalParameter")).toUpper();
                    o.inputs.emplace_back(
                        formal,
                        read_connections(v->child(QStringLiteral("connectionPointIn")), &expr));
                    if (!expr.isEmpty())
                        o.inline_inputs.emplace_back(formal, expr);
                }
            }
            if (const XNode* ov = c->child(QStringLiteral("outputVariables")))
                for (const XNode* v : ov->all(QStringLiteral("variable")))
                    o.outputs.append(v->attr(QStringLiteral("formalParameter")).toUpper());
        }
        if (by_id_.contains(o.id))
            continue; // a duplicate id: the first object keeps it
        // Remembers for each block which outVariable takes its OUT value, for destination_of().
        // The index is that of the entry about to be appended, so this must come after the
        // duplicate test and before the push below. If two outVariables hang on one block, the
        // first keeps it.
        if (o.type == LdObj::Type::OutVar)
            for (const Conn& cn : o.in)
                if ((cn.formal.isEmpty() || cn.formal.toUpper() == QLatin1String("OUT")) &&
                    !destinations_.contains(cn.ref))
                    destinations_.insert(cn.ref, static_cast<int>(objs_.size()));
        by_id_.insert(o.id, static_cast<int>(objs_.size()));
        objs_.push_back(std::move(o));
    }
}

// The formal input that carries the rung's power into a block.
QString power_input(const QString& type)
{
    // An input with this name is traced as rung power by power_out(); the block's other inputs are
    // read as operands by operand_of(). Blocks with no special power input fall back to EN.
    const QString t = type.toUpper();
    if (InstructionSet::is_timer_kind(t))
        return QStringLiteral("IN");
    if (t == QLatin1String("CTU"))
        return QStringLiteral("CU");
    if (t == QLatin1String("CTD"))
        return QStringLiteral("CD");
    if (InstructionSet::is_edge_kind(t))
        return QStringLiteral("CLK");
    return QStringLiteral("EN");
}

// Parallel legs merged: legs that start with the same item share it, recursively.
Seq Importer::merge(std::vector<Seq> legs)
{
    // Takes parallel paths that each begin at the rail and factors out what they share. [A,B] and
    // [A,C] form one group headed by A with the tails [B] and [C], which gives A followed by the
    // parallel (B | C). [A,B] and [A] leave the tails [B] and nothing, so B ends up beside a plain
    // wire. Two equal paths collapse into one. It must be called with at least one leg.
    if (legs.size() == 1)
        return legs.front();
    bool has_empty = false;
    std::vector<Seq> groups_first;
    std::vector<std::vector<Seq>> tails;
    for (Seq& leg : legs) {
        if (leg.empty()) {
            has_empty = true;
            continue;
        }
        // A linear search through the groups, comparing whole items, so a parallel at the front
        // can be shared as well as a single object.
        auto it = std::find_if(groups_first.begin(), groups_first.end(),
                               [&](const Seq& g) { return g.front() == leg.front(); });
        Seq tail(leg.begin() + 1, leg.end());
        if (it == groups_first.end()) {
            groups_first.push_back(Seq{leg.front()});
            tails.push_back({tail});
        } else {
            tails[static_cast<size_t>(it - groups_first.begin())].push_back(tail);
        }
    }
    std::vector<Seq> merged;
    for (size_t i = 0; i < groups_first.size(); ++i) {
        Seq s = groups_first[i];
        // The tails are shorter than their legs by one item, so the recursion ends. Each group has
        // at least one tail, hence merge() never gets an empty list from here.
        const Seq rest = tails[i].size() == 1 ? tails[i].front() : merge(tails[i]);
        s.insert(s.end(), rest.begin(), rest.end());
        merged.push_back(s);
    }
    if (has_empty)
        merged.insert(merged.begin(), Seq{}); // a short circuit: the main leg, empty
    // Happens when all legs shared their first item, or when all were empty; the result is then a
    // plain series and needs no parallel.
    if (merged.size() == 1)
        return merged.front();
    Item par;
    par.legs = merged;
    return Seq{par};
}

// The power reaching one input: each connection is traced back to the rail and the paths are
// merged as parallel legs. An input with no connection is an error and not a wire to the rail,
// since the two would behave in opposite ways.
Seq Importer::power_in(int obj, const std::vector<Conn>& conns)
{
    if (conns.empty())
        throw Unconvertible{QStringLiteral("elemento %1 sin conexión de entrada")
                                .arg(objs_[static_cast<size_t>(obj)].id)};
    if (conns.size() > MAX_JOIN)
        throw Unconvertible{QStringLiteral("demasiadas conexiones en una entrada")};
    std::vector<Seq> legs;
    for (const Conn& c : conns)
        legs.push_back(power_out(c));
    return merge(legs);
}

// The series of elements between the left rail and the given output, that output's own element
// included. It recurses through power_in() until it reaches a rail, which gives an empty sequence.
// For rail - A - B the result for B is [A, B].
Seq Importer::power_out(const Conn& c)
{
    const auto key = std::make_pair(c.ref, c.formal.toUpper());
    if (const auto it = memo_.find(key); it != memo_.end())
        return it->second;
    const int idx = by_id_.value(c.ref, -1);
    if (idx < 0)
        throw Unconvertible{QStringLiteral("conexión a un elemento inexistente (%1)").arg(c.ref)};
    if (visiting_.contains(c.ref))
        throw Unconvertible{QStringLiteral("conexiones en lazo")};
    if (depth_ >= MAX_CHAIN)
        throw Unconvertible{QStringLiteral("cadena de más de %1 elementos").arg(MAX_CHAIN)};
    // Undone at the end of the normal path only. A throw leaves the id and the depth count behind,
    // so convert_ld() clears both before it starts on the next network.
    visiting_.insert(c.ref);
    ++depth_;
    const LdObj& o = objs_[static_cast<size_t>(idx)];
    Seq out;
    switch (o.type) {
    case LdObj::Type::LeftRail:
        break;
    case LdObj::Type::Contact:
        out = power_in(idx, o.in);
        out.push_back(Item{idx, {}});
        break;
    case LdObj::Type::Coil:
        out = power_in(idx, o.in); // a coil hands its power on unchanged
        break;
    case LdObj::Type::Block: {
        const QString type = o.node->attr(QStringLiteral("typeName"));
        const QString formal = c.formal.toUpper();
        const QString first = o.outputs.isEmpty() ? QString() : o.outputs.front();
        // A block has data outputs too, and only some outputs can stand for power: an unnamed one,
        // Q, ENO, OUT of a comparator, or whichever the file lists first. Wiring another one into
        // a rung would change its meaning, so it is refused.
        const bool power = formal.isEmpty() || formal == QLatin1String("Q") ||
                           formal == QLatin1String("ENO") ||
                           (formal == QLatin1String("OUT") &&
                            InstructionSet::is_comparator_kind(type.toUpper())) ||
                           formal == first;
        if (!power)
            throw Unconvertible{QStringLiteral("salida %1 de %2 usada como flujo de potencia")
                                    .arg(one_line(c.formal), one_line(type))};
        const QString pin = power_input(type);
        const auto it = std::find_if(o.inputs.begin(), o.inputs.end(),
                                     [&](const auto& in) { return in.first == pin; });
        if (it != o.inputs.end() && !it->second.empty()) {
            // Power from the rung, unless the input is wired to a variable.
            const int src = by_id_.value(it->second.front().ref, -1);
            // An inVariable on the power input is accepted only when it reads TRUE. The block then
            // hangs directly on the rail and `out` stays empty.
            if (src >= 0 && objs_[static_cast<size_t>(src)].type == LdObj::Type::InVar) {
                const QString e =
                    objs_[static_cast<size_t>(src)].node->child(QStringLiteral("expression"))
                        ? objs_[static_cast<size_t>(src)]
                              .node->child(QStringLiteral("expression"))
                              ->all_text()
                              .trimmed()
                        : QString();
                if (e.toUpper() != QLatin1String("TRUE"))
                    throw Unconvertible{QStringLiteral("entrada %1 de %2 desde una variable")
                                            .arg(pin, one_line(type))};
            } else {
                out = power_in(idx, it->second);
            }
        } else if (pin != QLatin1String("EN")) {
            throw Unconvertible{
                QStringLiteral("entrada %1 de %2 sin conexión").arg(pin, one_line(type))};
        }
        out.push_back(Item{idx, {}});
        break;
    }
    default:
        throw Unconvertible{
            QStringLiteral("elemento <%1> en el flujo de potencia").arg(o.node->name)};
    }
    visiting_.remove(c.ref);
    --depth_;
    // Stored on success only, so a failed trace leaves no partial result for another network of
    // the same body.
    memo_[key] = out;
    return out;
}

// Reduces the text to something the project can hold: TRUE becomes "true", T#2s becomes "2000", a
// name or a member such as T1.Q stays, and a declared address becomes its tag. Anything else,
// expressions like A+1 and empty text included, throws. A name is checked for its form only and
// not for whether such a tag exists.
QString Importer::checked_operand(const QString& text, const QString& what)
{
    const QString t = text.trimmed();
    if (const auto lit = literal(t))
        return *lit;
    if (const auto ms = duration_ms(t))
        return QString::number(*ms);
    if (is_identifier(t) || is_member(t))
        return t;
    if (located_.contains(t.toUpper()))
        return located_.value(t.toUpper());
    throw Unconvertible{
        QStringLiteral("%1 '%2' no es un nombre ni un literal").arg(what, one_line(t))};
}

// The operand wired to a block input: an inVariable's expression or an inline expression.
QString Importer::operand_of(int block, const QString& formal, bool required,
                             const QString& fallback)
{
    // Looks for an inline expression first and then for a wired inVariable. An input fed by a
    // contact or another block throws, because an element's parameter holds a name or a number and
    // no logic.
    const LdObj& o = objs_[static_cast<size_t>(block)];
    const QString type = o.node->attr(QStringLiteral("typeName"));
    for (const auto& [f, e] : o.inline_inputs)
        if (f == formal)
            return checked_operand(e, QStringLiteral("operando"));
    for (const auto& [f, conns] : o.inputs) {
        // An input that is listed but not wired is treated like one that is absent, so it gets the
        // fallback or the error below.
        if (f != formal || conns.empty())
            continue;
        const int src = by_id_.value(conns.front().ref, -1);
        if (src < 0 || objs_[static_cast<size_t>(src)].type != LdObj::Type::InVar)
            throw Unconvertible{QStringLiteral("entrada %1 de %2 no viene de una variable")
                                    .arg(formal, one_line(type))};
        const XNode* e = objs_[static_cast<size_t>(src)].node->child(QStringLiteral("expression"));
        const QString text = e ? e->all_text().trimmed() : QString();
        if (formal == QLatin1String("PT"))
            if (const auto ms = duration_ms(text))
                return QString::number(*ms);
        return checked_operand(text, QStringLiteral("operando"));
    }
    if (required)
        throw Unconvertible{
            QStringLiteral("entrada %1 de %2 sin conexión").arg(formal, one_line(type))};
    return fallback;
}

// Returns nothing when no outVariable hangs on the block, and leaves it to the caller to decide
// whether that is an error. Literals are not accepted here, unlike in checked_operand(), because
// this operand is written to.
std::optional<QString> Importer::destination_of(int block)
{
    const int out = destinations_.value(objs_[static_cast<size_t>(block)].id, -1);
    if (out < 0)
        return std::nullopt;
    const XNode* e = objs_[static_cast<size_t>(out)].node->child(QStringLiteral("expression"));
    const QString t = e ? e->all_text().trimmed() : QString();
    if (located_.contains(t.toUpper()))
        return located_.value(t.toUpper());
    if (!is_identifier(t) && !is_member(t))
        throw Unconvertible{QStringLiteral("destino '%1' no es un nombre").arg(one_line(t))};
    return t;
}

// Translates one contact, coil or block to its ladder element, without regard to its wiring. It
// may register an instance name and write a rename note, but only the first time for an instance,
// so emit() can have the same object translated twice and get the same element.
LadderElement Importer::element_of(int idx)
{
    const LdObj& o = objs_[static_cast<size_t>(idx)];
    LadderElement e;
    e.comment = documentation_text(o.node);
    auto flag = [&](const QString& key) {
        return o.node->attr(key).trimmed() == QLatin1String("true") ||
               o.node->attr(key).trimmed() == QLatin1String("1");
    };
    if (o.type == LdObj::Type::Contact || o.type == LdObj::Type::Coil) {
        const XNode* v = o.node->child(QStringLiteral("variable"));
        e.symbol = checked_operand(v ? v->all_text() : QString(), QStringLiteral("variable"));
        const QString edge = o.node->attr(QStringLiteral("edge"));
        // There is no contact or coil element for an edge. Dropping the attribute would turn a
        // one-scan pulse into a steady signal.
        if (!edge.isEmpty() && edge != QLatin1String("none"))
            throw Unconvertible{QStringLiteral("%1 de flanco (%2) sobre %3")
                                    .arg(o.node->name, one_line(edge), e.symbol)};
        if (o.type == LdObj::Type::Contact) {
            e.kind = QStringLiteral("CONTACT");
            e.negated = flag(QStringLiteral("negated"));
            return e;
        }
        const QString storage = o.node->attr(QStringLiteral("storage"));
        // Storage other than set or reset gives a plain coil. Negation is carried over for a plain
        // coil only; a negated set or reset coil has no counterpart and throws.
        e.kind = storage == QLatin1String("set")     ? QStringLiteral("SET")
                 : storage == QLatin1String("reset") ? QStringLiteral("RESET")
                                                     : QStringLiteral("COIL");
        if (storage.isEmpty() || storage == QLatin1String("none"))
            e.negated = flag(QStringLiteral("negated"));
        else if (flag(QStringLiteral("negated")))
            throw Unconvertible{QStringLiteral("bobina %1 negada sobre %2").arg(storage, e.symbol)};
        return e;
    }
    // Blocks
    const QString type = o.node->attr(QStringLiteral("typeName")).trimmed();
    const QString up = type.toUpper();
    const QString instance = o.node->attr(QStringLiteral("instanceName")).trimmed();
    // load_body() does not keep these two attributes, so they are read from the tree again.
    // Ignoring a negated or edge-triggered input would alter the logic without a trace.
    for (const XNode* iv :
         o.node->child(QStringLiteral("inputVariables"))
             ? o.node->child(QStringLiteral("inputVariables"))->all(QStringLiteral("variable"))
             : std::vector<const XNode*>{})
        if (iv->attr(QStringLiteral("negated")) == QLatin1String("true") ||
            (!iv->attr(QStringLiteral("edge")).isEmpty() &&
             iv->attr(QStringLiteral("edge")) != QLatin1String("none")))
            throw Unconvertible{
                QStringLiteral("entrada negada o de flanco en %1").arg(one_line(type))};
    // Refuses a block with a wired input that the element cannot represent, so a connection is not
    // lost unnoticed. Inputs that are listed but not wired do no harm and pass.
    auto allowed_inputs = [&](const QStringList& formals) {
        for (const auto& [f, conns] : o.inputs)
            if (!formals.contains(f) && (!conns.empty()))
                throw Unconvertible{
                    QStringLiteral("entrada %1 de %2 no soportada").arg(one_line(f), type)};
    };
    // For blocks whose result has to go somewhere: without an outVariable they would compute a
    // value that nobody receives.
    auto need_destination = [&]() {
        const auto d = destination_of(idx);
        if (!d)
            throw Unconvertible{QStringLiteral("%1 sin destino").arg(type)};
        return *d;
    };
    e.kind = up;
    if (InstructionSet::is_instance_kind(up)) {
        if (!is_identifier(instance))
            throw Unconvertible{QStringLiteral("%1 sin nombre de instancia válido").arg(up)};
        e.symbol = instance_name_for(instance);
        // The list was recorded under the name used in the file, so the lookup takes `instance`
        // and not e.symbol, which may be the renamed form. Retention is kept for counters and RTO;
        // the flag stays off for the other kinds.
        e.retentive = (InstructionSet::is_counter_kind(up) || up == QLatin1String("RTO")) &&
                      retain_instances_.contains(pou_key(pou_, instance));
        if (up == QLatin1String("RTO")) {
            allowed_inputs({"IN", "PT", "R"});
            // `parameter` is the preset in milliseconds and `parameter2` the reset signal. An
            // unwired R means the timer is never reset from outside, hence "false".
            e.parameter = operand_of(idx, QStringLiteral("PT"), false, QStringLiteral("1000"));
            e.parameter2 = operand_of(idx, QStringLiteral("R"), false, QStringLiteral("false"));
        } else if (InstructionSet::is_timer_kind(up)) {
            allowed_inputs({"IN", "PT"});
            e.parameter = operand_of(idx, QStringLiteral("PT"), false, QStringLiteral("1000"));
        } else if (up == QLatin1String("CTU") || up == QLatin1String("CTD")) {
            // The second input is R for an up counter and LD for a down counter; both go to
            // parameter2, so the element has one layout for the two kinds.
            const QString second =
                up == QLatin1String("CTU") ? QStringLiteral("R") : QStringLiteral("LD");
            allowed_inputs({"CU", "CD", second, "PV"});
            e.parameter = operand_of(idx, QStringLiteral("PV"), false, QStringLiteral("10"));
            e.parameter2 = operand_of(idx, second, false, QStringLiteral("false"));
        } else {
            allowed_inputs({"CLK"});
        }
        return e;
    }
    if (InstructionSet::is_comparator_kind(up)) {
        allowed_inputs({"EN", "IN1", "IN2"});
        // A comparator keeps its left operand in `symbol`, since it has no destination. In MOVE,
        // arithmetic, LIMIT and scaling elements `symbol` is the destination and the operands
        // start at `parameter`.
        e.symbol = operand_of(idx, QStringLiteral("IN1"), true, {});
        e.parameter = operand_of(idx, QStringLiteral("IN2"), true, {});
        return e;
    }
    if (up == QLatin1String("MOVE")) {
        allowed_inputs({"EN", "IN"});
        e.parameter = operand_of(idx, QStringLiteral("IN"), true, {});
        e.symbol = need_destination();
        return e;
    }
    if (InstructionSet::is_arithmetic_kind(up)) {
        allowed_inputs({"EN", "IN1", "IN2"});
        e.parameter = operand_of(idx, QStringLiteral("IN1"), true, {});
        e.parameter2 = operand_of(idx, QStringLiteral("IN2"), true, {});
        e.symbol = need_destination();
        return e;
    }
    if (up == QLatin1String("LIMIT")) {
        allowed_inputs({"EN", "MN", "IN", "MX"});
        // The order in the element differs from that of the block: the value comes first, then the
        // minimum, then the maximum.
        e.parameter = operand_of(idx, QStringLiteral("IN"), true, {});
        e.parameter2 = operand_of(idx, QStringLiteral("MN"), true, {});
        e.parameter3 = operand_of(idx, QStringLiteral("MX"), true, {});
        e.symbol = need_destination();
        return e;
    }
    if (up == QLatin1String("KIVO_SCALE")) {
        e.kind = QStringLiteral("SCALE");
        e.parameter = operand_of(idx, QStringLiteral("IN"), true, {});
        e.parameter2 = operand_of(idx, QStringLiteral("RAW_MIN"), false, QStringLiteral("0"));
        e.parameter3 = operand_of(idx, QStringLiteral("RAW_MAX"), false, QStringLiteral("1023"));
        e.parameter4 = operand_of(idx, QStringLiteral("ENG_MIN"), false, QStringLiteral("0"));
        e.parameter5 = operand_of(idx, QStringLiteral("ENG_MAX"), false, QStringLiteral("100"));
        e.symbol = need_destination();
        return e;
    }
    if (up == QLatin1String("KIVO_ANALOG_READ")) {
        e.kind = QStringLiteral("ANALOG_READ");
        e.parameter = operand_of(idx, QStringLiteral("PIN"), false, QStringLiteral("A0"));
        e.symbol = need_destination();
        return e;
    }
    if (up == QLatin1String("KIVO_PWM_WRITE")) {
        e.kind = QStringLiteral("PWM_WRITE");
        // Nothing is returned to a tag, so `symbol` holds the value that is written out and no
        // destination is asked for.
        e.symbol = operand_of(idx, QStringLiteral("VALUE"), true, {});
        e.parameter = operand_of(idx, QStringLiteral("PIN"), false, QStringLiteral("3"));
        return e;
    }
    if (up == QLatin1String("KIVO_NOP")) {
        e.kind = QStringLiteral("NOP");
        return e;
    }
    // A call carries no instance data, so only a block without an instance name can become one.
    // The main program and POUs in unsupported languages are not in call_kinds_, and a block
    // naming one of them falls through to the last throw.
    if (call_kinds_.contains(type.toLower()) && instance.isEmpty()) {
        allowed_inputs({"EN"});
        e.kind = call_kinds_.value(type.toLower());
        e.symbol = call_names_.value(type.toLower());
        return e;
    }
    if (call_kinds_.contains(type.toLower()))
        throw Unconvertible{QStringLiteral("bloque de función de usuario %1 (instancia %2)")
                                .arg(one_line(type), one_line(instance))};
    throw Unconvertible{QStringLiteral("bloque %1 desconocido").arg(one_line(type))};
}

// Two single contacts in parallel as one PARALLEL_CONTACTS element; with `marked_only`, only
// when our export marked them so (two contacts are a branch group otherwise).
std::optional<LadderElement> Importer::parallel_contacts(const Item& it, bool marked_only)
{
    // Only the smallest parallel qualifies: two legs with one item each, both of them contacts and
    // not nested parallels. Otherwise nothing is returned and the caller treats the item as a
    // branch group.
    if (it.legs.size() != 2 || it.legs[0].size() != 1 || it.legs[1].size() != 1)
        return std::nullopt;
    const int a_obj = it.legs[0][0].obj;
    const int b_obj = it.legs[1][0].obj;
    if (a_obj < 0 || b_obj < 0 || objs_[static_cast<size_t>(a_obj)].type != LdObj::Type::Contact ||
        objs_[static_cast<size_t>(b_obj)].type != LdObj::Type::Contact)
        return std::nullopt;
    if (marked_only) {
        // The mark is looked for on the contact of the first leg only.
        const XNode* k = objs_[static_cast<size_t>(a_obj)].node->kivo(DATA_ELEMENT);
        if (!k || k->attr(QStringLiteral("kind")) != QLatin1String("PARALLEL_CONTACTS"))
            return std::nullopt;
    }
    const LadderElement a = element_of(a_obj);
    const LadderElement b = element_of(b_obj);
    LadderElement pc;
    pc.kind = QStringLiteral("PARALLEL_CONTACTS");
    // The first contact goes to `symbol` and `negated`, the second to `parameter` with its
    // negation as "1" or "0" in `parameter3`. For A in parallel with NOT B that gives A, false, B,
    // "1". The comment is the first contact's.
    pc.symbol = a.symbol;
    pc.negated = a.negated;
    pc.parameter = b.symbol;
    pc.parameter3 = b.negated ? QStringLiteral("1") : QStringLiteral("0");
    pc.comment = a.comment;
    return pc;
}

// A leg as plain elements, or ok = false when it holds a parallel that is not two contacts.
std::vector<LadderElement> Importer::flat_leg(const Seq& leg, bool& ok)
{
    std::vector<LadderElement> out;
    // The caller must look at `ok` and not at the size: an empty result with ok = true is a plain
    // wire, while with ok = false it means the leg is nested too deeply for a branch group.
    ok = true;
    for (const Item& it : leg) {
        if (it.obj >= 0) {
            out.push_back(element_of(it.obj));
            continue;
        }
        // Two single contacts in parallel are one PARALLEL_CONTACTS element.
        if (const auto pc = parallel_contacts(it, false)) {
            out.push_back(*pc);
            continue;
        }
        ok = false;
        return {};
    }
    return out;
}

// Writes one power sequence as one or more rungs, appended to `out`. `source` names a tag that
// stands for the power arriving at the start; empty means the left rail. `outputs` end the last
// rung. Rungs that set an intermediate tag are appended before the rungs that read it, so the
// value is there within the same scan.
void Importer::emit(const Seq& seq, const QString& source,
                    const std::vector<LadderElement>& outputs, std::vector<LadderRung>& out)
{
    // Items of the network being built: a single element, or a group of legs.
    struct Part
    {
        std::vector<std::vector<LadderElement>> legs; // one leg: in series on the main line
    };
    std::vector<Part> parts;
    auto contact = [](const QString& tag) {
        LadderElement e;
        e.kind = QStringLiteral("CONTACT");
        e.symbol = tag;
        return e;
    };
    // Closes the current rung and empties `parts`, so that the next items start a new one. With no
    // parts, the outputs sit directly on the rail.
    auto finish = [&](const std::vector<LadderElement>& outs) {
        std::vector<RungPart> lines;
        lines.reserve(parts.size());
        for (Part& p : parts)
            lines.push_back(std::move(p.legs));
        out.push_back(rung_from_parts(lines, outs));
        parts.clear();
    };
    if (!source.isEmpty())
        parts.push_back(Part{{{contact(source)}}});
    for (const Item& it : seq) {
        if (it.obj >= 0) {
            parts.push_back(Part{{{element_of(it.obj)}}});
            continue;
        }
        if (const auto pc = parallel_contacts(it, true)) {
            // The outer braces are one leg, so the element stands in series on the main line even
            // though it contains two contacts.
            parts.push_back(Part{{{*pc}}});
            continue;
        }
        bool flat = true;
        std::vector<std::vector<LadderElement>> legs;
        for (const Seq& leg : it.legs) {
            bool ok = true;
            legs.push_back(flat_leg(leg, ok));
            flat = flat && ok;
        }
        if (flat) {
            // An empty leg is a short circuit: it becomes the main stretch of the group.
            auto empty =
                std::find_if(legs.begin(), legs.end(), [](const auto& l) { return l.empty(); });
            if (empty != legs.end()) {
                // Brings the empty leg to the front and leaves the others in order: [B], [], [C]
                // becomes [], [B], [C]. Further empty legs are removed, since a second wire beside
                // the first changes nothing.
                std::rotate(legs.begin(), empty, empty + 1);
                legs.erase(std::remove_if(legs.begin() + 1, legs.end(),
                                          [](const auto& l) { return l.empty(); }),
                           legs.end());
            }
            parts.push_back(Part{legs});
            continue;
        }
        // Deeper than a branch group holds: the power so far goes into a tag, each leg that
        // needs it becomes networks of its own leaving its result in a tag, and the group
        // ORs those tags.
        QString held;
        // Take A followed by (B (C D | E) | F) in network 1. The rung so far ends as A to
        // PLCO_R1_1. The first leg becomes the rung PLCO_R1_1, B, (C D | E) to PLCO_R1_2. What
        // remains is PLCO_R1_1 in series with (PLCO_R1_2 | F), and the loop goes on from there.
        // Without parts there is nothing to hold, and the legs start at the rail.
        if (!parts.empty()) {
            held = new_internal_tag();
            LadderElement coil;
            coil.kind = QStringLiteral("COIL");
            coil.symbol = held;
            finish({coil});
        }
        std::vector<std::vector<LadderElement>> group;
        for (size_t j = 0; j < it.legs.size(); ++j) {
            bool ok = true;
            // Translated a second time, now to separate the legs that still fit from those that
            // need rungs of their own; a leg that fits costs no extra tag.
            std::vector<LadderElement> leg = flat_leg(it.legs[j], ok);
            if (ok) {
                group.push_back(leg);
                continue;
            }
            const QString result = new_internal_tag();
            LadderElement coil;
            coil.kind = QStringLiteral("COIL");
            coil.symbol = result;
            // The recursion gets a leg nested one level less deep than the item, so it ends. It
            // starts from the held tag, hence its result already includes the power in front of
            // the group.
            emit(it.legs[j], held, {coil}, out);
            group.push_back({contact(result)});
        }
        // Still needed although the results of the split legs include this power: the legs that
        // stayed in the group, such as F in the example, do not.
        if (!held.isEmpty())
            parts.push_back(Part{{{contact(held)}}});
        auto empty =
            std::find_if(group.begin(), group.end(), [](const auto& l) { return l.empty(); });
        if (empty != group.end()) {
            std::rotate(group.begin(), empty, empty + 1);
            group.erase(std::remove_if(group.begin() + 1, group.end(),
                                       [](const auto& l) { return l.empty(); }),
                        group.end());
        }
        parts.push_back(Part{group});
    }
    finish(outputs);
}

// Converts one Ladder body: splits the graph into networks, puts them in order, hands out the
// comments, then converts each network on its own so that a failure stays within it. A network can
// give several rungs; one that fails or holds nothing gives a single empty rung, so its place in
// the program remains visible.
std::vector<LadderRung> Importer::convert_ld(const Pou& pou)
{
    const XNode* ld = pou.body->child(QStringLiteral("LD"));
    load_body(ld);
    const int n = static_cast<int>(objs_.size());

    // Networks are the connected parts of the graph, the power rails left out.
    std::vector<int> parent(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        parent[static_cast<size_t>(i)] = i;
    // Union-find: the root of an object's set identifies its network. The loop also shortens the
    // chain it walks, which keeps later lookups quick.
    std::function<int(int)> find = [&](int i) {
        while (parent[static_cast<size_t>(i)] != i)
            i = parent[static_cast<size_t>(i)] =
                parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
        return i;
    };
    auto unite = [&](int a, int b) { parent[static_cast<size_t>(find(a))] = find(b); };
    auto is_rail = [&](int i) {
        const auto t = objs_[static_cast<size_t>(i)].type;
        return t == LdObj::Type::LeftRail || t == LdObj::Type::RightRail;
    };
    // The rung index our export writes on each left rail.
    QHash<int, int> rail_index;
    for (int i = 0; i < n; ++i) {
        const LdObj& o = objs_[static_cast<size_t>(i)];
        auto link = [&](const std::vector<Conn>& conns) {
            for (const Conn& c : conns) {
                const int j = by_id_.value(c.ref, -1);
                if (j < 0)
                    continue;
                // The rails touch nearly every rung, so following them would join the whole body
                // into one network.
                if (!is_rail(i) && !is_rail(j))
                    unite(i, j);
            }
        };
        link(o.in);
        for (const auto& in : o.inputs)
            link(in.second);
        if (o.type == LdObj::Type::LeftRail)
            if (const XNode* k = o.node->kivo(DATA_RUNG))
                rail_index.insert(i, k->attr(QStringLiteral("index")).toInt());
    }
    struct Net
    {
        std::vector<int> members;
        // The huge default sorts networks without a known index behind those that have one; y and
        // the document order then decide among them.
        double key_index = 1e18; // our rung index, when known
        double y = 1e18;
        qint64 order = 0;
        QString name;
        QStringList comments;
        QString title;
        bool kivo_comment = false;
    };
    std::map<int, Net> nets;
    for (int i = 0; i < n; ++i) {
        const auto t = objs_[static_cast<size_t>(i)].type;
        if (t == LdObj::Type::LeftRail || t == LdObj::Type::RightRail || t == LdObj::Type::Comment)
            continue;
        // Creates the entry the first time a root is seen. Comments are left out since they are
        // assigned by position further down.
        Net& net = nets[find(i)];
        if (net.members.empty())
            net.order = objs_[static_cast<size_t>(i)].order;
        net.members.push_back(i);
        net.y = std::min(net.y, objs_[static_cast<size_t>(i)].y);
        net.order = std::min(net.order, objs_[static_cast<size_t>(i)].order);
        for (const Conn& c : objs_[static_cast<size_t>(i)].in) {
            const int j = by_id_.value(c.ref, -1);
            if (j >= 0 && rail_index.contains(j)) {
                // A network is recognised as one of our rungs when a member hangs directly on a
                // left rail that carries the index. Both plain inputs and block inputs are looked
                // at, since a rung may begin with a block.
                net.key_index = std::min<double>(net.key_index, rail_index.value(j));
                if (const XNode* k = objs_[static_cast<size_t>(j)].node->kivo(DATA_RUNG))
                    net.name = k->attr(QStringLiteral("name"));
            }
        }
        for (const auto& in : objs_[static_cast<size_t>(i)].inputs)
            for (const Conn& c : in.second) {
                const int j = by_id_.value(c.ref, -1);
                if (j >= 0 && rail_index.contains(j)) {
                    net.key_index = std::min<double>(net.key_index, rail_index.value(j));
                    if (const XNode* k = objs_[static_cast<size_t>(j)].node->kivo(DATA_RUNG))
                        net.name = k->attr(QStringLiteral("name"));
                }
            }
    }
    std::vector<Net> ordered;
    for (auto& [root, net] : nets) {
        // Variables that are connected to nothing but each other form a network too; it does
        // nothing and is left out.
        const bool has_logic = std::any_of(net.members.begin(), net.members.end(), [&](int i) {
            const auto t = objs_[static_cast<size_t>(i)].type;
            return t == LdObj::Type::Contact || t == LdObj::Type::Coil || t == LdObj::Type::Block ||
                   t == LdObj::Type::Other;
        });
        if (has_logic)
            ordered.push_back(net);
    }
    // Rungs of our own export that hold nothing keep their place.
    for (auto it = rail_index.begin(); it != rail_index.end(); ++it) {
        const double index = it.value();
        if (std::none_of(ordered.begin(), ordered.end(),
                         [&](const Net& net) { return net.key_index == index; })) {
            Net empty;
            empty.key_index = index;
            empty.y = objs_[static_cast<size_t>(it.key())].y;
            empty.order = objs_[static_cast<size_t>(it.key())].order;
            if (const XNode* k = objs_[static_cast<size_t>(it.key())].node->kivo(DATA_RUNG))
                empty.name = k->attr(QStringLiteral("name"));
            ordered.push_back(empty);
        }
    }
    // Must come before the comments are handed out: for those of other tools the search takes the
    // first match in this order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Net& a, const Net& b) {
        return std::tie(a.key_index, a.y, a.order) < std::tie(b.key_index, b.y, b.order);
    });

    // Comments: ours name their rung; others belong to the first network at or below them.
    for (const LdObj& o : objs_) {
        if (o.type != LdObj::Type::Comment || ordered.empty())
            continue;
        if (const XNode* k = o.node->kivo(DATA_RUNG)) {
            const double index = k->attr(QStringLiteral("index")).toInt();
            for (Net& net : ordered)
                if (net.key_index == index) {
                    // From here on the network takes no comments from other tools, and those it
                    // had already gathered are replaced.
                    net.kivo_comment = true;
                    net.title = one_line(k->attr(QStringLiteral("title")));
                    net.comments = QStringList{one_line(k->attr(QStringLiteral("comment")))};
                }
            continue;
        }
        const QString text = documentation_text(o.node, QStringLiteral("content"));
        if (text.isEmpty())
            continue;
        Net* target = &ordered.back();
        for (Net& net : ordered)
            if (net.y + 1 >= o.y) {
                target = &net;
                break;
            }
        if (!target->kivo_comment)
            target->comments.append(text);
    }

    std::vector<LadderRung> rungs;
    static const QRegularExpression network_name(QStringLiteral("^Network [0-9]{1,6}$"));
    for (Net& net : ordered) {
        ++network_number_;
        // The tag numbers start again in each network, and the network number in the name keeps
        // them apart.
        internal_ = 0;
        std::vector<LadderRung> made;
        QString problem;
        int logic = 0;
        for (int i : net.members) {
            const auto t = objs_[static_cast<size_t>(i)].type;
            if (t == LdObj::Type::Contact || t == LdObj::Type::Coil || t == LdObj::Type::Block ||
                t == LdObj::Type::Other)
                ++logic;
        }
        // Counted before the attempt, while `converted` is raised only after it succeeded, so a
        // failed network shows up in the summary.
        result_.elements += logic;
        // The mark for the rollback in the catch block. Within the try, the variable list is only
        // appended to.
        const size_t vars_before = result_.project.variables.size();
        try {
            // A network that threw may have left both in mid-trace. With a stale id in visiting_,
            // a sound network would be reported as a loop.
            depth_ = 0;
            visiting_.clear();
            if (net.members.size() > MAX_NETWORK_OBJECTS)
                throw Unconvertible{
                    QStringLiteral("red de más de %1 objetos").arg(MAX_NETWORK_OBJECTS)};
            // Jumps, labels, connectors, returns…: dropping one would change the logic.
            for (int i : net.members)
                if (objs_[static_cast<size_t>(i)].type == LdObj::Type::Other)
                    throw Unconvertible{QStringLiteral("elemento <%1> no soportado")
                                            .arg(objs_[static_cast<size_t>(i)].node->name)};
            // Sinks: every coil, and every element whose power goes on to nothing but a rail.
            QSet<int> consumed;
            // Marks each object whose power goes on to another one. Value inputs of blocks do not
            // count, only the power input, and neither does an outVariable. A MOVE at the end of a
            // rung therefore stays unmarked and is picked up as a sink.
            for (int i : net.members) {
                const LdObj& o = objs_[static_cast<size_t>(i)];
                auto mark = [&](const std::vector<Conn>& conns) {
                    for (const Conn& c : conns) {
                        const int j = by_id_.value(c.ref, -1);
                        if (j >= 0 && o.type != LdObj::Type::OutVar)
                            consumed.insert(j);
                    }
                };
                mark(o.in);
                for (const auto& in : o.inputs)
                    if (in.first == power_input(o.node->attr(QStringLiteral("typeName"))))
                        mark(in.second);
            }
            struct Sink
            {
                Seq path;
                std::vector<LadderElement> outputs;
            };
            std::vector<Sink> sinks;
            // Outputs with the same path belong in one rung, as with two coils in parallel behind
            // the same contacts. Equality is by object, so separate contacts on the same tag still
            // give separate rungs.
            auto add_sink = [&](const Seq& path, const std::vector<LadderElement>& outs) {
                for (Sink& s : sinks)
                    if (s.path == path) {
                        s.outputs.insert(s.outputs.end(), outs.begin(), outs.end());
                        return;
                    }
                sinks.push_back(Sink{path, outs});
            };
            std::vector<int> members = net.members;
            // Outputs are evaluated in the order in which the file lists them, whatever order the
            // graph gave.
            std::stable_sort(members.begin(), members.end(), [&](int a, int b) {
                return objs_[static_cast<size_t>(a)].order < objs_[static_cast<size_t>(b)].order;
            });
            for (int i : members) {
                const LdObj& o = objs_[static_cast<size_t>(i)];
                if (o.type == LdObj::Type::Coil) {
                    add_sink(power_in(i, o.in), {element_of(i)});
                } else if ((o.type == LdObj::Type::Contact || o.type == LdObj::Type::Block) &&
                           !consumed.contains(i)) {
                    // A chain that ends without a coil. The element itself is part of the path
                    // because power_out() includes it, and there are no outputs to add.
                    add_sink(power_out(Conn{o.id, {}}), {});
                }
            }
            // Every object of the network once: shared parts are held in a tag first.
            std::function<void(const Seq&, QMap<int, int>&)> count = [&](const Seq& s,
                                                                         QMap<int, int>& c) {
                for (const Item& it : s) {
                    if (it.obj >= 0)
                        ++c[it.obj];
                    for (const Seq& leg : it.legs)
                        count(leg, c);
                }
            };
            QMap<int, int> uses;
            for (const Sink& s : sinks)
                count(s.path, uses);
            bool shared = false;
            // An object on two paths would be written into two rungs, and for a timer or counter
            // that means two elements working on one instance.
            for (auto it = uses.begin(); it != uses.end(); ++it)
                if (it.value() > 1)
                    shared = true;
            if (!shared) {
                for (const Sink& s : sinks)
                    emit(s.path, {}, s.outputs, made);
            } else {
                // The longest prefix all sinks share.
                size_t prefix = sinks.front().path.size();
                for (const Sink& s : sinks) {
                    size_t k = 0;
                    while (k < prefix && k < s.path.size() && s.path[k] == sinks.front().path[k])
                        ++k;
                    prefix = k;
                }
                const Seq head(sinks.front().path.begin(),
                               sinks.front().path.begin() + static_cast<qsizetype>(prefix));
                QMap<int, int> rest_uses;
                std::vector<Seq> tails;
                for (const Sink& s : sinks) {
                    tails.emplace_back(s.path.begin() + static_cast<qsizetype>(prefix),
                                       s.path.end());
                    count(tails.back(), rest_uses);
                }
                QMap<int, int> head_uses;
                count(head, head_uses);
                // A repeat outside the common head would need more than one shared tag, so the
                // network is given up. With a prefix of 0 the tails are the whole paths, and the
                // repeat that led here is found again; an empty head thus never gets as far as the
                // tag.
                for (auto it = rest_uses.begin(); it != rest_uses.end(); ++it)
                    if (it.value() > 1 || head_uses.contains(it.key()))
                        throw Unconvertible{QStringLiteral("conexiones que se cruzan entre ramas")};
                // A bridge between branches can put one object twice into a single path, which
                // shows up here.
                for (auto it = head_uses.begin(); it != head_uses.end(); ++it)
                    if (it.value() > 1)
                        throw Unconvertible{QStringLiteral("conexiones que se cruzan entre ramas")};
                // The head feeds a tag; the outputs fed by the head alone stay in its network.
                const QString held = new_internal_tag();
                std::vector<LadderElement> head_outputs;
                for (size_t i = 0; i < sinks.size(); ++i)
                    if (tails[i].empty())
                        head_outputs.insert(head_outputs.end(), sinks[i].outputs.begin(),
                                            sinks[i].outputs.end());
                LadderElement coil;
                coil.kind = QStringLiteral("COIL");
                coil.symbol = held;
                // Added after the head's own outputs, in the same rung. The tails are emitted
                // after it and read the tag, so they follow it within the scan.
                head_outputs.push_back(coil);
                emit(head, {}, head_outputs, made);
                for (size_t i = 0; i < sinks.size(); ++i)
                    if (!tails[i].empty())
                        emit(tails[i], held, sinks[i].outputs, made);
            }
            // Reached only when the whole network went through; a partly converted one counts for
            // nothing.
            result_.converted += logic;
        } catch (const Unconvertible& u) {
            problem = u.reason;
            // Rungs that were finished before the failure go as well, since part of a network
            // would run with different logic.
            made.clear();
            // Tags made for the parts of this network are dropped with it.
            result_.project.variables.resize(vars_before);
            // The set cannot tell which names were added last, so it is rebuilt from the variables
            // that remain.
            names_.clear();
            for (const Variable& v : result_.project.variables)
                names_.insert(v.name.toLower());
        }
        if (made.empty())
            made.push_back(LadderRung{});
        QString comment = net.comments.join(QStringLiteral(" / "));
        if (!problem.isEmpty()) {
            comment = QStringLiteral("%1: %2 (%3 elementos no convertidos)%4")
                          .arg(REVIEW, problem)
                          .arg(logic)
                          .arg(comment.isEmpty() ? QString() : QStringLiteral(" — ") + comment);
            note(QStringLiteral("%1, Network %2: %3; no se convirtió.")
                     .arg(pou.name)
                     .arg(rungs.size() + 1)
                     .arg(problem));
        }
        const int parts = static_cast<int>(made.size());
        for (int k = 0; k < parts; ++k) {
            LadderRung r = made[static_cast<size_t>(k)];
            const int number = static_cast<int>(rungs.size()) + 1;
            // A name of our own is kept only if it has the standard form and the network stayed in
            // one piece; otherwise the rung is numbered by its place in the new list.
            r.name = parts == 1 && network_name.match(net.name).hasMatch()
                         ? net.name
                         : QStringLiteral("Network %1").arg(number);
            r.title = net.title;
            r.comment =
                parts == 1
                    ? comment
                    : QStringLiteral("%1 (parte %2/%3)")
                          .arg(comment.isEmpty() ? QStringLiteral("Importado PLCopen") : comment)
                          .arg(k + 1)
                          .arg(parts);
            rungs.push_back(r);
        }
    }
    return rungs;
}

// ---- ST bodies -----------------------------------------------------------------------------

void Importer::convert_st(const Pou& pou)
{
    // An ST body counts as one element, however long it is.
    ++result_.elements;
    const XNode* st = pou.body->child(QStringLiteral("ST"));
    // The text of the xhtml element; the blanks around it are the file's indentation.
    QString code =
        st ? (st->children.empty() ? st->text : st->children.front()->all_text()) : QString();
    // Everything that follows works line by line and splits at \n, so the other two line endings
    // are converted first. The pair has to be replaced before the single \r, or each line would be
    // followed by an empty one.
    code.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    code.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Our ST passes "CXX:" lines into the sketch as C++: a file must not put code there.
    QStringList lines = code.split(QLatin1Char('\n'));
    static const QRegularExpression cxx(QStringLiteral("^\\s*CXX\\s*:"),
                                        QRegularExpression::CaseInsensitiveOption);
    bool removed = false;
    for (QString& line : lines) {
        // The line is replaced and not deleted, so the line numbers in the parser's messages still
        // fit the text.
        if (cxx.match(line).hasMatch()) {
            line = QStringLiteral("// línea CXX: retirada en la importación");
            removed = true;
        }
    }
    code = lines.join(QLatin1Char('\n'));

    // Function-block instances the POU declares stay declared in the block.
    QStringList instances;
    QStringList retained;
    if (const XNode* itf = pou.node->child(QStringLiteral("interface"))) {
        for (const auto& list : itf->children) {
            const bool retain = is_retain_list(*list);
            // The interface holds one list for each kind of variable, and retention is a property
            // of the list. Instances become declaration text for the block; the other variables
            // become tags, as for Ladder POUs.
            for (const XNode* v : list->all(QStringLiteral("variable"))) {
                const XNode* type = v->child(QStringLiteral("type"));
                const XNode* t =
                    type && !type->children.empty() ? type->children.front().get() : nullptr;
                const QString name = v->attr(QStringLiteral("name")).trimmed();
                if (t && t->name == QLatin1String("derived") &&
                    InstructionSet::is_instance_kind(t->attr(QStringLiteral("name")).toUpper()) &&
                    is_identifier(name))
                    (retain ? retained : instances)
                        << QStringLiteral("    %1 : %2;")
                               .arg(name, t->attr(QStringLiteral("name")).toUpper());
                else
                    add_variable(v, pou.name, retain);
            }
        }
    }
    // Both declarations are put in front of the code, so the VAR block ends up above the VAR
    // RETAIN block. The parser sees them too, and its line numbers count these added lines.
    if (!retained.isEmpty())
        code = QStringLiteral("VAR RETAIN\n%1\nEND_VAR\n").arg(retained.join(QLatin1Char('\n'))) +
               code;
    if (!instances.isEmpty())
        code = QStringLiteral("VAR\n%1\nEND_VAR\n").arg(instances.join(QLatin1Char('\n'))) + code;

    STBlock block;
    block.name = call_names_.value(pou.name.toLower());
    block.code = code;
    block.comment = documentation_text(pou.node);
    // The POU type sets the block type, with FC for anything that is neither a function block nor
    // a program. Our own data below may override it, but only with one of the three known types.
    block.block_type = pou.type == QLatin1String("functionBlock") ? QStringLiteral("FB")
                       : pou.type == QLatin1String("program")     ? QStringLiteral("OB")
                                                                  : QStringLiteral("FC");
    if (const XNode* k = pou.node->kivo(DATA_BLOCK)) {
        const QString bt = k->attr(QStringLiteral("block_type")).toUpper();
        if (bt == QLatin1String("FC") || bt == QLatin1String("FB") || bt == QLatin1String("OB"))
            block.block_type = bt;
        // Enabled unless the file says "false" outright, so a missing attribute does not switch
        // the block off.
        block.enabled = k->attr(QStringLiteral("enabled")) != QLatin1String("false");
        block.comment = one_line(k->attr(QStringLiteral("comment")));
    }
    // What the parser may take as known: the tags read so far, this POU's own variables included,
    // and the instances used in the converted rungs. This is why run() handles the Ladder POUs
    // first.
    StSymbols symbols;
    for (const Variable& v : result_.project.variables)
        symbols.tags.insert(v.name, v.data_type);
    auto add_instances = [&](const std::vector<LadderRung>& rungs) {
        for (const LadderRung& r : rungs)
            for (const LadderElement& e : r.elements)
                if (InstructionSet::is_instance_kind(e.kind))
                    symbols.instances.insert(e.symbol, e.kind);
    };
    add_instances(result_.project.ladder);
    for (const LadderSubroutine& sub : result_.project.subroutines)
        add_instances(sub.rungs);
    const StParseResult parsed = parse_structured_text(code, symbols);

    // What would reach the sketch as C++ of the file's own making: CXX: lines, code the
    // parser cannot read (the line translator would take it), calls of functions that are
    // no block of this file (Arduino or C++ functions). Such a block keeps its code commented
    // out for the user to review.
    QStringList problems;
    if (removed)
        problems << QStringLiteral("líneas CXX:");
    if (!parsed.errors.empty())
        problems << QStringLiteral("línea %1: %2")
                        .arg(parsed.errors.front().line)
                        .arg(one_line(parsed.errors.front().message));
    // Holds the names after renaming, and those of all POUs in the file. A call to anything else
    // is reported, and the first such call is enough to comment out the block.
    QSet<QString> allowed;
    for (const QString& name : std::as_const(call_names_))
        allowed.insert(name.toLower());
    for (const StParseResult::Call& c : parsed.calls)
        if (!allowed.contains(c.name.toLower())) {
            problems << QStringLiteral("llamada a %1()").arg(one_line(c.name));
            break;
        }
    if (!problems.isEmpty()) {
        QStringList commented;
        // Each line gets its own marker, so the text is kept in full while none of it is active.
        for (const QString& line : code.split(QLatin1Char('\n')))
            commented << QStringLiteral("// ") + line;
        block.code = QStringLiteral("// %1: código comentado en la importación (%2)\n")
                         .arg(REVIEW, problems.join(QStringLiteral("; "))) +
                     commented.join(QLatin1Char('\n'));
        block.comment =
            QStringLiteral("%1: %2%3")
                .arg(REVIEW, problems.join(QStringLiteral("; ")),
                     block.comment.isEmpty() ? QString() : QStringLiteral(" — ") + block.comment);
        note(QStringLiteral("Bloque ST %1: %2; su código queda comentado.")
                 .arg(block.name, problems.join(QStringLiteral("; "))));
    } else {
        ++result_.converted;
    }
    result_.project.st_blocks.push_back(block);
}

// ---- The whole file ------------------------------------------------------------------------

PlcopenImport Importer::run()
{
    // The order of the steps below is fixed by what each needs: globals before locals, all POU
    // names before the first body, Ladder before ST, and the call rungs last, when the main ladder
    // is complete.
    Project& p = result_.project;
    // Must be known before the first Ladder body, because instance_name_for() treats equal
    // instance names differently in files of ours.
    ours_ = root_.kivo(DATA_PROJECT) != nullptr;
    read_project_settings();

    // Global variables wherever the file keeps them.
    if (const XNode* inst = root_.child(QStringLiteral("instances"))) {
        std::function<void(const XNode&)> walk = [&](const XNode& n) {
            for (const auto& c : n.children) {
                // A globalVars list is read and not searched further. The lists may sit at several
                // levels below `instances`, so the rest of the subtree is walked.
                if (c->name == QLatin1String("globalVars"))
                    read_variables(c.get(), QStringLiteral("globales"));
                else
                    walk(*c);
            }
        };
        walk(*inst);
    }

    // The POUs, and which one is the main program.
    std::vector<Pou> pous;
    QStringList task_programs;
    if (const XNode* inst = root_.child(QStringLiteral("instances"))) {
        std::function<void(const XNode&)> walk = [&](const XNode& n) {
            for (const auto& c : n.children) {
                // Collects the programs that the tasks run, in lower case. The list helps to
                // choose the main program and later gives the other programs their call rungs.
                if (c->name == QLatin1String("pouInstance"))
                    task_programs << c->attr(QStringLiteral("typeName")).toLower();
                walk(*c);
            }
        };
        walk(*inst);
    }
    const XNode* pous_node = root_.child(QStringLiteral("types"))->child(QStringLiteral("pous"));
    for (const XNode* n :
         pous_node ? pous_node->all(QStringLiteral("pou")) : std::vector<const XNode*>{}) {
        Pou pou;
        pou.node = n;
        pou.name = n->attr(QStringLiteral("name")).trimmed();
        pou.type = n->attr(QStringLiteral("pouType"));
        pou.body = n->child(QStringLiteral("body"));
        // The body's first child names the language. A POU without a body, or with an empty one,
        // keeps an empty language and is treated as unsupported.
        if (pou.body && !pou.body->children.empty())
            pou.language = pou.body->children.front()->name.toUpper();
        pous.push_back(pou);
    }
    // Three passes from the surest sign to the weakest: a POU called OB1, then a program that a
    // task runs, then any program in Ladder. The test on `main` in each loop stops the search at
    // the first hit. It stays -1 when none applies.
    int main = -1;
    for (size_t i = 0; i < pous.size() && main < 0; ++i)
        if (pous[i].name.compare(QLatin1String("OB1"), Qt::CaseInsensitive) == 0)
            main = static_cast<int>(i);
    for (size_t i = 0; i < pous.size() && main < 0; ++i)
        if (pous[i].type == QLatin1String("program") &&
            task_programs.contains(pous[i].name.toLower()))
            main = static_cast<int>(i);
    for (size_t i = 0; i < pous.size() && main < 0; ++i)
        if (pous[i].type == QLatin1String("program") && pous[i].language == QLatin1String("LD"))
            main = static_cast<int>(i);
    // Kept as a flag on the POU itself because the list is sorted further down and the index then
    // no longer fits. After that, `main` is used only to ask whether there is a main program at
    // all.
    if (main >= 0)
        pous[static_cast<size_t>(main)].is_main = true;

    // Names of the blocks first: calls between POUs refer to them.
    for (Pou& pou : pous) {
        QString name = pou.name;
        if (!is_identifier(name)) {
            // A name that cannot be an identifier is rewritten, and if that does not help it
            // becomes POU_ with a number. The maps stay keyed by the file's own name in lower
            // case, since that is what the bodies use to refer to it.
            name = InstructionSet::instance_name(one_line(name));
            if (!is_identifier(name))
                name = QStringLiteral("POU_%1").arg(call_names_.size() + 1);
            note(QStringLiteral("POU '%1' renombrada a %2.").arg(one_line(pou.name), name));
        }
        call_names_.insert(pou.name.toLower(), name);
        // The main program gets a name but no call kind, so a block that tries to call it is
        // refused.
        if (pou.is_main)
            continue;
        if (pou.language == QLatin1String("LD"))
            call_kinds_.insert(pou.name.toLower(), QStringLiteral("CALL_SUB"));
        else if (pou.language == QLatin1String("ST"))
            call_kinds_.insert(pou.name.toLower(), QStringLiteral("CALL_ST"));
    }

    // Local variables of LD POUs become tags (our tags are global).
    for (const Pou& pou : pous) {
        if (pou.language != QLatin1String("LD"))
            continue;
        if (const XNode* itf = pou.node->child(QStringLiteral("interface")))
            for (const auto& list : itf->children) {
                if (list->name == QLatin1String("inputVars") ||
                    list->name == QLatin1String("outputVars") ||
                    list->name == QLatin1String("inOutVars"))
                    note(QStringLiteral("POU %1: sus parámetros pasan a tags globales.")
                             .arg(pou.name));
                read_variables(list.get(), pou.name);
            }
    }

    // LD first: ST blocks may call the instances the networks declare.
    std::stable_sort(pous.begin(), pous.end(), [](const Pou& a, const Pou& b) {
        return (a.language == QLatin1String("LD")) > (b.language == QLatin1String("LD"));
    });
    for (const Pou& pou : pous) {
        const QString name = call_names_.value(pou.name.toLower());
        if (pou.language == QLatin1String("LD")) {
            // The name as it stands in the file and not the cleaned one, to match the context
            // under which the retentive instances were stored.
            pou_ = pou.name;
            std::vector<LadderRung> rungs = convert_ld(pou);
            if (pou.is_main) {
                p.ladder = rungs;
                continue;
            }
            LadderSubroutine sub;
            sub.name = name;
            sub.rungs = rungs;
            sub.comment = documentation_text(pou.node);
            sub.block_type = pou.type == QLatin1String("functionBlock") ? QStringLiteral("FB")
                             : pou.type == QLatin1String("program")     ? QStringLiteral("OB")
                                                                        : QStringLiteral("FC");
            if (const XNode* k = pou.node->kivo(DATA_BLOCK)) {
                const QString bt = k->attr(QStringLiteral("block_type")).toUpper();
                if (bt == QLatin1String("FC") || bt == QLatin1String("FB") ||
                    bt == QLatin1String("OB"))
                    sub.block_type = bt;
                sub.enabled = k->attr(QStringLiteral("enabled")) != QLatin1String("false");
                sub.comment = one_line(k->attr(QStringLiteral("comment")));
            }
            p.subroutines.push_back(sub);
        } else if (pou.language == QLatin1String("ST")) {
            convert_st(pou);
        } else {
            // Counted but never added to `converted`, so the summary shows the POU as open.
            ++result_.elements;
            const QString language =
                pou.language.isEmpty() ? QStringLiteral("sin cuerpo") : pou.language;
            LadderRung rung;
            rung.comment =
                QStringLiteral("%1: POU %2 en %3 no convertida").arg(REVIEW, name, language);
            note(QStringLiteral("POU %1 (%2): lenguaje no soportado; marcada para revisión.")
                     .arg(name, language));
            // The placeholder goes into the main ladder if this is the main program or there is
            // none; otherwise it becomes a subroutine under the POU's name.
            if (pou.is_main || main < 0) {
                rung.name = QStringLiteral("Network %1").arg(p.ladder.size() + 1);
                p.ladder.push_back(rung);
            } else {
                LadderSubroutine sub;
                sub.name = name;
                sub.rungs = {rung};
                p.subroutines.push_back(sub);
            }
        }
    }
    // The main ladder is left with at least one rung, even if the file has no Ladder program.
    if (p.ladder.empty()) {
        LadderRung rung;
        rung.name = QStringLiteral("Network 1");
        p.ladder.push_back(rung);
        if (main < 0)
            note(QStringLiteral("El archivo no tiene un programa LD; OB1 queda vacío."));
    }
    // The other programs the file's tasks run: called at the end of every scan.
    for (const Pou& pou : pous) {
        // Skips POUs that no task runs and those that have no call kind, which are the unsupported
        // languages.
        if (pou.is_main || !task_programs.contains(pou.name.toLower()) ||
            !call_kinds_.contains(pou.name.toLower()))
            continue;
        LadderElement call;
        call.kind = call_kinds_.value(pou.name.toLower());
        call.symbol = call_names_.value(pou.name.toLower());
        call.column = 0;
        LadderRung rung;
        rung.name = QStringLiteral("Network %1").arg(p.ladder.size() + 1);
        rung.comment = QStringLiteral("Programa %1 de una tarea del archivo").arg(call.symbol);
        // The call stands alone in its rung with no contact before it, so it has no condition.
        rung.elements = {call};
        p.ladder.push_back(rung);
        // Two POUs with the same name would otherwise each get a call rung.
        task_programs.removeAll(pou.name.toLower());
    }
    return result_;
}

} // namespace

// The size is checked before parsing, so an oversized file costs no tree. Structural faults of the
// file leave as PlcopenImportError, while networks that cannot be converted are reported in the
// result and do not throw.
PlcopenImport import_plcopen_bytes(const QByteArray& xml, const QString& file_name)
{
    if (xml.size() > PLCOPEN_MAX_FILE_BYTES)
        throw PlcopenImportError(QStringLiteral("El archivo es demasiado grande para un "
                                                "proyecto PLCopen."));
    // The importer keeps pointers into this tree, so it has to live until run() has returned its
    // result.
    const std::unique_ptr<XNode> root = parse_tree(xml);
    return Importer(*root, file_name).run();
}

// Reads the file under the same size limit and passes on the reader's own error text when that
// fails. Only the file name without its folder goes further, as the fallback for the project name.
PlcopenImport import_plcopen(const QString& path)
{
    QString error;
    const std::optional<QByteArray> bytes = read_import_file(
        path, PLCOPEN_MAX_FILE_BYTES, QStringLiteral("un proyecto PLCopen"), error);
    if (!bytes)
        throw PlcopenImportError(error);
    return import_plcopen_bytes(*bytes, QFileInfo(path).fileName());
}

} // namespace kivo

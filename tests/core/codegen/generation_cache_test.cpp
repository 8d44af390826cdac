// Generating with a cache over a project edited step by step writes the same sketch, and the
// same embedded archive, as a fresh generator on each state of the project.

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/generation_cache.h"

#include "codegen_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kivo;
using kivo::test::element;
using kivo::test::rung;
using kivo::test::S;
using kivo::test::tag;

namespace {

Project start_project()
{
    Project p = Project::demo();
    p.hmi.enabled = true;
    p.embed_project = true;
    p.variables.push_back(
        tag(QStringLiteral("M_Aux"), QStringLiteral("BOOL"), QStringLiteral("M")));
    p.variables.back().comment = S("Señal \"auxiliar\"\tcon tabulador");
    STBlock a;
    a.name = QStringLiteral("FC_Calc");
    a.code = QStringLiteral("VAR\n  T_St : TON;\nEND_VAR\nM_Aux := NOT M_Aux;\n");
    STBlock b;
    b.name = QStringLiteral("FC_Otro");
    b.code = QStringLiteral("M_Aux := TRUE;\n");
    p.st_blocks = {a, b};
    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Sub");
    sub.rungs = {
        rung(QStringLiteral("Network 1"),
             {element(QStringLiteral("CONTACT"), QStringLiteral("M_Aux")),
              element(QStringLiteral("TON"), QStringLiteral("T_Sub"), QStringLiteral("200")),
              element(QStringLiteral("COIL"), QStringLiteral("M_Aux"))})};
    p.subroutines = {sub};
    return p;
}

struct Edit
{
    const char* what;
    std::function<void(Project&)> apply;
};

TEST(GenerationCache, EditedProjectGeneratesTheSameBytesAsAFreshGenerator)
{
    Project p = start_project();
    const Project first = p;
    const std::vector<Edit> edits = {
        {"nothing changed", [](Project&) {}},
        {"a keystroke in a block", [](Project& q) { q.st_blocks[0].code += QStringLiteral(" "); }},
        {"a line typed in a block",
         [](Project& q) { q.st_blocks[0].code += QStringLiteral("\nm_r := 7 / 2 ** 1;\n"); }},
        // The block's text follows the tag's type: a REAL makes ** a pow() call.
        {"the REAL tag the line names",
         [](Project& q) {
             q.variables.push_back(
                 tag(QStringLiteral("M_R"), QStringLiteral("REAL"), QStringLiteral("M")));
         }},
        {"a contact inserted into a network",
         [](Project& q) {
             auto& e = q.ladder.front().elements;
             e.insert(e.begin(), element(QStringLiteral("CONTACT"), QStringLiteral("M_Aux")));
         }},
        {"a network inserted in the middle",
         [](Project& q) {
             q.ladder.insert(
                 q.ladder.begin() + 1,
                 rung(QStringLiteral("Network X"),
                      {element(QStringLiteral("CONTACT"), QStringLiteral("M_Aux")),
                       element(QStringLiteral("CTU"), QStringLiteral("C_X"), QStringLiteral("5")),
                       element(QStringLiteral("COIL"), QStringLiteral("M_Aux"))}));
         }},
        {"the first network removed", [](Project& q) { q.ladder.erase(q.ladder.begin()); }},
        {"a tag comment changed", [](Project& q) { q.variables[0].comment = S("ñandú"); }},
        {"a tag appended",
         [](Project& q) {
             q.variables.push_back(
                 tag(QStringLiteral("D_New"), QStringLiteral("INT"), QStringLiteral("M")));
         }},
        {"two blocks swapped", [](Project& q) { std::swap(q.st_blocks[0], q.st_blocks[1]); }},
        {"a subroutine network changed",
         [](Project& q) {
             q.subroutines[0].rungs[0].elements[1].parameter = QStringLiteral("900");
         }},
        {"a block calling a function nobody declares",
         [](Project& q) { q.st_blocks[1].code += QStringLiteral("\nhelper();\n"); }},
        {"the user's C++ declaring it",
         [](Project& q) { q.cpp_globals = QStringLiteral("void helper() {}"); }},
        {"a library included", [](Project& q) { q.libraries = {QStringLiteral("Servo")}; }},
        {"the type of a tag a block writes",
         [](Project& q) {
             for (Variable& v : q.variables)
                 if (v.name == QLatin1String("M_Aux"))
                     v.data_type = QStringLiteral("INT");
         }},
        {"a block renamed", [](Project& q) { q.st_blocks[0].name = QStringLiteral("FC_Nuevo"); }},
        {"every block removed", [](Project& q) { q.st_blocks.clear(); }},
        {"the project renamed", [](Project& q) { q.name = S("Planta Nº2"); }},
        {"an address given to the tag a network reads",
         [](Project& q) {
             for (Variable& v : q.variables)
                 if (v.name == QLatin1String("M_Aux"))
                     v.address = QStringLiteral("%M9.0");
             q.ladder.back().elements.front().symbol = QStringLiteral("%M9.0");
         }},
        {"that address moved to another tag",
         [](Project& q) {
             for (Variable& v : q.variables)
                 v.address =
                     v.name == QLatin1String("X_Start") ? QStringLiteral("%M9.0") : QString();
         }},
        {"a network's elements unplaced again",
         [](Project& q) {
             for (LadderElement& e : q.ladder.front().elements)
                 e.column = -1;
         }},
        {"back to the first state", [&first](Project& q) { q = first; }},
        {"the first state again, its columns unplaced", [&first](Project& q) { q = first; }},
        {"the link disabled", [](Project& q) { q.hmi.enabled = false; }},
        {"the link enabled again", [](Project& q) { q.hmi.enabled = true; }},
    };
    GenerationCache cache;
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        edit.apply(p);
        // Generation writes the columns of unplaced elements into the project, as the window's
        // does: the fresh generator gets the state before.
        const Project state = p;
        const ProjectArchive expected = project_archive(state);
        const ProjectArchive got = cache.archive(state);
        ArduinoCodeGenerator cached(p);
        cached.set_cache(&cache);
        const QString with_cache = cached.generate();
        Project fresh_project = state;
        ArduinoCodeGenerator fresh(fresh_project);
        EXPECT_EQ(with_cache, fresh.generate());
        // The columns translation places are written back alike.
        EXPECT_EQ(p, fresh_project);
        EXPECT_EQ(got.json, expected.json);
        EXPECT_EQ(got.compressed, expected.compressed);
        EXPECT_EQ(got.crc, expected.crc);
        EXPECT_EQ(with_cache.contains(QStringLiteral("KIVO_PROJECT_IMAGE[]")), state.hmi.enabled);
        if (QLatin1String(edit.what) == QLatin1String("the REAL tag the line names")) {
            EXPECT_TRUE(with_cache.contains(QStringLiteral("M_R = 7 / pow(2, 1);")));
        }
    }
}

} // namespace

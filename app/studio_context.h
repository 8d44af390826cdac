#pragma once

// What the window hands every panel it creates: the places where panels meet.

#include <QString>

namespace kivo {

class OnlineSession;
class ProjectDocument;
class StudioActions;
class StudioBus;
struct UiPrompts;

struct StudioContext
{
    ProjectDocument& document;
    OnlineSession& session;
    StudioActions& actions;
    StudioBus& bus;
    // The window's questions and notices (tests replace them after the panels are made, so
    // panels forward to them: UiPrompts::forwarding_to).
    const UiPrompts* prompts;
    QString root; // the installation folder
};

} // namespace kivo

#include "VelmoraPlugin.hpp"

START_NAMESPACE_DISTRHO

namespace {
const char* const kStateKeys[9] = {"source", "notes", "locks", "generate", "export", "action", "info", "view", "drums"};
}

void VelmoraPlugin::initState(uint32_t index, State& state)
{
    if (index >= 9)
        return;
    state.key = kStateKeys[index];
    state.defaultValue = "";
}

String VelmoraPlugin::getState(const char*) const
{
    return String();
}

void VelmoraPlugin::setState(const char*, const char*)
{
}

END_NAMESPACE_DISTRHO

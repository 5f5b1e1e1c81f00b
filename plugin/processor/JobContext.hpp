// What the worker copies under the mutex when it takes a request.
#pragma once

#include "VelmoraPlugin.hpp"

START_NAMESPACE_DISTRHO

enum class JobKind { Capture, Drums, Import, Recovery, Generate, Export };

struct VelmoraPlugin::JobContext {
    JobKind kind = JobKind::Recovery;
    beatloom::JobSettings settings;
    beatloom::Phrase melody;
    beatloom::DrumLoop drumLoop;
    int32_t revision = 0;
    uint64_t drumsRevision = 0;
    uint64_t melodyRevision = 0;
    std::string drumsPath;
    std::string sourcePath;
    std::string exportPath;
    int32_t exportSelection = 0;
    int32_t variation = 0;
    float hitsSensitivity = -1.0f;
};

END_NAMESPACE_DISTRHO

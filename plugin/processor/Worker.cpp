#include "VelmoraPlugin.hpp"

#include <chrono>

START_NAMESPACE_DISTRHO

void VelmoraPlugin::workerLoop()
{
    std::unique_lock<std::mutex> lock(stateMutex);
    while (!quitFlag.load())
        workerWake.wait_for(lock, std::chrono::milliseconds(50));
}

END_NAMESPACE_DISTRHO

// Construction and destruction of the processor in-process: a fresh
// instance's state, and many create and destroy cycles (the worker starts
// and joins each time) with and without activation.
#include "support/InProcessPlugin.hpp"

#include "ParameterSpecs.hpp"

#include <gtest/gtest.h>
#include "support/HangGuard.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>

using beatloom::testkit::InProcessPlugin;
using namespace beatloom;

using beatloom::testkit::finishWithin;
using beatloom::testkit::kHangGuard;

namespace {

// Rounds per loop test; each round starts a worker thread and joins it again.
constexpr int kCycles = 100;

} // namespace

TEST(Lifecycle, FreshInstance)
{
    InProcessPlugin host;
    // The test-access view reaches the processor's internals directly, atomics and mutex-guarded
    // members alike.
    DISTRHO::VelmoraPluginTestAccess plugin = host.plugin();
    EXPECT_EQ(plugin.statusCode.load(), 0);
    EXPECT_TRUE(plugin.dirtyFlag.load());
    EXPECT_EQ(plugin.getParameterValue(kParamTempo), 100.0f);
    // A fresh instance holds neither a published set nor an in-use set, yet its worker is already
    // running, so destruction must join it.
    EXPECT_EQ(plugin.publishedSet.load(), nullptr);
    EXPECT_EQ(plugin.inUseSet.load(), nullptr);
    EXPECT_FALSE(plugin.quitFlag.load());
    EXPECT_TRUE(plugin.workerThread.joinable());
    EXPECT_EQ(plugin.restartRequest.load(), -1.0f);
    {
        // These members are not atomic, so they are read while holding stateMutex.
        std::lock_guard<std::mutex> lock(plugin.stateMutex);
        EXPECT_TRUE(plugin.statusMessage.empty());
        EXPECT_TRUE(plugin.melody.notes.empty());
        EXPECT_EQ(plugin.melody.tempo, 100.0);
        EXPECT_TRUE(plugin.lockSet.empty());
        EXPECT_TRUE(plugin.retiredSets.empty());
        EXPECT_FALSE(plugin.sourceRequest || plugin.drumsRequest || plugin.generateRequest ||
                     plugin.exportRequest || plugin.restoredRequest);
        EXPECT_EQ(plugin.exportSelection, 0);
    }
}

TEST(Lifecycle, IdentityAnswers)
{
    InProcessPlugin host;
    DISTRHO::PluginExporter& exporter = host.exporter();
    EXPECT_STREQ(exporter.getName(), "Velmora Beatloom");
    EXPECT_STREQ(exporter.getLabel(), "VelmoraBeatloom");
    EXPECT_STREQ(exporter.getMaker(), "Velmora");
    EXPECT_STREQ(exporter.getDescription(),
                 "Velmora Beatloom: drum-reference rhythmic MIDI proposals with protected notes, accents and "
                 "original pitches.");
    // The home page and license only need to be non-empty, and the license must fit on one line.
    EXPECT_NE(std::string(exporter.getHomePage()), "");
    EXPECT_NE(std::string(exporter.getLicense()), "");
    EXPECT_EQ(std::string(exporter.getLicense()).find('\n'), std::string::npos);
    EXPECT_EQ(exporter.getVersion(), 258u);
    // The unique id packs four characters into one integer, with the first character in the
    // highest byte.
    EXPECT_EQ(exporter.getUniqueId(), static_cast<long>(('V' << 24) | ('m' << 16) | ('b' << 8) | 'l'));
    EXPECT_EQ(exporter.getStateCount(), 9u);
}

TEST(Lifecycle, CreateAndDestroyManyTimes)
{
    // The loop runs inside finishWithin with kHangGuard, so a destructor stuck joining its worker
    // ends the test instead of stalling it.
    finishWithin(kHangGuard, [] {
        for (int i = 0; i < kCycles; ++i) {
            InProcessPlugin host;
            // ASSERT_TRUE inside the lambda returns only from the lambda and stops the loop.
            ASSERT_TRUE(host.internals().workerThread.joinable());
        }
    });
}

TEST(Lifecycle, CreateActivateRunAndDestroyManyTimes)
{
    finishWithin(kHangGuard, [] {
        for (int i = 0; i < kCycles; ++i) {
            InProcessPlugin host(44100.0, 256);
            host.exporter().activate();
            // A full block of 256 frames comes first, then a zero-length block that the processor
            // must accept.
            host.run(256);
            host.run(0);
            host.exporter().deactivate();
            // Destroyed while active too, as a host that quits mid-play does.
            if (i % 2 == 0)
                host.exporter().activate();
        }
    });
}

TEST(Lifecycle, ManyInstancesAtOnce)
{
    finishWithin(kHangGuard, [] {
        // Sixteen instances, each with its own worker, live at the same time. Each takes one mode
        // write, and clear then destroys them all together.
        std::vector<std::unique_ptr<InProcessPlugin>> hosts;
        for (int i = 0; i < 16; ++i)
            hosts.push_back(std::make_unique<InProcessPlugin>());
        for (auto& host : hosts)
            host->plugin().setParameterValue(kParamMode, 1.0f);
        hosts.clear();
    });
}

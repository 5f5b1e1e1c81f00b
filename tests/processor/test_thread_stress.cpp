// One instance worked from every side at once: the host's main thread sends
// state values and parameter changes, the audio thread plays blocks with
// MIDI, the editor polls its three texts and the worker runs every job.
// Built under ThreadSanitizer in CI; here it must end without hanging.
#include "support/ProcessorHarness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace beatloom::testkit;
using DISTRHO::MidiEvent;

TEST(ThreadStress, StateAudioEditorAndWorkerTogether)
{
    const std::string folder = scratchFolder("ThreadStress");
    const std::string wav = folder + "/kicks.wav";
    writeBytes(wav, oneBarKicksWav());

    auto h = std::make_unique<ProcessorHarness>(48000.0, 256);
    DISTRHO::VelmoraPluginTestAccess p = h->plugin();
    h->host().activate();

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        for (uint32_t block = 0; !stop.load(); ++block) {
            MidiEvent events[2] = {};
            events[0].frame = 0;
            events[0].size = 3;
            events[0].data[0] = 0x90;
            events[0].data[1] = uint8_t(60 + block % 12);
            events[0].data[2] = 100;
            events[1] = events[0];
            events[1].frame = 200;
            events[1].data[0] = 0x80;
            h->runBlock(left.data(), right.data(), 64 + block % 192, events, 2);
            if (block % 64 == 0)
                p.setParameterValue(beatloom::kParamVariation, float(block / 64 % 4));
            if (block % 256 == 0)
                p.setParameterValue(beatloom::kParamRecord, block % 512 == 0 ? 1.0f : 0.0f);
        }
    });
    std::thread editor([&] {
        size_t seen = 0;
        while (!stop.load()) {
            seen += p.getInfoText().size() + p.getViewText().size() + p.getDrumsText().size();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_GT(seen, 0u);
    });

    for (int i = 0; i < 3000; ++i) {
        switch (i % 12) {
        case 0: h->setState("notes", fourNotesText()); break;
        case 1: h->setState("drums", wav); break;
        case 2: h->setState("generate", "1"); break;
        case 3: h->setState("action", "lock:" + std::to_string(i % 4)); break;
        case 4: h->setState("locks", "1 2 "); break;
        case 5: h->setState("export", "0|" + folder + "/out.mid"); break;
        case 6: p.setParameterValue(beatloom::kParamStrength, float(i % 100)); break;
        case 7: p.setParameterValue(beatloom::kParamPlay, 1.0f); break;
        case 8: h->setState("action", "start"); break;
        case 9: p.setParameterValue(beatloom::kParamSensitivity, float(40 + i % 30)); break;
        case 10: (void)h->getState("notes"); (void)h->getState("info"); break;
        case 11: h->setState("action", "lockall"); break;
        }
        if (i % 20 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.store(true);
    audio.join();
    editor.join();
    h.reset(); // joins the worker and frees every snapshot
}

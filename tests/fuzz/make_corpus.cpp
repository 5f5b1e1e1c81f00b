// Writes the fuzzers' seed corpora with the project's own writers:
// fuzz_make_corpus <corpus folder>. Its output is committed; rerun it only to
// change the seeds.
#include "MidiWriter.hpp"
#include "ParameterSpecs.hpp"
#include "PhraseText.hpp"
#include "EditorProtocol.hpp"
#include "StateRecords.hpp"
#include "support/MidiBytes.hpp"
#include "support/ProcessorHarness.hpp"
#include "support/WavWriter.hpp"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// The corpus folder from the command line; main sets it before any seed is written, and every put
// writes below it.
std::string root;

// Makes the target's subfolder first, ignoring mkdir's result so a folder left from an earlier run
// is fine; any failed write ends the program with status 1.
void put(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const std::string dir = root + "/" + target;
    ::mkdir(dir.c_str(), 0755);
    if (!beatloom::testkit::writeFile(dir + "/" + name, bytes)) {
        std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
        std::exit(1);
    }
}

Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

const std::string kFourNotes = beatloom::testkit::fourNotesText();
// Edge values for the phrase reader: 127 and 65535, a very short length, two lines that differ
// only in their last field, and a start of 255.
const std::string kMixedNotes =
    "87.5 7 8 5\n0 0.25 36 1 0 0 0\n0.125 0.001041666667 127 127 15 65535 1\n"
    "3.33333333333 2 60 64 9 7 0\n3.33333333333 2 60 64 9 7 1\n255 1 72 100 3 2 0\n";

void phraseSeeds()
{
    put("phrase_text", "four_notes", textBytes(kFourNotes));
    put("phrase_text", "mixed", textBytes(kMixedNotes));
    put("phrase_text", "empty", textBytes("100 4 4 0\n"));
    // The writer's own form of the mixed text, so the corpus holds both the hand-written and the
    // rewritten spelling.
    put("phrase_text", "rewritten", textBytes(beatloom::writePhraseText(beatloom::parsePhraseText(kMixedNotes))));
}

void midiSeeds()
{
    using beatloom::testkit::Track;
    // Two exports of the same phrase with selections 0 and 2.
    put("midi_file", "export_all", beatloom::buildMidiFile(beatloom::parsePhraseText(kMixedNotes), 0));
    put("midi_file", "export_flagged", beatloom::buildMidiFile(beatloom::parsePhraseText(kMixedNotes), 2));

    // One track through file(480, ...), with a running-status event and notes on channels 0 and 9.
    Track melody;
    melody.tempo(0, 500000).timeSignature(0, 3, 3).on(0, 0, 60, 100).off(480, 0, 60).on(0, 0, 62, 90)
        .running(240, 62, 0).on(0, 9, 36, 120).off(120, 9, 36).end();
    put("midi_file", "format0_running_status", beatloom::testkit::file(480, melody));

    // A format 1 file at 96 ticks: a track of a text meta event, a tempo and a sysex, then a track
    // that repeats a note-on and note-off on one pitch and changes time signature mid-track.
    Track meta;
    meta.meta(0, 0x03, {'l', 'e', 'a', 'd'}).tempo(0, 600000).sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).end();
    Track notes;
    notes.on(96, 1, 64, 80).on(0, 1, 64, 81).off(96, 1, 64).off(96, 1, 64).timeSignature(0, 6, 3)
        .on(0, 2, 67, 70).end(960);
    put("midi_file", "format1_two_tracks", beatloom::testkit::file(1, 96, {meta, notes}));
}

// Prepends the byte that fuzz_wav_file reads as its sensitivity code; 125 gives 125 * 0.4 = 50,
// 250 gives 100, 0 gives 0 and 60 gives 24.
Bytes withSensitivity(uint8_t code, const Bytes& wav)
{
    Bytes out{code};
    out.insert(out.end(), wav.begin(), wav.end());
    return out;
}

void wavSeeds()
{
    // Short and narrow: the reader's least length at low rates keeps runs fast.
    put("wav_file", "kicks_16bit_stereo", withSensitivity(125, beatloom::testkit::kickLoopWav(0.3, {0.0, 0.15}, 16000)));
    // One Format is changed step by step, so each put uses f as set just above it; moving lines
    // changes the seeds.
    beatloom::testkit::Format f;
    f.channels = 1;
    f.bits = 24;
    f.rate = 16000;
    put("wav_file", "ramp_24bit_mono", withSensitivity(250, beatloom::testkit::rampWav(f, 4000)));
    f.tag = beatloom::testkit::kFloat;
    f.bits = 32;
    put("wav_file", "ramp_float_mono", withSensitivity(0, beatloom::testkit::rampWav(f, 4000)));
    f.tag = beatloom::testkit::kExtensible;
    f.subTag = beatloom::testkit::kPcm;
    f.bits = 16;
    f.channels = 2;
    // 8000 values over two channels make 4000 frames, a quarter second at 16000, the shortest
    // audio fuzz_wav_file accepts.
    Bytes ext = beatloom::testkit::WavBuilder().fmt(f).chunk("LIST", {'I', 'N', 'F', 'O', 'x'})
                    .data(beatloom::testkit::encodeSamples(f, std::vector<double>(8000, 0.25))).bytes();
    put("wav_file", "extensible_with_list", withSensitivity(60, ext));
}

// Waits until the worker has taken every request and left the busy status.
void waitIdle(beatloom::testkit::ProcessorHarness& h)
{
    DISTRHO::VelmoraPluginTestAccess p = h.plugin();
    // Polled under stateMutex so the request flags and the status are read as one consistent
    // state.
    beatloom::testkit::ProcessorHarness::waitFor([&] {
        std::lock_guard<std::mutex> lock(p.stateMutex);
        return !(p.sourceRequest || p.generateRequest || p.exportRequest || p.restoredRequest || p.drumsRequest) &&
               p.statusCode.load() != 2;
    });
}

// Texts from a real processor: a melody, a loop and a generation.
void editorSeeds(const std::string& wavPath)
{
    beatloom::testkit::ProcessorHarness h;
    // Each request is followed by waitIdle so the next one is not set while the worker still holds
    // the last; the loop needs the wav written by main.
    h.setState("notes", kMixedNotes);
    h.setState("locks", "0 7 ");
    waitIdle(h);
    h.setState("drums", wavPath);
    waitIdle(h);
    h.setState("generate", "1");
    waitIdle(h);
    DISTRHO::VelmoraPluginTestAccess p = h.plugin();
    const std::string info = p.getInfoText(), view = p.getViewText(), drums = p.getDrumsText();
    put("editor_texts", "info", textBytes(info));
    put("editor_texts", "view", textBytes(view));
    put("editor_texts", "drums", textBytes(drums));
    // Joined with '\0', the byte fuzz_editor_texts uses to split its input into the three texts.
    put("editor_texts", "all_three", textBytes(info + '\0' + view + '\0' + drums));
}

void stateSeeds()
{
    using namespace fuzzstate;
    Bytes restore;
    // Modes below 4 ignore the value: drums mode 2 loads seed0.wav and source mode 0 loads
    // seed0.mid.
    appendRecord(restore, kDrums, 2, "");
    appendRecord(restore, kNotes, 0, kFourNotes);
    appendRecord(restore, kSource, 0, "");
    appendRecord(restore, kLocks, 0, "1 3 ");
    put("state_sequence", "restore", restore);

    Bytes session;
    appendRecord(session, kSource, 1, "");
    appendRecord(session, kDrums, 3, "");
    appendRecord(session, kAction, 0, "lock:2");
    appendRecord(session, kGenerate, 0, "1");
    // Mode 7 forces the '|' and, since 7 >> 1 is 3, exports to folder/x_take, which the next
    // record imports with mode 4 from the same value.
    appendRecord(session, kExport, 7, "0|take");
    appendRecord(session, kSource, 4, "take");
    put("state_sequence", "import_generate_export", session);

    Bytes odd;
    appendRecord(odd, kNotes, 0, kMixedNotes);
    appendRecord(odd, kAction, 0, "lockall");
    appendRecord(odd, kAction, 0, "unlock");
    appendRecord(odd, kAction, 0, "start");
    // The free key reads up to '=', so this sets key "tempo" to "120".
    appendRecord(odd, kFirstFreeKey, 0, "tempo=120");
    // Mode 10 writes the 80 bytes to v_0 and passes that path.
    appendRecord(odd, kDrums, 10, std::string(80, 'R'));
    appendRecord(odd, kSource, 14, "M\xC3\xBAsica");
    appendRecord(odd, kLocks, 0, beatloom::escapeStateValue("\xC3\xB1 5"));
    // 4 >> 1 is 2, giving an escaped non-ASCII path x_x with the given '|' kept.
    appendRecord(odd, kExport, 4, "2|x");
    put("state_sequence", "commands_and_odd_values", odd);

    // A take played in with record on, then a preview over the loop.
    const auto block = [](uint16_t frames, const Bytes& events) {
        // The fuzzer reads frames - 1 and adds 1 back: 512 is stored as 511, bytes 0xFF and 0x01.
        std::string value{char((frames - 1) & 0xFF), char((frames - 1) >> 8)};
        value.append(events.begin(), events.end());
        return value;
    };
    Bytes played;
    appendRecord(played, kDrums, 2, "");
    appendRecord(played, kParameter, 0, parameterValue(beatloom::kParamRecord, 1.0f));
    appendRecord(played, kAudioBlock, 0, block(512, {10, 0x90, 60, 100, 200, 0x91, 64, 90}));
    // Sustain on, a note-off, and a note-on with velocity 0.
    appendRecord(played, kAudioBlock, 0, block(512, {0, 0xB0, 64, 127, 100, 0x80, 60, 0, 250, 0x90, 64, 0}));
    appendRecord(played, kParameter, 0, parameterValue(beatloom::kParamRecord, 0.0f));
    appendRecord(played, kAudioBlock, 0, block(256, {}));
    appendRecord(played, kParameter, 0, parameterValue(beatloom::kParamTempo, 133.5f));
    appendRecord(played, kProgram, 0, std::string(1, char(2)));
    appendRecord(played, kGenerate, 0, "1");
    appendRecord(played, kParameter, 0, parameterValue(beatloom::kParamPlay, 1.0f));
    // 0xC0 carries one data byte, so the fuzzer sends it with size 2; 0xB3 with 123 is the
    // all-notes-off controller.
    appendRecord(played, kAudioBlock, 0, block(512, {5, 0xC0, 7, 0, 6, 0xB3, 123, 0}));
    put("state_sequence", "record_then_preview", played);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_corpus <corpus folder>\n");
        return 2;
    }
    root = argv[1];
    ::mkdir(root.c_str(), 0755);
    phraseSeeds();
    midiSeeds();
    wavSeeds();
    // Written outside the corpus folder, so only the texts it produces become seeds.
    const std::string wavPath = beatloom::testkit::scratchFolder("corpus") + "/kicks.wav";
    beatloom::testkit::writeBytes(wavPath, beatloom::testkit::kickLoopWav(2.4, {0.0, 0.6, 1.2, 1.8}, 16000));
    editorSeeds(wavPath);
    stateSeeds();
    return 0;
}

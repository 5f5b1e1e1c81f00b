// The processor-editor protocol: every writer read back by its reader over
// generated values, and the commands and keys both sides build from it.
#include "../processor/EditorProtocol.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace beatloom;

namespace {

// Each round-trip test draws this many cases from its own fixed seed, so a failing case comes back
// on every rerun with the same standard library.
constexpr int kRoundTrips = 300;

// Values with few enough digits to survive the texts' 6 significant digits unchanged.
class Values {
public:
    // A constant seed fixes each test's sequence; since every draw goes through integer(), the
    // order of calls in a test decides which values it gets.
    explicit Values(uint32_t seed) : random(seed) {}

    // Both bounds are inclusive, as with any std::uniform_int_distribution; a new distribution per
    // call carries no state between draws.
    int32_t integer(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); }
    bool coin() { return integer(0, 1) == 1; }
    // Hundredths from low to high.
    double hundredths(double low, double high)
    {
        // Scales the bounds to whole hundredths and divides back: hundredths(-60, 6) picks an
        // integer in -6000..600 and returns, say, -1234 / 100.0 = -12.34. The casts truncate
        // toward zero, which is exact for the whole-number bounds used here.
        return integer(static_cast<int32_t>(low * 100), static_cast<int32_t>(high * 100)) / 100.0;
    }
    // The double is rounded to the nearest float, and tests compare what is read back with this
    // rounded value, not with the decimal.
    float hundredthsFloat(double low, double high) { return static_cast<float>(hundredths(low, high)); }

    // One line of text: printable ASCII and two-byte UTF-8, blanks anywhere.
    std::string line()
    {
        std::string text;
        // 0..40 pieces of one or two bytes each, so a line holds 0..80 bytes; length 0 gives the
        // empty message or file name.
        const int32_t length = integer(0, 40);
        for (int32_t i = 0; i < length; ++i) {
            // One piece in ten is the two-byte sequence; the rest come from space through '~', so
            // blanks may lead, trail or repeat, but newline, tab and other control bytes never
            // occur.
            if (integer(0, 9) == 0)
                text += "\xC3\xB1";
            else
                text += static_cast<char>(integer(' ', '~'));
        }
        return text;
    }

    // Any bytes, the escape mark and '%' more often than chance.
    std::string bytes()
    {
        std::string text;
        const int32_t length = integer(0, 30);
        for (int32_t i = 0; i < length; ++i) {
            const int32_t pick = integer(0, 9);
            // Pick 0 gives the escape byte and pick 1 gives '%', each one time in ten on top of
            // their share of the full range. The full range also yields NUL and bytes above 0x7F.
            text += pick == 0 ? '\x1B' : pick == 1 ? '%' : static_cast<char>(integer(0, 255));
        }
        return text;
    }

    // Up to maxCount draws from 0..kMaxLockedId; repeats collapse in the set, so it can hold fewer
    // ids than draws, and maxCount 0 always gives an empty set.
    LockSet locks(uint32_t maxCount)
    {
        LockSet set;
        const int32_t count = integer(0, static_cast<int32_t>(maxCount));
        for (int32_t i = 0; i < count; ++i)
            set.insert(static_cast<uint32_t>(integer(0, static_cast<int32_t>(kMaxLockedId))));
        return set;
    }

    Phrase phrase()
    {
        // Denominators are the powers of two from 1 to 16.
        static const int32_t kDenominators[] = {1, 2, 4, 8, 16};
        Phrase p;
        p.tempo = integer(30, 240);
        p.numerator = integer(1, 32);
        p.denominator = kDenominators[integer(0, 4)];
        const int32_t count = integer(0, 20);
        for (int32_t i = 0; i < count; ++i) {
            Note n;
            // Starts are whole 64ths of a beat from 0 to 200 and lengths run from 1/64 to 8 beats;
            // 64ths are exact binary fractions, so the doubles hold them with no rounding.
            // Velocity starts at 1, never 0.
            n.start = integer(0, 64 * 200) / 64.0;
            n.length = integer(1, 64 * 8) / 64.0;
            n.pitch = integer(0, 127);
            n.velocity = integer(1, 127);
            n.channel = integer(0, 15);
            n.id = static_cast<uint32_t>(integer(0, static_cast<int32_t>(kMaxNoteId)));
            n.flag = static_cast<uint32_t>(integer(0, 1));
            p.notes.push_back(n);
        }
        return p;
    }

private:
    std::mt19937 random;
};

// Compares every note field exactly, doubles included. ASSERT_EQ on the note count returns from
// this helper only, so after a size mismatch the caller goes on to its next check.
void expectSamePhrase(const Phrase& read, const Phrase& written)
{
    EXPECT_EQ(read.tempo, written.tempo);
    EXPECT_EQ(read.numerator, written.numerator);
    EXPECT_EQ(read.denominator, written.denominator);
    ASSERT_EQ(read.notes.size(), written.notes.size());
    for (size_t i = 0; i < read.notes.size(); ++i) {
        const Note& a = read.notes[i];
        const Note& b = written.notes[i];
        EXPECT_EQ(a.start, b.start);
        EXPECT_EQ(a.length, b.length);
        EXPECT_EQ(a.pitch, b.pitch);
        EXPECT_EQ(a.velocity, b.velocity);
        EXPECT_EQ(a.channel, b.channel);
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.flag, b.flag);
    }
}

} // namespace

TEST(ProtocolRoundTrip, InfoTextReadsBackWhatWasWritten)
{
    Values values(18);
    for (int trip = 0; trip < kRoundTrips; ++trip) {
        InfoView written;
        // Status spans the inclusive range from kStatusIdle to kStatusError.
        written.status = values.integer(kStatusIdle, kStatusError);
        written.dirty = values.coin();
        written.noteCount = static_cast<uint64_t>(values.integer(0, 8192));
        written.position = values.hundredthsFloat(0, 100);
        written.mode = static_cast<float>(values.integer(0, 2));
        written.bars = static_cast<float>(values.integer(0, 4));
        written.tempo = values.hundredthsFloat(30, 240);
        written.record = static_cast<float>(values.integer(0, 1));
        written.play = static_cast<float>(values.integer(0, 1));
        written.message = values.line();

        InfoView read;
        // On failure the written text itself is streamed, so the report shows the exact line the
        // reader refused.
        ASSERT_TRUE(readInfoText(writeInfoText(written), read)) << writeInfoText(written);
        EXPECT_EQ(read.status, written.status);
        EXPECT_EQ(read.dirty, written.dirty);
        EXPECT_EQ(read.noteCount, written.noteCount);
        // Floats are compared with EXPECT_EQ and no tolerance: the hundredths drawn above must
        // come back bit for bit through the text.
        EXPECT_EQ(read.position, written.position);
        EXPECT_EQ(read.mode, written.mode);
        EXPECT_EQ(read.bars, written.bars);
        EXPECT_EQ(read.tempo, written.tempo);
        EXPECT_EQ(read.record, written.record);
        EXPECT_EQ(read.play, written.play);
        EXPECT_EQ(read.message, written.message);
    }
}

TEST(ProtocolRoundTrip, ViewTextReadsBackWhatWasWritten)
{
    Values values(1801);
    for (int trip = 0; trip < kRoundTrips; ++trip) {
        const Phrase source = values.phrase();
        const LockSet locks = values.locks(40);
        const bool withProposal = values.coin();
        // Half the trips write no proposal by passing nullptr; the reader must then give a default
        // Phrase, which is what proposal holds in that case.
        const Phrase proposal = withProposal ? values.phrase() : Phrase{};

        ViewText read;
        ASSERT_EQ(readViewText(writeViewText(source, locks, withProposal ? &proposal : nullptr), read),
                  ViewTextRead::taken);
        expectSamePhrase(read.source, source);
        EXPECT_EQ(read.locks, locks);
        expectSamePhrase(read.proposal, proposal);
    }
}

TEST(ProtocolRoundTrip, DrumsTextReadsBackWhatWasWritten)
{
    Values values(1802);
    for (int trip = 0; trip < kRoundTrips; ++trip) {
        DrumsView written;
        // Loop lengths and hit times both span 0..64 beats, strength 0..1 and kind 0..2.
        written.loopBeats = values.hundredths(0, 64);
        written.level = values.hundredthsFloat(-60, 6);
        written.mute = static_cast<float>(values.integer(0, 1));
        written.offset = values.hundredthsFloat(-4, 4);
        written.sensitivity = values.hundredthsFloat(0, 100);
        const int32_t hitCount = values.integer(0, 50);
        for (int32_t i = 0; i < hitCount; ++i)
            written.hits.push_back({values.hundredths(0, 64), values.hundredthsFloat(0, 1),
                                    static_cast<uint32_t>(values.integer(0, 2))});
        written.fileName = values.line();

        DrumsView read;
        ASSERT_TRUE(readDrumsText(writeDrumsText(written), read));
        EXPECT_EQ(read.loopBeats, written.loopBeats);
        EXPECT_EQ(read.level, written.level);
        EXPECT_EQ(read.mute, written.mute);
        EXPECT_EQ(read.offset, written.offset);
        EXPECT_EQ(read.sensitivity, written.sensitivity);
        ASSERT_EQ(read.hits.size(), written.hits.size());
        for (size_t i = 0; i < read.hits.size(); ++i) {
            EXPECT_EQ(read.hits[i].time, written.hits[i].time);
            EXPECT_EQ(read.hits[i].strength, written.hits[i].strength);
            EXPECT_EQ(read.hits[i].kind, written.hits[i].kind);
        }
        EXPECT_EQ(read.fileName, written.fileName);
    }
}

TEST(ProtocolRoundTrip, LockListReadsBackWhatWasWritten)
{
    Values values(1803);
    for (int trip = 0; trip < kRoundTrips; ++trip) {
        // Trip 0 passes maxCount 0, which forces one empty set; later trips draw up to 200 ids.
        const LockSet written = values.locks(trip == 0 ? 0 : 200);
        EXPECT_EQ(readLockList(writeLockList(written)), written);
    }
    // The full set still reads; one id past the limit does not.
    LockSet all;
    // Every id from 0 to kMaxLockedId inclusive: the largest set a list can hold.
    for (uint32_t id = 0; id <= kMaxLockedId; ++id)
        all.insert(id);
    EXPECT_EQ(readLockList(writeLockList(all)), all);
    // The writer accepts an id one past kMaxLockedId; the reader refuses it by throwing
    // std::runtime_error.
    EXPECT_THROW(readLockList(writeLockList({kMaxLockedId + 1})), std::runtime_error);
}

TEST(ProtocolRoundTrip, EscapedValuesUnescapeToTheOriginalBytes)
{
    Values values(1804);
    for (int trip = 0; trip < kRoundTrips; ++trip) {
        const std::string value = values.bytes();
        const std::string escaped = escapeStateValue(value);
        // Every escaped byte must be below 0x80, whatever went in, NUL and bytes above 0x7F
        // included.
        for (unsigned char c : escaped)
            ASSERT_LT(c, 0x80);
        EXPECT_EQ(unescapeStateValue(escaped), value);
    }
}

TEST(ProtocolRoundTrip, CommandsReadBackWhatTheEditorBuilds)
{
    Values values(1805);
    for (int trip = 0; trip < kRoundTrips; ++trip) {
        // Ids go up to 2^30, so the command's number text is tried across many digit counts.
        const uint32_t id = static_cast<uint32_t>(values.integer(0, 1 << 30));
        const Action action = readAction(toggleLockCommand(id));
        EXPECT_EQ(action.kind, Action::Kind::toggleLock);
        EXPECT_EQ(action.noteId, id);

        const int32_t selection = values.integer(0, 2);
        // The leading '/' keeps every path non-empty; the rest comes from line(), so paths may
        // hold blanks and multi-byte text.
        const std::string path = "/" + values.line();
        ExportCommand command;
        ASSERT_TRUE(readExportCommand(exportCommand(selection, path), command));
        EXPECT_EQ(command.selection, selection);
        EXPECT_EQ(command.path, path);
    }

    // "lock:x" has no digits and "lock:4294967296" is 2^32, one past the largest uint32_t; both
    // read as a bad note number instead of wrapping. An unknown word and the empty string read as
    // unknown.
    const struct {
        const char* value;
        Action::Kind kind;
    } actions[] = {
        {command::start, Action::Kind::start},
        {command::unlockAll, Action::Kind::unlockAll},
        {command::lockAll, Action::Kind::lockAll},
        {"lock:x", Action::Kind::badNoteNumber},
        {"lock:4294967296", Action::Kind::badNoteNumber},
        {"stop", Action::Kind::unknown},
        {"", Action::Kind::unknown},
    };
    for (const auto& c : actions)
        EXPECT_EQ(readAction(c.value).kind, c.kind) << c.value;
}

TEST(ProtocolStateKeys, EveryKeyIsFoundAtItsOwnRow)
{
    // Each key must come back with its own row index, so a key repeated in two rows fails here for
    // one of them.
    for (uint32_t i = 0; i < kStateKeyCount; ++i)
        EXPECT_EQ(findStateKey(kStateKeys[i].key), static_cast<StateKeyIndex>(i)) << kStateKeys[i].key;
    // Unknown and empty keys return kStateKeyCount, one past the last row, as the not-found value.
    EXPECT_EQ(findStateKey("unknown"), kStateKeyCount);
    EXPECT_EQ(findStateKey(""), kStateKeyCount);
}

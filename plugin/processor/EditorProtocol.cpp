/*
 * Turns the messages between editor and processor into text and back: the commands the editor
 * sends (start, lock toggles, export), state values escaped for storage, lock lists, and the info,
 * view and drums texts the processor writes for the editor to poll. Each write function has a read
 * partner that expects the same field order. The info, view and drums readers fill a local record
 * and move it into the caller's only when the whole text reads, so a failed read leaves the target
 * as it was. Numbers go out through a classic-locale stream and come back through TextReader or
 * scanUnsigned32.
 */
#include "EditorProtocol.hpp"

#include "../engine/PhraseText.hpp"
#include "TextReader.hpp"

#include <cctype>
#include <cstring>
#include <exception>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace beatloom {

namespace {

// A stored value that begins with this byte is an escaped one; escapeStateValue adds it and
// unescapeStateValue strips it.
constexpr char kEscapeMark = '\x1B';
constexpr size_t kMinViewTextBytes = 6;
// Cap on the count in the view text's lock list; a larger count reads as no locks at all.
constexpr uint32_t kMaxListedLocks = 8192;
// Cap on the drum hit count in the drums text, checked before anything is reserved.
constexpr uint32_t kMaxDrumHitLines = 2048;
const std::string kLocksMarker = "LOCKS ";
const std::string kViewMarker = "\nVIEW\n";

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Reads an unsigned 32-bit decimal at pos the way formatted input does: blanks
// skipped, one sign, a minus negating modulo 2^32. False when no digit follows
// or the magnitude exceeds 32 bits.
bool scanUnsigned32(const std::string& text, size_t& pos, uint32_t& value)
{
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    uint64_t magnitude = 0;
    size_t digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[pos] - '0');
        // The bound is tested after every digit, so the 64-bit magnitude can never overflow:
        // "4294967295" reads, and "4294967296" fails at its last digit.
        if (magnitude > 0xFFFFFFFFull)
            return false;
        ++pos;
        ++digits;
    }
    if (digits == 0)
        return false;
    // A minus wraps modulo 2^32: "-1" gives 4294967295, and "-0" gives 0.
    value = static_cast<uint32_t>(negative ? (0u - static_cast<uint32_t>(magnitude)) : magnitude);
    return true;
}

// Numbers with 6 significant digits and a full stop, whatever the locale.
std::ostringstream numberStream()
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Six significant digits: 120.5 writes as "120.5", but 1234567.0 writes as "1.23457e+06", so
    // larger values lose precision on the way back.
    out << std::setprecision(6);
    return out;
}

// The view's lock list reads leniently: an unreadable or oversized count
// gives no locks, and the first id that does not read ends the list.
LockSet readCountedLockList(const std::string& text, size_t begin, size_t end)
{
    LockSet locks;
    TextReader in(text, begin, end);
    uint32_t count = 0;
    // An oversized count returns before any id is read.
    if (!in.readUnsigned32(count) || count > kMaxListedLocks)
        return locks;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        if (!in.readUnsigned32(id))
            break;
        locks.insert(id);
    }
    return locks;
}

} // namespace

StateKeyIndex findStateKey(const char* key)
{
    for (uint32_t i = 0; i < kStateKeyCount; ++i)
        if (std::strcmp(key, kStateKeys[i].key) == 0)
            return static_cast<StateKeyIndex>(i);
    // kStateKeyCount, one past the last index, is the not-found answer.
    return kStateKeyCount;
}

std::string toggleLockCommand(uint32_t noteId)
{
    return command::toggleLockPrefix + std::to_string(noteId);
}

Action readAction(const std::string& value)
{
    Action action;
    if (value == command::start) {
        action.kind = Action::Kind::start;
    } else if (value == command::unlockAll) {
        action.kind = Action::Kind::unlockAll;
    } else if (value == command::lockAll) {
        action.kind = Action::Kind::lockAll;
    } else if (value.compare(0, std::strlen(command::toggleLockPrefix), command::toggleLockPrefix) == 0) {
        size_t pos = std::strlen(command::toggleLockPrefix);
        // The number after the prefix reads like formatted input, so prefix+"42" toggles note 42
        // and prefix+"x" gives badNoteNumber; anything after the digits is ignored.
        action.kind = scanUnsigned32(value, pos, action.noteId) ? Action::Kind::toggleLock
                                                                : Action::Kind::badNoteNumber;
    }
    return action;
}

std::string exportCommand(int32_t selection, const std::string& path)
{
    // For example selection 1 and path "/a b.mid" give "1|/a b.mid"; the reader needs exactly one
    // digit before the bar.
    return std::to_string(selection) + "|" + path;
}

bool readExportCommand(const std::string& value, ExportCommand& command)
{
    // Only one digit from 0 to 2, a '|' and at least one path byte are accepted: "2|a" reads,
    // while "3|a" and "1|" do not.
    if (value.size() < 3 || value[1] != '|' || value[0] < '0' || value[0] > '2')
        return false;
    command.selection = value[0] - '0';
    command.path = value.substr(2);
    return true;
}

std::string escapeStateValue(const std::string& value)
{
    // A value passes unchanged when it has no byte at or above 0x80 and does not already start
    // with the mark; the empty string is plain.
    bool plain = value.empty() || value[0] != kEscapeMark;
    for (unsigned char c : value)
        if (c >= 0x80)
            plain = false;
    if (plain)
        return value;
    static const char kHex[] = "0123456789ABCDEF";
    std::string out(1, kEscapeMark);
    for (unsigned char c : value) {
        // Once escaped, high bytes, '%' and the mark itself become %XX in capital hex: UTF-8 "é"
        // (C3 A9) becomes the mark followed by "%C3%A9".
        if (c >= 0x80 || c == '%' || c == kEscapeMark) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string unescapeStateValue(const std::string& value)
{
    if (value.empty() || value[0] != kEscapeMark)
        return value;
    std::string out;
    out.reserve(value.size());
    for (size_t i = 1; i < value.size(); ++i) {
        // The bound check makes sure both hex digits exist; a '%' without two hex digits after it
        // is copied as it stands.
        if (value[i] == '%' && i + 2 < value.size() && hexDigit(value[i + 1]) >= 0 && hexDigit(value[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(value[i + 1]) * 16 + hexDigit(value[i + 2])));
            i += 2;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

std::string writeLockList(const LockSet& locks)
{
    std::string text;
    for (uint32_t id : locks)
        text += std::to_string(id) + ' ';
    return text;
}

LockSet readLockList(const std::string& text)
{
    LockSet locks;
    size_t pos = 0;
    uint32_t id = 0;
    // This reader is strict: an id above kMaxLockedId, or one more id once kMaxLocks are held,
    // throws. The first text that does not read as a number ends the list quietly.
    while (scanUnsigned32(text, pos, id)) {
        if (id > kMaxLockedId || locks.size() >= kMaxLocks)
            throw std::runtime_error("Bloqueos no validos.");
        locks.insert(id);
    }
    return locks;
}

std::string writeInfoText(const InfoView& info)
{
    std::ostringstream out = numberStream();
    // The message goes last so it may hold blanks; readInfoText reads the nine numbers in this
    // order and then takes the rest of the line.
    out << info.status << ' ' << (info.dirty ? 1 : 0) << ' ' << info.noteCount << ' '
        << static_cast<double>(info.position) << ' ' << static_cast<double>(info.mode) << ' '
        << static_cast<double>(info.bars) << ' ' << static_cast<double>(info.tempo) << ' '
        << static_cast<double>(info.record) << ' ' << static_cast<double>(info.play) << ' ' << info.message;
    return out.str();
}

bool readInfoText(const std::string& text, InfoView& info)
{
    TextReader in(text);
    InfoView read;
    int32_t dirty = 0;
    const bool numbersRead = in.readSigned32(read.status) && in.readSigned32(dirty) &&
                             in.readUnsigned64(read.noteCount) && in.readFloat(read.position) &&
                             in.readFloat(read.mode) && in.readFloat(read.bars) && in.readFloat(read.tempo) &&
                             in.readFloat(read.record) && in.readFloat(read.play);
    if (!numbersRead)
        return false;
    // The message starts after the one blank that follows the play field.
    if (!in.atEnd()) {
        if (in.peek() != ' ')
            return false;
        in.advance();
        read.message = in.takeLine();
    }
    read.dirty = dirty != 0;
    info = std::move(read);
    return true;
}

std::string writeViewText(const Phrase& source, const LockSet& locks, const Phrase* proposal)
{
    std::ostringstream out = numberStream();
    // The layout is the source phrase, "LOCKS ", the count and each id followed by a blank, then
    // "\nVIEW\n" and the proposal, if there is one.
    out << writePhraseText(source) << kLocksMarker << locks.size() << ' ';
    for (uint32_t id : locks)
        out << id << ' ';
    out << kViewMarker;
    if (proposal != nullptr)
        out << writePhraseText(*proposal);
    return out.str();
}

ViewTextRead readViewText(const std::string& text, ViewText& view)
{
    if (text.size() < kMinViewTextBytes)
        return ViewTextRead::notSplit;
    const size_t locksAt = text.find(kLocksMarker);
    // The split uses the first place each marker occurs; the VIEW marker must come after the LOCKS
    // one.
    const size_t viewAt = text.find(kViewMarker);
    if (locksAt == std::string::npos || viewAt == std::string::npos || viewAt < locksAt)
        return ViewTextRead::notSplit;

    try {
        ViewText read;
        read.source = parsePhraseText(text.substr(0, locksAt));
        read.locks = readCountedLockList(text, locksAt + kLocksMarker.size(), viewAt);
        const size_t proposalAt = viewAt + kViewMarker.size();
        // When nothing follows the VIEW marker, the proposal keeps its default value.
        if (proposalAt < text.size())
            read.proposal = parsePhraseText(text.substr(proposalAt));
        view = std::move(read);
        return ViewTextRead::taken;
    } catch (const std::exception&) {
        return ViewTextRead::phraseUnreadable;
    }
}

std::string writeDrumsText(const DrumsView& drums)
{
    std::ostringstream out = numberStream();
    // Header line: loop length in beats, hit count, level, mute, offset and sensitivity. After it
    // comes one line per hit, and the file name comes last so it may hold blanks.
    out << drums.loopBeats << ' ' << drums.hits.size() << ' ' << static_cast<double>(drums.level) << ' '
        << static_cast<double>(drums.mute) << ' ' << static_cast<double>(drums.offset) << ' '
        << static_cast<double>(drums.sensitivity) << '\n';
    for (const DrumHit& hit : drums.hits)
        out << hit.time << ' ' << static_cast<double>(hit.strength) << ' ' << hit.kind << '\n';
    out << drums.fileName;
    return out.str();
}

bool readDrumsText(const std::string& text, DrumsView& drums)
{
    TextReader in(text);
    DrumsView read;
    uint32_t count = 0;
    if (!(in.readDouble(read.loopBeats) && in.readUnsigned32(count) && in.readFloat(read.level) &&
          in.readFloat(read.mute) && in.readFloat(read.offset) && in.readFloat(read.sensitivity)))
        return false;
    // The fold never gives more hits than the detector finds; a larger count
    // means a text we cannot line up with its name.
    if (count > kMaxDrumHitLines)
        return false;

    read.hits.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        DrumHit hit;
        if (!(in.readDouble(hit.time) && in.readFloat(hit.strength) && in.readUnsigned32(hit.kind)))
            return false;
        read.hits.push_back(hit);
    }
    // Moves past the end of the last numeric line, the header's when there are no hits, so that
    // the file name is read from its own line.
    in.skipLine();
    read.fileName = in.takeLine();
    drums = std::move(read);
    return true;
}

} // namespace beatloom

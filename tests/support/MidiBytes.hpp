// Builds Standard MIDI Files byte by byte for tests, including broken ones:
// every length is written as given, nothing is checked.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace beatloom::testkit {

using Bytes = std::vector<uint8_t>;

// Used by every builder below to grow a buffer in place.
inline void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Most significant byte first, so 6 becomes 00 00 00 06.
inline Bytes big32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Only the low 16 bits are kept, so 0x12345 is written as 23 45.
inline Bytes big16(uint32_t v)
{
    return {uint8_t(v >> 8), uint8_t(v)};
}

// Variable-length quantity, most significant group first (up to 5 bytes).
inline Bytes varLen(uint32_t value)
{
    // The low group goes in first, and each higher group is inserted ahead of it with the
    // continuation bit set. For example, 200 becomes 81 48, and 0 becomes a single 00.
    Bytes groups{uint8_t(value & 0x7F)};
    while ((value >>= 7) != 0)
        groups.insert(groups.begin(), uint8_t(0x80 | (value & 0x7F)));
    return groups;
}

// The events of one track; each call adds a delta time and one message.
struct Track {
    Bytes data;

    Track& raw(const Bytes& bytes)
    {
        append(data, bytes);
        return *this;
    }
    Track& event(uint32_t delta, const Bytes& message)
    {
        append(data, varLen(delta));
        return raw(message);
    }
    // The channel is OR-ed into the status byte without masking, so a value above 15 changes the
    // message kind.
    Track& on(uint32_t delta, int channel, int pitch, int velocity)
    {
        return event(delta, {uint8_t(0x90 | channel), uint8_t(pitch), uint8_t(velocity)});
    }
    Track& off(uint32_t delta, int channel, int pitch, int velocity = 0x40)
    {
        return event(delta, {uint8_t(0x80 | channel), uint8_t(pitch), uint8_t(velocity)});
    }
    // Data bytes alone, under the running status.
    Track& running(uint32_t delta, int pitch, int velocity)
    {
        // No status byte is written, so a reader takes the status of the previous channel message.
        return event(delta, {uint8_t(pitch), uint8_t(velocity)});
    }
    // The body's length is written as a variable-length quantity before the body itself.
    Track& meta(uint32_t delta, uint8_t type, const Bytes& body)
    {
        append(data, varLen(delta));
        data.push_back(0xFF);
        data.push_back(type);
        append(data, varLen(uint32_t(body.size())));
        return raw(body);
    }
    Track& tempo(uint32_t delta, uint32_t microseconds)
    {
        // The low 24 bits, big-endian: 500000 becomes 07 A1 20.
        return meta(delta, 0x51, {uint8_t(microseconds >> 16), uint8_t(microseconds >> 8), uint8_t(microseconds)});
    }
    Track& timeSignature(uint32_t delta, uint8_t numerator, uint8_t power)
    {
        // The denominator is given as a power of two. It is followed by 24 MIDI clocks per click
        // and 8 thirty-second notes per quarter.
        return meta(delta, 0x58, {numerator, power, 0x18, 0x08});
    }
    // The lead byte can be 0xF0 or any other value, and the length is counted from the body alone.
    Track& sysex(uint32_t delta, const Bytes& body, uint8_t lead = 0xF0)
    {
        append(data, varLen(delta));
        data.push_back(lead);
        append(data, varLen(uint32_t(body.size())));
        return raw(body);
    }
    Track& end(uint32_t delta = 0)
    {
        // End-of-track, a meta event with an empty body.
        return meta(delta, 0x2F, {});
    }
};

// The id is copied as given, with no check that it has four characters.
inline Bytes chunk(const std::string& id, const Bytes& body)
{
    Bytes out(id.begin(), id.end());
    append(out, big32(uint32_t(body.size())));
    append(out, body);
    return out;
}

// The length is written as given. A length above 6 pads the fields with zero bytes (8 adds two),
// while a length below 6 still writes all six field bytes.
inline Bytes header(uint32_t format, uint32_t tracks, uint32_t division, uint32_t length = 6)
{
    Bytes out{'M', 'T', 'h', 'd'};
    append(out, big32(length));
    append(out, big16(format));
    append(out, big16(tracks));
    append(out, big16(division));
    out.resize(out.size() + (length > 6 ? length - 6 : 0), 0);
    return out;
}

// A complete file announcing as many tracks as given.
inline Bytes file(uint32_t format, uint32_t division, const std::vector<Track>& tracks)
{
    // The track count in the header is always the number of chunks that follow.
    Bytes out = header(format, uint32_t(tracks.size()), division);
    for (const Track& t : tracks)
        append(out, chunk("MTrk", t.data));
    return out;
}

// One track in format 0.
inline Bytes file(uint32_t division, const Track& track)
{
    return file(0, division, std::vector<Track>{track});
}

} // namespace beatloom::testkit

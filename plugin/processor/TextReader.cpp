/*
 * Implements TextReader, a cursor over a borrowed string between the begin and end bounds. It
 * reads white-space-separated tokens with std::from_chars, so numbers parse the same in every
 * locale. token only locates the next token; each reader moves pos only after the whole token has
 * parsed. The reader keeps a reference, so the string must outlive it.
 */
#include "TextReader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace beatloom {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

template <typename T>
bool readInteger(const char* first, const char* last, T& value)
{
    T v{};
    const auto result = std::from_chars(first, last, v, 10);
    // The whole token must parse: "12ab" fails, and a value out of the type's range gives an error
    // code and fails too.
    if (result.ec != std::errc() || result.ptr != last)
        return false;
    value = v;
    return true;
}

} // namespace

TextReader::TextReader(const std::string& t, size_t begin, size_t stop)
    : text(t), pos(std::min(begin, t.size())), end(std::min(stop, t.size()))
{
}

bool TextReader::token(size_t& first, size_t& last)
{
    size_t p = pos;
    while (p < end && isSpace(text[p]))
        ++p;
    size_t q = p;
    while (q < end && !isSpace(text[q]))
        ++q;
    if (q == p)
        return false;
    first = p;
    last = q;
    return true;
}

bool TextReader::readDouble(double& value)
{
    size_t first = 0, last = 0;
    if (!token(first, last))
        return false;
    const char* b = text.data() + first;
    const char* e = text.data() + last;
    double v = 0.0;
    // The general format accepts fixed and exponent forms; "inf" and "nan" parse here but are then
    // rejected by the isfinite check.
    const auto result = std::from_chars(b, e, v, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != e || !std::isfinite(v))
        return false;
    value = v;
    pos = last;
    return true;
}

bool TextReader::readFloat(float& value)
{
    const size_t start = pos;
    double v = 0.0;
    if (!readDouble(v))
        return false;
    const float f = static_cast<float>(v);
    // 1e39 fits a double but not a float, so it is refused, and pos, already moved by readDouble,
    // is put back.
    if (std::fabs(v) > std::numeric_limits<float>::max() || !std::isfinite(f)) {
        pos = start;
        return false;
    }
    value = f;
    return true;
}

template <typename T>
bool TextReader::readIntegerToken(T& value)
{
    size_t first = 0, last = 0;
    if (!token(first, last) || !readInteger(text.data() + first, text.data() + last, value))
        return false;
    pos = last;
    return true;
}

bool TextReader::readSigned32(int32_t& value) { return readIntegerToken(value); }
bool TextReader::readUnsigned32(uint32_t& value) { return readIntegerToken(value); }
bool TextReader::readUnsigned64(uint64_t& value) { return readIntegerToken(value); }

void TextReader::skipLine()
{
    while (pos < end && text[pos] != '\n')
        ++pos;
    if (pos < end)
        ++pos;
}

std::string TextReader::takeLine()
{
    const size_t first = pos;
    while (pos < end && text[pos] != '\n')
        ++pos;
    // The newline is not part of the returned line, but a preceding '\r' stays in it.
    std::string line = text.substr(first, pos - first);
    if (pos < end)
        ++pos;
    return line;
}

} // namespace beatloom

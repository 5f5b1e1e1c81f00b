// A cursor over a text that reads decimal numbers the way the processor writes
// them: "." as the decimal point whatever the locale, fields separated by white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace beatloom {

class TextReader {
public:
    TextReader(const std::string& text, size_t begin = 0, size_t end = std::string::npos);

    // Each skips white space, then reads one token; false (and the cursor left
    // where it was) when the token is not a finite number of that kind.
    bool readDouble(double& value);
    bool readFloat(float& value);
    bool readSigned32(int32_t& value);
    bool readUnsigned32(uint32_t& value);
    bool readUnsigned64(uint64_t& value);

    // Moves past the next newline, or to the end when there is none.
    void skipLine();
    // The text from the cursor up to the next newline or the end; moves past it.
    std::string takeLine();

    size_t position() const { return pos; }
    bool atEnd() const { return pos >= end; }
    char peek() const { return atEnd() ? '\0' : text[pos]; }
    void advance() { if (!atEnd()) ++pos; }

private:
    bool token(size_t& first, size_t& last);
    template <typename T>
    bool readIntegerToken(T& value);

    const std::string& text;
    size_t pos;
    size_t end;
};

} // namespace beatloom

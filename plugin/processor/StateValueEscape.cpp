/*
 * Undoes and applies the editor's escaping of state values. A value that starts with ESC carries
 * percent-escaped bytes after the mark. A value without the mark passes through unchanged.
 */
#include "StateValueEscape.hpp"

namespace beatloom {

namespace {

constexpr char kEscapeMark = '\x1B';

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

std::string escapeStateValue(const std::string& value)
{
    // Escaping is skipped only when the value neither starts with ESC nor holds a byte above 127;
    // a value that begins with ESC is escaped, so the receiver does not take its first byte as the
    // mark.
    bool plain = value.empty() || value[0] != kEscapeMark;
    for (unsigned char c : value)
        if (c >= 0x80)
            plain = false;
    if (plain)
        return value;
    static const char kHex[] = "0123456789ABCDEF";
    std::string out(1, kEscapeMark);
    for (unsigned char c : value) {
        if (c >= 0x80 || c == '%' || c == kEscapeMark) {
            out.push_back('%');
            // For example, the UTF-8 bytes C3 B1 of 'ñ' become "%C3%B1".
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
        // A '%' without two hex digits after it is copied literally, as is any other byte.
        if (value[i] == '%' && i + 2 < value.size() && hexDigit(value[i + 1]) >= 0 && hexDigit(value[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(value[i + 1]) * 16 + hexDigit(value[i + 2])));
            i += 2;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

} // namespace beatloom

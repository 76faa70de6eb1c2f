// Numbers and addresses in text from outside the program: the environment, the settings file,
// the command line, SDP bodies. One reader each, strict in the same way everywhere: the whole
// text is the number (decimal digits, a '-' first for a signed type, nothing before or after
// it: no blanks, no '+', no hexadecimal), and a number that does not fit is refused, never
// wrapped. What a caller does with a refusal (a default, an error message) is its own rule.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string_view>

enum class number_status {
    ok,
    not_a_number, // empty, or anything but the digits of one number
    out_of_range, // a number, but beyond the type or outside the range asked for
};

template <std::integral T> struct number_result {
    number_status status;
    T value; // when ok
    bool ok() const { return status == number_status::ok; }
};

// The whole of text as a decimal number of type T within lo..hi.
template <std::integral T>
number_result<T> parse_decimal(std::string_view text, T lo = std::numeric_limits<T>::min(),
                               T hi = std::numeric_limits<T>::max())
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    // from_chars takes a '-' for signed types only, and nothing else but digits.
    if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9')))
        return {number_status::not_a_number, T{}};
    T v{};
    auto [p, ec] = std::from_chars(begin, end, v, 10);
    bool digits_to_end = p == end;
    if (ec == std::errc::result_out_of_range) {
        // Out of range only when the rest is digits too: "99999999999x" is not a number.
        const char* q = p;
        while (q != end && *q >= '0' && *q <= '9')
            ++q;
        return {q == end ? number_status::out_of_range : number_status::not_a_number, T{}};
    }
    if (ec != std::errc{} || !digits_to_end)
        return {number_status::not_a_number, T{}};
    if (v < lo || v > hi)
        return {number_status::out_of_range, T{}};
    return {number_status::ok, v};
}

// A dotted IPv4 literal: four decimal parts 0..255, no leading zeros (010 would be octal to
// some readers), nothing else.
bool ipv4_literal(std::string_view host);

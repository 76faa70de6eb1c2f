// The one reader of numbers from outside, and the one IPv4-literal check.
#include "platform/numbers.h"

#include <gtest/gtest.h>


namespace {

TEST(Numbers, WholeDecimalWithinTheRange)
{
    // Each text is parsed as int with no range given; the value is compared only for ok cases,
    // since a failed parse says nothing about it. Digits that overflow but end in a letter still
    // count as not_a_number, so a bad shape is reported ahead of the range.
    const struct {
        const char* text;
        number_status status;
        int value;
    } cases[] = {
        {"0", number_status::ok, 0},
        {"42", number_status::ok, 42},
        {"007", number_status::ok, 7},
        {"-17", number_status::ok, -17},
        {"2147483647", number_status::ok, 2147483647},
        {"", number_status::not_a_number, 0},
        {"-", number_status::not_a_number, 0},
        {"+5", number_status::not_a_number, 0},
        {" 5", number_status::not_a_number, 0},
        {"5 ", number_status::not_a_number, 0},
        {"5x", number_status::not_a_number, 0},
        {"0x10", number_status::not_a_number, 0},
        {"1e3", number_status::not_a_number, 0},
        {"--5", number_status::not_a_number, 0},
        {"2147483648", number_status::out_of_range, 0},
        {"-2147483649", number_status::out_of_range, 0},
        {"99999999999999999999999x", number_status::not_a_number, 0},
    };
    for (const auto& c : cases) {
        // "2147483648" is one above the int maximum and "-2147483649" one below the minimum, so
        // both are out_of_range rather than wrapped.
        number_result<int> r = parse_decimal<int>(c.text);
        EXPECT_EQ(r.status, c.status) << '"' << c.text << '"';
        if (c.status == number_status::ok) {
            EXPECT_EQ(r.value, c.value) << c.text;
        }
    }
    // The range asked for; an unsigned type takes no sign.
    EXPECT_EQ(parse_decimal<int>("0", 1, 10).status, number_status::out_of_range);
    // Both range bounds are inclusive: 10 passes at the top, while 0 and 11 fall outside 1..10.
    EXPECT_EQ(parse_decimal<int>("10", 1, 10).value, 10);
    EXPECT_EQ(parse_decimal<int>("11", 1, 10).status, number_status::out_of_range);
    // A minus sign is not part of an unsigned number, so "-1" is not a number at all, not a value
    // out of range.
    EXPECT_EQ(parse_decimal<unsigned>("-1").status, number_status::not_a_number);
    // 65536 is one past the largest unsigned short.
    EXPECT_EQ(parse_decimal<unsigned short>("65536").status, number_status::out_of_range);
    // The largest unsigned long long still parses whole.
    EXPECT_EQ(parse_decimal<unsigned long long>("18446744073709551615").value, 18446744073709551615ull);
}

TEST(Numbers, Ipv4Literals)
{
    // Four dot-separated decimal parts, each 0..255; a lone 0 is allowed, but a leading zero,
    // blanks, hex, signs, empty or extra parts and names are refused.
    for (const char* yes : {"0.0.0.0", "127.0.0.1", "10.0.0.255", "255.255.255.255", "192.168.1.20"})
        EXPECT_TRUE(ipv4_literal(yes)) << yes;
    for (const char* no : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.04", "1..2.3", "1.2.3.4 ",
                           " 1.2.3.4", "a.b.c.d", "1.2.3.-4", "1.2.3.4.", "1234.1.1.1", "0x7f.0.0.1", "localhost"})
        EXPECT_FALSE(ipv4_literal(no)) << no;
}

} // namespace

/*
 * Reads four dot-separated runs of one to three digits, each 0..255 without a leading zero, and
 * accepts only when nothing follows.
 */
#include "platform/numbers.h"

bool ipv4_literal(std::string_view host)
{
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (host.empty() || host[0] != '.')
                return false;
            host.remove_prefix(1);
        }
        std::size_t n = 0;
        // Counting up to four lets "1234" be seen and refused.
        while (n < host.size() && n < 4 && host[n] >= '0' && host[n] <= '9')
            ++n;
        if (n == 0 || n > 3 || (n > 1 && host[0] == '0') || !parse_decimal<int>(host.substr(0, n), 0, 255).ok())
            return false;
        host.remove_prefix(n);
    }
    return host.empty();
}

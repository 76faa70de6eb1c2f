#include "platform/numbers.h"

#include <cstdlib>

template <std::integral T> T env_decimal(const char* name, T dflt, T lo, T hi)
{
    const char* v = std::getenv(name);
    if (v == nullptr)
        return dflt;
    number_result<T> r = parse_decimal<T>(v, lo, hi);
    return r.ok() ? r.value : dflt;
}

template std::uint32_t env_decimal<std::uint32_t>(const char*, std::uint32_t, std::uint32_t, std::uint32_t);
template std::uint64_t env_decimal<std::uint64_t>(const char*, std::uint64_t, std::uint64_t, std::uint64_t);
template int env_decimal<int>(const char*, int, int, int);

bool ipv4_literal(std::string_view host)
{
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (host.empty() || host[0] != '.')
                return false;
            host.remove_prefix(1);
        }
        std::size_t n = 0;
        while (n < host.size() && n < 4 && host[n] >= '0' && host[n] <= '9')
            ++n;
        if (n == 0 || n > 3 || (n > 1 && host[0] == '0') || !parse_decimal<int>(host.substr(0, n), 0, 255).ok())
            return false;
        host.remove_prefix(n);
    }
    return host.empty();
}

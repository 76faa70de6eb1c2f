// The /N argument parser and the masking of what is shown: any bytes, no crash, and a
// password that was accepted is exactly what the mask hides.
#include "netsim/netsim_config.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string arg(reinterpret_cast<const char*>(data), size);
    arg = arg.c_str(); // a command-line argument ends at its first NUL
    netsim_config cfg;
    if (netsim_parse_config(arg.c_str(), &cfg) && !cfg.sip.password().empty()) {
        // An accepted password stands between "user:" and the first "@": exactly that is hidden.
        std::string user(cfg.sip.username());
        std::string expected = user + ":****" + arg.substr(user.size() + 1 + cfg.sip.password().size());
        if (netsim_mask_arg(arg) != expected)
            std::abort();
    }
    netsim_config_clear(&cfg);
    return 0;
}

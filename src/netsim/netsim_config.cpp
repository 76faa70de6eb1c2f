#include "netsim/netsim_config.h"

#include "platform/numbers.h"

#include <cstring>
#include <string.h> // explicit_bzero

namespace {

// Argument text beyond this is never a valid /N (every field has a small limit).
constexpr std::size_t max_spec_len = 1024;

bool is_ctl_or_space(unsigned char ch)
{
    return ch <= 0x20 || ch == 0x7f;
}

// A user name goes into SIP URIs, the log and the friends list: no spaces, control characters
// or URI delimiters.
bool valid_user(std::string_view v)
{
    for (unsigned char ch : v)
        if (is_ctl_or_space(ch) || std::strchr("@:;<>\"?,/\\", ch) != nullptr)
            return false;
    return true;
}

// Host names and dotted addresses only; everything else could never be resolved or bound.
bool valid_host(std::string_view v)
{
    for (unsigned char ch : v)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '-' || ch == '_'))
            return false;
    return true;
}

bool valid_port(std::string_view v)
{
    return v.size() <= 5 && parse_decimal<std::uint16_t>(v, 1, 65535).ok();
}

bool valid_password(std::string_view v)
{
    for (unsigned char ch : v)
        if (ch < 0x20 || ch == 0x7f)
            return false;
    return true;
}

// Copies v into buf (v.size() < N checked by the caller; no NUL inside, as the field checks
// refuse control characters).
template <std::size_t N> void store(char (&buf)[N], std::string_view v)
{
    if (!v.empty()) // an empty view may have no data pointer at all
        std::memcpy(buf, v.data(), v.size());
    buf[v.size()] = '\0';
}

bool fits(std::string_view v, std::size_t lo, std::size_t hi)
{
    return v.size() >= lo && v.size() <= hi;
}

} // namespace

void netsim_config_clear(netsim_config* cfgp)
{
    explicit_bzero(cfgp->sip.password_buf, sizeof cfgp->sip.password_buf);
    *cfgp = netsim_config{};
}

namespace {

// One reading of the argument. With registrar_password, registrar mode may carry a password too
// ("alice:pw~bob", "alice:pw~bob@0.0.0.0:6000"): a reading tried only when the usual one fails,
// so that every argument the usual grammar takes keeps its meaning.
bool parse_config(const char* spec, netsim_config* cfgp, bool registrar_password, netsim_config_part* faultp)
{
    auto fail = [faultp](netsim_config_part p) {
        *faultp = p;
        return false;
    };
    netsim_config_clear(cfgp);
    store(cfgp->listen_port_buf, "5060");
    if (spec == nullptr || std::strlen(spec) > max_spec_len)
        return fail(netsim_config_part::whole);
    std::string_view s(spec);
    bool listen_given = false;

    // A listen address follows the "@" in registrar mode: the "@" comes after a separator and has
    // no ":" before it (which would make it an account with a password).
    auto at = s.find('@');
    if (at != std::string_view::npos) {
        std::string_view before = s.substr(0, at);
        auto colon_at = before.find(':');
        bool colon_before = colon_at != std::string_view::npos;
        bool sep_before = before.find_first_of("-~") != std::string_view::npos;
        bool password_before = registrar_password && colon_before && before.find('~', colon_at) != std::string_view::npos;
        if ((!colon_before && sep_before) || password_before) {
            std::string_view listen = s.substr(at + 1);
            auto colon = listen.rfind(':');
            std::string_view host = colon == std::string_view::npos ? listen : listen.substr(0, colon);
            if (host.size() > 63 || !valid_host(host))
                return fail(netsim_config_part::host);
            store(cfgp->listen_host_buf, host);
            if (colon != std::string_view::npos) {
                std::string_view port = listen.substr(colon + 1);
                if (!valid_port(port))
                    return fail(netsim_config_part::port);
                store(cfgp->listen_port_buf, port);
            }
            if (before.size() > 511)
                return fail(netsim_config_part::whole);
            s = before;
            listen_given = true;
        }
    }

    auto sep = s.rfind('~');
    if (sep == std::string_view::npos)
        sep = s.rfind('-');
    if (sep == 0)
        return fail(netsim_config_part::user);
    std::string_view account = sep == std::string_view::npos ? s : s.substr(0, sep);
    std::string_view peer = sep == std::string_view::npos ? std::string_view() : s.substr(sep + 1);

    netsim_sip_config& sip = cfgp->sip;
    at = account.find('@');
    if (at != std::string_view::npos) {
        auto colon = account.find(':');
        std::string_view user;
        if (colon < at) {
            user = account.substr(0, colon);
            std::string_view password = account.substr(colon + 1, at - colon - 1);
            if (!fits(password, 1, 31) || !valid_password(password))
                return fail(netsim_config_part::password);
            store(sip.password_buf, password);
        } else
            user = account.substr(0, at);
        if (!fits(user, 1, 63) || !valid_user(user))
            return fail(netsim_config_part::user);
        store(sip.username_buf, user);

        std::string_view server = account.substr(at + 1);
        if (!fits(server, 1, 63))
            return fail(netsim_config_part::host);
        auto colon2 = server.rfind(':');
        std::string_view host = colon2 == std::string_view::npos ? server : server.substr(0, colon2);
        std::string_view port = colon2 == std::string_view::npos ? std::string_view("5060") : server.substr(colon2 + 1);
        if (!fits(host, 1, 63) || !valid_host(host))
            return fail(netsim_config_part::host);
        if (!valid_port(port))
            return fail(netsim_config_part::port);
        store(sip.server_host_buf, host);
        store(sip.server_port_buf, port);
    } else {
        std::string_view user = account;
        auto colon = account.find(':');
        if (registrar_password && colon != std::string_view::npos) {
            user = account.substr(0, colon);
            std::string_view password = account.substr(colon + 1);
            if (!fits(password, 1, 31) || !valid_password(password))
                return fail(netsim_config_part::password);
            store(sip.password_buf, password);
        }
        if (!fits(user, 1, 63) || !valid_user(user))
            return fail(netsim_config_part::user);
        store(sip.username_buf, user);
    }

    if (peer.size() > 63 || !valid_user(peer))
        return fail(netsim_config_part::peer);
    // A "~" (or "-") that ends the argument names no one: leaving the peer out is the way to
    // take calls from anyone (before a listen address the empty peer says the same). Calling
    // oneself could never give a game.
    if (sep != std::string_view::npos && peer.empty() && !listen_given)
        return fail(netsim_config_part::peer);
    if (peer == sip.username())
        return fail(netsim_config_part::peer);
    store(sip.peer_user_buf, peer);
    cfgp->configured = true;
    return true;
}

} // namespace

bool netsim_parse_config(const char* spec, netsim_config* cfgp, netsim_config_part* faultp)
{
    netsim_config_part f1 = netsim_config_part::none, f2 = netsim_config_part::none;
    if (parse_config(spec, cfgp, false, &f1))
        return true;
    if (parse_config(spec, cfgp, true, &f2))
        return true;
    netsim_config_clear(cfgp);
    // The registrar reading with a password names the part at fault when it got past the user
    // name (the argument was meant that way); otherwise the usual reading does.
    if (faultp != nullptr)
        *faultp = f2 != netsim_config_part::none && f2 != netsim_config_part::user ? f2 : f1;
    return false;
}

bool netsim_config_set_password(netsim_config* cfgp, std::string_view password)
{
    if (!fits(password, 1, 31) || !valid_password(password))
        return false;
    if (cfgp->configured && cfgp->sip.password().empty())
        store(cfgp->sip.password_buf, password);
    return true;
}

netsim_password_span netsim_arg_password(std::string_view spec)
{
    netsim_config cfg;
    std::string copy(spec);
    bool ok = netsim_parse_config(copy.c_str(), &cfg);
    std::size_t pw = cfg.sip.password().size();
    netsim_config_clear(&cfg);
    explicit_bzero(copy.data(), copy.size());
    // In every form the password follows the first ":".
    auto colon = spec.find(':');
    if (!ok || pw == 0 || colon == std::string_view::npos)
        return {0, 0};
    return {colon + 1, pw};
}

const char* netsim_config_part_name(netsim_config_part p)
{
    switch (p) {
    case netsim_config_part::user:
        return "user";
    case netsim_config_part::password:
        return "password";
    case netsim_config_part::host:
        return "host";
    case netsim_config_part::port:
        return "port";
    case netsim_config_part::peer:
        return "peer";
    default:
        return "argument";
    }
}

std::string netsim_mask_arg(std::string_view spec)
{
    // An argument that reads: exactly its password.
    netsim_password_span pw = netsim_arg_password(spec);
    if (pw.len != 0)
        return std::string(spec.substr(0, pw.at)) + "****" + std::string(spec.substr(pw.at + pw.len));
    auto colon = spec.find(':');
    if (colon == std::string_view::npos)
        return std::string(spec);
    auto at = spec.find('@', colon);
    // A ":" after the first "@" is a port, not a password.
    auto first_at = spec.find('@');
    if (first_at != std::string_view::npos && first_at < colon)
        return std::string(spec);
    std::string out(spec.substr(0, colon + 1));
    out += "****";
    if (at != std::string_view::npos)
        out += spec.substr(at);
    return out;
}

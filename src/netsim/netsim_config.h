// The /N argument: the SIP account, the server (or registrar mode, where this machine takes the
// peer's registration itself) and the peer to play with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Each value is a NUL-terminated buffer (empty when absent), read through its accessor: the
// record holds no pointer into itself, so a copy is a configuration of its own.
struct netsim_sip_config {
    char username_buf[64];
    char password_buf[32]; // a secret: passed only to digest authentication, never shown
    char server_host_buf[64]; // empty: registrar mode
    char server_port_buf[16];
    char peer_user_buf[64]; // empty: any peer
    std::string_view username() const { return username_buf; }
    std::string_view password() const { return password_buf; }
    std::string_view server_host() const { return server_host_buf; }
    std::string_view server_port() const { return server_port_buf; }
    std::string_view peer_user() const { return peer_user_buf; }
};

struct netsim_config {
    bool configured;
    netsim_sip_config sip;
    char listen_host_buf[64]; // registrar mode: the local address to bind, empty for all
    char listen_port_buf[8];  // registrar mode: the local port, "5060" unless given
};

// Parses a /N argument into *cfgp (cleared first; the password wiped). Forms:
//   user~peer                      registrar mode, bound to all addresses, port 5060
//   user~peer@[host][:port]        registrar mode bound to that address
//   user[:password]@host[:port]~peer   with a SIP server (port 5060 unless given)
//   user:password~peer[@[host][:port]] registrar mode whose peer must register with that
//                                  password (digest); read only when no other form fits
// The peer may be left out (any peer may call); an empty one after the separator, or the user's
// own name, is refused; "-" separates the peer when there is no "~" (so a server
// name with "-" in it needs the "~"). Arguments that could never work are refused: empty or
// over-long fields, ports that are not decimal 1..65535, hosts and user names with spaces or
// control characters, a listen host with "~" or "@".
// The part of a refused argument at fault.
enum class netsim_config_part { none, whole, host, user, password, port, peer };
bool netsim_parse_config(const char* spec, netsim_config* cfgp, netsim_config_part* faultp = nullptr);
// "user", "password", "host", "port", "peer" ("argument" for the whole).
const char* netsim_config_part_name(netsim_config_part p);

// Clears a configuration, wiping the password.
void netsim_config_clear(netsim_config* cfgp);

// Gives a configured account that names no password of its own this one (from the environment
// or SAPPER.INI): true when taken, false for a password that could never be one (not 1 to 31
// characters, or with control characters). A password the argument gave is kept.
bool netsim_config_set_password(netsim_config* cfgp, std::string_view password);

// Where the password of a /N argument lies in it (offset and length; length 0: none).
struct netsim_password_span {
    std::size_t at, len;
};
netsim_password_span netsim_arg_password(std::string_view spec);

// The argument as it may be shown or logged: the password of an argument that reads is replaced
// by "****"; in one that does not, whatever lies between the first ":" and the first "@" after
// it (or the end).
std::string netsim_mask_arg(std::string_view spec);

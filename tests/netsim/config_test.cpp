// The /N argument: every form, the limits of each field, and arguments that could never work.
#include "netsim/netsim_config.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One accepted argument and the fields it must produce. An empty string means the field stays
// empty, and the listen port is 5060 whenever the argument names none.
struct Case {
    const char* arg;
    const char* user;
    const char* password;
    const char* server_host;
    const char* server_port;
    const char* peer;
    const char* listen_host;
    const char* listen_port;
};

// Lengths on each side of the limits: a password of 31 characters is accepted and one of 32
// refused; a user or peer of 63 is accepted and one of 64 refused.
const std::string pw31(31, 'p');
const std::string pw32(32, 'p');
const std::string name63(63, 'u');
const std::string name64(64, 'u');

TEST(NetsimConfig, Forms)
{
    const std::string a31 = "alice:" + pw31 + "@siphost~bob";
    const std::string u63 = name63 + "~bob";
    // In registrar mode there is no server, so server host and port stay empty, and an '@' after
    // the peer sets the listen host and port. With a server, '@host[:port]' comes before the peer
    // and the server port defaults to 5060. A '-' can also separate the peer, as in 'alice-bob'.
    const Case cases[] = {
        // registrar mode
        {"alice~bob", "alice", "", "", "", "bob", "", "5060"},
        {"alice~bob@0.0.0.0:6000", "alice", "", "", "", "bob", "0.0.0.0", "6000"},
        {"alice~bob@127.0.0.1", "alice", "", "", "", "bob", "127.0.0.1", "5060"},
        {"alice~@:6000", "alice", "", "", "", "", "", "6000"},
        {"alice", "alice", "", "", "", "", "", "5060"},
        {"al-ice~bob", "al-ice", "", "", "", "bob", "", "5060"},
        {"alice-bob", "alice", "", "", "", "bob", "", "5060"},
        // with a server
        {"alice@siphost:5070~bob", "alice", "", "siphost", "5070", "bob", "", "5060"},
        {"alice:secret@siphost:5070~bob", "alice", "secret", "siphost", "5070", "bob", "", "5060"},
        {"alice@siphost", "alice", "", "siphost", "5060", "", "", "5060"},
        {"alice@siphost-bob", "alice", "", "siphost", "5060", "bob", "", "5060"},
        {"alice@sip-host~bob", "alice", "", "sip-host", "5060", "bob", "", "5060"},
        {"al-ice:pw@siphost~bob", "al-ice", "pw", "siphost", "5060", "bob", "", "5060"},
        {a31.c_str(), "alice", pw31.c_str(), "siphost", "5060", "bob", "", "5060"},
        {u63.c_str(), name63.c_str(), "", "", "", "bob", "", "5060"},
        // registrar mode with a password its peer must register with
        {"alice:secret~bob", "alice", "secret", "", "", "bob", "", "5060"},
        {"alice:se~cret~bob@127.0.0.1:6000", "alice", "se~cret", "", "", "bob", "127.0.0.1", "6000"},
        {"alice:secret", "alice", "secret", "", "", "", "", "5060"},
        // ... while a "~" in a server account's password keeps its old meaning
        {"alice:p~w@siphost~bob", "alice", "p~w", "siphost", "5060", "bob", "", "5060"},
    };
    for (const Case& c : cases) {
        netsim_config cfg;
        // ASSERT rather than EXPECT: a refused argument ends the test here, since the field checks
        // would only repeat the failure.
        ASSERT_TRUE(netsim_parse_config(c.arg, &cfg)) << c.arg;
        EXPECT_TRUE(cfg.configured) << c.arg;
        EXPECT_EQ(cfg.sip.username(), c.user) << c.arg;
        EXPECT_EQ(cfg.sip.password(), c.password) << c.arg;
        EXPECT_EQ(cfg.sip.server_host(), c.server_host) << c.arg;
        EXPECT_EQ(cfg.sip.server_port(), c.server_port) << c.arg;
        EXPECT_EQ(cfg.sip.peer_user(), c.peer) << c.arg;
        // The listen host and port are checked as NUL-terminated character buffers rather than
        // through accessors, hence STREQ.
        EXPECT_STREQ(cfg.listen_host_buf, c.listen_host) << c.arg;
        EXPECT_STREQ(cfg.listen_port_buf, c.listen_port) << c.arg;
    }
}

// Each refused argument, with the part the message names.
TEST(NetsimConfig, Refused)
{
    const std::string a32 = "alice:" + pw32 + "@siphost~bob";
    const std::string u64 = name64 + "~bob";
    const std::string p64 = "alice~" + name64;
    const struct {
        std::string arg;
        const char* part;
    } refused[] = {
        // Empty or over-long fields.
        {"~bob", "user"},
        {"", "user"},
        {"alice:@siphost~bob", "password"},  // empty password
        {a32, "password"},                   // password of 32 characters
        {"alice@siphost:~bob", "port"},      // empty port
        {"alice@:5070~bob", "host"},         // empty host
        {"alice~bob@0.0.0.0:12345678", "port"}, // listen port of 8 digits
        {u64, "user"},
        {p64, "peer"},
        // Arguments that could never work: refused at once instead of retried for ever.
        {"al-ice@siphost~bob", "host"},      // listen host "siphost~bob"
        {"alice~bob@0.0.0.0:0", "port"},
        {"alice~bob@0.0.0.0:65536", "port"},
        {"alice~bob@0.0.0.0:+60", "port"},
        {"alice~bob@0.0.0.0:60x", "port"},
        {"alice~bob@my host", "host"},
        {"alice~bob@a@b", "host"},
        {"alice@siphost:99999~bob", "port"},
        {"alice@sip host~bob", "host"},
        {"al ice~bob", "user"},
        {"alice~b\x01ob", "peer"},
        {"alice~bob@\x1b[2J", "host"},
        {"alice:~bob", "password"},          // empty registrar password
        {"alice:secret~bob@my host", "host"},
        {"alice:secret~bob@a@b", "host"},
        // No one to play with: a separator with nothing after it, or oneself.
        {"alice~", "peer"},
        {"alice-", "peer"},
        {"alice~alice", "peer"},
        {"alice@siphost~alice", "peer"},
        {"alice:pw@siphost:5070~alice", "peer"},
    };
    for (const auto& c : refused) {
        netsim_config cfg;
        // The third argument receives which part caused the refusal; its name must be the one the
        // case lists.
        netsim_config_part part = netsim_config_part::none;
        EXPECT_FALSE(netsim_parse_config(c.arg.c_str(), &cfg, &part)) << c.arg;
        // A refusal must also leave configured false, not just return false.
        EXPECT_FALSE(cfg.configured) << c.arg;
        EXPECT_STREQ(netsim_config_part_name(part), c.part) << c.arg;
    }
}

TEST(NetsimConfig, ClearWipesThePassword)
{
    netsim_config cfg;
    ASSERT_TRUE(netsim_parse_config("alice:secret@siphost~bob", &cfg));
    // Parses into the same config a second time: the refusal must wipe what the earlier accepted
    // argument stored.
    ASSERT_FALSE(netsim_parse_config("~bob", &cfg)); // a refused argument leaves nothing behind
    // Compares every byte of the password buffer, not only up to its first NUL, so a character
    // left after the terminator also fails.
    EXPECT_EQ(std::string(cfg.sip.password_buf, sizeof cfg.sip.password_buf), std::string(sizeof cfg.sip.password_buf, '\0'));
    EXPECT_TRUE(cfg.sip.username().empty());
}

TEST(NetsimConfig, MaskedArgument)
{
    const struct {
        const char* arg;
        const char* shown;
    } cases[] = {
        {"alice:secret@siphost~bob", "alice:****@siphost~bob"},
        {"alice:secret@siphost:5070~bob", "alice:****@siphost:5070~bob"},
        {"alice:secret", "alice:****"},
        {"alice:secret~bob", "alice:****~bob"},
        {"alice:se~cret~bob@127.0.0.1:6000", "alice:****~bob@127.0.0.1:6000"},
        {"alice:p~w@siphost~bob", "alice:****@siphost~bob"},
        {"alice:s@c@ret@host", "alice:****@c@ret@host"},
        {"alice~bob@0.0.0.0:6000", "alice~bob@0.0.0.0:6000"},
        {"alice@siphost:5070~bob", "alice@siphost:5070~bob"},
        {"nonsense", "nonsense"},
    };
    // Any password becomes exactly four stars and the rest stays as typed. The password ends at
    // the first '@' with a server, so 's@c@ret' hides only 's'. In registrar form it ends at the
    // '~' before the peer, so 'se~cret~bob' hides 'se~cret'. An argument without a password comes
    // back unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(netsim_mask_arg(c.arg), c.shown) << c.arg;
}

} // namespace

// wren_sipcat FILE...: what the library makes of captured datagrams. Each file is parsed as one
// datagram the way the transaction layer takes it (message parse, then the transaction
// identity), and one line is printed per file:
//   FILE ok request METHOD call-id=ID body=N
//   FILE ok response STATUS call-id=ID body=N
//   FILE rejected REASON
// Exit status 0 when every file parsed, 1 otherwise (2 for a usage or read error).
#include <cstdio>
#include <string>
#include <vector>

#include "wren_sip_msg.h"

// Wire bytes are printed with control characters and spaces escaped, so one line stays one line.
static std::string esc(const wren_str* s) {
    std::string o;
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < s->l; i++) {
        auto c = s->s._uro[i];
        if (c <= 0x20 || c == 0x7f || c == '\\') {
            o += "\\x";
            o += hex[c >> 4];
            o += hex[c & 15];
        } else {
            o += static_cast<char>(c);
        }
    }
    return o;
}

static bool read_file(const char* path, std::vector<unsigned char>* out) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        out->insert(out->end(), buf, buf + n);
        if (out->size() > 16 * 1024 * 1024) {
            break;
        }
    }
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wren_sipcat FILE...\n");
        return 2;
    }
    int status = 0;
    for (int a = 1; a < argc; a++) {
        std::vector<unsigned char> data;
        if (!read_file(argv[a], &data)) {
            std::printf("%s rejected cannot read the file\n", argv[a]);
            status = status == 0 ? 1 : status;
            continue;
        }
        wren_msg_parse_err err{};
        wren_msg* mp = wren_sip_msg_ctor_fromwire(data.data(), data.size(), &err);
        if (mp == nullptr) {
            std::printf("%s rejected %s\n", argv[a], err.reason != nullptr ? err.reason : "parse error");
            status = 1;
            continue;
        }
        wren_sip_tid tid{};
        if (wren_sip_msg_get_tid(mp, &tid) != 0) {
            std::printf("%s rejected no transaction identity (CSeq, Call-ID, From tag, Via branch)\n", argv[a]);
            status = 1;
        } else if (mp->kind == WREN_SIP_MSG_REQ) {
            std::printf("%s ok request %s call-id=%s body=%zu\n", argv[a],
                        esc(&mp->sline.parsed.rl.onwire.method).c_str(), esc(tid.call_id).c_str(), mp->body.l);
        } else {
            std::printf("%s ok response %u call-id=%s body=%zu\n", argv[a], mp->sline.parsed.sl.status.code,
                        esc(tid.call_id).c_str(), mp->body.l);
        }
        wren_sip_msg_dtor(mp);
    }
    return status;
}

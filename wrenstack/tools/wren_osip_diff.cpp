// wren_osip_diff FILE...: differential review against libosip2. Each file is parsed by both
// libraries; when both accept it, the fields both extract are printed side by side, one line per
// field: "FILE FIELD agree VALUE" or "FILE FIELD DIFFER ours=VALUE other=VALUE". When only one
// accepts, one line says which. The output is for review (tests/differential/), not a test.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <osipparser2/osip_parser.h>

#include "wren_sip_msg.h"

namespace {

// Renders n bytes so a value never holds a space or line break: bytes up to 0x20, DEL and the
// backslash become \xHH, and every other byte, those above 0x7f included, is copied as is. For
// example "a b\" becomes a\x20b\x5c, so each printed field stays one space-separated token.
std::string esc(const char* p, std::size_t n) {
    std::string o;
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(p[i]);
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
// A missing library string prints as "(none)", the same text the C-string overload gives for a
// null pointer, so a value absent on both sides compares as agree.
std::string esc(const wren_str* s) { return s == nullptr ? "(none)" : esc(s->s.ro, s->l); }
std::string esc(const char* z) { return z == nullptr ? "(none)" : esc(z, std::string(z).size()); }

// Compares the two renderings as plain strings; any byte difference, including "(none)" against an
// empty value, is printed as DIFFER with both values.
void field(const char* file, const char* name, const std::string& ours, const std::string& other) {
    if (ours == other) {
        std::printf("%s %s agree %s\n", file, name, ours.c_str());
    } else {
        std::printf("%s %s DIFFER ours=%s other=%s\n", file, name, ours.c_str(), other.c_str());
    }
}

// Appends the whole file to *out in 64 KiB chunks; returns false only when the file cannot be
// opened.
bool read_file(const char* path, std::string* out) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out->append(buf, n);
    }
    std::fclose(f);
    return true;
}

const wren_sip_hdr* first(wren_msg* m, unsigned id) { return wren_sip_msg_first_hdr(m, id); }

// A zero port stands for no port in the URI or Via and prints "(none)", lining up with libosip2's
// null port string; 5060 prints as "5060".
std::string port_str(std::uint32_t p) { return p == 0 ? "(none)" : std::to_string(p); }

// Prints one line per field that both parsers extract, in a fixed order: start line, Call-ID, From
// and To tags, CSeq, Via count and first Via, Contact count, body length.
void compare(const char* file, wren_msg* m, osip_message_t* o) {
    bool req = m->kind == WREN_SIP_MSG_REQ;
    field(file, "kind", req ? "request" : "response", MSG_IS_REQUEST(o) ? "request" : "response");
    if (req) {
        field(file, "method", esc(&m->sline.parsed.rl.onwire.method), esc(o->sip_method));
        const wren_sip_uri* u = m->sline.parsed.rl.ruri;
        osip_uri_t* ou = o->req_uri;
        // The URI lines are printed only when both sides produced a request URI.
        if (u != nullptr && ou != nullptr) {
            field(file, "ruri.scheme", esc(&u->proto), esc(ou->scheme));
            // An empty user part is printed as "(none)" so it can agree with a null username on
            // the other side.
            field(file, "ruri.user", u->user.l ? esc(&u->user) : "(none)", esc(ou->username));
            field(file, "ruri.host", esc(&u->host), esc(ou->host));
            field(file, "ruri.port", port_str(u->port), esc(ou->port));
        }
    } else {
        field(file, "status", std::to_string(m->sline.parsed.sl.status.code), std::to_string(o->status_code));
    }
    const wren_sip_hdr* cid = first(m, WREN_HF_CALL_ID);
    std::string ocid = "(none)";
    if (o->call_id != nullptr) {
        char* d = nullptr;
        // osip_call_id_to_str allocates the rebuilt text, which is freed right after escaping; a
        // failed conversion leaves "(none)". Our side prints the raw header value.
        if (osip_call_id_to_str(o->call_id, &d) == 0 && d != nullptr) {
            ocid = esc(d);
            osip_free(d);
        }
    }
    field(file, "call-id", cid != nullptr ? esc(&cid->onwire.value) : "(none)", ocid);

    // From and To are parsed on demand, and the parse must run before parsed.from and parsed.to
    // are read. A header that did not parse prints "(unparsed)", unlike "(none)" for a parsed
    // header without a tag.
    wren_sip_msg_parse_hdrs(m, WREN_HF_MASK(WREN_HF_FROM), 1);
    wren_sip_msg_parse_hdrs(m, WREN_HF_MASK(WREN_HF_TO), 1);
    const wren_sip_hdr* fh = first(m, WREN_HF_FROM);
    const wren_sip_hdr* th = first(m, WREN_HF_TO);
    osip_generic_param_t* p = nullptr;
    std::string ofrom = "(none)", oto = "(none)";
    // The tag comes back as a generic parameter; p is reset between the two lookups so the From
    // result cannot carry over into the To result.
    if (o->from != nullptr && osip_from_param_get_byname(o->from, const_cast<char*>("tag"), &p) == 0 && p != nullptr) {
        ofrom = esc(p->gvalue);
    }
    p = nullptr;
    if (o->to != nullptr && osip_to_param_get_byname(o->to, const_cast<char*>("tag"), &p) == 0 && p != nullptr) {
        oto = esc(p->gvalue);
    }
    field(file, "from.tag",
          fh != nullptr && fh->parsed.from != nullptr ? esc(wren_sip_hdr_nameaddr_get_param(fh->parsed.from, "tag")) : "(unparsed)",
          ofrom);
    field(file, "to.tag",
          th != nullptr && th->parsed.to != nullptr ? esc(wren_sip_hdr_nameaddr_get_param(th->parsed.to, "tag")) : "(unparsed)",
          oto);

    // Ours prints the decoded value through std::to_string, libosip2 its number text, each
    // followed by the method.
    std::string ocseq = "(none)";
    if (o->cseq != nullptr) {
        ocseq = esc(o->cseq->number) + " " + esc(o->cseq->method);
    }
    std::string cseq = "(unparsed)";
    if (wren_sip_msg_parse_hdrs(m, WREN_HF_MASK(WREN_HF_CSEQ), 1) == 0) {
        const wren_sip_hdr_cseq* c = first(m, WREN_HF_CSEQ)->parsed.cseq;
        cseq = std::to_string(c->val) + " " + esc(&c->onwire.method);
    }
    field(file, "cseq", cseq, ocseq);

    // Counts header entries whose canonical type is Via; the count is compared with the size of
    // libosip2's Via list.
    int nvia = 0;
    for (std::uint32_t i = 0; i < m->nhdrs; i++) {
        nvia += m->hdrs[i].hf_type->cantype == WREN_HF_VIA;
    }
    field(file, "via.count", std::to_string(nvia), std::to_string(osip_list_size(&o->vias)));
    osip_via_t* ov = nullptr;
    // The first-Via lines appear only when both sides have a Via. Our values start as "(unparsed)"
    // and stay so when the Via header does not parse.
    if (nvia > 0 && osip_message_get_via(o, 0, &ov) >= 0 && ov != nullptr) {
        std::string t = "(unparsed)", h = t, pt = t, br = t;
        if (wren_sip_msg_parse_hdrs(m, WREN_HF_MASK(WREN_HF_VIA), 1) == 0) {
            const wren_sip_hdr_via* v = first(m, WREN_HF_VIA)->parsed.via;
            t = esc(&v->sent_protocol.transport);
            h = esc(&v->sent_by.host);
            pt = port_str(v->sent_by.port);
            br = esc(wren_sip_hdr_via_get_param(v, "branch"));
        }
        osip_generic_param_t* b = nullptr;
        osip_via_param_get_byname(ov, const_cast<char*>("branch"), &b);
        std::string oh = esc(ov->host);
        // A host holding a colon is an IPv6 reference, so "::1" becomes "[::1]" to match our host
        // text.
        if (ov->host != nullptr && std::string(ov->host).find(':') != std::string::npos) {
            oh = "[" + oh + "]"; // the other parser drops an IPv6 reference's brackets
        }
        field(file, "via[0].transport", t, esc(ov->protocol));
        field(file, "via[0].host", h, oh);
        field(file, "via[0].port", pt, esc(ov->port));
        field(file, "via[0].branch", br, b != nullptr ? esc(b->gvalue) : "(none)");
    }
    int ncontact = 0;
    for (std::uint32_t i = 0; i < m->nhdrs; i++) {
        ncontact += m->hdrs[i].hf_type->cantype == WREN_HF_CONTACT;
    }
    field(file, "contact.count", std::to_string(ncontact), std::to_string(osip_list_size(&o->contacts)));
    osip_body_t* ob = nullptr;
    std::size_t olen = 0;
    // Only libosip2's first body part is measured, against our whole body length; no body gives 0
    // on both sides.
    if (osip_message_get_body(o, 0, &ob) >= 0 && ob != nullptr) {
        olen = ob->length;
    }
    field(file, "body.length", std::to_string(m->body.l), std::to_string(olen));
}

// Trace sink that discards every message.
void quiet(const char*, int, osip_trace_level_t, const char*, va_list) {}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wren_osip_diff FILE...\n");
        return 2;
    }
    // Sets up libosip2's parser; it must run before any osip_message_parse.
    parser_init();
    // the other parser's own complaints would mix with the list
    osip_trace_initialize_func(END_TRACE_LEVEL, quiet);
    for (int a = 1; a < argc; a++) {
        std::string data;
        if (!read_file(argv[a], &data)) {
            std::printf("%s unreadable\n", argv[a]);
            continue;
        }
        wren_msg_parse_err err{};
        // Both parsers see the same bytes; our error reason is kept for the line where only
        // libosip2 accepts.
        wren_msg* m = wren_sip_msg_ctor_fromwire(data.data(), data.size(), &err);
        osip_message_t* o = nullptr;
        osip_message_init(&o);
        bool ook = osip_message_parse(o, data.data(), data.size()) == 0;
        // Four verdicts: both accept (field comparison), only ours, only libosip2 (with our
        // reason), neither.
        if (m != nullptr && ook) {
            compare(argv[a], m, o);
        } else if (m != nullptr) {
            std::printf("%s verdict DIFFER ours=accepted other=rejected\n", argv[a]);
        } else if (ook) {
            std::printf("%s verdict DIFFER ours=rejected(%s) other=accepted\n", argv[a],
                        err.reason != nullptr ? err.reason : "");
        } else {
            std::printf("%s verdict agree rejected\n", argv[a]);
        }
        // The libosip2 message was initialised whatever the verdict, so it is freed each time;
        // ours exists only when our parse accepted.
        osip_message_free(o);
        if (m != nullptr) {
            wren_sip_msg_dtor(m);
        }
    }
    return 0;
}

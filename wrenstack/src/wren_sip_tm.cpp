// Transaction manager core: construction, the slot table and its eviction rule, timer policy,
// the run loop, dispatch of incoming datagrams and identity matching.
#include "wren_sip_tm.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "wren_assert.h"
#include "wren_platform.h"
#include "wren_sip_tm_internal.h"

// ---- Text writer ---------------------------------------------------------------------------------

void wren_tm_put(wren_tm_wbuf* w, const wren_str* s) {
    // The writer's ok flag is sticky. Once one put fails, every later put is skipped, so a caller
    // can build a whole message and check ok once at the end. Empty strings are a no-op and never
    // clear ok.
    if (!w->ok || s->l == 0) return;
    // The test compares against the room left rather than computing off + l, so it cannot wrap.
    // Text that does not fit marks the writer failed, and nothing of it is copied.
    if (s->l > w->len - w->off) {
        w->ok = false;
        return;
    }
    std::memcpy(w->p + w->off, s->s.ro, s->l);
    w->off += s->l;
}

void wren_tm_puts(wren_tm_wbuf* w, const char* s) {
    wren_str v = wren_str_make(s, std::strlen(s));
    wren_tm_put(w, &v);
}

// Formats straight into the remaining room of the buffer, with no intermediate copy.
void wren_tm_putf(wren_tm_wbuf* w, const char* fmt, ...) {
    if (!w->ok) return;
    std::size_t room = w->len - w->off;
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf wants room for a NUL that is not kept.
    char tmp[1];
    // With no room left there is no valid destination in the buffer, so the one-byte tmp gives
    // vsnprintf somewhere to write. The call then always fails, because n >= 0 = room.
    char* dst = room ? w->p + w->off : tmp;
    int n = std::vsnprintf(dst, room ? room : 1, fmt, ap);
    va_end(ap);
    // Output that exactly fills the room also fails. For example, with room 5 and "hello", n is 5,
    // and the NUL would need a sixth byte that isn't there.
    if (n < 0 || static_cast<std::size_t>(n) >= room) {
        w->ok = false;
        return;
    }
    w->off += static_cast<std::size_t>(n);
}

// Writes the database spelling of the header name followed by ": ", ready for the value.
void wren_tm_put_hname(wren_tm_wbuf* w, std::uint8_t hid) {
    wren_tm_put(w, &wren_hdr_db_byid(hid)->name);
    wren_tm_puts(w, ": ");
}

wren_str wren_tm_method_name(std::uint8_t mtype) {
    // Type 0 and anything past the method table give an empty string rather than an out-of-range
    // read.
    if (mtype == 0 || mtype >= WREN_METHOD_DB_SIZE) return wren_str{};
    return wren_method_db[mtype].name;
}

bool wren_tm_hdr_id_canonical(std::uint8_t hid) {
    // A header id is canonical when its own table entry names itself as the canonical type. The
    // generic id is excluded, so only headers with a real identity can be added by callers.
    return hid != WREN_HF_GENERIC && hid < WREN_HDR_DB_SIZE && wren_hdr_db[hid].cantype == hid;
}

// Returns false when the header is refused, and nothing is written in that case. True means the
// header was accepted, but running out of space shows only in w->ok.
bool wren_tm_put_extra_header(wren_tm_wbuf* w, const wren_sip_tm_extra_header* eh) {
    if (!wren_tm_hdr_id_canonical(eh->hf_type)) return false;
    // Content-Length is the manager's own business.
    if (eh->hf_type == WREN_HF_CONTENT_LENGTH) return false;
    if (eh->value_kind == WREN_SIP_TM_EH_TEXT) {
        if (!eh->value) return false;
        // A value is one header line: a CR or LF in it would let the caller's input add lines.
        for (std::size_t i = 0; i < eh->value->l; i++)
            if (eh->value->s.ro[i] == '\r' || eh->value->s.ro[i] == '\n') return false;
        wren_tm_put_hname(w, eh->hf_type);
        wren_tm_put(w, eh->value);
        wren_tm_puts(w, "\r\n");
        return true;
    }
    // Parsed values are accepted only for the two authorization headers, and only when the table
    // gives a builder for them.
    if (eh->value_kind != WREN_SIP_TM_EH_PARSED) return false;
    if (eh->hf_type != WREN_HF_AUTHORIZATION && eh->hf_type != WREN_HF_PROXY_AUTHORIZATION) return false;
    const wren_hdr_db_entr* e = wren_hdr_db_byid(eh->hf_type);
    if (!eh->parsed || !e->build) return false;
    wren_tm_put_hname(w, eh->hf_type);
    // The name did not fit; the header still counts as accepted, and the failure is carried by
    // w->ok.
    if (!w->ok) return true;
    // The builder writes into the remaining room and returns the number of bytes written. A
    // negative result marks the writer failed.
    int n = e->build(eh->parsed, w->p + w->off, w->len - w->off);
    if (n < 0) {
        w->ok = false;
        return true;
    }
    w->off += static_cast<std::size_t>(n);
    wren_tm_puts(w, "\r\n");
    return true;
}

const char* wren_sip_tm_transport_name(wren_sip_tm_transport transport) {
    switch (transport) {
    case WREN_SIP_TM_TRANSPORT_UDP: return "UDP";
    case WREN_SIP_TM_TRANSPORT_TCP: return "TCP";
    case WREN_SIP_TM_TRANSPORT_TLS: return "TLS";
    case WREN_SIP_TM_TRANSPORT_SCTP: return "SCTP";
    default: WREN_ASSERT_TEXT(false, "known transport"); return "";
    }
}

// ---- Small helpers -------------------------------------------------------------------------------

void wren_tm_log_send_failure(std::size_t index, const wren_sip_tm_txi* t, int status) {
    wren_log_write(WREN_LOG_ERR, "wren_sip_tm", "transaction %zu: send to %.*s:%u failed (%d), ended", index,
                   static_cast<int>(t->outbound.pub.target.host.l), t->outbound.pub.target.host.s.ro,
                   static_cast<unsigned>(t->outbound.pub.target.port), status);
}

// A null or empty source yields an empty string and counts as success, so optional fields need no
// heap space.
bool wren_tm_dup(wren_msg_heap* hp, wren_str* dst, const wren_str* src) {
    if (!src || src->l == 0) {
        *dst = wren_str{};
        return true;
    }
    return wren_msg_heap_append(hp, dst, src) == 0;
}

bool wren_tm_copy_addr(wren_msg_heap* hp, wren_sip_tm_addr* dst, const wren_sip_tm_addr* src) {
    // Works on a local copy and assigns dst only after the host string is on the heap, so a failed
    // copy leaves dst untouched.
    wren_sip_tm_addr a = *src;
    if (!wren_tm_dup(hp, &a.host, &src->host)) return false;
    *dst = a;
    return true;
}

// Doubles the base once per send after the first, then clamps. For example, base 500 with nsent 3
// gives 500 << 2 = 2000. With cap 4000, nsent 5 would give 8000 and is cut to 4000. A cap of 0
// means no cap.
std::uint64_t wren_tm_sat_interval(std::uint32_t base_ms, unsigned nsent, std::uint32_t cap_ms) {
    unsigned shift = nsent > 0 ? nsent - 1 : 0;
    // Clamping the shift to 31 keeps a 32-bit value shifted inside 64 bits, so the final clamp to
    // UINT32_MAX sees the true size.
    if (shift > 31) shift = 31;
    std::uint64_t v = static_cast<std::uint64_t>(base_ms) << shift;
    if (cap_ms && v > cap_ms) v = cap_ms;
    if (v > UINT32_MAX) v = UINT32_MAX;
    return v;
}

void wren_sip_tm_record_error(wren_sip_tm_run_out* out, int rc) {
    // Keeps only the first nonzero error, so later failures in the same run do not hide the one
    // that happened first.
    if (rc != 0 && out->error == 0) out->error = rc;
}

const wren_sip_hdr* wren_tm_first_hdr(const wren_msg* m, std::uint8_t hid) {
    // Matches on the canonical type, so an alternate spelling of a header is found under its
    // canonical id. Headers with no type are skipped.
    for (std::uint32_t i = 0; i < m->nhdrs; i++)
        if (m->hdrs[i].hf_type && m->hdrs[i].hf_type->cantype == hid) return &m->hdrs[i];
    return nullptr;
}

namespace {
// A name-addr parsed on a stack heap; the strings it gives are views into the value.
struct nameaddr_tmp {
    // A value too large for this buffer makes the parse fail, and callers then report false.
    alignas(8) unsigned char buf[1024];
    wren_msg_heap heap;
    const wren_sip_hdr_nameaddr* na;
    explicit nameaddr_tmp(const wren_str* value) {
        wren_msg_heap_init(&heap, buf, sizeof buf, nullptr, 0);
        na = static_cast<const wren_sip_hdr_nameaddr*>(wren_sip_hdr_nameaddr_parse(&heap, value));
    }
};
} // namespace

// A name-addr without a tag parameter still succeeds, with an empty tag. Only an unparsable value
// returns false.
bool wren_tm_nameaddr_tag(const wren_str* value, wren_str* tagp) {
    nameaddr_tmp t(value);
    if (!t.na) return false;
    const wren_str* tag = wren_sip_hdr_nameaddr_get_param(t.na, "tag");
    *tagp = tag ? *tag : wren_str{};
    return true;
}

bool wren_tm_nameaddr_addr(const wren_str* value, wren_str* addrp) {
    nameaddr_tmp t(value);
    if (!t.na) return false;
    *addrp = t.na->addr_spec;
    return true;
}

// ---- Timer policy --------------------------------------------------------------------------------

void wren_sip_tm_timer_policy_resolve(wren_sip_tm_timer_policy* dstp, const wren_sip_tm_timer_policy* srcp) {
    WREN_ASSERT(dstp != nullptr);
    if (srcp) {
        *dstp = *srcp;
    } else {
        *dstp = wren_sip_tm_timer_policy{};
    }
    // Zero means "use the default" for every field. T1, T2 and T4 are filled first because the
    // other timers are derived from them.
    if (!dstp->t1_ms) dstp->t1_ms = 500;
    if (!dstp->t2_ms) dstp->t2_ms = 4000;
    if (!dstp->t4_ms) dstp->t4_ms = 5000;
    // Computed in 64 bits so the assert can check the product before it is narrowed. The default
    // T1 of 500 gives 32000 ms for timers B, F, J and L.
    std::uint64_t t64 = 64ull * dstp->t1_ms;
    WREN_ASSERT_TEXT(t64 <= UINT32_MAX, "64 * T1 fits 32 bits");
    auto d = [](std::uint32_t* v, std::uint64_t def) {
        if (!*v) *v = static_cast<std::uint32_t>(def);
    };
    d(&dstp->timer_a_ms, dstp->t1_ms);
    d(&dstp->timer_b_ms, t64);
    d(&dstp->timer_d_ms, dstp->t4_ms);
    d(&dstp->timer_e_ms, dstp->t1_ms);
    d(&dstp->timer_f_ms, t64);
    d(&dstp->timer_j_ms, t64);
    d(&dstp->timer_k_ms, dstp->t4_ms);
    d(&dstp->timer_l_ms, t64);
    // The default wait for the application's answer is 180000 ms, that is three minutes.
    d(&dstp->uas_invite_wait_ms, 180000);
}

// ---- Construction --------------------------------------------------------------------------------

std::size_t wren_sip_tm_ctor_size(std::size_t max_transactions) {
    WREN_ASSERT(max_transactions >= 1);
    const std::size_t per = sizeof(wren_sip_tm_txi) + WREN_SIP_TM_SCRATCH_SIZE;
    WREN_ASSERT(max_transactions <= (SIZE_MAX - sizeof(wren_sip_tm) - WREN_SIP_TM_HEAP_SIZE - 64) / per);
    return sizeof(wren_sip_tm) + max_transactions * sizeof(wren_sip_tm_txi) + WREN_SIP_TM_HEAP_SIZE +
           max_transactions * WREN_SIP_TM_SCRATCH_SIZE;
}

void wren_sip_tm_mirror_outbound(wren_sip_tm_txi* t) { t->pub.common.outbound = t->outbound.pub; }

void wren_sip_tm_slot_reset(wren_sip_tm* tm, std::size_t index) {
    // The scratch buffer, its capacity and the generation survive the memset that follows. They
    // are saved here and put back afterwards.
    wren_sip_tm_txi* t = &tm->transactions[index];
    unsigned char* buf = t->scratch_buf;
    std::size_t cap = t->scratch_capacity;
    std::uint32_t gen = t->generation;
    // The user area may have held credentials: a wipe the compiler keeps.
    wren_secure_wipe(t->user_area, sizeof t->user_area);
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    t->scratch_buf = buf;
    t->scratch_capacity = cap;
    // The generation moves on with every reset, so each reuse of a slot carries a different value
    // from the one before.
    t->generation = gen + 1;
    t->outbound.checkpoint = WREN_SIP_TM_NO_INDEX;
    t->outbound.pub.next_send_at_ms = WREN_SIP_TM_NEVER;
    t->pub.common.timer.due_at_ms = WREN_SIP_TM_NEVER;
    t->parent_index = WREN_SIP_TM_NO_INDEX;
    t->child_index = WREN_SIP_TM_NO_INDEX;
    t->invite = nullptr;
    t->invite_rec.timeout_at_ms = WREN_SIP_TM_NEVER;
    // The public copy of the outbound state must be refreshed after the fields above change, or
    // readers of pub would see stale values.
    wren_sip_tm_mirror_outbound(t);
    std::memset(buf, 0, cap);
    // The scratch heap is rebuilt over the zeroed buffer with two checkpoints. Text from the
    // previous transaction is gone.
    wren_msg_heap_init(&t->scratch, buf, cap, t->scratch_checkpoints, 2);
    // A reset slot is always left inactive; it is up to the caller to claim it.
    t->active = 0;
}

wren_sip_tm* wren_sip_tm_ctor(const wren_sip_tm_ctor_params* ipp) {
    if (!ipp) return nullptr;
    WREN_ASSERT(ipp->max_transactions != 0);
    WREN_ASSERT(ipp->transport != WREN_SIP_TM_TRANSPORT_UNSPEC);
    std::size_t sz = wren_sip_tm_ctor_size(ipp->max_transactions);
    // One calloc holds everything, so a single free in fail or in the destructor releases the
    // whole manager.
    void* block = std::calloc(1, sz);
    if (!block) return nullptr;
    auto* tm = static_cast<wren_sip_tm*>(block);
    unsigned char* p = static_cast<unsigned char*>(block) + sizeof(wren_sip_tm);
    tm->transactions = reinterpret_cast<wren_sip_tm_txi*>(p);
    p += ipp->max_transactions * sizeof(wren_sip_tm_txi);
    tm->heap_buf = p;
    p += WREN_SIP_TM_HEAP_SIZE;
    // A null callbacks or id_policy leaves those fields zeroed by calloc.
    if (ipp->callbacks) tm->callbacks = *ipp->callbacks;
    if (ipp->id_policy) tm->id_policy = *ipp->id_policy;
    tm->sock = ipp->sock;
    tm->transport = ipp->transport;
    tm->max_transactions = ipp->max_transactions;
    wren_msg_heap_init(&tm->heap, tm->heap_buf, WREN_SIP_TM_HEAP_SIZE, nullptr, 0);

    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    // Sized for the longest IPv6 text form plus its NUL.
    char host[65];
    if (ipp->local) {
        const wren_sip_tm_addr* la = ipp->local;
        // The caller's host must be non-empty and leave room for the NUL. Only IPv4 and IPv6 are
        // accepted.
        if ((la->af != AF_INET && la->af != AF_INET6) || la->host.l == 0 || la->host.l >= sizeof host) goto fail;
        std::memcpy(host, la->host.s.ro, la->host.l);
        host[la->host.l] = '\0';
        tm->laddr.port = la->port;
        ss.ss_family = static_cast<sa_family_t>(la->af);
    } else if (getsockname(ipp->sock, reinterpret_cast<sockaddr*>(&ss), &sl) != 0) {
        std::free(block);
        return nullptr;
    } else if (ss.ss_family == AF_INET) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        if (!inet_ntop(AF_INET, &sin->sin_addr, host, sizeof host)) goto fail;
        tm->laddr.port = ntohs(sin->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        if (!inet_ntop(AF_INET6, &sin6->sin6_addr, host, sizeof host)) goto fail;
        tm->laddr.port = ntohs(sin6->sin6_port);
    } else {
        std::free(block);
        // Only an unsupported address family sets errno here; the other failure paths leave errno
        // as it stands.
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    tm->laddr.af = ss.ss_family;
    tm->laddr.transport = ipp->transport;
    {
        wren_str h = wren_str_cstr(host);
        if (!wren_tm_dup(&tm->heap, &tm->laddr.host, &h)) goto fail;
        // IPv6 hosts are bracketed in the URI so the colons of the address are not read as the
        // port separator. For example, port 5060 gives sip:[host]:5060.
        int r = tm->laddr.af == AF_INET6
                    ? wren_msg_heap_sprintf(&tm->heap, &tm->luri, "sip:[%.*s]:%u", static_cast<int>(h.l), host,
                                            static_cast<unsigned>(tm->laddr.port))
                    : wren_msg_heap_sprintf(&tm->heap, &tm->luri, "sip:%.*s:%u", static_cast<int>(h.l), host,
                                            static_cast<unsigned>(tm->laddr.port));
        if (r != 0) goto fail;
    }
    // Each slot gets its scratch area before being reset, because the reset keeps whatever buffer
    // and capacity the slot already holds.
    for (std::size_t i = 0; i < ipp->max_transactions; i++) {
        tm->transactions[i].scratch_buf = p + i * WREN_SIP_TM_SCRATCH_SIZE;
        tm->transactions[i].scratch_capacity = WREN_SIP_TM_SCRATCH_SIZE;
        wren_sip_tm_slot_reset(tm, i);
    }
    return tm;
fail:
    std::free(block);
    return nullptr;
}

void wren_sip_tm_dtor(wren_sip_tm* tm) {
    if (!tm) return;
    // Resetting each slot wipes every user area before the memory is returned.
    for (std::size_t i = 0; i < tm->max_transactions; i++) wren_sip_tm_slot_reset(tm, i);
    std::free(tm);
}

const wren_sip_tm_addr* wren_sip_tm_local_addr(const wren_sip_tm* tm) { return &tm->laddr; }

void wren_sip_tm_set_source_share(wren_sip_tm* tm, std::size_t max_per_source) {
    if (tm) tm->max_per_source = max_per_source;
}

void wren_sip_tm_set_stateless_sender(wren_sip_tm* tm, const wren_sip_tm_stateless_sender* sp) {
    // A null sender clears it, which turns off the stateless answer to unknown CANCELs in
    // handle_incoming.
    if (tm) tm->stateless = sp ? *sp : wren_sip_tm_stateless_sender{};
}

void* wren_sip_tm_user_area(wren_sip_tm* tm, std::size_t index) {
    wren_sip_tm_txi* t = wren_sip_tm_slot(tm, index);
    return t ? t->user_area : nullptr;
}
wren_str wren_sip_tm_local_uri(const wren_sip_tm* tm) { return tm->luri; }

std::size_t wren_sip_tm_nactive(const wren_sip_tm* tm) { return tm ? tm->nactive : 0; }

// Returns null both for an index out of range and for an inactive slot.
wren_sip_tm_txi* wren_sip_tm_slot(wren_sip_tm* tm, std::size_t index) {
    if (!tm || index >= tm->max_transactions) return nullptr;
    wren_sip_tm_txi* t = &tm->transactions[index];
    return t->active ? t : nullptr;
}

const wren_sip_tm_tx* wren_sip_tm_get_transaction(const wren_sip_tm* tm, std::size_t index) {
    if (!tm || index >= tm->max_transactions) return nullptr;
    const wren_sip_tm_txi* t = &tm->transactions[index];
    return t->active ? &t->pub : nullptr;
}

void wren_sip_tm_release_text(wren_sip_tm_txi* t) {
    // Rolling back to the checkpoint frees the message text from the scratch heap. Without a
    // checkpoint, only the view is cleared.
    if (t->outbound.checkpoint != WREN_SIP_TM_NO_INDEX) wren_msg_heap_rollback(&t->scratch, t->outbound.checkpoint);
    t->outbound.pub.raw = wren_str{};
    wren_sip_tm_mirror_outbound(t);
}

// The slot stays active; with all timers set to NEVER it does nothing until it is reaped or
// dropped.
void wren_sip_tm_mark_terminated(wren_sip_tm_txi* t) {
    t->pub.state = WREN_SIP_TM_STATE_TERMINATED;
    t->pub.common.flags |= WREN_SIP_TM_F_TERMINATED;
    t->pub.common.timer.type = WREN_SIP_TM_TIMER_NONE;
    t->pub.common.timer.due_at_ms = WREN_SIP_TM_NEVER;
    t->outbound.pub.next_send_at_ms = WREN_SIP_TM_NEVER;
    if (t->invite) t->invite->timeout_at_ms = WREN_SIP_TM_NEVER;
    wren_sip_tm_mirror_outbound(t);
}

static void drop_one(wren_sip_tm* tm, std::size_t index) {
    if (!tm->transactions[index].active) return;
    wren_sip_tm_slot_reset(tm, index);
    // The guard keeps the count from wrapping below zero.
    if (tm->nactive) tm->nactive--;
}

int wren_sip_tm_drop_transaction(wren_sip_tm* tm, std::size_t index) {
    WREN_ASSERT(tm != nullptr);
    if (index >= tm->max_transactions) return WREN_SIP_TM_ERR_INVALID;
    if (!tm->transactions[index].active) return WREN_SIP_TM_ERR_NO_MATCH;
    // Drop the slot and everything below it; a chain is never longer than the table.
    std::size_t parent = tm->transactions[index].parent_index;
    // The parent's child link is cleared only when it still points at this slot, so a parent
    // already linked to a different child keeps that link.
    if (parent != WREN_SIP_TM_NO_INDEX && parent < tm->max_transactions &&
        tm->transactions[parent].child_index == index)
        tm->transactions[parent].child_index = WREN_SIP_TM_NO_INDEX;
    drop_one(tm, index);
    // Children (and their children) point at a dropped parent: sweep until nothing changes,
    // at most once per slot.
    bool changed = true;
    // Each round drops every child whose parent is gone, and the loop stops after a round that
    // drops nothing. For example, with A the parent of B and B the parent of C, dropping A drops B
    // in round 1. C goes in round 1 if it is scanned after B, otherwise in round 2.
    for (std::size_t round = 0; changed && round < tm->max_transactions; round++) {
        changed = false;
        for (std::size_t i = 0; i < tm->max_transactions; i++) {
            wren_sip_tm_txi* c = &tm->transactions[i];
            if (!c->active || c->parent_index == WREN_SIP_TM_NO_INDEX) continue;
            std::size_t p = c->parent_index;
            if (p >= tm->max_transactions || !tm->transactions[p].active) {
                drop_one(tm, i);
                changed = true;
            }
        }
    }
    return 0;
}

void wren_sip_tm_reap_terminated(wren_sip_tm* tm) {
    if (!tm || tm->nactive == 0) return;
    for (std::size_t i = 0; i < tm->max_transactions; i++) {
        wren_sip_tm_txi* t = &tm->transactions[i];
        // Slots inside a callback are skipped, so a callback never has its own transaction freed
        // under it. They are dropped by a later reap.
        if (t->active && t->pub.state == WREN_SIP_TM_STATE_TERMINATED && !t->in_callback)
            wren_sip_tm_drop_transaction(tm, i);
    }
}

int wren_sip_tm_set_timer_policy(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_timer_policy* policy) {
    // Bad arguments give INVALID before the slot is looked at; an inactive slot gives NO_MATCH.
    if (!tm || !policy || index >= tm->max_transactions || !wren_tm_policy_ok(policy)) return WREN_SIP_TM_ERR_INVALID;
    wren_sip_tm_txi* t = wren_sip_tm_slot(tm, index);
    if (!t) return WREN_SIP_TM_ERR_NO_MATCH;
    // The slot's timers are rebuilt from the given policy, with zero fields filled from defaults
    // exactly as at creation.
    wren_sip_tm_timer_policy_resolve(&t->pub.common.timers, policy);
    return 0;
}

// ---- Slot table ----------------------------------------------------------------------------------

bool wren_sip_tm_evictable(const wren_sip_tm_txi* t) {
    // Only a top-level slot that is not in a callback can be evicted, so a child is only ever
    // removed together with its parent.
    if (!t->active || t->parent_index != WREN_SIP_TM_NO_INDEX || t->in_callback) return false;
    const wren_sip_tm_tx* p = &t->pub;
    if (p->state == WREN_SIP_TM_STATE_TERMINATED) return true;
    // An abandoned transaction is never evicted unless it has terminated.
    if (p->common.flags & WREN_SIP_TM_F_ABANDONED) return false;
    wren_sip_tm_timer_kind k = p->common.timer.type;
    // A client transaction can go once its final answer has been reported and it is only waiting
    // out timer D or K.
    if (p->role == WREN_SIP_TM_ROLE_UAC)
        return p->state == WREN_SIP_TM_STATE_COMPLETED && t->final_reported &&
               (k == WREN_SIP_TM_TIMER_D || k == WREN_SIP_TM_TIMER_K);
    if (p->state == WREN_SIP_TM_STATE_COMPLETED) return k == WREN_SIP_TM_TIMER_J;
    if (p->state == WREN_SIP_TM_STATE_CONFIRMED) return k == WREN_SIP_TM_TIMER_I;
    if (p->state == WREN_SIP_TM_STATE_ACCEPTED) return (p->common.flags & WREN_SIP_TM_F_ACKED) != 0;
    // A request still waiting for the application's answer gives its place too, last of all
    // (its wait ends latest): no sender can hold a slot for ever by never being answered.
    return p->state == WREN_SIP_TM_STATE_TRYING || p->state == WREN_SIP_TM_STATE_PROCEEDING;
}

std::uint64_t wren_sip_tm_evict_due(const wren_sip_tm_txi* t) {
    // Terminated slots sort first with 0; the rest sort by when their current timer ends, so the
    // one nearest its end is taken.
    return t->pub.state == WREN_SIP_TM_STATE_TERMINATED ? 0 : t->pub.common.timer.due_at_ms;
}

int wren_sip_tm_alloc_slot(wren_sip_tm* tm, std::size_t* indexp) {
    std::size_t best = WREN_SIP_TM_NO_INDEX;
    std::uint64_t best_due = WREN_SIP_TM_NEVER;
    for (std::size_t i = 0; i < tm->max_transactions; i++) {
        wren_sip_tm_txi* t = &tm->transactions[i];
        // A free slot wins at once, and its lowest index is used; eviction is only considered when
        // every slot is busy.
        if (!t->active) {
            wren_sip_tm_slot_reset(tm, i);
            *indexp = i;
            return 0;
        }
        if (!wren_sip_tm_evictable(t)) continue;
        std::uint64_t due = wren_sip_tm_evict_due(t);
        // The strict < keeps the lowest index on equal due times. For example, a terminated slot
        // (0) beats a completed one due at 1200.
        if (best == WREN_SIP_TM_NO_INDEX || due < best_due) {
            best = i;
            best_due = due;
        }
    }
    if (best == WREN_SIP_TM_NO_INDEX) {
        *indexp = WREN_SIP_TM_NO_INDEX;
        return WREN_SIP_TM_ERR_NO_ROOM;
    }
    // Dropping takes the victim's children with it.
    wren_sip_tm_drop_transaction(tm, best);
    wren_sip_tm_slot_reset(tm, best);
    *indexp = best;
    return 0;
}

// ---- Identity ------------------------------------------------------------------------------------

void wren_sip_tm_recompute_id(wren_sip_tm_txi* t) {
    // The public id is rebuilt entirely from the cache fields.
    wren_sip_tm_id* id = &t->pub.common.id;
    id->branch = t->cache.branch;
    id->call_id = t->cache.call_id;
    id->from_tag = t->cache.from_tag;
    id->cseq = t->cache.cseq;
    id->method_type = t->cache.method_type;
    wren_sip_hdr_cseq cs{};
    cs.val = t->cache.cseq;
    // A CSeq and a tid are built over the cache so the hash is computed the same way as for an
    // incoming message. A method type outside the table uses entry 0.
    cs.method = &wren_method_db[t->cache.method_type < WREN_METHOD_DB_SIZE ? t->cache.method_type : 0];
    cs.onwire.method = cs.method->name;
    wren_sip_tid tid{};
    tid.call_id = &t->cache.call_id;
    tid.from_tag = &t->cache.from_tag;
    tid.vbranch = &t->cache.branch;
    tid.cseq = &cs;
    id->hash = wren_sip_tid_hash(&tid);
}

bool wren_sip_tm_tid_matches_tx(const wren_sip_tid* tidp, const wren_sip_tm_tx* txp) {
    if (!tidp || !txp || !tidp->cseq || !tidp->call_id || !tidp->from_tag || !tidp->vbranch) return false;
    const wren_sip_tm_id* id = &txp->common.id;
    // The hash comparison rejects most transactions cheaply before any strings are compared.
    if (id->hash != tidp->hash) return false;
    if (tidp->cseq->val != id->cseq) return false;
    std::uint8_t mt = tidp->cseq->method ? tidp->cseq->method->cantype : 0;
    // Method type 0 never matches, even against a transaction whose own type is 0.
    if (mt != id->method_type || mt == 0) return false;
    return wren_str_eq(tidp->call_id, &id->call_id) && wren_str_eq(tidp->from_tag, &id->from_tag) &&
           wren_str_eq(tidp->vbranch, &id->branch);
}

// ---- Run -----------------------------------------------------------------------------------------

int wren_sip_tm_run(const wren_sip_tm_run_in* inp, wren_sip_tm_run_out* outp) {
    WREN_ASSERT(inp != nullptr && outp != nullptr && inp->tm != nullptr);
    WREN_ASSERT(inp->send_to != nullptr);
    *outp = wren_sip_tm_run_out{};
    // The next run time starts at NEVER; unless a slot sets it earlier, no further run is asked
    // for.
    outp->next_run_at_ms = WREN_SIP_TM_NEVER;
    wren_sip_tm* tm = inp->tm;
    wren_tm_run_ctx rc{inp, outp};
    // Every slot runs, whatever the others did: one broken peer must not starve the rest.
    // CANCEL transactions go first, so that a peer hears its CANCEL answered before the 487.
    for (int pass = 0; pass < 2; pass++) {
        for (std::size_t i = 0; i < tm->max_transactions; i++) {
            wren_sip_tm_txi* t = &tm->transactions[i];
            // Pass 0 takes only CANCEL slots and pass 1 takes all the others, so each active slot
            // runs exactly once per call.
            if (!t->active || (t->cache.method_type == WREN_METHOD_CANCEL) != (pass == 0)) continue;
            if (t->pub.role == WREN_SIP_TM_ROLE_UAC)
                wren_sip_tm_uac_run_slot(tm, i, &rc);
            else
                wren_sip_tm_uas_run_slot(tm, i, &rc);
        }
    }
    // The result is the first error recorded during the run, or 0.
    return outp->error;
}

// ---- Incoming ------------------------------------------------------------------------------------

int wren_sip_tm_handle_incoming(const wren_sip_tm_handle_incoming_in* inp, wren_sip_tm_handle_incoming_out* outp) {
    WREN_ASSERT(inp != nullptr && outp != nullptr && inp->tm != nullptr);
    *outp = wren_sip_tm_handle_incoming_out{};
    // Start from STATE and no transaction, so any path that does not set these reports them.
    outp->error = WREN_SIP_TM_ERR_STATE;
    outp->transaction_index = WREN_SIP_TM_NO_INDEX;
    wren_msg* m = wren_sip_msg_ctor_fromwire(inp->buf, inp->len, nullptr);
    if (!m) {
        outp->error = WREN_SIP_TM_ERR_NOT_SIP;
        return outp->error;
    }
    int rc = 0;
    wren_sip_tid tid{};
    // A message without a full transaction id is refused with MISSING before it reaches any
    // handler.
    if (wren_sip_msg_get_tid(m, &tid) != 0) {
        rc = WREN_SIP_TM_ERR_MISSING;
    } else if (m->kind == WREN_SIP_MSG_RES) {
        rc = wren_sip_tm_handle_incoming_response(inp, m, &tid, outp);
    } else if (wren_sip_tm_uas_take_request(inp, m, &tid, outp)) {
        rc = outp->error;
    } else if (tid.cseq->method && tid.cseq->method->cantype == WREN_METHOD_CANCEL && inp->tm->stateless.send) {
        // A CANCEL of nothing we know (RFC 3261 section 9.2), answered without taking a slot.
        rc = wren_sip_tm_send_stateless(inp->tm, inp->peer, m, &wren_sip_res_no_such_call);
        outp->consumed = 1;
        outp->event = WREN_SIP_TM_EVENT_REFUSED;
    } else if (!inp->tm->callbacks.incoming_request) {
        rc = WREN_SIP_TM_ERR_STATE;
    } else {
        // The application may create a server transaction inside the callback. The lookup below
        // tells whether it did, and reports it as CREATED with its index.
        inp->tm->callbacks.incoming_request(inp->tm->callbacks.arg, inp, m);
        outp->consumed = 1;
        outp->event = WREN_SIP_TM_EVENT_REQUEST;
        outp->match_kind = WREN_SIP_TM_MATCH_NONE;
        std::size_t idx = wren_sip_tm_find_uas(inp->tm, &tid);
        if (idx != WREN_SIP_TM_NO_INDEX) {
            outp->match_kind = WREN_SIP_TM_MATCH_CREATED;
            outp->transaction_index = idx;
        }
        rc = 0;
    }
    // The message is freed before returning, which is why outp->message is cleared rather than
    // left pointing at it.
    wren_sip_msg_dtor(m);
    outp->message = nullptr;
    outp->error = rc;
    return rc;
}

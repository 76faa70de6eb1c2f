// Server transactions: a received request copied into a slot, its responses written and
// (re)sent, retransmitted requests absorbed, ACK and CANCEL matched to their INVITE, and the
// transaction ended by timers H, I, J and L. The retransmission of a 2xx is left to the dialog
// that owns the transaction (the owner interface).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include "wren_assert.h"
#include "wren_platform.h"
#include "wren_sip_tm.h"
#include "wren_sip_tm_internal.h"
#include "wren_wbuf.h"

// Each status pairs a code with a reason phrase. build_response_cb writes the code as three digits
// (%03u) and then the phrase.
const wren_sip_status wren_sip_res_trying{100, WREN_STR_LIT("Trying")};
const wren_sip_status wren_sip_res_ringing{180, WREN_STR_LIT("Ringing")};
const wren_sip_status wren_sip_res_ok{200, WREN_STR_LIT("OK")};
const wren_sip_status wren_sip_res_unauth{401, WREN_STR_LIT("Unauthorized")};
const wren_sip_status wren_sip_res_busy_here{486, WREN_STR_LIT("Busy Here")};
const wren_sip_status wren_sip_res_req_term{487, WREN_STR_LIT("Request Terminated")};
const wren_sip_status wren_sip_res_not_impl{501, WREN_STR_LIT("Not Implemented")};
const wren_sip_status wren_sip_res_method_not_allowed{405, WREN_STR_LIT("Method Not Allowed")};
const wren_sip_status wren_sip_res_interval_too_brief{423, WREN_STR_LIT("Interval Too Brief")};
const wren_sip_status wren_sip_res_no_such_call{481, WREN_STR_LIT("Call/Transaction Does Not Exist")};
const wren_sip_status wren_sip_res_not_acceptable_here{488, WREN_STR_LIT("Not Acceptable Here")};
const wren_sip_status wren_sip_res_request_pending{491, WREN_STR_LIT("Request Pending")};
const wren_sip_status wren_sip_res_server_error{500, WREN_STR_LIT("Server Internal Error")};
const wren_sip_status wren_sip_res_too_large{513, WREN_STR_LIT("Message Too Large")};

namespace {

// Builds a CSeq and a transaction id on the stack so that wren_sip_tid_hash can hash a request
// that has not arrived yet, such as the CANCEL or ACK for a cached INVITE. A method type outside
// the table falls back to entry 0. The pointers into these locals are used only during the hash
// call.
std::uint32_t tid_hash_of(const wren_str* call_id, const wren_str* from_tag, const wren_str* branch, std::uint32_t cseq,
                          std::uint8_t mt) {
    wren_sip_hdr_cseq cs{};
    cs.val = cseq;
    cs.method = &wren_method_db[mt < WREN_METHOD_DB_SIZE ? mt : 0];
    cs.onwire.method = cs.method->name;
    wren_sip_tid tid{};
    tid.call_id = call_id;
    tid.from_tag = from_tag;
    tid.vbranch = branch;
    tid.cseq = &cs;
    return wren_sip_tid_hash(&tid);
}

// Returns 0 when the id has no CSeq or no method entry. wren_sip_tm_new_uas_tr rejects method 0,
// so after that check tid->cseq is known to be non-null.
std::uint8_t tid_method(const wren_sip_tid* tid) { return tid->cseq && tid->cseq->method ? tid->cseq->method->cantype : 0; }

// Free slots and client transactions fail this test, so every scan in this file skips them.
bool is_uas(const wren_sip_tm_txi* t) { return t->active && t->pub.role == WREN_SIP_TM_ROLE_UAS; }

void terminate(wren_sip_tm_txi* t) { wren_sip_tm_mark_terminated(t); }

// A 2048-byte stack arena for parses whose results are dropped when the function returns.
struct tmp_heap {
    alignas(8) unsigned char buf[2048];
    wren_msg_heap h;
    tmp_heap() { wren_msg_heap_init(&h, buf, sizeof buf, nullptr, 0); }
};

// A header value copied for our responses, always on one line (folding or a stray line end in
// it becomes one SP).
bool dup_line(wren_msg_heap* hp, wren_str* dst, const wren_str* src) {
    // Fast path: a value with no CR and no LF is copied as it is. The "" fallback keeps memchr off
    // a null pointer when src has no data.
    if (!std::memchr(src->s.ro ? src->s.ro : "", '\r', src->l) && !std::memchr(src->s.ro ? src->s.ro : "", '\n', src->l))
        return wren_tm_dup(hp, dst, src);
    // The rewritten value is given src->l bytes. w.ok is false if the one-line form did not fit in
    // them, and the copy is then reported as failed.
    auto* p = static_cast<char*>(wren_msg_heap_alloc(hp, src->l));
    if (!p) return false;
    wren_wbuf w = wren_wbuf_make(p, src->l);
    wren_wbuf_puts_line(&w, src);
    *dst = wren_str_make(p, w.off);
    return w.ok;
}

// Copies every value of a header id, in order; false past max values or out of room.
bool copy_all(wren_msg_heap* hp, const wren_msg* m, std::uint8_t hid, std::size_t max, wren_str** arrp, std::size_t* np) {
    // A first pass counts the values, so the array is sized exactly and more than max values are
    // refused before anything is allocated. With no values the result is a null array, a count of
    // 0 and true.
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < m->nhdrs; i++)
        if (m->hdrs[i].hf_type && m->hdrs[i].hf_type->cantype == hid) n++;
    *arrp = nullptr;
    *np = 0;
    if (n == 0) return true;
    if (n > max) return false;
    auto* arr = static_cast<wren_str*>(wren_msg_heap_alloc(hp, n * sizeof(wren_str)));
    if (!arr) return false;
    std::size_t k = 0;
    for (std::uint32_t i = 0; i < m->nhdrs && k < n; i++)
        if (m->hdrs[i].hf_type && m->hdrs[i].hf_type->cantype == hid)
            if (!dup_line(hp, &arr[k++], &m->hdrs[i].onwire.value)) return false;
    *arrp = arr;
    *np = n;
    return true;
}

// The To value without its tag parameter.
bool to_without_tag(wren_msg_heap* hp, const wren_str* value, wren_str* out) {
    // The parse lives in a stack arena, so only the rebuilt value is kept in hp.
    tmp_heap th;
    const auto* na = static_cast<const wren_sip_hdr_nameaddr*>(wren_sip_hdr_nameaddr_parse(&th.h, value));
    if (!na) return false;
    char buf[1024];
    wren_tm_wbuf w{buf, sizeof buf, 0, true};
    // The value is always rebuilt in bracket form: an optional display name and a space, then
    // <addr-spec>, then each parameter except tag, matched without regard to case. For example,
    // `Bob <sip:b@x>;tag=9;lr` becomes `Bob <sip:b@x>;lr`. "=value" is written only for a
    // non-empty value.
    if (na->display_name.l) {
        wren_tm_put(&w, &na->display_name);
        wren_tm_puts(&w, " ");
    }
    wren_tm_puts(&w, "<");
    wren_tm_put(&w, &na->addr_spec);
    wren_tm_puts(&w, ">");
    static const wren_str tag = WREN_STR_LIT("tag");
    for (int i = 0; i < na->nparams; i++) {
        if (wren_str_ieq(&na->params[i].token, &tag)) continue;
        wren_tm_puts(&w, ";");
        wren_tm_put(&w, &na->params[i].token);
        if (na->params[i].value.l) {
            wren_tm_puts(&w, "=");
            wren_tm_put(&w, &na->params[i].value);
        }
    }
    // Text beyond the 1024-byte buffer sets w.ok to false and the copy fails.
    if (!w.ok) return false;
    wren_str s = wren_str_make(buf, w.off);
    return dup_line(hp, out, &s);
}

// Copies what responses need from the request. -1 when it lacks From, To or Via or a header
// does not parse; -7 when the copy does not fit (more than 32 Via or Record-Route values too).
int cache_request(wren_sip_tm_txi* t, wren_msg* req, const wren_sip_tid* tid, const wren_sip_tm_addr* peer) {
    // Everything is copied into the slot's scratch heap, so the request message may be freed
    // afterwards. Order matters: from_uri and to_uri are read from the copies just made, and the
    // top Via is replaced only after all Vias are copied. wren_sip_tm_new_uas_tr turns any nonzero
    // result into WREN_SIP_TM_ERR_NO_ROOM.
    wren_msg_heap* h = &t->scratch;
    wren_sip_tm_uas_cache* u = &t->cache.uas;
    const wren_sip_hdr* from = wren_tm_first_hdr(req, WREN_HF_FROM);
    const wren_sip_hdr* to = wren_tm_first_hdr(req, WREN_HF_TO);
    const wren_sip_hdr* contact = wren_tm_first_hdr(req, WREN_HF_CONTACT);
    if (!from || !to || !wren_tm_first_hdr(req, WREN_HF_VIA)) return WREN_SIP_TM_ERR_NOT_SIP;
    wren_str to_tag{};
    // A To whose tag cannot be read makes the request unanswerable. An untagged To gives an empty
    // to_tag.
    if (!wren_tm_nameaddr_tag(&to->onwire.value, &to_tag)) return WREN_SIP_TM_ERR_NOT_SIP;
    if (!dup_line(h, &u->from, &from->onwire.value)) return WREN_SIP_TM_ERR_NO_ROOM;
    if (!to_without_tag(h, &to->onwire.value, &u->to)) return WREN_SIP_TM_ERR_NO_ROOM;
    if (!wren_tm_dup(h, &u->request_uri, &req->sline.parsed.rl.onwire.ruri)) return WREN_SIP_TM_ERR_NO_ROOM;
    if (!wren_tm_nameaddr_addr(&u->from, &u->from_uri) || !wren_tm_nameaddr_addr(&u->to, &u->to_uri))
        return WREN_SIP_TM_ERR_NOT_SIP;
    if (!copy_all(h, req, WREN_HF_VIA, WREN_SIP_TM_MAX_VIAS, &u->vias, &u->nvias)) return WREN_SIP_TM_ERR_NO_ROOM;
    // Every response says where the request came from (RFC 3581, RFC 3261 section 18.2.1): the
    // top Via as it is answered, received and rport filled in.
    if (u->nvias && peer->host.l) {
        // This runs only when a Via exists and the peer host is known. The rewritten Via is copied
        // over vias[0], and the earlier copy stays unused in the heap.
        char vb[1024];
        const int vn = wren_sip_hdr_via_with_source(&u->vias[0], &peer->host, peer->port, vb, sizeof vb);
        if (vn < 0) return WREN_SIP_TM_ERR_NOT_SIP;
        const wren_str top = wren_str_make(vb, static_cast<std::size_t>(vn));
        if (!wren_tm_dup(h, &u->vias[0], &top)) return WREN_SIP_TM_ERR_NO_ROOM;
    }
    if (!copy_all(h, req, WREN_HF_RECORD_ROUTE, WREN_SIP_TM_MAX_RRS, &u->record_routes, &u->nrecord_routes))
        return WREN_SIP_TM_ERR_NO_ROOM;
    if (contact) {
        wren_str a{};
        // A Contact that does not parse, or has an empty address, leaves contact_uri empty instead
        // of failing the transaction.
        if (wren_tm_nameaddr_addr(&contact->onwire.value, &a) && a.l && !wren_tm_dup(h, &u->contact_uri, &a))
            return WREN_SIP_TM_ERR_NO_ROOM;
    }
    if (!wren_tm_dup(h, &t->cache.branch, tid->vbranch) || !wren_tm_dup(h, &t->cache.from_tag, tid->from_tag) ||
        !wren_tm_dup(h, &t->cache.call_id, tid->call_id))
        return WREN_SIP_TM_ERR_NO_ROOM;
    // A request inside a dialog names our tag already: every response must carry that one.
    if (to_tag.l && !wren_tm_dup(h, &t->cache.to_tag, &to_tag)) return WREN_SIP_TM_ERR_NO_ROOM;
    // A non-null tid->cseq is guaranteed by the method check in wren_sip_tm_new_uas_tr. A cached
    // to_tag also makes wren_sip_tm_new_uas_tr skip assigning a fresh local tag.
    t->cache.cseq = tid->cseq->val;
    return 0;
}

void call_cancel(wren_sip_tm* tm, std::size_t index, wren_msg* m) {
    wren_sip_tm_txi* t = &tm->transactions[index];
    // The callbacks are copied before the call, and in_callback is counted around it. The
    // decrement is skipped once the count has been cleared, so it never goes below zero.
    wren_sip_tm_uas_callbacks cb = t->uas_callbacks;
    if (!cb.cancel) return;
    t->in_callback++;
    cb.cancel(cb.arg, index, &t->pub, m);
    if (t->in_callback) t->in_callback--;
}

} // namespace

// Under the manager's per-source share, a new server transaction from host fits: there is room
// in its share, or one of its own transactions that may be evicted gives its place. False when
// the share is full of that source's live transactions.
static bool source_has_room(wren_sip_tm* tm, const wren_str* host) {
    // A share of 0 turns the limit off. Only transactions from the same host, compared without
    // regard to case, are counted and considered for eviction. For example, with a share of 2 and
    // two live transactions from the host, the evictable one with the earliest evict due time is
    // dropped to make room, and false comes back only when none of them is evictable.
    if (tm->max_per_source == 0) return true;
    std::size_t n = 0;
    std::size_t best = WREN_SIP_TM_NO_INDEX;
    std::uint64_t best_due = WREN_SIP_TM_NEVER;
    for (std::size_t i = 0; i < tm->max_transactions; i++) {
        const wren_sip_tm_txi* t = &tm->transactions[i];
        if (!is_uas(t) || !wren_str_ieq(&t->pub.common.peer.host, host)) continue;
        // Terminated slots do not count toward the share but may still be picked for eviction.
        if (t->pub.state != WREN_SIP_TM_STATE_TERMINATED) n++;
        if (!wren_sip_tm_evictable(t)) continue;
        const std::uint64_t due = wren_sip_tm_evict_due(t);
        if (best == WREN_SIP_TM_NO_INDEX || due < best_due) {
            best = i;
            best_due = due;
        }
    }
    if (n < tm->max_per_source) return true;
    if (best == WREN_SIP_TM_NO_INDEX) return false;
    wren_sip_tm_drop_transaction(tm, best);
    return true;
}

// A linear scan over every slot, returning the first running server transaction whose identity
// matches tid.
std::size_t wren_sip_tm_find_uas(wren_sip_tm* tm, const wren_sip_tid* tid) {
    for (std::size_t i = 0; i < tm->max_transactions; i++) {
        wren_sip_tm_txi* t = &tm->transactions[i];
        if (is_uas(t) && wren_sip_tm_slot_running(t) && wren_sip_tm_tid_matches_tx(tid, &t->pub)) return i;
    }
    return WREN_SIP_TM_NO_INDEX;
}

wren_str wren_sip_tm_uas_local_tag(const wren_sip_tm* tm, std::size_t index) {
    // Returns an empty string for a null manager, an index out of range, or a slot that is not a
    // live server transaction.
    if (!tm || index >= tm->max_transactions || !is_uas(&tm->transactions[index])) return wren_str{};
    return tm->transactions[index].cache.to_tag;
}

int wren_sip_tm_new_uas_tr(wren_sip_tm* tm, const wren_sip_tm_new_uas_tr_params* tpp, std::size_t* indexp) {
    // indexp is cleared first, so a caller that passed one sees WREN_SIP_TM_NO_INDEX on every
    // failure.
    if (indexp) *indexp = WREN_SIP_TM_NO_INDEX;
    if (!tm || !tpp || !tpp->request || !tpp->peer || !indexp || tpp->request->kind != WREN_SIP_MSG_REQ)
        return WREN_SIP_TM_ERR_INVALID;
    if (!wren_tm_policy_ok(tpp->timers)) return WREN_SIP_TM_ERR_INVALID;
    wren_msg* req = tpp->request;
    const wren_method_db_entr* me = req->sline.parsed.rl.method;
    std::uint8_t mt = me ? me->cantype : 0;
    // An ACK never gets a server transaction of its own: it is matched to its INVITE in
    // wren_sip_tm_uas_take_request.
    if (mt == 0 || mt >= WREN_METHOD_DB_SIZE || mt == WREN_METHOD_ACK) return WREN_SIP_TM_ERR_STATE;
    wren_sip_tid tid{};
    if (wren_sip_msg_get_tid(req, &tid) != 0) return WREN_SIP_TM_ERR_MISSING;
    // Every response repeats the Call-ID byte for byte: one that would break its line is no
    // identity we can answer under.
    if (std::memchr(tid.call_id->s.ro, '\r', tid.call_id->l) || std::memchr(tid.call_id->s.ro, '\n', tid.call_id->l))
        return WREN_SIP_TM_ERR_MISSING;
    // The CSeq method must be the request's own (RFC 3261 section 8.2.6.2 answers it 400 otherwise).
    if (tid_method(&tid) != mt) return WREN_SIP_TM_ERR_MISSING;
    // A duplicate identity returns WREN_SIP_TM_ERR_STATE. answer_cancel depends on this to
    // recognise a CANCEL it has already answered.
    if (wren_sip_tm_find_uas(tm, &tid) != WREN_SIP_TM_NO_INDEX) return WREN_SIP_TM_ERR_STATE;
    if (!source_has_room(tm, &tpp->peer->host)) return WREN_SIP_TM_ERR_NO_ROOM;
    std::size_t index;
    if (wren_sip_tm_alloc_slot(tm, &index) != 0) return WREN_SIP_TM_ERR_NO_ROOM;
    wren_sip_tm_txi* t = &tm->transactions[index];
    // After a slot is taken, every failure resets it before returning, and each one returns
    // WREN_SIP_TM_ERR_NO_ROOM.
    auto fail = [&]() {
        wren_sip_tm_slot_reset(tm, index);
        return WREN_SIP_TM_ERR_NO_ROOM;
    };
    if (tpp->callbacks) t->uas_callbacks = *tpp->callbacks;
    t->cache.method_type = mt;
    t->pub.role = WREN_SIP_TM_ROLE_UAS;
    if (cache_request(t, req, &tid, tpp->peer) != 0) return fail();
    // The given local address is used when its host is set; otherwise the manager's own address is
    // used.
    const wren_sip_tm_addr* la = tpp->local && tpp->local->host.l ? tpp->local : &tm->laddr;
    if (la->af != AF_INET && la->af != AF_INET6) return fail();
    if (wren_msg_heap_sprintf(&t->scratch, &t->cache.uas.local_contact_uri,
                              la->af == AF_INET6 ? "sip:[%.*s]:%u" : "sip:%.*s:%u", static_cast<int>(la->host.l),
                              la->host.s.ro, static_cast<unsigned>(la->port)) != 0)
        return fail();
    // A local tag is assigned here only when the request's To carried none.
    if (t->cache.to_tag.l == 0 && wren_sip_tm_assign_ids(tm, index, false, false, true) != 0) return fail();
    if (!wren_tm_copy_addr(&t->scratch, &t->pub.common.peer, tpp->peer) ||
        !wren_tm_copy_addr(&t->scratch, &t->pub.common.local, la))
        return fail();
    // Everything copied so far lies below this mark. wren_sip_tm_send_uas_response measures the
    // room left for response text from it.
    t->outbound.checkpoint = wren_msg_heap_checkpoint(&t->scratch);
    t->active = 1;
    tm->nactive++;
    t->pub.state = WREN_SIP_TM_STATE_TRYING;
    // Every transport other than UDP counts as reliable. A reliable transaction never retransmits
    // a response, and a completed non-INVITE ends as soon as its final response is sent.
    t->pub.common.flags = tm->transport != WREN_SIP_TM_TRANSPORT_UDP ? WREN_SIP_TM_F_RELIABLE : 0;
    t->outbound.pub.target = t->pub.common.peer;
    t->outbound.pub.raw = wren_str{};
    t->outbound.pub.next_send_at_ms = WREN_SIP_TM_NEVER;
    wren_sip_tm_mirror_outbound(t);
    wren_sip_tm_timer_policy_resolve(&t->pub.common.timers, tpp->timers);
    // The wait for the application's final response: started by the next run, ended by the
    // final response (which arms the transaction's own timers).
    t->pub.common.timer.type = WREN_SIP_TM_TIMER_WAIT;
    // Example: with T1 at 500 ms, a non-INVITE waits 64 * 500 = 32000 ms for a final response.
    t->pub.common.timer.value_ms =
        mt == WREN_METHOD_INVITE ? t->pub.common.timers.uas_invite_wait_ms : 64u * t->pub.common.timers.t1_ms;
    // The due time stays unset until wren_sip_tm_uas_run_slot first sees the slot and adds
    // value_ms to that run's time.
    t->pub.common.timer.due_at_ms = WREN_SIP_TM_NEVER;
    wren_sip_tm_recompute_id(t);
    // The request's own hash is set after wren_sip_tm_recompute_id, and it is the value kept in
    // the id.
    t->pub.common.id.hash = tid.hash;
    // A CANCEL is matched whether or not the application listens for it: it is answered either way.
    if (mt == WREN_METHOD_INVITE)
        t->cache.uas.cancel_hash = tid_hash_of(&t->cache.call_id, &t->cache.from_tag, &t->cache.branch, t->cache.cseq,
                                               WREN_METHOD_CANCEL);
    *indexp = index;
    // The CANCEL hash, computed just above from the cached Call-ID, From tag, branch and CSeq,
    // lets find_cancel_target compare one number before it compares strings.
    return 0;
}

namespace {
struct resp_arg {
    wren_sip_tm_txi* t;
    const wren_sip_tm_uas_response_params* rp;
    // err is set only when the builder returns -1.
    int err;
};

// Writes the whole response into buf. The writer records overflow in w.ok, so it is checked once
// at the end. The header order is: status line, every cached Via, From, To, Call-ID, CSeq, then
// Record-Route, Contact, Server and extra headers where they apply, then Content-Type and
// Content-Length, and the body. The result is the length written, or -1 with ra->err set.
long build_response_cb(void* arg, char* buf, std::size_t len) {
    auto* ra = static_cast<resp_arg*>(arg);
    wren_sip_tm_txi* t = ra->t;
    const wren_sip_tm_uas_cache* u = &t->cache.uas;
    const wren_sip_status* st = ra->rp->status;
    const std::uint32_t code = st->code;
    const bool invite = t->cache.method_type == WREN_METHOD_INVITE;
    wren_tm_wbuf w{buf, len, 0, true};
    wren_tm_putf(&w, "SIP/2.0 %03u ", code);
    wren_tm_put(&w, &st->reason_phrase);
    wren_tm_puts(&w, "\r\n");
    for (std::size_t i = 0; i < u->nvias; i++) {
        wren_tm_puts(&w, "Via: ");
        wren_tm_put(&w, &u->vias[i]);
        wren_tm_puts(&w, "\r\n");
    }
    wren_tm_puts(&w, "From: ");
    wren_tm_put(&w, &u->from);
    wren_tm_puts(&w, "\r\nTo: ");
    wren_tm_put(&w, &u->to);
    // A 100 never carries the local tag. Every later response repeats the same tag.
    if (code != 100 && t->cache.to_tag.l) {
        wren_tm_puts(&w, ";tag=");
        wren_tm_put(&w, &t->cache.to_tag);
    }
    wren_tm_puts(&w, "\r\nCall-ID: ");
    wren_tm_put(&w, &t->cache.call_id);
    wren_str mname = wren_tm_method_name(t->cache.method_type);
    wren_tm_putf(&w, "\r\nCSeq: %u ", t->cache.cseq);
    wren_tm_put(&w, &mname);
    wren_tm_puts(&w, "\r\n");
    // Record-Route values are copied onto an INVITE's 2xx responses and onto its provisional
    // responses above 100 that carry a tag. For example, a 180 with a tag gets them, a 100 never
    // does, and no non-INVITE response does.
    if (invite && ((code >= 200 && code < 300) || (code > 100 && code < 200 && t->cache.to_tag.l))) {
        for (std::size_t i = 0; i < u->nrecord_routes; i++) {
            wren_tm_puts(&w, "Record-Route: ");
            wren_tm_put(&w, &u->record_routes[i]);
            wren_tm_puts(&w, "\r\n");
        }
    }
    if (invite && code >= 200 && code < 300) {
        wren_tm_puts(&w, "Contact: <");
        wren_tm_put(&w, &u->local_contact_uri);
        wren_tm_puts(&w, ">\r\n");
    }
    const wren_str* srv = wren_platform_get_server();
    if (srv && srv->l) {
        wren_tm_puts(&w, "Server: ");
        wren_tm_put(&w, srv);
        wren_tm_puts(&w, "\r\n");
    }
    for (std::size_t i = 0; i < ra->rp->nextra_headers; i++) {
        const wren_sip_tm_extra_header* eh = &ra->rp->extra_headers[i];
        // Only text-valued extra headers are accepted. Any other kind, or one the writer refuses,
        // fails the whole response with WREN_SIP_TM_ERR_INVALID.
        if (eh->value_kind != WREN_SIP_TM_EH_TEXT || !wren_tm_put_extra_header(&w, eh)) {
            ra->err = WREN_SIP_TM_ERR_INVALID;
            return -1;
        }
    }
    // An empty body counts as none, so Content-Type is left out and Content-Length is 0.
    const wren_str* body = ra->rp->body && ra->rp->body->l ? ra->rp->body : nullptr;
    if (body && ra->rp->content_type && ra->rp->content_type->l) {
        wren_tm_puts(&w, "Content-Type: ");
        wren_tm_put(&w, ra->rp->content_type);
        wren_tm_puts(&w, "\r\n");
    }
    wren_tm_putf(&w, "Content-Length: %lu\r\n\r\n", static_cast<unsigned long>(body ? body->l : 0));
    if (body) wren_tm_put(&w, body);
    if (!w.ok) {
        ra->err = WREN_SIP_TM_ERR_NO_ROOM;
        return -1;
    }
    return static_cast<long>(w.off);
}

bool text_line_safe(const wren_str* s) {
    // A null string counts as safe. A CR, LF or NUL byte would break the header line it is written
    // into.
    for (std::size_t i = 0; s && i < s->l; i++)
        if (s->s.ro[i] == '\r' || s->s.ro[i] == '\n' || s->s.ro[i] == 0) return false;
    return true;
}
} // namespace

int wren_sip_tm_send_uas_response(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_uas_response_params* rpp) {
    if (!tm || !rpp || !rpp->status || index >= tm->max_transactions || (rpp->nextra_headers && !rpp->extra_headers))
        return WREN_SIP_TM_ERR_INVALID;
    wren_sip_tm_txi* t = &tm->transactions[index];
    if (!is_uas(t)) return WREN_SIP_TM_ERR_NO_MATCH;
    // Only one final response is allowed: after any code of 200 or above, further calls fail with
    // WREN_SIP_TM_ERR_STATE.
    if (!wren_sip_tm_slot_running(t) || t->pub.role_data.uas.last_status_code >= 200) return WREN_SIP_TM_ERR_STATE;
    const std::uint32_t code = rpp->status->code;
    if (code < 100 || code > 699 || !text_line_safe(&rpp->status->reason_phrase) || !text_line_safe(rpp->content_type))
        return WREN_SIP_TM_ERR_INVALID;
    // Written aside first, so that a response that does not fit leaves the last one in place.
    const std::size_t room = t->scratch.tsize - t->scratch_checkpoints[t->outbound.checkpoint];
    // The text is built on the stack with its length limited to the scratch room above the
    // checkpoint, so a text that builds will also fit when copied. If the build fails, the
    // previous response stays stored. For example, with 300 bytes of room, a 350-byte response
    // returns WREN_SIP_TM_ERR_NO_ROOM.
    char tmp[WREN_SIP_TM_SCRATCH_SIZE];
    resp_arg ra{t, rpp, 0};
    long n = build_response_cb(&ra, tmp, room < sizeof tmp ? room : sizeof tmp);
    if (n < 0) return ra.err ? ra.err : WREN_SIP_TM_ERR_NO_ROOM;
    // The stored text is released only after the new one has been built successfully.
    wren_sip_tm_release_text(t);
    wren_str text = wren_str_make(tmp, static_cast<std::size_t>(n));
    wren_str raw{};
    if (!wren_tm_dup(&t->scratch, &raw, &text)) return WREN_SIP_TM_ERR_NO_ROOM;
    t->outbound.pub.raw = raw;
    // A next-send time of 0 is always due, so the next run sends the response.
    t->outbound.pub.next_send_at_ms = 0;
    wren_sip_tm_mirror_outbound(t);
    t->pub.role_data.uas.last_status_code = static_cast<std::uint16_t>(code);
    const bool invite = t->cache.method_type == WREN_METHOD_INVITE;
    wren_sip_tm_timer* tmr = &t->pub.common.timer;
    const wren_sip_tm_timer_policy* tp = &t->pub.common.timers;
    // A provisional response leaves the WAIT timer running, so the final response is still owed.
    if (code < 200) {
        t->pub.state = WREN_SIP_TM_STATE_PROCEEDING;
        return 0;
    }
    // The timer is cleared with its due time unset. Timer L and timer H start at the first send in
    // wren_sip_tm_uas_run_slot. A non-INVITE is left with no timer, and timer J is set after its
    // final response is sent.
    t->pub.state = WREN_SIP_TM_STATE_COMPLETED;
    *tmr = wren_sip_tm_timer{};
    tmr->due_at_ms = WREN_SIP_TM_NEVER;
    if (invite && code < 300) {
        t->pub.state = WREN_SIP_TM_STATE_ACCEPTED;
        tmr->type = WREN_SIP_TM_TIMER_L;
        tmr->value_ms = tp->timer_l_ms;
        // A 2xx is acknowledged by an ACK in a new transaction, so it is matched by the dialog
        // identity, which includes the local To tag, not by the branch.
        t->cache.uas.ack_hash = wren_sip_dialog_tid_hash(&t->cache.call_id, &t->cache.from_tag, &t->cache.to_tag,
                                                         t->cache.cseq, WREN_METHOD_ACK);
    } else if (invite) {
        tmr->type = WREN_SIP_TM_TIMER_H;
        tmr->value_ms = 64u * tp->t1_ms;
        // The ACK for a non-2xx belongs to this transaction, so its hash uses the INVITE's branch.
        t->cache.uas.ack_hash =
            tid_hash_of(&t->cache.call_id, &t->cache.from_tag, &t->cache.branch, t->cache.cseq, WREN_METHOD_ACK);
        // The answer's own no_ack (and argument) take the place of those given at creation.
        if (rpp->callbacks && rpp->callbacks->no_ack) {
            t->uas_callbacks.no_ack = rpp->callbacks->no_ack;
            if (rpp->callbacks->arg) t->uas_callbacks.arg = rpp->callbacks->arg;
        }
    }
    return 0;
}

// ---- Run ----------------------------------------------------------------------------------------------

static void uas_timeout_owner(wren_sip_tm* tm, std::size_t index, wren_tm_run_ctx* rc) {
    // A positive return from the owner's timeout is added to the run's timeout count. Without an
    // owner nothing is counted here.
    wren_sip_tm_txi* t = &tm->transactions[index];
    wren_sip_tm_uas_owner_ref ow = t->uas_owner;
    if (!ow.ops || !ow.ops->timeout) return;
    t->in_callback++;
    int r = ow.ops->timeout(ow.arg);
    if (t->in_callback) t->in_callback--;
    if (r > 0) rc->out->ntimeouts += static_cast<std::size_t>(r);
}

// Runs one server transaction against the run's current time in three steps. First, an expired
// timer ends the transaction and is reported by kind. Otherwise, a response that is due is sent,
// and what follows depends on the state. Finally, the earliest pending send or timer is offered as
// the next run time.
void wren_sip_tm_uas_run_slot(wren_sip_tm* tm, std::size_t index, wren_tm_run_ctx* rc) {
    wren_sip_tm_txi* t = &tm->transactions[index];
    const std::uint64_t now = rc->in->now_ms;
    wren_sip_tm_run_out* out = rc->out;
    if (!wren_sip_tm_slot_running(t)) return;
    wren_sip_tm_timer* tmr = &t->pub.common.timer;
    const wren_sip_tm_timer_policy* tp = &t->pub.common.timers;
    // Example: a WAIT of 32000 ms first seen at now = 1000 becomes due at 33000.
    if (tmr->type == WREN_SIP_TM_TIMER_WAIT && tmr->due_at_ms == WREN_SIP_TM_NEVER) tmr->due_at_ms = now + tmr->value_ms;
    if (tmr->type != WREN_SIP_TM_TIMER_NONE && tmr->due_at_ms != WREN_SIP_TM_NEVER && now >= tmr->due_at_ms) {
        wren_sip_tm_timer_kind k = tmr->type;
        terminate(t);
        if (k == WREN_SIP_TM_TIMER_WAIT) {
            // No final response came from the application: the transaction goes, unanswered.
            out->ntimeouts++;
            wren_log_write(WREN_LOG_ERR, "wren_sip_tm", "transaction %zu: no final response in %u ms, ended", index,
                           static_cast<unsigned>(tmr->value_ms));
        } else if (k == WREN_SIP_TM_TIMER_H) {
            out->ntimeouts++;
            wren_sip_tm_uas_callbacks cb = t->uas_callbacks;
            if (cb.no_ack) {
                t->in_callback++;
                cb.no_ack(cb.arg, index, &t->pub);
                if (t->in_callback) t->in_callback--;
            }
        } else if (k == WREN_SIP_TM_TIMER_L) {
            uas_timeout_owner(tm, index, rc);
        }
        return;
    }
    std::uint64_t due = t->outbound.pub.next_send_at_ms;
    if (due != WREN_SIP_TM_NEVER && due <= now && t->outbound.pub.raw.l) {
        // For an accepted INVITE, timer L starts at the first send of the 2xx.
        if (t->pub.state == WREN_SIP_TM_STATE_ACCEPTED && tmr->due_at_ms == WREN_SIP_TM_NEVER)
            tmr->due_at_ms = now + tmr->value_ms;
        int s = rc->in->send_to(rc->in->send_to_arg, index, &t->pub, &t->outbound.pub);
        // Any nonzero result from send_to ends the transaction. It is counted as a timeout and
        // reported to the owner, if there is one.
        if (s) {
            // A transport error ends the transaction (RFC 3261 section 17.2.4); the owner of an
            // accepted INVITE hears of it as of a timeout.
            wren_sip_tm_record_error(out, s);
            wren_tm_log_send_failure(index, t, s);
            terminate(t);
            t->pub.common.flags |= WREN_SIP_TM_F_TRANSPORT_ERROR;
            out->ntimeouts++;
            uas_timeout_owner(tm, index, rc);
            return;
        }
        out->nsent++;
        wren_sip_tm_common* cm = &t->pub.common;
        wren_tm_count_send(cm, now);
        t->outbound.pub.next_send_at_ms = WREN_SIP_TM_NEVER;
        wren_sip_tm_mirror_outbound(t);
        const bool reliable = cm->flags & WREN_SIP_TM_F_RELIABLE;
        const std::uint32_t code = t->pub.role_data.uas.last_status_code;
        // The dialog owner is told of each 2xx send. It schedules later resends itself through
        // wren_sip_tm_uas_send_at.
        if (t->pub.state == WREN_SIP_TM_STATE_ACCEPTED) {
            wren_sip_tm_uas_owner_ref ow = t->uas_owner;
            if (ow.ops && ow.ops->sent) {
                t->in_callback++;
                ow.ops->sent(ow.arg, now);
                if (t->in_callback) t->in_callback--;
            }
        } else if (t->cache.method_type == WREN_METHOD_INVITE && code >= 300 &&
                   t->pub.state == WREN_SIP_TM_STATE_COMPLETED) {
            // Timer H starts at the first send of a non-2xx final to an INVITE. Over UDP the next
            // resend is then scheduled from T1, the number of sends so far and the T2 cap.
            if (tmr->due_at_ms == WREN_SIP_TM_NEVER) tmr->due_at_ms = now + tmr->value_ms;
            if (!reliable) {
                t->outbound.pub.next_send_at_ms = now + wren_tm_sat_interval(tp->t1_ms, cm->retransmit_count, tp->t2_ms);
                wren_sip_tm_mirror_outbound(t);
            }
        } else if (code >= 200 && t->pub.state == WREN_SIP_TM_STATE_COMPLETED) {
            // A non-INVITE's final over UDP arms timer J only once. Resends caused by
            // retransmitted requests find the type already set and leave the due time alone.
            if (reliable) {
                terminate(t);
            } else if (tmr->type == WREN_SIP_TM_TIMER_NONE) {
                tmr->type = WREN_SIP_TM_TIMER_J;
                tmr->value_ms = tp->timer_j_ms;
                tmr->due_at_ms = now + tp->timer_j_ms;
            }
        }
    }
    t = &tm->transactions[index];
    // The slot is checked again because it may have been ended above. A slot that is no longer
    // running offers no wake-up.
    if (!wren_sip_tm_slot_running(t)) return;
    wren_tm_offer(&out->next_run_at_ms, t->outbound.pub.next_send_at_ms);
    if (t->pub.common.timer.type != WREN_SIP_TM_TIMER_NONE) wren_tm_offer(&out->next_run_at_ms, t->pub.common.timer.due_at_ms);
}

// ---- Incoming requests ---------------------------------------------------------------------------------

static std::size_t find_ack_target(wren_sip_tm* tm, wren_msg* m, const wren_sip_tid* tid) {
    // A To whose tag cannot be read is treated as untagged. The dialog hash is computed only for a
    // tagged To, because only an accepted INVITE is matched by it.
    const wren_sip_hdr* to = wren_tm_first_hdr(m, WREN_HF_TO);
    wren_str to_tag{};
    if (to && !wren_tm_nameaddr_tag(&to->onwire.value, &to_tag)) to_tag = wren_str{};
    std::uint32_t dhash = to_tag.l ? wren_sip_dialog_tid_hash(tid->call_id, tid->from_tag, &to_tag, tid->cseq->val,
                                                              WREN_METHOD_ACK)
                                   : 0;
    for (std::size_t i = 0; i < tm->max_transactions; i++) {
        wren_sip_tm_txi* t = &tm->transactions[i];
        if (!is_uas(t) || !wren_sip_tm_slot_running(t) || t->cache.method_type != WREN_METHOD_INVITE ||
            t->cache.uas.ack_hash == 0)
            continue;
        // ack_hash is non-zero only after a final response, so an INVITE still waiting for one
        // never matches. The Call-ID, From tag and CSeq number must match whatever the state.
        if (!wren_str_eq(tid->call_id, &t->cache.call_id) || !wren_str_eq(tid->from_tag, &t->cache.from_tag) ||
            tid->cseq->val != t->cache.cseq)
            continue;
        wren_sip_tm_state st = t->pub.state;
        // After a non-2xx, the ACK must match the stored hash and the INVITE's branch. After a
        // 2xx, it must match the dialog hash and carry this transaction's local tag.
        if (st == WREN_SIP_TM_STATE_COMPLETED || st == WREN_SIP_TM_STATE_CONFIRMED) {
            if (tid->hash == t->cache.uas.ack_hash && wren_str_eq(tid->vbranch, &t->cache.branch)) return i;
        } else if (st == WREN_SIP_TM_STATE_ACCEPTED) {
            if (to_tag.l && dhash == t->cache.uas.ack_hash && wren_str_eq(&to_tag, &t->cache.to_tag)) return i;
        }
    }
    return WREN_SIP_TM_NO_INDEX;
}

// Only INVITEs carry a CANCEL hash, and only those still in TRYING or PROCEEDING match. A CANCEL
// that arrives after the final response falls through to the ordinary lookup.
static std::size_t find_cancel_target(wren_sip_tm* tm, const wren_sip_tid* tid) {
    for (std::size_t i = 0; i < tm->max_transactions; i++) {
        wren_sip_tm_txi* t = &tm->transactions[i];
        if (!is_uas(t) || !wren_sip_tm_slot_running(t) || t->cache.uas.cancel_hash == 0) continue;
        if (t->pub.state != WREN_SIP_TM_STATE_TRYING && t->pub.state != WREN_SIP_TM_STATE_PROCEEDING) continue;
        if (tid->hash == t->cache.uas.cancel_hash && wren_str_eq(tid->call_id, &t->cache.call_id) &&
            wren_str_eq(tid->from_tag, &t->cache.from_tag) && wren_str_eq(tid->vbranch, &t->cache.branch) &&
            tid->cseq->val == t->cache.cseq)
            return i;
    }
    return WREN_SIP_TM_NO_INDEX;
}

// Creates the CANCEL's own transaction (unless it exists) and answers it 200.
static int answer_cancel(wren_sip_tm* tm, wren_msg* cancelp, std::size_t invite_index) {
    // The INVITE's timer policy is copied to a local so a pointer to it can be passed. The
    // CANCEL's transaction uses the INVITE's peer and local addresses.
    wren_sip_tm_txi* inv = &tm->transactions[invite_index];
    wren_sip_tm_timer_policy timers = inv->pub.common.timers;
    wren_sip_tm_new_uas_tr_params p{};
    p.request = cancelp;
    p.timers = &timers;
    p.peer = &inv->pub.common.peer;
    p.local = &inv->pub.common.local;
    std::size_t ci;
    int rc = wren_sip_tm_new_uas_tr(tm, &p, &ci);
    // WREN_SIP_TM_ERR_STATE here means this CANCEL already has its transaction. That transaction
    // resends the 200 when the CANCEL is retransmitted.
    if (rc == WREN_SIP_TM_ERR_STATE) return 0;  // already answered
    if (rc) return rc;
    wren_sip_tm_uas_response_params rp{};
    rp.status = &wren_sip_res_ok;
    return wren_sip_tm_send_uas_response(tm, ci, &rp);
}

// The CANCEL is answered 200 before the INVITE is dealt with. The INVITE is then given rpp, or 487
// Request Terminated when rpp is null, but only if it has no final response yet; otherwise the
// call returns 0.
int wren_sip_tm_uas_tr_cancelled(wren_sip_tm* tm, wren_msg* cancelp, std::size_t index,
                                 const wren_sip_tm_uas_response_params* rpp) {
    if (!tm || !cancelp || index >= tm->max_transactions) return WREN_SIP_TM_ERR_INVALID;
    wren_sip_tm_txi* t = &tm->transactions[index];
    if (!is_uas(t)) return WREN_SIP_TM_ERR_NO_MATCH;
    if (t->cache.method_type != WREN_METHOD_INVITE) return WREN_SIP_TM_ERR_STATE;
    int rc = answer_cancel(tm, cancelp, index);
    if (rc) return rc;
    // The INVITE's slot is read again after answer_cancel, which created the CANCEL's own
    // transaction.
    t = &tm->transactions[index];
    if (t->pub.role_data.uas.last_status_code >= 200) return 0;
    wren_sip_tm_uas_response_params def{};
    def.status = &wren_sip_res_req_term;
    return wren_sip_tm_send_uas_response(tm, index, rpp ? rpp : &def);
}

// Returns false when the request matches no server transaction, leaving it to the caller.
// Otherwise it reports which transaction consumed the request and as what event.
bool wren_sip_tm_uas_take_request(const wren_sip_tm_handle_incoming_in* inp, wren_msg* m, const wren_sip_tid* tid,
                                  wren_sip_tm_handle_incoming_out* outp) {
    wren_sip_tm* tm = inp->tm;
    const std::uint64_t now = inp->now_ms;
    const std::uint8_t mt = tid_method(tid);
    auto took = [&](std::size_t i, wren_sip_tm_event ev) {
        outp->consumed = 1;
        outp->match_kind = WREN_SIP_TM_MATCH_TRANSACTION;
        outp->event = ev;
        outp->transaction_index = i;
        outp->error = 0;
        return true;
    };
    if (mt == WREN_METHOD_ACK) {
        std::size_t i = find_ack_target(tm, m, tid);
        if (i == WREN_SIP_TM_NO_INDEX) return false;
        wren_sip_tm_txi* t = &tm->transactions[i];
        if (t->pub.state == WREN_SIP_TM_STATE_COMPLETED) {
            t->outbound.pub.next_send_at_ms = WREN_SIP_TM_NEVER;
            wren_sip_tm_mirror_outbound(t);
            if (t->pub.common.flags & WREN_SIP_TM_F_RELIABLE) {
                terminate(t);
            } else {
                t->pub.state = WREN_SIP_TM_STATE_CONFIRMED;
                t->pub.common.timer.type = WREN_SIP_TM_TIMER_I;
                t->pub.common.timer.value_ms = t->pub.common.timers.t4_ms;
                t->pub.common.timer.due_at_ms = now + t->pub.common.timers.t4_ms;
            }
        } else if (t->pub.state == WREN_SIP_TM_STATE_ACCEPTED && !(t->pub.common.flags & WREN_SIP_TM_F_ACKED)) {
            // Only the first ACK for an accepted INVITE reaches the owner. The flag makes later
            // ones pass silently.
            t->pub.common.flags |= WREN_SIP_TM_F_ACKED;
            wren_sip_tm_uas_owner_ref ow = t->uas_owner;
            if (ow.ops && ow.ops->acked) {
                t->in_callback++;
                ow.ops->acked(ow.arg);
                if (t->in_callback) t->in_callback--;
            }
        }
        // A repeated ACK (confirmed, or accepted and acknowledged) is absorbed.
        return took(i, WREN_SIP_TM_EVENT_ACK);
    }
    if (mt == WREN_METHOD_CANCEL) {
        std::size_t i = find_cancel_target(tm, tid);
        if (i != WREN_SIP_TM_NO_INDEX) {
            // With an application cancel callback, the application decides the INVITE's fate and
            // the event is REQUEST. Without one, the stack ends the INVITE with 487 itself and the
            // event is CANCELLED.
            if (tm->transactions[i].uas_callbacks.cancel) {
                call_cancel(tm, i, m);
                // The CANCEL gets its 200 whatever the application did about the INVITE.
                wren_sip_tm_txi* t = &tm->transactions[i];
                // The slot is checked again after the callback, since the callback may have
                // changed it.
                int rc = (is_uas(t) && t->cache.method_type == WREN_METHOD_INVITE) ? answer_cancel(tm, m, i) : 0;
                took(i, WREN_SIP_TM_EVENT_REQUEST);
                outp->error = rc;
                return true;
            }
            int rc = wren_sip_tm_uas_tr_cancelled(tm, m, i, nullptr);
            took(i, WREN_SIP_TM_EVENT_CANCELLED);
            outp->error = rc;
            return true;
        }
    }
    // A request that is neither an ACK nor a matched CANCEL can only be a retransmission of a
    // transaction's request.
    std::size_t i = wren_sip_tm_find_uas(tm, tid);
    if (i == WREN_SIP_TM_NO_INDEX) return false;
    wren_sip_tm_txi* t = &tm->transactions[i];
    // The count stops at 255 instead of wrapping.
    if (t->pub.role_data.uas.request_retransmits < UINT8_MAX) t->pub.role_data.uas.request_retransmits++;
    // The last response is resent at once, but only if one has been sent. A CONFIRMED transaction
    // only absorbs, and an accepted INVITE's 2xx is resent by its owner.
    if (t->pub.state != WREN_SIP_TM_STATE_CONFIRMED && t->pub.state != WREN_SIP_TM_STATE_ACCEPTED &&
        t->pub.common.retransmit_count > 0 && t->outbound.pub.raw.l) {
        t->outbound.pub.next_send_at_ms = now;
        wren_sip_tm_mirror_outbound(t);
    }
    return took(i, WREN_SIP_TM_EVENT_REQUEST_RETRANSMIT);
}

// ---- Owner interface (dialogs) ---------------------------------------------------------------------------

static wren_sip_tm_txi* owned(const wren_sip_tm* tm, std::size_t index, void* arg, bool check_arg) {
    // With check_arg, the slot must have an owner registered with exactly this arg. Without it,
    // any live server transaction is returned.
    if (!tm || index >= tm->max_transactions) return nullptr;
    auto* t = const_cast<wren_sip_tm_txi*>(&tm->transactions[index]);
    if (!is_uas(t)) return nullptr;
    if (check_arg && (!t->uas_owner.ops || t->uas_owner.arg != arg)) return nullptr;
    return t;
}

int wren_sip_tm_uas_set_owner(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_uas_owner* ownerp, void* arg) {
    // Any earlier owner is replaced without a check.
    WREN_ASSERT(ownerp != nullptr && arg != nullptr);
    wren_sip_tm_txi* t = owned(tm, index, nullptr, false);
    if (!t) return WREN_SIP_TM_ERR_NO_MATCH;
    t->uas_owner.ops = ownerp;
    t->uas_owner.arg = arg;
    return 0;
}

int wren_sip_tm_uas_clear_owner(wren_sip_tm* tm, std::size_t index, void* arg) {
    wren_sip_tm_txi* t = owned(tm, index, arg, true);
    if (!t) return WREN_SIP_TM_ERR_NO_MATCH;
    t->uas_owner = wren_sip_tm_uas_owner_ref{};
    return 0;
}

// The owner sets when the stored response text goes out next. wren_sip_tm_uas_run_slot sends it at
// that time and then calls the owner's sent callback again.
int wren_sip_tm_uas_send_at(wren_sip_tm* tm, std::size_t index, void* arg, std::uint64_t at_ms) {
    wren_sip_tm_txi* t = owned(tm, index, arg, true);
    if (!t) return WREN_SIP_TM_ERR_NO_MATCH;
    t->outbound.pub.next_send_at_ms = at_ms;
    wren_sip_tm_mirror_outbound(t);
    return 0;
}

const wren_sip_tm_tx* wren_sip_tm_uas_owned_tx(const wren_sip_tm* tm, std::size_t index, void* arg) {
    wren_sip_tm_txi* t = owned(tm, index, arg, true);
    return t ? &t->pub : nullptr;
}

int wren_sip_tm_uas_get_callbacks(const wren_sip_tm* tm, std::size_t index, wren_sip_tm_uas_callbacks* cbp) {
    // The callbacks are copied out without any owner check.
    wren_sip_tm_txi* t = owned(tm, index, nullptr, false);
    if (!t || !cbp) return WREN_SIP_TM_ERR_NO_MATCH;
    *cbp = t->uas_callbacks;
    return 0;
}

// ---- What the layers above read of a server transaction, and the way out of one ---------------------

int wren_sip_tm_uas_request_info(const wren_sip_tm* tm, std::size_t index, wren_sip_tm_uas_request* outp) {
    // The strings are copied as wren_str values, so they point at the slot's cached bytes and are
    // not copies of them.
    if (!tm || !outp) return WREN_SIP_TM_ERR_INVALID;
    if (index >= tm->max_transactions || !is_uas(&tm->transactions[index])) return WREN_SIP_TM_ERR_NO_MATCH;
    const wren_sip_tm_txi* t = &tm->transactions[index];
    const wren_sip_tm_uas_cache* u = &t->cache.uas;
    *outp = wren_sip_tm_uas_request{};
    outp->method_type = t->cache.method_type;
    outp->cseq = t->cache.cseq;
    outp->call_id = t->cache.call_id;
    outp->branch = t->cache.branch;
    outp->from_tag = t->cache.from_tag;
    outp->local_tag = t->cache.to_tag;
    outp->request_uri = u->request_uri;
    outp->from_uri = u->from_uri;
    outp->to_uri = u->to_uri;
    outp->contact_uri = u->contact_uri;
    outp->local_contact_uri = u->local_contact_uri;
    outp->record_routes = u->record_routes;
    outp->nrecord_routes = u->nrecord_routes;
    return 0;
}

int wren_sip_tm_send_stateless(wren_sip_tm* tm, const wren_sip_tm_addr* to, wren_msg* req, const wren_sip_status* st) {
    // Nothing is sent unless a stateless sender is configured. Every failure other than the
    // allocation returns WREN_SIP_TM_ERR_STATE.
    if (!tm->stateless.send || !to || !req) return WREN_SIP_TM_ERR_STATE;
    char tagbuf[10];
    wren_str tag{};
    const wren_str* tagp = wren_sip_msg_stateless_to_tag(req, tagbuf, sizeof tagbuf, &tag) ? &tag : nullptr;
    const wren_sip_hdr* via = wren_tm_first_hdr(req, WREN_HF_VIA);
    if (!via) return WREN_SIP_TM_ERR_STATE;
    char vb[1024];
    // The response's top Via records to as the address the request came from.
    const int vn = wren_sip_hdr_via_with_source(&via->onwire.value, &to->host, to->port, vb, sizeof vb);
    if (vn < 0) return WREN_SIP_TM_ERR_STATE;
    const wren_str top = wren_str_make(vb, static_cast<std::size_t>(vn));
    const std::size_t bound = wren_sip_msg_response_bound(req, st, tagp, &top, nullptr, 0);
    char* text = static_cast<char*>(std::malloc(bound));
    if (!text) return WREN_SIP_TM_ERR_ALLOC;
    const long n = wren_sip_msg_write_response(req, st, tagp, &top, nullptr, 0, text, bound);
    int rc = WREN_SIP_TM_ERR_STATE;
    // rc becomes 0 only when the text was written and the sender returned 0.
    if (n > 0 && tm->stateless.send(tm->stateless.arg, to, text, static_cast<std::size_t>(n)) == 0) rc = 0;
    std::free(text);
    return rc;
}

int wren_sip_tm_uas_refuse(wren_sip_tm* tm, std::size_t index, wren_msg* msg, int rc) {
    if (!tm) return WREN_SIP_TM_ERR_INVALID;
    if (index >= tm->max_transactions || !is_uas(&tm->transactions[index])) return WREN_SIP_TM_ERR_NO_MATCH;
    // The address outlives the slot's scratch heap.
    const wren_sip_tm_txi* t = &tm->transactions[index];
    // The peer host is copied to the stack because wren_sip_tm_drop_transaction releases the
    // scratch heap it lives in. A host longer than the buffer gives hl = 0, and then nothing is
    // sent.
    char host[WREN_SIP_TM_ID_BUF];
    const std::size_t hl = t->pub.common.peer.host.l < sizeof host ? t->pub.common.peer.host.l : 0;
    if (hl) std::memcpy(host, t->pub.common.peer.host.s.ro, hl);
    wren_sip_tm_addr to = t->pub.common.peer;
    to.host = wren_str_make(host, hl);
    // The transaction is dropped in every case, even when no refusal can be sent afterwards.
    wren_sip_tm_drop_transaction(tm, index);
    if (!msg || msg->kind != WREN_SIP_MSG_REQ || hl == 0) return WREN_SIP_TM_ERR_STATE;
    // Example: a response that ran out of room (WREN_SIP_TM_ERR_NO_ROOM) is refused with 513
    // Message Too Large. Any other error is refused with 500 Server Internal Error.
    return wren_sip_tm_send_stateless(tm, &to, msg, rc == WREN_SIP_TM_ERR_NO_ROOM ? &wren_sip_res_too_large
                                                                                : &wren_sip_res_server_error);
}

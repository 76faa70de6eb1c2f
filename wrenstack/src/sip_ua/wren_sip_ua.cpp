/*
 * Runs one SIP call at a time as a five-state machine (idle, trying, dialing, connected,
 * disconnected) on top of a transaction manager and a dialog layer. The public entry points look
 * up the current state's row in ops_table and dispatch to it. Each handler checks the transaction,
 * drives the manager or dialog, changes state and only then reports through the emit callback. The
 * agent is one calloc'd block: the wren_sip_ua struct followed by WREN_SIP_UA_HEAP_SIZE bytes used
 * as a message heap for the copied dial request and credentials, wiped on each dial and on
 * reaching disconnected. Credentials for a challenged BYE are copied into the BYE transaction's
 * user area, so they outlive that wipe.
 */
#include "wren_sip_ua.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "wren_assert.h"
#include "wren_sip_auth_retry.h"
#include "wren_sip_digest.h"

namespace {

// Defaults: the 100 sent when an INVITE is accepted, the 200 used when an answer gives code 0, and
// the 487 used when an offered call is hung up with code 0.
const wren_sip_status st_trying = {100, WREN_STR_LIT("Trying")};
const wren_sip_status st_ok = {200, WREN_STR_LIT("OK")};
const wren_sip_status st_req_term = {487, WREN_STR_LIT("Request Terminated")};

// The Allow value sent with OPTIONS, 405, 488 and in-call 200 answers; it is also exported as
// wren_sip_ua_allow.
const wren_str allow_value = WREN_STR_LIT("INVITE, ACK, CANCEL, BYE, OPTIONS, UPDATE");

// Snapshots state and role at call time, so callers change state before emitting. body is empty
// when no message goes with the event. rp, when given, is the response the caller sends after the
// callback returns, so the application can fill it in (see connected_on_transaction).
void emit(wren_sip_ua* uap, wren_sip_ua_emit_type type, std::size_t index, wren_msg* msg,
          wren_sip_tm_uas_response_params* rp)
{
    if (uap->emit == nullptr)
        return;
    wren_sip_ua_emit e{};
    e.type = type;
    e.state = uap->state;
    e.role = uap->role;
    e.transaction_index = index;
    e.message = msg;
    e.body = msg != nullptr ? msg->body : wren_str{};
    e.response = rp;
    uap->emit(uap->emit_arg, &e);
}

// Table filler for what a state does not take: returns the state error and changes nothing.
int refuse(wren_sip_ua*, std::size_t, wren_msg*) { return WREN_SIP_TM_ERR_STATE; }
int refuse_event(wren_sip_ua*, const wren_sip_ua_event*, std::size_t*) { return WREN_SIP_TM_ERR_STATE; }

// A null or empty source gives an empty string without using the heap and counts as success; false
// only when wren_msg_heap_append returns non-zero.
bool dup(wren_msg_heap* h, wren_str* dst, const wren_str* src)
{
    if (src == nullptr || src->l == 0) {
        *dst = wren_str{};
        return true;
    }
    return wren_msg_heap_append(h, dst, src) == 0;
}

// Copies the address by value, then replaces its host with a heap copy so the result does not
// point into the caller's storage.
bool copy_addr(wren_msg_heap* h, wren_sip_tm_addr* dst, const wren_sip_tm_addr* src)
{
    *dst = *src;
    return dup(h, &dst->host, &src->host);
}

// Only forgets the pointer: the request's bytes, and the cred_* strings that point into them, stay
// in the heap until the next wipe_heap.
void drop_dialing(wren_sip_ua* uap) { uap->dialingp = nullptr; }

// The heap holds the dial request and the password it was dialled with: once the call is over
// (or a new one reuses the heap) nothing of it may stay behind.
void wipe_heap(wren_sip_ua* uap)
{
    // The heap lives right after the struct in the same allocation (see wren_sip_ua_ctor), so uap
    // + 1 is its first byte.
    wren_secure_wipe(reinterpret_cast<unsigned char*>(uap + 1), WREN_SIP_UA_HEAP_SIZE);
    wren_msg_heap_init(&uap->heap, reinterpret_cast<unsigned char*>(uap + 1), WREN_SIP_UA_HEAP_SIZE, nullptr, 0);
    uap->dialingp = nullptr;
    // These strings point into the heap, so they must not outlive it.
    uap->cred_user = uap->cred_pass = uap->cred_qop = wren_str{};
}

// The final state: reported by the caller; what the call needed of secrets goes.
void enter_disconnected(wren_sip_ua* uap)
{
    // The state is set before the wipe, and callers emit afterwards, so the callback already sees
    // disconnected.
    uap->state = WREN_SIP_UA_STATE_DISCONNECTED;
    wipe_heap(uap);
}

// ---- Storing the dial request ---------------------------------------------------------------------

int store_dialing_request(wren_sip_ua* uap, const wren_sip_ua_dial_params* dp)
{
    // Copies everything the INVITE needs into the heap as one wren_sip_ua_dialing_request, then
    // points the embedded request at those copies. The request then no longer depends on the
    // caller's storage and can be reused for authentication retries.
    if (dp == nullptr || dp->request == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    const wren_sip_tm_new_uac_tr_params* rq = dp->request;
    // Clears the previous call's data, including any credentials stored earlier with
    // wren_sip_ua_set_credentials.
    wipe_heap(uap);
    auto* d = static_cast<wren_sip_ua_dialing_request*>(wren_msg_heap_alloc(&uap->heap, sizeof(wren_sip_ua_dialing_request)));
    if (d == nullptr)
        return WREN_SIP_TM_ERR_NO_ROOM;
    // Value-initialisation zeroes every field, so all have_* flags and auth_retries start at 0.
    new (d) wren_sip_ua_dialing_request{};
    wren_msg_heap* h = &uap->heap;
    bool ok = true;

    d->request.request_id.cseq = rq->request_id.cseq;
    // The method is always INVITE, whatever the caller's params say.
    d->request.request_id.method_type = WREN_METHOD_INVITE;
    d->request.contact_expires = rq->contact_expires;
    d->request.invite_expires = rq->invite_expires;
    ok = ok && dup(h, &d->request_call_id, rq->request_id.call_id);
    if (rq->local != nullptr && rq->local->host.l) {
        ok = ok && copy_addr(h, &d->local, rq->local);
        d->have_local = 1;
    }
    if (rq->callbacks != nullptr) {
        d->callbacks = *rq->callbacks;
        d->have_callbacks = 1;
    }
    if (rq->timers != nullptr) {
        d->timers = *rq->timers;
        d->have_timers = 1;
    }

    // The callee: the dial's to_user, else the request's To user.
    const wren_str* callee = dp->to_user != nullptr && dp->to_user->l ? dp->to_user : rq->parties_by_username.to;
    const wren_str* ruri = rq->request_target.request_uri;
    const wren_sip_tm_addr* tgt = rq->request_target.target;
    // There are two ways to reach the callee. With an explicit URI or target host, the URI is
    // copied as given (possibly empty) and the target is the given one, else the default; with
    // neither target, INVALID. Otherwise the URI is built from callee and default target.
    if ((ruri != nullptr && ruri->l) || (tgt != nullptr && tgt->host.l)) {
        ok = ok && dup(h, &d->request_uri, ruri);
        if (tgt != nullptr && tgt->host.l) {
            ok = ok && copy_addr(h, &d->target, tgt);
        } else if (uap->have_default_target) {
            ok = ok && copy_addr(h, &d->target, &uap->default_target);
        } else {
            return WREN_SIP_TM_ERR_INVALID;
        }
    } else {
        if (!uap->have_default_target || callee == nullptr || callee->l == 0)
            return WREN_SIP_TM_ERR_INVALID;
        const wren_sip_tm_addr* dt = &uap->default_target;
        const bool v6 = dt->af == AF_INET6;
        int r;
        // Port 0 or 5060 is left out of the URI. Example: callee bob, host pbx, port 5080 gives
        // sip:bob@pbx:5080; port 5060 gives sip:bob@pbx. An IPv6 host is bracketed.
        if (dt->port == 0 || dt->port == 5060)
            r = wren_msg_heap_sprintf(h, &d->request_uri, v6 ? "sip:%.*s@[%.*s]" : "sip:%.*s@%.*s",
                                      static_cast<int>(callee->l), callee->s.ro, static_cast<int>(dt->host.l),
                                      dt->host.s.ro);
        else
            r = wren_msg_heap_sprintf(h, &d->request_uri, v6 ? "sip:%.*s@[%.*s]:%d" : "sip:%.*s@%.*s:%d",
                                      static_cast<int>(callee->l), callee->s.ro, static_cast<int>(dt->host.l),
                                      dt->host.s.ro, static_cast<int>(dt->port));
        ok = ok && r == 0 && copy_addr(h, &d->target, dt);
    }
    // The To party falls back to the callee when the request gives none.
    ok = ok && dup(h, &d->party_contact, rq->parties_by_username.contact) &&
         dup(h, &d->party_from, rq->parties_by_username.from) &&
         dup(h, &d->party_to, rq->parties_by_username.to != nullptr && rq->parties_by_username.to->l
                                  ? rq->parties_by_username.to
                                  : callee) &&
         dup(h, &d->content_type, rq->payload.content_type) && dup(h, &d->body, rq->payload.body);
    // Digest credentials are optional; without them a 401 or 407 ends the dial (see
    // dialing_auth_retry).
    if (dp->auth != nullptr)
        ok = ok && dup(h, &d->auth_username, dp->auth->username) && dup(h, &d->auth_password, dp->auth->password) &&
             dup(h, &d->auth_qop, dp->auth->qop);
    // On failure dialingp is still unset. The heap keeps whatever was appended until the next
    // wipe; idle_on_event clears dialingp anyway.
    if (!ok)
        return WREN_SIP_TM_ERR_NO_ROOM;

    // Point the request at the copies.
    d->request.request_id.call_id = &d->request_call_id;
    d->request.request_target.request_uri = &d->request_uri;
    d->request.request_target.target = &d->target;
    d->request.local = d->have_local ? &d->local : nullptr;
    d->request.parties_by_username.contact = &d->party_contact;
    d->request.parties_by_username.from = &d->party_from;
    d->request.parties_by_username.to = &d->party_to;
    d->request.payload.content_type = &d->content_type;
    d->request.payload.body = &d->body;
    d->request.callbacks = d->have_callbacks ? &d->callbacks : nullptr;
    d->request.timers = d->have_timers ? &d->timers : nullptr;
    // The cred fields alias the request's copies so that send_bye can answer a challenge to the
    // BYE later.
    uap->dialingp = d;
    uap->cred_user = d->auth_username;
    uap->cred_pass = d->auth_password;
    uap->cred_qop = d->auth_qop;
    return 0;
}

// ---- Idle ------------------------------------------------------------------------------------------

int idle_on_transaction(wren_sip_ua* uap, std::size_t tx_index, wren_msg* msg)
{
    // In idle only a new server INVITE is taken; anything else returns the manager's no-match or
    // state error and leaves the agent idle.
    const wren_sip_tm_tx* txp = nullptr;
    const int rc = wren_sip_ua_expect_transaction(uap, tx_index, WREN_SIP_TM_ROLE_UAS, WREN_METHOD_INVITE, &txp);
    if (rc)
        return rc;
    wren_sip_tm_uas_response_params rp{};
    rp.status = &st_trying;
    // The 100 goes out before any state changes; if sending fails the agent stays idle.
    const int src = wren_sip_tm_send_uas_response(uap->tm, tx_index, &rp);
    if (src)
        return src;
    uap->role = WREN_SIP_TM_ROLE_UAS;
    uap->tx_index = tx_index;
    uap->state = WREN_SIP_UA_STATE_TRYING;
    // The application answers later with an ANSWER or HANGUP event, handled by trying_on_event.
    emit(uap, WREN_SIP_UA_EMIT_INCOMING, tx_index, msg, nullptr);
    return 0;
}

// Accepts only DIAL. On every failure dialingp is cleared and the state stays idle, so another
// dial may be tried.
int idle_on_event(wren_sip_ua* uap, const wren_sip_ua_event* ep, std::size_t* indexp)
{
    if (ep->type != WREN_SIP_UA_EVENT_DIAL)
        return WREN_SIP_TM_ERR_STATE;
    int rc = store_dialing_request(uap, &ep->data.dial);
    if (rc) {
        drop_dialing(uap);
        return rc;
    }
    std::size_t index = WREN_SIP_TM_NO_INDEX;
    rc = wren_sip_tm_new_uac_tr(uap->tm, &uap->dialingp->request, &index);
    if (rc) {
        drop_dialing(uap);
        return rc;
    }
    // Keep the Call-ID the INVITE really carries (the manager may have made it), so that a
    // hang-up while dialling recognises this INVITE.
    const wren_sip_tm_tx* txp = wren_sip_tm_get_transaction(uap->tm, index);
    // Without a usable Call-ID a later hang-up could not tell whether this INVITE is still ours,
    // so the transaction is dropped rather than left untracked.
    if (txp == nullptr || !dup(&uap->heap, &uap->dialingp->used_call_id, &txp->common.id.call_id) ||
        uap->dialingp->used_call_id.l == 0) {
        wren_sip_tm_drop_transaction(uap->tm, index);
        drop_dialing(uap);
        return WREN_SIP_TM_ERR_NO_ROOM;
    }
    uap->role = WREN_SIP_TM_ROLE_UAC;
    uap->tx_index = index;
    uap->state = WREN_SIP_UA_STATE_DIALING;
    *indexp = index;
    return 0;
}

// ---- Trying (an incoming INVITE offered) ------------------------------------------------------------

void no_ack_handler(void* arg, std::size_t bye_index)
{
    // Dialog callback with the index the dialog layer passes as bye_index. It acts only while
    // connected, so a call already ended is never reported disconnected twice.
    auto* uap = static_cast<wren_sip_ua*>(arg);
    if (uap->state != WREN_SIP_UA_STATE_CONNECTED)
        return;
    uap->tx_index = bye_index;
    enter_disconnected(uap);
    emit(uap, WREN_SIP_UA_EMIT_DISCONNECTED, bye_index, nullptr, nullptr);
}

// ANSWER builds a server dialog from a 2xx (code 0 means 200, any other class is INVALID). HANGUP
// sends a final 3xx to 6xx (code 0 means 487). Example: hang-up with code 0 sends 487 Request
// Terminated and reports disconnected.
int trying_on_event(wren_sip_ua* uap, const wren_sip_ua_event* ep, std::size_t* indexp)
{
    if (ep->type != WREN_SIP_UA_EVENT_ANSWER && ep->type != WREN_SIP_UA_EVENT_HANGUP)
        return WREN_SIP_TM_ERR_STATE;
    WREN_ASSERT(ep->data.response.status != nullptr);
    // Works on a copy, so defaults are substituted without touching the caller's event.
    wren_sip_tm_uas_response_params rp = ep->data.response;
    const std::size_t inv = uap->tx_index;
    if (ep->type == WREN_SIP_UA_EVENT_ANSWER) {
        if (rp.status->code == 0)
            rp.status = &st_ok;
        if (rp.status->code / 100 != 2)
            return WREN_SIP_TM_ERR_INVALID;
        wren_sip_dialog* dp = wren_sip_dialog_uas_ctor(uap->tm, inv, &rp);
        // A failed dialog leaves the call offered, so the application can answer again or hang up.
        if (dp == nullptr)
            return WREN_SIP_TM_ERR_STATE;
        // The handler is registered before the state becomes connected, which no_ack_handler
        // checks for.
        wren_sip_dialog_set_no_ack_handler(dp, no_ack_handler, uap);
        uap->dialogp = dp;
        uap->state = WREN_SIP_UA_STATE_CONNECTED;
        *indexp = inv;
        emit(uap, WREN_SIP_UA_EMIT_CONNECTED, inv, nullptr, nullptr);
        return 0;
    }
    if (rp.status->code == 0)
        rp.status = &st_req_term;
    if (rp.status->code < 300 || rp.status->code > 699)
        return WREN_SIP_TM_ERR_INVALID;
    // A failed send leaves the call in trying; the state changes only after the response went out.
    const int rc = wren_sip_tm_send_uas_response(uap->tm, inv, &rp);
    if (rc)
        return rc;
    enter_disconnected(uap);
    *indexp = inv;
    emit(uap, WREN_SIP_UA_EMIT_DISCONNECTED, inv, nullptr, nullptr);
    return 0;
}

// ---- Dialing ------------------------------------------------------------------------------------------

// Answers a challenge to our INVITE: once, and once more when the server says our nonce was
// stale (the password was right). 0 when re-issued.
int dialing_auth_retry(wren_sip_ua* uap, std::size_t tx_index, wren_msg* msg)
{
    // The first 401 or 407 is always answered. The second is answered only when its challenge says
    // stale, and a third never is. Example: 401, retry (1), 401 stale, retry (2), any further 401
    // returns the state error.
    wren_sip_ua_dialing_request* d = uap->dialingp;
    const unsigned code = msg->sline.parsed.sl.status.code;
    if (d == nullptr || (code != 401 && code != 407) || d->auth_username.l == 0 || d->auth_password.l == 0)
        return WREN_SIP_TM_ERR_STATE;
    if (d->auth_retries >= 2)
        return WREN_SIP_TM_ERR_STATE;
    if (d->auth_retries == 1) {
        wren_sip_hdr_auth ch{};
        if (wren_sip_digest_pick_challenge(msg, code == 401 ? WREN_HF_WWW_AUTHENTICATE : WREN_HF_PROXY_AUTHENTICATE,
                                           &ch) != 0 ||
            !wren_sip_hdr_auth_is_stale(&ch))
            return WREN_SIP_TM_ERR_STATE;
    }
    wren_sip_auth_retry_params ap{};
    ap.username = &d->auth_username;
    ap.password = &d->auth_password;
    ap.qop = &d->auth_qop;
    ap.payload = &d->request.payload;
    // Both counters move only when the retry succeeds, so a failed retry can be attempted again on
    // a later challenge.
    const int rc = wren_sip_auth_retry(uap->tm, tx_index, msg, &ap, nullptr);
    if (rc)
        return rc;
    d->auth_retries++;
    d->auth_retry_started = 1;
    return 0;
}

// Reacts only to responses on the INVITE this agent is dialling; responses on other transactions
// return the state error.
int dialing_on_tx_response(wren_sip_ua* uap, std::size_t tx_index, wren_msg* msg)
{
    const wren_sip_tm_tx* txp = nullptr;
    int rc = wren_sip_ua_expect_transaction(uap, tx_index, WREN_SIP_TM_ROLE_UAC, WREN_METHOD_INVITE, &txp);
    if (rc)
        return rc;
    if (tx_index != uap->tx_index || msg->kind != WREN_SIP_MSG_RES)
        return WREN_SIP_TM_ERR_STATE;
    const unsigned code = msg->sline.parsed.sl.status.code;
    // A challenge that is answered keeps the dial going. One that is not falls through to the
    // failure branch below, which passes the 401 or 407 to the application.
    if ((code == 401 || code == 407) && dialing_auth_retry(uap, tx_index, msg) == 0)
        return 0;
    // Provisional responses change nothing.
    if (code < 200)
        return 0;
    // Any final failure ends the call and wipes the dial data.
    if (code >= 300) {
        enter_disconnected(uap);
        emit(uap, WREN_SIP_UA_EMIT_DISCONNECTED, tx_index, msg, nullptr);
        return 0;
    }
    // An existing dialog is kept; one is built from this 2xx only when none is set.
    if (uap->dialogp == nullptr) {
        uap->dialogp = wren_sip_dialog_uac_ctor(uap->tm, tx_index, msg);
        if (uap->dialogp == nullptr)
            return WREN_SIP_TM_ERR_MISSING;
    }
    // The pointer is dropped without a wipe, so the cred_* strings stay valid for answering a
    // challenge to a later BYE.
    drop_dialing(uap);
    uap->state = WREN_SIP_UA_STATE_CONNECTED;
    emit(uap, WREN_SIP_UA_EMIT_CONNECTED, tx_index, msg, nullptr);
    return 0;
}

// Only HANGUP is accepted while dialling.
int dialing_on_event(wren_sip_ua* uap, const wren_sip_ua_event* ep, std::size_t* indexp)
{
    if (ep->type != WREN_SIP_UA_EVENT_HANGUP)
        return WREN_SIP_TM_ERR_STATE;
    const std::size_t inv = uap->tx_index;
    const wren_sip_tm_tx* txp = wren_sip_tm_get_transaction(uap->tm, inv);
    // Still our INVITE (the Call-ID it went out with), running and not given up: cancel it. The
    // manager sends CANCEL once a provisional arrived, and ACKs and ends with BYE a 2xx that
    // comes anyway.
    if (txp != nullptr && uap->dialingp != nullptr && txp->role == WREN_SIP_TM_ROLE_UAC &&
        txp->common.id.method_type == WREN_METHOD_INVITE && !(txp->common.flags & WREN_SIP_TM_F_ABANDONED) &&
        txp->state != WREN_SIP_TM_STATE_TERMINATED && txp->state != WREN_SIP_TM_STATE_COMPLETED &&
        wren_str_eq(&txp->common.id.call_id, &uap->dialingp->used_call_id)) {
        // If the cancel fails the error is returned and the agent stays dialing.
        const int rc = wren_sip_tm_cancel(uap->tm, inv);
        if (rc)
            return rc;
    }
    // Otherwise, or after the cancel, the call ends locally.
    enter_disconnected(uap);
    *indexp = inv;
    emit(uap, WREN_SIP_UA_EMIT_DISCONNECTED, inv, nullptr, nullptr);
    return 0;
}

// ---- Connected ------------------------------------------------------------------------------------------

// ---- Requests inside the call ---------------------------------------------------------------------

int respond(wren_sip_ua* uap, std::size_t tx_index, const wren_sip_status* st, bool allow, const wren_str* ctype,
            const wren_str* body)
{
    // allow adds the single Allow header; content type and body are optional.
    wren_sip_tm_extra_header eh{WREN_HF_ALLOW, WREN_SIP_TM_EH_TEXT, &allow_value, nullptr};
    wren_sip_tm_uas_response_params rp{};
    rp.status = st;
    rp.extra_headers = allow ? &eh : nullptr;
    rp.nextra_headers = allow ? 1 : 0;
    rp.content_type = ctype;
    rp.body = body;
    return wren_sip_tm_send_uas_response(uap->tm, tx_index, &rp);
}

// A request of the call other than the peer's BYE (the server transaction at tx_index): every
// one is answered, none changes the call. OPTIONS 200 with what we do; a re-INVITE or UPDATE
// 200 with the session as it is when the application gave one, else 488; a CANCEL here found
// nothing to cancel (481); any other method of the table 405. A re-INVITE while the 2xx of the
// last one still waits for its ACK gets 491.
int answer_in_call(wren_sip_ua* uap, std::size_t tx_index, wren_msg* msg)
{
    // A request line without a method gives type 0, which expect_transaction then compares against
    // the transaction's method.
    const std::uint8_t mt = msg->sline.parsed.rl.method != nullptr ? msg->sline.parsed.rl.method->cantype : 0;
    const wren_sip_tm_tx* txp = nullptr;
    const int rc = wren_sip_ua_expect_transaction(uap, tx_index, WREN_SIP_TM_ROLE_UAS, mt, &txp);
    if (rc)
        return rc;
    switch (mt) {
    case WREN_METHOD_OPTIONS:
        return respond(uap, tx_index, &st_ok, true, nullptr, nullptr);
    case WREN_METHOD_INVITE:
    case WREN_METHOD_UPDATE:
        // Without a session body, or with the dialog gone or ended, the offer cannot be answered:
        // 488.
        if (uap->session_body.l == 0 || uap->dialogp == nullptr || uap->dialogp->ended)
            return respond(uap, tx_index, &wren_sip_res_not_acceptable_here, true, nullptr, nullptr);
        // An UPDATE is answered directly with the current session.
        if (mt == WREN_METHOD_UPDATE)
            return respond(uap, tx_index, &st_ok, true, &uap->session_type, &uap->session_body);
        {
            wren_sip_tm_extra_header eh{WREN_HF_ALLOW, WREN_SIP_TM_EH_TEXT, &allow_value, nullptr};
            wren_sip_tm_uas_response_params rp{};
            rp.status = &st_ok;
            rp.extra_headers = &eh;
            rp.nextra_headers = 1;
            rp.content_type = &uap->session_type;
            rp.body = &uap->session_body;
            // A re-INVITE goes through the dialog, so the dialog sees its 2xx; a state error there
            // means a previous 2xx still waits for its ACK.
            const int r = wren_sip_dialog_answer_reinvite(uap->dialogp, tx_index, &rp);
            if (r == WREN_SIP_TM_ERR_STATE)
                return respond(uap, tx_index, &wren_sip_res_request_pending, false, nullptr, nullptr);
            return r;
        }
    case WREN_METHOD_CANCEL:
        // 481 without Allow.
        return respond(uap, tx_index, &wren_sip_res_no_such_call, false, nullptr, nullptr);
    default:
        return respond(uap, tx_index, &wren_sip_res_method_not_allowed, true, nullptr, nullptr);
    }
}

int connected_on_transaction(wren_sip_ua* uap, std::size_t tx_index, wren_msg* msg)
{
    // Requests outside this call's dialog return the state error and are not answered here.
    if (uap->dialogp == nullptr || !wren_sip_dialog_matches_uas_transaction(uap->dialogp, msg))
        return WREN_SIP_TM_ERR_STATE;
    if (msg->sline.parsed.rl.method == nullptr || msg->sline.parsed.rl.method->cantype != WREN_METHOD_BYE)
        return answer_in_call(uap, tx_index, msg);
    // If the dialog refuses the BYE, nothing changes and the error is returned.
    const int rc = wren_sip_dialog_accept_uas_bye(uap->dialogp, tx_index, msg);
    if (rc)
        return rc;
    uap->tx_index = tx_index;
    // The state and heap are cleared before the emit, and rp is sent after it, so the application
    // sees disconnected and may change the response. The send's result is returned even though the
    // call is already over.
    enter_disconnected(uap);
    wren_sip_tm_uas_response_params rp{};
    rp.status = &st_ok;
    emit(uap, WREN_SIP_UA_EMIT_DISCONNECTED, tx_index, msg, &rp);
    return wren_sip_tm_send_uas_response(uap->tm, tx_index, &rp);
}

// After the call: the dialog is over, so a BYE crossing ours is answered 200 and anything else
// of it 481 (RFC 3261 section 15.1.2); nothing changes.
int disconnected_on_transaction(wren_sip_ua* uap, std::size_t tx_index, wren_msg* msg)
{
    // dialogp is not cleared on disconnect, so in-dialog requests still match here after the call.
    if (uap->dialogp == nullptr || !wren_sip_dialog_matches_uas_transaction(uap->dialogp, msg))
        return WREN_SIP_TM_ERR_STATE;
    const std::uint8_t mt = msg->sline.parsed.rl.method != nullptr ? msg->sline.parsed.rl.method->cantype : 0;
    const wren_sip_tm_tx* txp = nullptr;
    const int rc = wren_sip_ua_expect_transaction(uap, tx_index, WREN_SIP_TM_ROLE_UAS, mt, &txp);
    if (rc)
        return rc;
    return respond(uap, tx_index, mt == WREN_METHOD_BYE ? &st_ok : &wren_sip_res_no_such_call, false, nullptr, nullptr);
}

// ---- Our BYE and a challenge to it ---------------------------------------------------------------

// Kept in the BYE's own transaction (wiped with it): the credentials to answer one challenge.
struct bye_auth {
    // Marks the area as filled by send_bye; bye_response ignores areas without it.
    std::uint32_t magic;
    std::uint8_t retried;
    // user, password and qop lie back to back in text with these lengths. Example: "al", "pw1",
    // "auth" take text[0..1], [2..4] and [5..8].
    std::uint8_t ulen, plen, qlen;
    // The eight header bytes above (4 + 1 + 3) are subtracted so the whole struct fits the user
    // area.
    char text[WREN_SIP_TM_USER_AREA - 8];
};
static_assert(sizeof(bye_auth) <= WREN_SIP_TM_USER_AREA, "fits the transaction's user area");
constexpr std::uint32_t bye_auth_magic = 0x42594541u;

// Response callback of our BYE; arg is the manager. Provisionals are ignored, and the first 401 or
// 407 is answered once. Any other final response, a second challenge or a failed retry wipes the
// whole area, including magic, so later responses are ignored.
void bye_response(void* arg, std::size_t tx_index, const wren_sip_tm_tx*, wren_msg* msg)
{
    auto* tm = static_cast<wren_sip_tm*>(arg);
    auto* ba = static_cast<bye_auth*>(wren_sip_tm_user_area(tm, tx_index));
    const unsigned code = msg->sline.parsed.sl.status.code;
    if (ba == nullptr || ba->magic != bye_auth_magic || code < 200)
        return;
    if ((code == 401 || code == 407) && !ba->retried) {
        ba->retried = 1;
        const wren_str user = wren_str_make(ba->text, ba->ulen);
        const wren_str pass = wren_str_make(ba->text + ba->ulen, ba->plen);
        const wren_str qop = wren_str_make(ba->text + ba->ulen + ba->plen, ba->qlen);
        wren_sip_auth_retry_params ap{};
        ap.username = &user;
        ap.password = &pass;
        ap.qop = &qop;
        if (wren_sip_auth_retry(tm, tx_index, msg, &ap, nullptr) == 0)
            return;
    }
    // Answered (or not answerable): the credentials are not needed any more.
    wren_secure_wipe(ba, sizeof *ba);
}

// Our BYE, with what it needs to answer one challenge.
int send_bye(wren_sip_ua* uap, std::size_t* indexp)
{
    wren_sip_tm_uac_callbacks cb{};
    cb.arg = uap->tm;
    cb.response = bye_response;
    // Credentials are kept only if both user and password are set, all three fit in text together,
    // and each fits the 8-bit lengths. Example: 300 bytes of password gives no creds.
    const bool creds = uap->cred_user.l && uap->cred_pass.l &&
                       uap->cred_user.l + uap->cred_pass.l + uap->cred_qop.l <= sizeof(bye_auth::text) &&
                       uap->cred_user.l < 256 && uap->cred_pass.l < 256 && uap->cred_qop.l < 256;
    // Without credentials no response callback is set for the BYE.
    const int rc = wren_sip_dialog_end(uap->dialogp, creds ? &cb : nullptr, indexp);
    if (rc || !creds)
        return rc;
    auto* ba = static_cast<bye_auth*>(wren_sip_tm_user_area(uap->tm, *indexp));
    // Without a user area the BYE still goes out; only a challenge to it cannot be answered.
    if (ba == nullptr)
        return 0;
    ba->magic = bye_auth_magic;
    ba->ulen = static_cast<std::uint8_t>(uap->cred_user.l);
    ba->plen = static_cast<std::uint8_t>(uap->cred_pass.l);
    ba->qlen = static_cast<std::uint8_t>(uap->cred_qop.l);
    std::memcpy(ba->text, uap->cred_user.s.ro, ba->ulen);
    std::memcpy(ba->text + ba->ulen, uap->cred_pass.s.ro, ba->plen);
    // qop may be empty.
    if (ba->qlen)
        std::memcpy(ba->text + ba->ulen + ba->plen, uap->cred_qop.s.ro, ba->qlen);
    return 0;
}

// Only HANGUP while connected; a BYE that cannot be sent keeps the call connected.
int connected_on_event(wren_sip_ua* uap, const wren_sip_ua_event* ep, std::size_t* indexp)
{
    if (ep->type != WREN_SIP_UA_EVENT_HANGUP)
        return WREN_SIP_TM_ERR_STATE;
    if (uap->dialogp == nullptr)
        return WREN_SIP_TM_ERR_STATE;
    std::size_t bye = WREN_SIP_TM_NO_INDEX;
    const int rc = send_bye(uap, &bye);
    if (rc)
        return rc;
    // tx_index now names the BYE, which is reported and returned.
    uap->tx_index = bye;
    enter_disconnected(uap);
    *indexp = bye;
    emit(uap, WREN_SIP_UA_EMIT_DISCONNECTED, bye, nullptr, nullptr);
    return 0;
}

// Rows are indexed by the state value in the order idle, trying, dialing, connected, disconnected.
// Each row holds, as the signatures show, the transaction, event and transaction-response
// handlers.
const wren_sip_ua_state_ops ops_table[5] = {
    {idle_on_transaction, idle_on_event, refuse},
    {refuse, trying_on_event, refuse},
    {refuse, dialing_on_event, dialing_on_tx_response},
    {connected_on_transaction, connected_on_event, refuse},
    {disconnected_on_transaction, refuse_event, refuse},
};

} // namespace

const wren_sip_ua_state_ops* wren_sip_ua_state_ops_get(wren_sip_ua_state state)
{
    WREN_ASSERT(state <= WREN_SIP_UA_STATE_DISCONNECTED);
    // With assertions off, an out-of-range state falls back to the disconnected row.
    return &ops_table[state <= WREN_SIP_UA_STATE_DISCONNECTED ? state : WREN_SIP_UA_STATE_DISCONNECTED];
}

wren_sip_ua* wren_sip_ua_ctor(const wren_sip_ua_ctor_params* ipp)
{
    if (ipp == nullptr || ipp->tm == nullptr)
        return nullptr;
    // One zeroed block holds the struct and its heap; wren_sip_ua_dtor frees it with a single
    // free.
    void* mem = std::calloc(1, sizeof(wren_sip_ua) + WREN_SIP_UA_HEAP_SIZE);
    if (mem == nullptr)
        return nullptr;
    auto* uap = new (mem) wren_sip_ua{};
    // The ACK of the call's 2xx (and the BYE of a call hung up before it was answered) is the
    // dialog layer's: make sure the manager hands it every 2xx.
    wren_sip_dialog_attach(ipp->tm);
    uap->tm = ipp->tm;
    uap->emit = ipp->emit;
    uap->emit_arg = ipp->emit_arg;
    uap->state = WREN_SIP_UA_STATE_IDLE;
    // Until a call starts, the role is UAC and no transaction is held.
    uap->role = WREN_SIP_TM_ROLE_UAC;
    uap->tx_index = WREN_SIP_TM_NO_INDEX;
    if (ipp->default_target != nullptr) {
        uap->default_target = *ipp->default_target;
        uap->have_default_target = 1;
    }
    wren_msg_heap_init(&uap->heap, reinterpret_cast<unsigned char*>(uap + 1), WREN_SIP_UA_HEAP_SIZE, nullptr, 0);
    return uap;
}

void wren_sip_ua_dtor(wren_sip_ua* uap)
{
    if (uap == nullptr)
        return;
    // The dialog goes first; the heap is wiped before the block is freed.
    wren_sip_dialog_dtor(uap->dialogp);
    wipe_heap(uap);
    std::free(uap->session_buf);
    std::free(uap);
}

const wren_str wren_sip_ua_allow = allow_value;
const wren_str wren_sip_ua_allow_line = WREN_STR_LIT("Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, UPDATE");

int wren_sip_ua_set_session(wren_sip_ua* uap, const wren_str* content_type, const wren_str* body)
{
    if (uap == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    // Any previous session is always dropped first; an empty body just clears it and returns 0.
    std::free(uap->session_buf);
    uap->session_buf = nullptr;
    uap->session_type = uap->session_body = wren_str{};
    if (body == nullptr || body->l == 0)
        return 0;
    // A body without a content type is refused, with the old session already cleared.
    if (content_type == nullptr || content_type->l == 0)
        return WREN_SIP_TM_ERR_INVALID;
    // One buffer holds type then body; session_type and session_body point into it.
    auto* buf = static_cast<char*>(std::malloc(content_type->l + body->l));
    if (buf == nullptr)
        return WREN_SIP_TM_ERR_ALLOC;
    std::memcpy(buf, content_type->s.ro, content_type->l);
    std::memcpy(buf + content_type->l, body->s.ro, body->l);
    uap->session_buf = buf;
    uap->session_type = wren_str_make(buf, content_type->l);
    uap->session_body = wren_str_make(buf + content_type->l, body->l);
    return 0;
}

int wren_sip_ua_set_credentials(wren_sip_ua* uap, const wren_sip_ua_credentials* credp)
{
    if (uap == nullptr || credp == nullptr || credp->username == nullptr || credp->password == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    wren_str u{}, p{}, q{};
    // Stored in the heap. On NO_ROOM the previous credentials stay, though part of the new ones
    // may already have been appended. The next dial or disconnect wipes them.
    if (!dup(&uap->heap, &u, credp->username) || !dup(&uap->heap, &p, credp->password) ||
        !dup(&uap->heap, &q, credp->qop))
        return WREN_SIP_TM_ERR_NO_ROOM;
    uap->cred_user = u;
    uap->cred_pass = p;
    uap->cred_qop = q;
    return 0;
}

int wren_sip_ua_reset(wren_sip_ua** uapp, const wren_sip_ua_ctor_params* ctorp)
{
    if (uapp == nullptr || ctorp == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    // The old agent is destroyed first; if construction fails *uapp is left null.
    wren_sip_ua_dtor(*uapp);
    *uapp = wren_sip_ua_ctor(ctorp);
    return *uapp != nullptr ? 0 : WREN_SIP_TM_ERR_ALLOC;
}

wren_sip_ua_state wren_sip_ua_get_state(const wren_sip_ua* uap)
{
    // A null agent reads as disconnected.
    return uap != nullptr ? uap->state : WREN_SIP_UA_STATE_DISCONNECTED;
}

int wren_sip_ua_on_event(wren_sip_ua* uap, const wren_sip_ua_event* eventp, std::size_t* indexp)
{
    // indexp is optional and always set to NO_INDEX first, so any error leaves it there.
    std::size_t dummy;
    if (indexp == nullptr)
        indexp = &dummy;
    *indexp = WREN_SIP_TM_NO_INDEX;
    if (uap == nullptr || eventp == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    return wren_sip_ua_state_ops_get(uap->state)->on_event(uap, eventp, indexp);
}

int wren_sip_ua_on_transaction(wren_sip_ua* uap, std::size_t tx_index, wren_msg* msg)
{
    if (uap == nullptr || msg == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    return wren_sip_ua_state_ops_get(uap->state)->on_transaction(uap, tx_index, msg);
}

int wren_sip_ua_on_tx_response(wren_sip_ua* uap, std::size_t tx_index, wren_msg* msg)
{
    if (uap == nullptr || msg == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    return wren_sip_ua_state_ops_get(uap->state)->on_tx_response(uap, tx_index, msg);
}

int wren_sip_ua_on_cancelled(wren_sip_ua* uap, std::size_t invite_index, wren_msg* msg)
{
    if (uap == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    // Only an offered call whose INVITE was cancelled counts; no response is sent here.
    if (uap->state != WREN_SIP_UA_STATE_TRYING || uap->tx_index != invite_index)
        return WREN_SIP_TM_ERR_STATE;
    enter_disconnected(uap);
    emit(uap, WREN_SIP_UA_EMIT_DISCONNECTED, invite_index, msg, nullptr);
    return 0;
}

bool wren_sip_ua_matches_transaction(const wren_sip_ua* uap, wren_msg* msg)
{
    // False until a dialog exists.
    return uap != nullptr && uap->dialogp != nullptr && wren_sip_dialog_matches_uas_transaction(uap->dialogp, msg);
}

int wren_sip_ua_expect_transaction(const wren_sip_ua* uap, std::size_t tx_index, wren_sip_tm_role role,
                                   std::uint8_t mtype, const wren_sip_tm_tx** txpp)
{
    // NO_MATCH means no such transaction, and the state error means the role or method differs.
    if (uap == nullptr || txpp == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    const wren_sip_tm_tx* txp = wren_sip_tm_get_transaction(uap->tm, tx_index);
    if (txp == nullptr)
        return WREN_SIP_TM_ERR_NO_MATCH;
    if (txp->role != role || txp->common.id.method_type != mtype)
        return WREN_SIP_TM_ERR_STATE;
    *txpp = txp;
    return 0;
}

bool wren_sip_tm_addr_same(const wren_sip_tm_addr* ap, const wren_sip_tm_addr* bp)
{
    // All four fields must match; a null on either side is false.
    return ap != nullptr && bp != nullptr && ap->af == bp->af && ap->port == bp->port &&
           ap->transport == bp->transport && wren_str_eq(&ap->host, &bp->host);
}

bool wren_sip_ua_request_targets_user(wren_msg* msg, const wren_str* usernamep)
{
    // The request URI is parsed on demand; non-requests or unparsable URIs are false.
    if (msg == nullptr || usernamep == nullptr || msg->kind != WREN_SIP_MSG_REQ || wren_sip_req_parse_ruri(msg) != 0 ||
        msg->sline.parsed.rl.ruri == nullptr)
        return false;
    // The user part must match exactly as wren_str_eq compares.
    return wren_str_eq(&msg->sline.parsed.rl.ruri->user, usernamep);
}

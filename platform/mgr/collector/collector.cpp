// The UDP-Notif collector: its socket in the loop, one core session per publisher
// address, and the road from datagram to notification callback (see mgr_collector.h).
//
//   datagram --udpnotif_parse--> header --(segmented) UdpReassembler::add--> payload
//            --udpnotif_decode--> value tree --publisher_for, set-up cb--> not_fn
//
// SID-keyed CBOR is read with the publisher core session's SID dictionary (sid_dict_id,
// which the engine's set-up gives it); a new publisher's first such message waits for
// its set-up and is read then.
//
// A bad datagram, segment or payload is dropped with a debug reason; nothing a sender
// does can stop the collector, hold the loop, or grow its memory past the caps.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collector/udpnotif_msg.h"
#include "collector/udpnotif_payload.h"
#include "io/manager.h"
#include "mgr/mgr_collector.h"
#include "notif/notif.h"
#include "qorv/log.h"
#include "ses/session.h"

namespace mgr {

namespace {

constexpr size_t kMaxDatagram = 65536;  // the 16-bit message length cannot say more
constexpr int kBurst = 256;             // datagrams per pass, so sessions get their turn
constexpr size_t kMaxPublishers = 1024; // addresses that each get a session
constexpr int kRecvBuffer = 4 * 1024 * 1024;

// Returns a malloc'd copy, or null when memory runs out, which new_records checks for.
xmlChar *dup(const std::string &s) { return reinterpret_cast<xmlChar *>(strdup(s.c_str())); }

// Plain pointers with no destructor: copying the pair copies no records, so just one holder may
// pass them to free_records.
struct CoreRecords {
    ses_cb_t *scb = nullptr;
    mgr_scb_t *mscb = nullptr;
};

// An fd of 0 or more is the test for a running collector throughout. The self records are the
// session that mgr_collector_init hands to its caller, and their callbacks and control block also
// serve the publishers.
struct Collector {
    int fd = -1;
    void *server_cb = nullptr;
    CoreRecords self;
    std::map<std::string, CoreRecords> publishers;  // by address text
    UdpReassembler reassembly;
    std::vector<uint8_t> buf;
};

Collector &col() {
    static Collector c;
    return c;
}

// Clearing the pair afterwards leaves no pointer to freed records in the collector or the map.
void free_records(CoreRecords &r) {
    free_mscb(r.mscb);
    ses_free_scb(r.scb);
    r = CoreRecords{};
}

// A core session of the collector or a publisher: always ready, no transport.
bool new_records(const std::string &addr, void *session_cb, CoreRecords &out) {
    // The records are built in a local and copied to the output only when complete, so a failed
    // call leaves the output as it was.
    CoreRecords r;
    r.scb = ses_new_scb();
    // Zeroed memory makes the fields that are not set below start as null or 0.
    r.mscb = static_cast<mgr_scb_t *>(std::calloc(1, sizeof(mgr_scb_t)));
    if (r.scb == nullptr || r.mscb == nullptr) {
        free_records(r);
        return false;
    }
    Manager &m = manager();
    ses_id_t sid = m.next_sid++;
    // When the counter wraps round to 0 it moves on to 1, so a wrap does not hand out session id
    // 0.
    if (m.next_sid == 0) m.next_sid = 1;
    r.scb->sid = sid;
    r.scb->state = SES_STATE_READY;
    r.scb->mgrcb = r.mscb;
    r.scb->hostname = dup(addr);
    r.scb->peeraddr = dup(addr);
    r.mscb->sid = sid;
    r.mscb->scb = r.scb;
    cap_init_caplist(&r.mscb->caplist);
    cap_init_caplist(&r.mscb->yanglib_caplist);
    dlq_createSQue(&r.mscb->reqQ);
    dlq_createSQue(&r.mscb->modQ);
    dlq_createSQue(&r.mscb->base_featureQ);
    r.mscb->session_cb = session_cb;
    r.mscb->hostname = dup(addr);
    // The three copies are checked together once the lists and queues are initialised, so
    // free_records then meets a fully set up record.
    if (r.scb->hostname == nullptr || r.scb->peeraddr == nullptr || r.mscb->hostname == nullptr) {
        free_records(r);
        return false;
    }
    out = r;
    return true;
}

// The numeric form needs no name lookup, which could hold up the loop. The text is the key of the
// publisher map and leaves out the port, so all senders at one address share a session.
std::string address_text(const sockaddr_storage &ss, socklen_t len) {
    char host[NI_MAXHOST] = "";
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&ss), len, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
        return "unknown";
    }
    // An IPv4 sender on a dual-stack socket is the IPv4 address.
    if (std::strncmp(host, "::ffff:", 7) == 0 && std::strchr(host + 7, '.') != nullptr) {
        // The prefix is 7 characters long. The test for a dot keeps an address written wholly in
        // hex from being cut.
        return host + 7;
    }
    return host;
}

// The lookup comes before the cap, so known publishers go on being served when the map is full,
// while address 1025 gets null. Entries leave the map only in mgr_collector_cleanup, so the cap
// counts distinct addresses since the start.
CoreRecords *publisher_for(const std::string &addr) {
    Collector &c = col();
    auto it = c.publishers.find(addr);
    if (it != c.publishers.end()) return &it->second;
    if (c.publishers.size() >= kMaxPublishers) return nullptr;
    CoreRecords r;
    if (!new_records(addr, c.self.mscb->session_cb, r)) return nullptr;
    log_debug("\nUDP-Notif: new publisher %s (session %u)", addr.c_str(), r.scb->sid);
    // Map entries do not move when others are added, so the returned pointer holds until its entry
    // is erased.
    return &c.publishers.emplace(addr, r).first->second;
}

// Decoding comes before the session is made, so a payload that cannot be read takes no publisher
// slot, unless the missing dictionary is the reason. The set-up callback runs next, then the
// second decoding if needed, then the notification callback.
void deliver(const std::string &addr, const UdpNotifHeader &hdr, const std::string &payload) {
    Collector &c = col();
    std::string why;
    CborFault fault = CborFault::None;
    auto known = c.publishers.find(addr);
    // A plain find is used because the publisher must not be created yet. An unknown address
    // decodes with dictionary 0.
    const uint32_t dict = known != c.publishers.end() ? known->second.scb->sid_dict_id : 0;
    val_value_t *val = udpnotif_decode(hdr.media_type, payload, dict, why, &fault);
    // A new publisher's dictionary is made by its set-up (from its SID information): its
    // first SID-keyed message is read again after it.
    const bool again = val == nullptr && fault == CborFault::NoDictionary;
    if (val == nullptr && !again) {
        log_debug("\nUDP-Notif: message %u of publisher %u from %s dropped: %s", hdr.message_id,
                  hdr.publisher_id, addr.c_str(), why.c_str());
        return;
    }
    CoreRecords *pub = publisher_for(addr);
    if (pub == nullptr) {
        log_debug("\nUDP-Notif: message from %s dropped: no session for another publisher", addr.c_str());
        val_free_value(val);
        return;
    }
    ses_cb_t *scb = pub->scb;
    // Counts the payload after reassembly, without datagram headers. A message that fails its
    // second decoding has already been counted.
    scb->in_msgs++;
    scb->in_bytes += payload.size();
    // The engine may set its session control block after the publisher was made.
    pub->mscb->session_cb = c.self.mscb->session_cb;
    // The callback is the one installed on the collector's own session, and it runs for every
    // message that gets this far, not just a publisher's first.
    if (c.self.scb->setup_cb != nullptr) {
        status_t res = c.self.scb->setup_cb(scb, c.self.scb->setup_cookie);
        if (res != 0) {
            log_debug("\nUDP-Notif: set-up of publisher %s failed (%u), message kept", addr.c_str(), res);
        }
        // The set-up callback may have stopped the collector and freed the session.
        auto it = c.publishers.find(addr);
        // Until this test passes, pub and scb may point to freed memory. Comparing scb as well
        // catches a collector that was stopped and started again, where the same address may have
        // a new session.
        if (c.fd < 0 || it == c.publishers.end() || it->second.scb != scb) {
            val_free_value(val);
            return;
        }
    }
    if (again) {
        // For a new publisher the first try used dictionary 0. This one uses the id that the
        // set-up callback may have stored in the session since.
        val = udpnotif_decode(hdr.media_type, payload, scb->sid_dict_id, why, &fault);
        if (val == nullptr) {
            if (fault == CborFault::NoDictionary) {
                why = "CBOR with SID keys or values, and no SID information for this publisher";
            }
            log_debug("\nUDP-Notif: message %u of publisher %u from %s dropped: %s", hdr.message_id,
                      hdr.publisher_id, addr.c_str(), why.c_str());
            return;
        }
    }
    mgr_not_msg_t *msg = notification_from_xml(nullptr, val);
    if (msg == nullptr) return;
    Manager &m = manager();
    bool consumed = false;
    if (m.not_fn != nullptr) {
        m.output_written = true;
        m.not_fn(scb, msg, &consumed);
    }
    // A callback that sets consumed takes over the message. Otherwise, or with no callback
    // registered, it is freed here.
    if (!consumed) mgr_not_free_msg(msg);
}

// The parser sets off to where the payload begins: a 1400-byte datagram with off at 12 carries
// 1388 payload bytes.
void handle_datagram(const std::string &addr, const uint8_t *data, size_t len) {
    Collector &c = col();
    UdpNotifHeader hdr;
    size_t off = 0;
    std::string why;
    if (!udpnotif_parse(data, len, hdr, off, why)) {
        log_debug("\nUDP-Notif: datagram of %zu bytes from %s dropped: %s", len, addr.c_str(), why.c_str());
        return;
    }
    if (!hdr.segmented) {
        // The payload is copied out of the receive buffer because a callback inside deliver may
        // stop the collector, which frees that buffer.
        deliver(addr, hdr, std::string(reinterpret_cast<const char *>(data + off), len - off));
        return;
    }
    std::string whole;
    // A third outcome needs no action: the segment is stored and the message still lacks others.
    // On completion, the header of the segment that arrived last supplies the media type and ids.
    auto res = c.reassembly.add(addr, hdr, data + off, len - off, Session::Clock::now(), whole, why);
    if (res == UdpReassembler::Result::Dropped) {
        log_debug("\nUDP-Notif: segment %u of message %u of publisher %u from %s dropped: %s",
                  hdr.segment, hdr.message_id, hdr.publisher_id, addr.c_str(), why.c_str());
    } else if (res == UdpReassembler::Result::Complete) {
        deliver(addr, hdr, whole);
    }
}

// Takes the first resolved address that binds. The output descriptor is written only on success.
status_t bind_socket(const std::string &addr, uint16_t port, int &fd_out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *res = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(addr.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) {
        log_error("\nError: collector address '%s': %s", addr.c_str(), gai_strerror(rc));
        return kStUnknownHost;
    }
    std::string last = "no address";
    for (addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            last = std::strerror(errno);
            continue;
        }
        // Bursts of segments must not overflow the kernel's queue between passes.
        int size = kRecvBuffer;
        // This is a request: the kernel may grant less, and the socket is used either way.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            fd_out = fd;
            freeaddrinfo(res);
            return 0;
        }
        // Saved before close can change errno.
        last = std::strerror(errno);
        ::close(fd);
    }
    freeaddrinfo(res);
    log_error("\nError: collector cannot listen on %s UDP port %u: %s", addr.c_str(), port, last.c_str());
    return kStConnectFailed;
}

}  // namespace

// Besides the socket, this shortens the poll wait to the earliest reassembly deadline. With a
// timeout of 1000 ms and a deadline 250 ms away the wait becomes 250, and a deadline already past
// makes it 0.
void collector_add_fds(std::vector<pollfd> &fds, int &timeout_ms) {
    Collector &c = col();
    if (c.fd < 0) return;
    fds.push_back({c.fd, POLLIN, 0});
    auto deadline = c.reassembly.next_deadline();
    // The maximum time point means no partial message is waiting, so the caller's timeout stands.
    if (deadline == Session::Clock::time_point::max()) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Session::Clock::now()).count();
    if (left < timeout_ms) timeout_ms = left < 0 ? 0 : static_cast<int>(left);
}

bool collector_serve(const pollfd &pfd) {
    Collector &c = col();
    if (c.fd < 0 || pfd.fd != c.fd) return false;
    // The buffer is allocated on the first pass after a start, since cleanup releases it.
    if (c.buf.size() != kMaxDatagram) c.buf.resize(kMaxDatagram);
    bool work = false;
    const int fd = c.fd;
    // A callback that stops the collector sets c.fd to -1, which ends the burst before the closed
    // socket or released buffer is used again.
    for (int i = 0; i < kBurst && c.fd == fd; ++i) {
        sockaddr_storage ss{};
        socklen_t sl = sizeof(ss);
        ssize_t n = ::recvfrom(fd, c.buf.data(), c.buf.size(), 0, reinterpret_cast<sockaddr *>(&ss), &sl);
        // A result of 0 is an empty datagram, not an end of stream, so it goes on to the parser.
        if (n < 0) break;  // EAGAIN: nothing more queued; other errors: next pass
        work = true;
        handle_datagram(address_text(ss, sl), c.buf.data(), static_cast<size_t>(n));
    }
    return work;
}

// Discards partial messages past their deadline, the same deadlines that collector_add_fds wakes
// the loop for.
void collector_check_time(Session::Clock::time_point now) {
    Collector &c = col();
    if (c.fd < 0) return;
    size_t n = c.reassembly.expire(now);
    if (n > 0) log_debug("\nUDP-Notif: %zu incomplete message(s) timed out", n);
}

// Finds the manager record by comparing pointers only, without reading through scb. Null means the
// session is neither the collector's nor a publisher's, or the collector is stopped.
mgr_scb_t *collector_mscb_of(const ses_cb_t *scb) {
    Collector &c = col();
    if (scb == nullptr || c.fd < 0) return nullptr;
    if (scb == c.self.scb) return c.self.mscb;
    for (auto &entry : c.publishers) {
        if (entry.second.scb == scb) return entry.second.mscb;
    }
    return nullptr;
}

}  // namespace mgr

extern "C" {

// The outputs are reset before any other check, so a failed call leaves -1 and null in them.
// fd_out is optional and scb_out is required. The session returned stays owned by the collector
// and lasts until mgr_collector_cleanup.
status_t mgr_collector_init(void *server_cb, const xmlChar *address, uint16_t port, int *fd_out,
                            ses_cb_t **scb_out) {
    mgr::Collector &c = mgr::col();
    if (fd_out != nullptr) *fd_out = -1;
    if (scb_out == nullptr) return STATUS_MISSING_PARAMETER;
    *scb_out = nullptr;
    if (c.fd >= 0) return STATUS_RESOURCE_IN_USE;
    std::string addr = address != nullptr && address[0] != 0 ? reinterpret_cast<const char *>(address)
                                                              : MGR_COLLECTOR_DEF_ADDR;
    if (port == 0) port = MGR_COLLECTOR_DEF_PORT;
    int fd = -1;
    if (status_t res = mgr::bind_socket(addr, port, fd); res != 0) return res;
    if (!mgr::new_records(addr, nullptr, c.self)) {
        ::close(fd);
        return STATUS_INTERNAL_MEM;
    }
    // Set only after both the socket and the records exist, because the other functions use self
    // without a check once fd is 0 or more.
    c.fd = fd;
    c.server_cb = server_cb;
    // The deliver step passes this cookie back to the set-up callback.
    c.self.scb->setup_cookie = server_cb;
    c.self.scb->peerport = port;
    c.reassembly.clear();
    log_debug("\nUDP-Notif collector listening on %s port %u", addr.c_str(), port);
    if (fd_out != nullptr) *fd_out = fd;
    *scb_out = c.self.scb;
    return STATUS_OK;
}

// Frees every session, including the one mgr_collector_init returned, so no session pointer from
// this collector may be used afterwards. It may run inside the set-up callback, which deliver
// checks for.
void mgr_collector_cleanup(void) {
    mgr::Collector &c = mgr::col();
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    for (auto &entry : c.publishers) mgr::free_records(entry.second);
    c.publishers.clear();
    mgr::free_records(c.self);
    c.reassembly.clear();
    c.server_cb = nullptr;
    // Swapping with an empty vector gives the 64 KiB back, where clear would keep the capacity.
    std::vector<uint8_t>().swap(c.buf);
}

// Answers for publisher sessions only, so the collector's own session gives null. The text belongs
// to the session and goes with it.
const xmlChar *udpnotif_get_print_addr(const ses_cb_t *scb) {
    mgr::Collector &c = mgr::col();
    if (scb == nullptr || c.fd < 0) return nullptr;
    for (auto &entry : c.publishers) {
        if (entry.second.scb == scb) return entry.second.scb->peeraddr;
    }
    return nullptr;
}

// Only the collector's own session has a count. A publisher's session gives 0, as does a stopped
// collector.
uint32_t udpnotif_get_publisher_cnt(const ses_cb_t *scb) {
    mgr::Collector &c = mgr::col();
    if (scb == nullptr || c.fd < 0 || scb != c.self.scb) return 0;
    return static_cast<uint32_t>(c.publishers.size());
}

}  // extern "C"

// Benchmark: RESTCONF GETs of one list entry, one after the other over one connection,
// the manager library side by side with libcurl's multi interface, in the same run,
// against the same RESTCONF test server over plain HTTP on loopback.
//
//   bench_restconf [--benchmark_filter=...]
//
// Equal work on both sides: the same URL (the entry point from host-meta, then one list
// entry, its key percent-encoded), the same Accept header (application/yang-data+json),
// basic authentication sent with each request, one keep-alive connection, each request
// sent only after the previous reply has arrived whole. The manager library also reads
// each reply into a value tree (that is its job); curl only collects the bytes, so the
// ratio is an upper bound on what the library adds over the transfer itself.
//
// Each benchmark runs 1,000 GETs. Goal: curl time / ours close to 1 (ours at most a
// small factor slower). Compare the real times (what a user waits) and the CPU times
// (what the client itself spends; the server's share is the same for both).

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mgr/mgr.h"
#include "test_restconf_server.h"

namespace {

constexpr int kGets = 1000;
const char kEntryPath[] = "/data/rctest:lab-interfaces/interface=eth0";

ses_cb_t *g_scb = nullptr;
std::string g_url;   // the same resource for curl
int g_done = 0;
int g_session_cb = 0;  // the back pointer a session needs; nothing reads it here

bool on_reply(ses_cb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    if (rpy == nullptr || rpy->kind != MGR_RPY_DATA) std::abort();
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    ++g_done;
    return true;
}

void mgr_get() {
    mgr_rpc_req_t *req = mgr_rpc_new_request(g_scb);
    req->method = MGR_HTTP_METHOD_GET;
    req->msg_encoding = 2;
    req->protocol = QORV_PROTO_RESTCONF;
    req->uri = mgr_http_make_uri_body(QORV_PROTO_RESTCONF, 2, mgr_http_get_entry_point(g_scb, QORV_PROTO_RESTCONF),
                                      reinterpret_cast<const xmlChar *>(kEntryPath));
    req->timeout = 30;
    int before = g_done;
    if (mgr_rpc_send_request(g_scb, req, on_reply) != 0) std::abort();
    while (g_done == before) mgr_io_run_one(true, nullptr);
}

size_t collect(char *ptr, size_t size, size_t nmemb, void *userdata) {
    static_cast<std::string *>(userdata)->append(ptr, size * nmemb);
    return size * nmemb;
}

void BM_Get_mgr(benchmark::State &st) {
    for (auto _ : st) {
        for (int i = 0; i < kGets; ++i) mgr_get();
    }
    st.SetItemsProcessed(st.iterations() * kGets);
}

void BM_Get_curl_multi(benchmark::State &st) {
    CURLM *multi = curl_multi_init();
    CURL *easy = curl_easy_init();
    curl_slist *headers = curl_slist_append(nullptr, "Accept: application/yang-data+json");
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, g_url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy, CURLOPT_USERNAME, "admin");
    curl_easy_setopt(easy, CURLOPT_PASSWORD, "secret");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    for (auto _ : st) {
        for (int i = 0; i < kGets; ++i) {
            body.clear();
            curl_multi_add_handle(multi, easy);
            int running = 1;
            while (running > 0) {
                curl_multi_perform(multi, &running);
                if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            }
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            curl_multi_remove_handle(multi, easy);
            if (status != 200 || body.empty()) std::abort();
        }
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_multi_cleanup(multi);
    st.SetItemsProcessed(st.iterations() * kGets);
}

BENCHMARK(BM_Get_mgr)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Get_curl_multi)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    velorin_test::RestconfServer server;
    std::string err;
    if (!server.start({"--user", "admin", "--password", "secret", "--datastore",
                       std::string(VELORIN_SOURCE_DIR) + "/tests/servers/restconf/data/sample.json"},
                      &err)) {
        std::fprintf(stderr, "cannot start the RESTCONF test server: %s\n", err.c_str());
        return 1;
    }
    if (mgr_init() != 0) return 1;
    ses_id_t sid = 0;
    status_t res = mgr_ses_new_session(reinterpret_cast<const xmlChar *>("admin"),
                                       reinterpret_cast<const xmlChar *>("secret"), nullptr, nullptr, true,
                                       nullptr, nullptr, nullptr, reinterpret_cast<const xmlChar *>("127.0.0.1"),
                                       static_cast<uint16_t>(server.port()), SES_TRANSPORT_HTTP, 2, nullptr, &sid,
                                       nullptr, nullptr, 1u << QORV_PROTO_RESTCONF, &g_session_cb, false, false, -1,
                                       &g_scb);
    if (res != 0) return 1;
    // The entry point comes first (host-meta); then the session takes requests.
    while (g_scb->entry_point == nullptr && g_scb->state != SES_STATE_CLOSED) mgr_io_run_one(true, nullptr);
    if (g_scb->entry_point == nullptr) return 1;
    g_scb->state = SES_STATE_READY;
    g_url = "http://127.0.0.1:" + std::to_string(server.port()) +
            reinterpret_cast<const char *>(g_scb->entry_point) + kEntryPath;
    benchmark::RunSpecifiedBenchmarks();
    mgr_ses_free_session(sid);
    mgr_cleanup();
    server.stop();
    benchmark::Shutdown();
    return 0;
}

/*
 * Performs a blocking HTTPS GET through libcurl and delivers the body either into a string or to a
 * caller's sink. Both entry points prepare one Transfer and hand it to run(), which configures a
 * fresh handle and gives the Transfer to the body and progress callbacks. The callbacks run inside
 * curl_easy_perform on the calling thread, so the Transfer needs no lock. A callback that ends the
 * transfer leaves its reason in the refusal text, which is then reported in place of libcurl's
 * general error.
 */
#include "framework/core/updater/https_fetch.hpp"

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

namespace qor::fw::updater {
namespace {

constexpr long kMaxRedirects = 5;

void global_init() {
  // Global set-up must not run twice at once, so concurrent first fetches share this single call.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_https(const std::string& url) {
  return url.size() > 8 && url.compare(0, 8, "https://") == 0;
}

struct Transfer {
  const FetchLimits* limits = nullptr;
  CURL* curl = nullptr;
  long status = 0;
  std::optional<std::uint64_t> declared;
  std::uint64_t received = 0;
  bool started = false;
  // When bytes last arrived (or the transfer began).
  std::chrono::steady_clock::time_point last_arrival = std::chrono::steady_clock::now();
  std::string refusal;
  // For a text fetch: the body; for a sink fetch: the sink.
  std::string* text = nullptr;
  const BodySink* sink = nullptr;
  const std::function<bool()>* stop_requested = nullptr;
};

constexpr const char* kStopped = "the transfer was stopped: the program is ending";

// Runs on the first body bytes, when the headers are in and the status and length can be asked
// for. It refuses an oversized declared length before the sink hears of the transfer.
bool begin_body(Transfer& t) {
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
  // libcurl reports -1 when the server gave no length; `declared` then stays empty.
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) t.declared = static_cast<std::uint64_t>(length);
  t.started = true;
  if (t.declared && *t.declared > t.limits->max_bytes) {
    t.refusal = "the answer is larger than " + std::to_string(t.limits->max_bytes) + " bytes";
    return false;
  }
  if (t.sink && t.status == 200 && t.sink->started) t.sink->started(t.declared);
  return true;
}

std::size_t take_body(Transfer& t, char* data, std::size_t size, std::size_t count) {
  const std::size_t bytes = size * count;
  t.last_arrival = std::chrono::steady_clock::now();
  // Returning a count other than the one received makes libcurl abort, so each 0 returned here
  // ends the transfer.
  if (!t.started && !begin_body(t)) return 0;
  t.received += bytes;
  // Counted as well as declared, since an answer may come without a length: with a limit of 100,
  // chunks of 60 and 50 bytes are refused at 110, before the second is stored.
  if (t.received > t.limits->max_bytes) {
    t.refusal = "the answer is larger than " + std::to_string(t.limits->max_bytes) + " bytes";
    return 0;
  }
  if (t.declared && t.received > *t.declared) {
    t.refusal = "the answer is longer than its declared length";
    return 0;
  }
  if (t.text) {
    t.text->append(data, bytes);
    return bytes;
  }
  if (t.status != 200) return bytes;  // an error page is read and dropped
  if (t.sink->chunk && !t.sink->chunk(data, bytes)) {
    if (t.refusal.empty()) t.refusal = "the download could not be stored";
    return 0;
  }
  return bytes;
}

// libcurl's C callbacks: the sinks are C++ and may throw, and no exception may cross into C. A
// throwing sink ends the transfer with its text.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  try {
    return take_body(t, data, size, count);
  } catch (const std::exception& error) {
    t.refusal = std::string("the download could not be stored: ") + error.what();
  } catch (...) {
    t.refusal = "the download could not be stored";
  }
  return 0;
}

// Called by libcurl about once a second: ends the transfer when the program is ending, or when it
// received nothing for the stall limit (libcurl's own low-speed check averages the speed over
// several seconds and so ends a stall late).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  // The function itself may be empty, and calling an empty std::function throws, which would end
  // the program in this noexcept callback.
  if (t.stop_requested && *t.stop_requested && (*t.stop_requested)()) {
    t.refusal = kStopped;
    return 1;
  }
  // The time is measured from the latest chunk, so a slow but steady transfer goes on.
  if (std::chrono::steady_clock::now() - t.last_arrival < t.limits->stall_timeout) return 0;
  t.refusal = "the server did not answer in time";
  return 1;
}

std::string describe(CURLcode code, const Transfer& t) {
  // A callback's abort reaches this point only as a general libcurl code, so the recorded reason
  // goes first.
  if (!t.refusal.empty()) return t.refusal;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "the server redirected to an address that is not HTTPS";
    case CURLE_OPERATION_TIMEDOUT:
      return "the server did not answer in time";
    case CURLE_TOO_MANY_REDIRECTS:
      return "the server redirected too many times";
    case CURLE_PARTIAL_FILE:
      return "the answer ended before its declared length";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the server's certificate is not trusted";
    default:
      return curl_easy_strerror(code);
  }
}

Result<void> run(const std::string& url, const FetchLimits& limits, const FetchOptions& options,
                 Transfer& t) {
  if (!is_https(url)) return fail("refused a non-HTTPS address");
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("the HTTPS client could not start");
  t.limits = &limits;
  t.curl = curl.get();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // The check at the top sees only the first address; this one holds for every redirect that
  // libcurl follows.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  // Keeps libcurl from using signals for its timeouts, which could disturb other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Asks for the body without compression, so that the bytes counted and stored are those of the
  // file itself.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "identity");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(limits.total_timeout.count()));
  // libcurl calls the progress function only while this option is 0; without it neither the stall
  // limit nor the stop request would work.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  t.stop_requested = &options.stop_requested;
  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_FILESIZE_EXCEEDED) {
    return fail("the answer is larger than " + std::to_string(limits.max_bytes) + " bytes");
  }
  if (code != CURLE_OK) return fail(describe(code, t));
  // An answer with an empty body may never reach on_body, so the status is fetched here, and a
  // sink is still told of the start, with length 0.
  if (!t.started) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
    t.started = true;
    if (t.sink && t.status == 200 && t.sink->started) t.sink->started(std::uint64_t{0});
  }
  return {};
}

}  // namespace

// An answer of any status counts as success here, with its body kept; the caller must look at
// `status`.
Result<FetchedText> fetch_text(const std::string& url, const FetchLimits& limits,
                               const FetchOptions& options) {
  FetchedText out;
  Transfer t;
  t.text = &out.body;
  if (auto done = run(url, limits, options, t); !done) return fail(done.error());
  out.status = t.status;
  return out;
}

Result<void> fetch_to_sink(const std::string& url, const FetchLimits& limits,
                           const FetchOptions& options, const BodySink& sink) {
  Transfer t;
  t.sink = &sink;
  if (auto done = run(url, limits, options, t); !done) return done;
  // Chunks go to the sink only on status 200, so it has received nothing when this fails.
  if (t.status != 200) return fail("the server answered status " + std::to_string(t.status));
  return {};
}

}  // namespace qor::fw::updater

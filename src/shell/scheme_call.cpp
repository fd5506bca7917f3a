/*
 * Reads a page's transfer from a WebKit scheme request and sends its answer. read_transfer_head
 * turns the headers into a call and a declared length, and body holds the stream to that length.
 * TransferRequest keeps its own reference, so the answer may come after the scheme callback has
 * returned; finish sends it once, and the destructor answers if nobody did.
 */
#include "src/shell/scheme_call.h"

#include <webkit2/webkit2.h>

#include <charconv>

namespace lumorel::shell {

std::string transfer_body_too_large() {
  return "transfer body too large: at most " + std::to_string(kMaxTransferBodyBytes) + " bytes";
}

std::string too_many_transfers() {
  return "too many transfers in flight: at most " + std::to_string(kMaxTransfersInFlight) + " at a time";
}

std::optional<std::string> percent_decode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two digits must follow the sign: in "%4" i + 2 equals the size, 2, so the text is refused
    // rather than read past its end.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex(text[i + 1]);
    const int low = hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. A plus sign is not turned into a space.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::variant<TransferHead, std::string> read_transfer_head(std::string_view call_header,
                                                           std::string_view length_header) {
  if (call_header.empty()) return std::string("a transfer names no call");
  // The limit applies to the encoded text, before any decoding or parsing is spent on it.
  if (call_header.size() > kMaxCallHeaderBytes)
    return "transfer call too large: at most " + std::to_string(kMaxCallHeaderBytes) + " bytes";
  auto text = percent_decode(call_header);
  if (!text) return std::string("invalid command message");
  auto call = parse_call(*text);
  if (!call) return std::string("invalid command message");
  std::uint64_t length = 0;
  const auto* first = length_header.data();
  const auto* last = first + length_header.size();
  const auto [end, ec] = std::from_chars(first, last, length);
  // from_chars takes no sign or leading space here. Overflow shows in ec, and "12a" stops at the
  // "a", leaving end short of last.
  if (length_header.empty() || ec != std::errc() || end != last) return std::string("a transfer must state its length");
  if (length > kMaxTransferBodyBytes) return transfer_body_too_large();
  return TransferHead{std::move(*call), length};
}

TransferRequest::TransferRequest(WebKitURISchemeRequest* request)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

TransferRequest::~TransferRequest() {
  // A request must be finished: one dropped unanswered leaves the page's fetch waiting.
  if (!finished_) finish(CommandResult::failure(std::string(kDroppedCallError)));
  // The reference goes last because finish still uses request_.
  g_object_unref(request_);
}

bool TransferRequest::is_post() const {
  const char* method = webkit_uri_scheme_request_get_http_method(request_);
  return method && std::string_view(method) == "POST";
}

std::string TransferRequest::header(const char* name) const {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request_);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

// The buffer is allocated from `length` up front, so pass a length that read_transfer_head has
// already bounded.
std::optional<std::string> TransferRequest::body(std::uint64_t length) const {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request_);
  if (!stream) {
    if (length == 0) return std::string();
    return std::nullopt;
  }
  // One byte more than declared tells a longer body from an exact one.
  std::string bytes(static_cast<std::size_t>(length) + 1, '\0');
  gsize got = 0;
  const gboolean read = g_input_stream_read_all(stream, bytes.data(), bytes.size(), &got, nullptr, nullptr);
  g_object_unref(stream);
  // An early end of the stream also counts as a successful read, so the count must be compared.
  // With 10 declared, a body of 12 fills all 11 bytes and one of 8 gives 8; both are refused.
  if (!read || got != length) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

namespace {

// A status not listed is sent as "Bad Request", so a new one needs its own case.
const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    default: return "Bad Request";
  }
}

// The caller owns the returned headers until it hands them to a response.
SoupMessageHeaders* answer_headers(const char* content_type) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  return headers;
}

}  // namespace

void TransferRequest::finish(CommandResult result, int status) {
  // Later calls do nothing, so the first answer stands.
  if (finished_) return;
  finished_ = true;
  WebKitURISchemeResponse* reply = nullptr;
  GInputStream* stream = nullptr;
  // A failed result goes out as JSON even if it carries bytes.
  if (result.ok && result.bytes) {
    const auto size = result.bytes->size();
    stream = result.bytes->open_stream();
    reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(reply, 200, "OK");
    webkit_uri_scheme_response_set_content_type(reply, "application/octet-stream");
    SoupMessageHeaders* headers = answer_headers("application/octet-stream");
    soup_message_headers_replace(headers, kSizeHeader, std::to_string(size).c_str());
    // These come after the standard headers, so a result's header of the same name replaces ours.
    for (const auto& [name, value] : result.bytes->headers())
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  } else {
    // Invalid UTF-8 is replaced: the reply is always valid JSON text.
    auto* json = new std::string(result.to_reply().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // The text is not copied: the GBytes owns the string and frees it with its last reference,
    // since the stream may be read after finish returns.
    GBytes* bytes = g_bytes_new_with_free_func(json->data(), json->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, json);
    stream = g_memory_input_stream_new_from_bytes(bytes);
    reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // The stream holds its own reference to the bytes.
    g_bytes_unref(bytes);
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(status), reason_of(status));
    webkit_uri_scheme_response_set_content_type(reply, "application/json");
    webkit_uri_scheme_response_set_http_headers(reply, answer_headers("application/json"));
  }
  webkit_uri_scheme_request_finish_with_response(request_, reply);
  // The request keeps the reply and the reply keeps the stream, so only our own references are
  // dropped here.
  g_object_unref(reply);
  g_object_unref(stream);
}

}  // namespace lumorel::shell

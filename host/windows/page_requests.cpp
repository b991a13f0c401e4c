/*
 * Turns each WebView2 resource request under webview_origin into an HttpRequest, lets AppOrigin
 * route it, and puts the answer back as a WebView2 response. serve stores the environment,
 * subscribes on_request and adds a filter so requests under the origin raise the event. on_request
 * builds the request and checks the key header on POSTs to IPC paths. It then answers at once, or
 * defers the event while the command worker runs the IPC call. respond needs the environment that
 * serve stored.
 */
#include "host/windows/page_requests.h"

#include <windows.h>
// After windows.h: it needs its types.
#include <shlwapi.h>

#include <utility>
#include <variant>

#include "agents/platform/windows_text.h"
#include "host/serve.h"

namespace larkspan::host {
namespace {

// Drains a body stream in 16 KiB reads until Read fails or yields zero bytes. A null stream gives
// an empty body; a read that fails midway keeps what was already read.
std::string read_stream(IStream* stream) {
  std::string out;
  if (stream == nullptr) return out;
  char buffer[16384];
  for (;;) {
    ULONG count = 0;
    const HRESULT result = stream->Read(buffer, sizeof buffer, &count);
    if (FAILED(result) || count == 0) break;
    out.append(buffer, count);
  }
  return out;
}

// Copies the headers the runtime's iterator yields, in its order and with duplicates kept. If the
// headers or the iterator cannot be had, or get_HasCurrentHeader leaves has_current FALSE, the
// list is empty. A header whose GetCurrentHeader fails is skipped, and a failing MoveNext ends the
// walk.
HttpHeaders read_headers(wv::ICoreWebView2WebResourceRequest* request) {
  HttpHeaders out;
  ComPtr<wv::ICoreWebView2HttpRequestHeaders> headers;
  if (FAILED(request->lpVtbl->get_Headers(request, headers.out())) || !headers) return out;
  ComPtr<wv::ICoreWebView2HttpHeadersCollectionIterator> iterator;
  if (FAILED(headers->lpVtbl->GetIterator(headers.get(), iterator.out())) || !iterator) return out;
  BOOL has_current = FALSE;
  iterator->lpVtbl->get_HasCurrentHeader(iterator.get(), &has_current);
  while (has_current) {
    TaskString name;
    TaskString value;
    if (SUCCEEDED(iterator->lpVtbl->GetCurrentHeader(iterator.get(), name.out(), value.out()))) {
      out.push_back({name.utf8(), value.utf8()});
    }
    if (FAILED(iterator->lpVtbl->MoveNext(iterator.get(), &has_current))) break;
  }
  return out;
}

// Only the phrase handed to CreateWebResourceResponse: a status such as 500 gets the generic
// phrase, while the number itself is passed on unchanged.
const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 403:
      return L"Forbidden";
    case 404:
      return L"Not Found";
    default:
      return L"Error";
  }
}

// The answer to a POST on an IPC path whose key header is absent or does not match key_.
HttpResponse forbidden() {
  return HttpResponse{
      .status = 403, .headers = {{"Content-Type", "text/plain"}}, .body = "forbidden"};
}

}  // namespace

bool is_app_url(std::string_view uri) {
  if (!uri.starts_with(webview_origin)) return false;
  const std::string_view rest = uri.substr(webview_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The origin gets webview_origin as its own origin and random_key as the function it is given.
// key_ keeps the page key that POSTs to IPC paths must present.
PageRequests::PageRequests(const WindowConfig& config, CommandRunner run,
                           CommandWorker::ToWindowThread to_window_thread)
    : origin_(config.assets, config.ipc_client, config.page, std::string(webview_origin),
              random_key, config.start_state),
      key_(config.page.key),
      worker_(std::move(run), std::move(to_window_thread)) {}

void PageRequests::serve(wv::ICoreWebView2* webview,
                         ComPtr<wv::ICoreWebView2Environment> environment,
                         std::shared_ptr<bool> alive) {
  // Stored before subscribing, because respond returns without answering while environment_ is
  // null.
  environment_ = std::move(environment);
  // The handler captures this, so this object has to outlive the subscription for as long as alive
  // holds.
  subscribe(webview, webview->lpVtbl->add_WebResourceRequested,
            wv::iid_web_resource_requested_handler, std::move(alive),
            [this](wv::ICoreWebView2WebResourceRequestedEventArgs* args) { on_request(args); });
  // The runtime raises the event only for URIs a filter admits. on_request still checks each URI
  // with is_app_url.
  const std::wstring filter = platform::windows_from_utf8(std::string(webview_origin) + "/*");
  webview->lpVtbl->AddWebResourceRequestedFilter(webview, filter.c_str(),
                                                 wv::web_resource_context_all);
}

void PageRequests::on_request(wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<wv::ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->lpVtbl->get_Request(args, request.out())) || !request) return;
  TaskString raw_uri;
  TaskString raw_method;
  request->lpVtbl->get_Uri(request.get(), raw_uri.out());
  request->lpVtbl->get_Method(request.get(), raw_method.out());
  const std::string uri = raw_uri.utf8();
  if (!is_app_url(uri)) return;  // not ours: the runtime carries on

  HttpRequest http;
  http.method = raw_method.utf8();
  // A request with no method is treated as GET.
  if (http.method.empty()) http.method = "GET";
  // The target is whatever follows the origin and always starts with '/': an empty rest becomes
  // "/", and "?a=1" becomes "/?a=1".
  http.target = uri.substr(webview_origin.size());
  if (http.target.empty() || http.target.front() != '/') http.target.insert(0, "/");
  http.headers = read_headers(request.get());
  // Bodies are read only for POST; any other method reaches the router with an empty body.
  if (http.method == "POST") {
    ComPtr<IStream> content;
    // A failed get_Content leaves the body empty rather than refusing the request.
    if (SUCCEEDED(request->lpVtbl->get_Content(request.get(), content.out()))) {
      http.body = read_stream(content.get());
    }
    // Another page's frame inside this view cannot read the page, so it has no key.
    if (target_path(http.target).starts_with(ipc_path_prefix)) {
      // keys_equal fails on a length mismatch and otherwise looks at every byte before answering.
      const std::string* key = find_header(http.headers, key_header);
      if (key == nullptr || !keys_equal(*key, key_)) {
        respond(args, forbidden());
        return;
      }
    }
  }

  // route either answers at once with an HttpResponse or returns the IpcCall that std::get below
  // takes out for the worker.
  auto routed = origin_.route(http);
  if (auto* response = std::get_if<HttpResponse>(&routed)) {
    respond(args, *response);
    return;
  }
  // The deferral keeps the runtime waiting for a response after this handler returns. If none can
  // be had, the request is left without an answer.
  ComPtr<wv::ICoreWebView2Deferral> deferral;
  if (FAILED(args->lpVtbl->GetDeferral(args, deferral.out())) || !deferral) return;
  // pending keeps args for the callback, which runs after this handler has returned.
  auto pending = ComPtr<wv::ICoreWebView2WebResourceRequestedEventArgs>::share(args);
  worker_.post(std::move(std::get<IpcCall>(routed)),
               [this, pending, deferral](const CommandOutcome& outcome) {
                 // The response is put before Complete, since completing the deferral is what lets
                 // the runtime use it.
                 respond(pending.get(), origin_.ipc_response(outcome));
                 deferral->lpVtbl->Complete(deferral.get());
               });
}

void PageRequests::respond(wv::ICoreWebView2WebResourceRequestedEventArgs* args,
                           const HttpResponse& response) {
  // Without an environment no response object can be made, so the request is left unanswered here.
  if (!environment_) return;
  const ComPtr<IStream> body = ComPtr<IStream>::adopt(
      ::SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                          static_cast<UINT>(response.body.size())));
  // Headers become "Name: value" lines joined by CRLF with none after the last, e.g.
  // "Content-Type: text/plain" alone gives exactly that text.
  std::string headers;
  for (const auto& header : response.headers) {
    if (!headers.empty()) headers += "\r\n";
    headers += header.name + ": " + header.value;
  }
  ComPtr<wv::ICoreWebView2WebResourceResponse> answer;
  const HRESULT made = environment_->lpVtbl->CreateWebResourceResponse(
      environment_.get(), body.get(), response.status, reason_phrase(response.status),
      platform::windows_from_utf8(headers).c_str(), answer.out());
  // If the response cannot be made, the event is left without one instead of failing.
  if (SUCCEEDED(made) && answer) args->lpVtbl->put_Response(args, answer.get());
}

}  // namespace larkspan::host

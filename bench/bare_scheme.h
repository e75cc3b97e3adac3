// The baselines' custom scheme: a bare WebKit answer from the page table,
// without any of the shell around it.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "context/page_table.h"

namespace bench_support {

inline void finish_with_page(WebKitURISchemeRequest* request, const context::PageTable& pages,
                             std::string_view origin) {
    auto page = context::resolve_page_request(pages, webkit_uri_scheme_request_get_uri(request), origin);
    auto* body = new std::string(std::move(page.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                     std::string(page.mime).c_str());
    g_bytes_unref(bytes);
    g_object_unref(stream);
}

} // namespace bench_support

// libcurl, opened on its first use rather than by the program loader.
//
// The library brings two TLS stacks, LDAP, SASL and SSH along; loaded at
// exec they cost every start about 30 ms before the first window, although
// nothing calls the network before the calendar, the updater or an AI run
// does. The modules include <curl/curl.h> and call the functions below as
// they would call the library's own; each forwards to the library's
// function, which is looked up once, on the first call, under a lock.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace {

constexpr const char* LIBRARY = "libcurl.so.4";

struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_strerror) multi_strerror = nullptr;
    // Why the library is not there; empty once every function was found.
    std::string failure;
};

template <class F> void find(void* library, const char* name, F& into, std::string& failure) {
    into = reinterpret_cast<F>(dlsym(library, name));
    if (!into && failure.empty()) failure = std::string("无法加载网络库 ") + LIBRARY + "：缺少 " + name;
}

Curl open_library() {
    Curl c;
    // Bound lazily, as the loader binds it at exec: resolving every symbol of
    // the library and its dependencies now would cost its first caller more.
    void* library = dlopen(LIBRARY, RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        c.failure = std::string("无法加载网络库 ") + LIBRARY + "：" + (why ? why : "未知原因");
        return c;
    }
    std::string& f = c.failure;
    find(library, "curl_global_init", c.global_init, f);
    find(library, "curl_easy_init", c.easy_init, f);
    find(library, "curl_easy_setopt", c.easy_setopt, f);
    find(library, "curl_easy_getinfo", c.easy_getinfo, f);
    find(library, "curl_easy_perform", c.easy_perform, f);
    find(library, "curl_easy_cleanup", c.easy_cleanup, f);
    find(library, "curl_easy_strerror", c.easy_strerror, f);
    find(library, "curl_free", c.free, f);
    find(library, "curl_slist_append", c.slist_append, f);
    find(library, "curl_slist_free_all", c.slist_free_all, f);
    find(library, "curl_url", c.url, f);
    find(library, "curl_url_cleanup", c.url_cleanup, f);
    find(library, "curl_url_get", c.url_get, f);
    find(library, "curl_url_set", c.url_set, f);
    find(library, "curl_multi_init", c.multi_init, f);
    find(library, "curl_multi_add_handle", c.multi_add_handle, f);
    find(library, "curl_multi_remove_handle", c.multi_remove_handle, f);
    find(library, "curl_multi_perform", c.multi_perform, f);
    find(library, "curl_multi_poll", c.multi_poll, f);
    find(library, "curl_multi_info_read", c.multi_info_read, f);
    find(library, "curl_multi_cleanup", c.multi_cleanup, f);
    find(library, "curl_multi_strerror", c.multi_strerror, f);
    // The library stays open for the rest of the process.
    return c;
}

// The library, or why there is none: then no handle can be made, and every
// call answers the library's own "failed to start" code.
const Curl& curl() {
    static const Curl opened = open_library();
    return opened;
}

bool loaded() { return curl().failure.empty(); }

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return loaded() ? curl().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return loaded() ? curl().easy_init() : nullptr; }

// The value is read as the type its option's number range names, as the
// library itself reads it.
CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
    if (!loaded()) return CURLE_FAILED_INIT;
    va_list value;
    va_start(value, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) result = curl().easy_setopt(handle, option, va_arg(value, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        result = curl().easy_setopt(handle, option, va_arg(value, curl_off_t));
    else result = curl().easy_setopt(handle, option, va_arg(value, void*)); // data, callbacks, blobs
    va_end(value);
    return result;
}

// Every piece of information is written through one pointer.
CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
    if (!loaded()) return CURLE_FAILED_INIT;
    va_list out;
    va_start(out, info);
    CURLcode result = curl().easy_getinfo(handle, info, va_arg(out, void*));
    va_end(out);
    return result;
}

CURLcode curl_easy_perform(CURL* handle) { return loaded() ? curl().easy_perform(handle) : CURLE_FAILED_INIT; }

void curl_easy_cleanup(CURL* handle) {
    if (loaded()) curl().easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
    return loaded() ? curl().easy_strerror(code) : curl().failure.c_str();
}

void curl_free(void* p) {
    if (loaded()) curl().free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return loaded() ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (loaded()) curl().slist_free_all(list);
}

CURLU* curl_url() { return loaded() ? curl().url() : nullptr; }

void curl_url_cleanup(CURLU* url) {
    if (loaded()) curl().url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
    return loaded() ? curl().url_get(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
    return loaded() ? curl().url_set(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLM* curl_multi_init() { return loaded() ? curl().multi_init() : nullptr; }

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    return loaded() ? curl().multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    return loaded() ? curl().multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    return loaded() ? curl().multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int extra_count, int timeout_ms, int* ready) {
    return loaded() ? curl().multi_poll(multi, extra, extra_count, timeout_ms, ready) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    return loaded() ? curl().multi_info_read(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    return loaded() ? curl().multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

const char* curl_multi_strerror(CURLMcode code) {
    return loaded() ? curl().multi_strerror(code) : curl().failure.c_str();
}

} // extern "C"

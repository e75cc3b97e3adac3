/*
 * Checks a web address and passes it to the desktop's default handler; a refused address and a
 * failed launch both come back as error text for the caller.
 */
#include "shell/gtk/windows/opener.h"

#include <gio/gio.h>

#include <memory>

#include "support/user_environment.h"

namespace shell::gtk {

namespace {

// Takes absolute addresses only, as g_uri_parse() fails on relative ones. A user part before the
// host is refused too, since it can be mistaken for the host.
bool is_https_with_host(const std::string& url) {
    GError* error = nullptr;
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error),
                                                      &g_uri_unref);
    if (!uri) {
        g_error_free(error);
        return false;
    }
    const char* host = g_uri_get_host(uri.get());
    return g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "https") == 0 && host && *host &&
           !g_uri_get_userinfo(uri.get());
}

} // namespace

Result open_https_outside(const std::string& url) {
    if (!is_https_with_host(url)) return std::unexpected(std::string("只能打开 https 网页链接"));
    if (auto opened = support::launch_default_for_uri(url.c_str(), "网页链接"); !opened)
        return std::unexpected("无法打开链接：" + opened.error());
    return {};
}

} // namespace shell::gtk

// The two steps that find and fetch a newer version for the settings page:
// the check of the release feed and the download of the package it names.
// Both answer nothing or the sentence the page shows; everything else
// reaches the page through the update status.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace app_update {

inline constexpr std::string_view CHECK_FAILED = "暂时无法检查更新，请检查网络后重试。";
inline constexpr std::string_view ADDRESS_REFUSED = "更新包地址不属于Nimbrett待办 HTTPS 发布站，已停止下载。";
inline constexpr std::string_view VERSION_INVALID = "新版版本号无效";
inline constexpr std::string_view NOT_NEWER = "已阻止安装相同或更早的版本。";
inline constexpr std::string_view CHECK_FIRST = "请先检查更新";
inline constexpr std::string_view DOWNLOAD_CANCELLED = "下载已取消，可以重新下载。";
inline constexpr std::string_view DOWNLOAD_FAILED = "下载或签名校验失败，当前版本未改变，请重试。";

// Both block for the length of their transfer: run them on the blocking pool.
[[nodiscard]] std::expected<void, std::string> app_update_check(shell::App& app, std::string_view caller);
[[nodiscard]] std::expected<void, std::string> app_update_download(shell::App& app, std::string_view caller);

} // namespace app_update

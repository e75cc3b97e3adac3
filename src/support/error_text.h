// What a failure of the system or a library tells the user. Our own code
// throws texts in the system's language; the standard library and the other
// libraries throw English (bad_alloc, map::at, basic_string…), which is never
// shown: the caller's own sentence stands in for it. A system error number
// is told in our words too, never as strerror's English.
#pragma once

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "support/utf8.h"

namespace support {

// Whether `text` holds a CJK character (U+2E80–U+9FFF or a full-width
// form, U+FF00–U+FFEF), which our texts do and no library's does.
[[nodiscard]] inline bool is_own_text(std::string_view text) {
    while (!text.empty()) {
        auto scalar = utf8::decode(text);
        if (!scalar) {
            text.remove_prefix(1);
            continue;
        }
        char32_t c = scalar->value;
        if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF)) return true;
        text.remove_prefix(scalar->length);
    }
    return false;
}

// The text of `error` when it is ours, else `otherwise`. A system or
// filesystem error is the library's even when a path in it is Chinese.
[[nodiscard]] inline std::string own_text_or(const std::exception& error, std::string otherwise) {
    if (dynamic_cast<const std::system_error*>(&error)) return otherwise;
    std::string_view text = error.what();
    return is_own_text(text) ? std::string(text) : std::move(otherwise);
}

// The system error `code` (an errno value) in the user's words.
[[nodiscard]] inline std::string system_error_text(int code) {
    switch (code) {
    case EACCES:
    case EPERM: return "没有访问权限";
    case ENOENT: return "文件或文件夹不存在";
    case ENOSPC: return "磁盘空间不足";
    case EDQUOT: return "超出磁盘配额";
    case EROFS: return "所在位置只读";
    case EEXIST: return "同名文件已存在";
    case ENOTDIR: return "路径中有一项不是文件夹";
    case EISDIR: return "这是一个文件夹";
    case ENOTEMPTY: return "文件夹不是空的";
    case EBUSY:
    case ETXTBSY: return "文件正被占用";
    case EXDEV: return "不能跨磁盘移动";
    case ENAMETOOLONG: return "名称过长";
    case ELOOP: return "符号链接层数过多";
    case EMFILE:
    case ENFILE: return "打开的文件过多";
    case ENOMEM: return "内存不足";
    case EAGAIN: return "系统资源暂时不足";
    case EINTR: return "操作被中断";
    case EIO: return "磁盘读写出错";
    case EFBIG: return "文件过大";
    case EINVAL: return "参数无效";
    default: return "系统错误（代码 " + std::to_string(code) + "）";
    }
}

// The same for an error_code; one of another category than the system's
// is told by its number alone.
[[nodiscard]] inline std::string system_error_text(const std::error_code& code) {
    if (code.category() == std::generic_category() || code.category() == std::system_category())
        return system_error_text(code.value());
    return "系统错误（代码 " + std::to_string(code.value()) + "）";
}

} // namespace support

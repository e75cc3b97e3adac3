// A short reason for a failed file operation of the install, in the words
// the update texts show ("更新未完成：无法换上新版本（磁盘空间不足）").
#pragma once

#include <cerrno>
#include <string>

namespace app_update {

inline std::string disk_reason(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT: return "磁盘空间不足";
    case EIO: return "磁盘读写出错";
    case EACCES:
    case EPERM: return "没有写入权限";
    case EROFS: return "磁盘为只读";
    case EEXIST: return "目标已存在";
    case ENOMEM: return "内存不足";
    default: return "系统错误 " + std::to_string(error);
    }
}

} // namespace app_update

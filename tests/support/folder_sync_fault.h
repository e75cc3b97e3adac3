// Fault injection for the flush of a folder after a file replacement: while a
// FolderSyncFault lives, fsync of any folder fails with EIO; files still flush.
// Link the object library qv_folder_sync_fault into the test executable: its
// fsync stands in for the C library's there.
#pragma once

namespace test_support {

class FolderSyncFault {
public:
    FolderSyncFault();
    ~FolderSyncFault();
    FolderSyncFault(const FolderSyncFault&) = delete;
    FolderSyncFault& operator=(const FolderSyncFault&) = delete;
};

} // namespace test_support

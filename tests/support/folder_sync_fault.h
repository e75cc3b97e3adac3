// Fault injection for file replacements: while a FolderSyncFault lives, fsync
// of any folder fails with EIO; files still flush. After
// fail_next_replacement_write(), the next flush of a replacement's hidden
// temporary file fails with EIO, as a full disk would make it.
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

void fail_next_replacement_write();

} // namespace test_support

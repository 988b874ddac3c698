// Disk and folder commands (codes 1 to 7), one single-packet transaction each.
#pragma once

#include <cstdint>

#include "protocol/transaction.h"

namespace hx {

// Runs disk and folder operations on the caller's port; null pointers and over-long paths give
// 2807.
int32_t GetDiskSize(CCommandPort& port, const int32_t* disk, int32_t* total, int32_t* used, int32_t* free);
// *size is the capacity on entry; if too small, it becomes the bytes needed.
int32_t DirDisk(CCommandPort& port, const char* path, int32_t* count, void* buffer, int32_t* size);
int32_t FormatDisk(CCommandPort& port, const int32_t* disk);
int32_t CreateFolder(CCommandPort& port, const char* path);
int32_t DeleteFolder(CCommandPort& port, const char* path);
int32_t RenameFile(CCommandPort& port, const char* path, const char* newName);
int32_t DeleteFile(CCommandPort& port, const char* path);

}  // namespace hx

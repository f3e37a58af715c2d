#pragma once
// The fixed drives: mount points of the local disk file systems that are not on removable media.

#include <filesystem>
#include <string>
#include <vector>

namespace kuvo::discos {

// Mount points (raw bytes) from <raiz>/proc/self/mountinfo, "/" first, then in mount order. Disk file
// systems only (no virtual, network or loop-backed ones), none on a removable block device, none
// under /boot or /efi; a file system mounted twice at the same subtree counts once. `raiz` lets tests
// give their own /proc and /sys. An unreadable table gives an empty list.
std::vector<std::string> unidades_fijas(const std::filesystem::path& raiz = "/");

}  // namespace kuvo::discos

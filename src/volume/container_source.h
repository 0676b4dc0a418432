// Disk image containers: E01 (Expert Witness), VHD and VHDX, VMDK and QCOW
// images, recognised by their content and read through the libyal libraries as a
// read-only byte source that serves the disk they hold. The rest of the program
// treats that disk exactly as a raw disk image (partitions, volumes, listing).
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "kvlib/msgbox.h"
#include "volume/volume_access.h"

namespace zv {

enum class ContainerKind { None, Ewf, Vhd, Vhdx, Vmdk, Qcow };

// The container format that the file's first bytes (head, at most 512 of them)
// and its last 512 bytes (tail, empty when the file is shorter) show, or None for
// anything else (raw disks and volumes). A format that has a signature but is
// not readable here (Ex01, logical evidence files L01/Lx01) gives None with
// refusal saying why.
ContainerKind identifyContainer(std::span<const std::byte> head, std::span<const std::byte> tail, std::string& refusal);

// The format's name in messages ("VHDX").
const char* containerName(ContainerKind kind);

// When `file` (the byte source of the regular file at path) holds a container,
// the byte source of the disk inside it, which keeps `file` for what the disk
// behind it is (product text, disk number); otherwise `file` itself. Null with
// error when the file is a container that cannot be read: damaged, truncated,
// encrypted, a differencing image whose parent would have to be read, a format
// version or library that is missing.
//
// The library behind the format is loaded on first use (dlopen, local symbols:
// every libyal library carries its own copies of the shared helpers), and asked
// for read access only. Each handle of a library is used by one thread at a time;
// reads that come together get further handles on the same file.
std::unique_ptr<ByteSource> openContainerOrFile(const std::string& path, std::unique_ptr<ByteSource> file,
                                                kv::OsError& error);

}  // namespace zv

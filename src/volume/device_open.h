// Opening a block device that this process may not read itself. Reading a device
// needs root or the device's group (usually "disk"); a desktop user has neither,
// and a system service (udisks2) may hand out a read-only descriptor instead. The
// volume layer does not talk to that service: the program hands it an opener at
// start-up, and the volume layer only takes the descriptor it returns.
#pragma once
#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "kvlib/msgbox.h"
#include "volume/volume_access.h"

namespace zv {

// May the opener ask the user (a polkit password dialog)? Listing drives never
// asks; loading a volume the user chose does.
enum class AccessPrompt { Never, MayAsk };

// Returns a descriptor open for reading on devicePath (owned by the caller), or -1
// with error saying why the service did not give one. Called from any thread.
using PrivilegedOpener = std::function<int(const std::string& devicePath, AccessPrompt prompt, kv::OsError& error)>;

// Installs the opener (empty: none, the default). Not to be changed while volumes
// are being opened.
void setPrivilegedOpener(PrivilegedOpener opener);

// What the calling thread does when the opener has been waiting for the user's
// authentication a while (the load worker shows it in its progress row); empty:
// nothing. Per thread, so each worker names its own volume.
void setAccessWaitNote(std::function<void()> note);
// Called by an opener on its own thread once it waits for the user.
void noteAccessWait();

// openFileSource, and for a block device that it may not open for lack of
// permission, the privileged opener's descriptor (checked to be that same device).
// When both fail the error names the device and what would give access: root, the
// device's group, or udisks2 together with its answer.
std::unique_ptr<ByteSource> openDeviceSource(const std::string& path, AccessPrompt prompt, kv::OsError& error);

// True for the errors of an open that lacked permission.
inline bool isPermissionError(const kv::OsError& e) {
  return e.reason.empty() && (e.code == EACCES || e.code == EPERM);
}

// The error of a denied device: the system's text, what would give access to path,
// and the privileged opener's answer when there was one (serviceAnswer not an error:
// no opener installed).
kv::OsError accessDeniedError(const std::string& path, const kv::OsError& denied, const kv::OsError& serviceAnswer);

}  // namespace zv

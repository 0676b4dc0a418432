// A read-only descriptor for a block device from udisks2 (Block.OpenDevice with
// mode "r" on the system bus), for a user who may not open the device: udisks2
// asks polkit (action org.freedesktop.udisks2.open-device, or open-device-system
// for system disks), which may in turn ask the desktop's agent for a password.
// The program installs this as the volume layer's privileged opener.
//
// sd-bus, not Qt D-Bus: the opener runs in load workers and in the headless
// commands, where no Qt event loop or application object exists; every call opens
// its own connection in the calling thread and blocks on it with a timeout.
#pragma once
#include <string>

#include "kvlib/msgbox.h"
#include "volume/device_open.h"

namespace zv {

// The descriptor (owned by the caller, close-on-exec), or -1 with error: udisks2
// not running or not reachable, the device unknown to it, its refusal with the
// text it gave, or a stop of the load (stopRequested) while it waited for polkit.
// With AccessPrompt::Never polkit may not ask the user.
// The bus is the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set).
int openThroughUdisks(const std::string& devicePath, AccessPrompt prompt, kv::OsError& error);

// What a failed OpenDevice means to the user, from udisks2's error name: a
// password polkit would accept but no agent to ask for it (NotAuthorizedCanObtain)
// names the agent and the two polkit actions udisks2 checks; a refusal
// (NotAuthorized) names the actions; other errors keep udisks2's message.
std::string udisksRefusalText(const std::string& errorName, const std::string& message);

}  // namespace zv

/*
 * Looks a block device up by number in the udev database and turns its text properties into a file
 * system type, label, UUID and byte size. The label passes through the escape decoder on the way.
 * The UUID stays text, and a separate parser turns it into a serial number.
 */
#include "drives/udev_info.h"

#include <libudev.h>

#include <charconv>
#include <memory>

namespace zv {

namespace {

// Labels are at most 128 UTF-16 units on NTFS (up to 384 bytes of UTF-8, each
// byte possibly escaped as four): a longer value is damage and is cut.
constexpr size_t kMaxEncodedLabel = 4 * 384;

struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
};
struct DeviceUnref {
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string property(udev_device* d, const char* key) {
  const char* v = udev_device_get_property_value(d, key);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string decodeUdevEscapes(std::string_view s) {
  if (s.size() > kMaxEncodedLabel) s = s.substr(0, kMaxEncodedLabel);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The bound keeps both digits inside the view, so an escape cut short at the end stays plain
    // text; \x41 becomes A.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      const int hi = hexValue(s[i + 2]), lo = hexValue(s[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::optional<uint64_t> ntfsSerialFromUuid(std::string_view uuid) {
  if (uuid.empty() || uuid.size() > 16) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(uuid.data(), uuid.data() + uuid.size(), value, 16);
  // from_chars stops at the first character that is no hex digit: 12G4 would pass as 0x12 without
  // the check on end.
  if (ec != std::errc() || end != uuid.data() + uuid.size()) return std::nullopt;
  return value;
}

std::optional<UdevVolume> udevVolumeInfo(dev_t device) {
  std::unique_ptr<udev, UdevUnref> context(udev_new());
  if (!context) return std::nullopt;
  std::unique_ptr<udev_device, DeviceUnref> d(udev_device_new_from_devnum(context.get(), 'b', device));
  // Without a udev daemon the device exists in sysfs but carries no probe results.
  if (!d || !udev_device_get_is_initialized(d.get())) return std::nullopt;
  UdevVolume v;
  v.fsType = property(d.get(), "ID_FS_TYPE");
  const std::string encoded = property(d.get(), "ID_FS_LABEL_ENC");
  // The plain label is only a fallback for when the encoded one is missing or empty.
  v.label = encoded.empty() ? property(d.get(), "ID_FS_LABEL") : decodeUdevEscapes(encoded);
  v.uuid = property(d.get(), "ID_FS_UUID");
  // A size that is missing, unparsable or too large for the multiplication leaves sizeBytes at 0;
  // 2048 sectors give 1048576 bytes.
  if (const char* size = udev_device_get_sysattr_value(d.get(), "size")) {
    uint64_t sectors = 0;
    const std::string_view text(size);
    if (std::from_chars(text.data(), text.data() + text.size(), sectors).ec == std::errc() &&
        sectors <= UINT64_MAX / 512)
      v.sizeBytes = sectors * 512;
  }
  return v;
}

}  // namespace zv

/* failread.so: makes reads of one file fail at chosen byte offsets, as a bad
 * sector would. Preloaded into zorvik by run-sweep.sh:
 *
 *   LD_PRELOAD=libzv_failread.so ZV_FAILREAD_FILE=img ZV_FAILREAD_AT=4096,81920 zorvik --list img
 *
 * Every pread/pread64 of that file (matched by device and inode, so any path or
 * descriptor of it counts) whose range covers one of the offsets fails with EIO;
 * other reads and other files pass through. ZV_FAILREAD_DELAY_MS=N makes every
 * read of the file take N ms more, as a slow disk would (the end-to-end test of
 * the window stops such a load). A device-mapper "error" target over
 * a loop device would do the same for a block device, but needs root and a
 * device-mapper control node, which containers and CI machines often lack.
 *
 * ZV_FAILREAD_PATCH=OFFSET:HEX,... changes what reads of the file give instead:
 * the bytes HEX (two hex digits a byte) at OFFSET, so that many damaged versions
 * of one large sparse image need no copy of it each. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum { kMaxOffsets = 64 };

static int ready;
static dev_t targetDev;
static ino_t targetIno;
static uint64_t offsets[kMaxOffsets];
static int offsetCount;
static long delayMs;
enum { kMaxPatchBytes = 4096 };
static uint64_t patchAt[kMaxPatchBytes];
static unsigned char patchByte[kMaxPatchBytes];
static int patchCount;
static ssize_t (*realPread)(int, void*, size_t, off_t);

static void setup(void) {
  if (ready) return;
  realPread = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  const char* file = getenv("ZV_FAILREAD_FILE");
  const char* at = getenv("ZV_FAILREAD_AT");
  const char* delay = getenv("ZV_FAILREAD_DELAY_MS");
  const char* patch = getenv("ZV_FAILREAD_PATCH");
  struct stat st;
  if (file && (at || delay || patch) && stat(file, &st) == 0) {
    targetDev = st.st_dev;
    targetIno = st.st_ino;
    if (delay) delayMs = strtol(delay, NULL, 10);
    while (at && *at && offsetCount < kMaxOffsets) {
      char* end = NULL;
      offsets[offsetCount++] = strtoull(at, &end, 0);
      if (end == at) break;
      at = *end == ',' ? end + 1 : end;
    }
    while (patch && *patch) {
      char* end = NULL;
      uint64_t where = strtoull(patch, &end, 0);
      if (end == patch || *end != ':') break;
      for (patch = end + 1; patch[0] && patch[1] && patch[0] != ',' && patchCount < kMaxPatchBytes; patch += 2) {
        const char hex[3] = {patch[0], patch[1], 0};
        patchAt[patchCount] = where++;
        patchByte[patchCount++] = (unsigned char)strtoul(hex, NULL, 16);
      }
      while (*patch && *patch != ',') ++patch;
      if (*patch == ',') ++patch;
    }
  }
  ready = 1;
}

static int shouldFail(int fd, size_t count, off_t offset) {
  if ((offsetCount == 0 && delayMs <= 0) || offset < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != targetDev || st.st_ino != targetIno) return 0;
  if (delayMs > 0) {
    struct timespec t = {delayMs / 1000, (delayMs % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
  }
  for (int i = 0; i < offsetCount; ++i)
    if (offsets[i] >= (uint64_t)offset && offsets[i] - (uint64_t)offset < count) return 1;
  return 0;
}

static int isTarget(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == targetDev && st.st_ino == targetIno;
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  setup();
  if (shouldFail(fd, count, offset)) {
    errno = EIO;
    return -1;
  }
  const ssize_t n = realPread(fd, buf, count, offset);
  if (n > 0 && patchCount > 0 && offset >= 0 && isTarget(fd))
    for (int i = 0; i < patchCount; ++i)
      if (patchAt[i] >= (uint64_t)offset && patchAt[i] - (uint64_t)offset < (uint64_t)n)
        ((unsigned char*)buf)[patchAt[i] - (uint64_t)offset] = patchByte[i];
  return n;
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) { return pread64(fd, buf, count, offset); }

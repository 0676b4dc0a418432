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
 * device-mapper control node, which containers and CI machines often lack. */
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
static ssize_t (*realPread)(int, void*, size_t, off_t);

static void setup(void) {
  if (ready) return;
  realPread = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  const char* file = getenv("ZV_FAILREAD_FILE");
  const char* at = getenv("ZV_FAILREAD_AT");
  const char* delay = getenv("ZV_FAILREAD_DELAY_MS");
  struct stat st;
  if (file && (at || delay) && stat(file, &st) == 0) {
    targetDev = st.st_dev;
    targetIno = st.st_ino;
    if (delay) delayMs = strtol(delay, NULL, 10);
    while (at && *at && offsetCount < kMaxOffsets) {
      char* end = NULL;
      offsets[offsetCount++] = strtoull(at, &end, 0);
      if (end == at) break;
      at = *end == ',' ? end + 1 : end;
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

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  setup();
  if (shouldFail(fd, count, offset)) {
    errno = EIO;
    return -1;
  }
  return realPread(fd, buf, count, offset);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) { return pread64(fd, buf, count, offset); }

// The abandonment marker of a named mutex that every user may open, kept in a System V shared memory
// segment beside its file: setting and clearing it costs no system call. A segment cannot be cut or
// grown by anyone once made, so whatever another user writes into it, the most it can do is make a
// taker see an abandonment or miss one. The file names the segment; the segment names the file back
// (its device, inode and name), and a process that finds no such segment makes one and names it in the
// file. The file's maker makes the segment before the file takes its name, and marks it removed at
// once: it goes with its last attached process, as the file goes with its last opener. A segment that
// a file names is attached only when its description shows it is one made so by the file's owner;
// otherwise the marker stays in the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
namespace kernel {

class MarkerSegment {
 public:
  // Where a mutex file keeps the identifier of its segment.
  static size_t IdOffset();
  // The identifier of the segment that the file names, or -1.
  static int NamedId(int fd);
  // Where the marker lies in a segment.
  static size_t MarkerOffset();

  // The segment that the file (fd) names, when it is the file's own; nullptr otherwise.
  static std::unique_ptr<MarkerSegment> Attach(int fd, const std::string& canonical);
  // A new segment named in a new file (fd), by its maker; nullptr when none can be had (no System V
  // memory, or its limits reached).
  static std::unique_ptr<MarkerSegment> Make(int fd, const std::string& canonical);
  ~MarkerSegment();
  MarkerSegment(const MarkerSegment&) = delete;
  MarkerSegment& operator=(const MarkerSegment&) = delete;

  // Sets the marker; true when it was set already (the last holder ended while holding).
  bool Set() { return marker_->exchange(1, std::memory_order_acq_rel) != 0; }
  void Clear() { marker_->store(0, std::memory_order_release); }

 private:
  static std::unique_ptr<MarkerSegment> Over(void* block);
  MarkerSegment(void* address, std::atomic<uint32_t>* marker) : address_(address), marker_(marker) {}

  void* address_;
  std::atomic<uint32_t>* marker_;
};

}  // namespace kernel
}  // namespace platform

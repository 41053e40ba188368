// Kernel objects that CreateFileA, ReadFile and WriteFile reach besides host files. A group library
// that serves a kind of path (device interface paths) registers its opener while it is loaded, so
// that each of these Windows names has one body in the process.
#pragma once

#include <string>

#include "kernel_object.h"
#include "platform/fileapi.h"

namespace platform {
namespace kernel {

class FileObject : public KernelObject {
 public:
  ~FileObject() override;
  // ReadFile and WriteFile on the object's handle, with their Windows results and last error.
  virtual BOOL Read(LPVOID buffer, DWORD length, LPDWORD moved, LPOVERLAPPED overlapped) = 0;
  virtual BOOL Write(LPCVOID buffer, DWORD length, LPDWORD moved, LPOVERLAPPED overlapped) = 0;
};

// Opens a path of the opener's kind: a handle, or INVALID_HANDLE_VALUE with the last error set. A path
// of another kind answers nullptr and is opened as a host file.
using PathOpener = HANDLE (*)(const std::string& path, DWORD disposition);
// One opener at a time, set by the device library when it loads.
void SetPathOpener(PathOpener opener);

}  // namespace kernel
}  // namespace platform

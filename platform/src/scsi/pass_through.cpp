// DeviceIoControl for SCSI pass-through: SG_IO on a SCSI generic node, a tagged request on a socket
// node.
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cstring>
#include <vector>

#include "../hid/device_file.h"
#include "platform/scsi.h"

namespace wire = platform::devnode_wire;
using platform::devio::DeviceFile;

namespace {

// Writes v least significant byte first whatever the host's byte order: 0x00010200 becomes 00 02
// 01 00.
void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetLe32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Gives 0 for no data, 1 for data to the device and 2 for data from it. A zero length wins over
// DataIn. RunOnSocket sends this number as it is, so the values are part of the message format.
int Direction(const SCSI_PASS_THROUGH_DIRECT& r) {
  if (r.DataTransferLength == 0 || r.DataIn == SCSI_IOCTL_DATA_UNSPECIFIED) return 0;
  return r.DataIn == SCSI_IOCTL_DATA_IN ? 2 : 1;
}

// Copies sense bytes into the output record when it has room for them.
void PutSense(PSCSI_PASS_THROUGH_DIRECT r, DWORD out_size, const unsigned char* sense, size_t length) {
  if (length > r->SenseInfoLength) length = r->SenseInfoLength;
  // An offset inside the fixed record would overwrite the record's own fields. Sense that would
  // end past out_size is dropped whole; only SenseInfoLength shortens it.
  if (length == 0 || r->SenseInfoOffset < sizeof(*r) || r->SenseInfoOffset + length > out_size) return;
  std::memcpy(reinterpret_cast<unsigned char*>(r) + r->SenseInfoOffset, sense, length);
}

// Sends the request as one tagged message and waits for the answer. Like RunSgIo it returns
// out_size, or a Win32 error code negated so that one signed number carries both.
long RunOnSocket(DeviceFile* file, PSCSI_PASS_THROUGH_DIRECT r, DWORD out_size, int wait_ms) {
  const int direction = Direction(*r);
  std::vector<unsigned char> request(wire::kScsiRequestSize);
  // The message is direction, CDB length, a CDB area of fixed size, then data length and time
  // limit in milliseconds as little-endian words. Data for the device follows this header.
  request[0] = static_cast<unsigned char>(direction);
  request[1] = r->CdbLength;
  std::memcpy(&request[2], r->Cdb, wire::kCdbSize);
  PutLe32(&request[2 + wire::kCdbSize], r->DataTransferLength);
  PutLe32(&request[6 + wire::kCdbSize], r->TimeOutValue * 1000u);
  const auto* data = static_cast<const unsigned char*>(r->DataBuffer);
  if (direction == 1) request.insert(request.end(), data, data + r->DataTransferLength);
  if (!file->SendTagged(wire::kScsi, request)) return -static_cast<long>(ERROR_GEN_FAILURE);
  // Room for the answer header and 65536 data bytes, the largest transfer DeviceIoControl lets
  // through.
  std::vector<unsigned char> answer(wire::kScsiAnswerSize + 65536);
  long got = file->ReceiveTagged(wire::kScsi, answer.data(), answer.size(), wait_ms);
  // A reply shorter than its header is a failure. Cancellation is asked about first, so a
  // cancelled file reports an abort whatever the receive returned.
  if (got < static_cast<long>(wire::kScsiAnswerSize))
    return -static_cast<long>(file->cancelled() ? ERROR_OPERATION_ABORTED : got == -2 ? ERROR_SEM_TIMEOUT : ERROR_GEN_FAILURE);
  r->ScsiStatus = answer[0];
  uint32_t residue = GetLe32(&answer[2]);
  size_t in_bytes = static_cast<size_t>(got) - wire::kScsiAnswerSize;
  if (direction == 2) {
    // For a read, the bytes that arrived decide the residue, not the number in the answer: 512
    // asked and 500 received leave 12, so the caller sees a length of 500.
    if (in_bytes > r->DataTransferLength) in_bytes = r->DataTransferLength;
    if (in_bytes) std::memcpy(r->DataBuffer, &answer[wire::kScsiAnswerSize], in_bytes);
    residue = r->DataTransferLength - static_cast<uint32_t>(in_bytes);
  }
  PutSense(r, out_size, &answer[6], answer[1] < wire::kSenseSize ? answer[1] : wire::kSenseSize);
  // This must follow the copy above, which uses the requested length as its limit. A residue
  // larger than the request counts as nothing moved.
  r->DataTransferLength = residue > r->DataTransferLength ? 0 : r->DataTransferLength - residue;
  return out_size;
}

long RunSgIo(DeviceFile* file, PSCSI_PASS_THROUGH_DIRECT r, DWORD out_size) {
  unsigned char sense[wire::kSenseSize] = {};
  sg_io_hdr_t io;
  platform::SgIoRequest(r, sense, sizeof(sense), &io);
  // The ioctl fails only when the request could not be run. A command that the device refuses
  // still returns out_size, with the reason in ScsiStatus and the sense bytes.
  if (::ioctl(file->fd(), SG_IO, &io) < 0) return -static_cast<long>(ERROR_GEN_FAILURE);
  r->ScsiStatus = io.status;
  PutSense(r, out_size, sense, io.sb_len_wr);
  // A residue that is negative or larger than the request is ignored, and the length stays as
  // asked.
  r->DataTransferLength = io.resid > 0 && static_cast<uint32_t>(io.resid) <= r->DataTransferLength
                              ? r->DataTransferLength - static_cast<uint32_t>(io.resid)
                              : r->DataTransferLength;
  return out_size;
}

long Run(DeviceFile* file, PSCSI_PASS_THROUGH_DIRECT r, DWORD out_size, int wait_ms) {
  return file->socket() ? RunOnSocket(file, r, out_size, wait_ms) : RunSgIo(file, r, out_size);
}

}  // namespace

namespace platform {

void SgIoRequest(PSCSI_PASS_THROUGH_DIRECT r, unsigned char* sense, unsigned char sense_size, sg_io_hdr_t* io) {
  *io = sg_io_hdr_t{};
  io->interface_id = 'S';
  const int direction = Direction(*r);
  io->dxfer_direction = direction == 0 ? SG_DXFER_NONE : direction == 1 ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
  // The record's Cdb array holds 16 bytes, so a larger CdbLength must not make the driver read
  // beyond it.
  io->cmd_len = r->CdbLength > 16 ? 16 : r->CdbLength;
  io->mx_sb_len = sense_size;
  io->dxfer_len = r->DataTransferLength;
  io->dxferp = r->DataBuffer;
  io->cmdp = r->Cdb;
  io->sbp = sense;
  io->timeout = r->TimeOutValue * 1000u;
}

}  // namespace platform

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  std::shared_ptr<DeviceFile> file = platform::devio::FindDeviceFile(hDevice);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reset before the request starts, so that a signal left from an earlier one is not taken for
  // this one's completion.
  if (lpOverlapped && lpOverlapped->hEvent) ResetEvent(lpOverlapped->hEvent);
  if (dwIoControlCode == IOCTL_STORAGE_MCN_CONTROL) {
    if (lpBytesReturned) *lpBytesReturned = 0;
    platform::devio::CompleteAtOnce(lpOverlapped, 0);
    return TRUE;
  }
  if (dwIoControlCode != IOCTL_SCSI_PASS_THROUGH_DIRECT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Status, length and sense go back into the request record itself, so input and output must be
  // the same buffer.
  if (lpInBuffer == nullptr || lpOutBuffer != lpInBuffer || nInBufferSize < sizeof(SCSI_PASS_THROUGH_DIRECT) ||
      nOutBufferSize < sizeof(SCSI_PASS_THROUGH_DIRECT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* record = static_cast<PSCSI_PASS_THROUGH_DIRECT>(lpInBuffer);
  if (record->DataTransferLength > 65536 || (record->DataTransferLength && record->DataBuffer == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (lpOverlapped == nullptr) {
    long moved = Run(file.get(), record, nOutBufferSize, static_cast<int>(record->TimeOutValue * 1000u));
    if (moved < 0) {
      SetLastError(static_cast<DWORD>(-moved));
      return FALSE;
    }
    if (lpBytesReturned) *lpBytesReturned = static_cast<DWORD>(moved);
    return TRUE;
  }
  DeviceFile* raw = file.get();
  // The lambda holds plain pointers: the record and its data buffer must stay valid until the
  // request completes. The socket wait gets -1 here in place of the record's time limit.
  file->StartPending(lpOverlapped, [raw, record, nOutBufferSize]() { return Run(raw, record, nOutBufferSize, -1); });
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

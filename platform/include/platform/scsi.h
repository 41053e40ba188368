// SCSI pass-through (ntddscsi.h) and the storage control codes the suite sends, over the Linux SCSI
// generic driver (SG_IO), or a tagged request on a socket node of a test tree (platform/devio.h).
#pragma once

#include <scsi/sg.h>

#include <cstddef>

#include "platform/devio.h"
#include "platform/types.h"

#define IOCTL_SCSI_PASS_THROUGH_DIRECT 0x0004D014u
#define IOCTL_STORAGE_MCN_CONTROL 0x002D0944u

#define SCSI_IOCTL_DATA_OUT 0
#define SCSI_IOCTL_DATA_IN 1
#define SCSI_IOCTL_DATA_UNSPECIFIED 2

// The native layout of this platform (56 bytes on x86-64): DataBuffer is a pointer.
typedef struct _SCSI_PASS_THROUGH_DIRECT {
  USHORT Length;
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR CdbLength;
  UCHAR SenseInfoLength;
  UCHAR DataIn;
  ULONG DataTransferLength;  // bytes to move; bytes moved after the request
  ULONG TimeOutValue;        // seconds
  PVOID DataBuffer;
  ULONG SenseInfoOffset;     // from the start of the record
  UCHAR Cdb[16];
} SCSI_PASS_THROUGH_DIRECT, *PSCSI_PASS_THROUGH_DIRECT;

// IOCTL_STORAGE_MCN_CONTROL (media-change notification) completes at once and changes nothing.
// IOCTL_SCSI_PASS_THROUGH_DIRECT takes the record as input and output buffer; the sense data go to
// SenseInfoOffset when the output buffer holds them. With an OVERLAPPED record it completes through
// the record's event (ERROR_IO_PENDING); the bytes returned are the output buffer's size, 0 when the
// device did not answer.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);

namespace platform {

// The SG_IO request for a pass-through record on a SCSI generic node; sense bytes go to `sense`.
void SgIoRequest(PSCSI_PASS_THROUGH_DIRECT record, unsigned char* sense, unsigned char sense_size, sg_io_hdr_t* io);

}  // namespace platform

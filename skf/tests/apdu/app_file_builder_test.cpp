/*
 * Pins down the exact bytes that sc_app_file_builder produces for application, file, container and
 * certificate commands. The records sent when an application or file is created are tested first,
 * as plain byte vectors. Commands then run through check_commands, which builds each one, encodes
 * it and compares the hex and the timeout. The last test follows a certificate through a chain of
 * pieces, where only the class byte and the length change.
 */
#include "skf/apdu/sc_app_file_builder.h"

#include <algorithm>
#include <memory>

#include "skf/apdu/sc_apdu_builder.h"

#include <gtest/gtest.h>

#include "skf/tests/apdu/apdu_test_util.h"

namespace {

using B = sc_app_file_builder;

// An application record is 32 + 16 + 4 + 16 + 4 + 4 + 4 = 80 bytes: name, first PIN and its count,
// second PIN and its count, the rights value and a zero word. Four optional extra bytes make it
// 84.
TEST(AppFileBuilder, Records) {
  const std::string name32(32, 'N');
  const std::vector<BYTE> app = B::application_record("APP1", "admin123", 10,
                                                      "12345678901234567890", 6, 0xFF);
  // The counts are big-endian (10 gives 0000000A), but the rights value goes low byte first (0xFF
  // gives FF000000). The 20-digit PIN is cut to its 16-byte field, and shorter texts are filled
  // with zeros.
  EXPECT_EQ(hex(app), norm("41505031" + repeat("00", 28) + "61646D696E313233" + repeat("00", 8) +
                           "0000000A" + "31323334353637383930313233343536" + "00000006" +
                           "FF000000" + "00000000"));

  const BYTE attrs[] = {1, 2, 3, 4};
  // The 35-character name loses its "XYZ" and fills the 32-byte field with no terminator; the null
  // PIN gives 16 zero bytes, the same as an empty one.
  const std::vector<BYTE> ext = B::application_record((name32 + "XYZ").c_str(), "", 0x01020304,
                                                      nullptr, 0, 0x11, attrs);
  ASSERT_EQ(ext.size(), 84u);
  EXPECT_EQ(hex(ext), norm(text_hex(name32) + repeat("00", 16) + "01020304" + repeat("00", 16) +
                           "00000000" + "11000000" + "00000000" + "01020304"));

  // Byte order is mixed here too: 0x1000 goes out big-endian, while 0x10 and 0x11 go low byte
  // first. The length is 32 + 3 * 4 = 44.
  EXPECT_EQ(hex(B::file_record("f1", 0x1000, 0x10, 0x11)),
            norm("6631" + repeat("00", 30) + "00001000" + "10000000" + "11000000"));
}

// The work buffer is not zero-filled: padding is written, whatever the memory held before.
TEST(AppFileBuilder, RecordsPadWithZerosOverUsedMemory) {
  // The sizes are those of a file record, an application record and an application record with the
  // extra bytes, so that a freed block fits the allocation a builder makes.
  for (size_t size : {size_t{44}, size_t{80}, size_t{84}}) {
    for (int i = 0; i < 4; ++i) {
      std::unique_ptr<BYTE[]> used(new BYTE[size]);
      std::fill(used.get(), used.get() + size, BYTE{0xAA});
      // Freeing the block just before the build makes it likely, though not certain, that the
      // allocator hands the AA bytes to the record; the rounds repeat the chance.
      used.reset();
      const std::vector<BYTE> file = B::file_record("f1", 0x1000, 0x10, 0x11);
      EXPECT_EQ(hex(file), norm("6631" + repeat("00", 30) + "00001000" + "10000000" + "11000000"));
      const std::vector<BYTE> app = B::application_record("A", "", 1, nullptr, 2, 0);
      EXPECT_EQ(hex(app), norm("41" + repeat("00", 31) + repeat("00", 16) + "00000001" +
                               repeat("00", 16) + "00000002" + "00000000" + "00000000"));
    }
  }
}

TEST(AppFileBuilder, ApplicationsAndFiles) {
  // The three patterns cover separate ranges, 00 to 4F, 80 to AB and E0 to E4, so a byte taken
  // from the wrong source shows up in the hex.
  const std::vector<BYTE> record = pattern(80);
  const std::vector<BYTE> file_record = pattern(44, 0x80);
  const std::vector<BYTE> bytes = pattern(5, 0xE0);
  const std::vector<BYTE> info = {0x01, 0x02, 0x03, 0x04};
  // ReadFile sends 8 bytes of fixed fields before the name, so 120 characters fill the 128-byte
  // work buffer (length 80 hex) and 121 must be refused.
  const std::string name120(120, 'f'), name121(121, 'f');
  // Commands are a 4-byte header, a length of three bytes (00 and two big-endian bytes), the data
  // and, where an answer length is given, two more bytes. CreateFile, DeleteFile, EnumFiles,
  // GetFileInfo and SetFileInfo carry the application id in the header, while ReadFile and
  // WriteFile carry it in the data. File offsets have two bytes: 0x10010 cut to 16 bits would
  // address 0x0010, so it must be refused. The two delete commands expect a timeout of 10000.
  check_commands({
      {"CreateApplication", [&] { return B::CreateApplication(record.data(), 80); },
       "80 20 00 00 00 00 50" + hex(record)},
      {"EnumApplication", [] { return B::EnumApplication(); }, "80 22 00 00 00 00 00"},
      {"DeleteApplication", [] { return B::DeleteApplication("APP1"); },
       "80 24 00 00 00 00 04 41505031", 10000},
      {"OpenApplication", [] { return B::OpenApplication("APP1"); },
       "80 26 00 00 00 00 04 41505031 00 0A"},
      {"CloseApplication", [] { return B::CloseApplication(0x0102); }, "80 28 00 00 00 00 02 0102"},
      {"GetAppExtenedInfo", [] { return B::GetAppExtenedInfo(1); },
       "C0 60 00 00 00 00 02 0001 00 00"},
      {"CreateFile", [&] { return B::CreateFile(0x0102, file_record.data(), 44); },
       "80 30 01 02 00 00 2C" + hex(file_record)},
      {"DeleteFile", [] { return B::DeleteFile(1, "f1"); }, "80 32 00 01 00 00 02 6631", 10000},
      {"EnumFiles", [] { return B::EnumFiles(0x0102); }, "80 34 01 02 00 00 00"},
      {"GetFileInfo", [] { return B::GetFileInfo(1, "f1"); }, "80 36 00 01 00 00 02 6631 00 0C"},
      {"ReadFile", [] { return B::ReadFile(1, 0, 200, "f"); },
       "80 38 00 00 00 00 09 0001 0000 00C8 0001 66 00 C8"},
      {"ReadFile offset", [] { return B::ReadFile(2, 0x1234, 16, "ab"); },
       "80 38 00 00 00 00 0A 0002 1234 0010 0002 6162 00 10"},
      {"ReadFile fills the work buffer", [&] { return B::ReadFile(1, 0, 1, name120.c_str()); },
       "80 38 00 00 00 00 80 0001 0000 0001 0078" + text_hex(name120) + "00 01"},
      {"ReadFile beyond the work buffer", [&] { return B::ReadFile(1, 0, 1, name121.c_str()); },
       "refused"},
      {"WriteFile", [&] { return B::WriteFile(1, 0x10, "f", bytes.data(), 5); },
       "80 3A 00 00 00 00 0E 0001 0010 0001 66 0005" + hex(bytes)},
      {"WriteFile beyond the work buffer",
       [&] { return B::WriteFile(1, 0, name121.c_str(), bytes.data(), 5); }, "refused"},
      {"WriteFile without bytes", [&] { return B::WriteFile(1, 0, "f", nullptr, 5); }, "refused"},
      {"ReadFile offset past 16 bits", [] { return B::ReadFile(1, 0x10010, 16, "f"); }, "refused"},
      {"WriteFile offset past 16 bits", [&] { return B::WriteFile(1, 0x10010, "f", bytes.data(), 5); }, "refused"},
      {"SetFileInfo sends only the caller's 4 bytes",
       [&] { return B::SetFileInfo(0x0102, "file", info.data(), 4); },
       "C0 50 01 02 00 00 04 01020304"},
  });
}

TEST(AppFileBuilder, ContainersAndCertificates) {
  const std::vector<BYTE> ext = pattern(6, 0x50);
  const std::vector<BYTE> piece = pattern(10, 0x70);
  // DeleteContainer puts a 2-byte id before the name: 126 characters make exactly 128 bytes, and
  // 127 go past the buffer.
  const std::string name126(126, 'c'), name127(127, 'c');
  // SetvFSCursor is the bare 4-byte header, with no length field. In CryptReadFile and
  // CryptWriteFile the last argument becomes the third header byte, and the first three arguments
  // are repeated after the name fields. For a 10-byte piece and a 1-character name the write data
  // is 15 + 10 = 25 bytes, or 19 hex. The requested 64 bytes of GetContainerExtInfo appear only as
  // the answer length 00 40.
  check_commands({
      {"CreateContainer", [] { return B::CreateContainer(1, "c1"); },
       "80 40 00 00 00 00 04 00 01 63 31 00 02"},
      {"OpenContainer", [] { return B::OpenContainer(0x0102, "c1"); },
       "80 42 00 00 00 00 04 0102 6331 00 02"},
      {"CloseContainer", [] { return B::CloseContainer(1, 2); }, "80 44 00 00 00 00 04 0001 0002"},
      {"EnumContainers", [] { return B::EnumContainers(1); }, "80 46 00 00 00 00 02 0001"},
      {"DeleteContainer", [&] { return B::DeleteContainer(1, name126.c_str()); },
       "80 48 00 00 00 00 80 0001" + text_hex(name126)},
      {"DeleteContainer beyond the work buffer",
       [&] { return B::DeleteContainer(1, name127.c_str()); }, "refused"},
      {"GetContainerInfo", [] { return B::GetContainerInfo(1, "c1"); },
       "80 4A 00 00 00 00 04 0001 6331 00 0B"},
      {"ImportCertificate", [] { return B::ImportCertificate(1, 2, 1, 1000); },
       "80 4C 00 00 00 00 09 0001 0002 01 000003E8"},
      {"ImportCertificate chained",
       [] {
         sc_apdu_ptr a = B::ImportCertificate(0x0102, 0x0304, 0, 0x01020304);
         // Chaining changes the class byte from 80 to 90 and leaves the rest of the command as it
         // was.
         a->set_chained();
         return a;
       },
       "90 4C 00 00 00 00 09 0102 0304 00 01020304"},
      {"ExportCertificate", [] { return B::ExportCertificate(1, 2, 1); },
       "80 4E 01 00 00 00 04 0001 0002 00 00"},
      {"GenRandom", [] { return B::GenRandom(8, 0); }, "80 50 00 00 00 00 08"},
      {"GenRandom remote unblock", [] { return B::GenRandom(16, 1); }, "80 50 01 00 00 00 10"},
      {"SetvFSCursor", [] { return B::SetvFSCursor(0); }, "C0 52 00 00"},
      {"SetvFSCursor position", [] { return B::SetvFSCursor(0x0102); }, "C0 52 01 02"},
      {"GetContainerExtInfo", [] { return B::GetContainerExtInfo(1, 2, 0x0A0B, 64); },
       "C0 72 0A 0B 00 00 04 0001 0002 00 40"},
      {"SetContainerExtInfo", [&] { return B::SetContainerExtInfo(1, 2, 0x0A0B, ext.data(), 6); },
       "C0 70 0A 0B 00 00 0A 0001 0002" + hex(ext)},
      {"CryptReadFile", [] { return B::CryptReadFile(1, 2, 3, 0x20, 0x40, "f", 1); },
       "C0 54 01 00 00 00 0F 0001 0020 0040 0001 66 0001 0002 0003 00 40"},
      {"CryptWriteFile", [&] { return B::CryptWriteFile(1, 2, 3, 0x20, "f", piece.data(), 10, 0); },
       "C0 56 00 00 00 00 19 0001 0020 0001 66 000A 0001 0002 0003" + hex(piece)},
      {"CryptReadFile offset past 16 bits", [] { return B::CryptReadFile(1, 2, 3, 0x10000, 0x40, "f", 1); }, "refused"},
      {"CryptWriteFile offset past 16 bits",
       [&] { return B::CryptWriteFile(1, 2, 3, 0x10000, "f", piece.data(), 10, 0); }, "refused"},
  });
}

TEST(AppFileBuilder, ChainOfACertificate) {
  // A 1000-byte certificate in pieces of 480: 480, 480 and 40 bytes, the last with CLA 0x80.
  const std::vector<BYTE> cert = pattern(1000);
  // This command serves as the template for the pieces: they take over its header and chained
  // state, while its own 9 data bytes are not part of the compared output.
  sc_apdu_ptr first = B::ImportCertificate(1, 2, 1, 1000);
  first->set_chained();
  std::vector<std::string> wire;
  const ULONG chunk = 480;
  for (ULONG off = 0; off < cert.size(); off += chunk) {
    // The last piece takes what is left: at offset 960 that is 1000 - 960 = 40 bytes.
    const ULONG n = std::min<ULONG>(chunk, static_cast<ULONG>(cert.size()) - off);
    sc_apdu_ptr piece = sc_apdu_builder::continuation(*first, cert.data() + off, n);
    // Each piece starts out chained like its template, so the mark must be cleared on the last
    // one, which tells the token that the data is complete.
    if (off + n == cert.size()) piece->clear_chained();
    // Fourteen hex digits are the 4 header bytes and the 3 length bytes; 480 shows as 0001E0 and
    // 40 as 000028.
    wire.push_back(encode(piece).substr(0, 14));
  }
  EXPECT_EQ(wire, (std::vector<std::string>{"904C00000001E0", "904C00000001E0", "804C0000000028"}));
}

}  // namespace

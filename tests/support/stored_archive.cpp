// Zip archives of stored members, written byte by byte.
#include "support/stored_archive.h"

#include <cstdint>

namespace {

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string StoredArchive(const std::vector<ArchiveMember>& members) {
  constexpr std::uint32_t LOCAL_HEADER = 0x04034B50;
  constexpr std::uint32_t DIRECTORY_ENTRY = 0x02014B50;
  constexpr std::uint32_t DIRECTORY_END = 0x06054B50;
  constexpr std::uint32_t VERSION_2_0 = 20;
  constexpr std::uint32_t DATE_1980_01_01 = 0x21;
  std::string archive;
  std::string directory;
  for (const ArchiveMember& member : members) {
    const std::uint32_t crc = Crc32(member.bytes) ^ (member.wrong_checksum ? 1u : 0u);
    const auto offset = static_cast<std::uint32_t>(archive.size());
    const auto size = static_cast<std::uint32_t>(member.bytes.size());
    const auto name_size = static_cast<std::uint32_t>(member.name.size());
    // Version needed, flags, method (stored), time, date, checksum, both sizes, name, extra.
    const auto common = [&](std::string& out) {
      PutLittleEndian(out, VERSION_2_0, 2);
      PutLittleEndian(out, 0, 2);
      PutLittleEndian(out, 0, 2);
      PutLittleEndian(out, 0, 2);
      PutLittleEndian(out, DATE_1980_01_01, 2);
      PutLittleEndian(out, crc, 4);
      PutLittleEndian(out, size, 4);
      PutLittleEndian(out, size, 4);
      PutLittleEndian(out, name_size, 2);
      PutLittleEndian(out, 0, 2);
    };
    PutLittleEndian(archive, LOCAL_HEADER, 4);
    common(archive);
    archive += member.name + member.bytes;
    // The directory entry adds: made by, comment size, disk, attributes, the local header.
    PutLittleEndian(directory, DIRECTORY_ENTRY, 4);
    PutLittleEndian(directory, VERSION_2_0, 2);
    common(directory);
    PutLittleEndian(directory, 0, 2);
    PutLittleEndian(directory, 0, 2);
    PutLittleEndian(directory, 0, 2);
    PutLittleEndian(directory, 0, 4);
    PutLittleEndian(directory, offset, 4);
    directory += member.name;
  }
  const auto count = static_cast<std::uint32_t>(members.size());
  const auto directory_offset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  PutLittleEndian(archive, DIRECTORY_END, 4);
  PutLittleEndian(archive, 0, 2);
  PutLittleEndian(archive, 0, 2);
  PutLittleEndian(archive, count, 2);
  PutLittleEndian(archive, count, 2);
  PutLittleEndian(archive, static_cast<std::uint32_t>(directory.size()), 4);
  PutLittleEndian(archive, directory_offset, 4);
  PutLittleEndian(archive, 0, 2);
  return archive;
}

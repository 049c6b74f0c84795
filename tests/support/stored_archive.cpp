// Zip archives of stored or deflated members, written byte by byte.
#include "support/stored_archive.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace {

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    // Without the cast, a negative char would be sign-extended and change the upper 24 bits of the
    // checksum too.
    crc ^= static_cast<unsigned char>(c);
    // The subtraction replaces a branch: a low bit of 1 becomes a mask of all ones and applies the
    // polynomial, a low bit of 0 becomes an empty mask.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Raw DEFLATE, as a zip member holds it.
std::string Deflated(const std::string& bytes) {
  z_stream stream{};
  // Negative window bits make zlib leave out its own header and trailer, which a zip member must
  // not contain.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The bound is large enough for the whole output, so one deflate call with Z_FINISH can complete
  // the stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Comes before the check of the result, so that zlib's state is released on the failing path as
  // well.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

// Writes the lowest byte first and drops what does not fit: 0x04034B50 in four bytes becomes 50 4B
// 03 04.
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
  constexpr std::uint32_t STORED = 0;
  constexpr std::uint32_t DEFLATED = 8;
  std::string archive;
  std::string directory;
  for (const ArchiveMember& member : members) {
    const std::uint32_t crc = Crc32(member.bytes) ^ (member.wrong_checksum ? 1u : 0u);
    const auto offset = static_cast<std::uint32_t>(archive.size());
    const auto size = member.stated_size.value_or(static_cast<std::uint32_t>(member.bytes.size()));
    const auto name_size = static_cast<std::uint32_t>(member.name.size());
    std::string data = member.deflated ? Deflated(member.bytes) : member.bytes;
    if (member.damaged_deflate && !data.empty()) data[data.size() / 2] ^= 0x55;
    const auto data_size = static_cast<std::uint32_t>(data.size());
    // Version needed, flags, method, time, date, checksum, sizes (compressed, then not), name,
    // extra.
    const auto common = [&](std::string& out) {
      PutLittleEndian(out, VERSION_2_0, 2);
      PutLittleEndian(out, 0, 2);
      PutLittleEndian(out, member.deflated ? DEFLATED : STORED, 2);
      PutLittleEndian(out, 0, 2);
      PutLittleEndian(out, DATE_1980_01_01, 2);
      PutLittleEndian(out, crc, 4);
      PutLittleEndian(out, data_size, 4);
      PutLittleEndian(out, size, 4);
      PutLittleEndian(out, name_size, 2);
      PutLittleEndian(out, 0, 2);
    };
    PutLittleEndian(archive, LOCAL_HEADER, 4);
    common(archive);
    archive += member.name + data;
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

// Zip archives written by the tests themselves (sigrok sessions cut as a test needs them), their
// members stored or deflated (through zlib), so that a member can carry a checksum that its bytes
// do not match or compressed data damaged on the way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ArchiveMember {
  std::string name;
  std::string bytes;
  bool wrong_checksum = false;
  bool deflated = false;
  bool damaged_deflate = false;  // a byte in the middle of the deflated data changed
  // The uncompressed size that the headers give, if not the bytes' own (a member that inflates
  // past what the directory promises); the checksum stays that of the bytes.
  std::optional<std::uint32_t> stated_size = std::nullopt;
};

std::string StoredArchive(const std::vector<ArchiveMember>& members);

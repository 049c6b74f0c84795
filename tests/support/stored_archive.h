// Zip archives written by the tests themselves (sigrok sessions cut as a test needs them), their
// members stored or deflated (through zlib), so that a member can carry a checksum that its bytes
// do not match or compressed data damaged on the way.
#pragma once

#include <string>
#include <vector>

struct ArchiveMember {
  std::string name;
  std::string bytes;
  bool wrong_checksum = false;
  bool deflated = false;
  bool damaged_deflate = false;  // a byte in the middle of the deflated data changed
};

std::string StoredArchive(const std::vector<ArchiveMember>& members);

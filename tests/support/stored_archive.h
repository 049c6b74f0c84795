// Zip archives of stored members written by the tests themselves (sigrok sessions cut as a test
// needs them), so that a member can carry a checksum that its bytes do not match.
#pragma once

#include <string>
#include <vector>

struct ArchiveMember {
  std::string name;
  std::string bytes;
  bool wrong_checksum = false;
};

std::string StoredArchive(const std::vector<ArchiveMember>& members);

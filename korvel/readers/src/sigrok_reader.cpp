// sigrok session files: a zip holding an ini-like "metadata" (rate, probes, unit size) and raw
// logic chunks of little-endian samples, bit k for probe k+1. The reader adds only the transitions
// to the capture.
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "file_descriptor.h"
#include "file_readers.h"
#include "read_errors.h"
#include "reader_notes.h"
#include "readers/sample_rate.h"
#include "ticks.h"
#include "timed_rate.h"

namespace CaptureReaders {

namespace {

constexpr std::size_t READ_BYTES = std::size_t{1} << 20;
constexpr U32 MAX_UNIT_BYTES = 8;

// Whether the file begins with a zip archive's first local header.
bool BeginsAsZip(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const FileDescriptor file(fd);
  char start[4];
  return ::read(fd, start, sizeof start) == 4 && std::memcmp(start, "PK\x03\x04", 4) == 0;
}

// An open member of an archive, closed when it goes.
using ZipMember = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

class ZipArchive {
 public:
  explicit ZipArchive(const std::string& path) : path(path) {
    int code = 0;
    archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      const std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      // A zip archive's directory is its last part: a file that begins as one without it was not
      // written or copied whole.
      if (code == ZIP_ER_NOZIP && BeginsAsZip(path)) {
        ThrowForFile(path,
                     "the sigrok session is cut short: its zip archive ends before its "
                     "directory (was the file written or copied whole?)");
      }
      ThrowForFile(path, "not a sigrok session file (" + text + ")");
    }
  }
  ~ZipArchive() { zip_discard(archive); }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  const std::string& GetPath() const { return path; }

  bool Has(const std::string& name) const { return zip_name_locate(archive, name.c_str(), 0) >= 0; }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
      if (name != nullptr) names.emplace_back(name);
    }
    return names;
  }

  // The uncompressed size of the named members (0 for one that cannot be looked up).
  U64 Size(const std::vector<std::string>& names) const {
    U64 total = 0;
    for (const std::string& name : names) {
      zip_stat_t status;
      zip_stat_init(&status);
      if (zip_stat(archive, name.c_str(), 0, &status) == 0 && (status.valid & ZIP_STAT_SIZE)) {
        total += status.size;
      }
    }
    return total;
  }

  // The uncompressed size of one member, if the directory gives it.
  std::optional<U64> MemberSize(const std::string& name) const {
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat(archive, name.c_str(), 0, &status) != 0 || !(status.valid & ZIP_STAT_SIZE)) {
      return std::nullopt;
    }
    return status.size;
  }

  // The directory's entry for a member, if it has one.
  std::optional<zip_stat_t> Stat(const std::string& name) const {
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat(archive, name.c_str(), 0, &status) != 0) return std::nullopt;
    return status;
  }

  // Opens a member for reading: its data inflated, or with ZIP_FL_COMPRESSED as stored.
  ZipMember Open(const std::string& name, zip_flags_t flags = 0) const {
    zip_file_t* member = zip_fopen(archive, name.c_str(), flags);
    if (member == nullptr) {
      ThrowForFile(path, "cannot read " + Escaped(name) + ": " + zip_strerror(archive));
    }
    return ZipMember(member, &zip_fclose);
  }

  // Reads up to `size` bytes; 0 at the member's end.
  std::size_t Read(zip_file_t* member, const std::string& name, char* into,
                   std::size_t size) const {
    const zip_int64_t count = zip_fread(member, into, size);
    if (count < 0) {
      const std::string text = zip_file_strerror(member);
      ThrowForFile(path, "cannot read " + Escaped(name) + ": " + text);
    }
    return static_cast<std::size_t>(count);
  }

  // Reads a small member whole; one that inflates past `limit` bytes is refused.
  std::string ReadWhole(const std::string& name, std::size_t limit) const {
    const ZipMember member = Open(name);
    std::string text;
    char block[4096];
    for (std::size_t count; (count = Read(member.get(), name, block, sizeof block)) > 0;) {
      text.append(block, count);
      if (text.size() > limit) {
        ThrowForFile(
            path, name + " is larger than " + SizeText(limit) + ", more than any sigrok session's");
      }
    }
    return text;
  }

 private:
  std::string path;
  zip_t* archive;
};

std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

struct SessionMetadata {
  std::string capture_file;
  std::optional<U32> sample_rate;
  std::string sample_rate_text;
  U32 unit_bytes = 1;
  std::map<U32, std::string> probes;  // probe number (1-based) to name
};

bool ParseNumber(const std::string& text, U32 limit, U32* value) {
  if (text.empty() || text.size() > 10) return false;
  U64 number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<U64>(c - '0');
  }
  if (number > limit) return false;
  *value = static_cast<U32>(number);
  return true;
}

// The first logic device of the session: its section carries "capturefile".
SessionMetadata ParseMetadata(const std::string& path, const std::string& text) {
  SessionMetadata device;
  std::string section;
  bool found = false;
  U64 line_number = 0;
  std::size_t at = 0;
  auto fail = [&](const std::string& what) {
    ThrowForFile(path, "metadata line " + std::to_string(line_number) + ": " + what);
  };
  while (at < text.size()) {
    const std::size_t newline = std::min(text.find('\n', at), text.size());
    const std::string line = Trimmed(std::string_view(text).substr(at, newline - at));
    at = newline + 1;
    ++line_number;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      if (found) break;
      section = line;
      continue;
    }
    if (section.rfind("[device", 0) != 0) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) fail("expected key = value, found '" + Escaped(line) + "'");
    const std::string key = Trimmed(std::string_view(line).substr(0, equals));
    const std::string value = Trimmed(std::string_view(line).substr(equals + 1));
    if (key == "capturefile") {
      device.capture_file = value;
      found = true;
    } else if (key == "samplerate") {
      device.sample_rate = ParseSampleRate(value, RateSpelling::SIGROK);
      device.sample_rate_text = value;
      if (!device.sample_rate) fail("bad samplerate '" + Escaped(value) + "'");
    } else if (key == "unitsize") {
      if (!ParseNumber(value, MAX_UNIT_BYTES, &device.unit_bytes) || device.unit_bytes == 0) {
        fail("unitsize '" + Escaped(value) + "' is not 1 to " + std::to_string(MAX_UNIT_BYTES));
      }
    } else if (key.rfind("probe", 0) == 0) {
      U32 number = 0;
      if (!ParseNumber(key.substr(5), MAX_UNIT_BYTES * 8, &number) || number == 0) {
        fail("bad probe '" + Escaped(key) + "'");
      }
      device.probes[number] = Escaped(value);
    }
  }
  if (!found) ThrowForFile(path, "metadata names no logic capture file (capturefile=)");
  if (device.probes.empty()) ThrowForFile(path, "metadata names no probe");
  for (const auto& [number, name] : device.probes) {
    if (number > device.unit_bytes * 8) {
      ThrowForFile(path, "probe" + std::to_string(number) + " lies outside unitsize " +
                             std::to_string(device.unit_bytes));
    }
  }
  return device;
}

// Walks samples, keeping the last one, and emits an edge per changed probe bit.
class TransitionWalker {
 public:
  TransitionWalker(CaptureData* capture, U64 mask, const U32* line_of_bit)
      : capture(capture), mask(mask), line_of_bit(line_of_bit) {}
  // Edges go to per-line runs instead (`runs[line]`), numbered from `first_sample` on.
  TransitionWalker(std::vector<U64>* runs, U64 mask, const U32* line_of_bit, U64 first_sample)
      : capture(nullptr), runs(runs), mask(mask), line_of_bit(line_of_bit), sample(first_sample) {}

  void Start(U64 first_unit) { previous = first_unit & mask; }
  U64 GetPrevious() const { return previous; }
  U64 GetSample() const { return sample; }

  // `count` whole units of `UNIT` bytes; sample numbers continue from the last call.
  template <std::size_t UNIT>
  void WalkFixed(const unsigned char* units, std::size_t count) {
    constexpr std::size_t PER_WORD = 8 / UNIT;
    const U64 word_mask = Broadcast<UNIT>(mask);
    std::size_t i = 0;
    U64 same = Broadcast<UNIT>(previous);
    while (i < count) {
      // Runs of equal samples (a bus between transactions) go by 32 bytes at a time, then by
      // eight.
      if (i + 4 * PER_WORD <= count) {
        U64 words[4];
        std::memcpy(words, units + i * UNIT, sizeof words);
        if ((((words[0] ^ same) | (words[1] ^ same) | (words[2] ^ same) | (words[3] ^ same)) &
             word_mask) == 0) {
          i += 4 * PER_WORD;
          continue;
        }
      }
      if (i + PER_WORD <= count) {
        U64 word;
        std::memcpy(&word, units + i * UNIT, 8);
        const U64 differs = (word & word_mask) ^ same;
        if (differs == 0) {
          i += PER_WORD;
          continue;
        }
        i += static_cast<std::size_t>(__builtin_ctzll(differs)) / (8 * UNIT);
      } else if ((Load(units + i * UNIT, UNIT) & mask) == previous) {
        ++i;
        continue;
      }
      Emit(sample + i, Load(units + i * UNIT, UNIT));
      same = Broadcast<UNIT>(previous);
      ++i;
    }
    sample += count;
  }

  void WalkAny(const unsigned char* units, std::size_t count, std::size_t unit_bytes) {
    for (std::size_t i = 0; i < count; ++i) {
      const U64 unit = Load(units + i * unit_bytes, unit_bytes);
      if ((unit & mask) != previous) Emit(sample + i, unit);
    }
    sample += count;
  }

 private:
  template <std::size_t UNIT>
  static U64 Broadcast(U64 unit) {
    U64 word = 0;
    for (std::size_t k = 0; k < 8 / UNIT; ++k) word |= unit << (k * 8 * UNIT);
    return word;
  }

  static U64 Load(const unsigned char* bytes, std::size_t count) {
    U64 unit = 0;
    for (std::size_t k = 0; k < count; ++k) unit |= U64{bytes[k]} << (8 * k);
    return unit;
  }

  void Emit(U64 at, U64 unit) {
    const U64 current = unit & mask;
    for (U64 changed = current ^ previous; changed != 0; changed &= changed - 1) {
      const U32 line = line_of_bit[__builtin_ctzll(changed)];
      if (runs != nullptr) {
        runs[line].push_back(at);
      } else {
        capture->AddEdge(line, at);
      }
    }
    previous = current;
  }

  CaptureData* capture;
  std::vector<U64>* runs = nullptr;
  U64 mask;
  const U32* line_of_bit;
  U64 previous = 0;
  U64 sample = 0;
};

U64 LoadUnit(const unsigned char* bytes, std::size_t count) {
  U64 unit = 0;
  for (std::size_t k = 0; k < count; ++k) unit |= U64{bytes[k]} << (8 * k);
  return unit;
}

void WalkUnits(TransitionWalker& walker, const unsigned char* units, std::size_t whole,
               std::size_t unit) {
  switch (unit) {
    case 1:
      walker.WalkFixed<1>(units, whole);
      break;
    case 2:
      walker.WalkFixed<2>(units, whole);
      break;
    case 4:
      walker.WalkFixed<4>(units, whole);
      break;
    case 8:
      walker.WalkFixed<8>(units, whole);
      break;
    default:
      walker.WalkAny(units, whole, unit);
      break;
  }
}

std::string LeftOverNote(std::size_t bytes) {
  return "the last " + std::to_string(bytes) +
         " bytes of the logic data are less than one sample and were left out";
}

// One member of the logic data, inflated and walked on its own: its first and last sample, and
// per line the edges after its first sample, in the capture's sample numbers.
struct MemberTransitions {
  bool done = false;
  std::exception_ptr failure;
  U64 bytes = 0;  // inflated
  U64 units = 0;
  std::size_t left_over = 0;  // bytes past the last whole unit
  U64 first_unit = 0;
  U64 last_unit = 0;
  std::vector<std::vector<U64>> runs;
};

// Walks the whole units among the next `bytes` bytes of a member's samples; the caller keeps
// the bytes of a unit cut at their end for the next call.
void WalkBytes(MemberTransitions& member, TransitionWalker& walker, std::size_t unit,
               const unsigned char* units, std::size_t bytes) {
  const std::size_t whole = bytes / unit;
  if (whole > 0) {
    if (member.units == 0) {
      member.first_unit = LoadUnit(units, unit);
      walker.Start(member.first_unit);
    }
    WalkUnits(walker, units, whole, unit);
    member.last_unit = LoadUnit(units + (whole - 1) * unit, unit);
    member.units += whole;
  }
}

// A DEFLATE decompressor of its own for each thread (one holds state between its calls).
using Decompressor =
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)>;

Decompressor NewDecompressor() {
  return Decompressor(libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
}

// A deflated member up to this size is inflated whole, in one call.
constexpr U64 MAX_WHOLE_INFLATE_BYTES = U64{64} << 20;

// A member that inflates past the size that the archive's directory gives it is refused: its
// samples would not be the ones the directory promises, and a deflate stream can be made to
// inflate without end.
[[noreturn]] void ThrowInflatesPast(const std::string& path, const std::string& name, U64 size) {
  ThrowForFile(path, Escaped(name) + " inflates past the " + std::to_string(size) +
                         " bytes that the archive's directory gives it: the file is damaged");
}

// The member's samples inflated in one call, which is several times as fast as zlib's
// streaming inflate, and checked against the directory's CRC. Empty when the member is not
// plainly deflated, larger than MAX_WHOLE_INFLATE_BYTES, or does not inflate to the size and
// CRC that the directory gives: the streaming read then reads it and names what is wrong. One
// that inflates past the directory's size is refused.
std::optional<std::vector<unsigned char>> InflateWhole(const ZipArchive& archive,
                                                       const std::string& name,
                                                       libdeflate_decompressor* decompressor) {
  const std::optional<zip_stat_t> status = archive.Stat(name);
  constexpr zip_uint64_t NEEDED =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
  if (decompressor == nullptr || !status || (status->valid & NEEDED) != NEEDED ||
      status->comp_method != ZIP_CM_DEFLATE || status->size > MAX_WHOLE_INFLATE_BYTES ||
      status->comp_size > MAX_WHOLE_INFLATE_BYTES ||
      ((status->valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 &&
       status->encryption_method != ZIP_EM_NONE)) {
    return std::nullopt;
  }
  std::vector<unsigned char> deflated(static_cast<std::size_t>(status->comp_size));
  {
    const ZipMember raw = archive.Open(name, ZIP_FL_COMPRESSED);
    std::size_t have = 0;
    while (have < deflated.size()) {
      const zip_int64_t count =
          zip_fread(raw.get(), deflated.data() + have, deflated.size() - have);
      if (count <= 0) return std::nullopt;
      have += static_cast<std::size_t>(count);
    }
  }
  std::vector<unsigned char> inflated(static_cast<std::size_t>(status->size));
  const libdeflate_result result = libdeflate_deflate_decompress(
      decompressor, deflated.data(), deflated.size(), inflated.data(), inflated.size(), nullptr);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
    ThrowInflatesPast(archive.GetPath(), name, status->size);
  }
  if (result != LIBDEFLATE_SUCCESS ||
      libdeflate_crc32(0, inflated.data(), inflated.size()) != status->crc) {
    return std::nullopt;
  }
  return inflated;
}

// Reads the member `name` through libzip's streaming inflate (which gives no more than the size
// that the directory states), handing its bytes to `walk` a read at a time.
template <typename Walk>
void StreamMember(const ZipArchive& archive, const std::string& name,
                  std::vector<unsigned char>& buffer, const std::size_t& cut_unit_bytes,
                  ReadProgress* progress, const Walk& walk) {
  const ZipMember file = archive.Open(name);
  for (;;) {
    const std::size_t count = archive.Read(
        file.get(), name, reinterpret_cast<char*>(buffer.data()) + cut_unit_bytes, READ_BYTES);
    if (count == 0) break;
    if (progress != nullptr) progress->done.fetch_add(count, std::memory_order_relaxed);
    walk(cut_unit_bytes + count);
  }
}

// A batch of consecutive members, walked as one run of samples from the batch's first sample on.
MemberTransitions WalkMembers(const ZipArchive& archive, const std::vector<std::string>& names,
                              std::size_t first, std::size_t end, std::size_t unit,
                              U64 first_sample, U64 mask, const U32* line_of_bit, U32 lines,
                              libdeflate_decompressor* decompressor, ReadProgress* progress) {
  MemberTransitions member;
  member.runs.resize(lines);
  TransitionWalker walker(member.runs.data(), mask, line_of_bit, first_sample);
  std::vector<unsigned char> buffer;
  std::size_t cut_unit_bytes = 0;  // bytes of a unit cut by a read, at the buffer's start
  for (std::size_t k = first; k < end; ++k) {
    const std::string& name = names[k];
    if (const auto inflated = InflateWhole(archive, name, decompressor)) {
      if (progress != nullptr) {
        progress->done.fetch_add(inflated->size(), std::memory_order_relaxed);
      }
      member.bytes += inflated->size();
      WalkBytes(member, walker, unit, inflated->data(), inflated->size());
      member.left_over = inflated->size() % unit;
      continue;
    }
    if (buffer.empty()) buffer.resize(READ_BYTES + unit);
    cut_unit_bytes = 0;
    StreamMember(archive, name, buffer, cut_unit_bytes, progress, [&](std::size_t bytes) {
      member.bytes += bytes - cut_unit_bytes;
      WalkBytes(member, walker, unit, buffer.data(), bytes);
      cut_unit_bytes = bytes % unit;
      std::memmove(buffer.data(), buffer.data() + (bytes - cut_unit_bytes), cut_unit_bytes);
    });
    member.left_over = cut_unit_bytes;
  }
  return member;
}

// Members are walked in batches of at least this many inflated bytes (a member larger than
// that is a batch of its own): a thread's work on a batch then outweighs its hand-over, so that
// a session of many small members is not slower on several threads than on one.
constexpr U64 MIN_BATCH_BYTES = U64{8} << 20;
// Each thread opens the archive for itself, and an open archive holds its whole directory: the
// threads' copies together stay within this many entries (a session of 100,000 small members
// is read on two threads, not sixteen).
constexpr U64 MAX_OPEN_DIRECTORY_ENTRIES = U64{1} << 18;

// The logic data's members inflated and walked on every core, a few members ahead of the one
// that goes into the capture, and joined in order: an edge at a member's first sample comes from
// comparing it with the previous member's last. Null when the members cannot be walked apart (a
// unit cut across two members, a size that the directory does not give or that the member does
// not have): the caller then reads them one after the other.
std::shared_ptr<CaptureData> ReadMembersInParallel(const std::string& path,
                                                   const ZipArchive& archive,
                                                   const SessionMetadata& device, U32 rate,
                                                   const std::vector<std::string>& chunks,
                                                   ReadProgress* progress, std::size_t* left_over) {
  const std::size_t unit = device.unit_bytes;
  const std::size_t members_count = chunks.size();
  std::vector<U64> sizes(members_count);
  std::vector<U64> member_first_sample(members_count + 1, 0);
  // Batches of consecutive members: batch b holds members batch_start[b] to batch_start[b + 1].
  std::vector<std::size_t> batch_start = {0};
  U64 batch_bytes = 0;
  for (std::size_t k = 0; k < members_count; ++k) {
    const std::optional<U64> size = archive.MemberSize(chunks[k]);
    if (!size || (k + 1 < members_count && *size % unit != 0)) return nullptr;
    sizes[k] = *size;
    member_first_sample[k + 1] = member_first_sample[k] + *size / unit;
    batch_bytes += *size;
    if (batch_bytes >= MIN_BATCH_BYTES && k + 1 < members_count) {
      batch_start.push_back(k + 1);
      batch_bytes = 0;
    }
  }
  batch_start.push_back(members_count);
  const std::size_t count = batch_start.size() - 1;
  const U64 directory_entries = std::max<U64>(1, archive.Names().size());
  const std::size_t threads = std::min<std::size_t>(
      {std::max(1u, std::thread::hardware_concurrency()), count, 16,
       static_cast<std::size_t>(std::max<U64>(1, MAX_OPEN_DIRECTORY_ENTRIES / directory_entries))});
  if (threads < 2) return nullptr;
  std::vector<U64> first_sample(count + 1, 0);
  std::vector<U64> batch_size(count, 0);
  for (std::size_t b = 0; b < count; ++b) {
    first_sample[b] = member_first_sample[batch_start[b]];
    for (std::size_t k = batch_start[b]; k < batch_start[b + 1]; ++k) batch_size[b] += sizes[k];
  }
  first_sample[count] = member_first_sample[members_count];
  U32 line_of_bit[MAX_UNIT_BYTES * 8] = {};
  U64 mask = 0;
  U32 lines = 0;
  for (const auto& [number, name] : device.probes) {
    line_of_bit[number - 1] = lines++;
    mask |= U64{1} << (number - 1);
  }

  std::vector<MemberTransitions> members(count);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;
  std::size_t joined = 0;
  bool stop = false;
  const std::size_t window = 2 * threads;
  // An archive is read by one thread at a time: each worker has its own, opened here, since
  // opening one reads the time zone, which the C library does not guard for other threads.
  std::vector<std::unique_ptr<ZipArchive>> archives;
  for (std::size_t t = 0; t < threads; ++t) archives.push_back(std::make_unique<ZipArchive>(path));
  auto work = [&](const ZipArchive& own) {
    const Decompressor decompressor = NewDecompressor();
    for (;;) {
      std::size_t k = 0;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || next >= count || next < joined + window; });
        if (stop || next >= count) return;
        k = next++;
      }
      MemberTransitions member;
      try {
        member = WalkMembers(own, chunks, batch_start[k], batch_start[k + 1], unit, first_sample[k],
                             mask, line_of_bit, lines, decompressor.get(), progress);
      } catch (...) {
        member.failure = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(mutex);
      members[k] = std::move(member);
      members[k].done = true;
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  auto end_workers = [&] {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& worker : workers) worker.join();
  };

  auto capture = std::make_shared<CaptureData>(rate);
  try {
    for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work, std::cref(*archives[t]));
    bool started = false;
    U64 previous = 0;
    for (std::size_t k = 0; k < count; ++k) {
      MemberTransitions member;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return members[k].done; });
        member = std::move(members[k]);
      }
      if (member.failure) std::rethrow_exception(member.failure);
      if (member.bytes != batch_size[k]) {
        end_workers();
        return nullptr;
      }
      if (member.units > 0) {
        const U64 first = member.first_unit & mask;
        if (!started) {
          // The first sample gives every line its initial level.
          for (const auto& [number, name] : device.probes) {
            capture->AddLine(name, (first >> (number - 1)) & 1 ? BIT_HIGH : BIT_LOW);
          }
          started = true;
        } else {
          for (U64 bits = first ^ previous; bits != 0; bits &= bits - 1) {
            capture->AddEdge(line_of_bit[__builtin_ctzll(bits)], first_sample[k]);
          }
        }
        for (U32 line = 0; line < lines; ++line) {
          capture->AddEdges(line, member.runs[line].data(), member.runs[line].size());
        }
        previous = member.last_unit & mask;
      }
      if (k + 1 == count) *left_over = member.left_over;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        joined = k + 1;
      }
      changed.notify_all();
    }
    end_workers();
    if (!started) ThrowForFile(path, "the logic data holds no sample");
  } catch (...) {
    if (!workers.empty() && !stop) end_workers();
    throw;
  }
  capture->Finish(first_sample[count]);
  return capture;
}

// The chunks of a logic capture: "logic-1-1", "logic-1-2", ... or one "logic-1". A chunk
// missing before others would cut the capture short where it is: the file is damaged.
std::vector<std::string> ChunkNames(const std::string& path, const ZipArchive& archive,
                                    const std::string& capture_file) {
  std::vector<std::string> names;
  for (U64 k = 1;; ++k) {
    const std::string name = capture_file + "-" + std::to_string(k);
    if (!archive.Has(name)) break;
    names.push_back(name);
  }
  const std::string prefix = capture_file + "-";
  for (const std::string& member : archive.Names()) {
    if (member.size() <= prefix.size() || member.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string number = member.substr(prefix.size());
    if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 18) {
      continue;
    }
    if (std::stoull(number) > names.size() + 1) {
      ThrowForFile(path, "the logic data is damaged: " + Escaped(prefix) +
                             std::to_string(names.size() + 1) + " is missing, but " +
                             Escaped(member) + " follows it");
    }
  }
  if (names.empty() && archive.Has(capture_file)) names.push_back(capture_file);
  return names;
}

}  // namespace

std::shared_ptr<CaptureData> ReadSigrokSession(const std::string& path,
                                               const CaptureReadOptions& options,
                                               std::vector<std::string>& notes) {
  const ZipArchive archive(path);
  if (!archive.Has("metadata")) ThrowForFile(path, "not a sigrok session file (no metadata)");
  const SessionMetadata device =
      ParseMetadata(path, archive.ReadWhole("metadata", MAX_METADATA_BYTES));
  if (!device.sample_rate && !options.sample_rate) {
    ThrowForFile(path, "metadata gives no samplerate: give the sample rate");
  }
  U32 rate = device.sample_rate.value_or(0);
  if (options.sample_rate) {
    rate = *options.sample_rate;
    notes.push_back("sample rate " + RateText(rate) + " as given" +
                    (device.sample_rate ? " (the file states " + RateText(*device.sample_rate) + ")"
                                        : std::string()));
  }
  const std::vector<std::string> chunks = ChunkNames(path, archive, device.capture_file);
  if (chunks.empty())
    ThrowForFile(path, "no logic data (" + Escaped(device.capture_file) + ") in the file");

  if (options.progress != nullptr) options.progress->total.store(archive.Size(chunks));
  std::size_t left_over = 0;
  if (auto capture = ReadMembersInParallel(path, archive, device, rate, chunks, options.progress,
                                           &left_over)) {
    if (left_over > 0) notes.push_back(LeftOverNote(left_over));
    return capture;
  }
  if (options.progress != nullptr) options.progress->done.store(0);
  auto capture = std::make_shared<CaptureData>(rate);
  U32 line_of_bit[MAX_UNIT_BYTES * 8] = {};
  U64 mask = 0;
  const std::size_t unit = device.unit_bytes;
  std::vector<unsigned char> buffer(READ_BYTES + unit);
  std::size_t cut_unit_bytes = 0;  // bytes of a unit cut by a read, at the buffer's start
  bool started = false;
  TransitionWalker walker(capture.get(), 0, line_of_bit);
  const Decompressor decompressor = NewDecompressor();
  for (const std::string& chunk : chunks) {
    // A deflated member is inflated whole where it can be, which also refuses one that inflates
    // past its directory's size; its bytes then come from there a read's worth at a time.
    const std::optional<std::vector<unsigned char>> inflated =
        InflateWhole(archive, chunk, decompressor.get());
    std::size_t inflated_at = 0;
    const ZipMember member = inflated ? ZipMember(nullptr, &zip_fclose) : archive.Open(chunk);
    for (;;) {
      std::size_t count = 0;
      if (inflated) {
        count = std::min(READ_BYTES, inflated->size() - inflated_at);
        // An empty member's data may be null, which memcpy may not be given even for nothing.
        if (count > 0) {
          std::memcpy(buffer.data() + cut_unit_bytes, inflated->data() + inflated_at, count);
        }
        inflated_at += count;
      } else {
        count = archive.Read(member.get(), chunk,
                             reinterpret_cast<char*>(buffer.data()) + cut_unit_bytes, READ_BYTES);
      }
      if (count == 0) break;
      if (options.progress != nullptr) {
        options.progress->done.fetch_add(count, std::memory_order_relaxed);
      }
      const std::size_t bytes = cut_unit_bytes + count;
      const unsigned char* units = buffer.data();
      std::size_t whole = bytes / unit;
      if (whole > 0 && !started) {
        // The first sample gives every line its initial level.
        U64 first = 0;
        for (std::size_t k = 0; k < unit; ++k) first |= U64{units[k]} << (8 * k);
        for (const auto& [number, name] : device.probes) {
          line_of_bit[number - 1] =
              capture->AddLine(name, (first >> (number - 1)) & 1 ? BIT_HIGH : BIT_LOW);
          mask |= U64{1} << (number - 1);
        }
        walker = TransitionWalker(capture.get(), mask, line_of_bit);
        walker.Start(first);
        started = true;
      }
      WalkUnits(walker, units, whole, unit);
      cut_unit_bytes = bytes - whole * unit;
      std::memmove(buffer.data(), buffer.data() + whole * unit, cut_unit_bytes);
    }
  }
  if (!started) ThrowForFile(path, "the logic data holds no sample");
  if (cut_unit_bytes > 0) notes.push_back(LeftOverNote(cut_unit_bytes));
  capture->Finish(walker.GetSample());
  return capture;
}

}  // namespace CaptureReaders

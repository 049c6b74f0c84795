// What the SDK's sources need from the compiler beyond standard C++, with a fallback for each
// compiler that lacks it (MSVC has no overflow builtins; TLS models exist only in ELF).
#pragma once

#include <cstdint>
#include <limits>

// The initial-exec TLS model for a library's thread_local state: no call to look it up, as long
// as the library is linked into the program or loaded with it. Only ELF targets have the models.
#if defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define KORVEL_TLS_INITIAL_EXEC [[gnu::tls_model("initial-exec")]]
#else
#define KORVEL_TLS_INITIAL_EXEC
#endif

// a * b + c into *result; true when that does not fit in 64 bits (*result is then unspecified).
inline bool MultiplyAddOverflows(std::uint64_t a, std::uint64_t b, std::uint64_t c,
                                 std::uint64_t* result) {
#if defined(__GNUC__) || defined(__clang__)
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, result);
#else
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  if (a != 0 && b > MAX / a) return true;
  if (a * b > MAX - c) return true;
  *result = a * b + c;
  return false;
#endif
}

// A class's static constexpr member is an inline variable, which a Windows DLL exports only from
// a source of its own that emits it; the DLL's users import it from there. The source of each
// exported class names its constants once with this.
#if defined(_WIN32) && defined(__GNUC__)
#define KORVEL_EMIT_CONSTANT(name, member) [[gnu::used]] static const void* const name = &member
#else
#define KORVEL_EMIT_CONSTANT(name, member) static_assert(true)
#endif

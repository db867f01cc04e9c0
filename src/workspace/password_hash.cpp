/*
 * Hashes a password with Argon2id under a process-wide limit on concurrent runs. The public
 * function waits for a turn and hashes inside it, then reports separately a turn that never came
 * and a hash that failed.
 */
#include "workspace/password_hash.hpp"

#include <argon2.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "core/system_random.hpp"
#include "workspace/turns.hpp"

namespace zorv {

namespace {

constexpr std::uint32_t kIterations = 2;
// In KiB, as the library expects: 19456 / 1024 = 19 MiB.
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::optional<std::string> hash_now(std::string_view password) {
    std::array<unsigned char, kSaltBytes> salt{};
    if (!fill_system_random(salt)) return std::nullopt;
    // The length counts the terminating NUL, at which the string built below ends.
    std::vector<char> encoded(
        argon2_encodedlen(kIterations, kMemoryKiB, kLanes, kSaltBytes, kHashBytes, Argon2_id));
    int rc =
        argon2id_hash_encoded(kIterations, kMemoryKiB, kLanes, password.data(), password.size(),
                              salt.data(), salt.size(), kHashBytes, encoded.data(), encoded.size());
    if (rc != ARGON2_OK) return std::nullopt;
    return std::string(encoded.data());
}

}  // namespace

Expected<std::string, HashFailure> hash_password(std::string_view password,
                                                 std::chrono::steady_clock::time_point deadline) {
    // Static, so that all callers share one queue; a local object would limit nothing.
    static Turns turns(kHashesAtOnce, kHashesWaitingAtMost);
    std::optional<std::string> hash;
    if (!turns.run_by(deadline, [&] { hash = hash_now(password); }))
        return unexpected(HashFailure::Busy);
    if (!hash) return unexpected(HashFailure::Failed);
    return std::move(*hash);
}

}  // namespace zorv

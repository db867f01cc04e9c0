#pragma once
// Record storage of the local record store: one SQLite file in WAL mode,
// records keyed by context, domain, record type and sid. Every operation is
// serialised on one connection; a write is durable once it returns.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zorv::vadu {

struct RecordKind {
    std::string_view context;
    std::string_view domain;
    std::string_view type;
};

class RecordDb {
  public:
    // Opens or creates the database file; the error is a readable text.
    static Expected<std::unique_ptr<RecordDb>, std::string> open(const std::string& path);
    ~RecordDb();
    RecordDb(const RecordDb&) = delete;
    RecordDb& operator=(const RecordDb&) = delete;

    // The stored text, or nullopt when no record has this sid.
    Expected<std::optional<std::string>, std::string> get(const RecordKind& kind,
                                                          std::string_view sid);
    // The sids of the kind in creation order.
    Expected<std::vector<std::string>, std::string> list(const RecordKind& kind);
    // Stores the text under `sid`, replacing the record held there (which
    // keeps its place in the creation order).
    Expected<Ok, std::string> put(const RecordKind& kind, std::string_view sid,
                                  std::string_view text);
    // Stores a new record under a fresh random sid, unique within the kind;
    // `text_for` builds the record text for the chosen sid.
    Expected<std::string, std::string> create(
        const RecordKind& kind, const std::function<std::string(const std::string&)>& text_for);

  private:
    struct Statements;
    explicit RecordDb(sqlite3* db);
    std::string error_text(std::string_view what) const;
    std::string next_candidate_sid(int attempt);

    std::mutex mutex_;
    sqlite3* db_;
    std::unique_ptr<Statements> statements_;
    std::mt19937_64 random_;
};

}  // namespace zorv::vadu

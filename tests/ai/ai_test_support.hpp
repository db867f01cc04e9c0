/*
 * Gives AI tests short ways to build model and provider entries, a changeable set of environment
 * variables, a ready client and a record of logged warnings. A test puts the entries into an
 * AiConfig and passes it with an environment lookup to make_client, which hands back a shared
 * client or throws. TestEnv and LogCapture each guard their data with a mutex, because the client
 * and the log may call in from other threads.
 */
#pragma once
// Configurations, clients and a log capture for the AI tests.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai/ai_client.hpp"
#include "ai/ai_config.hpp"
#include "server/stdout_log.hpp"

namespace zorv::testing {

inline ModelConfig model(std::string provider, std::string name, ModelPurpose purpose,
                         std::uint32_t priority = 1, bool enabled = true) {
    ModelConfig m;
    m.provider = std::move(provider);
    m.model = std::move(name);
    m.purpose = purpose;
    m.priority = priority;
    m.enabled = enabled;
    return m;
}

inline ProviderConfig provider(std::string name, std::string base_url, std::string api_key) {
    ProviderConfig p;
    p.name = std::move(name);
    p.base_url = std::move(base_url);
    p.api_key = std::move(api_key);
    return p;
}

// Environment variables a test can change while a client reads them.
class TestEnv {
  public:
    void set(const std::string& name, std::string value) {
        std::lock_guard lock(mutex_);
        vars_[name] = std::move(value);
    }
    void unset(const std::string& name) {
        std::lock_guard lock(mutex_);
        vars_.erase(name);
    }
    EnvLookup lookup() {
        // The lookup holds a pointer to this TestEnv and reads the map at each call, so a later
        // set or unset shows up; the TestEnv must outlive every client that was given the lookup.
        return [this](std::string_view name) -> std::optional<std::string> {
            std::lock_guard lock(mutex_);
            auto it = vars_.find(std::string(name));
            if (it == vars_.end()) return std::nullopt;
            return it->second;
        };
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> vars_;
};

inline std::shared_ptr<const AiClient> make_client(
    AiConfig config, EnvLookup env, std::chrono::milliseconds timeout = std::chrono::seconds(20),
    ProviderPoolSize pool = {}) {
    AiClientOptions options;
    options.timeout = timeout;
    options.pool = pool;
    options.env = std::move(env);
    auto client = AiClient::create(std::move(config), std::move(options));
    // A refused configuration becomes an exception with the client's own error text, so a test
    // stops here and not at an empty result.
    if (!client) throw std::runtime_error(client.error());
    return *client;
}

// The stdout log's WARN and ERROR lines while it lives, without their time.
class LogCapture {
  public:
    LogCapture() {
        setup_stdout_log(*LogFilter::parse("warn"), false, [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            // "<time>  WARN target: message\n" -> "WARN target: message"
            std::string text(line.substr(line.find(' ')));
            while (!text.empty() && text.front() == ' ') text.erase(0, 1);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            lines_.push_back(std::move(text));
        });
    }
    // The log's callback points into this object, so the log is shut down before the members go.
    ~LogCapture() { shutdown_stdout_log(); }

    std::vector<std::string> lines() {
        // Shut down here and again in the destructor, so a second shutdown has to be harmless.
        shutdown_stdout_log();
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace zorv::testing

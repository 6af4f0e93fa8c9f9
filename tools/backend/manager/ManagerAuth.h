#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumora::tools {

// The content manager's editors and their sessions. The editors come from a password file of
// lines "NAME:PASSWORD" (a line without a colon is the editor "manager"; empty lines and lines
// that begin with '#' are skipped). Only a salted, stretched hash of each password stays in
// memory, and sign-ins compare hashes in constant time. Sessions are random tokens that travel in
// an HttpOnly cookie, each with its own CSRF token. Safe to call from any thread.
class ManagerAuth {
public:
    using Clock = std::chrono::steady_clock;

    struct Session {
        std::string user;
        std::string csrf;
        Clock::time_point lastSeen;
    };

    // What a sign-in came to: a session token, or a refusal with the seconds to wait when the
    // address has failed too often.
    struct SignIn {
        std::string token;
        std::string csrf;
        int retryAfterSeconds = 0; // > 0: refused without looking at the password
    };

    static constexpr int kFailuresBeforeDelay = 5;
    static constexpr std::chrono::seconds kFailureWindow{60};
    static constexpr std::chrono::hours kSessionIdle{8};
    static constexpr std::size_t kMaxSessions = 1000;

    // Reads the password file; false with the reason when it cannot be read or names nobody.
    bool Load(const std::string& passwordFile, std::string& error);

    SignIn TrySignIn(const std::string& address, const std::string& user,
                     const std::string& password, Clock::time_point now = Clock::now());
    // The session of a token, refreshed; none when unknown or expired.
    std::optional<Session> Find(const std::string& token, Clock::time_point now = Clock::now());
    void SignOut(const std::string& token);

    // Constant-time equality of two texts (their lengths may show).
    static bool SameText(const std::string& a, const std::string& b);
    // `bytes` random bytes from the system's generator, as lower-case hex.
    static std::string RandomHex(std::size_t bytes);

private:
    struct Editor {
        std::vector<std::uint8_t> salt;
        std::vector<std::uint8_t> hash;
    };
    static std::vector<std::uint8_t> Stretch(const std::string& password,
                                             const std::vector<std::uint8_t>& salt);

    std::mutex mutex_;
    std::map<std::string, Editor> editors_;
    Editor nobody_; // compared against for an unknown name, so that it takes as long
    std::map<std::string, Session> sessions_;
    std::map<std::string, std::deque<Clock::time_point>> failures_; // by client address
};

} // namespace lumora::tools

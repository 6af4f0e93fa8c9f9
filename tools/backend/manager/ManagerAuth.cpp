/*
 * Turns a password file into salted hashes kept in memory, checks sign-ins against them and keeps
 * the sessions that result. Load has to succeed before the first TrySignIn, because it fills both
 * the editor map and the nobody_ entry that unknown names are hashed against. A successful
 * TrySignIn hands out a token, which Find later looks up and refreshes and SignOut removes. The
 * sessions and the failure records share one mutex.
 */
#include "ManagerAuth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace lumora::tools {
namespace {

constexpr int kStretchRounds = 20000;
// Also the length that TrySignIn compares, so the hashes made by Stretch and the random one in
// nobody_ must both have it.
constexpr std::size_t kHashBytes = 32;

std::vector<std::uint8_t> RandomBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("the system's random generator failed");
    }
    return bytes;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace

std::vector<std::uint8_t> ManagerAuth::Stretch(const std::string& password,
                                               const std::vector<std::uint8_t>& salt) {
    std::vector<std::uint8_t> hash(kHashBytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), kStretchRounds, EVP_sha256(),
                          static_cast<int>(hash.size()), hash.data()) != 1) {
        throw std::runtime_error("cannot hash a password");
    }
    return hash;
}

bool ManagerAuth::Load(const std::string& passwordFile, std::string& error) {
    std::ifstream in(passwordFile, std::ios::binary);
    if (!in) {
        error = "cannot read the manager's password file " + passwordFile;
        return false;
    }
    // Collected in a local map and moved into editors_ only at the end, so a failed load leaves
    // the earlier editors in place.
    std::map<std::string, Editor> editors;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Only the first colon splits the line: "anna:a:b" is the editor anna with the password
        // "a:b".
        const std::size_t colon = line.find(':');
        const std::string name = colon == std::string::npos ? "manager" : line.substr(0, colon);
        const std::string password = colon == std::string::npos ? line : line.substr(colon + 1);
        if (name.empty() || password.empty()) {
            error = "a line of " + passwordFile + " has an empty name or password";
            return false;
        }
        Editor editor;
        editor.salt = RandomBytes(16);
        editor.hash = Stretch(password, editor.salt);
        editors[name] = std::move(editor);
    }
    if (editors.empty()) {
        error = "the manager's password file " + passwordFile + " names no editor";
        return false;
    }
    nobody_.salt = RandomBytes(16);
    nobody_.hash = RandomBytes(kHashBytes);
    std::lock_guard lock(mutex_);
    editors_ = std::move(editors);
    return true;
}

// Ends in one of three ways: retryAfterSeconds above zero, a token with its CSRF text, or an empty
// SignIn for a wrong name or password. The mutex is released while the password is hashed, so that
// slow step does not hold up other callers.
ManagerAuth::SignIn ManagerAuth::TrySignIn(const std::string& address, const std::string& user,
                                           const std::string& password, Clock::time_point now) {
    {
        std::lock_guard lock(mutex_);
        auto& failed = failures_[address];
        while (!failed.empty() && now - failed.front() > kFailureWindow) {
            failed.pop_front();
        }
        if (static_cast<int>(failed.size()) >= kFailuresBeforeDelay) {
            // Each failure past the fifth doubles the wait after the last one, up to a minute.
            const int extra = static_cast<int>(failed.size()) - kFailuresBeforeDelay;
            // The wait runs from the last failure: 5 recorded failures give 2 seconds, 6 give 4, 9
            // give 32, and from 10 on 64 is cut to 60.
            const auto wait = std::chrono::seconds(std::min(60, 2 << std::min(extra, 5)));
            const auto allowed = failed.back() + wait;
            if (now < allowed) {
                SignIn refused;
                // Rounded up, so a remaining wait of 0.2 seconds is reported as 1 and not as 0,
                // which would read as a plain failure.
                refused.retryAfterSeconds = static_cast<int>(
                    std::chrono::ceil<std::chrono::seconds>(allowed - now).count());
                return refused;
            }
        }
    }
    const Editor* editor = &nobody_;
    {
        std::lock_guard lock(mutex_);
        if (auto found = editors_.find(user); found != editors_.end()) {
            editor = &found->second;
        }
    }
    // The hash is worked out for an unknown name too, against a random one that cannot match.
    const std::vector<std::uint8_t> hash = Stretch(password, editor->salt);
    // The hash comparison stands first so that it also runs for an unknown name; the pointer test
    // then refuses that name whatever the bytes.
    const bool match =
        CRYPTO_memcmp(hash.data(), editor->hash.data(), kHashBytes) == 0 && editor != &nobody_;
    std::lock_guard lock(mutex_);
    if (!match) {
        failures_[address].push_back(now);
        if (failures_.size() > 10000) {
            failures_.erase(failures_.begin()); // bounded; the oldest address is forgotten
        }
        return {};
    }
    failures_.erase(address);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        it = now - it->second.lastSeen > kSessionIdle ? sessions_.erase(it) : std::next(it);
    }
    // Expired sessions are gone by now, so the one unused for longest gives way only when 1000
    // live ones remain.
    if (sessions_.size() >= kMaxSessions) {
        auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](auto& a, auto& b) {
            return a.second.lastSeen < b.second.lastSeen;
        });
        sessions_.erase(oldest);
    }
    SignIn done;
    done.token = RandomHex(32);
    done.csrf = RandomHex(32);
    sessions_[done.token] = Session{user, done.csrf, now};
    return done;
}

std::optional<ManagerAuth::Session> ManagerAuth::Find(const std::string& token,
                                                      Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(token);
    if (token.empty() || found == sessions_.end()) {
        return std::nullopt;
    }
    if (now - found->second.lastSeen > kSessionIdle) {
        sessions_.erase(found);
        return std::nullopt;
    }
    found->second.lastSeen = now;
    // Returned as a copy, so the caller holds nothing inside the map once the lock is released.
    return found->second;
}

void ManagerAuth::SignOut(const std::string& token) {
    std::lock_guard lock(mutex_);
    sessions_.erase(token);
}

bool ManagerAuth::SameText(const std::string& a, const std::string& b) {
    // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both texts.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string ManagerAuth::RandomHex(std::size_t bytes) {
    return Hex(RandomBytes(bytes));
}

} // namespace lumora::tools

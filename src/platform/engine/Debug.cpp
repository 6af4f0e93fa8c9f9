/*
 * Sends every log call through Write, which records the message in a bounded history and then
 * passes one escaped line to standard error and the log file, as the settings allow. The history,
 * the file and the settings share one state object, and Write and the setters hold its mutex while
 * they touch it.
 */
#include "platform/engine/Debug.h"

#include <fstream>
#include <iostream>
#include <mutex>

#include "platform/engine/LogText.h"
#include "platform/engine/Trace.h"

namespace lumora {
namespace {

// The 2001st message pushes out the oldest.
constexpr std::size_t kHistoryLimit = 2000;

struct LogState {
    std::mutex mutex;
    std::deque<LogEntry> history;
    std::ofstream file;
    bool echo = true;
    LogType echoLeast = LogType::Log;
};

// Built on first use, so logging also works while other static objects are still being
// initialised.
LogState& State() {
    static LogState state;
    return state;
}

const char* Prefix(LogType type) {
    switch (type) {
    case LogType::Log:
        return "";
    case LogType::Warning:
        return "Warning: ";
    case LogType::Error:
        return "Error: ";
    case LogType::Exception:
        return "Exception: ";
    }
    return "";
}

} // namespace

void Debug::Log(const std::string& message) {
    Write(LogType::Log, message);
}
void Debug::LogWarning(const std::string& message) {
    Write(LogType::Warning, message);
}
void Debug::LogError(const std::string& message) {
    Write(LogType::Error, message);
}

void Debug::LogWriteFailure(const std::string& path, const std::string& reason) {
    Write(LogType::Error, "cannot write " + path + ": " + reason);
    // Write has released the mutex by now, so a log call made from inside the trace would not
    // deadlock.
    Trace::Emit("write_failed", {{"path", path}, {"error", reason}});
}

void Debug::LogException(const std::exception_ptr& error, const std::string& where) {
    std::string text;
    try {
        // Rethrowing is the way to reach the message behind an exception_ptr. A null pointer skips
        // it and is logged as "unknown exception".
        if (error) {
            std::rethrow_exception(error);
        }
        text = "unknown exception";
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "non-standard exception";
    }
    Write(LogType::Exception, where.empty() ? text : text + " (in " + where + ")");
}

void Debug::SetLogFile(const std::string& path) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // The old file is closed first because open fails on a stream that is already open. An empty
    // path just ends file logging; a new path is appended to.
    state.file.close();
    if (!path.empty()) {
        state.file.open(path, std::ios::app);
    }
}

void Debug::SetEchoToStderr(bool echo) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.echo = echo;
}

void Debug::SetEchoLevel(LogType least) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.echoLeast = least;
}

const std::deque<LogEntry>& Debug::History() {
    return State().history;
}

bool Debug::HistoryContains(const std::string& fragment) {
    for (const auto& entry : State().history) {
        if (entry.message.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void Debug::ClearHistory() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.history.clear();
}

void Debug::Write(LogType type, const std::string& message) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.history.push_back({type, message});
    if (state.history.size() > kHistoryLimit) {
        state.history.pop_front();
    }
    // Messages carry outside text (links, names, answers): each stays on its own line.
    const std::string line = std::string(Prefix(type)) + EscapeLine(message);
    // The comparison relies on LogType listing its values from least to most severe, so keep that
    // order when adding one.
    if (state.echo && type >= state.echoLeast) {
        std::cerr << line << '\n';
    }
    // If SetLogFile could not open its path, the stream is not open and the line skips the file.
    if (state.file.is_open()) {
        state.file << line << '\n';
        // Flushed line by line, so that lines already logged are not left in the stream's buffer
        // if the process dies.
        state.file.flush();
    }
}

} // namespace lumora

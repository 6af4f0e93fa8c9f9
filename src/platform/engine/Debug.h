#pragma once

#include <deque>
#include <exception>
#include <string>

namespace lumora {

enum class LogType { Log, Warning, Error, Exception };

struct LogEntry {
    LogType type;
    std::string message;
};

// The engine log: standard error, an optional log file, and a bounded in-memory history that
// tests and the scenario trace read. Standard error and the file get one line per message, its
// line breaks and controls escaped (EscapeLine); the history keeps the messages as given.
class Debug {
public:
    static void Log(const std::string& message);
    static void LogWarning(const std::string& message);
    static void LogError(const std::string& message);
    static void LogException(const std::exception_ptr& error, const std::string& where = {});
    // A file the app meant to keep (cache, screenshot, trace) could not be written: an error
    // line "cannot write <path>: <reason>" and the trace event "write_failed", so that the
    // outcome of the run can say so.
    static void LogWriteFailure(const std::string& path, const std::string& reason);

    static void SetLogFile(const std::string& path);
    static void SetEchoToStderr(bool echo);
    // The least severe line standard error still shows (all of them by default); the log file
    // and the history keep every line whatever this says.
    static void SetEchoLevel(LogType least);
    static const std::deque<LogEntry>& History();
    static bool HistoryContains(const std::string& fragment);
    static void ClearHistory();

private:
    static void Write(LogType type, const std::string& message);
};

} // namespace lumora

#include "DevBackend.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <sqlite3.h>

namespace lumora::tools {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A marker id names a file of the content folder; it may not reach outside its folder.
bool IsPlainName(const std::string& id) {
    if (id.empty() || id == "." || id == ".." || id.size() > 200) {
        return false;
    }
    for (unsigned char c : id) {
        if (c == '/' || c == '\\' || c == '\0' || c < 0x20) {
            return false;
        }
    }
    return true;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

} // namespace

struct DevBackend::Impl {
    DevBackendOptions options;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex dbMutex;
    sqlite3* db = nullptr;

    bool OpenDatabase() {
        const std::string path = options.databasePath.empty() ? ":memory:" : options.databasePath;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
            std::cerr << "lumora-backend: cannot open database " << path << ": "
                      << sqlite3_errmsg(db) << "\n";
            return false;
        }
        const char* schema = "CREATE TABLE IF NOT EXISTS log_posts ("
                             " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                             " endpoint TEXT NOT NULL, marker_id TEXT NOT NULL, uid TEXT,"
                             " platform TEXT, activity TEXT, other TEXT,"
                             " received_at TEXT DEFAULT CURRENT_TIMESTAMP);"
                             "CREATE TABLE IF NOT EXISTS views ("
                             " marker_id INTEGER PRIMARY KEY, count INTEGER NOT NULL);";
        char* error = nullptr;
        if (sqlite3_exec(db, schema, nullptr, nullptr, &error) != SQLITE_OK) {
            std::cerr << "lumora-backend: schema: " << (error ? error : "?") << "\n";
            sqlite3_free(error);
            return false;
        }
        return true;
    }

    void StorePost(const LoggedPost& post) {
        std::lock_guard lock(dbMutex);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO log_posts (endpoint, marker_id, uid, platform, activity,"
                           " other) VALUES (?, ?, ?, ?, ?, ?)",
                           -1, &stmt, nullptr);
        const std::string* values[] = {&post.endpoint, &post.markerId, &post.uid,
                                       &post.platform, &post.activity, &post.other};
        for (int i = 0; i < 6; ++i) {
            sqlite3_bind_text(stmt, i + 1, values[i]->c_str(), -1, SQLITE_TRANSIENT);
        }
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
    }

    void CountView(std::int64_t id) {
        std::lock_guard lock(dbMutex);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO views (marker_id, count) VALUES (?, 1)"
                           " ON CONFLICT(marker_id) DO UPDATE SET count = count + 1",
                           -1, &stmt, nullptr);
        sqlite3_bind_int64(stmt, 1, id);
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
    }

    std::string BaseUrl() const { return "http://" + options.host + ":" + std::to_string(port); }

    void HandleLogPost(const httplib::Request& req, httplib::Response& res, bool online) {
        const char* idField = online ? "target_id" : "offline_code";
        LoggedPost post;
        post.endpoint = online ? "online" : "offline";
        post.markerId = req.get_param_value(idField);
        post.uid = req.get_param_value("uid");
        post.platform = req.get_param_value("platform");
        post.activity = req.get_param_value("activity");
        post.other = req.get_param_value("other");
        StorePost(post);
        bool found = false;
        std::string body;
        if (IsPlainName(post.markerId)) {
            body = ReadFile(fs::path(options.contentDir) / "markers" / post.endpoint /
                                (post.markerId + ".json"),
                            found);
        }
        if (!found) {
            body = "{\"msg\":\"error\",\"msg_text\":\"marker not found\",\"reason_en\":\"No marker "
                   "with id " +
                   JsonEscape(post.markerId) + "\"}";
        } else {
            body = ReplaceAll(body, "{{base}}", BaseUrl());
        }
        res.set_content(body, "application/json");
    }
};

DevBackend::DevBackend(DevBackendOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

DevBackend::~DevBackend() {
    Stop();
    if (impl_->db) {
        sqlite3_close(impl_->db);
    }
}

bool DevBackend::Start() {
    Impl& impl = *impl_;
    if (!fs::is_directory(impl.options.contentDir)) {
        std::cerr << "lumora-backend: content folder " << impl.options.contentDir
                  << " does not exist\n";
        return false;
    }
    if (!impl.OpenDatabase()) {
        return false;
    }
    auto& server = impl.server;
    server.Get("/v2/api/mobile_api_version", [&impl](const httplib::Request&,
                                                     httplib::Response& res) {
        bool ok = false;
        const std::string body = ReadFile(fs::path(impl.options.contentDir) / "version.json", ok);
        if (!ok) {
            res.status = 404;
            return;
        }
        res.set_content(body, "application/json");
    });
    server.Post("/v2/api/mobile_add_log_by_marker",
                [&impl](const httplib::Request& req, httplib::Response& res) {
                    impl.HandleLogPost(req, res, true);
                });
    server.Post("/v2/api/mobile_add_log_by_marker_offline",
                [&impl](const httplib::Request& req, httplib::Response& res) {
                    impl.HandleLogPost(req, res, false);
                });
    server.Get("/v2/api/plus_view", [&impl](const httplib::Request& req, httplib::Response& res) {
        const std::string text = req.get_param_value("id");
        char* end = nullptr;
        const long long id = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0') {
            res.status = 400;
            res.set_content("{\"msg\":\"error\",\"reason_en\":\"bad id\"}", "application/json");
            return;
        }
        impl.CountView(id);
        res.set_content("{\"msg\":\"success\"}", "application/json");
    });
    server.Get("/connectivity", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    const fs::path files = fs::path(impl.options.contentDir) / "files";
    if (fs::is_directory(files)) {
        server.set_mount_point("/files", files.string());
    }
    impl.port =
        impl.options.port == 0
            ? server.bind_to_any_port(impl.options.host)
            : (server.bind_to_port(impl.options.host, impl.options.port) ? impl.options.port : -1);
    if (impl.port <= 0) {
        std::cerr << "lumora-backend: cannot listen on " << impl.options.host << ":"
                  << impl.options.port << "\n";
        return false;
    }
    impl.thread = std::thread([&server] { server.listen_after_bind(); });
    // A stop that comes before the loop runs would be lost: wait until it serves.
    for (int i = 0; i < 5000 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void DevBackend::Stop() {
    if (impl_->thread.joinable()) {
        impl_->server.stop();
        impl_->thread.join();
    }
}

int DevBackend::port() const {
    return impl_->port;
}
std::string DevBackend::baseUrl() const {
    return impl_->BaseUrl();
}

std::vector<LoggedPost> DevBackend::Posts() const {
    std::lock_guard lock(impl_->dbMutex);
    std::vector<LoggedPost> out;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(impl_->db,
                       "SELECT endpoint, marker_id, uid, platform, activity, other FROM log_posts"
                       " ORDER BY id",
                       -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto col = [stmt](int i) {
            const unsigned char* text = sqlite3_column_text(stmt, i);
            return std::string(text ? reinterpret_cast<const char*>(text) : "");
        };
        out.push_back({col(0), col(1), col(2), col(3), col(4), col(5)});
    }
    sqlite3_finalize(stmt);
    return out;
}

std::int64_t DevBackend::ViewCount(std::int64_t backendMarkerId) const {
    std::lock_guard lock(impl_->dbMutex);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(impl_->db, "SELECT count FROM views WHERE marker_id = ?", -1, &stmt,
                       nullptr);
    sqlite3_bind_int64(stmt, 1, backendMarkerId);
    std::int64_t count = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        count = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return count;
}

} // namespace lumora::tools

/*
 * Serves marker records, files, view counts and cloud recognition over HTTP from one content
 * folder and one storage. Start builds the parts in dependency order (folder, storage,
 * recognition, server, routes, bind) and then runs the accept loop on its own thread; Stop ends
 * that loop before it stops recognition. Handlers are lambdas holding a pointer to the
 * heap-allocated Impl, so they share its folder, storage and options for as long as the server
 * runs. A log post goes through storage first and is then answered with the marker's JSON record,
 * with the base address filled in.
 */
#include "DevBackend.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "BoundedServer.h"
#include "CloudService.h"
#include "CloudShards.h"
#include "ContentFolder.h"
#include "FileResponse.h"

namespace lumora::tools {
namespace {

using Json = nlohmann::ordered_json;

// Client text may be any bytes; answers and the log hold valid UTF-8, invalid bytes replaced.
std::string Dump(const Json& json) {
    // The replace handler matters because the default one throws on invalid UTF-8, which client
    // text can contain. Indent -1 keeps the output on one line.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Gets clean text by a round trip: Dump writes the string as JSON with bad bytes replaced, and
// parsing gives the plain string back, without quotes or escapes. Text that is already valid comes
// back unchanged.
std::string ValidUtf8(const std::string& text) {
    return Json::parse(Dump(Json(text))).get<std::string>();
}

// A marker id names a file of the content folder; it may not reach outside its folder.
bool IsPlainName(const std::string& id) {
    // The limit of 200 counts bytes, not characters, and applies before the marker folder and
    // ".json" are added.
    if (id.empty() || id == "." || id == ".." || id.size() > 200) {
        return false;
    }
    for (unsigned char c : id) {
        // Control bytes, NUL included, are refused along with both separators. Bytes from 0x80 up
        // pass, so ids in UTF-8 work; the unsigned type keeps them from comparing as negative and
        // failing the 0x20 test.
        if (c == '/' || c == '\\' || c < 0x20) {
            return false;
        }
    }
    return true;
}

// Replaces from left to right and resumes after the inserted text, so a `to` that contains `from`
// is not expanded again. `from` must not be empty, since an empty pattern matches at every
// position.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Percent-encodes everything of a path but unreserved characters and the separators.
std::string EncodePath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            // Each byte becomes two hex digits, high half first: a space (0x20) gives "%20", and a
            // two-byte UTF-8 letter gives two escapes. The unsigned loop variable keeps both
            // indexes within 0-15.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void Error(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(Dump(Json{{"msg", "error"}, {"reason_en", reason}}), "application/json");
}

} // namespace

// Lives behind a unique_ptr, so its address stays fixed for the lambdas that capture it. Members
// are destroyed in reverse order: recognition and the server go before the storage and the folder
// that handlers use.
struct DevBackend::Impl {
    DevBackendOptions options;
    std::optional<ContentFolder> content;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<BoundedServer> server;
    std::unique_ptr<CloudService> cloud;
    std::unique_ptr<CloudFront> front; // instead of `cloud` on a recognition front
    std::thread thread;
    int port = 0;

    void Log(const std::string& line) const {
        if (options.log) {
            options.log(line);
        } else {
            std::cerr << "lumora-backend: " << line << "\n";
        }
    }

    // An IPv6 literal goes in brackets, or its colons would read as the port's.
    std::string BaseUrl() const {
        const bool v6 = options.host.find(':') != std::string::npos && options.host.front() != '[';
        return "http://" + (v6 ? "[" + options.host + "]" : options.host) + ":" +
               std::to_string(port);
    }

    // Answers both marker endpoints, which differ in the id's field name and in the folder
    // searched. The post is stored before the marker is looked up, so posts for unknown markers
    // are kept too.
    void HandleLogPost(const httplib::Request& req, httplib::Response& res, bool online) {
        const char* idField = online ? "target_id" : "offline_code";
        LoggedPost post;
        post.endpoint = online ? "online" : "offline";
        post.markerId = req.get_param_value(idField);
        post.uid = req.get_param_value("uid");
        post.platform = req.get_param_value("platform");
        post.activity = req.get_param_value("activity");
        post.other = req.get_param_value("other");
        // A NUL would be cut by some storages and refused by others: the post is refused whole.
        for (const std::string* field :
             {&post.markerId, &post.uid, &post.platform, &post.activity, &post.other}) {
            if (field->find('\0') != std::string::npos) {
                Error(res, 400, "a field holds a NUL byte");
                return;
            }
        }
        // Two copies are kept on purpose: the storage gets valid UTF-8, while the lookup below
        // uses the id's original bytes, so a repaired id cannot match a different file.
        LoggedPost stored = post;
        for (std::string* field :
             {&stored.markerId, &stored.uid, &stored.platform, &stored.activity, &stored.other}) {
            *field = ValidUtf8(*field);
        }
        try {
            storage->StorePost(stored);
        } catch (const StorageError& error) {
            // The cause goes to the log alone; the client gets a general message with status 500,
            // and no record is looked up.
            Log(std::string("cannot store the log post: ") + error.what());
            res.status = 500;
            res.set_content(Dump(Json{{"msg", "error"},
                                      {"msg_text", "storage failed"},
                                      {"reason_en", "The log post could not be stored"}}),
                            "application/json");
            return;
        }
        std::string body;
        std::shared_ptr<OpenFile> record;
        // An id that is not a plain name leaves `record` empty and so gets the same answer as an
        // id without a file.
        if (IsPlainName(post.markerId)) {
            record =
                content->OpenRegular("markers/" + post.endpoint + "/" + post.markerId + ".json");
        }
        // A record that cannot be read counts as not found. The HTTP status is not set here: the
        // "msg" field tells the client of the error.
        if (!record || !record->ReadAll(body)) {
            res.set_content(Dump(Json{{"msg", "error"},
                                      {"msg_text", "marker not found"},
                                      {"reason_en", "No marker with id " + post.markerId}}),
                            "application/json");
            return;
        }
        // Records carry the placeholder instead of a fixed address, so one content folder works on
        // any host or port. The address is put in per request, after the bound port is known.
        res.set_content(
            ReplaceAll(body, "{{base}}", options.publicUrl.empty() ? BaseUrl() : options.publicUrl),
            "application/json");
    }

    // Counts a view for any id that parses; whether a marker with that id exists is not checked.
    void HandleView(const httplib::Request& req, httplib::Response& res) {
        const std::string text = req.get_param_value("id");
        std::int32_t id = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
        // from_chars stops at the first character it cannot use, so the end check refuses "12a".
        // "2147483648" is one past the 32-bit maximum and fails through `error`; "-5" parses.
        if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
            Error(res, 400, "bad id");
            return;
        }
        try {
            storage->CountView(id);
        } catch (const StorageError& failure) {
            Log(std::string("cannot count the view: ") + failure.what());
            Error(res, 500, "The view could not be counted");
            return;
        }
        res.set_content(R"({"msg":"success"})", "application/json");
    }

    void HandleFile(const httplib::Request& req, httplib::Response& res) {
        const std::string relative = req.matches[1];
        // Checked before either branch, so the redirect too is built only from plain segments.
        if (!IsPlainRelativePath(relative)) {
            Error(res, 404, "no such file");
            return;
        }
        // With a files base set, the local folder is not consulted: the redirect is sent whether
        // or not the file exists here.
        if (!options.filesBase.empty()) {
            res.set_redirect(options.filesBase + "/" + EncodePath(relative), 302);
            return;
        }
        auto file = content->OpenRegular("files/" + relative);
        if (!file) {
            Error(res, 404, "no such file");
            return;
        }
        ServeFile(req, res, std::move(file), ContentTypeFor(relative), options.limits.maxRanges);
    }

    // The recognition service of its own target sets, or the front of other backends' shards.
    bool StartCloud() {
        // Shards take precedence: when there are any, the sets and database options are not read
        // and `cloud` stays null. Exactly one of `front` and `cloud` is set on success, which
        // Start relies on when it registers routes.
        if (!options.cloudShards.empty()) {
            CloudFrontOptions front;
            for (const std::string& text : options.cloudShards) {
                CloudShard shard;
                // One bad shard text fails the whole start, rather than running a front that
                // silently lacks some target sets.
                if (const auto error = CloudFront::ParseShard(text, shard)) {
                    Log(*error);
                    return false;
                }
                front.shards.push_back(std::move(shard));
            }
            // A deadline of zero or below is raised to 1 ms.
            front.deadline = std::chrono::milliseconds(std::max(1, options.cloudDeadlineMs));
            front.log = [this](const std::string& line) { Log(line); };
            // The local options variable hides the member of the same name, hence `this->`.
            this->front = std::make_unique<CloudFront>(std::move(front));
            return true;
        }
        CloudServiceOptions cloudOptions;
        cloudOptions.picturesDir = options.contentDir + "/cloud";
        cloudOptions.sets = options.cloudSets;
        cloudOptions.databaseFile = options.cloudDatabase;
        cloud = std::make_unique<CloudService>(cloudOptions);
        return cloud->Start();
    }

    void Route() {
        BoundedServer& s = *server;
        s.Get("/v2/api/mobile_api_version",
              [this](const httplib::Request&, httplib::Response& res) {
                  std::string body;
                  // Opened and read on each request, so an edited version.json is served without a
                  // restart.
                  auto file = content->OpenRegular("version.json");
                  if (!file || !file->ReadAll(body)) {
                      Error(res, 404, "no version");
                      return;
                  }
                  res.set_content(body, "application/json");
              });
        s.Post("/v2/api/mobile_add_log_by_marker",
               [this](const httplib::Request& req, httplib::Response& res) {
                   HandleLogPost(req, res, true);
               });
        s.Post("/v2/api/mobile_add_log_by_marker_offline",
               [this](const httplib::Request& req, httplib::Response& res) {
                   HandleLogPost(req, res, false);
               });
        s.Get("/v2/api/plus_view", [this](const httplib::Request& req, httplib::Response& res) {
            HandleView(req, res);
        });
        s.Get("/connectivity", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        });
        // The captured group is the path below /files/, which HandleFile reads as matches[1].
        s.Get("/files/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            HandleFile(req, res);
        });
    }
};

// Only stores the options; checks, files and sockets wait for Start, which can report failure.
DevBackend::DevBackend(DevBackendOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

// The thread must be joined before Impl goes away: destroying a joinable std::thread ends the
// process.
DevBackend::~DevBackend() {
    Stop();
}

bool DevBackend::Start() {
    Impl& impl = *impl_;
    // A reference, not a copy: the slashes trimmed below through impl.options are visible through
    // `options` as well.
    const DevBackendOptions& options = impl.options;
    if (options.port < 0 || options.port > 65535) {
        impl.Log("port " + std::to_string(options.port) +
                 " is outside 1-65535 (0 picks a free port)");
        return false;
    }
    impl.content = ContentFolder::Open(options.contentDir);
    if (!impl.content) {
        impl.Log("content folder " + options.contentDir + " does not exist");
        return false;
    }
    if (!options.filesBase.empty()) {
        if (options.filesBase.rfind("http://", 0) != 0 &&
            options.filesBase.rfind("https://", 0) != 0) {
            impl.Log("files base " + options.filesBase + " is not an http(s) URL");
            return false;
        }
        while (impl.options.filesBase.back() == '/') {
            impl.options.filesBase.pop_back();
        }
    }
    if (!options.publicUrl.empty()) {
        if (options.publicUrl.rfind("http://", 0) != 0 &&
            options.publicUrl.rfind("https://", 0) != 0) {
            impl.Log("public URL " + options.publicUrl + " is not an http(s) URL");
            return false;
        }
        // Gives the public address the same shape as BaseUrl, which has no trailing slash, so
        // records can use either.
        while (impl.options.publicUrl.back() == '/') {
            impl.options.publicUrl.pop_back();
        }
    }
    try {
        impl.storage = OpenStorage(options.databasePath, options.limits.workers);
    } catch (const StorageError& error) {
        impl.Log(error.what());
        return false;
    }
    if (!impl.StartCloud()) {
        return false;
    }
    // A copy, so the larger body limits added here do not end up in the stored options.
    ServerLimits limits = options.limits;
    // A camera frame for the recognition service is larger than the form posts.
    limits.largerBodies.emplace_back(CloudService::kRecognizePath,
                                     CloudServiceOptions{}.maxFrameBytes);
    // Both limits come from default CloudServiceOptions, matching StartCloud, which leaves the
    // frame limits at their defaults. Changing the frame size in one place means changing it in
    // the other.
    limits.largerBodies.emplace_back(CloudService::kShardRecognizePath,
                                     CloudService::ShardQueryLimit(CloudServiceOptions{}));
    impl.server = std::make_unique<BoundedServer>(limits);
    impl.server->log = [&impl](const std::string& line) { impl.Log(line); };
    impl.Route();
    if (impl.front) {
        impl.front->Register(*impl.server);
    } else {
        impl.cloud->Register(*impl.server);
    }
    if (options.extraRoutes) {
        options.extraRoutes(*impl.server, *impl.storage);
    }
    impl.port = impl.server->Bind(options.host, options.port);
    if (impl.port <= 0) {
        // Saved at once, because building the message and logging can overwrite errno.
        const int error = errno;
        impl.Log(error == EADDRINUSE
                     ? "port " + std::to_string(options.port) + " on " + options.host +
                           " is already in use"
                     : "cannot listen on " + options.host + ":" + std::to_string(options.port) +
                           ": " + std::strerror(error));
        // The thread has not started yet, so a later Stop skips the server and only stops the
        // recognition service.
        impl.server.reset();
        impl.port = 0;
        return false;
    }
    BoundedServer& server = *impl.server;
    // The thread refers to the server object itself, which must stay alive until Stop has joined
    // it.
    impl.thread = std::thread([&server] { server.Serve(); });
    // A stop that comes before the loop runs would be lost: wait until it serves.
    for (int i = 0; i < 5000 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Can be called again, as the destructor does after an explicit Stop: once joined, the thread is
// no longer joinable and the server part is skipped. Joining first means the serving loop has
// ended before recognition stops.
void DevBackend::Stop() {
    if (impl_->thread.joinable()) {
        impl_->server->Shutdown();
        impl_->thread.join();
    }
    if (impl_->cloud) {
        impl_->cloud->Stop(); // its folder is watched no more
    }
}

CloudService& DevBackend::cloud() {
    return *impl_->cloud;
}

// 0 until a bind succeeds; with a requested port of 0 this is the one actually picked.
int DevBackend::port() const {
    return impl_->port;
}
std::string DevBackend::baseUrl() const {
    return impl_->BaseUrl();
}

// Gives an empty list before Start has opened the storage. Stop does not release the storage, so
// posts can still be read afterwards.
std::vector<LoggedPost> DevBackend::Posts() const {
    return impl_->storage ? impl_->storage->Posts() : std::vector<LoggedPost>{};
}

std::int64_t DevBackend::ViewCount(std::int64_t backendMarkerId) const {
    return impl_->storage ? impl_->storage->ViewCount(backendMarkerId) : 0;
}

} // namespace lumora::tools

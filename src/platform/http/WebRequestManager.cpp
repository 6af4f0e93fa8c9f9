#include "platform/http/WebRequestManager.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include <curl/curl.h>

#include "platform/engine/Runtime.h"
#include "platform/http/DownloadFile.h"
#include "platform/http/WebTransfer.h"

namespace lumora {
namespace {

// The manager of the running Runtime. Its only owner is the frame hook, so it is destroyed
// with the Runtime's hooks, after the Runtime has stopped its tasks and destroyed its objects.
WebRequestManager* gManager = nullptr;

// Longest sleep of the network thread with nothing to do; new work and sockets wake it sooner.
constexpr int kIdleWaitMs = 1000;

CURLM* Multi(void* handle) {
    return static_cast<CURLM*>(handle);
}

} // namespace

WebRequestManager& WebRequestManager::Current() {
    if (!gManager) {
        Runtime& runtime = Runtime::Current();
        std::shared_ptr<WebRequestManager> manager(new WebRequestManager());
        runtime.AddFrameHook(FramePhase::Pump, [manager] { manager->Pump(); });
        gManager = manager.get();
    }
    return *gManager;
}

std::size_t WebRequestManager::ActiveCount() {
    return gManager ? gManager->active_.size() : 0;
}

std::optional<std::chrono::steady_clock::time_point> WebRequestManager::LastSuccessAt() {
    return gManager ? gManager->lastSuccess_ : std::nullopt;
}

void WebRequestManager::ForgetSuccess() {
    if (gManager) {
        gManager->lastSuccess_.reset();
    }
}

WebRequestManager::WebRequestManager() {
    // A transfer prepares libcurl before it reaches the manager.
    multi_ = curl_multi_init();
    if (!multi_) {
        throw std::runtime_error("libcurl could not create a transfer set");
    }
    anchor_ = std::make_unique<Object>();
    anchor_->setName("web requests");
    toMain_ = Runtime::Current().MainThreadQueueFor(*anchor_);
    diskWriter_ = std::make_unique<detail::DiskWriter>();
    thread_ = std::thread([this] { Run(); });
}

WebRequestManager::~WebRequestManager() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    Wake();
    thread_.join();
    // Requests may outlive the Runtime; they read as aborted from now on.
    const auto left = std::move(active_);
    for (const auto& [job, transfer] : left) {
        transfer->manager = nullptr;
        transfer->Cancel("Request aborted: the application is shutting down");
    }
    // Files still being completed end cancelled; their outcomes go nowhere.
    diskWriter_.reset();
    curl_multi_cleanup(Multi(multi_));
    if (gManager == this) {
        gManager = nullptr;
    }
}

void WebRequestManager::Wake() {
    curl_multi_wakeup(Multi(multi_));
}

void WebRequestManager::Add(detail::WebTransfer& transfer) {
    transfer.manager = this;
    transfer.job->diskWriter = diskWriter_.get();
    active_[transfer.job.get()] = &transfer;
    {
        std::lock_guard lock(mutex_);
        toAdd_.push_back(transfer.job);
    }
    Wake();
}

void WebRequestManager::Remove(detail::WebTransfer& transfer) {
    transfer.manager = nullptr;
    if (active_.erase(transfer.job.get()) == 0) {
        return;
    }
    // The file goes now; the connection when the network thread takes the job out.
    transfer.job->Cancel();
    {
        std::lock_guard lock(mutex_);
        toRemove_.push_back(transfer.job);
    }
    Wake();
}

void WebRequestManager::Pump() {
    for (const auto& [job, transfer] : active_) {
        transfer->ReadProgress();
    }
}

void WebRequestManager::Deliver(const std::shared_ptr<detail::WebJob>& job) {
    const auto found = active_.find(job.get());
    if (found == active_.end()) {
        return; // aborted or dropped meanwhile
    }
    detail::WebTransfer* transfer = found->second;
    active_.erase(found);
    transfer->manager = nullptr;
    // Outcomes arrive in the order the transfers ended, so the latest one says how the
    // connection is. An error answer or a failed write says nothing about it.
    if (job->result == WebRequestResult::Success) {
        lastSuccess_ = job->finishedAt;
    } else if (job->result == WebRequestResult::ConnectionError) {
        lastSuccess_.reset();
    }
    transfer->Adopt();
}

void WebRequestManager::Run() {
    detail::RunBehindTheFrame("lumora-net");
    CURLM* multi = Multi(multi_);
    std::unordered_map<CURL*, std::shared_ptr<detail::WebJob>> running;
    const auto finish = [&](const std::shared_ptr<detail::WebJob>& job, CURLcode code) {
        // Here, or for a whole download on the disk thread once the file is in place: the
        // outcome goes to the main thread as soon as it is known, whatever the frame is doing.
        // Refused once the run has ended; the job then goes with the request.
        job->Finish(code, [this, job] { toMain_.Post([this, job] { Deliver(job); }); });
    };
    for (;;) {
        std::vector<std::shared_ptr<detail::WebJob>> added;
        std::vector<std::shared_ptr<detail::WebJob>> removed;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
            added.swap(toAdd_);
            removed.swap(toRemove_);
        }
        // Added before removed: a request dropped right after it was sent is taken out again.
        for (auto& job : added) {
            const CURLMcode code = curl_multi_add_handle(multi, job->easy);
            if (code != CURLM_OK) {
                std::snprintf(job->errorBuffer, sizeof job->errorBuffer,
                              "libcurl refused a transfer: %s", curl_multi_strerror(code));
                finish(job, CURLE_FAILED_INIT);
                continue;
            }
            running.emplace(job->easy, std::move(job));
        }
        for (auto& job : removed) {
            if (running.erase(job->easy) != 0) {
                // Removing an unfinished transfer closes its connection rather than pooling it.
                curl_multi_remove_handle(multi, job->easy);
            }
        }
        int stillRunning = 0;
        curl_multi_perform(multi, &stillRunning);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            // The message dies with the handle's removal: copy what is needed first.
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            curl_multi_remove_handle(multi, easy);
            const auto found = running.find(easy);
            if (found != running.end()) {
                const std::shared_ptr<detail::WebJob> job = std::move(found->second);
                running.erase(found);
                finish(job, code);
            }
        }
        curl_multi_poll(multi, nullptr, 0, kIdleWaitMs, nullptr);
    }
    for (auto& [easy, job] : running) {
        curl_multi_remove_handle(multi, easy);
        job->Cancel();
    }
}

} // namespace lumora

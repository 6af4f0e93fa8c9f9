#include "platform/http/WebRequestManager.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <curl/curl.h>

#include "platform/engine/Runtime.h"
#include "platform/http/WebTransfer.h"

namespace lumora {
namespace {

// The manager of the running Runtime. Its only owner is the frame hook, so it is destroyed
// with the Runtime's hooks, after the Runtime has stopped its tasks and destroyed its objects.
WebRequestManager* gManager = nullptr;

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

WebRequestManager::WebRequestManager() {
    // libcurl is initialised by the first transfer, prepared before it reaches the manager.
    // A transfer prepares libcurl before it reaches the manager.
    multi_ = curl_multi_init();
    if (!multi_) {
        throw std::runtime_error("libcurl could not create a transfer set");
    }
}

WebRequestManager::~WebRequestManager() {
    // Requests may outlive the Runtime; they read as aborted from now on.
    const std::vector<detail::WebTransfer*> left(active_.begin(), active_.end());
    for (detail::WebTransfer* transfer : left) {
        curl_multi_remove_handle(Multi(multi_), transfer->easy);
        transfer->manager = nullptr;
        transfer->Cancel("Request aborted: the application is shutting down");
    }
    active_.clear();
    curl_multi_cleanup(Multi(multi_));
    if (gManager == this) {
        gManager = nullptr;
    }
}

void WebRequestManager::Add(detail::WebTransfer& transfer) {
    const CURLMcode code = curl_multi_add_handle(Multi(multi_), transfer.easy);
    if (code != CURLM_OK) {
        throw std::runtime_error(std::string("libcurl refused a transfer: ") +
                                 curl_multi_strerror(code));
    }
    transfer.manager = this;
    active_.insert(&transfer);
}

void WebRequestManager::Remove(detail::WebTransfer& transfer) {
    if (active_.erase(&transfer) != 0) {
        // Removing an unfinished transfer closes its connection rather than pooling it.
        curl_multi_remove_handle(Multi(multi_), transfer.easy);
    }
    transfer.manager = nullptr;
}

void WebRequestManager::Pump() {
    if (active_.empty()) {
        return;
    }
    int running = 0;
    curl_multi_perform(Multi(multi_), &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(Multi(multi_), &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        // The message dies with the handle's removal: copy what is needed first.
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        detail::WebTransfer* transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        curl_multi_remove_handle(Multi(multi_), easy);
        if (transfer && active_.erase(transfer) != 0) {
            transfer->manager = nullptr;
            transfer->Finish(code);
        }
    }
}

} // namespace lumora

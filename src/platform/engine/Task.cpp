/*
 * Shortens a task's compiler-given function name for the log and keeps a started task's record
 * pointing at the coroutine to resume. Awaiting a child passes the parent's record down through
 * StartChild, so waits in nested tasks land in that same record through Suspend, and FinishChild
 * hands control back to the parent. An uncaught exception leaves in the record the site of the
 * task it arose in.
 */
#include "platform/engine/Task.h"

#include <string_view>

#include "platform/engine/Time.h"

namespace lumora {
namespace {

// Index of the '(' that opens the parameter list of the outermost function in a compiler's
// function name, skipping template arguments; npos if there is none.
std::size_t ParameterListStart(std::string_view name) {
    int angles = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<') {
            ++angles;
        } else if (c == '>' && angles > 0) {
            --angles;
        } else if (c == '(' && angles == 0) {
            // "operator()" keeps its own parentheses.
            if (name.substr(0, i).ends_with("operator") && name.substr(i).starts_with("()(")) {
                // In "Foo::operator()(int)" this moves to the first ')', and the loop's own step
                // then lands on the '(' that opens the parameters.
                i += 1;
                continue;
            }
            return i;
        }
    }
    return std::string_view::npos;
}

} // namespace

std::string TaskSite::Name() const {
    // "lumora::Task<> lumora::MarkerLoader::FetchFile(std::string)" -> "MarkerLoader::FetchFile";
    // "void Foo::Run()::<lambda()>" -> "Foo::Run()::<lambda()>".
    std::string_view full = function ? function : "";
    const std::size_t open = ParameterListStart(full);
    std::string_view head = full.substr(0, open);
    std::string_view tail = open == std::string_view::npos ? "" : full.substr(open);
    int angles = 0;
    std::size_t space = std::string_view::npos;
    // The last space outside template arguments ends the return type, so the space after the comma
    // in "std::pair<int, int> Foo::Get" does not cut the name.
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '<') {
            ++angles;
        } else if (head[i] == '>' && angles > 0) {
            --angles;
        } else if (head[i] == ' ' && angles == 0) {
            space = i;
        }
    }
    if (space != std::string_view::npos) {
        head = head.substr(space + 1);
    }
    std::string name(head);
    // A lambda is named after the function that holds it.
    if (const auto lambda = tail.find("::<lambda"); lambda != std::string_view::npos) {
        name += "()" + std::string(tail.substr(lambda));
    }
    for (std::string_view prefix : {"lumora::", "{anonymous}::"}) {
        for (auto at = name.find(prefix); at != std::string::npos; at = name.find(prefix)) {
            name.erase(at, prefix.size());
        }
    }
    return name.empty() ? "task" : name;
}

std::string TaskSite::Describe() const {
    std::string_view path = file ? file : "";
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    return Name() + " (" + std::string(path) + ":" + std::to_string(line) + ")";
}

namespace detail {

void TaskPromiseBase::unhandled_exception() noexcept {
    error = std::current_exception();
    // An awaited task's error passing through keeps naming the task it came from.
    if (record && error != passedUp) {
        // A task that catches a child's error and throws a different one becomes the thrower
        // itself, as the two pointers then differ.
        record->thrower = site;
    }
}

void Suspend(TaskPromiseBase& leaf, std::coroutine_handle<> handle, WaitKind kind,
             std::function<bool()> ready) {
    TaskRecord* record = leaf.record;
    if (!record) {
        // Thrown out of await_suspend, this surfaces inside the awaiting coroutine at its
        // co_await.
        throw std::logic_error("a task awaited outside StartCoroutine");
    }
    record->leaf = handle;
    record->wait = kind;
    record->ready = std::move(ready);
}

std::int64_t CurrentFrame() {
    return Time::frameCount();
}
double CurrentTime() {
    return Time::timeAsDouble();
}

std::coroutine_handle<> StartChild(TaskPromiseBase& child, std::coroutine_handle<> childHandle,
                                   TaskPromiseBase& parent,
                                   std::coroutine_handle<> parentHandle) noexcept {
    // The record must be set before the child runs, because the child's first wait writes to it.
    child.record = parent.record;
    child.continuation = parentHandle;
    if (parent.record) {
        parent.record->leaf = childHandle;
    }
    return childHandle;
}

// Runs at the child's final suspend point, so its frame still exists and the resumed parent can
// read the result or error from it. Without a continuation the task is a root, and the no-op
// handle returns control to whoever resumed the chain.
std::coroutine_handle<> FinishChild(TaskPromiseBase& child) noexcept {
    if (child.continuation) {
        if (child.record) {
            child.record->leaf = child.continuation;
        }
        return child.continuation;
    }
    return std::noop_coroutine();
}

} // namespace detail
} // namespace lumora

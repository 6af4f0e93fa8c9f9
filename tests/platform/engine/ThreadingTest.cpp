/*
 * Runs engine calls once on the main thread and once on a short-lived worker, and checks that only
 * the worker's calls are reported. Breaches go through a replaceable failure handler into a shared
 * list, so a test can compare the list with what it expected instead of dying at the first breach.
 * Another test follows work posted from a worker through a per-object queue: it waits for a frame,
 * then runs or is discarded on the main thread.
 */
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "platform/engine/Event.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/MainThreadQueue.h"
#include "platform/engine/Task.h"
#include "platform/engine/Threading.h"

namespace lumora::test {
namespace {

class Host : public Component {};

std::mutex gMutex;
std::vector<std::string> gBreaches;

void RecordBreach(const char* what) {
    std::lock_guard lock(gMutex);
    gBreaches.emplace_back(what);
}

class ThreadingTest : public EngineTest {
protected:
    void SetUp() override {
#ifdef NDEBUG
        GTEST_SKIP() << "the threading contract is checked in debug builds";
#endif
        // Installed after the members below were built, so anything reported during their
        // construction goes to the earlier handler.
        previous_ = MainThread::SetFailureHandler(RecordBreach);
        gBreaches.clear();
    }
    void TearDown() override {
        MainThread::SetFailureHandler(previous_);
    }

    // Joins before returning, so a test can read gBreaches afterwards without taking the lock.
    static void OnWorker(const std::function<void()>& fn) {
        std::thread(fn).join();
    }

    Host& host = GameObject::Create("host").AddComponent<Host>();
    Ref<Host> ref{host};
    Event<int> event;
    Completion completion;

private:
    MainThread::FailureHandler previous_ = nullptr;
};

TEST_F(ThreadingTest, AWorkerTouchingEngineTypesIsReportedAndTheMainThreadIsNot) {
    struct Touch {
        const char* what;
        std::function<void()> fn;
    };
    const std::vector<Touch> touches{
        {"Ref access", [&] { static_cast<void>(ref->name()); }},
        {"Event::AddListener", [&] { event.AddListener([](int) {}); }},
        {"Event::Invoke", [&] { event.Invoke(1); }},
        {"Completion::Complete", [&] { completion.Complete(); }},
        {"Object::Destroy", [&] { Object::Destroy(host); }},
    };
    for (const Touch& touch : touches) {
        touch.fn();
    }
    EXPECT_TRUE(gBreaches.empty());
    std::vector<std::string> expected;
    for (const Touch& touch : touches) {
        OnWorker(touch.fn);
        expected.emplace_back(touch.what);
    }
    // Whole-list equality means one report per call, in call order; a call that reported twice
    // would fail here too.
    EXPECT_EQ(gBreaches, expected);
}

TEST_F(ThreadingTest, MakingAnEngineObjectOnAWorkerIsReported) {
    OnWorker([] {
        BuildScope scope;
        Object::Destroy(GameObject::Create("made off the main thread"));
    });
    // Guards front(), which is undefined on an empty vector. Later entries are left unchecked,
    // since creating and destroying may report more than once.
    ASSERT_FALSE(gBreaches.empty());
    EXPECT_EQ(gBreaches.front(), "engine object creation");
}

// Records the thread it is released on.
struct ReleasedOn {
    explicit ReleasedOn(std::thread::id* at) : where(at) {}
    ~ReleasedOn() { *where = std::this_thread::get_id(); }
    std::thread::id* where;
};

TEST_F(EngineTest, WorkPostedFromAWorkerRunsOnTheMainThreadOnlyWhileItsTargetExists) {
    auto& host = GameObject::Create("host").AddComponent<Host>();
    auto& gone = GameObject::Create("gone").AddComponent<Host>();
    const MainThreadQueue toHost = runtime->MainThreadQueueFor(host);
    const MainThreadQueue toGone = runtime->MainThreadQueueFor(gone);
    Object::Destroy(gone.gameObject());
    // The frame lets the destruction finish before anything is posted to toGone.
    RunFrames(1);

    std::thread::id ranOn;
    std::thread::id droppedOn;
    bool goneRan = false;
    std::thread worker([&] {
        EXPECT_TRUE(toHost.Post([&] { ranOn = std::this_thread::get_id(); }));
        // The destructor writes the thread of whoever drops the last reference. Had Post discarded
        // the work at once, this local would be the last owner and droppedOn would equal workerId.
        auto held = std::make_shared<ReleasedOn>(&droppedOn);
        EXPECT_TRUE(toGone.Post([&, held] { goneRan = true; }));
    });
    // Taken before join, because a joined thread reports the default id.
    const std::thread::id workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(ranOn, std::thread::id{}) << "nothing runs before the next frame";
    EXPECT_NE(droppedOn, workerId) << "the dropped work still waits, with what it holds";

    RunFrames(1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(goneRan);
    EXPECT_EQ(droppedOn, std::this_thread::get_id());

    StopRuntime();
    bool late = false;
    std::thread([&] { EXPECT_FALSE(toHost.Post([&] { late = true; })); }).join();
    EXPECT_FALSE(late);
}

using ThreadingDeathTest = ThreadingTest;

TEST_F(ThreadingDeathTest, ByDefaultABreachAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A null handler selects the default behaviour, which prints the message and aborts. TearDown
    // puts the earlier handler back in the surviving parent process.
    MainThread::SetFailureHandler(nullptr);
    EXPECT_DEATH(OnWorker([&] { static_cast<void>(ref.get()); }),
                 "Threading contract broken: Ref access off the main thread");
}

} // namespace
} // namespace lumora::test

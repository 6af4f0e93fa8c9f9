/*
 * Checks coroutine tasks owned by components: when each kind of wait resumes, how results and
 * exceptions travel through nested tasks, and how a task ends early. Tests start a lambda or
 * member coroutine on a host component, step the runtime frame by frame and look at a log or flag
 * between steps. A task runs inside StartCoroutine up to its first real wait, so some checks come
 * before any frame has run. Delayed calls, fixed steps and the reset of class-wide values between
 * runs are covered as well.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "platform/engine/Audio.h"
#include "platform/engine/ClassValue.h"
#include "platform/engine/Culture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Random.h"
#include "platform/engine/Time.h"

namespace lumora::test {
namespace {

class Host : public Component {};

// Sets a flag when destroyed, so a test sees a task's locals released.
struct Sentinel {
    std::shared_ptr<bool> released;
    ~Sentinel() {
        // Guards against a sentinel that holds no flag, which would otherwise be dereferenced
        // here.
        if (released) {
            *released = true;
        }
    }
};

class TaskTest : public EngineTest {
protected:
    // Created while the fixture is being constructed, so it exists before the test body runs.
    Host& host = GameObject::Create("host").AddComponent<Host>();
    std::vector<std::string> log;
};

TEST_F(TaskTest, RunsAtOnceToFirstWaitThenOnNextFrame) {
    // Kept in a named variable on purpose: a coroutine reaches its captures through the lambda
    // object, which has to outlive every resumption.
    auto task = [this]() -> Task<> {
        log.push_back("begin@" + std::to_string(Time::frameCount()));
        co_await NextFrame{};
        log.push_back("after@" + std::to_string(Time::frameCount()));
    };
    RunFrames(1);
    host.StartCoroutine(task());
    EXPECT_EQ(log, (std::vector<std::string>{"begin@1"}));
    RunFrames(1);
    EXPECT_EQ(log, (std::vector<std::string>{"begin@1", "after@2"}));
    EXPECT_EQ(runtime->runningTaskCount(), 0u);
}

// One row of the wait table. With a wait of 0.05 and frames of 0.02, two frames reach 0.04 and
// still wait; the third reaches 0.06 and resumes.
struct SecondsCase {
    double wait;
    double dt;
    int framesBeforeResume; // frames that pass with the task still waiting
};

class WaitForSecondsTest : public TaskTest, public ::testing::WithParamInterface<SecondsCase> {};

TEST_P(WaitForSecondsTest, ResumesOnFirstFrameAtOrPastTheEnd) {
    const auto param = GetParam();
    bool done = false;
    auto task = [&]() -> Task<> {
        co_await WaitForSeconds{param.wait};
        done = true;
    };
    host.StartCoroutine(task());
    for (int i = 0; i < param.framesBeforeResume; ++i) {
        RunFrames(1, param.dt);
        // Stops at the first early resumption, so the message names the frame where it happened.
        ASSERT_FALSE(done) << "resumed early at frame " << i + 1;
    }
    RunFrames(1, param.dt);
    EXPECT_TRUE(done);
}

// The last row waits for zero seconds: the loop is skipped and the task must be done by the first
// frame.
INSTANTIATE_TEST_SUITE_P(Table, WaitForSecondsTest,
                         ::testing::Values(SecondsCase{1.0, 0.1, 9}, SecondsCase{1.0, 0.25, 3},
                                           SecondsCase{0.05, 0.02, 2}, SecondsCase{0.0, 0.5, 0}));

TEST_F(TaskTest, WaitUntilGoesOnAtOnceWhenTrueAndOtherwiseChecksEachFrame) {
    bool flag = true;
    int step = 0;
    auto task = [&]() -> Task<> {
        co_await WaitUntil{[&] { return flag; }};
        step = 1;
        // Makes the second wait suspend; the first found the flag true and went on within
        // StartCoroutine, which is why step is 1 before any frame.
        flag = false;
        co_await WaitUntil{[&] { return flag; }};
        step = 2;
    };
    host.StartCoroutine(task());
    EXPECT_EQ(step, 1);
    RunFrames(3);
    EXPECT_EQ(step, 1);
    flag = true;
    RunFrames(1);
    EXPECT_EQ(step, 2);
}

TEST_F(TaskTest, EndOfFrameResumesAfterLateUpdateOfTheSameFrame) {
    class Late : public Component {
    public:
        std::vector<std::string>* log = nullptr;

    protected:
        void LateUpdate() override { log->push_back("late"); }
    };
    GameObject::Create("late").AddComponent<Late>().log = &log;
    auto task = [this]() -> Task<> {
        co_await NextFrame{};
        log.push_back("frame");
        co_await WaitForEndOfFrame{};
        log.push_back("end");
    };
    host.StartCoroutine(task());
    RunFrames(1);
    // Frame resumption comes after Update and before LateUpdate; end of frame after both.
    EXPECT_EQ(log, (std::vector<std::string>{"frame", "late", "end"}));
    log.clear();
    // The task has finished, so a second frame logs nothing but the component's own hook.
    RunFrames(1);
    EXPECT_EQ(log, (std::vector<std::string>{"late"}));
}

TEST_F(TaskTest, CompletionResumesInTheFrameAfterItCompletes) {
    Completion completion;
    bool resumed = false;
    auto task = [&]() -> Task<> {
        co_await completion;
        resumed = true;
    };
    host.StartCoroutine(task());
    // Two frames pass first to show that nothing but Complete ends this wait.
    RunFrames(2);
    EXPECT_FALSE(resumed);
    completion.Complete();
    // Complete only marks the wait as over; the task is not resumed from inside the call.
    EXPECT_FALSE(resumed);
    RunFrames(1);
    EXPECT_TRUE(resumed);
}

TEST_F(TaskTest, NestedTasksRunInlineAndPassExceptionsUp) {
    auto child = [this](int n) -> Task<> {
        log.push_back("child" + std::to_string(n));
        co_await NextFrame{};
        // The second child fails after its wait, so neither its "done" line nor the parent's last
        // line may appear.
        if (n == 2) {
            throw std::runtime_error("child failed");
        }
        log.push_back("child" + std::to_string(n) + " done");
    };
    auto parent = [&]() -> Task<> {
        co_await child(1);
        log.push_back("parent between");
        co_await child(2);
        log.push_back("parent never");
    };
    host.StartCoroutine(parent());
    // Frame 1 finishes child 1, returns to the parent and starts child 2, all without a further
    // frame; frame 2 throws. The third shows that nothing runs afterwards.
    RunFrames(3);
    EXPECT_EQ(log, (std::vector<std::string>{"child1", "child1 done", "parent between", "child2"}));
    EXPECT_TRUE(Debug::HistoryContains("child failed"));
    EXPECT_EQ(runtime->runningTaskCount(), 0u);
}

TEST_F(TaskTest, ResultsPassUpThroughTwoLevels) {
    auto leaf = [](int n) -> Task<int> {
        if (n == 0) {
            co_return 0; // without ever waiting
        }
        co_await NextFrame{};
        co_return n * 2;
    };
    // Returns a move-only type, so the result has to be moved up through both awaits.
    auto middle = [&](int n) -> Task<std::unique_ptr<int>> {
        const int a = co_await leaf(n);
        const int b = co_await leaf(a);
        // Completes without suspending, so this await must not cost a frame.
        const int c = co_await leaf(0);
        co_return std::make_unique<int>(a + b + c);
    };
    std::unique_ptr<int> result;
    auto root = [&]() -> Task<> { result = co_await middle(3); };
    host.StartCoroutine(root());
    // leaf(3) returns 6 in this frame and leaf(6) then waits for the next one, where it returns
    // 12. The sum 6 + 12 + 0 is therefore ready after two frames.
    RunFrames(1);
    EXPECT_EQ(result, nullptr);
    RunFrames(1);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(*result, 6 + 12);
    EXPECT_EQ(runtime->runningTaskCount(), 0u);
}

// Member coroutines, so that the log names them.
class Loader : public Component {
public:
    std::string seenName;

    Task<> Load(bool recover) {
        // Read from inside the running coroutine, where the current task is this one.
        seenName = Runtime::Current().currentTask()->site().Name();
        try {
            co_await Fetch();
        } catch (const std::runtime_error&) {
            if (!recover) {
                // Rethrows the child's own exception, so the log still names Fetch; with recover
                // set, control falls through to the new error below.
                throw;
            }
        }
        throw std::logic_error("gave up");
    }
    Task<int> Fetch() {
        co_await NextFrame{};
        throw std::runtime_error("no such file");
    }
};

TEST_F(TaskTest, AThrowingTaskSaysWhichOneItWas) {
    // A child's error passing up names the child; an error of the task itself names it.
    struct Case {
        bool recover;
        const char* error;
        const char* names;
    };
    // The expected names are searched as substrings and end at the file name, so moving code
    // within the file does not break them.
    for (const Case& c : {Case{false, "no such file", "Loader::Fetch (TaskTest.cpp:"},
                          Case{true, "gave up", "Loader::Load (TaskTest.cpp:"}}) {
        // Leaves only this round's messages, so the last entry belongs to the loader made here.
        Debug::ClearHistory();
        auto& loader = GameObject::Create("loader").AddComponent<Loader>();
        loader.StartCoroutine(loader.Load(c.recover));
        EXPECT_EQ(loader.seenName, "test::Loader::Load") << "the task record carries the name";
        RunFrames(2);
        ASSERT_FALSE(Debug::History().empty());
        const std::string line = Debug::History().back().message;
        EXPECT_NE(line.find(c.error), std::string::npos) << line;
        EXPECT_NE(line.find(c.names), std::string::npos) << line;
        // Compares two truth values: the "awaited by" part must be there when the child's error
        // passed through Load and missing when Load itself threw.
        EXPECT_EQ(line.find("awaited by") != std::string::npos, !c.recover) << line;
        EXPECT_NE(line.find("on Loader of 'loader'"), std::string::npos) << line;
    }
    // One for each round. The error that Load caught in the second round is not counted.
    EXPECT_EQ(runtime->exceptionCount(), 2);
}

TEST(TaskSiteTest, NamesAreTheFunctionWithoutReturnTypeOrParameters) {
    struct Case {
        const char* function;
        const char* name;
    };
    // The rows include a return type with a space inside its template arguments, where cutting at
    // the first space would go wrong, and a lambda, whose enclosing function stays in the name
    // while the anonymous namespace is dropped.
    for (const Case& c : {
             Case{"lumora::Task<> lumora::MarkerLoader::FetchFile(std::shared_ptr<lumora::"
                  "MarkerData>, std::string)",
                  "MarkerLoader::FetchFile"},
             Case{"lumora::Task<std::pair<int, bool> > lumora::InternetChecker::Probe(lumora::"
                  "Text*)",
                  "InternetChecker::Probe"},
             Case{"lumora::test::{anonymous}::TaskTest_X_Test::TestBody()::<lambda(int)>",
                  "test::TaskTest_X_Test::TestBody()::<lambda(int)>"},
             Case{"Fetch", "Fetch"},
             Case{"", "task"},
         }) {
        EXPECT_EQ((TaskSite{c.function, "/src/cache/MarkerLoader.cpp", 7}.Name()), c.name);
    }
    // Describe shortens the path to its last part and adds the line, here 12.
    EXPECT_EQ((TaskSite{"void A::B()", "/src/a/A.cpp", 12}.Describe()), "A::B (A.cpp:12)");
}

TEST_F(TaskTest, ThrowingTaskEndsThereAndNeverCallsBack) {
    bool calledBack = false;
    // Taken by value, so the callback is stored in the coroutine and survives the wait; a
    // reference to the temporary argument would dangle.
    auto task = [&](std::function<void()> callback) -> Task<> {
        co_await NextFrame{};
        throw std::invalid_argument("record could not be built");
        callback();
    };
    host.StartCoroutine(task([&] { calledBack = true; }));
    // More frames than needed, to show that the failed task is not resumed and its exception is
    // counted once.
    RunFrames(5);
    EXPECT_FALSE(calledBack);
    EXPECT_EQ(runtime->exceptionCount(), 1);
    EXPECT_TRUE(Debug::HistoryContains("record could not be built"));
}

// Each way a task can be ended early releases its locals and never calls back.
enum class EndBy { Stop, DestroyOwner, DeactivateOwner, StopFromInside };

class TaskEndTest : public TaskTest, public ::testing::WithParamInterface<EndBy> {};

TEST_P(TaskEndTest, LocalsReleasedAndNoCallback) {
    auto released = std::make_shared<bool>(false);
    bool calledBack = false;
    // Declared first and captured by reference because the task already runs before StartCoroutine
    // returns. The handle is set only after that, so the task may use it no earlier than after its
    // first wait.
    Coroutine handle;
    auto task = [&](std::shared_ptr<bool> flag) -> Task<> {
        // Lives in the coroutine's frame, so its destructor runs only when that frame is released.
        Sentinel sentinel{flag};
        co_await NextFrame{};
        if (GetParam() == EndBy::StopFromInside) {
            host.StopCoroutine(handle);
            // Gives the task that stopped itself a wait at which it can end; it must not get
            // beyond this point.
            co_await NextFrame{};
        }
        co_await WaitForSeconds{10};
        calledBack = true;
    };
    handle = host.StartCoroutine(task(released));
    ASSERT_TRUE(handle);
    switch (GetParam()) {
    case EndBy::Stop:
        host.StopCoroutine(handle);
        break;
    case EndBy::DestroyOwner:
        // Takes effect at the end of the next frame, so the task may resume once more and reach
        // the ten-second wait before its owner goes.
        Object::Destroy(host.gameObject());
        break;
    case EndBy::DeactivateOwner:
        host.gameObject().SetActive(false);
        break;
    // Nothing to do from outside: the task stops itself when it resumes in the first frame.
    case EndBy::StopFromInside:
        break;
    }
    RunFrames(3);
    EXPECT_TRUE(*released);
    EXPECT_FALSE(calledBack);
    EXPECT_EQ(runtime->runningTaskCount(), 0u);
    // Longer than the ten-second wait, so a task that was still alive would set calledBack now.
    RunFor(11);
    EXPECT_FALSE(calledBack);
}

INSTANTIATE_TEST_SUITE_P(Ways, TaskEndTest,
                         ::testing::Values(EndBy::Stop, EndBy::DestroyOwner, EndBy::DeactivateOwner,
                                           EndBy::StopFromInside));

TEST_F(TaskTest, InactiveOwnerCannotStartATask) {
    host.gameObject().SetActive(false);
    bool ran = false;
    auto task = [&]() -> Task<> {
        ran = true;
        co_return;
    };
    EXPECT_FALSE(host.StartCoroutine(task()));
    // Calling task() only creates the coroutine. The body is entered by StartCoroutine, which
    // refuses here and returns an empty handle.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(Debug::HistoryContains("is inactive"));
}

TEST_F(TaskTest, DelayedCallFiresOnceAfterItsTimeUnlessKilledOrOwnerGone) {
    int fired = 0;
    // The calls add 1, 100 and 1000, so a wrong total shows which one fired: 101 would mean the
    // killed call ran.
    host.DelayedCall(0.5, [&] { ++fired; });
    auto killed = host.DelayedCall(0.5, [&] { fired += 100; });
    host.KillDelayedCall(killed);
    auto& other = GameObject::Create("other").AddComponent<Host>();
    other.DelayedCall(0.5, [&] { fired += 1000; });
    Object::Destroy(other.gameObject());
    RunFor(0.4);
    EXPECT_EQ(fired, 0);
    RunFor(0.2);
    EXPECT_EQ(fired, 1);
    // Long enough to reveal a call that repeats.
    RunFor(2);
    EXPECT_EQ(fired, 1);
}

TEST_F(TaskTest, FixedStepsFollowAccumulatedTime) {
    class Physics : public Component {
    public:
        int steps = 0;
        float seenDelta = 0;

    protected:
        void FixedUpdate() override {
            ++steps;
            // Inside a fixed step the delta is the step length, 0.02, even when the frame lasted
            // 0.1.
            seenDelta = Time::deltaTime();
        }
    };
    auto& physics = GameObject::Create("p").AddComponent<Physics>();
    // A frame of zero length adds no time and so must cause no step.
    RunFrames(1, 0.0);
    ASSERT_EQ(physics.steps, 0);
    RunFrames(1, 0.05); // 2 steps, 0.01 carried
    EXPECT_EQ(physics.steps, 2);
    RunFrames(1, 0.01); // 0.02 accumulated: 1 step
    EXPECT_EQ(physics.steps, 3);
    RunFrames(1, 0.019);
    EXPECT_EQ(physics.steps, 3);
    // The 0.019 from the frame before is still carried: 1.019 seconds hold 50 whole steps, and 3 +
    // 50 = 53.
    RunFrames(10, 0.1); // 5 per frame
    EXPECT_EQ(physics.steps, 53);
    EXPECT_FLOAT_EQ(physics.seenDelta, 0.02f);
}

// ---- class-wide values ----

struct Registry {
    static inline ClassValue<int> counter{5};
    static inline ClassValue<Ref<Host>> Instance{};
};

TEST_F(TaskTest, ClassWideValuesAreRestoredWhenANewRunStarts) {
    Registry::counter = 42;
    Registry::Instance = Ref<Host>(host);
    // Host is the first object of this run. The first object of the next run must get the same id,
    // which shows that numbering starts over.
    const auto firstId = host.gameObject().GetInstanceID();
    AudioListener::volume = 0.25f;
    AudioListener::pause = true;
    AudioSettings::SetOutput(22050, AudioSpeakerMode::Mono);
    Culture comma = Culture::Invariant();
    comma.decimalSeparator = ",";
    comma.groupSeparator = ".";
    Culture::SetCurrent(comma);
    Random::InitState(99);
    std::vector<int> seeded;
    for (int i = 0; i < 4; ++i) {
        seeded.push_back(Random::Range(0, 1 << 30));
    }
    // Seeded again so that a generator carried into the new run would repeat exactly the four
    // numbers just drawn.
    Random::InitState(99);
    // Moves the frame count and time off zero; otherwise their reset could not be seen.
    RunFrames(1);

    StartRuntime();
    EXPECT_EQ(Registry::counter.get(), 5);
    EXPECT_FALSE(Registry::Instance.get());
    EXPECT_EQ(Time::frameCount(), 0);
    EXPECT_FLOAT_EQ(Time::time(), 0.0f);
    EXPECT_EQ(GameObject::Create("first").GetInstanceID(), firstId);
    EXPECT_FLOAT_EQ(AudioListener::volume, 1.0f);
    EXPECT_FALSE(AudioListener::pause);
    EXPECT_EQ(AudioSettings::outputSampleRate(), 48000);
    EXPECT_EQ(AudioSettings::speakerMode(), AudioSpeakerMode::Stereo);
    // Compared with the process locale rather than fixed characters, because the default depends
    // on the machine running the test.
    EXPECT_EQ(Culture::Current().decimalSeparator, Culture::FromProcessLocale().decimalSeparator);
    EXPECT_EQ(Culture::Current().groupSeparator, Culture::FromProcessLocale().groupSeparator);
    std::vector<int> fresh;
    for (int i = 0; i < 4; ++i) {
        fresh.push_back(Random::Range(0, 1 << 30));
    }
    EXPECT_NE(fresh, seeded) << "the generator does not carry the old run's seed";
}

} // namespace
} // namespace lumora::test

#pragma once

namespace lumora {

// The engine's threading contract.
//
// Everything the engine hands out is main-thread only: engine objects (GameObject, components)
// and their creation and destruction, Ref, Event, Completion, tasks and timers. The main thread
// is the one that made the running Runtime. A worker thread (decoder, camera reader, recogniser,
// mixer, encoder) never touches any of them: it hands its results over through a bounded slot or
// queue owned by the object that started it, which takes them on the main thread in one of its
// frame hooks (see FramePhase). A worker that must start work on the main thread itself (a
// finished recording's report) posts it through a MainThreadQueue bound to the component it is
// for; the work is dropped if that component is gone. Nothing else crosses threads.
//
// Debug builds check the contract where it matters most: Ref access, Event::AddListener and
// Invoke, Completion::Complete, engine object creation and destruction. A breach calls the
// failure handler, which by default prints what was touched and aborts.
class MainThread {
public:
    // Makes the calling thread the main thread (the Runtime does this when it is made).
    static void Claim();
    // True on the main thread, and on any thread before a Runtime was ever made.
    static bool IsCurrent();

    using FailureHandler = void (*)(const char* what);
    // Replaces the failure handler (nullptr restores the default); returns the previous one.
    static FailureHandler SetFailureHandler(FailureHandler handler);

    // Calls the failure handler when not on the main thread. Use AssertMainThread instead.
    static void Check(const char* what);
};

// Debug builds: a breach of the threading contract is reported; release builds: nothing.
inline void AssertMainThread([[maybe_unused]] const char* what) {
#ifndef NDEBUG
    MainThread::Check(what);
#endif
}

} // namespace lumora

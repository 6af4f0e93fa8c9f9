/*
 * Checks how an event keeps, runs and drops its listeners, including changes made while it is
 * being invoked. Listeners append their label and the value to one log, and comparing the whole
 * log shows who ran, who did not and in which order. Connections are handles to a listener: copies
 * share it, and a ScopedConnection ends it on destruction. The engine fixture is needed for the
 * owner test, where objects are destroyed only when a frame runs.
 */
#include <memory>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "platform/engine/Event.h"
#include "platform/engine/GameObject.h"

namespace lumora::test {
namespace {

// Has no behaviour of its own; it only gives a listener an owner whose lifetime can end.
class Owner : public Component {};

// Holds an event and is destroyed by one of its listeners.
struct Holder {
    Event<int> changed;
};

class EventTest : public EngineTest {
protected:
    Event<int> event;
    std::vector<std::string> log;

    void Note(const std::string& label, int v) { log.push_back(label + std::to_string(v)); }
    Connection Record(const std::string& label) {
        // The label is copied into the listener, which lives on after this call returns.
        return event.AddListener([this, label](int v) { Note(label, v); });
    }
};

TEST_F(EventTest, AConnectionRemovesItsOwnListenerOnly) {
    Connection a = Record("a");
    Connection b = Record("b");
    event.AddListener([this](int v) { Note("c", v); }); // the handle ignored
    Connection copy = b;
    copy.Disconnect();
    EXPECT_FALSE(b.connected()) << "copies name the same listener";
    EXPECT_TRUE(a.connected());
    event.Invoke(1);
    b.Disconnect(); // again: harmless
    event.Invoke(2);
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "c1", "a2", "c2"}));
    EXPECT_EQ(event.GetListenerCount(), 2u);
}

TEST_F(EventTest, AListenerBoundToADestroyedOwnerNeverRuns) {
    auto& owner = GameObject::Create("owner").AddComponent<Owner>();
    auto& other = GameObject::Create("other").AddComponent<Owner>();
    Connection bound = event.AddListener(owner, [this](int v) { Note("owner", v); });
    event.AddListener(other, [this](int v) { Note("other", v); });
    event.Invoke(1);
    Object::Destroy(owner.gameObject());
    event.Invoke(2); // destruction is deferred: the owner is still alive in this frame
    // The frame carries out the destruction; the owner's listener then goes without any call to
    // Disconnect.
    RunFrames(1);
    EXPECT_FALSE(bound.connected());
    EXPECT_EQ(event.GetListenerCount(), 1u);
    event.Invoke(3);
    EXPECT_EQ(log, (std::vector<std::string>{"owner1", "other1", "owner2", "other2", "other3"}));
}

TEST_F(EventTest, RemovalDuringAnInvocationTakesEffectAtOnceAdditionsNextTime) {
    // Declared ahead of the first listener, which captures it by reference, and filled in only
    // afterwards.
    Connection second;
    event.AddListener([&](int v) {
        Note("first", v);
        second.Disconnect();
        Record("late");
    });
    second = Record("second");
    event.AddListener([&](int v) {
        Note("third", v);
        if (v == 1) {
            event.RemoveAllListeners();
        }
    });
    Record("fourth");
    // "first" disconnects "second" before its turn and adds "late", which has to wait for a later
    // invocation. "third" then removes every listener, so neither "fourth" nor "late" ever runs.
    event.Invoke(1);
    EXPECT_EQ(log, (std::vector<std::string>{"first1", "third1"}));
    EXPECT_EQ(event.GetListenerCount(), 0u);
    Record("again");
    event.Invoke(2);
    EXPECT_EQ(log, (std::vector<std::string>{"first1", "third1", "again2"}));
}

TEST_F(EventTest, AListenerMayDestroyTheObjectHoldingTheEvent) {
    auto holder = std::make_unique<Holder>();
    // Destroys the event in the middle of its own Invoke. The listener after it must still run, so
    // the invocation cannot depend on the event object staying alive.
    Connection connection = holder->changed.AddListener([&](int) { holder.reset(); });
    holder->changed.AddListener([&](int v) { Note("after", v); });
    holder->changed.Invoke(1);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"after1"}));
    EXPECT_FALSE(connection.connected()) << "a connection outliving its event reads disconnected";
    // With the event gone this must do nothing and must not touch its memory.
    connection.Disconnect();
}

TEST_F(EventTest, ScopedConnectionDisconnectsWhenItGoes) {
    {
        ScopedConnection scoped = Record("scoped");
        // The move hands the listener over to the new object, whose end at the closing brace
        // disconnects it, so the second Invoke finds nobody.
        ScopedConnection moved = std::move(scoped);
        event.Invoke(1);
        EXPECT_TRUE(moved.connected());
    }
    event.Invoke(2);
    EXPECT_EQ(log, (std::vector<std::string>{"scoped1"}));
    EXPECT_EQ(event.GetListenerCount(), 0u);
}

} // namespace
} // namespace lumora::test

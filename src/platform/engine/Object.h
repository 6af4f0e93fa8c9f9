#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lumora {

// Shared liveness flag of an engine object. Destruction clears it before any member of the
// object is torn down, so every Ref held elsewhere reads absent from then on.
struct AliveToken {
    bool alive = true;
};

// Base of everything the engine owns and application code refers to through Ref<T>. Made,
// used and destroyed on the main thread only (Threading.h).
class Object {
public:
    Object();
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const std::string& name() const { return name_; }
    virtual void setName(std::string name) { name_ = std::move(name); }
    std::int64_t GetInstanceID() const { return instanceId_; }

    const std::shared_ptr<AliveToken>& aliveToken() const { return token_; }
    bool isAlive() const { return token_->alive; }

    // Engine-internal: marks the object dead; Refs read absent from here on.
    void MarkDestroyed() { token_->alive = false; }
    // Engine-internal: a new run numbers its objects from 1 again.
    static void ResetInstanceIds();

    // Deferred destruction at the end of the frame (GameObject or Component).
    static void Destroy(Object* object);
    static void Destroy(Object& object) { Destroy(&object); }

protected:
    std::string name_;

private:
    std::shared_ptr<AliveToken> token_;
    std::int64_t instanceId_;
};

} // namespace lumora

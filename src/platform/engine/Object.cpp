/*
 * Gives each engine object a liveness token and a rising id, and passes destruction requests to
 * the current run.
 */
#include "platform/engine/Object.h"

#include "platform/engine/Runtime.h"
#include "platform/engine/Threading.h"

namespace lumora {
namespace {
std::int64_t gNextInstanceId = 1;
}

Object::Object() : token_(std::make_shared<AliveToken>()), instanceId_(gNextInstanceId++) {
    AssertMainThread("engine object creation");
}

Object::~Object() {
    AssertMainThread("engine object destruction");
    token_->alive = false;
}

void Object::ResetInstanceIds() {
    gNextInstanceId = 1;
}

void Object::Destroy(Object* object) {
    AssertMainThread("Object::Destroy");
    // A null object, or a call while no run is current, is ignored.
    if (object && Runtime::HasCurrent()) {
        Runtime::Current().RequestDestroy(object);
    }
}

} // namespace lumora

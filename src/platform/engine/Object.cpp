#include "platform/engine/Object.h"

#include "platform/engine/Runtime.h"

namespace lumora {
namespace {
std::int64_t gNextInstanceId = 1;
}

Object::Object() : token_(std::make_shared<AliveToken>()), instanceId_(gNextInstanceId++) {}

Object::~Object() {
    token_->alive = false;
}

void Object::Destroy(Object* object) {
    if (object && Runtime::HasCurrent()) {
        Runtime::Current().RequestDestroy(object);
    }
}

} // namespace lumora

#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "platform/engine/Object.h"
#include "platform/engine/Threading.h"

namespace lumora {

// Thrown when code dereferences a Ref whose object is gone: a programming error, loud on purpose.
class MissingReferenceException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A reference to an engine object that reads absent once the object is destroyed.
// T may be an engine class or an interface implemented by one; the token belongs to the object.
// Main-thread only: a worker may hold one but never reads it.
template <class T> class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* target) { Reset(target); }
    Ref(T& target) { Reset(&target); }
    template <class U>
    requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& other)
        : ptr_(other.ptr_), token_(other.token_) {}

    explicit operator bool() const {
        AssertMainThread("Ref access");
        return ptr_ != nullptr && token_ && token_->alive;
    }
    bool IsAbsent() const { return !static_cast<bool>(*this); }

    T* get() const {
        if (!*this) {
            throw MissingReferenceException("The object of type '" + TypeName() +
                                            "' has been destroyed or was never set");
        }
        return ptr_;
    }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }

    // Pointer or nullptr, for lookups that accept absence.
    T* TryGet() const { return *this ? ptr_ : nullptr; }

    template <class U> Ref<U> As() const {
        if (!*this) {
            return {};
        }
        Ref<U> out;
        out.ptr_ = dynamic_cast<U*>(ptr_);
        out.token_ = out.ptr_ ? token_ : nullptr;
        return out;
    }

    friend bool operator==(const Ref& a, const Ref& b) { return a.TryGet() == b.TryGet(); }
    friend bool operator==(const Ref& a, std::nullptr_t) { return !a; }
    friend bool operator==(const Ref& a, const T* b) { return a.TryGet() == b; }

private:
    template <class U> friend class Ref;

    void Reset(T* target) {
        ptr_ = target;
        token_ = nullptr;
        if (target) {
            const Object* object = ToObject(target);
            if (!object) {
                throw std::logic_error("Ref target is not an engine object");
            }
            token_ = object->aliveToken();
        }
    }

    static const Object* ToObject(T* target) {
        if constexpr (std::is_base_of_v<Object, T>) {
            return static_cast<const Object*>(target);
        } else {
            return dynamic_cast<const Object*>(target);
        }
    }

    static std::string TypeName() { return typeid(T).name(); }

    T* ptr_ = nullptr;
    std::shared_ptr<AliveToken> token_;
};

} // namespace lumora

#pragma once

#include <stdexcept>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/engine/Ref.h"

namespace lumora {

// Registry from a state class to its object, kept in registration order. Registering a class
// twice is a wiring fault (two live managers) and fails loudly.
template <class I> class StateRegistry {
public:
    void Add(std::type_index type, Ref<I> state) {
        if (Find(type)) {
            throw std::logic_error(std::string("state class already registered: ") + type.name());
        }
        entries_.emplace_back(type, std::move(state));
    }

    // The registered object, or none.
    Ref<I> Get(std::type_index type) const {
        const auto* entry = Find(type);
        return entry ? entry->second : Ref<I>{};
    }

    void Clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::vector<std::pair<std::type_index, Ref<I>>>& entries() const { return entries_; }

private:
    const std::pair<std::type_index, Ref<I>>* Find(std::type_index type) const {
        for (const auto& entry : entries_) {
            if (entry.first == type) {
                return &entry;
            }
        }
        return nullptr;
    }

    std::vector<std::pair<std::type_index, Ref<I>>> entries_;
};

} // namespace lumora

#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace tw::desktop {

// The managed-state store: one shared record per type, filled before the
// event loop runs and looked up by type from any thread afterwards.
class StateStore {
public:
    // Replaces the record of type T, if any.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        put(std::type_index(typeid(T)), std::move(value));
    }
    // The record of type T. One that was never managed is a programming
    // error: the process aborts.
    template <class T>
    T& get() const {
        return *static_cast<T*>(find(std::type_index(typeid(T))));
    }

private:
    void put(std::type_index type, std::shared_ptr<void> value);
    void* find(std::type_index type) const;

    std::unordered_map<std::type_index, std::shared_ptr<void>> m_records;
};

}  // namespace tw::desktop

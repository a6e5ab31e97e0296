/*
 * Keeps the records with their type erased: both header templates derive the key from the type
 * they cast to or from, which is what makes the cast back from a void pointer valid.
 */
#include "desktop/state_store.h"

#include <cstdlib>
#include <iostream>

namespace tw::desktop {

void StateStore::put(std::type_index type, std::shared_ptr<void> value) { m_records[type] = std::move(value); }

void* StateStore::find(std::type_index type) const {
    const auto it = m_records.find(type);
    if (it == m_records.end()) {
        std::cerr << "tidewharf-host: no managed state of type " << type.name() << '\n';
        std::abort();
    }
    return it->second.get();
}

}  // namespace tw::desktop

#pragma once
// A parent's list of its children (the system's interfaces, an interface's devices, a
// device's data streams) and the operations on it, one implementation for the three lists.
// List order is enumeration order and index order.

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "gentl/core/CHandleRegistry.h"
#include "gentl/interfaces/IEnumerationInfo.h"

namespace rg::gentl {

template <class M>
struct ModuleListEntry {
    IEnumerationInfoPtr info;   // the child's record; its GetID is the child's ID
    std::shared_ptr<M> module;  // set while the child is open
    bool8_t present = 0;        // found again by the latest list update
    bool8_t isNew = 0;          // added by the latest list update
};

template <class M>
using ModuleList = std::vector<ModuleListEntry<M>>;

namespace detail {
template <class M>
ModuleListEntry<M>& EntryAt(ModuleList<M>& list, size_t index) {
    if (index >= list.size()) {
        throw std::out_of_range("invalid vector<T> subscript");
    }
    return list[index];
}
}  // namespace detail

// Byte-for-byte, case-sensitive comparison with each entry's ID, in list order.
template <class M>
bool FindListEntry(const ModuleList<M>& list, const char* id, size_t& index) {
    if (id == nullptr) {
        return false;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].info && std::strcmp(list[i].info->GetID(), id) == 0) {
            index = i;
            return true;
        }
    }
    return false;
}

// Closes the entry's open module and releases it; false when none is open.
template <class M>
bool CloseListEntry(ModuleList<M>& list, size_t index) {
    auto& entry = detail::EntryAt(list, index);
    if (!entry.module) {
        return false;
    }
    entry.module->Close();
    entry.module.reset();
    return true;
}

template <class M>
GC_ERROR CopyListEntryID(const ModuleList<M>& list, size_t index, char* buffer, size_t* piSize) {
    if (index >= list.size()) {
        return GC_ERR_INVALID_INDEX;
    }
    const char* id = list[index].info ? list[index].info->GetID() : "";
    const size_t needed = std::strlen(id) + 1;
    if (piSize == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (buffer == nullptr) {
        *piSize = needed;
        return GC_ERR_SUCCESS;
    }
    if (*piSize < needed) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, id, needed);
    *piSize = needed;
    return GC_ERR_SUCCESS;
}

template <class M>
std::shared_ptr<M> GetListEntryModule(ModuleList<M>& list, size_t index) {
    return detail::EntryAt(list, index).module;
}

template <class M>
IEnumerationInfo* PeekListEntryInfo(ModuleList<M>& list, size_t index) {
    return detail::EntryAt(list, index).info.get();
}

template <class M>
IEnumerationInfoPtr GetListEntryInfo(ModuleList<M>& list, size_t index) {
    return detail::EntryAt(list, index).info;
}

template <class M>
void AssignListEntryModule(ModuleList<M>& list, size_t index, std::shared_ptr<M> module) {
    detail::EntryAt(list, index).module = std::move(module);
}

// The highest index a selector over the list can name: the last entry's, 0 for an empty list.
template <class M>
uint32_t HighestListIndex(const ModuleList<M>& list) {
    return list.empty() ? 0 : static_cast<uint32_t>(list.size() - 1);
}

// Appends a new entry {info, no module, new} unless the ID is listed already, in which case
// that entry is marked present. True when an entry was added.
template <class M>
bool AddOrUpdateListEntry(ModuleList<M>& list, IEnumerationInfoPtr info) {
    size_t index = 0;
    if (FindListEntry(list, info->GetID(), index)) {
        list[index].present = 1;
        return false;
    }
    ModuleListEntry<M> entry;
    entry.info = std::move(info);
    entry.isNew = 1;
    list.push_back(std::move(entry));
    return true;
}

// Releases the record, closes an open child (its exceptions swallowed: the parent is going
// away regardless) and releases it.
template <class M>
void DestroyListEntry(ModuleListEntry<M>& entry) {
    entry.info.reset();
    if (entry.module) {
        try {
            entry.module->Close();
        } catch (...) {
        }
        entry.module.reset();
    }
}

// Publishes a newly opened child in the handle registry.
template <class M>
void* RegisterModuleHandle(const std::shared_ptr<M>& module) {
    return CHandleRegistry::Instance().AddModule(module);
}

}  // namespace rg::gentl

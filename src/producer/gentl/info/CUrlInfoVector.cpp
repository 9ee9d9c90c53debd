/*
 * Serves a port's URL entries as one NUL-separated list or one typed answer at a time.
 */
#include "gentl/info/CUrlInfoVector.h"

#include <cstring>
#include <string>

namespace rg::gentl {

// Entries "ab" and "c" need 6 bytes: 2+1, 1+1 and the closing NUL. A null sURL asks for that size
// only.
GC_ERROR CUrlInfoVector::GetURL(char* sURL, size_t* piSize) const {
    std::string list;
    for (const auto& entry : m_entries) {
        if (entry) {
            list.append(entry->GetID());
        }
        list.push_back('\0');
    }
    list.push_back('\0');
    if (m_entries.empty()) {
        list.push_back('\0');
    }
    if (sURL == nullptr) {
        *piSize = list.size();
        return GC_ERR_SUCCESS;
    }
    if (*piSize < list.size()) {
        return GC_ERR_INVALID_PARAMETER;
    }
    std::memcpy(sURL, list.data(), list.size());
    *piSize = list.size();
    return GC_ERR_SUCCESS;
}

GC_ERROR CUrlInfoVector::GetURLInfo(uint32_t index, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                    void* pBuffer, size_t* piSize) const {
    // The range check must come first, since operator[] does not check. An empty pointer inside
    // the range gives GC_ERR_ERROR instead.
    if (index >= m_entries.size()) {
        return GC_ERR_INVALID_INDEX;
    }
    if (!m_entries[index]) {
        return GC_ERR_ERROR;
    }
    return m_entries[index]->GetInfo(static_cast<uint32_t>(iInfoCmd), piType, pBuffer, piSize);
}

}  // namespace rg::gentl

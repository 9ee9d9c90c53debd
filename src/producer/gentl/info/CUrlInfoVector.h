#pragma once
// A port's list of node-map URL entries.

#include <vector>

#include "gentl/interfaces/IEnumerationInfo.h"

namespace rg::gentl {

class CUrlInfoVector {
public:
    virtual ~CUrlInfoVector() = default;

    // The URLs one after the other, each with its NUL, and one more NUL (two for an empty
    // list). A short buffer is refused with GC_ERR_INVALID_PARAMETER, nothing copied.
    virtual GC_ERROR GetURL(char* sURL, size_t* piSize) const;
    virtual GC_ERROR GetURLInfo(uint32_t index, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                void* pBuffer, size_t* piSize) const;

    void Append(IEnumerationInfoPtr entry) { m_entries.push_back(std::move(entry)); }
    void Clear() { m_entries.clear(); }
    size_t Size() const { return m_entries.size(); }

private:
    std::vector<IEnumerationInfoPtr> m_entries;
};

}  // namespace rg::gentl

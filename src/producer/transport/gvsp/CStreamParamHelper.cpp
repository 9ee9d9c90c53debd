/*
 * Maps a stream parameter id to the property tag and value size that the attached grabber's kind
 * uses, then reads or writes that property. Each access asks the grabber for its type again, so
 * attaching another grabber also switches the table row, with nothing cached to refresh.
 */
#include "transport/gvsp/CStreamParamHelper.h"

#include <new>

#include "transport/base/LxStatus.h"

namespace LxImp {

namespace {

using Entry = CStreamParamHelper::Entry;
// Tag 0 is also a real tag in all three rows, so only size 0 tells that a parameter is missing.
constexpr Entry kNone{0, 0};

// Rows: filter driver, NIC driver, socket. Columns: StreamParameter 0-15.
constexpr Entry kTable[3][Lx::StreamParameterCount] = {
    {{4, 4},
     {5, 4},
     {6, 4},
     {7, 4},
     {8, 4},
     {9, 4},
     {1, 4},
     {0, 4},
     {3, 4},
     {2, 4},
     kNone,
     kNone,
     kNone,
     kNone,
     kNone,
     kNone},
    {{8, 8},
     {9, 8},
     {10, 8},
     {11, 8},
     {12, 8},
     {13, 8},
     {14, 8},
     {0, 4},
     kNone,
     {3, 4},
     {1, 4},
     {2, 4},
     {4, 4},
     {5, 4},
     {7, 4},
     kNone},
    {{5, 4},
     {6, 4},
     {7, 4},
     {8, 4},
     {9, 4},
     {10, 4},
     {11, 4},
     {0, 4},
     {2, 4},
     {1, 4},
     kNone,
     kNone,
     kNone,
     kNone,
     kNone,
     {3, 4}},
};

}  // namespace

// The type value is the row index, so the row order must match the type numbers. A socket grabber
// with parameter 15 gets {3, 4}, its kTagSocketBufferSize in 4 bytes; with parameter 10 it gets
// kNone.
Entry CStreamParamHelper::Lookup(Lx::StreamGrabberType type, Lx::StreamParameter parameter) {
    if (type > Lx::kStreamGrabberSocket || parameter >= Lx::StreamParameterCount) return kNone;
    return kTable[type][parameter];
}

// LX_OK does not mean the grabber has the parameter: a missing one also succeeds, with size 0, so
// callers must check the size before using the tag.
LxStatus CStreamParamHelper::Find(Lx::StreamParameter parameter, Entry* entry) {
    if (!m_grabber) return LX_E_NOT_AVAILABLE;
    Lx::StreamGrabberType type = 0;
    if (LxStatus s = m_grabber->GetType(&type); s != LX_OK) return s;
    // Ids beyond the table name nothing: refused, never mapped onto another property.
    if (parameter >= Lx::StreamParameterCount) return LX_E_INVALID_PARAMETER;
    *entry = Lookup(type, parameter);
    return LX_OK;
}

LxStatus CStreamParamHelper::Release() {
    delete this;
    return LX_OK;
}

// Reads into a local of the property's own width: a 4-byte value is widened with zeros, and *value
// stays untouched on failure.
LxStatus CStreamParamHelper::GetParameter64(Lx::StreamParameter parameter, uint64_t* value) {
    if (!value) return LX_E_NOT_AVAILABLE;
    Entry e{};
    if (LxStatus s = Find(parameter, &e); s != LX_OK) return s;
    if (e.size == 8) {
        uint64_t v = 0;
        const LxStatus s = m_grabber->GetProperty(e.tag, &v, 8, nullptr);
        if (s == LX_OK) *value = v;
        return s;
    }
    if (e.size == 4) {
        uint32_t v = 0;
        const LxStatus s = m_grabber->GetProperty(e.tag, &v, 4, nullptr);
        if (s == LX_OK) *value = v;
        return s;
    }
    return LX_E_GVCP_NOT_IMPLEMENTED;
}

// Refuses 8-byte properties instead of cutting them: parameter 0 of the NIC driver needs
// GetParameter64.
LxStatus CStreamParamHelper::GetParameter32(Lx::StreamParameter parameter, uint32_t* value) {
    if (!value) return LX_E_NOT_AVAILABLE;
    Entry e{};
    if (LxStatus s = Find(parameter, &e); s != LX_OK) return s;
    if (e.size != 4) return LX_E_GVCP_NOT_IMPLEMENTED;
    uint32_t v = 0;
    const LxStatus s = m_grabber->GetProperty(e.tag, &v, 4, nullptr);
    if (s == LX_OK) *value = v;
    return s;
}

LxStatus CStreamParamHelper::SetParameter(Lx::StreamParameter parameter, uint32_t value) {
    Entry e{};
    if (LxStatus s = Find(parameter, &e); s != LX_OK) return s;
    if (e.size != 4) return LX_E_GVCP_NOT_IMPLEMENTED;
    return m_grabber->SetProperty(e.tag, &value, 4);
}

// Stores the bare pointer and takes no reference, so the grabber must stay alive while attached.
// Null detaches, after which accesses answer LX_E_NOT_AVAILABLE.
LxStatus CStreamParamHelper::SetStreamGrabber(Lx::StreamGrabber* grabber) {
    m_grabber = grabber;
    return LX_OK;
}

}  // namespace LxImp

LxStatus Lx::StreamParamHelper::Create(StreamGrabber* grabber, StreamParamHelper** helper) {
    if (!grabber) return LX_E_GVCP_INVALID_PARAMETER;
    if (!helper) return LX_E_INVALID_PARAMETER;
    auto* h = new (std::nothrow) LxImp::CStreamParamHelper(grabber);
    if (!h) return LX_E_OUT_OF_MEMORY;
    *helper = h;
    return LX_OK;
}

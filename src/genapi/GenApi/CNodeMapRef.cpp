/*
 * Loads one node map and controls its lifetime. The string and zip loaders parse the description
 * and pass the result to Adopt(), which keeps m_map and the public _Ptr in step; the file loader
 * picks one of those two. A second load throws until _Destroy() has run, and connecting needs a
 * loaded map.
 */
#include "GenApi/CNodeMapRef.h"

#include <fstream>
#include <sstream>

#include "engine/NodeMapImpl.h"
#include "engine/ZipXml.h"

namespace GenApi {

CNodeMapRef::CNodeMapRef(const gcstring& DeviceName) : m_deviceName(DeviceName) {}

CNodeMapRef::~CNodeMapRef() {
    _Destroy();
}

void CNodeMapRef::Adopt(std::shared_ptr<Engine::NodeMapImpl> map) {
    if (m_map) throw LOGICAL_ERROR_EXCEPTION("Node map is already loaded");
    m_map = std::move(map);
    _Ptr = m_map.get();
}

void CNodeMapRef::_LoadXMLFromString(const gcstring& XmlText) {
    if (m_map) throw LOGICAL_ERROR_EXCEPTION("Node map is already loaded");
    Adopt(Engine::NodeMapImpl::Load(XmlText.c_str(), XmlText.length(), m_deviceName.str()));
}

void CNodeMapRef::_LoadXMLFromFile(const gcstring& FileName) {
    std::ifstream in(FileName.c_str(), std::ios::binary);
    if (!in) throw RUNTIME_EXCEPTION("Cannot open the description file '%s'", FileName.c_str());
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // The test is case-sensitive: "cam.zip" (7 characters, compared from index 3) is unpacked,
    // while "cam.ZIP" or a file named just ".zip" is parsed as plain XML.
    if (FileName.length() > 4 && FileName.str().compare(FileName.length() - 4, 4, ".zip") == 0)
        _LoadXMLFromZIPData(text.data(), text.size());
    else
        _LoadXMLFromString(text);
}

void CNodeMapRef::_LoadXMLFromZIPData(const void* pData, size_t Size) {
    if (m_map) throw LOGICAL_ERROR_EXCEPTION("Node map is already loaded");
    const std::string xml = Engine::ExtractXmlFromZip(pData, Size);
    Adopt(Engine::NodeMapImpl::Load(xml.data(), xml.size(), m_deviceName.str()));
}

bool CNodeMapRef::_Connect(IPort* pPort, const gcstring& PortName) const {
    if (!m_map) throw LOGICAL_ERROR_EXCEPTION("Node map is not loaded");
    return m_map->Connect(pPort, PortName);
}

bool CNodeMapRef::_Connect(IPort* pPort) const {
    return _Connect(pPort, "Device");
}

void CNodeMapRef::_Destroy() {
    if (!m_map) return;
    // Cleared first, so _GetNode() returns null to code run from a callback's Destroy().
    _Ptr = nullptr;
    m_map->Destroy();
    m_map.reset();
}

}  // namespace GenApi

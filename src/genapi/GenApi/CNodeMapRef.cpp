#include "GenApi/CNodeMapRef.h"

#include <fstream>
#include <sstream>

#include "engine/NodeMapImpl.h"
#include "engine/ZipXml.h"

namespace GenApi {

CNodeMapRef::CNodeMapRef(const gcstring& DeviceName) : deviceName_(DeviceName) {}

CNodeMapRef::~CNodeMapRef() { _Destroy(); }

void CNodeMapRef::Adopt(std::shared_ptr<Engine::NodeMapImpl> map) {
    if (map_) throw LOGICAL_ERROR_EXCEPTION("Node map is already loaded");
    map_ = std::move(map);
    _Ptr = map_.get();
}

void CNodeMapRef::_LoadXMLFromString(const gcstring& XmlText) {
    if (map_) throw LOGICAL_ERROR_EXCEPTION("Node map is already loaded");
    Adopt(Engine::NodeMapImpl::Load(XmlText.c_str(), XmlText.length(), deviceName_.str()));
}

void CNodeMapRef::_LoadXMLFromFile(const gcstring& FileName) {
    std::ifstream in(FileName.c_str(), std::ios::binary);
    if (!in) throw RUNTIME_EXCEPTION("Cannot open the description file '%s'", FileName.c_str());
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    if (FileName.length() > 4 && FileName.str().compare(FileName.length() - 4, 4, ".zip") == 0)
        _LoadXMLFromZIPData(text.data(), text.size());
    else
        _LoadXMLFromString(text);
}

void CNodeMapRef::_LoadXMLFromZIPData(const void* pData, size_t Size) {
    if (map_) throw LOGICAL_ERROR_EXCEPTION("Node map is already loaded");
    const std::string xml = Engine::ExtractXmlFromZip(pData, Size);
    Adopt(Engine::NodeMapImpl::Load(xml.data(), xml.size(), deviceName_.str()));
}

bool CNodeMapRef::_Connect(IPort* pPort, const gcstring& PortName) const {
    if (!map_) throw LOGICAL_ERROR_EXCEPTION("Node map is not loaded");
    return map_->Connect(pPort, PortName);
}

bool CNodeMapRef::_Connect(IPort* pPort) const { return _Connect(pPort, "Device"); }

void CNodeMapRef::_Destroy() {
    if (!map_) return;
    _Ptr = nullptr;
    map_->Destroy();
    map_.reset();
}

} // namespace GenApi

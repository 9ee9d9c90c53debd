#pragma once
// Owner of one node map: loads a description (plain or zipped), connects ports, destroys.
#include <memory>

#include "GenApi/Interfaces.h"

namespace GenApi {

namespace Engine {
class NodeMapImpl;
}

class CNodeMapRef {
public:
    explicit CNodeMapRef(const gcstring& DeviceName = "Device");
    ~CNodeMapRef();
    CNodeMapRef(const CNodeMapRef&) = delete;
    CNodeMapRef& operator=(const CNodeMapRef&) = delete;

    // Parses the description; nothing is read from a port until a value is asked for.
    void _LoadXMLFromString(const gcstring& XmlText);
    void _LoadXMLFromFile(const gcstring& FileName);
    void _LoadXMLFromZIPData(const void* pData, size_t Size);
    // Binds a port node of the map (by name; "Device" by default) to a transport.
    bool _Connect(IPort* pPort, const gcstring& PortName) const;
    bool _Connect(IPort* pPort) const;
    // Calls Destroy() on every registered callback, then frees the nodes.
    void _Destroy();
    bool _IsLoaded() const { return m_map != nullptr; }
    gcstring _GetDeviceName() const { return m_deviceName; }

    INodeMap* _Ptr = nullptr;
    operator INodeMap*() const { return _Ptr; }
    INode* _GetNode(const gcstring& Name) const { return _Ptr ? _Ptr->GetNode(Name) : nullptr; }

private:
    void Adopt(std::shared_ptr<Engine::NodeMapImpl> map);
    gcstring m_deviceName;
    std::shared_ptr<Engine::NodeMapImpl> m_map;
};

}  // namespace GenApi

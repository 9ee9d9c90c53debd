#pragma once

#include <optional>
#include <vector>

#include "engine/NodeBase.h"

namespace GenApi::Engine {

class PortNode;

class RegisterAccess {
public:
    explicit RegisterAccess(NodeBase& owner) : m_owner(owner) {}
    void Configure(Linker& l, std::vector<NodeBase*>& reads);
    // ignoreCache reaches the nodes the address and length come from too.
    int64_t Address(bool ignoreCache = false);
    int64_t Length(bool ignoreCache = false);
    void Read(uint8_t* buf, int64_t len, bool ignoreCache);
    void Write(const uint8_t* buf, int64_t len);
    EAccessMode Access();
    bool LittleEndian() const;
    bool Signed() const { return m_signed; }
    void Invalidate() { m_valid = false; }
    bool CacheValid() const { return m_valid; }
    bool Overlaps(const PortNode* port, int64_t address, int64_t length) const;
    NodeBase& Owner() const { return m_owner; }
    ECachingMode caching = WriteThrough;

private:
    NodeBase& m_owner;
    PortNode* m_port = nullptr;
    int64_t m_address = 0;
    std::vector<NodeBase*> m_pAddress;
    // Without Offset or pOffset an index steps by the register's length.
    struct Index {
        NodeBase* node;
        std::optional<int64_t> offset;
        NodeBase* pOffset;
    };
    std::vector<Index> m_indexes;
    int64_t m_length = 0;
    NodeBase* m_pLength = nullptr;
    EAccessMode m_access = RO;
    bool m_little = true, m_signed = false;
    std::vector<uint8_t> m_cache;
    int64_t m_cacheAddress = 0;
    bool m_valid = false;
    // The bytes last read or written, cached or not: a write of another node there must
    // reach this register's readers too. Length 0: never accessed.
    int64_t m_lastAddress = 0, m_lastLength = 0;
};

}  // namespace GenApi::Engine

#pragma once

#include <optional>
#include <vector>

#include "engine/NodeBase.h"

namespace GenApi::Engine {

class PortNode;

class RegisterAccess {
public:
    explicit RegisterAccess(NodeBase& owner) : owner_(owner) {}
    void Configure(Linker& l, std::vector<NodeBase*>& reads);
    // ignoreCache reaches the nodes the address and length come from too.
    int64_t Address(bool ignoreCache = false);
    int64_t Length(bool ignoreCache = false);
    void Read(uint8_t* buf, int64_t len, bool ignoreCache);
    void Write(const uint8_t* buf, int64_t len);
    EAccessMode Access();
    bool LittleEndian() const;
    bool Signed() const { return signed_; }
    void Invalidate() { valid_ = false; }
    bool CacheValid() const { return valid_; }
    bool Overlaps(const PortNode* port, int64_t address, int64_t length) const;
    NodeBase& Owner() const { return owner_; }
    ECachingMode caching = WriteThrough;

private:
    NodeBase& owner_;
    PortNode* port_ = nullptr;
    int64_t address_ = 0;
    std::vector<NodeBase*> pAddress_;
    // Without Offset or pOffset an index steps by the register's length.
    struct Index { NodeBase* node; std::optional<int64_t> offset; NodeBase* pOffset; };
    std::vector<Index> indexes_;
    int64_t length_ = 0;
    NodeBase* pLength_ = nullptr;
    EAccessMode access_ = RO;
    bool little_ = true, signed_ = false;
    std::vector<uint8_t> cache_;
    int64_t cacheAddress_ = 0;
    bool valid_ = false;
    // The bytes last read or written, cached or not: a write of another node there must
    // reach this register's readers too. Length 0: never accessed.
    int64_t lastAddress_ = 0, lastLength_ = 0;
};

} // namespace GenApi::Engine

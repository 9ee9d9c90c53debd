#pragma once
// What every info record shares: the ID it is known by and a clone that copies the whole
// record, so that a clone outlives the module that made the original. A record derives from
// CInfoRecord<itself> and answers only its own info commands.

#include <memory>
#include <string>

#include "gentl/interfaces/IEnumerationInfo.h"

namespace rg::gentl {

template <class Record>
class CInfoRecord : public IEnumerationInfo {
public:
    const char* GetID() const override { return m_id.c_str(); }
    std::shared_ptr<IEnumerationInfo> Clone() const override {
        return std::make_shared<Record>(static_cast<const Record&>(*this));
    }

protected:
    explicit CInfoRecord(std::string id) : m_id(std::move(id)) {}
    CInfoRecord(const CInfoRecord& other) = default;

    std::string m_id;
};

}  // namespace rg::gentl

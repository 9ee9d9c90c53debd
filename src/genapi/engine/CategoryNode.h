/*
 * Groups other nodes under one node, keeping pointers to its features and reporting itself as a
 * read-only category.
 */
#pragma once

#include <vector>

#include "engine/NodeBase.h"

namespace GenApi::Engine {

class CategoryNode : public NodeBase, public ICategory {
public:
    using NodeBase::NodeBase;
    void GetFeatures(FeatureList_t& Features) const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICategory; }
    void Configure(Linker& l) override;
    EAccessMode OwnAccessMode() const override { return RO; }
    // Raw pointers: destroying this vector does not destroy the features.
    std::vector<NodeBase*> m_features;
};

}  // namespace GenApi::Engine

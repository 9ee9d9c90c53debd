#pragma once
// Reads every readable feature of a connected node map through our engine, so each register
// read behind it reaches the port. A feature whose read throws is a test failure, named by
// the feature. Returns how many features were read.

#include "GenApi/GenApi.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace rgtest {

inline size_t ReadEveryFeature(GenApi::CNodeMapRef& map) {
    GenApi::NodeList_t nodes;
    map._Ptr->GetNodes(nodes);
    size_t read = 0;
    for (GenApi::INode* n : nodes) {
        if (!n->IsFeature() || !GenApi::IsReadable(n)) continue;
        SCOPED_TRACE(n->GetName().c_str());
        try {
            switch (n->GetPrincipalInterfaceType()) {
                case GenApi::intfIInteger:
                    GenApi::CIntegerPtr(n)->GetValue();
                    break;
                case GenApi::intfIBoolean:
                    GenApi::CBooleanPtr(n)->GetValue();
                    break;
                case GenApi::intfIEnumeration:
                    GenApi::CEnumerationPtr(n)->ToString();
                    break;
                case GenApi::intfIString:
                    GenApi::CStringPtr(n)->GetValue();
                    break;
                default:
                    continue;
            }
            ++read;
        } catch (const GenICam::GenericException& e) {
            ADD_FAILURE() << e.GetDescription();
        }
    }
    return read;
}

}  // namespace rgtest

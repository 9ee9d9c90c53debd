// Fuzzes the description loader (plain and zipped) and then reads every node of a map that
// loaded, through a memory port. Only GenICam exceptions may come out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "TestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace GenApi;
    static rgtest::MemoryPort port(0x10000);
    CNodeMapRef map;
    try {
        if (size >= 2 && data[0] == 'P' && data[1] == 'K')
            map._LoadXMLFromZIPData(data, size);
        else
            map._LoadXMLFromString(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const GenICam::GenericException&) {
        return 0;
    }
    NodeList_t nodes;
    map._Ptr->GetNodes(nodes);
    map._Connect(&port);
    for (INode* n : nodes) {
        try {
            n->GetAccessMode();
            NodeList_t children;
            n->GetChildren(children);
            if (CValuePtr v = n) v->ToString();
            if (CIntegerPtr i = n) {
                i->GetMin();
                i->GetMax();
            }
            if (CFloatPtr f = n) {
                f->GetMin();
                f->GetMax();
            }
        } catch (const GenICam::GenericException&) {
        }
    }
    map._Ptr->Poll(1000);
    return 0;
}

#pragma once
// Resources kept in separate libraries. A resource library exports
//     extern "C" const void* LoadResourceData(const char* name, std::size_t* sizeBytes);
// which answers the named resource's bytes (valid while the library stays loaded), or null.
// Texts end with a zero byte that the size counts. loadResource keeps the library loaded until
// FreeResource of the same data; what is still loaded at process exit is reported on standard
// error and released.
#include <cstddef>

#include "GenApi/Interfaces.h"

namespace Lumen {

using LoadResourceDataFunction = const void* (*)(const char* name, std::size_t* sizeBytes);
inline constexpr const char* kLoadResourceDataSymbol = "LoadResourceData";

// `library` is a UTF-8 file name, or null for the module that holds this code. `size`
// (optional) receives the size without a trailing zero. Null when the library or the resource
// cannot be loaded.
[[nodiscard]] const void* loadResource(const char* name, const char* library, std::size_t* size);
// False for null or for data that loadResource did not hand out (or that was freed already).
bool FreeResource(const void* data);
[[nodiscard]] std::size_t loadedResourceCount();

// A node map named "Device" from the GenICam description held in the resource; null when the
// name is null or the resource cannot be loaded. Throws what the node-map factory throws for a
// bad description. Destroy it with destroyNodeMap.
[[nodiscard]] GenApi::INodeMap* createNodeMapFromResource(const char* name, const char* library);
// The node map of the resource "DefaultTransportLayerParams" of the program itself.
[[nodiscard]] GenApi::INodeMap* defaultTransportLayerParams();
void destroyNodeMap(GenApi::INodeMap* nodeMap);

}  // namespace Lumen

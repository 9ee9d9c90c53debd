#pragma once
// Heap node maps for code that holds a bare INodeMap* (the minimal SDK runtime).
#include "GenApi/Interfaces.h"

namespace GenApi {

// A new node map named "Device" built from the description text; throws on a bad description.
INodeMap* CreateNodeMapFromXml(const gcstring& XmlText, const gcstring& DeviceName = "Device");
// Destroys a map made by CreateNodeMapFromXml; unknown or null pointers are ignored.
void DestroyNodeMap(INodeMap* pNodeMap);

}  // namespace GenApi
